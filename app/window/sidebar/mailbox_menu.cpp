/*
 * Decides what the sidebar's menus and prompts say, as plain values computed from the model,
 * without touching a widget. rowMenuKind sorts a row into a kind of menu by the section id and key
 * that buildSidebar gave it, and the menu functions list the items. Those functions share small
 * helpers and each other: calendarAccountMenu and calendarMenu end with calendarsMenu's items, and
 * favoriteMenu falls back on mailboxMenu. Nothing is cached here, so a list shows the model as it
 * was at the call. An item holds an action and perhaps an argument, not the row's scope, which
 * whoever runs it must know.
 */
#include "app/window/sidebar/mailbox_menu.hpp"

#include <algorithm>

#include "app/model/app_model.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;
using quenvale::Mailbox;
using quenvale::MailboxRole;
using quenvale::MailboxScope;

namespace {

// Keeps the order of the model's accounts, which matters to defaultAccountId because it takes the
// first one. An account that has no id yet is left out, since nothing could refer to it.
std::vector<std::int64_t> realAccountIds(AppModel& model) {
  std::vector<std::int64_t> ids;
  for (const auto& account : model.accounts.get())
    if (account.id && !account.isDemo) ids.push_back(*account.id);
  return ids;
}

// Points into the model's account list, so use the result before the accounts change. An account
// without an id matches no number, and null means no match.
const quenvale::Account* accountWithId(AppModel& model, std::int64_t id) {
  for (const auto& account : model.accounts.get())
    if (account.id == id) return &account;
  return nullptr;
}

}  // namespace

// The account a new mailbox goes to when the menu names none: the selected mailbox's account,
// else the account of a selected account's flagged mail, else the first real account.
std::optional<std::int64_t> defaultAccountId(AppModel& model) {
  if (const auto& scope = model.selectedScope.get()) {
    // A selected mailbox the model doesn't know fails the next test too and ends at the first real
    // account.
    if (scope->kind() == MailboxScope::Kind::mailbox)
      if (auto box = model.mailbox(scope->id())) return box->accountId;
    // For this kind the scope's id is the account's id, not a mailbox's.
    if (scope->kind() == MailboxScope::Kind::accountFlagged) return scope->id();
  }
  auto real = realAccountIds(model);
  if (!real.empty()) return real.front();
  return std::nullopt;
}

namespace {

// False for an absent mailbox as well, so callers may dereference the mailbox once this is true.
bool isCustomFolder(const std::optional<Mailbox>& mailbox) { return mailbox && !mailbox->role; }

bool isFavorite(AppModel& model, const MailboxScope& scope) {
  const auto& list = model.favorites.get();
  return std::find(list.begin(), list.end(), scope) != list.end();
}

MailboxMenuItem item(MailboxMenuAction action, const char* title, bool enabled = true) {
  return {action, localized(title), enabled};
}

// An item without an action is a divider, and a default-made item has none.
MailboxMenuItem divider() { return {}; }

}  // namespace

std::vector<std::int64_t> menuAccountIds(AppModel& model, const MailboxScope& scope) {
  if (scope.kind() == MailboxScope::Kind::accountFlagged) return {scope.id()};
  if (scope.kind() == MailboxScope::Kind::mailbox) {
    if (auto box = model.mailbox(scope.id())) return {box->accountId};
    // Empty rather than every account: the erase and synchronise items are then disabled instead
    // of reaching accounts the row has nothing to do with.
    return {};
  }
  // Scopes that span accounts end here, such as a role or all flagged mail.
  return realAccountIds(model);
}

