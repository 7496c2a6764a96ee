// The menus' rules: zoom steps and their limits, titles that follow the model, the erase
// submenus, and the Message menu's states for the selections that change them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/window/widgets/menu_rules.hpp"

namespace kestovar {
namespace {

using quenvale::MailboxScope;
using quenvale::MessageSort;

TEST(MenuRules, ZoomStepsByTenthsWithinItsRangeAndDisablesItemsAtTheEnds) {
  struct Case {
    double from, in, out;
  };
  for (const Case& c : {Case{1.0, 1.1, 0.9}, Case{2.95, 3.0, 2.9}, Case{0.6, 0.7, 0.5}, Case{3.0, 3.0, 2.9},
                        Case{0.5, 0.6, 0.5}, Case{1.04, 1.1, 0.9}, Case{9.0, 3.0, 3.0}, Case{0.1, 0.5, 0.5}}) {
    SCOPED_TRACE(c.from);
    EXPECT_DOUBLE_EQ(zoomedIn(c.from), c.in);
    EXPECT_DOUBLE_EQ(zoomedOut(c.from), c.out);
  }
  EXPECT_EQ(zoomItems(zoomedIn(2.95)), (ZoomItems{true, false, true}));
  EXPECT_EQ(zoomItems(zoomedOut(0.6)), (ZoomItems{true, true, false}));
  EXPECT_EQ(zoomItems(1.0), (ZoomItems{false, true, true}));
  EXPECT_TRUE(zoomItems(1.1).actualSize);
}

TEST(MenuRules, OrderAndWindowItemTitlesFollowTheSortAndTheShownScope) {
  EXPECT_EQ(orderTitles(MessageSort::date).descending, "Newest First");
  EXPECT_EQ(orderTitles(MessageSort::date).ascending, "Oldest First");
  for (auto sort : {MessageSort::from, MessageSort::subject}) {
    EXPECT_EQ(orderTitles(sort).descending, "Descending");
    EXPECT_EQ(orderTitles(sort).ascending, "Ascending");
  }
  for (const auto& scope :
       {MailboxScope::calendar(), MailboxScope::calendarAccount("a"), MailboxScope::calendarItem("c")})
    EXPECT_EQ(mainWindowItemTitle(scope, "Inbox"), "Calendar");
  EXPECT_EQ(mainWindowItemTitle(std::nullopt, "Pelwyn"), "Pelwyn");
  EXPECT_EQ(mainWindowItemTitle(MailboxScope::mailbox(4), "Work"), "Work");
  EXPECT_EQ(mainWindowItemTitle(MailboxScope::mailbox(4), ""), "Message Viewer");
}

TEST(MenuRules, EraseSubmenusLeaveOutTheDemoAccountAndAccountsWithoutIds) {
  auto account = [](std::optional<std::int64_t> id, const char* name, bool demo) {
    quenvale::Account a;
    a.id = id;
    a.displayName = name;
    a.isDemo = demo;
    return a;
  };
  EXPECT_EQ(eraseItems({account(1, "Demo", true)}), (std::vector<EraseItem>{{"In All Accounts…", {}}}));
  EXPECT_EQ(eraseItems({account(1, "Demo", true), account(2, "Work", false), account(std::nullopt, "New", false),
                        account(5, "Home", false)}),
            (std::vector<EraseItem>{{"In All Accounts…", {2, 5}}, {"Work…", {2}}, {"Home…", {5}}}));
}

TEST(MenuRules, MessageMenuFollowsTheSelection) {
  MessageMenuFacts none;
  none.mainWindowActive = true;
  const auto empty = messageMenu(none);
  EXPECT_TRUE(empty.actsOnList);
  EXPECT_EQ(empty.flagTitle, "Flag");
  EXPECT_EQ(empty.readTitle, "Mark as Unread");
  EXPECT_FALSE(empty.flagColourEnabled);
  EXPECT_FALSE(empty.importantEnabled);
  EXPECT_FALSE(empty.sendAgainEnabled);
  EXPECT_FALSE(empty.senderTitle);
  // Nothing selected or shown: nothing to act on, so the submenu and its items are off.
  EXPECT_FALSE(empty.hasTarget);
  EXPECT_FALSE(empty.respondEnabled);
  EXPECT_FALSE(empty.selectionEnabled);
  // "All flagged" of an empty selection still reads "Flag".
  none.allFlagged = true;
  EXPECT_EQ(messageMenu(none).flagTitle, "Flag");

  MessageMenuFacts one = none;
  one.selected = 1;
  one.allFlagged = true;
  one.selectionHasUnread = true;
  one.firstImportant = true;
  one.inJunk = true;
  one.messageLoaded = true;
  one.senderBlocked = true;
  const auto single = messageMenu(one);
  EXPECT_EQ(single.flagTitle, "Unflag");
  EXPECT_EQ(single.readTitle, "Mark as Read");
  EXPECT_EQ(single.importantTitle, "Mark as Not Important");
  EXPECT_EQ(single.junkTitle, "Not Junk");
  EXPECT_EQ(single.senderTitle, "Unblock Sender");
  EXPECT_TRUE(single.sendAgainEnabled);
  EXPECT_TRUE(single.hasTarget && single.respondEnabled && single.selectionEnabled);
  EXPECT_FALSE(single.applyRulesEnabled);  // no rules
  one.hasRules = true;
  EXPECT_TRUE(messageMenu(one).applyRulesEnabled);

  MessageMenuFacts two = one;
  two.selected = 2;
  EXPECT_FALSE(messageMenu(two).senderTitle);

  // The calendar shown, or no main window active: the list actions do nothing.
  MessageMenuFacts calendar = one;
  calendar.calendarShown = true;
  EXPECT_TRUE(messageMenu(calendar).enabled);
  EXPECT_FALSE(messageMenu(calendar).actsOnList);
  EXPECT_FALSE(messageMenu(calendar).hasTarget);
  // A selection whose message is not loaded yet: moves, no answers.
  MessageMenuFacts selectedOnly = none;
  selectedOnly.selected = 3;
  EXPECT_TRUE(messageMenu(selectedOnly).selectionEnabled);
  EXPECT_FALSE(messageMenu(selectedOnly).respondEnabled);
  MessageMenuFacts elsewhere = one;
  elsewhere.mainWindowActive = false;
  EXPECT_FALSE(messageMenu(elsewhere).enabled);
  EXPECT_FALSE(messageMenu(elsewhere).actsOnList);
}

TEST(MenuRules, MessageWindowMenuFollowsItsOwnMessage) {
  using quenvale::FlagColor;
  struct Case {
    MessageWindowFacts facts;
    bool enabled;
    std::string read, flag, junk;
    std::optional<std::string> sender;
  };
  MessageWindowFacts loaded;
  loaded.hasMessage = true;
  MessageWindowFacts seenFlaggedJunkBlocked = loaded;
  seenFlaggedJunkBlocked.seen = true;
  seenFlaggedJunkBlocked.flag = FlagColor::orange;
  seenFlaggedJunkBlocked.inJunk = true;
  seenFlaggedJunkBlocked.senderBlocked = true;
  MessageWindowFacts notLoaded = seenFlaggedJunkBlocked;
  notLoaded.hasMessage = false;
  const Case cases[] = {
      {loaded, true, "Mark as Read", "Flag", "Mark as Junk", "Block Sender"},
      {seenFlaggedJunkBlocked, true, "Mark as Unread", "Unflag", "Not Junk", "Unblock Sender"},
      // Before the message loads the form is off and the sender item is left out.
      {notLoaded, false, "Mark as Read", "Unflag", "Not Junk", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto menu = messageWindowMenu(c.facts);
    EXPECT_EQ(menu.enabled, c.enabled);
    EXPECT_EQ(menu.readTitle, c.read);
    EXPECT_EQ(menu.flagTitle, c.flag);
    EXPECT_EQ(menu.junkTitle, c.junk);
    EXPECT_EQ(menu.senderTitle, c.sender);
  }
  // Flag sets the last chosen colour; Unflag clears whatever colour is set.
  EXPECT_EQ(toggledFlag(std::nullopt, FlagColor::blue), FlagColor::blue);
  EXPECT_EQ(toggledFlag(FlagColor::orange, FlagColor::blue), std::nullopt);
}

TEST(MenuRules, NoTwoCommandsShareAKey) {
  std::set<std::string> actions, keys;
  for (const auto& s : menuShortcuts()) {
    EXPECT_TRUE(actions.insert(s.action).second) << s.action;
    EXPECT_TRUE(keys.insert(s.accelerator).second) << s.accelerator;
  }
  // The assistant's toggle in the toolbar keeps its own key.
  EXPECT_FALSE(keys.count("<Control><Alt>i"));
  // The list's own keys are no application accelerators: those would take them from every widget.
  for (const auto& s : listShortcuts()) EXPECT_FALSE(keys.count(s.accelerator)) << s.accelerator;
}

}  // namespace
}  // namespace kestovar
