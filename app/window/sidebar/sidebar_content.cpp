/*
 * Flattens the model's mail, calendar, contact and smart mailbox data into one list of sidebar
 * entries. buildSidebar merges the stored section order with the default one, ranks the accounts
 * by it and has a Builder append each section in turn. Nesting survives just as an indent, and the
 * children of a closed group are left out, so opening a group calls for a new list. SidebarState
 * holds what is open and in which order, read from the settings at once but stored piece by piece.
 * The keys and section ids made here identify rows elsewhere, as in rowMenuKind, and the title,
 * symbol and count helpers serve the Builder and scopeTitle.
 */
#include "app/window/sidebar/sidebar_content.hpp"

#include <algorithm>
#include <map>

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/model/start/settings.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::FlagColor;
using quenvale::localized;
using quenvale::Mailbox;
using quenvale::MailboxRole;
using quenvale::MailboxScope;

namespace {

// Indentation of the rows inside a group, and of each folder level.
constexpr int childIndent = 18;
constexpr int folderLevelIndent = 14;

// The header, the default order and buildSidebar's lookup must agree on this text, so they all
// make it here. An account without an id becomes "account:0".
std::string sectionIdOf(std::optional<std::int64_t> accountId) {
  return "account:" + std::to_string(accountId.value_or(0));
}

// The key has several uses: it marks the entry as hidden in the model, records in the settings
// that its group is open and prefixes its children's row keys. Changing one would lose what users
// have stored under it.
struct BuiltInFavorite {
  const char* key;
  const char* title;
  const char* symbol;
  const char* color;
  MailboxScope scope;
  // Decides what the group opens into: each account's mailbox of this role or, when none, each
  // account's flagged mail or the flag colours.
  std::optional<MailboxRole> role;
};

// The order here is the order of the rows. Titles stay untranslated in the table, which is built
// once, and are localized when a row is made.
const std::vector<BuiltInFavorite>& builtInFavorites() {
  static const std::vector<BuiltInFavorite> table = {
      {"inbox", "All Inboxes", "tray.2", "", MailboxScope::role(MailboxRole::inbox), MailboxRole::inbox},
      {"flagged", "Flagged", "flag.fill", "orange", MailboxScope::flagged(), std::nullopt},
      {"drafts", "All Drafts", "doc", "", MailboxScope::role(MailboxRole::drafts), MailboxRole::drafts},
      {"sent", "All Sent", "paperplane", "", MailboxScope::role(MailboxRole::sent), MailboxRole::sent},
      {"junk", "All Junk", "xmark.bin", "", MailboxScope::role(MailboxRole::junk), MailboxRole::junk},
      {"trash", "All Trash", "trash", "", MailboxScope::role(MailboxRole::trash), MailboxRole::trash},
  };
  return table;
}

// The "smart." in these keys keeps them apart from the favourites' keys, as both are looked up in
// the same set of hidden entries.
struct BuiltInSmart {
  const char* key;
  const char* title;
  const char* symbol;
  MailboxScope scope;
  // When false, the row gets 0 and the model isn't asked for a count.
  bool showsCount;
};

const std::vector<BuiltInSmart>& builtInSmart() {
  static const std::vector<BuiltInSmart> table = {
      {"smart.important", "Important", "star", MailboxScope::important(), true},
      {"smart.unread", "Unread", "envelope.badge", MailboxScope::unread(), true},
      {"smart.today", "Today", "calendar", MailboxScope::today(), true},
      {"smart.attachments", "Attachments", "paperclip", MailboxScope::attachments(), false},
  };
  return table;
}

// Turns a scope into the text that identifies its row. The kind in front keeps equal numbers
// apart: mailbox 5 is "mailbox:5" and smart mailbox 5 is "smart:5". A new kind that carries an id
// needs that id in its text, or its rows would share a key.
std::string scopeKey(const MailboxScope& scope) {
  using K = MailboxScope::Kind;
  switch (scope.kind()) {
    case K::mailbox:
      return "mailbox:" + std::to_string(scope.id());
    case K::role:
      return "role:" + std::string(quenvale::rawValue(scope.mailboxRole()));
    case K::flagged:
      return "flagged";
    case K::accountFlagged:
      return "accountFlagged:" + std::to_string(scope.id());
    case K::smart:
      return "smart:" + std::to_string(scope.id());
    case K::flagColor:
      return "flagColor:" + std::string(flagColorName(scope.color()));
    case K::important:
      return "important";
    case K::unread:
      return "unread";
    case K::today:
      return "today";
    case K::attachments:
      return "attachments";
    case K::everywhere:
      return "everywhere";
    case K::calendar:
      return "calendar";
    case K::calendarAccount:
      return "calendarAccount:" + scope.identifier();
    case K::calendarItem:
      return "calendarItem:" + scope.identifier();
    case K::contacts:
      return "contacts";
    case K::contactContainer:
      return "contactContainer:" + scope.identifier();
  }
  // Reached just for a value outside the cases above.
  return "scope";
}

SidebarEntry header(std::string sectionId, std::string title) {
  SidebarEntry e;
  e.kind = SidebarEntry::Kind::header;
  // Built before the next line moves sectionId away; swapped, the key would lose its id.
  e.key = "section:" + sectionId;
  e.sectionId = std::move(sectionId);
  e.title = std::move(title);
  return e;
}

// One scope can stand in several places, so the prefix keeps the keys distinct: mailbox 7 is
// "scope:mailbox:7" under its account, "inbox/scope:mailbox:7" under All Inboxes and
// "favorite/scope:mailbox:7" as a user's favourite.
SidebarEntry row(const std::string& sectionId, const MailboxScope& scope, std::string title, std::string symbol,
                 std::int64_t count, std::string keyPrefix = {}) {
  SidebarEntry e;
  e.key = keyPrefix + "scope:" + scopeKey(scope);
  e.sectionId = sectionId;
  e.title = std::move(title);
  e.symbol = std::move(symbol);
  e.scope = scope;
  e.count = count;
  return e;
}

// Text for the first issue found for the account, empty when there is none. Callers may pass no
// account, as the flag colour rows do.
std::string issueTooltip(AppModel& model, std::optional<std::int64_t> accountId) {
  if (!accountId) return {};
  for (const auto& issue : model.accountIssues.get()) {
    if (issue.account.id && *issue.account.id == *accountId) {
      // This kind explains itself; the remaining kinds are worded as a failed sign-in.
      if (issue.kind == quenvale::AccountIssue::Kind::other) return issue.explanation();
      return localized("Can't sign in to ") + issue.account.email + localized(". Click to sign in.");
    }
  }
  return {};
}

// The pointer goes into the given vector and is good until that changes; null when the id is
// unknown.
const Mailbox* findMailbox(const std::vector<Mailbox>& mailboxes, std::int64_t id) {
  for (const auto& m : mailboxes)
    if (m.id && *m.id == id) return &m;
  return nullptr;
}

// The first match wins if an account has two mailboxes of one role. Null when it has none.
const Mailbox* mailboxOfRole(const std::vector<Mailbox>& mailboxes, MailboxRole role, std::int64_t accountId) {
  for (const auto& m : mailboxes)
    if (m.accountId == accountId && m.role == role) return &m;
  return nullptr;
}

// Lives for one buildSidebar call and refers to that call's arguments. Each method appends one
// section to out, so the order of the calls is the order on screen. buildSidebar fills the members
// by position, so their order matters.
struct Builder {
  AppModel& model;
  const SidebarState& state;
  const std::vector<quenvale::ContactContainer>& containers;
  // The accounts in section order, for the favourites' groups; the account sections themselves are
  // looked up in the model's list.
  std::vector<quenvale::Account> orderedAccounts;
  std::vector<SidebarEntry> out;

