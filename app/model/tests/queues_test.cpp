/*
 * Checks how the model's observable notice and draftToReopen work with their waiting lists. Tests
 * simply assign to them, and the model reacts: a new notice may wait or push the current one back,
 * and assigning nullopt brings the next one forward. Notices are told apart by id, so a copy
 * counts as the same notice.
 */
#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace {

using QueuesTest = ModelTest;

Notice sticky(const char* title) { return Notice::make(Notice::Kind::warning, title, std::nullopt, true); }
Notice passing(const char* title) { return Notice::make(Notice::Kind::info, title); }

TEST_F(QueuesTest, APassingNoticeWaitsBehindAStickyOne) {
  AppModel& m = model();
  Notice a = sticky("Sign in again");
  Notice info = passing("Saved");
  m.notice = a;
  m.notice = info;
  EXPECT_EQ(m.notice.get()->id, a.id);
  ASSERT_EQ(m.waitingNotices.size(), 1u);
  m.notice = std::nullopt;  // the user dismisses the banner
  EXPECT_EQ(m.notice.get()->id, info.id);
  EXPECT_TRUE(m.waitingNotices.empty());
}

TEST_F(QueuesTest, StickyNoticesStackAndACountdownDoesNotComeBack) {
  AppModel& m = model();
  Notice a = sticky("A");
  Notice b = sticky("B");
  m.notice = a;
  m.notice = b;
  EXPECT_EQ(m.notice.get()->id, b.id);
  m.notice = std::nullopt;
  EXPECT_EQ(m.notice.get()->id, a.id);

  Notice countdown = sticky("Sending…");
  countdown.countdown = Notice::Countdown{clock_->now(), [](std::int64_t) { return std::string("Sending"); }};
  m.notice = countdown;
  m.notice = sticky("C");
  // A went back to waiting when the countdown took the banner, but the countdown itself was
  // dropped when C replaced it. Clearing C therefore brings back A.
  EXPECT_TRUE(m.waitingNotices.size() == 1 && m.waitingNotices[0].id == a.id);
  m.notice = std::nullopt;
  EXPECT_EQ(m.notice.get()->id, a.id);
  m.notice = std::nullopt;
  EXPECT_FALSE(m.notice.get());
}

TEST_F(QueuesTest, SameIdReplacesInPlaceAndAFreedBannerTakesOneWaitingNotice) {
  AppModel& m = model();
  Notice a = sticky("A");
  m.notice = a;
  // The copy keeps the id of a, which is why the assignment below updates the banner instead of
  // stacking a second notice.
  Notice again = a;
  again.title = "A, updated";
  m.notice = again;
  EXPECT_TRUE(m.waitingNotices.empty());
  EXPECT_EQ(m.notice.get()->title, "A, updated");

  m.notice = std::nullopt;
  m.waitingNotices = {passing("1"), passing("2")};
  m.notice = std::nullopt;  // already none: the first waiting one comes forward
  EXPECT_EQ(m.notice.get()->title, "1");
  EXPECT_EQ(m.waitingNotices.size(), 1u);
}

TEST_F(QueuesTest, DraftsReopenOneAtATimeInOrder) {
  AppModel& m = model();
  m.draftToReopen = draftWith("1");
  m.draftsToReopen.push_back(draftWith("2"));
  m.draftsToReopen.push_back(draftWith("3"));
  std::vector<std::string> opened;
  // Clearing the value moves the next draft up from draftsToReopen, so the loop ends once that
  // list is used up.
  while (auto draft = m.draftToReopen.get()) {
    opened.push_back(draft->id);
    m.draftToReopen = std::nullopt;  // the main window took it
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"1", "2", "3"}));
}

}  // namespace
}  // namespace kestovar::testing
