/*
 * Checks how the toolbar's controls look and when they are enabled, working from small fact values
 * and not from widgets. The last test covers the step before, deriving those facts from the
 * model's selection and message list. Having rows selected and having the focused message's
 * summary are separate facts, and a control depends on the one its action needs.
 */
#include "app/window/main_window/toolbar_rules.hpp"

#include "app/model/tests/model_fixture.hpp"
#include "app/window/widgets/window_rules.hpp"

namespace kestovar::testing {
namespace {

using quenvale::MailboxScope;

TEST(ToolbarRules, OnlyCalendarAndContactsScopesHideTheMailControls) {
  struct Case {
    std::optional<MailboxScope> scope;
    bool mail;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true},
      {MailboxScope::mailbox(3), true},
      {MailboxScope::role(quenvale::MailboxRole::trash), true},
      {MailboxScope::smart(2), true},
      {MailboxScope::flagColor(quenvale::FlagColor::green), true},
      {MailboxScope::everywhere(), true},
      {MailboxScope::attachments(), true},
      {MailboxScope::calendar(), false},
      {MailboxScope::calendarAccount("a"), false},
      {MailboxScope::calendarItem("b"), false},
      {MailboxScope::contacts(), false},
      {MailboxScope::contactContainer("c"), false},
  };
  // An absent scope counts as mail; the failure text prints -1 for it, as it has no kind to show.
  for (const auto& c : cases)
    EXPECT_EQ(isMailScope(c.scope), c.mail) << (c.scope ? static_cast<int>(c.scope->kind()) : -1);
}

TEST(ToolbarRules, AnswersNeedTheFocusedMessageAndMovesNeedASelection) {
  // Several rows selected while the shown message's summary is gone (a list reload dropped it).
  const SelectionFacts selectedWithoutFocus{true, false, false};
  const SelectionFacts nothing{};
  // With rows selected but no focused summary, a button is off exactly when actsOnFocusedMessage
  // says its action needs that message. With nothing selected, the buttons are off whatever the
  // action.
  for (SelectionAction action : allSelectionActions) {
    const auto look = selectionButtonLook(action, selectedWithoutFocus);
    EXPECT_EQ(look.enabled, !actsOnFocusedMessage(action)) << look.title;
    EXPECT_FALSE(selectionButtonLook(action, nothing).enabled) << look.title;
    EXPECT_TRUE(knownSymbol(look.symbol)) << look.symbol;
  }
  EXPECT_FALSE(flagLook(nothing).enabled);
  EXPECT_TRUE(flagLook(selectedWithoutFocus).enabled);
}

TEST(ToolbarRules, MoreMenuEntriesWithNothingToActOnAreOff) {
  // The second argument picks the wording: false offers Mark as Unread, true Mark as Read. The
  // title is filled in even here, where nothing is selected and both entries are off.
  EXPECT_EQ(moreMenuLook({}, false), (MoreMenuLook{"Mark as Unread", false, false}));
  // A selection whose shown message left the list: it can be marked, not opened.
  EXPECT_EQ(moreMenuLook({true, false, false}, true), (MoreMenuLook{"Mark as Read", true, false}));
  EXPECT_EQ(moreMenuLook({true, true, false}, false), (MoreMenuLook{"Mark as Unread", true, true}));
}

TEST(ToolbarRules, JunkButtonTurnsIntoNotJunkInsideJunk) {
  EXPECT_EQ(selectionButtonLook(SelectionAction::junk, {true, true, false}),
            (ControlLook{"Junk", "xmark.bin", "Move to Junk", true}));
  // The third fact alone differs from the case above; it swaps title, symbol and help text while
  // the button stays enabled.
  EXPECT_EQ(selectionButtonLook(SelectionAction::junk, {true, true, true}),
            (ControlLook{"Not Junk", "tray.and.arrow.down", "Move to Inbox", true}));
}

TEST(ToolbarRules, GetMailFilterAndAssistantFollowTheirState) {
  EXPECT_EQ(getMailLook(true).help, "Getting mail…");
  EXPECT_TRUE(getMailLook(true).enabled) << "a click while syncing is harmless";
  EXPECT_EQ(getMailLook(false).symbol, "envelope");
  EXPECT_NE(assistantLook(true).help, assistantLook(false).help);
  ListFilterChoice filter;
  filter.criteria = {"today", "unread", "vip", "bogus"};
  // The menu's order, not the set's alphabetical one; unknown names are skipped.
  EXPECT_EQ(filterLook(false, filter).help, "Filter by Unread, VIP, Today");
  // With the filter on, the help text names what a click does and leaves out the chosen criteria.
  EXPECT_EQ(filterLook(true, filter),
            (ControlLook{"Filter", "line.3.horizontal.decrease.circle.fill", "Turn Off Filter", true}));
  for (const auto& look : {getMailLook(true), getMailLook(false), assistantLook(true), newMessageLook(),
                           filterLook(false, filter), flagLook({})})
    EXPECT_TRUE(knownSymbol(look.symbol)) << look.symbol;
}

using ToolbarFactsTest = ModelTest;

TEST_F(ToolbarFactsTest, FocusedSummaryMustBeInTheList) {
  AppModel& m = model();
  quenvale::MessageSummary row;
  row.id = 7;
  m.messages = {row};
  m.selectedMessageIds = {7};
  // The focused id is held apart from the set of selected ids, so the change to 8 below leaves 7
  // selected: anySelected stays true while focusedSummary turns false.
  m.selectedMessageId = 7;
  EXPECT_TRUE(selectionFacts(m, false).focusedSummary);
  // The focused id names no listed row: answering it would answer nothing.
  m.selectedMessageId = 8;
  const auto facts = selectionFacts(m, false);
  EXPECT_FALSE(facts.focusedSummary);
  EXPECT_TRUE(facts.anySelected);
}

}  // namespace
}  // namespace kestovar::testing