  void favorites() {
    const std::string section = "favorites";
    out.push_back(header(section, localized("Favorites")));
    const auto& hidden = model.hiddenFavorites.get();
    const auto& mailboxes = model.mailboxes.get();
    for (const auto& entry : builtInFavorites()) {
      // Hiding an entry takes its children along.
      if (hidden.count(entry.key)) continue;
      struct Child {
        MailboxScope scope;
        std::string title;
        std::string color;
        std::optional<std::int64_t> accountId;
      };
      std::vector<Child> children;
      const auto& colors = model.flagColorsInUse.get();
      // With two or more colours in use, Flagged opens into colours; with fewer it opens into
      // accounts like the other entries.
      if (entry.scope.kind() == MailboxScope::Kind::flagged && colors.size() >= 2) {
        for (FlagColor c : colors)
          children.push_back({MailboxScope::flagColor(c), flagColorTitle(c), std::string(flagColorName(c)), {}});
      } else {
        for (const auto& account : orderedAccounts) {
          if (!account.id) continue;
          if (!entry.role) {
            children.push_back({MailboxScope::accountFlagged(*account.id), account.displayName, {}, account.id});
            continue;
          }
          const Mailbox* m = mailboxOfRole(mailboxes, *entry.role, *account.id);
          // An account without a mailbox of this role simply adds no child.
          if (!m || !m->id) continue;
          children.push_back({MailboxScope::mailbox(*m->id), account.displayName, {}, account.id});
        }
      }
      SidebarEntry e =
          row(section, entry.scope, localized(entry.title), entry.symbol, sidebarCount(model, entry.scope));
      e.color = entry.color;
      e.expansionKey = entry.key;
      // A single child would just repeat its parent, so a group needs two. With one account, All
      // Inboxes is a plain row.
      const bool group = children.size() >= 2;
      e.collapsible = group;
      // The stored state isn't touched when the group disappears, so an entry left open opens
      // again once a second child exists.
      e.expanded = group && state.expandedFavorites.count(entry.key) > 0;
      // Copied, not moved, because e.expanded is still read below.
      out.push_back(e);
      if (!e.expanded) continue;
      for (const auto& child : children) {
        // Children of a role entry show the single mailbox's symbol, "tray" under the "tray.2" of
        // All Inboxes. Flagged has no role and hands its own symbol down.
        SidebarEntry c = row(section, child.scope, child.title, entry.role ? roleSymbol(entry.role) : entry.symbol,
                             sidebarCount(model, child.scope), std::string(entry.key) + "/");
        // Colour children bring their own colour; account children take the entry's, such as the
        // orange of Flagged.
        c.color = child.color.empty() ? std::string(entry.color) : child.color;
        c.mediumIcon = true;
        c.indent = childIndent;
        c.issueTooltip = issueTooltip(model, child.accountId);
        c.accountId = child.accountId;
        out.push_back(std::move(c));
      }
    }
    for (const auto& scope : model.favorites.get()) {
      std::string title, symbol;
      if (scope.kind() == MailboxScope::Kind::smart) {
        const auto& smart = model.smartMailboxes.get();
        auto it = std::find_if(smart.begin(), smart.end(), [&](const auto& s) { return s.id && *s.id == scope.id(); });
        // A favourite whose smart mailbox or mailbox is gone is passed over here, not removed from
        // the model.
        if (it == smart.end()) continue;
        title = it->name;
        symbol = "gearshape";
      } else if (scope.kind() == MailboxScope::Kind::mailbox) {
        const Mailbox* m = findMailbox(mailboxes, scope.id());
        if (!m) continue;
        std::string accountName;
        for (const auto& a : model.accounts.get())
          if (a.id && *a.id == m->accountId) {
            accountName = a.displayName;
            break;
          }
        title = (m->role ? roleTitle(*m->role) : m->name) + " — " + accountName;
        symbol = roleSymbol(m->role);
      } else {
        // Other kinds of scope have no row of their own among the user's favourites.
        continue;
      }
      // rowMenuKind recognises a user's favourite by this prefix.
      out.push_back(row(section, scope, title, symbol, sidebarCount(model, scope), "favorite/"));
    }
  }

