/*
 * Writes through PerfLog into a temporary folder and reads the file back line by line; a last test
 * covers the version text. Each test flushes before it reads, since a logged line is expected on
 * disk only from then on. A line is a number, a blank and the text.
 */
#include <fstream>

#include "app/model/perf_log.hpp"
#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class PerfLogTest : public ::testing::Test {
 protected:
  TemporaryFolder folder_;
  // Refers into folder_, which therefore has to be declared first: members are initialised in
  // order of declaration.
  const fs::path& root_ = folder_.path;
};

TEST_F(PerfLogTest, LinesAreAppendedInCallOrderWithRisingTimes) {
  PerfLog log(root_ / "perf.log");
  log.log("mouse down");
  log.log("menu opened");
  log.flush();
  auto written = lines(root_ / "perf.log");
  ASSERT_EQ(written.size(), 2u);
  // The first blank ends the number; the text has blanks of its own.
  const auto space0 = written[0].find(' ');
  const auto space1 = written[1].find(' ');
  EXPECT_EQ(written[0].substr(space0 + 1), "mouse down");
  EXPECT_EQ(written[1].substr(space1 + 1), "menu opened");
  // Equal times are allowed, as two quick calls can get the same reading.
  EXPECT_LE(std::stoll(written[0].substr(0, space0)), std::stoll(written[1].substr(0, space1)));
}

TEST_F(PerfLogTest, TheLogRestartsOncePastItsLimit) {
  const fs::path file = root_ / "perf.log";
  // The temporary stream closes at the end of this statement, so the file has its full size before
  // the log is used.
  std::ofstream(file) << std::string(PerfLog::maxBytes, 'x');
  PerfLog log(file);
  log.log("kept");
  log.flush();
  // Exactly at the limit: appended to.
  EXPECT_GT(fs::file_size(file), PerfLog::maxBytes);
  EXPECT_TRUE(lines(file).back().ends_with(" kept"));
  log.log("restarted");
  log.flush();
  auto written = lines(file);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].ends_with(" restarted"));
}

TEST_F(PerfLogTest, APlantedLinkIsNotFollowed) {
  const fs::path victim = root_ / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, root_ / "perf.log");
  PerfLog log(root_ / "perf.log");
  log.log("line");
  log.flush();
  EXPECT_EQ(lines(victim), std::vector<std::string>{"keep"});
}

TEST(VersionText, MissingValuesShowAsQuestionMarks) {
  EXPECT_EQ(versionText("2.4", "311"), "2.4 (311)");
  EXPECT_EQ(versionText(std::nullopt, "311"), "? (311)");
  EXPECT_EQ(versionText(std::nullopt, std::nullopt), "? (?)");
}

}  // namespace
}  // namespace kestovar::testing
