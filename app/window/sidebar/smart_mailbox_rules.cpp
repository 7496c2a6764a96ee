/*
 * Supplies the smart mailbox editor's starting values, field menu, labels and checks as plain
 * values. A new mailbox begins with one fresh condition. A field change goes through withField,
 * which takes the accounts that conditionAccounts let through. The mailbox's id decides the title
 * and its name decides whether OK is usable. The only state kept between calls is the field menu.
 */
#include "app/window/sidebar/smart_mailbox_rules.hpp"

#include "app/window/sidebar/mailbox_menu.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;
using quenvale::SmartCondition;
using quenvale::SmartMailbox;

SmartCondition freshCondition() {
  return SmartCondition::make(SmartCondition::Field::from, SmartCondition::Operator::contains, "");
}

SmartMailbox freshSmartMailbox() { return SmartMailbox::make(std::nullopt, "", true, {freshCondition()}, 0); }

const std::vector<FieldChoice>& fieldChoices() {
  using F = SmartCondition::Field;
  // Built on the first call and returned by reference after that, so the titles stay as localized
  // gave them then. The order here is the menu's order, and the two entries without a field split
  // it into groups of four, three and two.
  static const std::vector<FieldChoice> choices = {
      {F::from, localized("From")},
      {F::to, localized("To or Cc")},
      {F::subject, localized("Subject")},
      {F::anyText, localized("Entire Message")},
      {std::nullopt, {}},
      {F::isUnread, localized("Message is Unread")},
      {F::isFlagged, localized("Message is Flagged")},
      {F::hasAttachment, localized("Contains Attachments")},
      {std::nullopt, {}},
      {F::receivedWithinDays, localized("Date Received is Within")},
      {F::account, localized("Account")},
  };
  return choices;
}

std::vector<quenvale::Account> conditionAccounts(const std::vector<quenvale::Account>& accounts) {
  std::vector<quenvale::Account> out;
  for (const auto& a : accounts)
    if (!a.isDemo) out.push_back(a);
  return out;
}

SmartCondition withField(SmartCondition condition, SmartCondition::Field field,
                         const std::vector<quenvale::Account>& offered) {
  condition.field = field;
  // The account is kept as decimal text: a first offered account with id 12 gives "12". With no
  // account offered, or a first one without an id, the value becomes empty, so text typed for the
  // previous field doesn't linger as an account.
  if (field == SmartCondition::Field::account)
    condition.value = !offered.empty() && offered.front().id ? std::to_string(*offered.front().id) : std::string();
  else if (field == SmartCondition::Field::receivedWithinDays)
    condition.value = "7";
  return condition;
}

std::string editorTitle(const SmartMailbox& mailbox) {
  return mailbox.id ? localized("Edit Smart Mailbox") : localized("New Smart Mailbox");
}

// Only the name is looked at; the conditions have no say.
bool canSaveSmartMailbox(const SmartMailbox& mailbox) { return canCreate(mailbox.name); }

std::string deleteSmartTitle(const std::optional<SmartMailbox>& mailbox) {
  // Without a mailbox the title still forms, with nothing between the quotation marks.
  return localized("Delete the smart mailbox “") + (mailbox ? mailbox->name : std::string()) + localized("”?");
}

std::string deleteSmartMessage() { return localized("Messages are not deleted; only the smart mailbox is removed."); }

}  // namespace kestovar