  void calendars() {
    const std::string section = "calendars";
    out.push_back(header(section, localized("Calendars")));
    const std::int64_t today = todayEventCount(model);
    SidebarEntry all = row(section, MailboxScope::calendar(), localized("All Calendars"), "calendar", today);
    // The count on this row means events, not messages, so the help text says so; at 0 it is left
    // unset.
    if (today >= 1) all.countHelp = localized("Events today");
    all.collapsible = true;
    all.expanded = state.calendarsExpanded;
    all.expansionKey = "calendars";
    out.push_back(all);
    if (!state.calendarsExpanded) return;
    const auto& hidden = model.sidebarHiddenCalendars.get();
    const auto& eventsHidden = model.hiddenCalendarIds.get();
    for (const auto& account : model.calendarAccounts.get()) {
      // Skips the account's calendars too, whether or not they are hidden themselves.
      if (hidden.count(account.id)) continue;
      SidebarEntry a = row(section, MailboxScope::calendarAccount(account.id), account.title,
                           account.icon.empty() ? "calendar" : account.icon, 0);
      a.color = "foreground";
      a.mediumIcon = true;
      a.indent = childIndent;
      a.help = account.detail;
      a.collapsible = true;
      a.expanded = state.expandedCalendarAccounts.count(account.id) > 0;
      // Matches the ids kept in expandedCalendarAccounts, where a.expanded is looked up.
      a.expansionKey = account.id;
      out.push_back(a);
      if (!a.expanded) continue;
      for (const auto& calendar : account.calendars) {
        if (hidden.count(calendar.id)) continue;
        // No symbol here: the row is told apart by its calendar's colour and check mark.
        SidebarEntry c = row(section, MailboxScope::calendarItem(calendar.id), calendar.title, {}, 0);
        c.color = calendar.colorHex;
        // The set names the calendars whose events are hidden, so being absent means checked. The
        // row itself stays either way, as leaving the sidebar is the other set's matter.
        c.checked = eventsHidden.count(calendar.id) == 0;
        c.help = calendar.isWritable ? calendar.title : calendar.title + localized(" (read-only)");
        c.mediumIcon = true;
        // Two levels in, below the account's one: 2 * 18 = 36.
        c.indent = 2 * childIndent;
        out.push_back(std::move(c));
      }
    }
  }

