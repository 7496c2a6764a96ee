/*
 * Turns the model's selection into plain values that describe the toolbar's controls.
 * selectionFacts() is the one place that reads the model; the other functions work only from their
 * arguments, so they can be called without a window or a model. Titles and help texts are
 * translated again on each call, while symbol names are passed on as they are.
 */
#include "app/window/main_window/toolbar_rules.hpp"

#include "app/model/app_model.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;
using quenvale::MailboxScope;

SelectionFacts selectionFacts(AppModel& model, bool inJunk) {
  SelectionFacts facts;
  facts.anySelected = !model.selectedMessageIds.get().empty();
  // A message can be focused without the model having a summary for it. The fact then stays false,
  // and the buttons that answer the focused message are off even if rows are selected.
  if (const auto& focused = model.selectedMessageId.get()) facts.focusedSummary = model.summary(*focused).has_value();
  facts.inJunk = inJunk;
  return facts;
}

bool actsOnFocusedMessage(SelectionAction action) {
  // An action not listed here counts as acting on the whole selection, so a new action that needs
  // the focused message has to be added to these cases.
  switch (action) {
    case SelectionAction::reply:
    case SelectionAction::replyAll:
    case SelectionAction::forward:
    case SelectionAction::openWindow:
      return true;
    default:
      return false;
  }
}

ControlLook selectionButtonLook(SelectionAction action, const SelectionFacts& facts) {
  ControlLook look;
  // Fills the three texts only; `enabled` is decided once for all actions after the switch.
  auto set = [&](const char* title, const char* symbol, const char* help) {
    look.title = localized(title);
    look.symbol = symbol;
    look.help = localized(help);
  };
  switch (action) {
    case SelectionAction::reply:
      set("Reply", "arrowshape.turn.up.left", "Reply");
      break;
    case SelectionAction::replyAll:
      set("Reply All", "arrowshape.turn.up.left.2", "Reply All");
      break;
    case SelectionAction::forward:
      set("Forward", "arrowshape.turn.up.right", "Forward");
      break;
    case SelectionAction::archive:
      set("Archive", "archivebox", "Archive");
      break;
    case SelectionAction::remove:
      set("Delete", "trash", "Delete");
      break;
    case SelectionAction::junk:
      // The one action whose texts depend on the facts: in Junk the same button offers the way
      // back to the Inbox.
      if (facts.inJunk)
        set("Not Junk", "tray.and.arrow.down", "Move to Inbox");
      else
        set("Junk", "xmark.bin", "Move to Junk");
      break;
    case SelectionAction::markRead:
      set("Read/Unread", "envelope.open", "Mark as Read or Unread");
      break;
    case SelectionAction::openWindow:
      set("Open", "macwindow", "Open in New Window");
      break;
  }
  // With two rows selected and no focused summary, Reply is off while Archive is on.
  look.enabled = actsOnFocusedMessage(action) ? facts.focusedSummary : facts.anySelected;
  return look;
}

bool isMailScope(const std::optional<MailboxScope>& scope) { return !scope || scope->selectsMail(); }

ControlLook newMessageLook() { return {localized("New Message"), "square.and.pencil", localized("New Message"), true}; }

ControlLook getMailLook(bool syncing) {
  // The button stays usable while syncing: the model ignores a second start.
  if (syncing) return {localized("Get Mail"), "arrow.trianglehead.2.clockwise", localized("Getting mail…"), true};
  return {localized("Get Mail"), "envelope", localized("Get Mail"), true};
}

ControlLook assistantLook(bool panelShown) {
  return {localized("AI"), "sparkles",
          panelShown ? localized("Hide the AI panel (Ctrl+Alt+I)")
                     : localized("Ask the AI about this message: translate, summarize, reply (Ctrl+Alt+I)"),
          true};
}

ControlLook flagLook(const SelectionFacts& facts) {
  return {localized("Flag"), "flag.fill", localized("Flag"), facts.anySelected};
}

std::string criteriaSummary(const ListFilterChoice& filter) {
  struct Name {
    ListFilterCriterion criterion;
    const char* title;
  };
  // This table's order decides the order of the summary, whatever order the filter keeps its
  // criteria in: today and unread chosen together give "Unread, Today".
  static const Name names[] = {
      {ListFilterCriterion::unread, "Unread"}, {ListFilterCriterion::flagged, "Flagged"},
      {ListFilterCriterion::toMe, "To Me"},    {ListFilterCriterion::ccMe, "Cc Me"},
      {ListFilterCriterion::vip, "VIP"},       {ListFilterCriterion::attachments, "Attachments"},
      {ListFilterCriterion::today, "Today"}};
  std::string out;
  for (const auto& n : names) {
    // The filter holds criteria as raw strings, so a string that matches no entry of the table is
    // left out of the summary.
    if (!filter.criteria.count(std::string(rawValue(n.criterion)))) continue;
    if (!out.empty()) out += ", ";
    out += localized(n.title);
  }
  return out;
}

ControlLook filterLook(bool on, const ListFilterChoice& filter) {
  // While the filter is on, the help offers to turn it off and the criteria are not looked at.
  if (on) return {localized("Filter"), "line.3.horizontal.decrease.circle.fill", localized("Turn Off Filter"), true};
  const std::string summary = criteriaSummary(filter);
  return {localized("Filter"), "line.3.horizontal.decrease",
          summary.empty() ? localized("Filter") : localized("Filter by ") + summary, true};
}

std::string readToggleTitle(bool selectionHasUnread) {
  return selectionHasUnread ? localized("Mark as Read") : localized("Mark as Unread");
}

MoreMenuLook moreMenuLook(const SelectionFacts& facts, bool selectionHasUnread) {
  // The values are given by position: title, readEnabled, openEnabled. Swapping the two flags
  // would still compile.
  return {readToggleTitle(selectionHasUnread), facts.anySelected, facts.focusedSummary};
}

}  // namespace kestovar
