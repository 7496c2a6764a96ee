/*
 * Answers every question from constant tables or from the facts passed in, and touches no widget.
 * The key table feeds the list of one binding and, through its group names, the sections; the
 * reserved keys stand beside it, and two accelerators are compared by way of their normalized
 * spelling. The menu functions each take a snapshot of facts and return a fresh value, so a caller
 * asks again when the facts change. The only lasting state is the function-local tables, built on
 * first use and constant from then on, so the functions can be called in any order. Titles worked
 * out for menus pass through `localized`; those in the key table are returned as plain literals.
 */
#include "app/window/widgets/menu_rules.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

// A row that stops after its group takes the defaults of MenuShortcut: every window, and an
// application accelerator. A row with an empty action must be bound to a widget, as it gives
// nothing to activate. One key may stand in several rows: Delete is an accelerator for mail and
// message windows and, in the calendar, a key of the focused widget.
const std::vector<MenuShortcut>& keyboardShortcuts() {
  using B = KeyBinding;
  // Control stands where other desktops use Command. Control+0 is the desktop's Actual Size,
  // with Zoom In and Zoom Out beside it; Send is Control+Return (Control+Shift+D opens GTK's
  // inspector). Delete acts on the list only while no text field has the focus (the window
  // disables the list commands then). The message commands act on the list or a message window
  // (elsewhere, and while the calendar is shown, they are off and leave the key alone).
  static const std::vector<MenuShortcut> table = {
      {"mail.new-message", "<Control>n", "New Message", "General"},
      {"mail.get-all-mail", "<Shift><Control>n", "Get All New Mail", "General"},
      {"mail.save-as", "<Shift><Control>s", "Save As", "General", inMail | inMessage},
      {"mail.print", "<Control>p", "Print", "General", inMail | inMessage},
      {"mail.shortcuts", "<Control>question", "Keyboard Shortcuts", "General"},
      {"mail.preferences", "<Control>comma", "Preferences", "General"},
      {"win.search", "<Control>f", "Search", "General", inMail},
      {"window.close", "<Control>w", "Close the Window", "General", inMessage | inCompose | inSettings, B::window},
      {"window.close", "Escape", "Close the Window", "General", inCompose | inSettings, B::window},
      {"mail.quit", "<Control>q", "Quit", "General"},
      {"main.next-pane", "F6", "Move to the Next Pane", "Main Window", inMainWindow, B::window},
      {"main.previous-pane", "<Shift>F6", "Move to the Previous Pane", "Main Window", inMainWindow, B::window},
      {"main.menu", "F10", "Open the Main Menu", "Main Window", inMainWindow, B::window},
      {"main.assistant", "<Control><Alt>i", "Show or Hide the AI Panel", "Main Window", inMail, B::window},
      {"mail.reply", "<Control>r", "Reply", "Messages", inMail | inMessage},
      {"mail.reply-all", "<Shift><Control>r", "Reply All", "Messages", inMail | inMessage},
      {"mail.forward", "<Shift><Control>f", "Forward", "Messages", inMail | inMessage},
      {"mail.toggle-read", "<Shift><Control>u", "Mark as Read or Unread", "Messages", inMail | inMessage},
      {"mail.toggle-flag", "<Shift><Control>l", "Flag or Unflag", "Messages", inMail | inMessage},
      {"mail.archive", "<Control><Alt>a", "Archive", "Messages", inMail | inMessage},
      {"mail.junk", "<Shift><Control>j", "Mark as Junk or Not Junk", "Messages", inMail | inMessage},
      {"mail.delete", "Delete", "Delete", "Messages", inMail | inMessage},
      {"mail.apply-rules", "<Control><Alt>l", "Apply Rules", "Messages", inMail | inMessage},
      {"mail.actual-size", "<Control>0", "Actual Size", "View"},
      {"mail.zoom-in", "<Control>plus", "Zoom In", "View"},
      // Zoom In answers the key of "=" as well, where "+" needs Shift.
      {"mail.zoom-in", "<Control>equal", "Zoom In", "View"},
      {"mail.zoom-out", "<Control>minus", "Zoom Out", "View"},
      // The message list's own keys while it has the focus (Return opens the selected messages
      // through its action "rows.open-messages"): never accelerators, which would take them from
      // every other widget.
      {"rows.open-messages", "Return", "Open the Selected Messages", "Message List", inMail, B::widget},
      {"listitem.select", "space", "Select the Focused Message", "Message List", inMail, B::widget},
      {"", "<Shift>Down", "Extend the Selection", "Message List", inMail, B::widget},
      {"list.select-all", "<Control>a", "Select All Messages", "Message List", inMail, B::widget},
      {"", "Right", "Show the Messages of a Conversation", "Message List", inMail, B::widget},
      {"", "Left", "Hide the Messages of a Conversation", "Message List", inMail, B::widget},
      {"", "<Shift>F10", "Open the Context Menu", "Message List", inMail, B::widget},
      {"reader.next-card", "<Alt>Down", "Next Message of the Conversation", "Reading", inMail | inMessage, B::window},
      {"reader.previous-card", "<Alt>Up", "Previous Message of the Conversation", "Reading", inMail | inMessage,
       B::window},
      {"compose.send", "<Control>Return", "Send", "Compose", inCompose, B::window},
      {"compose.save-draft", "<Control>s", "Save Draft", "Compose", inCompose, B::window},
      {"", "<Control>b", "Bold", "Compose", inCompose, B::widget},
      {"", "<Control>i", "Italic", "Compose", inCompose, B::widget},
      {"", "<Control>u", "Underline", "Compose", inCompose, B::widget},
      {"", "Tab", "Indent a List Item or Insert a Tab", "Compose", inCompose, B::widget},
      {"", "<Shift>Tab", "Outdent a List Item", "Compose", inCompose, B::widget},
      // The picture editor's canvas has no text of its own, so Control+Z there undoes a stroke.
      {"image.undo", "<Control>z", "Undo the Last Stroke of a Picture", "Compose", inCompose, B::widget},
      {"", "Return", "New Event on the Focused Day", "Calendar", inCalendar, B::widget},
      {"", "space", "Show the Focused Event", "Calendar", inCalendar, B::widget},
      {"", "Delete", "Delete the Selected Event", "Calendar", inCalendar, B::widget},
      {"", "Escape", "Deselect the Event", "Calendar", inCalendar, B::widget},
      {"", "<Shift>F10", "Open the Event's Menu", "Calendar", inCalendar, B::widget},
  };
  return table;
}