  void contacts() {
    const std::string section = "contacts";
    out.push_back(header(section, localized("Contacts")));
    SidebarEntry all = row(section, MailboxScope::contacts(), localized("All Contacts"), "person.crop.circle", 0);
    // One container or none is all the contacts: no group to open.
    if (containers.size() < 2) {
      out.push_back(std::move(all));
      return;
    }
    all.collapsible = true;
    all.expanded = state.contactsExpanded;
    all.expansionKey = "contacts";
    // A copy, since all.expanded decides the next step; the early return above can move the row
    // instead.
    out.push_back(all);
    if (!all.expanded) return;
    for (const auto& container : containers) {
      SidebarEntry c = row(section, MailboxScope::contactContainer(container.id), container.name,
                           container.icon.empty() ? "person.2" : container.icon, 0);
      c.mediumIcon = true;
      c.indent = childIndent;
      out.push_back(std::move(c));
    }
  }

  void smart() {
    const std::string section = "smart";
    out.push_back(header(section, localized("Smart Mailboxes")));
    // The built-in smart rows share the favourites' set of hidden keys.
    const auto& hidden = model.hiddenFavorites.get();
    for (const auto& entry : builtInSmart()) {
      if (hidden.count(entry.key)) continue;
      SidebarEntry e = row(section, entry.scope, localized(entry.title), entry.symbol,
                           entry.showsCount ? sidebarCount(model, entry.scope) : 0);
      // Without this key rowMenuKind would take the row for one without a menu.
      e.hideKey = entry.key;
      out.push_back(std::move(e));
    }
    for (const auto& smart : model.smartMailboxes.get()) {
      // Without an id there is no scope to select or count by.
      if (!smart.id) continue;
      const auto scope = MailboxScope::smart(*smart.id);
      out.push_back(row(section, scope, smart.name, "gearshape", sidebarCount(model, scope)));
    }
  }

  void account(const quenvale::Account& account) {
    const std::string section = sectionIdOf(account.id);
    SidebarEntry h = header(section, account.displayName);
    h.collapsible = true;
    // The state holds one account id, so opening another account closes this one.
    h.expanded = state.expandedAccountId == account.id;
    h.expansionKey = std::to_string(account.id.value_or(0));
    h.issueTooltip = issueTooltip(model, account.id);
    out.push_back(h);
    if (!h.expanded) return;
    for (const auto& m : model.orderedMailboxes(account.id)) {
      if (!m.id) continue;
      const auto scope = MailboxScope::mailbox(*m.id);
      // A mailbox with a role shows the localized role title instead of its own name.
      SidebarEntry e =
          row(section, scope, m.role ? roleTitle(*m.role) : m.name, roleSymbol(m.role), sidebarCount(model, scope));
      // Top-level folders stay level with the header; depth 2 gives 28.
      e.indent = folderLevelIndent * m.depth();
      out.push_back(std::move(e));
    }
  }
};

}  // namespace

