/*
 * Pins down how attachments are named and placed on disk, which leftover partial files a sweep
 * deletes, and how base64 text is decoded piece by piece. The tests that touch the disk work in
 * temporary folders with the process id in the name, so runs side by side stay apart, and delete
 * them at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/accounts/account_errors.hpp"
#include "core/sync/attachment_files.hpp"
#include "mailproto/mime/base64.hpp"

namespace quenvale {
namespace attachment_files_test {

namespace fs = std::filesystem;

TEST(SyncAttachmentsTest, FileNamesFromMailAreSafePathComponents) {
  struct Case {
    std::string name;
    std::string file;
  };
  // "../../etc/passwd" shows the rules combined: separators become underscores and leading dots
  // go, which leaves "_.._etc_passwd". A name with nothing left, such as "..", falls back to
  // "attachment". Control characters are dropped, not replaced.
  const std::vector<Case> cases{
      {"report.pdf", "report.pdf"},
      {"a/b:c.txt", "a_b_c.txt"},
      {"", "attachment"},
      {"..", "attachment"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {".hidden", "hidden"},
      {"tab\tand\nnew\x01line.txt", "tabandnewline.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(AttachmentFiles::fileName(c.name), c.file) << c.name;
  // The name is 404 bytes long. The cut has to come out of the stem, since the extension must
  // survive.
  const std::string longName = std::string(400, 'x') + ".pdf";
  const std::string cut = AttachmentFiles::fileName(longName);
  EXPECT_LE(cut.size(), 255u);
  EXPECT_TRUE(cut.ends_with(".pdf"));
}

TEST(SyncAttachmentsTest, FileLiesInAFolderPerMessageAndAttachment) {
  const fs::path home = fs::temp_directory_path() / ("attachments-home-" + std::to_string(::getpid()));
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  Attachment record;
  record.messageId = 12;
  record.filename = "../x/y.pdf";
  // The id is passed separately because the record has none yet; both are needed to form the path.
  const fs::path file = AttachmentFiles::attachmentFileURL(record, 34);
  EXPECT_EQ(file, home / "Kestovar" / "Attachments" / "12" / "34" / "_x_y.pdf");
  EXPECT_FALSE(AttachmentFiles::downloadedAttachment(record));  // no id
  record.id = 34;
  EXPECT_FALSE(AttachmentFiles::downloadedAttachment(record));
  fs::create_directories(file.parent_path());
  { std::ofstream(file) << "x"; }
  EXPECT_EQ(AttachmentFiles::downloadedAttachment(record), file);
  fs::remove_all(home);
}

TEST(SyncAttachmentsTest, StaleSweepSparesActiveAndRecentPartials) {
  const fs::path folder = fs::temp_directory_path() / ("partials-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // The stream is a temporary and closes at the end of its statement. The time is set after that,
  // since writing would make the file recent again.
  const auto touch = [&](const fs::path& path, std::chrono::hours age) {
    std::ofstream(path) << "p";
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
  };
  const fs::path oldActive = AttachmentFiles::newPartialURL(folder);
  const fs::path oldIdle = AttachmentFiles::newPartialURL(folder);
  const fs::path recent = AttachmentFiles::newPartialURL(folder);
  // As old as the stale partials but with an ordinary name, so age alone must not doom a file.
  const fs::path oldFile = folder / "report.pdf";
  touch(oldActive, std::chrono::hours(48));
  touch(oldIdle, std::chrono::hours(48));
  touch(recent, std::chrono::hours(1));
  touch(oldFile, std::chrono::hours(48));
  EXPECT_TRUE(oldIdle.filename().string().starts_with("."));
  EXPECT_NE(oldActive, oldIdle);

  // The active path is given in its standardized form, the form the sweep expects to compare with.
  AttachmentFiles::removeStalePartials(folder, {AttachmentFiles::standardized(oldActive)},
                                       AttachmentFiles::stalePartialAge);
  EXPECT_TRUE(fs::exists(oldActive));
  EXPECT_FALSE(fs::exists(oldIdle));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(oldFile));
  AttachmentFiles::removeStalePartials(folder / "missing", {}, AttachmentFiles::stalePartialAge);  // no throw
  fs::remove_all(folder);
}

// One stream object sees all the pieces, so it must carry an incomplete group from one push to the
// next. finish() settles the tail.
std::string streamDecode(const std::string& text, std::size_t piece) {
  AttachmentBase64Stream stream;
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += piece) stream.push(std::string_view(text).substr(at, piece), out);
  stream.finish(out);
  return out;
}

TEST(SyncAttachmentsTest, Base64StreamDecodesAcrossAnyPieceBoundary) {
  std::string bytes;
  // 131 is odd, so 256 consecutive values of i produce each byte value once.
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 131 + 7) % 256);
  for (std::size_t length :
       {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4999}, std::size_t{5000}}) {
    const std::string data = bytes.substr(0, length);
    const std::string text = tarnwick::base64EncodeLines(data);
    for (std::size_t piece : {1, 3, 7, 76, 77, 1000, 100000})
      EXPECT_EQ(streamDecode(text, piece), data) << length << "/" << piece;
  }
  // Missing padding is completed.
  EXPECT_EQ(streamDecode("YWI", 2), "ab");
}

TEST(SyncAttachmentsTest, Base64StreamRefusesBrokenText) {
  // The texts break in different ways: "YWJjZ" ends in a single character, whose 6 bits make no
  // byte, "YWJj=" pads a complete group, and "YWJj=ZGVm" goes on after padding.
  for (const std::string text : {"YWJj=ZGVm", "YWJjZ", "YQ===", "YWJj=", "Y===", "=", "YWJjZA=\n=\n="}) {
    EXPECT_THROW(
        {
          try {
            streamDecode(text, 3);
          } catch (const SyncError& error) {
            // The kind is checked here and the error thrown on, so that EXPECT_THROW still sees
            // its type.
            EXPECT_EQ(error.kind(), SyncError::Kind::unreadableAttachment);
            throw;
          }
        },
        SyncError)
        << text;
  }
}

}  // namespace attachment_files_test
}  // namespace quenvale
