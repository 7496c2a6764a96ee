/*
 * Downloads attachments from a running Dovecot server and compares the files on disk with the
 * bytes that were sent. A fixture builds one multipart message, appends it to a new folder and
 * pulls its headers, which gives the database the attachment records the tests start from. Beside
 * the contents, the tests watch progress calls, leftover partial files and the errors for broken
 * or missing attachments.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/sync/engine_attachments.hpp"
#include "core/sync/tests/dovecot_host.hpp"
#include "mailproto/mime/base64.hpp"

namespace quenvale {
namespace attachments_dovecot_test {

using sync_testing::DovecotHost;
using sync_testing::uniqueName;

// A linear congruential generator: the same seed always gives the same bytes, and unsigned
// overflow wraps by definition. The byte is taken from bit 16 upwards because the lowest bits of
// such a generator repeat after short periods.
std::string bytesOfLength(std::size_t length, unsigned seed) {
  std::string out(length, '\0');
  unsigned x = seed;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return out;
}

// Opened in binary mode so that no line ending is translated. A file that is missing or empty
// yields an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct AttachmentsFixture {
  DovecotHost host{95};
  std::filesystem::path home = std::filesystem::temp_directory_path() / uniqueName("attachments-home");
  std::string folder = uniqueName("Files");
  std::int64_t mailbox = 0;
  std::int64_t messageId = 0;

  /// One message with the given parts (Content-Type line, transfer encoding, file name, body).
  struct Part {
    std::string type;
    std::string encoding;
    std::string filename;
    std::string body;
  };
  // The order matters: the folder must exist before the append, its stored id is needed to pull
  // the headers, and the message id can be looked up only after the pull. The plain text part
  // comes first, so the given parts are numbered from 2.
  explicit AttachmentsFixture(const std::vector<Part>& parts) {
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    std::string text = "From: Ann <ann@example.test>\r\nSubject: Files\r\nMessage-ID: <" + uniqueName("files") +
                       "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                       "--b\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n";
    for (const auto& part : parts)
      text += "--b\r\nContent-Type: " + part.type + "\r\nContent-Transfer-Encoding: " + part.encoding +
              "\r\nContent-Disposition: attachment; filename=\"" + part.filename + "\"\r\n\r\n" + part.body + "\r\n";
    text += "--b--\r\n";
    host.createFolder(folder);
    host.append(folder, text);
    mailbox = host.storedMailbox(folder);
    host.pullHeaders(folder, mailbox);
    messageId = host.messageAt(mailbox, 1);
  }
  ~AttachmentsFixture() { std::filesystem::remove_all(home); }

  std::vector<Attachment> records() { return host.db->attachments(messageId); }
};

TEST(SyncAttachmentsDovecotTest, LargeAttachmentsArriveInChunksByteExact) {
  // 3,145,733 bytes become 4,194,312 base64 characters before line breaks. The 5 extra bytes make
  // the last group an incomplete one, so padding is covered too.
  const std::string large = bytesOfLength(3 * 1024 * 1024 + 5, 7);
  // Sent without base64, with a CRLF inside and no line break at the end; both must come through
  // unchanged.
  const std::string text = std::string(1300000, 'a') + "\r\nend";
  const std::string small = bytesOfLength(1000, 9);
  AttachmentsFixture f({{"application/octet-stream", "base64", "big.bin", tarnwick::base64EncodeLines(large)},
                        {"application/x-log", "8bit", "log.txt", text},
                        {"application/octet-stream", "base64", "a/b:c.bin", tarnwick::base64EncodeLines(small)}});
  const auto records = f.records();
  ASSERT_EQ(records.size(), 3u);

  struct Expect {
    std::string bytes;
    std::size_t progressCalls;
  };
  // base64 of 3 MiB + 5 is about 4.3 MB on the wire with line breaks: five chunks, then 1 once more.
  const std::vector<Expect> expected{{large, 6}, {text, 3}, {small, 1}};
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::vector<double> progress;
    const auto file = f.host.run(downloadAttachment(f.host, *records[i].id, [&](double p) { progress.push_back(p); }));
    EXPECT_EQ(readFile(file), expected[i].bytes) << records[i].filename;
    EXPECT_EQ(progress.size(), expected[i].progressCalls) << records[i].filename;
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(file.parent_path(),
              f.home / "Kestovar" / "Attachments" / std::to_string(f.messageId) / std::to_string(*records[i].id));
    // The folder belongs to this attachment alone, so a second entry would be a partial that was
    // not renamed or removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1) << "no partial left";
    // Asked again: the file on disk, without the server and without progress.
    progress.clear();
    EXPECT_EQ(f.host.run(downloadAttachment(f.host, *records[i].id, [&](double p) { progress.push_back(p); })), file);
    EXPECT_TRUE(progress.empty());
  }
  EXPECT_TRUE(f.host.partials.empty());
  // The name from the mail holds a separator: the file is named without it.
  EXPECT_EQ(AttachmentFiles::downloadedAttachment(records[2])->parent_path().filename(),
            std::to_string(*records[2].id));
  EXPECT_EQ(records[2].filename.find('/'), std::string::npos);
}

TEST(SyncAttachmentsDovecotTest, BrokenBase64AndMissingRecordsFailCleanly) {
  // 1,200,000 bytes divide evenly by 3, so the encoded text ends without padding and the "=="
  // after it is wrong. The fault comes at the very end of 1,600,000 characters, when earlier
  // pieces have already been decoded.
  const std::string body = tarnwick::base64EncodeLines(bytesOfLength(1200000, 3)) + "==\r\nQUJD\r\n";
  AttachmentsFixture f({{"application/octet-stream", "base64", "broken.bin", body}});
  const auto records = f.records();
  ASSERT_EQ(records.size(), 1u);
  try {
    f.host.run(downloadAttachment(f.host, *records[0].id, {}));
    ADD_FAILURE() << "a broken attachment was accepted";
  } catch (const SyncError& error) {
    EXPECT_EQ(error.kind(), SyncError::Kind::unreadableAttachment);
  }
  const auto folder = AttachmentFiles::attachmentFileURL(records[0], *records[0].id).parent_path();
  // The iterator throws if the folder does not exist, so this expects the folder to remain, but
  // empty.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 0) << "no file and no partial left";
  EXPECT_TRUE(f.host.partials.empty());
  try {
    f.host.run(downloadAttachment(f.host, 987654, {}));
    ADD_FAILURE() << "a missing record was downloaded";
  } catch (const SyncError& error) {
    EXPECT_EQ(error.kind(), SyncError::Kind::missingAttachment);
  }
}

TEST(SyncAttachmentsDovecotTest, MadeUpNamesAreRefreshedFromTheStructure) {
  AttachmentsFixture f({{"application/pdf", "base64", "report.pdf", tarnwick::base64EncodeLines("%PDF")}});
  auto records = f.records();
  ASSERT_EQ(records.size(), 1u);
  // Replaces the real record with one whose name is merely built from the section number, 2, and
  // the type. ensureAttachments() must not settle for it, although a record exists, but fetch the
  // message's structure and restore "report.pdf".
  SyncedAttachment madeUp{"part_2.pdf", "application/pdf", 0, std::nullopt, false, "2", "base64"};
  f.host.db->replaceAttachments({madeUp}, f.messageId);
  f.host.run(ensureAttachments(f.host, f.messageId));
  records = f.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].filename, "report.pdf");
}

}  // namespace attachments_dovecot_test
}  // namespace quenvale