// Restores the stored parts, each under its own settings key. The open account isn't among them,
// so expandedAccountId keeps its initial value. The section order is taken as it stands, and
// mergeSectionOrder sorts out stale or repeated ids later.
SidebarState SidebarState::read(const Settings& settings) {
  SidebarState state;
  auto lines = [&](std::string_view key) { return splitLines(settings.text(key).value_or("")); };
  for (auto& key : lines("sidebarExpandedFavorites")) state.expandedFavorites.insert(key);
  for (auto& key : lines("sidebarExpandedCalendarAccounts")) state.expandedCalendarAccounts.insert(key);
  state.sectionOrder = lines("sidebarSectionOrder");
  // Asks has() first so that a setting never stored means open, whatever boolean() gives for a
  // missing key.
  state.calendarsExpanded =
      settings.has("sidebarCalendarsExpanded") ? settings.boolean("sidebarCalendarsExpanded") : true;
  state.contactsExpanded = settings.boolean("sidebarContactsExpanded");
  return state;
}

// Like the other store methods, writes just its own key, so call the one whose part has changed.
// Entries are separated by line breaks and must not contain any.
void SidebarState::storeExpandedFavorites(Settings& settings) const {
  settings.set("sidebarExpandedFavorites",
               joinLines(std::vector<std::string>(expandedFavorites.begin(), expandedFavorites.end())));
}

void SidebarState::storeSectionOrder(Settings& settings) const {
  settings.set("sidebarSectionOrder", joinLines(sectionOrder));
}

void SidebarState::storeCalendarsExpanded(Settings& settings) const {
  settings.set("sidebarCalendarsExpanded", calendarsExpanded);
}

void SidebarState::storeExpandedCalendarAccounts(Settings& settings) const {
  settings.set("sidebarExpandedCalendarAccounts",
               joinLines(std::vector<std::string>(expandedCalendarAccounts.begin(), expandedCalendarAccounts.end())));
}

void SidebarState::storeContactsExpanded(Settings& settings) const {
  settings.set("sidebarContactsExpanded", contactsExpanded);
}

// Zero while there is no calendar model.
std::int64_t todayEventCount(AppModel& model) {
  return model.calendarModel ? model.calendarModel->todayEventCount.get() : 0;
}

// The order used when nothing is stored. It also matters afterwards, because mergeSectionOrder
// puts a new section behind its neighbour in this list.
std::vector<std::string> defaultSectionIds(const std::vector<std::int64_t>& accountIds) {
  std::vector<std::string> ids = {"favorites", "calendars", "contacts", "smart"};
  for (auto id : accountIds) ids.push_back(sectionIdOf(id));
  return ids;
}

// Keeps the stored order, drops ids that are no longer in defaults, such as a removed account's,
// and fits in the missing ones. With the four fixed sections and accounts 1 and 2 as defaults, a
// stored "smart, favorites, account:1" becomes smart, favorites, calendars, contacts, account:1,
// account:2.
std::vector<std::string> mergeSectionOrder(const std::vector<std::string>& defaults,
                                           const std::vector<std::string>& stored) {
  std::vector<std::string> result;
  // A section is drawn once: an id the stored text repeats keeps its first place.
  for (const auto& id : stored)
    if (std::find(defaults.begin(), defaults.end(), id) != defaults.end() &&
        std::find(result.begin(), result.end(), id) == result.end())
      result.push_back(id);
  for (std::size_t i = 0; i < defaults.size(); ++i) {
    const std::string& id = defaults[i];
    if (std::find(result.begin(), result.end(), id) != result.end()) continue;
    // Going through defaults from the front ensures that the predecessor is already placed, so
    // just the first default can go to the very front. The search is repeated each time because an
    // insert invalidates iterators.
    auto previous = i == 0 ? result.end() : std::find(result.begin(), result.end(), defaults[i - 1]);
    if (previous == result.end())
      result.insert(result.begin(), id);
    else
      result.insert(previous + 1, id);
  }
  return result;
}

