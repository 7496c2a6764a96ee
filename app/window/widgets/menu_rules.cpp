#include "app/window/widgets/menu_rules.hpp"

#include <algorithm>
#include <cmath>

#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

const std::vector<MenuShortcut>& menuShortcuts() {
  // Control stands where other desktops use Command. Delete acts on the list only while no
  // text field has the focus (the window disables the list commands then).
  static const std::vector<MenuShortcut> table = {
      {"mail.new-message", "<Control>n", "New Message", "General"},
      {"mail.get-all-mail", "<Shift><Control>n", "Get All New Mail", "General"},
      {"mail.save-as", "<Shift><Control>s", "Save As", "General"},
      {"mail.show-main-window", "<Control>0", "Show the Main Window", "General"},
      {"mail.shortcuts", "<Control>question", "Keyboard Shortcuts", "General"},
      {"mail.preferences", "<Control>comma", "Preferences", "General"},
      {"win.search", "<Control>f", "Search", "General"},
      {"mail.quit", "<Control>q", "Quit", "General"},
      {"mail.reply", "<Control>r", "Reply", "Messages"},
      {"mail.reply-all", "<Shift><Control>r", "Reply All", "Messages"},
      {"mail.forward", "<Shift><Control>f", "Forward", "Messages"},
      {"mail.toggle-read", "<Shift><Control>u", "Mark as Read or Unread", "Messages"},
      {"mail.toggle-flag", "<Shift><Control>l", "Flag or Unflag", "Messages"},
      {"mail.archive", "<Control><Alt>a", "Archive", "Messages"},
      {"mail.junk", "<Shift><Control>j", "Mark as Junk or Not Junk", "Messages"},
      {"mail.delete", "Delete", "Delete", "Messages"},
      {"mail.apply-rules", "<Control><Alt>l", "Apply Rules", "Messages"},
      {"mail.zoom-in", "<Control>plus", "Zoom In", "View"},
      {"mail.zoom-out", "<Control>minus", "Zoom Out", "View"},
  };
  return table;
}

const std::vector<MenuShortcut>& listShortcuts() {
  static const std::vector<MenuShortcut> table = {
      {"rows.open-messages", "Return", "Open the Selected Messages", "Message List"},
      {"listitem.select", "space", "Select the Focused Message", "Message List"},
      {"", "<Shift>Down", "Extend the Selection", "Message List"},
      {"list.select-all", "<Control>a", "Select All Messages", "Message List"},
      {"", "Right", "Show the Messages of a Conversation", "Message List"},
      {"", "Left", "Hide the Messages of a Conversation", "Message List"},
      {"", "<Shift>F10", "Open the Context Menu", "Message List"},
  };
  return table;
}

namespace {

// Tenths, rounded half away from zero, kept within the range.
double stepped(double zoom, double step) {
  const double tenths = std::round((zoom + step) * 10.0) / 10.0;
  return std::min(largestZoom, std::max(smallestZoom, tenths));
}

}  // namespace

double zoomedIn(double zoom) { return stepped(zoom, 0.1); }
double zoomedOut(double zoom) { return stepped(zoom, -0.1); }

ZoomItems zoomItems(double zoom) { return {zoom != 1.0, zoom<largestZoom, zoom> smallestZoom}; }

OrderTitles orderTitles(quenvale::MessageSort sort) {
  if (sort == quenvale::MessageSort::date) return {localized("Newest First"), localized("Oldest First")};
  return {localized("Descending"), localized("Ascending")};
}

std::string mainWindowItemTitle(const std::optional<quenvale::MailboxScope>& scope, const std::string& windowTitle) {
  if (scope && scope->isCalendar()) return localized("Calendar");
  if (windowTitle.empty()) return localized("Message Viewer");
  return windowTitle;
}

std::vector<EraseItem> eraseItems(const std::vector<quenvale::Account>& accounts) {
  std::vector<EraseItem> items{{localized("In All Accounts…"), {}}};
  for (const auto& account : accounts) {
    if (account.isDemo || !account.id) continue;
    items.front().accountIds.push_back(*account.id);
    items.push_back({account.displayName + "…", {*account.id}});
  }
  return items;
}

MessageMenu messageMenu(const MessageMenuFacts& facts) {
  MessageMenu menu;
  menu.enabled = facts.mainWindowActive;
  menu.actsOnList = facts.mainWindowActive && !facts.calendarShown;
  menu.respondEnabled = menu.actsOnList && facts.messageLoaded;
  menu.selectionEnabled = menu.actsOnList && facts.selected > 0;
  menu.hasTarget = menu.respondEnabled || menu.selectionEnabled;
  menu.readTitle = localized(facts.selectionHasUnread ? "Mark as Read" : "Mark as Unread");
  menu.flagTitle = localized(facts.selected > 0 && facts.allFlagged ? "Unflag" : "Flag");
  menu.flagColourEnabled = facts.selected > 0;
  menu.importantTitle = localized(facts.firstImportant ? "Mark as Not Important" : "Mark as Important");
  menu.importantEnabled = facts.selected > 0;
  menu.junkTitle = localized(facts.inJunk ? "Not Junk" : "Mark as Junk");
  menu.sendAgainEnabled = facts.messageLoaded;
  menu.applyRulesEnabled = facts.selected > 0 && facts.hasRules;
  if (facts.selected == 1 && facts.senderBlocked)
    menu.senderTitle = localized(*facts.senderBlocked ? "Unblock Sender" : "Block Sender");
  return menu;
}

MessageWindowMenu messageWindowMenu(const MessageWindowFacts& facts) {
  MessageWindowMenu menu;
  menu.enabled = facts.hasMessage;
  menu.readTitle = localized(facts.hasMessage && facts.seen ? "Mark as Unread" : "Mark as Read");
  menu.flagTitle = localized(facts.flag ? "Unflag" : "Flag");
  menu.junkTitle = localized(facts.inJunk ? "Not Junk" : "Mark as Junk");
  if (facts.hasMessage) menu.senderTitle = localized(facts.senderBlocked ? "Unblock Sender" : "Block Sender");
  return menu;
}

std::optional<quenvale::FlagColor> toggledFlag(std::optional<quenvale::FlagColor> current,
                                               quenvale::FlagColor lastColor) {
  if (current) return std::nullopt;
  return lastColor;
}

}  // namespace kestovar
