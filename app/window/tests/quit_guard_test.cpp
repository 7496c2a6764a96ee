#include "app/window/shell/quit_guard.hpp"

#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace {

class QuitGuardTest : public ModelTest {
 protected:
  QuitGuard::Hooks hooks() {
    QuitGuard::Hooks h;
    h.hasPendingSends = [this] { return pending; };
    h.flushPendingSends = [this]() -> asio::awaitable<bool> {
      ++flushes;
      co_return flushed;
    };
    h.quit = [this] { ++quits; };
    return h;
  }
  bool pending = false;
  bool flushed = true;
  int flushes = 0;
  int quits = 0;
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
      flushed = true;
      guard.request();
      runUntil([&] { return !guard.attempting(); });
      EXPECT_EQ(flushes, 2);
      EXPECT_EQ(quits, 1);
    }
  }
}

}  // namespace
}  // namespace kestovar::testing
