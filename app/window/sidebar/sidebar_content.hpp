#pragma once
// What the sidebar shows, as plain values: one entry per header or row, in drawing order, with
// its title, symbol, count and selection value. The widgets (sidebar_view.cpp) draw these
// entries and nothing else, so the rules of the sections (order, favourites and their children,
// folder trees, counts) run in tests without a display.
//
// Rows of a collapsed group are left out of the list; expanding rebuilds it.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/model_types.hpp"
#include "core/contacts/contact_book.hpp"
#include "core/model/mailbox.hpp"
#include "core/model/mailbox_scope.hpp"

namespace kestovar {

class AppModel;
class Settings;

/// The sidebar's own state: what the user opened and how the sections are ordered. The three
/// texts and the two Booleans live in the settings; the open account section does not.
struct SidebarState {
  std::optional<std::int64_t> expandedAccountId;
  std::set<std::string> expandedFavorites;
  std::set<std::string> expandedCalendarAccounts;
  bool calendarsExpanded = true;
  bool contactsExpanded = false;
  std::vector<std::string> sectionOrder;  ///< as stored (merged with the defaults when drawn)

  static SidebarState read(const Settings& settings);
  void storeExpandedFavorites(Settings& settings) const;
  void storeSectionOrder(Settings& settings) const;
  void storeCalendarsExpanded(Settings& settings) const;
  void storeExpandedCalendarAccounts(Settings& settings) const;
  void storeContactsExpanded(Settings& settings) const;
};

struct SidebarEntry {
  enum class Kind {
    header,  ///< a section's title; collapsible for account sections and the calendars group
    row,     ///< a selectable row carrying `scope`
  };
  Kind kind = Kind::row;
  /// Identifies the entry across rebuilds ("section:favorites", "scope:mailbox:12", ...).
  std::string key;
  std::string sectionId;
  std::string title;
  /// The symbol name as the rest of the application names it ("tray.2"); see symbols.hpp.
  std::string symbol;
  /// A named colour for the symbol ("orange", "red" ...) or "#RRGGBB"; empty for the accent
  /// colour, "foreground" for the text's.
  std::string color;
  bool mediumIcon = false;
  /// Leading indentation in pixels.
  int indent = 0;
  std::optional<quenvale::MailboxScope> scope;
  /// Shown only when 1 or more.
  std::int64_t count = 0;
  /// Headers of account sections and disclosure rows (favourite groups, the calendars group).
  bool collapsible = false;
  bool expanded = false;
  /// The key under which the expansion is stored ("inbox" for All Inboxes; the account id).
  std::string expansionKey;
  /// A problem of the row's account, as the warning button's tooltip; empty without one.
  std::string issueTooltip;

  /// The key that hides a built-in smart row ("smart.today"); empty for other rows.
  std::string hideKey;
  /// The account a per-account row of a favourite stands for (its drag reorders accounts).
  std::optional<std::int64_t> accountId;
  /// The row's tooltip, and the count's; empty for none.
  std::string help;
  std::string countHelp;
  /// A checkbox in place of the symbol, tinted with `color` (a calendar's events shown or not).
  std::optional<bool> checked;

  bool operator==(const SidebarEntry&) const = default;
};

/// The default order: favourites, calendars, contacts, smart mailboxes, then one section per
/// account ("account:<id>", 0 for an account without id).
std::vector<std::string> defaultSectionIds(const std::vector<std::int64_t>& accountIds);
/// The stored order merged with the defaults: unknown ids dropped, a missing id inserted after
/// its predecessor in the default order (or at the front).
std::vector<std::string> mergeSectionOrder(const std::vector<std::string>& defaults,
                                           const std::vector<std::string>& stored);
/// Moves a section to the place the target section had: one moved down lands just after the
/// target, one moved up just before it. False when either is missing or both are the same.
bool moveSection(std::vector<std::string>& order, const std::string& moved, const std::string& target);
/// moveSection for two account sections.
bool moveAccountSection(std::vector<std::string>& order, std::int64_t moved, std::int64_t target);
/// The text a dragged section header carries.
constexpr std::string_view sectionDragPrefix = "pelwyn-sidebar-section:";

/// The text form of the sidebar's lists: members joined by line feeds, none at the end
/// (`splitLines` reads it back).
std::string joinLines(const std::vector<std::string>& lines);

/// The symbol of a mailbox role ("tray", "doc", ...); "folder" for none.
std::string roleSymbol(std::optional<quenvale::MailboxRole> role);
/// "Inbox", "Drafts", "Sent", "Junk", "Trash", "Archive", "All Mail" (translated).
std::string roleTitle(quenvale::MailboxRole role);
std::string flagColorTitle(quenvale::FlagColor color);
std::string_view flagColorName(quenvale::FlagColor color);

/// The number a row shows for its scope: unread mail, all mail of a drafts folder, nothing for
/// sent and trash folders; 0 when the model keeps no count.
std::int64_t sidebarCount(AppModel& model, const quenvale::MailboxScope& scope);

/// The hidden built-in smart rows as (key, title), in the section's order.
std::vector<std::pair<std::string, std::string>> hiddenSmartRows(AppModel& model);

/// Every entry of the sidebar, in drawing order. `contactContainers`: the contact book's
/// containers worth showing (two or more make the contacts row a group of them).
std::vector<SidebarEntry> buildSidebar(AppModel& model, const SidebarState& state,
                                       const std::vector<quenvale::ContactContainer>& contactContainers = {});

/// The number of today's events the calendars' row shows; 0 without the calendar side.
std::int64_t todayEventCount(AppModel& model);

/// The title of a scope as the window and its menus name it ("All Inboxes", "Inbox — Work", a folder's
/// name, "Calendar"); empty when the model does not know it.
std::string scopeTitle(AppModel& model, const quenvale::MailboxScope& scope);

}  // namespace kestovar
