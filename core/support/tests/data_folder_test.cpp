/*
 * Checks where the data folder is created, its permissions, and that a relative XDG_DATA_HOME is
 * ignored.
 */
#include "core/support/data_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdlib>

namespace quenvale {
namespace {

TEST(DataFolder, CreatesPrivateFolderUnderXdgDataHome) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time apart.
  fs::path root = fs::temp_directory_path() / ("kestovar-data-" + std::to_string(getpid()));
  fs::remove_all(root);
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  fs::path folder = applicationSupportFolder("Kestovar");
  EXPECT_EQ(folder, root / "Kestovar");
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  // The mask drops the file-type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  setenv("XDG_DATA_HOME", "relative/path", 1);  // not absolute: ignored, as the XDG rules say
  EXPECT_NE(userDataHome(), fs::path("relative/path"));
  unsetenv("XDG_DATA_HOME");
  fs::remove_all(root);
}

}  // namespace
}  // namespace quenvale