// Moves one id to the place another holds. False, with the order untouched, when both are the same
// or either is missing, so a caller can tell whether there is anything to store.
bool moveSection(std::vector<std::string>& order, const std::string& moved, const std::string& target) {
  if (moved == target) return false;
  auto i = std::find(order.begin(), order.end(), moved);
  auto j = std::find(order.begin(), order.end(), target);
  if (i == order.end() || j == order.end()) return false;
  // Taken as indices before the erase, which invalidates the iterators. The target's old index
  // makes a section moved down land behind the target and one moved up land before it: in a, b, c,
  // d, moving a to c gives b, c, a, d, and moving d to b gives a, d, b, c.
  const auto from = i - order.begin(), to = j - order.begin();
  std::string id = std::move(*i);
  order.erase(order.begin() + from);
  order.insert(order.begin() + to, std::move(id));
  return true;
}

bool moveAccountSection(std::vector<std::string>& order, std::int64_t moved, std::int64_t target) {
  return moveSection(order, sectionIdOf(moved), sectionIdOf(target));
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    // The address test is for empty lines at the start: {"", "a"} must become a line break and
    // "a", but text is still empty at the second line.
    if (!text.empty() || &line != &lines.front()) text += '\n';
    text += line;
  }
  return text;
}

// Symbol of a single mailbox; a mailbox without a role is a plain folder.
std::string roleSymbol(std::optional<MailboxRole> role) {
  if (!role) return "folder";
  switch (*role) {
    case MailboxRole::inbox:
      return "tray";
    case MailboxRole::drafts:
      return "doc";
    case MailboxRole::sent:
      return "paperplane";
    case MailboxRole::junk:
      return "xmark.bin";
    case MailboxRole::trash:
      return "trash";
    case MailboxRole::archive:
      return "archivebox";
    case MailboxRole::all:
      return "tray.full";
  }
  return "folder";
}

std::string roleTitle(MailboxRole role) {
  switch (role) {
    case MailboxRole::inbox:
      return localized("Inbox");
    case MailboxRole::drafts:
      return localized("Drafts");
    case MailboxRole::sent:
      return localized("Sent");
    case MailboxRole::junk:
      return localized("Junk");
    case MailboxRole::trash:
      return localized("Trash");
    case MailboxRole::archive:
      return localized("Archive");
    case MailboxRole::all:
      return localized("All Mail");
  }
  return {};
}

// A fixed name, never translated, because it goes into row keys and the entry's colour.
// flagColorTitle gives the text to show.
std::string_view flagColorName(FlagColor color) {
  switch (color) {
    case FlagColor::red:
      return "red";
    case FlagColor::orange:
      return "orange";
    case FlagColor::yellow:
      return "yellow";
    case FlagColor::green:
      return "green";
    case FlagColor::blue:
      return "blue";
    case FlagColor::purple:
      return "purple";
    case FlagColor::gray:
      return "gray";
  }
  return "red";
}

std::string flagColorTitle(FlagColor color) {
  switch (color) {
    case FlagColor::red:
      return localized("Red");
    case FlagColor::orange:
      return localized("Orange");
    case FlagColor::yellow:
      return localized("Yellow");
    case FlagColor::green:
      return localized("Green");
    case FlagColor::blue:
      return localized("Blue");
    case FlagColor::purple:
      return localized("Purple");
    case FlagColor::gray:
      return localized("Grey");
  }
  return {};
}

// Sent and trash mailboxes show no count. The check covers single mailboxes; a role scope such as
// All Sent gets whatever the model counts, and so does a mailbox the model doesn't know.
std::int64_t sidebarCount(AppModel& model, const MailboxScope& scope) {
  if (scope.kind() == MailboxScope::Kind::mailbox) {
    const Mailbox* m = findMailbox(model.mailboxes.get(), scope.id());
    if (m && (m->role == MailboxRole::sent || m->role == MailboxRole::trash)) return 0;
  }
  return model.messageCount(scope);
}

