#pragma once
// The smart mailbox editor's rules, without a display: the fresh mailbox a "New Smart Mailbox…"
// opens with, the field menu, what a change of field does to the value, and when OK is usable.

#include <optional>
#include <string>
#include <vector>

#include "core/model/account.hpp"
#include "core/rules/smart_mailbox.hpp"

namespace kestovar {

/// No id, a new sync id, empty name, match all, one condition "From contains" with empty text.
quenvale::SmartMailbox freshSmartMailbox();
/// A condition "From contains" with empty text and a new id.
quenvale::SmartCondition freshCondition();

/// One entry of the field menu; a divider has no field.
struct FieldChoice {
  std::optional<quenvale::SmartCondition::Field> field;
  std::string title;
};
const std::vector<FieldChoice>& fieldChoices();

/// The accounts the account condition offers: every account but the demo ones, in order.
std::vector<quenvale::Account> conditionAccounts(const std::vector<quenvale::Account>& accounts);

/// The condition after its field was changed to `field` by the user: the account field picks the
/// first offered account, the days field starts at "7", other fields keep the value as it was.
/// The operator never changes.
quenvale::SmartCondition withField(quenvale::SmartCondition condition, quenvale::SmartCondition::Field field,
                                   const std::vector<quenvale::Account>& offered);

std::string editorTitle(const quenvale::SmartMailbox& mailbox);
bool canSaveSmartMailbox(const quenvale::SmartMailbox& mailbox);

/// The delete confirmation of a smart mailbox.
std::string deleteSmartTitle(const std::optional<quenvale::SmartMailbox>& mailbox);
std::string deleteSmartMessage();

}  // namespace kestovar
