/*
 * Runs exportMailbox against a Dovecot host and compares the resulting mbox file byte for byte.
 * Each test creates a uniquely named folder, gets its stored mailbox id from the host, and runs
 * the export through host.run while collecting the progress reports. The target file is filled
 * with other text beforehand, so the tests also show when an export replaces it and when it must
 * leave it alone.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "core/sync/engine_folders.hpp"
#include "core/sync/tests/dovecot_host.hpp"

namespace quenvale {
namespace mbox_export_dovecot_test {

using sync_testing::DovecotHost;
using sync_testing::uniqueName;

// Binary mode keeps line breaks and 8-bit bytes as they are on disk. A file that cannot be opened
// also reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MboxExportDovecotTest, ServerMessagesAreWrittenByteForByte) {
  DovecotHost host(93);
  const std::string folder = uniqueName("Export");
  host.createFolder(folder);
  const std::string first = sync_testing::message("first", "From here on\r\n>From there\r\nplain\r\n");
  // Latin-1 and no line break at the end: the bytes stay as they are.
  const std::string latin1 =
      "From: Ann <ann@example.test>\r\nSubject: Gr\xFC\xDF"
      "e\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\n\xC7"
      "a va? D\xE9j\xE0 vu.";
  host.append(folder, first);
  host.append(folder, latin1);
  const std::int64_t id = host.storedMailbox(folder);

  const auto file = std::filesystem::temp_directory_path() / (uniqueName("export") + ".mbox");
  { std::ofstream(file) << "older content\n"; }
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  host.run(exportMailbox(host, id, file,
                         [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); }));
  // A report with 0 done comes before the first message, then one follows for each message
  // written.
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}, {1, 2}, {2, 2}}));

  const std::string text = readFile(file);
  // The time is not known in advance, so the pattern fixes only the shape of the line. It includes
  // the line break, so sep.size() below is the offset of the first message.
  const std::regex separator(
      "From MAILER-DAEMON [A-Z][a-z]{2} [A-Z][a-z]{2} [1-9][0-9]? [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(text, match, separator));
  ASSERT_EQ(match.position(0), 0);
  const std::string sep = match.str(0);
  std::string expectedFirst = first;
  for (auto at = expectedFirst.find("\r\n"); at != std::string::npos; at = expectedFirst.find("\r\n", at))
    expectedFirst.replace(at, 2, "\n");
  // Quoting puts one more ">" before a line that starts with "From " after any number of ">". The
  // second search still finds the original line, since the first one now reads ">From here".
  expectedFirst.replace(expectedFirst.find("From here"), 4, ">From");
  expectedFirst.replace(expectedFirst.find(">From there"), 5, ">>From");
  std::string expectedLatin1 = latin1;
  for (auto at = expectedLatin1.find("\r\n"); at != std::string::npos; at = expectedLatin1.find("\r\n", at))
    expectedLatin1.replace(at, 2, "\n");
  // The entries may carry different seconds; compare them without their separators.
  const std::string rest = text.substr(sep.size());
  const auto second = rest.find("\nFrom MAILER-DAEMON ");
  ASSERT_NE(second, std::string::npos);
  // The match starts at the line break of the blank line that closes the first entry, so second +
  // 1 takes in that break.
  EXPECT_EQ(rest.substr(0, second + 1), expectedFirst + "\n");
  const std::string tail = rest.substr(rest.find('\n', second + 1) + 1);
  // One line break ends the unfinished last line, the other is the blank line after the entry.
  EXPECT_EQ(tail, expectedLatin1 + "\n\n");
  EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos);
  std::filesystem::remove(file);
}

TEST(MboxExportDovecotTest, EmptyFolderGivesEmptyFileAndMissingFolderTouchesNothing) {
  DovecotHost host(93);
  const std::string folder = uniqueName("Empty");
  host.createFolder(folder);
  const std::int64_t id = host.storedMailbox(folder);
  const auto file = std::filesystem::temp_directory_path() / (uniqueName("empty") + ".mbox");
  { std::ofstream(file) << "older content\n"; }
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  host.run(exportMailbox(host, id, file,
                         [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); }));
  // An empty folder still reports once, with a total of 0.
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));
  EXPECT_EQ(readFile(file), "");

  { std::ofstream(file) << "keep me\n"; }
  // No mailbox is stored under this id. The export has to fail before it opens the file, because
  // opening it for writing would already empty it.
  EXPECT_THROW(host.run(exportMailbox(host, 987654, file, {})), FolderError);
  EXPECT_EQ(readFile(file), "keep me\n");
  std::filesystem::remove(file);
}

}  // namespace mbox_export_dovecot_test
}  // namespace quenvale