std::vector<MailboxMenuItem> mailboxMenu(AppModel& model, const MailboxScope& scope,
                                         const std::optional<std::string>& favoriteKey, bool exportRunning) {
  using A = MailboxMenuAction;
  const auto accountIds = menuAccountIds(model, scope);
  const bool anyAccount = !accountIds.empty();
  // An account's flagged scope yields its id unchecked, so the lookup is needed as well. With
  // account 7 gone, accountIds is still {7} and anyAccount is true, but the account info item is
  // disabled.
  const bool oneAccount = accountIds.size() == 1 && accountWithId(model, accountIds.front());
  std::optional<Mailbox> mailbox;
  // Stays empty for the other kinds of scope, which disables export and leaves out rename and
  // delete.
  if (scope.kind() == MailboxScope::Kind::mailbox) mailbox = model.mailbox(scope.id());

  std::vector<MailboxMenuItem> items;
  items.push_back(item(A::newMailbox, "New Mailbox…", anyAccount));
  items.push_back(item(A::addFavoriteMailbox, "Add Favourite Mailbox…"));
  items.push_back(divider());
  // Both removals carry the same title but differ in action: a built-in entry is hidden by its
  // key, while a user's favourite is taken out of the list by its scope. The key therefore has to
  // be tested first.
  if (favoriteKey)
    items.push_back(item(A::hideFavorite, "Remove from Favourites"));
  else if (isFavorite(model, scope))
    items.push_back(item(A::removeFavorite, "Remove from Favourites"));
  else
    items.push_back(item(A::addFavorite, "Add to Favourites"));
  // These two are left out, not disabled, for a mailbox with a role such as the inbox.
  if (isCustomFolder(mailbox)) {
    items.push_back(item(A::rename, "Rename Mailbox…"));
    items.push_back(item(A::remove, "Delete Mailbox…"));
  }
  items.push_back(item(A::exportMailbox, "Export Mailbox…", mailbox.has_value() && !exportRunning));
  items.push_back(divider());
  items.push_back(item(A::eraseDeleted, "Erase Deleted Items…", anyAccount));
  items.push_back(item(A::eraseJunk, "Erase Junk Mail…", anyAccount));
  items.push_back(item(A::markAllRead, "Mark All Messages as Read"));
  items.push_back(divider());
  items.push_back(item(A::synchronise, "Synchronise Account", anyAccount));
  items.push_back(divider());
  items.push_back(item(A::accountInfo, "Get Account Info", oneAccount));
  return items;
}

// A smart mailbox among the favourites gets a short menu without the account and mailbox actions.
// Other scopes pass no favourite key, so the toggle follows the favourites list instead of hiding
// a built-in entry.
std::vector<MailboxMenuItem> favoriteMenu(AppModel& model, const MailboxScope& scope, bool exportRunning) {
  if (scope.kind() == MailboxScope::Kind::smart)
    return {item(MailboxMenuAction::addFavoriteMailbox, "Add Favourite Mailbox…"), divider(),
            item(MailboxMenuAction::removeFavorite, "Remove from Favourites")};
  return mailboxMenu(model, scope, std::nullopt, exportRunning);
}

namespace {

// "Show Hidden Mailboxes", while a built-in smart row is hidden.
void appendHiddenSmart(AppModel& model, std::vector<MailboxMenuItem>& items) {
  const auto hidden = hiddenSmartRows(model);
  // No submenu is added when nothing is hidden, so an empty one never appears.
  if (hidden.empty()) return;
  // Like a divider, the parent item has no action; its title and submenu tell the two apart.
  MailboxMenuItem sub{std::nullopt, localized("Show Hidden Mailboxes"), true, {}, {}};
  // hiddenSmartRows has already localized the title. The key, such as "smart.today", travels as
  // the argument and tells which row to bring back.
  for (const auto& [key, title] : hidden) sub.submenu.push_back({MailboxMenuAction::showHidden, title, true, key, {}});
  items.push_back(std::move(sub));
}

}  // namespace

std::vector<MailboxMenuItem> builtInSmartMenu(AppModel& model, const std::string& key) {
  std::vector<MailboxMenuItem> items = {item(MailboxMenuAction::newSmart, "New Smart Mailbox…"), divider(),
                                        item(MailboxMenuAction::hideBuiltIn, "Hide Mailbox")};
  // Has to come before appendHiddenSmart, which may add the submenu after this item; back() would
  // then be the wrong one.
  items.back().argument = key;
  appendHiddenSmart(model, items);
  return items;
}