std::vector<SidebarEntry> buildSidebar(AppModel& model, const SidebarState& state,
                                       const std::vector<quenvale::ContactContainer>& contactContainers) {
  Builder b{model, state, contactContainers, {}, {}};
  const auto& accounts = model.accounts.get();
  std::vector<std::int64_t> ids;
  // Uses 0 for a missing id, as sectionIdOf does, so that the section is found again below.
  for (const auto& a : accounts) ids.push_back(a.id.value_or(0));
  const auto order = mergeSectionOrder(defaultSectionIds(ids), state.sectionOrder);
  std::map<std::string, std::size_t> place;
  for (std::size_t i = 0; i < order.size(); ++i) place.emplace(order[i], i);
  b.orderedAccounts = accounts;
  // Puts the accounts inside the favourites' groups in the order of their sections: with account:2
  // dragged above account:1, All Inboxes lists account 2 first. Being stable, the sort leaves
  // accounts of equal rank in the model's order.
  std::stable_sort(b.orderedAccounts.begin(), b.orderedAccounts.end(), [&](const auto& x, const auto& y) {
    auto px = place.find(sectionIdOf(x.id)), py = place.find(sectionIdOf(y.id));
    const std::size_t kx = px == place.end() ? SIZE_MAX : px->second;
    const std::size_t ky = py == place.end() ? SIZE_MAX : py->second;
    return kx < ky;
  });
  // Each id occurs once in the merged order, so no section is appended twice.
  for (const auto& id : order) {
    if (id == "favorites")
      b.favorites();
    else if (id == "calendars")
      b.calendars();
    else if (id == "contacts")
      b.contacts();
    else if (id == "smart")
      b.smart();
    else {
      for (const auto& a : accounts)
        if (sectionIdOf(a.id) == id) {
          b.account(a);
          break;
        }
    }
  }
  // A member of a local object isn't moved implicitly on return; without std::move the whole list
  // would be copied.
  return std::move(b.out);
}

// The title of a scope on its own, away from its section, so it may say more than the row does: a
// colour's row reads "Red", this gives "Flagged — Red". Empty when a mailbox or smart mailbox no
// longer exists.
std::string scopeTitle(AppModel& model, const MailboxScope& scope) {
  using K = MailboxScope::Kind;
  const auto& accounts = model.accounts.get();
  auto accountName = [&](std::int64_t id) {
    for (const auto& a : accounts)
      if (a.id && *a.id == id) return a.displayName;
    return std::string();
  };
  switch (scope.kind()) {
    case K::role:
      // Just the inbox gets an "All" title here; the other roles use the title of a single
      // mailbox.
      return scope.mailboxRole() == MailboxRole::inbox ? localized("All Inboxes") : roleTitle(scope.mailboxRole());
    case K::flagged:
      return localized("Flagged");
    case K::important:
      return localized("Important");
    case K::unread:
      return localized("Unread");
    case K::today:
      return localized("Today");
    case K::attachments:
      return localized("Attachments");
    case K::everywhere:
      return localized("All Mailboxes");
    case K::flagColor:
      return localized("Flagged — ") + flagColorTitle(scope.color());
    case K::accountFlagged:
      return localized("Flagged — ") + accountName(scope.id());
    case K::mailbox: {
      const Mailbox* m = findMailbox(model.mailboxes.get(), scope.id());
      if (!m) return {};
      std::string title = m->role ? roleTitle(*m->role) : m->name;
      const bool known =
          std::any_of(accounts.begin(), accounts.end(), [&](const auto& a) { return a.id && *a.id == m->accountId; });
      // With one account its name would tell nothing: "Inbox" stays as it is, and becomes "Inbox —
      // Work" once there are two.
      if (accounts.size() >= 2 && known) title += " — " + accountName(m->accountId);
      return title;
    }
    case K::smart:
      for (const auto& s : model.smartMailboxes.get())
        if (s.id && *s.id == scope.id()) return s.name;
      return {};
    case K::calendar:
      return localized("All Calendars");
    case K::calendarAccount:
      for (const auto& a : model.calendarAccounts.get())
        if (a.id == scope.identifier()) return a.title;
      // An unknown calendar account or calendar falls back to this general title instead of an
      // empty one.
      return localized("Calendar");
    case K::calendarItem:
      for (const auto& a : model.calendarAccounts.get())
        for (const auto& c : a.calendars)
          if (c.id == scope.identifier()) return c.title;
      return localized("Calendar");
    case K::contacts:
    case K::contactContainer:
      // No container list is passed in, so a single container gets the general title as well.
      return localized("Contacts");
  }
  return {};
}

// Goes through the table and not the hidden set, which gives the sidebar's order and passes over
// the favourites' keys in the same set.
std::vector<std::pair<std::string, std::string>> hiddenSmartRows(AppModel& model) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto& hidden = model.hiddenFavorites.get();
  for (const auto& entry : builtInSmart())
    if (hidden.count(entry.key)) out.emplace_back(entry.key, localized(entry.title));
  return out;
}

}  // namespace kestovar
