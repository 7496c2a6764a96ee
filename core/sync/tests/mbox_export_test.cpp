/*
 * Checks the mbox text format and the file writer on their own, without a server. MboxFormat
 * builds a separator line from a date and an entry from raw message bytes, and MboxFileWriter puts
 * such text into a file. A fixed date gives every expected entry the same separator.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/sync/mbox_export.hpp"

namespace quenvale {
namespace mbox_export_test {

// Takes the fields as UTC, so the expected lines do not depend on the time zone of the machine.
Date utc(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  return sys_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute} + seconds{second};
}

const Date fifthOfDecember = utc(2024, 12, 5, 7, 3, 9);
const std::string separator = "From MAILER-DAEMON Thu Dec 5 07:03:09 2024";

TEST(MboxExportTest, SeparatorNamesTheMomentInUTCWithoutPadding) {
  // Only the day goes without padding, "5" and not "05"; the time keeps two digits, as in
  // "07:03:09".
  EXPECT_EQ(MboxFormat::separatorLine(fifthOfDecember), separator);
  EXPECT_EQ(MboxFormat::separatorLine(utc(2026, 1, 18, 23, 59, 58)), "From MAILER-DAEMON Sun Jan 18 23:59:58 2026");
  EXPECT_NE(MboxFormat::separatorLine(fifthOfDecember),
            MboxFormat::separatorLine(fifthOfDecember + std::chrono::seconds(1)));
}

TEST(MboxExportTest, EntriesOfTableOfMessages) {
  struct Case {
    std::string raw;
    std::string lines;  // what follows the separator line
  };
  // CRLF becomes LF, while a lone CR stays. Text without a final line break gets one, then a blank
  // line closes the entry: "two breaks\n\n" ends in three breaks, "no final break" in two. Only
  // "From" followed by a space at the start of a line, after any ">", is quoted, so "From:" and
  // "Fromage" stay.
  const std::vector<Case> cases{
      {"", "\n\n"},
      {"Subject: a\r\n\r\nbody\r\n", "\nSubject: a\n\nbody\n\n"},
      {"Subject: a\n\nno final break", "\nSubject: a\n\nno final break\n\n"},
      {"Subject: a\n\ntwo breaks\n\n", "\nSubject: a\n\ntwo breaks\n\n\n"},
      {"a\rb\r\n", "\na\rb\n\n"},
      {"x\nFrom here\n>From there\n>>From far\nFrom: me\n from\nfrom you\nFromage\n",
       "\nx\n>From here\n>>From there\n>>>From far\nFrom: me\n from\nfrom you\nFromage\n\n"},
      {"From the start\n", "\n>From the start\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MboxFormat::entry(c.raw, fifthOfDecember), separator + c.lines) << c.raw;
}

TEST(MboxExportTest, EightBitBytesAreKeptAsTheyCame) {
  // Latin-1 "Grüße, Ça va?" and a stray 0xFF: none of it is valid UTF-8, none of it may change.
  const std::string raw =
      "Subject: Gr\xFC\xDF"
      "e\nContent-Type: text/plain; charset=iso-8859-1\n\n\xC7"
      "a va? \xFF\nFrom \xE9t\xE9\n";
  const std::string entry = MboxFormat::entry(raw, fifthOfDecember);
  std::string expected = raw;
  expected.insert(expected.find("From \xE9"), ">");
  EXPECT_EQ(entry, separator + "\n" + expected + "\n");
  EXPECT_EQ(entry.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(MboxExportTest, WriterReplacesAnExistingFile) {
  const auto path = std::filesystem::temp_directory_path() / ("mbox-writer-" + std::to_string(::getpid()) + ".mbox");
  { std::ofstream(path) << "old content that must go\n"; }
  {
    // The inner block destroys the writer, so its output has reached the file before it is read
    // back.
    MboxFileWriter writer(path);
    writer.append("one\n");
    writer.append("two\n");
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "one\ntwo\n");
  std::filesystem::remove(path);
  // The constructor itself throws when the file cannot be created, before anything is appended.
  EXPECT_THROW(MboxFileWriter(std::filesystem::path("/nonexistent-folder/x.mbox")), std::filesystem::filesystem_error);
}

}  // namespace mbox_export_test
}  // namespace quenvale
