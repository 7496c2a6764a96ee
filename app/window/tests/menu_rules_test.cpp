// The menus' rules: zoom steps and their limits, titles that follow the model, the erase
// submenus, and the Message menu's states for the selections that change them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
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

// The table of keys: in each place one key is one command, no command takes a key the toolkit,
// the desktop or a text field keeps, and every key the windows register comes from the table.
TEST(KeyTable, InEachPlaceAKeyIsOneCommand) {
  for (unsigned place : {inMail, inCalendar, inMessage, inCompose, inSettings}) {
    std::map<std::string, std::string> commandOfKey;
    for (const auto& row : keyboardShortcuts()) {
      if (!(row.places & place)) continue;
      // A widget's own key without an action is named by its title.
      const std::string command = *row.action ? row.action : row.title;
      const auto [it, added] = commandOfKey.emplace(normalizedKey(row.accelerator), command);
      EXPECT_TRUE(added || it->second == command)
          << row.accelerator << " is both " << it->second << " and " << command << " in place " << place;
    }
  }
  // Spellings of one key compare equal.
  EXPECT_EQ(normalizedKey("<Shift><Control>N"), normalizedKey("<Control><Shift>n"));
  EXPECT_EQ(normalizedKey("<Primary>ISO_Left_Tab"), normalizedKey("<Ctrl><Shift>Tab"));
  EXPECT_NE(normalizedKey("<Control>n"), normalizedKey("<Control><Shift>n"));
}

TEST(KeyTable, NoCommandTakesAReservedKey) {
  std::set<std::string> reserved;
  for (const char* key : reservedKeys()) reserved.insert(normalizedKey(key));
  for (const auto& row : keyboardShortcuts()) {
    const std::string key = normalizedKey(row.accelerator);
    EXPECT_FALSE(key.starts_with("<Super>")) << row.accelerator;
    // The desktop's conventions: Control+Q quits, Control+W closes the window, nothing else.
    if (key == "<Control>q") EXPECT_STREQ(row.action, "mail.quit");
    if (key == "<Control>w") EXPECT_STREQ(row.action, "window.close");
    // A widget's own keys are the widget's; the others would take them from it.
    if (row.binding == KeyBinding::widget) continue;
    EXPECT_FALSE(reserved.count(key)) << row.accelerator << " (" << row.title << ")";
    EXPECT_TRUE(*row.action) << row.title << " has a key but no command";
  }
  // The keys that were taken before: Send on GTK's inspector, Control+0 on the window item.
  for (const auto& row : keyboardShortcuts()) {
    EXPECT_NE(normalizedKey(row.accelerator), normalizedKey("<Control><Shift>d"));
    if (normalizedKey(row.accelerator) == "<Control>0") EXPECT_STREQ(row.action, "mail.actual-size");
  }
  // The compose window's keys are listed: Send, Save Draft.
  std::set<std::string> composeActions;
  for (const auto& row : keyboardShortcuts())
    if (row.places & inCompose) composeActions.insert(row.action);
  EXPECT_TRUE(composeActions.count("compose.send"));
  EXPECT_TRUE(composeActions.count("compose.save-draft"));
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(KeyTable, EveryRegisteredKeyIsListedAndEveryListedKeyRegistered) {
  // The windows' sources: a key written anywhere but in the table is registered around it; a
  // window key of the table that no window hands a handler for is never registered. (The
  // accelerators are set from the table by the commands, each one.)
  const std::filesystem::path windows = std::filesystem::path(PELWYN_SOURCE_DIR) / "app" / "window";
  const std::regex key(R"re("[^"\n]*<(Control|Ctrl|Primary|Shift|Alt|Super|Meta|Mod1)>[^"\n]*")re");
  std::string handed;
  std::size_t scanned = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(windows)) {
    const auto& path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp")) continue;
    const std::string relative = std::filesystem::relative(path, windows).string();
    if (relative.find("tests/") != std::string::npos || relative == "widgets/menu_rules.cpp") continue;
    const std::string text = fileText(path);
    ++scanned;
    for (std::sregex_iterator it(text.begin(), text.end(), key), end; it != end; ++it) {
      // Comments may name keys.
      const auto lineStart = text.rfind('\n', it->position()) + 1;
      if (text.substr(lineStart, it->position() - lineStart).find("//") != std::string::npos) continue;
      ADD_FAILURE() << relative << " registers " << it->str() << " outside the table of keys";
    }
    if (text.find("tableShortcuts(") != std::string::npos) handed += text;
  }
  ASSERT_GT(scanned, 0u) << windows;
  for (const auto& row : keyboardShortcuts(KeyBinding::window))
    EXPECT_NE(handed.find(std::string("{\"") + row.action + "\""), std::string::npos)
        << row.action << " (" << row.accelerator << ") is listed but no window answers it";
}

}  // namespace
}  // namespace kestovar
