/*
 * Runs the operations that load message content against a real Dovecot folder and checks what they
 * return or store. The fixture fills a new folder with one multipart message and one plain one,
 * then stores only their headers, so bodies, raw source, list headers and inline parts have to
 * come from the server. Stored messages are found by UID, which follows the order of appending.
 */
#include <gtest/gtest.h>

#include "core/sync/engine_bodies.hpp"
#include "core/sync/tests/dovecot_host.hpp"
#include "mailproto/mime/base64.hpp"

namespace quenvale {
namespace bodies_dovecot_test {

using sync_testing::DovecotHost;
using sync_testing::uniqueName;

// 308 bytes, enough for the base64 text to need more than one MIME line. The tests compare bytes
// only and never decode an image.
const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x07');

// Builds a message out of awkward cases: a type in capitals with a parameter, two parts sharing
// one Content-ID, and a file name that climbs out of its folder. The boundaries nest, with the
// text and HTML alternatives inside the outer mixed part.
std::string richMessage(const std::string& id) {
  return "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: Rich\r\n"
         "Message-ID: <" +
         id +
         "@example.test>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
         "List-Unsubscribe: <mailto:leave@example.test>\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
         "--outer\r\nContent-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
         "--inner\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPlain words.\r\n"
         "--inner\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Rich <b>words</b>.</p>\r\n"
         "--inner--\r\n"
         "--outer\r\nContent-Type: IMAGE/PNG; name=logo.png\r\nContent-ID: <Logo@Example>\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         tarnwick::base64EncodeLines(png) +
         "\r\n"
         "--outer\r\nContent-Type: image/png\r\nContent-ID: <Logo@Example>\r\nContent-Disposition: attachment\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         tarnwick::base64EncodeLines("second") +
         "\r\n"
         "--outer\r\nContent-Type: application/pdf; name=\"../../report.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"../../report.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         tarnwick::base64EncodeLines("%PDF-1.4 tiny") +
         "\r\n"
         "--outer--\r\n";
}

// Members are initialised in the order declared, and the constructor body then needs the connected
// host and both message texts.
struct BodiesFixture {
  DovecotHost host{94};
  std::string folder = uniqueName("Bodies");
  std::string rich = richMessage(uniqueName("rich"));
  std::string plain = sync_testing::message(uniqueName("plain"));
  std::int64_t mailbox = 0;

  // The order matters: the folder must exist before the appends, the pull sees only what was
  // appended before it, and its headers are stored under the mailbox id from storedMailbox. In the
  // new folder the rich message gets UID 1 and the plain one UID 2.
  BodiesFixture() {
    host.createFolder(folder);
    host.append(folder, rich);
    host.append(folder, plain);
    mailbox = host.storedMailbox(folder);
    host.pullHeaders(folder, mailbox);
  }
};

TEST(SyncBodiesTest, BodyRawSourceAndListHeadersOfStoredMessages) {
  BodiesFixture f;
  const std::int64_t richId = f.host.messageAt(f.mailbox, 1);
  const std::int64_t plainId = f.host.messageAt(f.mailbox, 2);
  // Attachment records made from the stored header get rebuilt when the body is loaded.
  f.host.db->replaceAttachments({}, richId);

  f.host.run(loadBody(f.host, richId));
  const auto message = f.host.db->message(richId).value();
  EXPECT_TRUE(message.isBodyLoaded);
  EXPECT_NE(message.bodyText.value_or("").find("Plain words."), std::string::npos);
  EXPECT_NE(message.bodyHTML.value_or("").find("<b>words</b>"), std::string::npos);
  const auto attachments = f.host.db->attachments(richId);  // the ones that are not inline
  // Of the three parts that are not text, the first image counts as inline; the second image,
  // marked as an attachment, and the PDF remain.
  ASSERT_EQ(attachments.size(), 2u);
  // The sender wrote "../../report.pdf"; the stored name must hold no slash and no leading dot, or
  // it could point outside the folder a file is saved to.
  EXPECT_EQ(attachments[1].filename.find('/'), std::string::npos);
  EXPECT_FALSE(attachments[1].filename.starts_with("."));
  EXPECT_TRUE(f.host.db->message(richId)->hasAttachments);

  // The source must match byte for byte, CR LF line ends included. An unknown message id yields no
  // value instead of an error.
  EXPECT_EQ(f.host.run(rawSource(f.host, plainId)), f.plain);
  EXPECT_EQ(f.host.run(rawSource(f.host, 987654)), std::nullopt);

  f.host.run(loadListHeaders(f.host, richId));
  f.host.run(loadListHeaders(f.host, plainId));
  EXPECT_EQ(f.host.db->message(richId)->listUnsubscribe, "<mailto:leave@example.test>");
  EXPECT_EQ(f.host.db->message(richId)->listUnsubscribePost, "List-Unsubscribe=One-Click");
  // Without the headers on the server, the first field becomes an empty string while the second
  // has no value.
  EXPECT_EQ(f.host.db->message(plainId)->listUnsubscribe, "");
  EXPECT_EQ(f.host.db->message(plainId)->listUnsubscribePost, std::nullopt);
}

TEST(SyncBodiesTest, InlinePartsByContentId) {
  BodiesFixture f;
  const std::int64_t richId = f.host.messageAt(f.mailbox, 1);
  // Spaces around the id and the case of its letters are ignored, so this finds <Logo@Example>.
  const auto part = f.host.run(inlinePart(f.host, richId, " <LOGO@example> "));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->data, png);
  EXPECT_EQ(part->mimeType, "image/png");  // the type alone, without its parameters
  EXPECT_EQ(f.host.run(inlinePart(f.host, richId, "<none@example>")), std::nullopt);

  std::vector<std::pair<std::string, bool>> asked;
  // The first callback is asked whether a part is wanted; the second turns its data into the
  // result type, here the size. Ids reach both without angle brackets and in their original case.
  const auto parts = f.host.run(inlineParts<DovecotHost, std::size_t>(
      f.host, richId,
      [&](const std::string& id, bool isInlineImage) {
        asked.emplace_back(id, isInlineImage);
        return true;
      },
      [](const std::string&, const InlinePart& part) { return part.data.size(); }));
  // The first part with the Content-ID wins; the second is never offered.
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, bool>>{{"Logo@Example", true}}));
  // 308, the decoded size (8 + 300), not the length of the base64 text.
  EXPECT_EQ(parts, (std::map<std::string, std::size_t>{{"Logo@Example", png.size()}}));
}

}  // namespace bodies_dovecot_test
}  // namespace quenvale
