#pragma once
// What the application's menus show and allow, decided without a display: the keyboard
// shortcuts (one table for the accelerators, the windows' own keys and the shortcuts window), the zoom steps, the
// titles that follow the model, and when the message commands may act.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/account.hpp"
#include "core/model/mailbox_scope.hpp"
#include "core/model/message_summary.hpp"

namespace kestovar {

/// Where a key acts: the main window while it shows mail or the calendar, a message window, a
/// compose window, the settings window. A key may act in several.
enum KeyPlaces : unsigned {
  inMail = 1,
  inCalendar = 2,
  inMessage = 4,
  inCompose = 8,
  inSettings = 16,
  inMainWindow = inMail | inCalendar,
  inEveryWindow = inMail | inCalendar | inMessage | inCompose | inSettings,
};

/// Who answers a key.
enum class KeyBinding {
  /// An application accelerator of the action; the action's group decides the windows ("mail."
  /// is in every window, "compose." in compose windows), and it takes the key before the focused
  /// widget does, so it must be off while it would take a key that widget needs.
  accelerator,
  /// A shortcut of a window (or pane) of its own, answered after the focused widget had the key,
  /// by the handler the window gives for the action (`tableShortcuts`).
  window,
  /// The focused widget's own key handling (the list, the editor, the calendar): listed only.
  widget,
};

/// One command with a key: its action ("mail.reply"; a name of its window's own for a window key,
/// none for a widget's), its GTK accelerator, the title the shortcuts window shows and the group
/// it shows it in. An action with two keys has two rows, shown as one.
struct MenuShortcut {
  const char* action;
  const char* accelerator;
  const char* title;
  const char* group;
  unsigned places = inEveryWindow;
  KeyBinding binding = KeyBinding::accelerator;
};
/// Every key of the application, in the order the shortcuts window lists them: the one source of
/// the accelerators, the windows' own shortcuts and the shortcuts window.
const std::vector<MenuShortcut>& keyboardShortcuts();
/// The shortcuts window's sections, in order, and the section a group of the table is shown in:
/// each section fits the window on one page.
const std::vector<const char*>& shortcutSections();
const char* shortcutSection(const std::string& group);
/// The rows of one binding.
std::vector<MenuShortcut> keyboardShortcuts(KeyBinding binding);
/// Keys the toolkit, the desktop or the text fields keep for themselves, which no command of
/// the application may take: GTK's inspector, the window manager's, the text fields' editing
/// keys. Every key with the Super modifier is the desktop's as well.
const std::vector<const char*>& reservedKeys();
/// An accelerator in one spelling, to compare two ("<Shift><Control>N" and "<Control><Shift>n"
/// are one key): the modifiers in a fixed order, then the key, a letter in lower case.
std::string normalizedKey(const std::string& accelerator);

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