// These names must stay the same, letter for letter, as those `shortcutSection` returns, or a
// group would be sent to a section that is not in this list.
const std::vector<const char*>& shortcutSections() {
  static const std::vector<const char*> sections = {"General", "Mail", "Compose and Calendar"};
  return sections;
}

// Compares the untranslated group names of the table. "General", "Main Window" and "View" reach
// the last line, and so does a group added to the table without a case here: it lands in "General"
// with no error.
const char* shortcutSection(const std::string& group) {
  if (group == "Messages" || group == "Message List" || group == "Reading") return "Mail";
  if (group == "Compose" || group == "Calendar") return "Compose and Calendar";
  return "General";
}

// Copies the matching rows in table order, so an action with two keys, such as Zoom In, still
// gives two. The copies' text points at string literals and outlives the returned vector.
std::vector<MenuShortcut> keyboardShortcuts(KeyBinding binding) {
  std::vector<MenuShortcut> rows;
  for (const auto& row : keyboardShortcuts())
    if (row.binding == binding) rows.push_back(row);
  return rows;
}

// The spellings here and in the key table differ in modifier order ("<Control><Shift>d" against
// "<Shift><Control>n"), so compare them through `normalizedKey`, not as they stand. Rows bound to
// a widget do use some of these keys, such as Control+A in the message list, where the focused
// widget itself answers.
const std::vector<const char*>& reservedKeys() {
  static const std::vector<const char*> keys = {
      // GTK's inspector.
      "<Control><Shift>d",
      "<Control><Shift>i",
      // The window manager's and the shell's.
      "<Alt>Tab",
      "<Alt><Shift>Tab",
      "<Alt>F4",
      "<Alt>F2",
      "<Alt>F7",
      "<Alt>F8",
      "<Alt>space",
      "<Control><Alt>Delete",
      "<Control><Alt>t",
      "<Control><Alt>Up",
      "<Control><Alt>Down",
      "<Control><Alt>Left",
      "<Control><Alt>Right",
      "Print",
      "<Alt>Print",
      "<Shift>Print",
      // The text fields' editing keys (and the emoji chooser's).
      "<Control>a",
      "<Control>c",
      "<Control>x",
      "<Control>v",
      "<Control>z",
      "<Control><Shift>z",
      "<Control><Shift>a",
      "<Control>period",
      "<Control>semicolon",
      "<Control>BackSpace",
      "<Control>Delete",
      "Home",
      "End",
      "Left",
      "Right",
      "Up",
      "Down",
      "<Shift>Left",
      "<Shift>Right",
      "<Control>Left",
      "<Control>Right",
      "Insert",
      "<Shift>Insert",
      "<Control>Insert",
      "<Shift>Delete",
      "<Shift>F10",
      "Menu",
      "Tab",
      "<Shift>Tab",
  };
  return keys;
}

