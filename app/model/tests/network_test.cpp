/*
 * Feeds usable and unusable network states by hand into a model with recording services and counts
 * the replays, syncs and account list fetches that follow. The fixture sets the services before it
 * starts the monitor, so a report already finds them in place. Each report calls the handler the
 * model registered and then dispatches the main loop until idle, so the expectations see finished
 * work. The last test leaves the model out and starts the GLib-backed source on a bare main
 * context.
 */
#include "app/model/start/network.hpp"

#include "app/model/tests/fakes.hpp"
#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace {

class ManualPath : public NetworkPathSource {
 public:
  void start(Handler h) override { handler = std::move(h); }
  Handler handler;
};

class NetworkTest : public ModelTest {
 protected:
  NetworkTest() {
    sync_ = std::make_shared<RecordingSync>();
    list_ = std::make_shared<RecordingAccountList>();
    model().setServices(sync_, list_);
    path_ = std::make_shared<ManualPath>();
    model().startNetworkMonitor(path_);
  }
  void report(bool usable) {
    path_->handler(usable);
    runUntilIdle();
  }
  std::shared_ptr<RecordingSync> sync_;
  std::shared_ptr<RecordingAccountList> list_;
  std::shared_ptr<ManualPath> path_;
};

TEST_F(NetworkTest, AUsableNetworkAtLaunchReplaysQueuedChangesOnlyWhenThereAreSome) {
  report(true);
  EXPECT_EQ(sync_->replays, 0);
  EXPECT_EQ(sync_->syncAllCalls, 0);

  model().pendingChanges = 3;
  // The recorder answers a replay with what is still queued, so the model's count must go from 3
  // to 1, not to 0.
  sync_->stillQueued = 1;
  const auto counts = model().countsGeneration;
  report(true);
  EXPECT_EQ(sync_->replays, 1);
  EXPECT_EQ(sync_->syncAllCalls, 1);
  EXPECT_EQ(list_->fetches, 1);
  EXPECT_EQ(model().pendingChanges.get(), 1);
  EXPECT_GT(model().countsGeneration, counts) << "the mail check refreshes";

  // The same count again is no change for the sidebar.
  const auto changes = model().registrar().changeCount(model().pendingChanges.id());
  model().isSyncing = true;
  // The replay leaves 1 again. Writing 1 over 1 must not count as a change, or the sidebar would
  // redraw for nothing.
  report(true);
  EXPECT_EQ(sync_->replays, 2);
  EXPECT_EQ(model().registrar().changeCount(model().pendingChanges.id()), changes);
}

TEST_F(NetworkTest, LosingAndFindingTheNetworkReplaysAndSyncsOnce) {
  report(false);
  EXPECT_TRUE(model().wasOffline.get());
  const auto changes = model().registrar().changeCount(model().wasOffline.id());
  report(false);
  EXPECT_EQ(model().registrar().changeCount(model().wasOffline.id()), changes);
  report(true);
  EXPECT_FALSE(model().wasOffline.get());
  EXPECT_EQ(sync_->replays, 1);
  EXPECT_EQ(sync_->syncAllCalls, 1);
}

TEST_F(NetworkTest, ASyncAlreadyRunningStillReplaysButDropsTheSync) {
  model().isSyncing = true;
  report(false);
  report(true);
  EXPECT_EQ(sync_->replays, 1);
  EXPECT_EQ(sync_->syncAllCalls, 0);
}

TEST_F(NetworkTest, UpdatesAfterTheModelIsGoneDoNothing) {
  // The fixture still holds the path source and its handler, so the expiry also shows that the
  // handler does not own the model.
  std::weak_ptr<AppModel> weak = model_;
  model_.reset();
  runUntilIdle();
  path_->handler(false);
  runUntilIdle();
  EXPECT_TRUE(weak.expired());
}

using GioNetworkTest = MainLoopTest;

TEST_F(GioNetworkTest, TheSystemMonitorReportsTheFirstStateAtStart) {
  GNetworkPathSource source(*main_);
  int reports = 0;
  source.start([&](bool) { ++reports; });
  EXPECT_EQ(reports, 0);  // delivered from the main loop, like every later report
  runUntil([&] { return reports > 0; });
  EXPECT_EQ(reports, 1);
}

}  // namespace
}  // namespace kestovar::testing
