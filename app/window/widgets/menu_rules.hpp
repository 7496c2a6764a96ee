#pragma once
// What the application's menus show and allow, decided without a display: the keyboard
// shortcuts (one table for the accelerators and the shortcuts window), the zoom steps, the
// titles that follow the model, and when the message commands may act.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/account.hpp"
#include "core/model/mailbox_scope.hpp"
#include "core/model/message_summary.hpp"

namespace kestovar {

/// One command with a key: its action ("mail.reply"), its GTK accelerator, the title the
/// shortcuts window shows and the group it shows it in.
struct MenuShortcut {
  const char* action;
  const char* accelerator;
  const char* title;
  const char* group;
};
const std::vector<MenuShortcut>& menuShortcuts();
/// The keys the message list handles itself while it has the focus (Return opens the selected
/// messages through its window action "win.open-messages"; the others are the list view's own or
/// its key handler's, without an action name): listed in the shortcuts window, never application
/// accelerators, which would take them from every other widget.
const std::vector<MenuShortcut>& listShortcuts();

// MARK: Message zoom (the stored setting "messageZoom")

inline constexpr double smallestZoom = 0.5;
inline constexpr double largestZoom = 3.0;
/// The next tenth up or down, within 0.5 to 3.0; a value off the grid snaps to a tenth.
double zoomedIn(double zoom);
double zoomedOut(double zoom);
struct ZoomItems {
  bool actualSize = false;
  bool zoomIn = false;
  bool zoomOut = false;
  bool operator==(const ZoomItems&) const = default;
};
ZoomItems zoomItems(double zoom);

// MARK: View and Window menus

/// The Order choices: descending first ("Newest First" for the date, else "Descending").
struct OrderTitles {
  std::string descending;
  std::string ascending;
};
OrderTitles orderTitles(quenvale::MessageSort sort);

/// "Calendar" while a calendar is shown, else the window's title, "Message Viewer" for none.
std::string mainWindowItemTitle(const std::optional<quenvale::MailboxScope>& scope, const std::string& windowTitle);

/// The erase submenus: "In All Accounts…" with every account that is not the demo, then one
/// item per such account.
struct EraseItem {
  std::string title;
  std::vector<std::int64_t> accountIds;
  bool operator==(const EraseItem&) const = default;
};
std::vector<EraseItem> eraseItems(const std::vector<quenvale::Account>& accounts);

// MARK: Message menu (the main window's list)

/// What the Message menu's titles and states depend on, read from the model when it is drawn.
struct MessageMenuFacts {
  /// The main window is the active window and takes commands (no popover, no text field).
  bool mainWindowActive = false;
  /// The main window shows the calendar.
  bool calendarShown = false;
  std::size_t selected = 0;
  bool selectionHasUnread = false;
  bool allFlagged = false;
  bool firstImportant = false;
  bool inJunk = false;
  bool messageLoaded = false;
  bool hasRules = false;
  /// With exactly one message selected: whether its sender is blocked.
  std::optional<bool> senderBlocked;
};

struct MessageMenu {
  /// The whole menu: off while no main window is active.
  bool enabled = false;
  /// The submenu can be opened: the main window takes commands and a message is selected or
  /// shown (with nothing to act on, every item would do nothing).
  bool hasTarget = false;
  /// Reply, Reply All and Forward: the shown message is loaded.
  bool respondEnabled = false;
  /// The read, flag, move, junk and sender items: a message is selected.
  bool selectionEnabled = false;
  /// The list actions act (the main window takes commands and shows mail).
  bool actsOnList = false;
  std::string readTitle;
  std::string flagTitle;
  bool flagColourEnabled = false;
  std::string importantTitle;
  bool importantEnabled = false;
  std::string junkTitle;
  bool sendAgainEnabled = false;
  bool applyRulesEnabled = false;
  /// "Block Sender" or "Unblock Sender"; none unless exactly one message is selected.
  std::optional<std::string> senderTitle;
};
MessageMenu messageMenu(const MessageMenuFacts& facts);

// MARK: Message menu (a message window of its own)

/// What a message window's form of the Message menu reads: its own message, not the list's
/// selection.
struct MessageWindowFacts {
  /// The window's message has loaded (with an id).
  bool hasMessage = false;
  /// Read in every mailbox that holds it.
  bool seen = false;
  std::optional<quenvale::FlagColor> flag;
  bool inJunk = false;
  bool senderBlocked = false;
};

struct MessageWindowMenu {
  /// The whole form: off until the message has loaded.
  bool enabled = false;
  std::string readTitle;
  std::string flagTitle;
  std::string junkTitle;
  /// "Block Sender" or "Unblock Sender"; none (with its separator) until the message has loaded.
  std::optional<std::string> senderTitle;
};
MessageWindowMenu messageWindowMenu(const MessageWindowFacts& facts);
/// What Flag or Unflag sets: the last chosen colour on an unflagged message, no flag otherwise.
std::optional<quenvale::FlagColor> toggledFlag(std::optional<quenvale::FlagColor> current,
                                               quenvale::FlagColor lastColor);

}  // namespace kestovar