std::vector<MailboxMenuItem> smartMailboxMenu(AppModel& model, std::int64_t smartId) {
  using A = MailboxMenuAction;
  const auto scope = MailboxScope::smart(smartId);
  std::vector<MailboxMenuItem> items = {item(A::newSmart, "New Smart Mailbox…"), divider()};
  items.push_back(isFavorite(model, scope) ? item(A::removeFavorite, "Remove from Favourites")
                                           : item(A::addFavorite, "Add to Favourites"));
  items.push_back(item(A::deleteSmart, "Delete Mailbox…"));
  items.push_back(divider());
  items.push_back(item(A::editSmart, "Edit Smart Mailbox…"));
  items.push_back(item(A::duplicateSmart, "Duplicate Smart Mailbox"));
  appendHiddenSmart(model, items);
  return items;
}

std::vector<std::pair<std::string, std::string>> sidebarHiddenItems(
    AppModel& model, const quenvale::CalendarStore::CalendarAccount& account) {
  std::vector<std::pair<std::string, std::string>> items;
  const auto& hidden = model.sidebarHiddenCalendars.get();
  // Accounts and calendars share one set of hidden ids. Hiding an account doesn't add its
  // calendars here: they are listed just when their own ids are in the set too.
  if (hidden.count(account.id)) items.emplace_back(account.id, account.title);
  for (const auto& calendar : account.calendars)
    if (hidden.count(calendar.id)) items.emplace_back(calendar.id, calendar.title + " (" + account.title + ")");
  return items;
}

std::vector<MailboxMenuItem> calendarsMenu(AppModel& model) {
  using A = MailboxMenuAction;
  std::vector<MailboxMenuItem> items = {item(A::addCalendarAccount, "Add Calendar Account…")};
  // Only the events come back: rows left out of the sidebar stay out.
  if (!model.hiddenCalendarIds.get().empty()) items.push_back(item(A::showAllCalendars, "Show All Calendars"));
  MailboxMenuItem sub{std::nullopt, localized("Show in Sidebar"), true, {}, {}};
  for (const auto& account : model.calendarAccounts.get())
    for (auto& [id, title] : sidebarHiddenItems(model, account))
      sub.submenu.push_back({A::showInSidebar, std::move(title), true, std::move(id), {}});
  // Dropped when empty. The first item is unconditional, so the list never is, and the divider the
  // two menus below put in front of it always has something after it.
  if (!sub.submenu.empty()) items.push_back(std::move(sub));
  return items;
}

std::vector<MailboxMenuItem> calendarAccountMenu(AppModel& model) {
  std::vector<MailboxMenuItem> items = {item(MailboxMenuAction::hideCalendarAccount, "Hide from Sidebar"), divider()};
  for (auto& i : calendarsMenu(model)) items.push_back(std::move(i));
  return items;
}

std::vector<MailboxMenuItem> calendarMenu(AppModel& model, const std::string& calendarId) {
  using A = MailboxMenuAction;
  // Hidden events and rows hidden from the sidebar are two separate sets; this one decides just
  // the first item.
  const bool eventsHidden = model.hiddenCalendarIds.get().count(calendarId) > 0;
  std::vector<MailboxMenuItem> items = {
      eventsHidden ? item(A::showEvents, "Show Events") : item(A::hideEvents, "Hide Events"),
      item(A::hideCalendar, "Hide from Sidebar"), divider()};
  for (auto& i : calendarsMenu(model)) items.push_back(std::move(i));
  return items;
}

