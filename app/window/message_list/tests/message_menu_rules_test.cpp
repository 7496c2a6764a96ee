// The context menu of the message list, its follow-up items and the flag menus.
#include <gtest/gtest.h>

#include "app/window/message_list/message_menu_rules.hpp"
#include "core/rules/search_calendar.hpp"

namespace kestovar {
namespace {

using quenvale::Date;

// Builds the menus from plain facts and fixed times and compares their titles, with no display
// involved; entryTitles gives a separator as "—". The follow-up entries are made first and handed
// to contextMenuEntries, which sets them among its own. The date is taken in Europe/Berlin and the
// hours and minutes are added as elapsed time, which matches the wall clock only on days without a
// clock change, as on March 10 and 11, 2026. The later tests look into submenus by index, so those
// indexes depend on the entry order checked before them.
Date menuTime(int month, int day, int hour, int minute) {
  return *quenvale::SearchCalendar::gregorian("Europe/Berlin").date(2026, month, day) + std::chrono::hours(hour) +
         std::chrono::minutes(minute);
}

// The zone has to be the one menuTime uses: 20:00 in Berlin on March 10 is 19:00 UTC, so with
// another zone the evening limit would fall at a different time. The locale decides how the
// reminder's date is written, as in "Mar 11, 2026".
const DatePlace menuPlace{"en_US", "Europe/Berlin"};

TEST(ContextMenu, OneRowGetsEveryEntryAndSeveralOnlyThoseActingOnAll) {
  ContextMenuFacts one;
  one.rows = 1;
  one.anyUnread = true;
  one.hasRules = true;
  one.senderAddress = "anna@example.org";
  // Without a reminder and with the three last flags off, this gives the four entries from "Remind
  // Me" to "Add to VIP" in the list below.
  const auto followUp = followUpEntries(menuTime(3, 10, 9, 0), std::nullopt, true, false, false, false, menuPlace);
  // The whole list is compared, so a moved entry or a lost separator fails as well as a missing
  // one.
  EXPECT_EQ(entryTitles(contextMenuEntries(one, followUp)), (std::vector<std::string>{"Reply",
                                                                                      "Reply All",
                                                                                      "Forward",
                                                                                      "—",
                                                                                      "Add Sender to Contacts",
                                                                                      "Assistant",
                                                                                      "—",
                                                                                      "Mark as Read",
                                                                                      "Remind Me",
                                                                                      "Notify Me",
                                                                                      "Mute",
                                                                                      "Add to VIP",
                                                                                      "—",
                                                                                      "Flag:",
                                                                                      "—",
                                                                                      "Mark as Important",
                                                                                      "Categorize Sender",
                                                                                      "—",
                                                                                      "Archive",
                                                                                      "Mark as Junk",
                                                                                      "Delete",
                                                                                      "—",
                                                                                      "Apply Rules",
                                                                                      "Block anna@example.org"}));
  // The copy keeps the sender's address, so "Block" goes away because of the three rows and not
  // for want of an address. The same follow-up entries are passed in again and none of them may
  // show up.
  ContextMenuFacts three = one;
  three.rows = 3;
  three.anyUnread = false;
  three.hasRules = false;
  three.firstInJunk = true;
  three.important = true;
  EXPECT_EQ(entryTitles(contextMenuEntries(three, followUp)),
            (std::vector<std::string>{"Mark as Unread", "—", "Flag:", "—", "Mark as Not Important", "—", "Archive",
                                      "Not Junk", "Delete", "—"}));
  // Default facts describe no row, and the result has to be empty even though follow-up entries
  // are passed in.
  EXPECT_TRUE(contextMenuEntries({}, followUp).empty()) << "a click on empty space";
  one.senderBlocked = true;
  // The block entry closes the menu for one row, so back() finds it without counting the entries
  // before it.
  EXPECT_EQ(contextMenuEntries(one, followUp).back().title, "Unblock anna@example.org");
}

TEST(ContextMenu, TheAssistantEntriesFollowWhatTheWindowOffersAndCategoriesKeepTheirOrder) {
  ContextMenuFacts one;
  one.rows = 1;
  const auto entries = contextMenuEntries(one, {});
  const auto assistant =
      std::find_if(entries.begin(), entries.end(), [](const MenuEntry& e) { return e.title == "Assistant"; });
  // This has to stop the test, since the next lines go through the iterator.
  ASSERT_NE(assistant, entries.end());
  EXPECT_EQ(entryTitles(assistant->children),
            (std::vector<std::string>{"Summarize", "Draft Reply", "—", "Ask Claude", "Ask ChatGPT"}));
  // With nothing offered the entry stays in its place but is disabled, so the titles and indexes
  // are the same whatever the window offers.
  EXPECT_FALSE(assistant->children[0].enabled);
  EXPECT_EQ(entryTitles(assistant->children[3].children),
            (std::vector<std::string>{"Summarize", "Draft a Reply", "Find Related Mail", "Add Meetings to Calendar"}));
  // The window's own assistant and the hand-offs are on each by what the window offers.
  for (const auto& [own, handOff] : {std::pair{true, false}, std::pair{false, true}}) {
    // Each pass has one flag on and the other off, so an entry tied to the wrong flag fails in
    // both passes.
    one.assistantAvailable = own;
    one.handOffAvailable = handOff;
    // The menu needs a name of its own: children below refers into it and would dangle if the
    // entries were a temporary.
    const auto offered = contextMenuEntries(one, {});
    const auto& children = std::find_if(offered.begin(), offered.end(), [](const MenuEntry& e) {
                             return e.title == "Assistant";
                           })->children;
    EXPECT_EQ(children[0].enabled, own);
    EXPECT_EQ(children[1].enabled, own);
    // Index 2 is the separator, so the two submenus are at 3 and 4.
    for (std::size_t app : {3u, 4u}) {
      for (const auto& entry : children[app].children) EXPECT_EQ(entry.enabled, handOff) << entry.title;
      // Both submenus have the same titles, so the text is what tells which of the two an entry
      // belongs to. It is checked on "Find Related Mail", at index 2.
      EXPECT_EQ(children[app].children[2].text, app == 3u ? "claude" : "chatGPT");
    }
  }
  // This looks in the menu made before the loop, which later changes to the facts don't touch.
  const auto categories =
      std::find_if(entries.begin(), entries.end(), [](const MenuEntry& e) { return e.title == "Categorize Sender"; });
  EXPECT_EQ(entryTitles(categories->children),
            (std::vector<std::string>{"Primary", "Transactions", "Updates", "Promotions"}));
  EXPECT_EQ(categories->children[1].symbol, "cart.fill");
}

TEST(RemindMe, TonightOnlyBeforeEightAndTheRemovalNamesTheReminder) {
  // 19:59 is the last minute at which "Remind Me Tonight" is offered; the menu made for 20:00
  // below has none.
  const auto morning = remindMeEntries(menuTime(3, 10, 19, 59), std::nullopt, false, menuPlace);
  EXPECT_EQ(entryTitles(morning),
            (std::vector<std::string>{"Remind Me in 1 Hour", "Remind Me Tonight", "Remind Me Tomorrow"}));
  const auto tonight = menuTime(3, 10, 21, 0);
  // The argument is the moment to remind at, in whole seconds since the epoch: 21:00 in Berlin,
  // which is 20:00 UTC on that day.
  EXPECT_EQ(morning[1].argument, std::chrono::duration_cast<std::chrono::seconds>(tonight.time_since_epoch()).count());
  const MailReminder current{1, 1, menuTime(3, 11, 8, 0)};
  const auto evening = remindMeEntries(menuTime(3, 10, 20, 0), current, true, menuPlace);
  // The five are one hour, tomorrow, later, the separator and the removal. A shorter list stops
  // here, before it is indexed.
  ASSERT_EQ(entryTitles(evening).size(), 5u);
  EXPECT_EQ(entryTitles(evening)[2], "Remind Me Later…");
  EXPECT_EQ(entryTitles(evening)[3], "—");
  // rfind with position 0 returns 0 only when the title starts with this text, so what follows the
  // year is left open.
  EXPECT_EQ(evening[4].title.rfind("Remove Reminder (Mar 11, 2026", 0), 0u) << evening[4].title;
  EXPECT_TRUE(evening[4].destructive);
}

TEST(FollowUp, ConversationAndVIPEntriesSayWhatTheyWillDo) {
  // The three flags that were off in the first test are on here, so each title has to name the
  // opposite action.
  const auto entries = followUpEntries(menuTime(3, 10, 9, 0), std::nullopt, false, true, true, true, menuPlace);
  EXPECT_EQ(entryTitles(entries),
            (std::vector<std::string>{"Remind Me", "Stop Notifying Me", "Unmute", "Remove from VIP"}));
  EXPECT_EQ(entries[3].symbol, "star.slash");
  EXPECT_EQ(entries[1].argument, 0);
}

TEST(Flags, TheMenuListsSevenColoursAndTheSharedColourClearsInThePalette) {
  EXPECT_EQ(entryTitles(flagMenuEntries()), (std::vector<std::string>{"Red", "Orange", "Yellow", "Green", "Blue",
                                                                      "Purple", "Grey", "—", "Clear Flag"}));
  using quenvale::FlagColor;
  // Choosing the colour the rows already share takes the flag off; another colour, or no shared
  // colour at all, sets the chosen one.
  EXPECT_EQ(paletteChoice(FlagColor::orange, FlagColor::orange), PaletteChoice::unflag);
  EXPECT_EQ(paletteChoice(FlagColor::orange, FlagColor::blue), PaletteChoice::flag);
  EXPECT_EQ(paletteChoice(std::nullopt, FlagColor::blue), PaletteChoice::flag);
}

}  // namespace
}  // namespace kestovar
