/*
 * Drives a QuitGuard through hooks that a fixture answers. The fixture's flags are what the hooks
 * report, and its counters and event list record what the guard asked for, so a test sets the
 * flags, makes a request and reads the record. A request with nothing waiting quits inside
 * request() itself. With sends pending or drafts open it starts an attempt that ends only once the
 * test runs the loop through runUntil, either in quit or with the application kept and open drafts
 * released.
 */
#include "app/window/shell/quit_guard.hpp"

#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace {

class QuitGuardTest : public ModelTest {
 protected:
  // The hooks capture the fixture, not its values, so a flag changed after the guard is made, or
  // while an attempt is under way, is what the guard reads next.
  QuitGuard::Hooks hooks() {
    QuitGuard::Hooks h;
    h.hasPendingSends = [this] { return pending; };
    h.flushPendingSends = [this]() -> asio::awaitable<bool> {
      ++flushes;
      co_return flushed;
    };
    h.hasOpenDrafts = [this] { return drafts; };
    h.saveDrafts = [this]() -> asio::awaitable<bool> {
      events.push_back("save");
      co_return saved;
    };
    h.releaseDrafts = [this]() -> asio::awaitable<void> {
      events.push_back("release");
      co_return;
    };
    h.filesWaiting = [this] { return files; };
    h.openWaitingFiles = [this] {
      events.push_back("open files");
      // Opening the files uses up the wait: were the flag left set, a later request on the same
      // guard would find files waiting again.
      files = false;
    };
    h.quit = [this] { ++quits; };
    return h;
  }
  bool pending = false;
  bool flushed = true;
  bool drafts = false;
  bool saved = true;
  bool files = false;
  int flushes = 0;
  int quits = 0;
  std::vector<std::string> events;
};

TEST_F(QuitGuardTest, QuitsAtOnceOnlyWithNothingWaiting) {
  QuitGuard guard(model(), hooks());
  guard.request();
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(flushes, 0);
  EXPECT_FALSE(guard.attempting());
}

TEST_F(QuitGuardTest, WaitingSendsGoFirstInOneAttemptAndARefusalKeepsTheApplication) {
  struct Case {
    bool flushed;
    int quits;
  };
  for (const auto& c : {Case{true, 1}, Case{false, 0}}) {
    pending = true;
    flushed = c.flushed;
    flushes = quits = 0;
    QuitGuard guard(model(), hooks());
    guard.request();
    guard.request();  // pressed twice while the sends go: still one attempt
    EXPECT_TRUE(guard.attempting());
    EXPECT_EQ(quits, 0) << "no answer before the sends are done";
    runUntil([&] { return !guard.attempting(); });
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(quits, c.quits) << "flushed " << c.flushed;
    // After a refused attempt a new request starts a new one.
    if (!c.flushed) {
      // pending is still true here, so the second attempt flushes again: the count goes from 1 to
      // 2, and this time the quit goes through.
      flushed = true;
      guard.request();
      runUntil([&] { return !guard.attempting(); });
      EXPECT_EQ(flushes, 2);
      EXPECT_EQ(quits, 1);
    }
  }
}

TEST_F(QuitGuardTest, OpenComposeWindowsSaveAfterTheSendsAndAreReleasedWhenTheQuitStops) {
  struct Case {
    bool pending, flushed, saved;
    int quits;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases{
      {false, true, true, 1, {"save"}},
      {false, true, false, 0, {"save", "release"}},
      // A send neither sent nor kept stops the quit even though every window saved.
      {true, false, true, 0, {"save", "release"}},
      {true, true, true, 1, {"save"}},
  };
  for (const auto& c : cases) {
    pending = c.pending;
    flushed = c.flushed;
    saved = c.saved;
    drafts = true;
    flushes = quits = 0;
    events.clear();
    QuitGuard guard(model(), hooks());
    guard.request();
    EXPECT_EQ(quits, 0) << "no answer before the windows are saved";
    runUntil([&] { return !guard.attempting(); });
    EXPECT_EQ(flushes, c.pending ? 1 : 0);
    EXPECT_EQ(quits, c.quits) << c.pending << c.flushed << c.saved;
    EXPECT_EQ(events, c.events) << c.pending << c.flushed << c.saved;
  }
}

TEST_F(QuitGuardTest, FilesWaitingForTheirWindowGetItAndTheQuitIsRefused) {
  // At the request: the window opens and nothing else starts.
  files = true;
  QuitGuard guard(model(), hooks());
  guard.request();
  EXPECT_FALSE(guard.attempting());
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(events, std::vector<std::string>{"open files"});
  // Opened while the windows saved: the windows are released and the application stays.
  drafts = true;
  events.clear();
  saved = true;
  guard.request();
  // Set after request() has returned but before the loop runs, so the files arrive in the middle
  // of the attempt. The save succeeds, yet the guard opens the files, releases the drafts and does
  // not quit.
  files = true;
  runUntil([&] { return !guard.attempting(); });
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(events, (std::vector<std::string>{"save", "open files", "release"}));
}

}  // namespace
}  // namespace kestovar::testing
