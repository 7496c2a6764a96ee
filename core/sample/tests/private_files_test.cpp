// Files under fixed names outside the data folder: a folder of this user alone, and writes that
// never go through a link planted at the name.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/sample/private_files.hpp"

namespace quenvale {
namespace {

// Gives each test an empty scratch folder, `base`, of its own. The tests make the private folder
// inside it through `folderIn`, put links or odd names in the way, and check the outcome with
// `modeOf` and `contents`.
class PrivateFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two runs at the same time apart. Whatever an earlier run left under the
    // same name is removed first, so the test starts from an empty folder.
    base = std::filesystem::temp_directory_path() / ("kestovar-private-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directory(base);
  }
  void TearDown() override { std::filesystem::remove_all(base); }

  // `lstat` reports on a link itself, not on its target. The mask keeps the set-id and sticky bits
  // too, so a comparison with 0700 is exact.
  static unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  static std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path base;
};

TEST_F(PrivateFilesTest, FolderIsMadePrivateAndAFolderOfOursIsNarrowed) {
  const auto folder = PrivateFiles::folderIn(base, "Pelwyn");
  EXPECT_EQ(modeOf(folder), 0700u);
  // Widens the folder to 0745, so the second `folderIn` has group and other bits to take away.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  EXPECT_EQ(PrivateFiles::folderIn(base, "Pelwyn"), folder);
  EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(PrivateFilesTest, ALinkInPlaceOfTheFolderIsRefused) {
  const auto elsewhere = base / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, base / "Pelwyn");
  EXPECT_THROW(PrivateFiles::folderIn(base, "Pelwyn"), PrivateFileError);
  // The link is handed over directly as the folder, so `write` has to refuse it without help from
  // `folderIn`.
  EXPECT_THROW(PrivateFiles::write(base / "Pelwyn", "invite.ics", "x"), PrivateFileError);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(PrivateFilesTest, ALinkAtTheFileNameIsReplacedNotFollowed) {
  const auto folder = PrivateFiles::folderIn(base, "Pelwyn");
  const auto victim = base / "victim";
  std::ofstream(victim) << "precious";
  std::filesystem::create_symlink(victim, folder / "Lake Como.jpg");

  const auto written = PrivateFiles::write(folder, "Lake Como.jpg", "picture");
  EXPECT_EQ(written, folder / "Lake Como.jpg");
  EXPECT_EQ(contents(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(written));
  EXPECT_EQ(contents(written), "picture");
  EXPECT_EQ(modeOf(written), 0600u);

  // A second write replaces the first; no temporary file is left beside it.
  PrivateFiles::write(folder, "Lake Como.jpg", "another picture");
  EXPECT_EQ(contents(written), "another picture");
  // One entry in total: the picture itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST_F(PrivateFilesTest, NamesThatLeaveTheFolderAreRefused) {
  const auto folder = PrivateFiles::folderIn(base, "Pelwyn");
  for (const char* name : {"", ".", "..", "../escape", "a/b"})
    EXPECT_THROW(PrivateFiles::write(folder, name, "x"), PrivateFileError) << name;
  // "../escape", taken from the folder, would land here, one level up in `base`.
  EXPECT_FALSE(std::filesystem::exists(base / "escape"));
}

}  // namespace
}  // namespace quenvale
