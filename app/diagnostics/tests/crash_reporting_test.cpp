// Starting crash reporting at launch: old reports are pruned and offered, and a hang of this
// run's main loop is written for the next launch.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/diagnostics/crash_reporting.hpp"

namespace kestovar {
namespace {

namespace fs = std::filesystem;

TEST(CrashReportingTest, StartPrunesAndWatchesTheMainContext) {
  const fs::path folder = fs::temp_directory_path() / ("kestovar-reporting-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directory(folder);
  for (int day = 1; day <= 4; ++day)
    std::ofstream(folder / ("Pelwyn-2026110" + std::to_string(day) + "-080000-AAAAAA.json")) << "{}";

  CrashReportSettings settings;
  settings.folder = folder;
  settings.versionLine = "Pelwyn 1 (1), Linux";
  settings.maxKept = 3;
  GMainContext* context = g_main_context_new();
  {
    auto reporting =
        CrashReporting::start(settings, context, {std::chrono::milliseconds(20), std::chrono::milliseconds(5)});
    EXPECT_EQ(reporting->reports().pending().size(), 3u);
    // Nobody turns this main loop: the watchdog reports it (waiting for the report, not a time).
    for (int i = 0; i < 5000 && reporting->reports().pending().size() == 3; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(reporting->reports().pending().size(), 4u);
  }
  g_main_context_unref(context);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kestovar
