// Opening at login through the desktop's autostart folder: switched on, off, and an entry the
// user switched off elsewhere read as off.
#include "app/window/settings/login_item.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace kestovar::settings {
namespace {

TEST(LoginItem, OnOffAndEntriesSwitchedOffElsewhere) {
  const auto home = std::filesystem::temp_directory_path() / ("pelwyn-login-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  const auto file = autostartFile(home);
  EXPECT_EQ(file, home / "autostart" / "com.brennacott.kestovar.desktop");
  EXPECT_FALSE(opensAtLogin(file));
  ASSERT_TRUE(setOpensAtLogin(file, true, "pelwyn"));
  EXPECT_TRUE(opensAtLogin(file));
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Exec=pelwyn\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    std::ofstream(file) << "[Desktop Entry]\nType=Application\nExec=pelwyn\n" << off << "\n";
    EXPECT_FALSE(opensAtLogin(file)) << off;
  }
  ASSERT_TRUE(setOpensAtLogin(file, false));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(setOpensAtLogin(file, false)) << "removing what is not there succeeds";
  // A folder that cannot be made: the toggle shows what is true afterwards.
  std::filesystem::create_directories(home);
  std::ofstream(home / "blocked") << "a file, not a folder";
  EXPECT_FALSE(setOpensAtLogin(home / "blocked" / "autostart" / "x.desktop", true));
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace kestovar::settings
