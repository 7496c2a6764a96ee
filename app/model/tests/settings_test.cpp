/*
 * Exercises the settings store both on disk and in memory. The file tests write through one
 * Settings object and then look at the file itself or open a second object on the same path, so
 * what they see has really reached the disk. The others use in-memory stores to fix how values
 * convert between kinds and when observers are called. Observers live as long as the handle that
 * observe returns, and run on the thread that made the change.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/model/start/settings.hpp"
#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so no test sees files left by another.
class SettingsFileTest : public ::testing::Test {
 protected:
  TemporaryFolder folder_;
  // Refers into folder_, so it must be declared after it: members are initialised in the order of
  // declaration.
  const fs::path& root_ = folder_.path;
};

TEST_F(SettingsFileTest, EveryKindSurvivesAReopenWithItsKind) {
  // The "Pelwyn" folder is not created here; the store has to make it when it first writes.
  const fs::path file = root_ / "Pelwyn" / "settings.json";
  {
    // This object is destroyed at the end of the block, so the values read afterwards can only
    // come from the file.
    Settings settings(file);
    EXPECT_TRUE(settings.set("flag", true));
    settings.set("count", std::int64_t{42});
    settings.set("ratio", 2.0);
    settings.set("name", "Ada");
    settings.set("list", textListValue({"a", "b"}));
    settings.set("order", SettingValue(SettingDictionary{{"3|", SettingValue(SettingList{1, 2})}}));
  }
  Settings reopened(file);
  EXPECT_EQ(reopened.object("flag"), SettingValue(true));
  EXPECT_EQ(reopened.object("count"), SettingValue(std::int64_t{42}));
  // A whole floating-point number stays a number of that kind, not an integer.
  EXPECT_EQ(reopened.object("ratio"), SettingValue(2.0));
  EXPECT_EQ(reopened.textList("list"), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(reopened.dictionary("order"));
  EXPECT_EQ(reopened.dictionary("order")->at("3|"), SettingValue(SettingList{1, 2}));
  EXPECT_TRUE(reopened.remove("name"));
  // A separate object sees the removal while the first is still open, so remove writes at once and
  // does not wait for destruction.
  EXPECT_FALSE(Settings(file).has("name"));
}

TEST_F(SettingsFileTest, WrittenPrivatelyAndAtomically) {
  const fs::path file = root_ / "Pelwyn" / "settings.json";
  Settings settings(file);
  settings.set("apiEnabled", true);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask strips the file type bits and leaves the permissions: 0600 lets only the owner read
  // and write. The folder needs 0700 because entering it takes the execute bit.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Only the settings file itself: no temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(SettingsFileTest, ALinkPlantedAtTheTemporaryNameOrTheFileIsReplacedNotFollowed) {
  const fs::path folder = root_ / "Pelwyn";
  fs::create_directories(folder);
  const fs::path victim = root_ / "victim";
  std::ofstream(victim) << "keep";
  // The settings file starts as a link to another file. Opening it for writing would go through
  // the link and overwrite "keep"; the store must put a new file in place of the link.
  fs::create_symlink(victim, folder / "settings.json");
  Settings settings(folder / "settings.json");
  settings.set("k", 1);
  std::ifstream in(victim);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep");
  EXPECT_FALSE(fs::is_symlink(folder / "settings.json"));
}

TEST_F(SettingsFileTest, DamagedOrOversizedFileGivesNoSettings) {
  const fs::path file = root_ / "settings.json";
  // The temporary stream closes at the end of the statement, so the cut-off JSON is complete on
  // disk before it is read. Damage gives an empty store, not an exception.
  std::ofstream(file) << "{\"a\": tru";
  EXPECT_FALSE(Settings(file).has("a"));
  {
    std::ofstream out(file);
    out << "{\"a\": \"";
    // This is valid JSON, so only its size can be the reason for refusing it. The text around the
    // filler adds 7 + 2 characters, which puts the file 9 bytes over the limit.
    out << std::string(Settings::maxFileBytes, 'x');
    out << "\"}";
  }
  EXPECT_FALSE(Settings(file).has("a"));
  // Well-formed but nested 100 deep, and its outermost value is an array, which holds no keys.
  std::ofstream(file) << std::string(100, '[') << std::string(100, ']');
  EXPECT_FALSE(Settings(file).has("a"));
}

TEST(SettingsPath, FollowsXdgConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // setenv may invalidate the text behind saved, so it is copied first. Afterwards saved serves
  // only to tell a variable that was set from one that was not.
  std::string keep = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(Settings::defaultFile(), fs::path("/tmp/cfg/Pelwyn/settings.json"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::setenv("HOME", "/home/u", 1);
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and the path falls back to
  // .config under HOME.
  EXPECT_EQ(Settings::defaultFile(), fs::path("/home/u/.config/Pelwyn/settings.json"));
  if (saved) {
    ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

// One stored value and what each accessor must make of it. An empty text means that the value has
// no text form, as for Booleans and lists.
struct Conversion {
  const char* name;
  SettingValue stored;
  bool boolean;
  std::int64_t integer;
  std::optional<std::string> text;
};

TEST(SettingsConversions, AccessorsConvertBetweenKinds) {
  const Conversion table[] = {
      {"bool-true", true, true, 1, std::nullopt},
      {"bool-false", false, false, 0, std::nullopt},
      {"int-zero", 0, false, 0, "0"},
      {"int-negative", -5, true, -5, "-5"},
      {"double", 2.9, true, 2, "2.9"},
      {"double-negative", -2.9, true, -2, "-2.9"},
      {"huge-double", 1e300, true, std::numeric_limits<std::int64_t>::max(), "1e+300"},
      {"text-YES", "YES", true, 0, "YES"},
      {"text-true", "true", true, 0, "true"},
      {"text-no", "no", false, 0, "no"},
      {"text-digits", "12 apples", true, 12, "12 apples"},
      {"text-zero-then-digit", "007", true, 7, "007"},
      {"text-signed", " -42", true, -42, " -42"},
      {"text-overflow", "99999999999999999999", true, std::numeric_limits<std::int64_t>::max(), "99999999999999999999"},
      {"text-letters", "apples", false, 0, "apples"},
      {"list", SettingValue(SettingList{1}), false, 0, std::nullopt},
  };
  // Fractions are cut toward zero and numbers too large saturate at the 64-bit maximum. Text gives
  // its leading number, so "12 apples" is 12 and " -42" is -42. As a Boolean, text depends on how
  // it starts, so "YES" is true although its integer is 0.
  for (const auto& row : table) {
    // A new store for each row keeps one value from standing in for the next.
    auto settings = Settings::inMemory();
    settings->set("k", row.stored);
    EXPECT_EQ(settings->boolean("k"), row.boolean) << row.name;
    EXPECT_EQ(settings->integer("k"), row.integer) << row.name;
    EXPECT_EQ(settings->text("k"), row.text) << row.name;
  }
  auto settings = Settings::inMemory();
  EXPECT_FALSE(settings->boolean("missing"));
  EXPECT_EQ(settings->integer("missing"), 0);
  EXPECT_FALSE(settings->text("missing"));
  settings->set("mixed", SettingValue(SettingList{"a", 1}));
  // textList is all or nothing: one number among the texts makes it empty, while list still
  // returns the mixed entries.
  EXPECT_FALSE(settings->textList("mixed"));
  EXPECT_TRUE(settings->list("mixed"));
}

TEST(SettingsObservation, EveryChangeOfWhatIsStoredIsToldOnceAndNothingElse) {
  auto settings = Settings::inMemory();
  // Stored before anyone observes, so it is not told and serves as the baseline for the first
  // comparison below.
  settings->set("same", 1);
  std::vector<std::string> told;
  auto handle = settings->observe([&](const std::string& key) {
    // The store is free again: an observer reads it (a held lock would deadlock here).
    told.push_back(key + "=" + settings->text(key).value_or("-"));
  });
  settings->set("same", 1);     // the value stored already
  settings->set("same", 2);     // changed
  settings->set("kind", 1);     // new
  settings->set("kind", true);  // same text, another kind: a change
  settings->remove("missing");  // nothing stored
  settings->remove("same");     // removed
  settings->set("list", SettingValue(SettingList{"a"}));
  settings->set("list", SettingValue(SettingList{"a"}));
  // Eight calls lead to five notices. Lists compare by content, so the second equal list is
  // silent. "-" stands for a removed value and also for one without a text form, such as true.
  EXPECT_EQ(told, (std::vector<std::string>{"same=2", "kind=1", "kind=-", "same=-", "list=-"}));

  // A write from another thread is told on that thread; after the handle goes, nothing is.
  std::thread::id where;
  told.clear();
  auto other = settings->observe([&](const std::string&) { where = std::this_thread::get_id(); });
  std::thread writer([&] { settings->set("away", 1); });
  // Taken before join, because a joined thread no longer reports its id.
  const auto writerId = writer.get_id();
  writer.join();
  EXPECT_EQ(where, writerId);
  // Dropping the handles ends both observations, which is why "after" is missing from what was
  // told.
  handle.reset();
  other.reset();
  settings->set("after", 1);
  EXPECT_EQ(told, (std::vector<std::string>{"away=1"}));
}

}  // namespace
}  // namespace kestovar::testing
