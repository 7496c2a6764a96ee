#pragma once
// What the main toolbar shows and allows, decided without a display: which scopes count as mail,
// and the title, symbol, help and enabled state of each control for the model's selection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/lists/message_list.hpp"
#include "core/model/mailbox_scope.hpp"

namespace kestovar {

class AppModel;

/// The eight message actions a toolbar button can carry, in the toolbar's order.
enum class SelectionAction { reply, replyAll, forward, archive, remove, junk, markRead, openWindow };
constexpr SelectionAction allSelectionActions[] = {
    SelectionAction::reply,  SelectionAction::replyAll, SelectionAction::forward,  SelectionAction::archive,
    SelectionAction::remove, SelectionAction::junk,     SelectionAction::markRead, SelectionAction::openWindow};

/// What the selection buttons depend on.
struct SelectionFacts {
  /// Any list row is selected.
  bool anySelected = false;
  /// The one message shown has a summary the model can find.
  bool focusedSummary = false;
  /// The first selected message lies in a Junk mailbox.
  bool inJunk = false;
};

/// Reads the facts from the model (`inJunk` is the message operations' answer, passed in).
SelectionFacts selectionFacts(AppModel& model, bool inJunk);

struct ControlLook {
  std::string title;
  /// The application's symbol name (iconName() gives the icon).
  std::string symbol;
  std::string help;
  bool enabled = true;
  bool operator==(const ControlLook&) const = default;
};

ControlLook selectionButtonLook(SelectionAction action, const SelectionFacts& facts);
/// Whether the action answers the focused message (reply, reply all, forward, open) rather than
/// acting on the whole selection.
bool actsOnFocusedMessage(SelectionAction action);

/// No scope, or any scope but the calendar's and the contacts': the mail controls are usable.
bool isMailScope(const std::optional<quenvale::MailboxScope>& scope);

ControlLook newMessageLook();
ControlLook getMailLook(bool syncing);
ControlLook assistantLook(bool panelShown);
/// The flag button: enabled while anything is selected.
ControlLook flagLook(const SelectionFacts& facts);
/// The quick-filter toggle: its help names the chosen criteria while it is off.
ControlLook filterLook(bool on, const ListFilterChoice& filter);
/// The names of the chosen quick-filter criteria, in the menu's order, joined by ", ".
std::string criteriaSummary(const ListFilterChoice& filter);
/// The More menu's first entry.
std::string readToggleTitle(bool selectionHasUnread);
/// The More menu's entries that act on messages: the read toggle needs a selection and Open in
/// New Window the focused message; with nothing to act on they are off.
struct MoreMenuLook {
  std::string readTitle;
  bool readEnabled = false;
  bool openEnabled = false;
  bool operator==(const MoreMenuLook&) const = default;
};
MoreMenuLook moreMenuLook(const SelectionFacts& facts, bool selectionHasUnread);

}  // namespace kestovar