// Strips the leading modifiers into four flags, then writes them back in one order, so order,
// repeats and aliases no longer matter: "<Shift><Primary>ISO_Left_Tab" gives
// "<Control><Shift>Tab". An empty string stays empty.
std::string normalizedKey(const std::string& accelerator) {
  bool control = false, shift = false, alt = false, super = false;
  std::string rest = accelerator;
  while (!rest.empty() && rest.front() == '<') {
    const auto close = rest.find('>');
    // With no closing bracket the remainder is kept as the key; without this exit the loop could
    // not move past it.
    if (close == std::string::npos) break;
    std::string modifier = rest.substr(1, close - 1);
    // The cast to unsigned char is needed because `std::tolower` is undefined for negative values
    // other than EOF, which a plain char may hold.
    for (auto& c : modifier) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (modifier == "control" || modifier == "ctrl" || modifier == "primary")
      control = true;
    else if (modifier == "shift")
      shift = true;
    else if (modifier == "alt" || modifier == "mod1")
      alt = true;
    else if (modifier == "super" || modifier == "meta" || modifier == "hyper")
      super = true;
    // Runs for an unknown modifier too, which is thereby dropped from the result. At least the two
    // brackets go each time, so the loop ends.
    rest.erase(0, close + 1);
  }
  // Only a one-character key is lowered. Named keys such as "Delete" or "F6" keep their capitals
  // and compare by exact case.
  if (rest.size() == 1) rest[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
  // Shift+Tab commonly arrives from the keyboard under this key name, so both forms must come out
  // as "<Shift>Tab".
  if (rest == "ISO_Left_Tab") {
    rest = "Tab";
    shift = true;
  }
  std::string key;
  if (super) key += "<Super>";
  if (control) key += "<Control>";
  if (alt) key += "<Alt>";
  if (shift) key += "<Shift>";
  return key + rest;
}

namespace {

// Tenths, rounded half away from zero, kept within the range.
double stepped(double zoom, double step) {
  // Rounding after the step stops floating-point drift from building up, so stepping up from 1.0
  // and back gives exactly 1.0, which `zoomItems` relies on. From 1.04, a step up makes 1.14 and
  // then 1.1; a step down makes 0.94 and then 0.9.
  const double tenths = std::round((zoom + step) * 10.0) / 10.0;
  // Clamped after rounding: 2.97 steps to 3.07, rounds to 3.1 and is held at 3.0.
  return std::min(largestZoom, std::max(smallestZoom, tenths));
}

}  // namespace

double zoomedIn(double zoom) { return stepped(zoom, 0.1); }
double zoomedOut(double zoom) { return stepped(zoom, -0.1); }

// The values are in the order actual size, zoom in, zoom out; the last two are separate
// comparisons against the limits. At 3.0 the result is true, false, true.
ZoomItems zoomItems(double zoom) { return {zoom != 1.0, zoom<largestZoom, zoom> smallestZoom}; }

OrderTitles orderTitles(quenvale::MessageSort sort) {
  if (sort == quenvale::MessageSort::date) return {localized("Newest First"), localized("Oldest First")};
  return {localized("Descending"), localized("Ascending")};
}

// The calendar is tested first, so it wins over a window title that is set. An absent scope counts
// as not being a calendar.
std::string mainWindowItemTitle(const std::optional<quenvale::MailboxScope>& scope, const std::string& windowTitle) {
  if (scope && scope->isCalendar()) return localized("Calendar");
  if (windowTitle.empty()) return localized("Message Viewer");
  return windowTitle;
}

// The first item gathers ids while the loop adds the others: accounts 4, a demo and 7 give {4, 7},
// then {4} and {7}. With no usable account the first item remains, with an empty id list.
std::vector<EraseItem> eraseItems(const std::vector<quenvale::Account>& accounts) {
  std::vector<EraseItem> items{{localized("In All Accounts…"), {}}};
  for (const auto& account : accounts) {
    if (account.isDemo || !account.id) continue;
    // `front()` is looked up anew on each pass because the `push_back` below may move the items; a
    // reference kept across passes would dangle.
    items.front().accountIds.push_back(*account.id);
    items.push_back({account.displayName + "…", {*account.id}});
  }
  return items;
}

MessageMenu messageMenu(const MessageMenuFacts& facts) {
  MessageMenu menu;
  menu.enabled = facts.mainWindowActive;
  menu.actsOnList = facts.mainWindowActive && !facts.calendarShown;
  // Replying depends on the loaded message and the next line on the selection. The two can differ,
  // so either one is enough for `hasTarget`.
  menu.respondEnabled = menu.actsOnList && facts.messageLoaded;
  menu.selectionEnabled = menu.actsOnList && facts.selected > 0;
  menu.hasTarget = menu.respondEnabled || menu.selectionEnabled;
  menu.readTitle = localized(facts.selectionHasUnread ? "Mark as Read" : "Mark as Unread");
  // The count is checked as well, so an empty selection reads "Flag" whatever `allFlagged` says.
  menu.flagTitle = localized(facts.selected > 0 && facts.allFlagged ? "Unflag" : "Flag");
  // This and the other states below that read `selected` or `messageLoaded` directly leave out the
  // window and calendar checks, so they can be true while `actsOnList` is false.
  menu.flagColourEnabled = facts.selected > 0;
  menu.importantTitle = localized(facts.firstImportant ? "Mark as Not Important" : "Mark as Important");
  menu.importantEnabled = facts.selected > 0;
  menu.junkTitle = localized(facts.inJunk ? "Not Junk" : "Mark as Junk");
  menu.sendAgainEnabled = facts.messageLoaded;
  menu.applyRulesEnabled = facts.selected > 0 && facts.hasRules;
  // Tests whether the answer is present, not whether it is yes: a known false must still give
  // "Block Sender". The value itself is read on the next line.
  if (facts.selected == 1 && facts.senderBlocked)
    menu.senderTitle = localized(*facts.senderBlocked ? "Unblock Sender" : "Block Sender");
  return menu;
}

MessageWindowMenu messageWindowMenu(const MessageWindowFacts& facts) {
  MessageWindowMenu menu;
  menu.enabled = facts.hasMessage;
  // Until the message has loaded this reads "Mark as Read", whatever `seen` holds.
  menu.readTitle = localized(facts.hasMessage && facts.seen ? "Mark as Unread" : "Mark as Read");
  menu.flagTitle = localized(facts.flag ? "Unflag" : "Flag");
  menu.junkTitle = localized(facts.inJunk ? "Not Junk" : "Mark as Junk");
  // `senderBlocked` is a plain bool here and cannot say "unknown", so `hasMessage` decides whether
  // there is a title at all.
  if (facts.hasMessage) menu.senderTitle = localized(facts.senderBlocked ? "Unblock Sender" : "Block Sender");
  return menu;
}

std::optional<quenvale::FlagColor> toggledFlag(std::optional<quenvale::FlagColor> current,
                                               quenvale::FlagColor lastColor) {
  // Any present colour is cleared, even one that differs from `lastColor`: toggling never
  // recolours a flagged message.
  if (current) return std::nullopt;
  return lastColor;
}

}  // namespace kestovar