RowMenuKind rowMenuKind(const SidebarEntry& entry) {
  if (entry.kind != SidebarEntry::Kind::row || !entry.scope) return RowMenuKind::none;
  // The section ids and key shapes tested from here on are those buildSidebar writes, so change
  // both together.
  if (entry.sectionId == "calendars") {
    switch (entry.scope->kind()) {
      case MailboxScope::Kind::calendar:
        return RowMenuKind::calendars;
      case MailboxScope::Kind::calendarAccount:
        return RowMenuKind::calendarAccount;
      case MailboxScope::Kind::calendarItem:
        return RowMenuKind::calendar;
      default:
        return RowMenuKind::none;
    }
  }
  if (entry.sectionId == "smart") {
    // buildSidebar sets hideKey on the built-in smart rows alone, which tells them from the
    // user's.
    if (!entry.hideKey.empty()) return RowMenuKind::builtInSmart;
    return entry.scope->kind() == MailboxScope::Kind::smart ? RowMenuKind::userSmart : RowMenuKind::none;
  }
  if (entry.sectionId == "favorites") {
    // Three key shapes meet in this section: "favorite/scope:mailbox:7" is a user's favourite,
    // "scope:role:inbox" a built-in entry, and "inbox/scope:mailbox:7" a child of one, which gets
    // the ordinary mailbox menu.
    if (entry.key.rfind("favorite/", 0) == 0) return RowMenuKind::userFavorite;
    // A built-in entry's own row carries its key unprefixed; its children are "<key>/scope:...".
    if (entry.key.rfind("scope:", 0) == 0 && !entry.expansionKey.empty()) return RowMenuKind::builtInFavorite;
    return RowMenuKind::mailbox;
  }
  if (entry.sectionId.rfind("account:", 0) == 0) return RowMenuKind::mailbox;
  return RowMenuKind::none;
}

std::optional<NewMailboxPlace> newMailboxPlace(AppModel& model, const std::vector<std::int64_t>& accountIds,
                                               const std::optional<Mailbox>& mailbox) {
  std::optional<std::int64_t> account;
  if (!accountIds.empty())
    account = accountIds.front();
  else
    account = defaultAccountId(model);
  if (!account) return std::nullopt;
  NewMailboxPlace place{*account, std::nullopt};
  // Folder 12 in account 3 gives {3, 12}, an inbox there {3, none}, so the new mailbox goes to the
  // top level. The pair isn't checked here: accountIds and mailbox must come from the same menu.
  if (isCustomFolder(mailbox)) place.parentId = mailbox->id;
  return place;
}

std::string deletePromptTitle(const Mailbox& mailbox) {
  return localized("Delete the mailbox “") + mailbox.name + localized("”?");
}

std::string deletePromptMessage() {
  return localized("The mailbox and all the messages in it are deleted from the server. This can’t be undone.");
}

// The question mark is added last so that the account name can go before it, as in "Erase all
// messages in Junk — Work?". A role other than junk gets the deleted-messages text.
std::string erasePromptTitle(AppModel& model, MailboxRole role, const std::vector<std::int64_t>& accountIds) {
  std::string title =
      role == MailboxRole::junk ? localized("Erase all messages in Junk") : localized("Erase all deleted messages");
  // The account is named only where it tells something: one of several real accounts.
  if (accountIds.size() == 1 && realAccountIds(model).size() > 1)
    if (const auto* account = accountWithId(model, accountIds.front())) title += " — " + account->displayName;
  return title + "?";
}

std::string erasePromptMessage() {
  return localized("The messages are permanently deleted from the server. This can’t be undone.");
}

std::vector<LocationChoice> locationChoices(AppModel& model) {
  std::vector<LocationChoice> choices;
  for (const auto& account : model.accounts.get()) {
    if (account.isDemo || !account.id) continue;
    choices.push_back({account.displayName, {*account.id, std::nullopt}});
    for (const auto& mailbox : model.orderedMailboxes(account.id)) {
      if (mailbox.role || !mailbox.id) continue;  // a folder with a role never holds new folders
      // The account's own line has no indent, so its folders start one level in: depth 0 gets 4
      // spaces and depth 2 gets 12.
      std::string indent(4 * static_cast<std::size_t>(AppModel::depth(mailbox) + 1), ' ');
      choices.push_back({indent + mailbox.name, {*account.id, mailbox.id}});
    }
  }
  return choices;
}

std::string_view trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // Needed before the substr below, which would throw if it started at npos.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  // The result is a view into text and must not outlive it. For "  Bills\t" first is 2 and last is
  // 6, which gives 5 characters.
  return text.substr(first, last - first + 1);
}

bool canCreate(std::string_view name) { return !trimBlanks(name).empty(); }

// The comparison is exact, so changing "bills" to "Bills" counts as a rename.
bool canRename(std::string_view name, const std::string& current) {
  return !trimBlanks(name).empty() && name != current;
}

}  // namespace kestovar
