// The hang watchdog on a real GLib main context with an injected clock: a loop that stands
// still past the threshold gets one report, rewritten with the whole duration when it comes
// round again.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/diagnostics/crash_reports.hpp"
#include "app/diagnostics/hang_watchdog.hpp"

namespace kestovar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HangWatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("kestovar-hang-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    writer = std::make_shared<ReportWriter>(folder, "Pelwyn 1 (1), Linux");
    context = g_main_context_new();
  }
  void TearDown() override {
    g_main_context_unref(context);
    fs::remove_all(folder);
  }

  std::vector<nlohmann::json> reports() const {
    std::vector<nlohmann::json> out;
    for (const auto& path : CrashReports(CrashReportSettings{folder, {}, {}, {}, {}}).pending()) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      out.push_back(nlohmann::json::parse(text.str()));
    }
    return out;
  }
  /// One turn of the main loop: it waits for the heartbeat (due within the interval) and runs it.
  void turnLoop() { EXPECT_TRUE(g_main_context_iteration(context, TRUE)); }

  fs::path folder;
  std::shared_ptr<ReportWriter> writer;
  GMainContext* context = nullptr;
  std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point{} + 1h};
  HangWatchdog::Clock clock = [this] { return now.load(); };
};

TEST_F(HangWatchdogTest, OneReportPerHangWithItsWholeDuration) {
  HangWatchdog watchdog(writer, context, {2000ms, 0ms}, clock);
  watchdog.start(false);
  turnLoop();
  now = now.load() + 1500ms;
  watchdog.check();
  EXPECT_TRUE(reports().empty());  // below the threshold

  // The loop stands still for 4 s: one report, however often the watcher looks.
  now = now.load() + 2500ms;
  watchdog.check();
  now = now.load() + 1000ms;
  watchdog.check();
  auto kept = reports();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["kind"], "hang");
  EXPECT_EQ(kept[0]["durationMilliseconds"], 4000);
  EXPECT_EQ(kept[0]["ended"], false);

  // It comes round: the same report now holds the whole hang.
  turnLoop();
  watchdog.check();
  kept = reports();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["durationMilliseconds"], 5000);
  EXPECT_EQ(kept[0]["ended"], true);

  // A loop that keeps turning is never reported; a second hang is a second report.
  for (int i = 0; i < 5; ++i) {
    now = now.load() + 1000ms;
    turnLoop();
    watchdog.check();
  }
  EXPECT_EQ(watchdog.hangsReported(), 1);
  now = now.load() + 3000ms;
  watchdog.check();
  EXPECT_EQ(watchdog.hangsReported(), 2);
  EXPECT_EQ(reports().size(), 2u);
  watchdog.stop();
}

TEST_F(HangWatchdogTest, WatcherThreadLooksWithoutHelp) {
  HangWatchdog watchdog(writer, context, {2000ms, 1ms}, clock);
  watchdog.start(true);
  turnLoop();
  now = now.load() + 10s;
  // Waits for the thread's report, not for a time: the bound only ends a broken run.
  for (int i = 0; i < 5000 && watchdog.hangsReported() == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(watchdog.hangsReported(), 1);
  watchdog.stop();
  EXPECT_EQ(reports().size(), 1u);
}

}  // namespace
}  // namespace kestovar
