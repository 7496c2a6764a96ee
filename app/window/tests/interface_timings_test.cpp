// The marks of the timing log that need the main loop (run under Xvfb by tests/ui/run-gtk.sh).
#include <gtest/gtest.h>

#include <gtkmm/init.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/window/widgets/interface_timings.hpp"

namespace kestovar::testing {
namespace interface_timings_test {

namespace fs = std::filesystem;

std::vector<std::string> textsOf(const fs::path& file) {
  std::vector<std::string> texts;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) texts.push_back(line.substr(line.find(' ') + 1));
  return texts;
}

TEST(InterfaceTimings, AFlagRowsRedrawIsMarkedAndSoIsTheMainLoopsNextTurn) {
  const fs::path folder = fs::temp_directory_path() / ("pelwyn-timings-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  {
    PerfLog log(folder / "perf.log");
    markContextMenuBuilt(log);
    markFlagChosenInContextMenu(log);
    markFlagRowRedrawn(log);
    log.flush();
    // The second mark waits for the main loop: nothing of it while this turn lasts.
    EXPECT_EQ(textsOf(folder / "perf.log"),
              (std::vector<std::string>{"context menu built", "flag chosen in context menu", "flag row redrawn"}));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    log.flush();
    EXPECT_EQ(textsOf(folder / "perf.log"),
              (std::vector<std::string>{"context menu built", "flag chosen in context menu", "flag row redrawn",
                                        "flag row next main-queue turn"}));
  }
  fs::remove_all(folder);
}

}  // namespace interface_timings_test
}  // namespace kestovar::testing
