// The message list's empty states, its bars, and the quick filter's, category bar's and smart
// search bar's texts.
#include <gtest/gtest.h>

#include "app/window/message_list/list_bars_rules.hpp"
#include "core/rules/search_calendar.hpp"

namespace kestovar {
namespace {

using quenvale::Date;
using quenvale::MailCategory;
using quenvale::SearchQuery;

// The order is entries, loading, search, filter, then no messages. Several cases also set facts of
// states further down, so they pass only if the earlier state wins: a search with the filter on,
// for example, has to give noResults.
TEST(EmptyList, TheFirstStateThatAppliesShows) {
  using Kind = EmptyListLook::Kind;
  struct Case {
    const char* name;
    EmptyListFacts facts;
    Kind want;
  };
  const Case cases[] = {
      {"entries: nothing", {.hasEntries = true, .loading = true}, Kind::none},
      {"loading wins over a search and the filter",
       {.loading = true, .searching = true, .filtering = true},
       Kind::loading},
      {"a search without results", {.searching = true, .searchText = "budget", .filtering = true}, Kind::noResults},
      {"the filter without matches", {.filtering = true, .criteriaSummary = "Unread, Flagged"}, Kind::filtered},
      {"no messages", {}, Kind::noMessages},
  };
  for (const auto& c : cases) EXPECT_EQ(emptyListLook(c.facts).kind, c.want) << c.name;
  const auto filtered = emptyListLook({.filtering = true, .criteriaSummary = "Unread, Flagged"});
  EXPECT_EQ(filtered.title, "No Matching Messages");
  EXPECT_EQ(filtered.description, "Filtered by: Unread, Flagged");
  EXPECT_EQ(filtered.action, std::optional<std::string>("Turn Off Filter"));
  EXPECT_EQ(emptyListLook({}).title, "No Messages");
}

// With both a search and a filter on, the title comes from the search, while the description and
// the button come from the filter. Without a filter there is nothing to turn off, so the action is
// absent rather than an empty text.
TEST(EmptyList, ASearchWhoseHitsTheFilterHidesSaysSoInsteadOfBlamingTheSpelling) {
  const auto alone = emptyListLook({.searching = true, .searchText = "budget"});
  EXPECT_EQ(alone.title, "No Results for “budget”");
  EXPECT_EQ(alone.description, "Check the spelling or try a new search.");
  EXPECT_EQ(alone.action, std::nullopt);
  const auto hidden =
      emptyListLook({.searching = true, .searchText = "budget", .filtering = true, .criteriaSummary = "Unread"});
  EXPECT_EQ(hidden.title, "No Results for “budget”");
  EXPECT_EQ(hidden.description, "Filtered by: Unread");
  EXPECT_EQ(hidden.action, std::optional<std::string>("Turn Off Filter"));
}

TEST(ListBars, EachBarUnderItsCondition) {
  // The first flag is the smart search's bar. It shows while the query is still being interpreted,
  // before there is a smart query.
  EXPECT_EQ(listBars({.searching = true, .interpreting = true}), (ListBars{true, false, false}));
  // A search that is not a smart query gets no bar at all.
  EXPECT_EQ(listBars({.searching = true, .smartQuery = false}), (ListBars{}));
  EXPECT_EQ(listBars({.showsCategories = true, .filtering = true}), (ListBars{false, true, true}));
  EXPECT_EQ(listBars({.searching = true, .filtering = true}), (ListBars{})) << "a search hides the filter's bar";
}

// The summary and the menu share one order, so the same criteria read the same however they were
// picked: today, CC and unread come out as "Unread, CC Me, Today".
TEST(QuickFilter, TheSummaryFollowsTheMenuOrderWhateverTheOrderOfChoosing) {
  using C = ListFilterCriterion;
  EXPECT_EQ(criteriaSummary({C::unread}, "en"), "Unread");
  EXPECT_EQ(criteriaSummary({C::flagged, C::unread}, "en"), "Unread, Flagged");
  EXPECT_EQ(criteriaSummary({C::today, C::ccMe, C::unread}, "en"), "Unread, CC Me, Today");
  // At least one criterion has to stay on, so an item is disabled when it is the only one chosen.
  // With two chosen, either may be turned off.
  const auto alone = filterMenuItems({C::unread});
  EXPECT_TRUE(alone[0].on);
  EXPECT_FALSE(alone[0].enabled) << "the only criterion cannot be turned off";
  const auto two = filterMenuItems({C::unread, C::flagged});
  EXPECT_TRUE(two[0].enabled);
  EXPECT_TRUE(two[1].on);
  // The menu's wording differs from the summary's "CC Me", so the two texts can't be swapped for
  // each other.
  EXPECT_EQ(two[3].title, "CC'd Me");
  EXPECT_EQ(two[4].symbol, "star");
}

// Button 0 is primary, 2 updates and 3 promotions, whatever the order of the counts. The shown
// count follows the locale's grouping, "1,234", while the tooltip and the accessible value keep
// the plain 1234.
TEST(CategoryBar, OnlyTheSelectedButtonIsNamedAndCountsAreGroupedButNotInTheTooltip) {
  const auto buttons = categoryButtons(MailCategory::updates,
                                       {{MailCategory::primary, 1234}, {MailCategory::updates, 0}}, {"en_US", ""});
  ASSERT_EQ(buttons.size(), 4u);
  EXPECT_EQ(buttons[0].count, std::optional<std::string>("1,234"));
  EXPECT_EQ(buttons[0].tooltip, "Primary · 1234 unread");
  EXPECT_EQ(buttons[0].accessibleValue, "1234 unread");
  EXPECT_FALSE(buttons[0].title);
  EXPECT_EQ(buttons[2].title, std::optional<std::string>("Updates"));
  // A count of zero is left out altogether: no number on the button and an empty accessible value.
  EXPECT_FALSE(buttons[2].count);
  EXPECT_EQ(buttons[2].accessibleValue, "");
  EXPECT_EQ(buttons[3].tooltip, "Promotions") << "a category missing from the counts counts 0";
  EXPECT_EQ(categoryTint(MailCategory::promotions), "pink");
}

// Fixes the calendar, the locale and the moment, so the chips don't depend on the day or the
// machine the tests run on.
class SmartSearchChips : public ::testing::Test {
 protected:
  const DatePlace place{"en_US", "Europe/Berlin"};
  const quenvale::SearchCalendar calendar = quenvale::SearchCalendar::gregorian("Europe/Berlin");
  Date day(int month, int d) { return *calendar.date(2026, month, d); }
  // Mid-afternoon, so that the start of today lies well before now and still has to be recognised
  // as today.
  Date now() { return day(3, 12) + std::chrono::hours(15); }
};

TEST_F(SmartSearchChips, EveryFilterOfTheReadingIsAChipInOrder) {
  SearchQuery empty;
  // A query without filters still gives one chip, so the bar is never blank.
  EXPECT_EQ(smartSearchChips(empty, now(), place), std::vector<std::string>{"All mail"});
  SearchQuery query;
  query.from = {"anna", "ben"};
  query.isUnread = true;
  // Only a true flag makes a chip; false adds none, which is why the result below has three chips
  // and not four.
  query.isFlagged = false;
  query.terms = {{"budget", false}};
  EXPECT_EQ(smartSearchChips(query, now(), place), (std::vector<std::string>{"From anna, ben", "Unread", "“budget”"}));
  query = {};
  // The excluded words are set first but come last in the chips. The boolean beside each word
  // leaves the text alone: included words are quoted and excluded ones bare, whether it is true or
  // false.
  query.excluded = {{"spam", false}, {"ads", true}};
  query.terms = {{"q1", false}, {"board meeting", true}};
  EXPECT_EQ(smartSearchChips(query, now(), place),
            (std::vector<std::string>{"“q1” “board meeting”", "Without spam, ads"}));
}

// The whole list has to match a known kind. ".pdf" alone is named, but ".pdf" with ".txt" falls
// back to listing the extensions as they are.
TEST_F(SmartSearchChips, AttachmentKindsAreNamedOnlyForTheirExactExtensions) {
  struct Case {
    std::vector<std::string> filename;
    std::string want;
  };
  const Case cases[] = {
      {{".pdf"}, "PDF attachments"},
      {{".jpg", ".jpeg", ".png", ".heic", ".gif"}, "Photos"},
      {{".zip", ".rar", ".7z"}, "Archives"},
      {{".docx", ".doc", ".pages"}, "Attachment “.docx, .doc, .pages”"},
      {{".pdf", ".txt"}, "Attachment “.pdf, .txt”"},
  };
  for (const auto& c : cases) {
    SearchQuery query;
    query.filename = c.filename;
    EXPECT_EQ(smartSearchChips(query, now(), place), std::vector<std::string>{c.want}) << c.want;
  }
}

TEST_F(SmartSearchChips, TheDateChipNamesTodayOneDayOrARange) {
  struct Case {
    const char* name;
    std::optional<Date> after, before;
    std::optional<std::string> want;
  };
  // The end is exclusive: from 1 March to before 8 March reads as 1 to 7 March, and from 1 March
  // to before 2 March is a single day. "Today" needs a start at today's midnight and no end.
  // Without either bound there is no chip.
  const Case cases[] = {
      {"none", std::nullopt, std::nullopt, std::nullopt},
      {"after the start of today", day(3, 12), std::nullopt, "Today"},
      {"after yesterday", day(3, 11), std::nullopt, "Since Mar 11, 2026"},
      {"before", std::nullopt, day(3, 1), "Before Mar 1, 2026"},
      {"one day", day(3, 1), day(3, 2), "Mar 1, 2026"},
      {"a week", day(3, 1), day(3, 8), "Mar 1, 2026 – Mar 7, 2026"},
  };
  for (const auto& c : cases) {
    SearchQuery query;
    query.after = c.after;
    query.before = c.before;
    EXPECT_EQ(smartSearchDateChip(query, now(), place), c.want) << c.name;
  }
}

TEST(FlowLayout, ItemsWrapAtTheWidthAndAWideItemSitsAlone) {
  const std::vector<FlowItem> three = {{50, 20}, {50, 20}, {50, 20}};
  // Two items take 50 + 6 + 50 = 106 of the 110 allowed; a third would need 162, so it wraps. The
  // height is 20 + 6 + 20 = 46, and the width is that of the widest row, not the limit.
  EXPECT_EQ(flowMeasure(three, 110, 6), (FlowSize{106, 46}));
  const auto placed = flowPlace(three, 0, 0, 110, 6);
  EXPECT_EQ(placed[1].x, 56);
  EXPECT_EQ(placed[2].x, 0);
  EXPECT_EQ(placed[2].y, 26);
  // An item wider than the limit is measured at the limit, 110 rather than 200. It fills its row,
  // so even a 10-wide item after it starts a new one at 20 + 6 = 26.
  EXPECT_EQ(flowMeasure({{200, 20}}, 110, 6), (FlowSize{110, 20}));
  EXPECT_EQ(flowPlace({{200, 20}, {10, 10}}, 0, 0, 110, 6)[1].y, 26);
  EXPECT_EQ(flowMeasure({}, 110, 6), (FlowSize{}));
  // Without a limit everything stays in one row: 3 × 50 + 2 × 6 = 162.
  EXPECT_EQ(flowMeasure(three, std::nullopt, 6), (FlowSize{162, 20}));
}

}  // namespace
}  // namespace kestovar
