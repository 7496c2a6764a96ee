#pragma once
// The sidebar's mailbox context menu and the mailbox prompts' texts, decided without a display:
// which items a row's menu has and which of them are usable, the titles of the delete and erase
// confirmations, the new-mailbox sheet's location choices and when its buttons are usable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window/sidebar/sidebar_content.hpp"
#include "core/icalendar/calendar_store.hpp"
#include "core/model/account.hpp"
#include "core/model/mailbox.hpp"
#include "core/model/mailbox_scope.hpp"

namespace kestovar {

class AppModel;

enum class MailboxMenuAction {
  newMailbox,
  addFavoriteMailbox,
  hideFavorite,    ///< a built-in favourites entry leaves the favourites
  addFavorite,     ///< the toggle when the scope is not a favourite
  removeFavorite,  ///< the toggle when it is
  rename,
  remove,
  exportMailbox,
  eraseDeleted,
  eraseJunk,
  markAllRead,
  synchronise,
  accountInfo,
  newSmart,
  editSmart,
  duplicateSmart,
  deleteSmart,
  hideBuiltIn,
  // The calendars' menus.
  addCalendarAccount,
  showAllCalendars,
  showEvents,           ///< a calendar's events come back into the views
  hideEvents,           ///< and leave them
  hideCalendar,         ///< a calendar leaves the sidebar (and its events the views)
  hideCalendarAccount,  ///< a calendar account with all its calendars
  // Items that carry an `argument`.
  showHidden,     ///< the built-in row's key
  showInSidebar,  ///< the calendar's or calendar account's id
};

struct MailboxMenuItem {
  /// None: a divider.
  std::optional<MailboxMenuAction> action;
  std::string title;
  bool enabled = true;
  std::string argument{};
  /// The item opens a submenu of these items under `title` (the hidden smart rows).
  std::vector<MailboxMenuItem> submenu{};
  bool operator==(const MailboxMenuItem&) const = default;
};

/// The accounts a scope's menu acts on: the one account of an account's flagged mail or of a
/// mailbox (none for an unknown mailbox), else every account that is not the demo account.
std::vector<std::int64_t> menuAccountIds(AppModel& model, const quenvale::MailboxScope& scope);
/// The account a new mailbox goes to when nothing names one; none without a real account.
std::optional<std::int64_t> defaultAccountId(AppModel& model);

/// The menu of a mail row. `favoriteKey`: the key of a built-in favourites entry, which the menu
/// can hide; `exportRunning`: an mbox export is under way (export is then unusable everywhere).
std::vector<MailboxMenuItem> mailboxMenu(AppModel& model, const quenvale::MailboxScope& scope,
                                         const std::optional<std::string>& favoriteKey, bool exportRunning);
/// The menu of a favourite the user added.
std::vector<MailboxMenuItem> favoriteMenu(AppModel& model, const quenvale::MailboxScope& scope, bool exportRunning);

/// The menus of the smart mailbox rows: a built-in row's (by its key) and a user row's.
std::vector<MailboxMenuItem> builtInSmartMenu(AppModel& model, const std::string& key);
std::vector<MailboxMenuItem> smartMailboxMenu(AppModel& model, std::int64_t smartId);

/// The menu of the "All Calendars" row, which the calendar account and calendar menus end with:
/// "Add Calendar Account…", "Show All Calendars" while some calendar's events are hidden, and the
/// "Show in Sidebar" submenu while something is left out of the sidebar.
std::vector<MailboxMenuItem> calendarsMenu(AppModel& model);
std::vector<MailboxMenuItem> calendarAccountMenu(AppModel& model);
/// "Show Events" or "Hide Events" as the calendar's events are hidden or not, "Hide from Sidebar".
std::vector<MailboxMenuItem> calendarMenu(AppModel& model, const std::string& calendarId);
/// What of one calendar account is left out of the sidebar, as (id, title): the account itself
/// first, then its calendars titled "Calendar (Account)".
std::vector<std::pair<std::string, std::string>> sidebarHiddenItems(
    AppModel& model, const quenvale::CalendarStore::CalendarAccount& account);

/// Which menu a sidebar row has: none for contacts.
enum class RowMenuKind {
  none,
  builtInFavorite,
  userFavorite,
  mailbox,
  builtInSmart,
  userSmart,
  calendars,
  calendarAccount,
  calendar
};
RowMenuKind rowMenuKind(const SidebarEntry& entry);

/// The account and parent a new mailbox gets from a menu: the first menu account, else the
/// model's default account; the parent is the mailbox when it is a folder of the user's own.
struct NewMailboxPlace {
  std::int64_t accountId = 0;
  std::optional<std::int64_t> parentId;
  bool operator==(const NewMailboxPlace&) const = default;
};
std::optional<NewMailboxPlace> newMailboxPlace(AppModel& model, const std::vector<std::int64_t>& accountIds,
                                               const std::optional<quenvale::Mailbox>& mailbox);

// MARK: Prompts

/// "Delete the mailbox “NAME”?"
std::string deletePromptTitle(const quenvale::Mailbox& mailbox);
std::string deletePromptMessage();
/// "Erase all deleted messages?" or "Erase all messages in Junk?", naming the account when one
/// of several real accounts is meant.
std::string erasePromptTitle(AppModel& model, quenvale::MailboxRole role, const std::vector<std::int64_t>& accountIds);
std::string erasePromptMessage();

/// One choice of the new-mailbox sheet's location picker.
struct LocationChoice {
  std::string title;
  NewMailboxPlace place;
  bool operator==(const LocationChoice&) const = default;
};
/// Each real account's top level, then its folders without a role, indented four spaces per level.
std::vector<LocationChoice> locationChoices(AppModel& model);

/// Spaces and tabs trimmed from both ends (line breaks stay).
std::string_view trimBlanks(std::string_view text);
bool canCreate(std::string_view name);
bool canRename(std::string_view name, const std::string& current);

}  // namespace kestovar
