/*
 * Checks the text, numbers and choices that the window's widgets display: colours, notices, the
 * sidebar footer and the window titles. The cases call plain functions and compare their results,
 * mostly from tables whose rows hold an input beside its expected output. The titles test instead
 * changes one fixture model step by step, so its expectations depend on the order of the
 * assignments.
 */
#include "app/window/widgets/window_rules.hpp"

#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace {

using namespace std::chrono_literals;

// The text is read as one hexadecimal number whose low 24 bits are the colour. "#FFF" is therefore
// 0x000FFF, giving 0, 15, 255 and not the white of CSS shorthand, and the leading 80 of
// "#80FF0000" is dropped. Sixteen F digits still fit in 64 bits; a seventeenth significant digit
// overflows and gives the fallback, while extra leading zeros do no harm.
TEST(HexColor, ReadsColourTextWithItsFallback) {
  struct Case {
    const char* text;
    RGB expected;
  };
  // Serves as both the parsed value (0x34 = 52, 0x78 = 120, 0xF6 = 246) and the expected fallback.
  const RGB blue{52, 120, 246};
  const std::vector<Case> cases = {
      {"#3478F6", blue},
      {"3478F6", blue},
      {"##3478f6#", blue},
      {"+3478F6", blue},
      {"", blue},
      {"#", blue},
      {"+", blue},
      {"xyz", blue},
      {" #FF0000", blue},
      {"-1", blue},
      {"-0", {0, 0, 0}},
      {"000000", {0, 0, 0}},
      {"#FFF", {0, 15, 255}},
      {"#80FF0000", {255, 0, 0}},
      {"FFFFFFFFFFFFFFFF", {255, 255, 255}},
      {"1FFFFFFFFFFFFFFFF", blue},
      {"00000000000000000FF0000", {255, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(hexColor(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(cssColor(hexColor("#3478F6")), "#3478f6");
}

TEST(NoticeLook, ReadingTimeCountsWhatTheUserSees) {
  Notice notice = Notice::make(Notice::Kind::success, "Sent");
  EXPECT_EQ(NoticeLook::readingTime(notice), 4000ms);
  notice.message = std::string(50, 'x');
  // Each character of the message adds 25 ms to the 4000 ms that this title gets alone: 50 × 25 =
  // 1250.
  EXPECT_EQ(NoticeLook::readingTime(notice), 5250ms);
  notice.message = std::string(120, 'x');
  EXPECT_EQ(NoticeLook::readingTime(notice), 7000ms);
  // An accented letter written with a combining mark, and a flag emoji, count once each.
  notice.message = "e\xCC\x81\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
  // Two visible characters add 2 × 25 ms. Counting the four code points would give 4100 ms, and
  // counting the eleven bytes 4275 ms.
  EXPECT_EQ(NoticeLook::readingTime(notice), 4050ms);
}

TEST(NoticeLook, WhatStaysAndWhatShows) {
  struct Case {
    Notice::Kind kind;
    bool actionTitle, action, secondary;
    bool closes, primary, second;
    double opacity;
  };
  // In every row the opacity goes with closing: 0.6 for a notice that closes itself, 1.0 for one
  // that stays until it is dismissed or acted on.
  const std::vector<Case> cases = {
      {Notice::Kind::success, false, false, false, true, false, false, 0.6},
      {Notice::Kind::warning, false, false, false, false, false, false, 1.0},
      {Notice::Kind::failure, false, false, false, false, false, false, 1.0},
      {Notice::Kind::info, true, true, false, false, true, false, 1.0},
      {Notice::Kind::info, true, true, true, false, true, true, 1.0},
      // A title without its operation shows no button and the notice still closes itself.
      {Notice::Kind::info, true, false, false, true, false, false, 0.6},
      // A secondary button is never shown without a primary one.
      {Notice::Kind::info, false, false, true, true, false, false, 0.6},
  };
  for (const auto& c : cases) {
    Notice n = Notice::make(c.kind, "t");
    // Title and operation are set by separate flags, so that a row can describe a button with only
    // one of its halves.
    if (c.actionTitle) n.actionTitle = "Undo";
    if (c.action) n.action = [] {};
    if (c.secondary) {
      n.secondaryTitle = "More";
      n.secondaryAction = [] {};
    }
    EXPECT_EQ(NoticeLook::closesItself(n), c.closes);
    EXPECT_EQ(NoticeLook::showsPrimary(n), c.primary);
    EXPECT_EQ(NoticeLook::showsSecondary(n), c.second);
    EXPECT_EQ(NoticeLook::restingCloseOpacity(n), c.opacity);
  }
}

TEST(NoticeLook, CountdownRoundsUpAndStopsAtZero) {
  const auto due = std::chrono::system_clock::time_point(100s);
  // 2.1 seconds left reads as 3, so the count reaches 0 only when the notice is due; past that
  // moment it stays at 0 and does not go negative.
  EXPECT_EQ(NoticeLook::secondsLeft(due - 2100ms, due), 3);
  EXPECT_EQ(NoticeLook::secondsLeft(due - 1ms, due), 1);
  EXPECT_EQ(NoticeLook::secondsLeft(due, due), 0);
  EXPECT_EQ(NoticeLook::secondsLeft(due + 5s, due), 0);
}

TEST(SidebarFooter, DownloadRowExportBlockAndPendingChanges) {
  using Download = SidebarFooter::Download;
  // The first two numbers of the progress are the messages done and expected. The fraction is held
  // at 1.0 when done exceeds expected, yet the counts text still shows both numbers as they came.
  const std::vector<std::pair<quenvale::DownloadProgress, Download>> downloads = {
      {{0, 0, 1}, {"100%", 1.0, "0 of 0"}},     // nothing expected yet
      {{1, 3, 2}, {"33%", 1.0 / 3, "1 of 3"}},  // truncated, not rounded
      {{2, 3, 1}, {"66%", 2.0 / 3, "2 of 3"}},
      {{999, 1000, 1}, {"99%", 0.999, "999 of 1000"}},   // never 100% before the end
      {{1200, 1000, 1}, {"100%", 1.0, "1200 of 1000"}},  // the server's count fell behind
      {{0, 2'000'000, 4}, {"0%", 0.0, "0 of 2000000"}},
  };
  for (const auto& [progress, row] : downloads) {
    const auto drawn = SidebarFooter::download(progress);
    EXPECT_EQ(drawn.percent, row.percent) << row.counts;
    EXPECT_DOUBLE_EQ(drawn.fraction, row.fraction) << row.counts;
    EXPECT_EQ(drawn.counts, row.counts);
  }

  using Export = SidebarFooter::Export;
  // Unlike a download, an export with a total of zero starts at 0.0 with its own wording, not at
  // 100%.
  EXPECT_EQ(SidebarFooter::exportProgress(0, 0), (Export{"Preparing export…", 0.0}));
  EXPECT_EQ(SidebarFooter::exportProgress(3, 10), (Export{"Exporting 3 of 10…", 0.3}));
  EXPECT_EQ(SidebarFooter::exportProgress(10, 10), (Export{"Exporting 10 of 10…", 1.0}));

  EXPECT_EQ(SidebarFooter::pendingChanges(3), "3 changes waiting to sync");
  EXPECT_EQ(SidebarFooter::pendingChanges(1), "1 change waiting to sync");
  for (const char* symbol : {"arrow.down.circle", "icloud.slash"}) EXPECT_TRUE(knownSymbol(symbol)) << symbol;
}

using TitlesTest = ModelTest;

TEST_F(TitlesTest, TitleAndSubtitleFollowTheSelection) {
  AppModel& m = model();
  m.accounts = {accountWith(1, "a@example.org")};
  m.mailboxes = {mailboxWith(5, 1, "Lists", "/")};
  m.listTotal = 12;
  m.listUnread = 0;
  m.selectedScope = quenvale::MailboxScope::role(quenvale::MailboxRole::inbox);
  // The counts alone: the build number belongs to the About window.
  EXPECT_EQ(windowTitles(m), (WindowTitles{"All Inboxes", "12 messages"}));
  m.listUnread = 3;
  EXPECT_EQ(windowTitles(m).subtitle, "12 messages, 3 unread");
  m.listTotal = 1;
  m.listUnread = 1;
  EXPECT_EQ(windowTitles(m).subtitle, "1 message, 1 unread");
  m.listUnread = 0;
  // With nothing unread, the subtitle leaves out the unread part altogether.
  EXPECT_EQ(windowTitles(m).subtitle, "1 message");
  // A search of blanks alone does not count as a search, so the scope still names the window.
  m.searchText = "   ";
  EXPECT_EQ(windowTitles(m).title, "All Inboxes");
  m.searchText = "invoice";
  EXPECT_EQ(windowTitles(m).title, "Search Results");
  m.searchText = "";
  // The search text is cleared first because a search decides the title even while a scope is
  // selected.
  m.selectedScope = std::nullopt;
  EXPECT_EQ(windowTitles(m).title, "Pelwyn");
  m.selectedScope = quenvale::MailboxScope::calendarAccount("x");
  // The subtitle is empty although listTotal is still 1: message counts are not shown for a
  // calendar.
  EXPECT_EQ(windowTitles(m), (WindowTitles{"Calendar", ""}));
}

}  // namespace
}  // namespace kestovar::testing
