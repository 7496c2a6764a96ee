/*
 * Checks the rules behind the smart mailbox editor: what a fresh mailbox holds, how a condition
 * changes when its field does, and which names can be saved. The functions take and return plain
 * values, so no store or window is needed.
 */
#include "app/window/sidebar/smart_mailbox_rules.hpp"

#include <gtest/gtest.h>

namespace kestovar::testing {
namespace {

using quenvale::SmartCondition;
using F = SmartCondition::Field;

quenvale::Account account(std::optional<std::int64_t> id, bool demo) {
  quenvale::Account a;
  a.id = id;
  a.isDemo = demo;
  return a;
}

TEST(SmartMailboxEditor, FreshMailboxesAreDistinctAndHoldOneEmptyCondition) {
  const auto a = freshSmartMailbox();
  const auto b = freshSmartMailbox();
  EXPECT_NE(a.syncId, b.syncId);
  EXPECT_FALSE(a.id);
  ASSERT_EQ(a.conditions.size(), 1u);
  EXPECT_EQ(a.conditions[0].field, F::from);
  EXPECT_EQ(a.conditions[0].op, SmartCondition::Operator::contains);
  EXPECT_EQ(a.conditions[0].value, "");
  EXPECT_NE(a.conditions[0].id, b.conditions[0].id);
  EXPECT_EQ(editorTitle(a), "New Smart Mailbox");
  EXPECT_FALSE(canSaveSmartMailbox(a));
}

TEST(SmartMailboxEditor, ChangingTheFieldSetsOnlyTheValuesThatNeedOne) {
  // The demo account comes first in the input, so the "3" expected further down also shows that
  // the default is the first account still offered.
  const auto offered = conditionAccounts({account(9, true), account(3, false), account(4, false)});
  ASSERT_EQ(offered.size(), 2u) << "demo accounts are never offered";
  auto c = SmartCondition::make(F::subject, SmartCondition::Operator::doesNotContain, "invoice");
  // The condition is carried from step to step: the days field replaces "invoice" with "7", and
  // that "7" then stays when the field goes back to the subject.
  c = withField(c, F::receivedWithinDays, offered);
  EXPECT_EQ(c.value, "7");
  c = withField(c, F::subject, offered);
  EXPECT_EQ(c.value, "7") << "a text field keeps what the days field left";
  EXPECT_EQ(c.op, SmartCondition::Operator::doesNotContain) << "the operator never resets";
  EXPECT_EQ(withField(c, F::account, offered).value, "3");
  EXPECT_EQ(withField(c, F::account, {}).value, "") << "no account to offer";
  EXPECT_EQ(withField(c, F::isFlagged, offered).value, "7");
}

TEST(SmartMailboxEditor, NameMustHoldMoreThanBlanks) {
  auto box = freshSmartMailbox();
  box.name = " \t ";
  EXPECT_FALSE(canSaveSmartMailbox(box));
  box.name = "  Invoices ";
  // The condition still has its empty value, so a missing value does not stop a save; a blank name
  // does.
  EXPECT_TRUE(canSaveSmartMailbox(box));
  box.id = 4;
  EXPECT_EQ(editorTitle(box), "Edit Smart Mailbox");
  EXPECT_EQ(deleteSmartTitle(box), "Delete the smart mailbox “  Invoices ”?");
  EXPECT_EQ(deleteSmartTitle(std::nullopt), "Delete the smart mailbox “”?");
}

}  // namespace
}  // namespace kestovar::testing
