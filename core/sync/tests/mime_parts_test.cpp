/*
 * Checks how message parts are sorted into bodies and attachments, and how the bodies are then
 * fetched and decoded. The first tests pass hand-built parts to SyncConversions and compare the
 * attachment decision, the stored record and the cleaned file name. The fetch tests run
 * fetchBodies against an in-memory server that logs each request list, so they can check what was
 * asked for as well as what came back. The last test leaves the server out and joins a plan to a
 * handmade answer.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <stdexcept>

#include "core/sync/body_fetch.hpp"

namespace quenvale {
namespace mime_parts_test {

using tarnwick::MessageInfo;
using tarnwick::MessagePart;
using tarnwick::Section;
using tarnwick::UID;

// Takes the optional fields in the order disposition, file name, Content-ID. Size and encoding are
// not parameters, so a test that needs them sets them on the returned part.
MessagePart part(Section section, std::string type, std::optional<std::string> disposition = std::nullopt,
                 std::optional<std::string> filename = std::nullopt,
                 std::optional<std::string> contentId = std::nullopt) {
  MessagePart p(std::move(section), std::move(type), std::move(disposition), std::nullopt, std::move(filename),
                std::move(contentId));
  return p;
}

// Types and dispositions are matched without regard to case or parameters: "ATTACHMENT; size=3"
// counts as "attachment". A file name alone does not make text an attachment, but for
// message/rfc822 its mere presence does, even when it is empty.
TEST(MimePartsTest, RoleOfEachPart) {
  struct Case {
    MessagePart part;
    bool attachment;
  };
  const std::vector<Case> cases{
      {part({1}, "text/plain; charset=utf-8"), false},
      {part({2}, "text/html"), false},
      {part({1}, "TEXT/PLAIN"), false},
      {part({1}, "message/rfc822"), false},
      {part({1}, "multipart/mixed"), false},
      {part({1}, "text/plain", "attachment"), true},
      {part({1}, "text/plain", "ATTACHMENT; size=3"), true},
      {part({1}, "text/plain", "inline", "notes.txt"), false},
      {part({1}, "text/calendar; method=REQUEST"), true},
      {part({1}, "application/pdf"), true},
      {part({1}, "image/png", "inline", std::nullopt, "<logo>"), true},
      {part({1}, "message/rfc822", std::nullopt, ""), true},
      {part({1}, ""), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SyncConversions::isAttachmentPart(c.part), c.attachment)
        << c.part.contentType << " " << c.part.disposition.value_or("-");
}

// The two text parts under section 1 are bodies and yield no record, so ten parts give eight
// records and records[n] comes from section n + 2.
TEST(MimePartsTest, AttachmentRecords) {
  // The record holds the type in lower case without its parameters, while the encoding keeps its
  // spelling.
  MessagePart pdf = part({2}, "Application/PDF; name=\"r.pdf\"", std::nullopt, "r.pdf");
  pdf.size = 1200;
  pdf.encoding = "BASE64";
  const std::vector<MessagePart> parts{
      part({1, 1}, "text/plain"),
      part({1, 2}, "text/html"),
      pdf,
      part({3}, "image/png", std::nullopt, std::nullopt, " <logo@x> "),
      part({4}, "image/png", "attachment", "logo.png", "<logo2@x>"),
      part({5}, "text/calendar"),
      part({6}, "text/calendar", std::nullopt, "invite.ics"),
      part({7}, "text/calendar", "attachment"),
      part({8}, "image/gif", std::nullopt, std::nullopt, "<>"),
      part({9}, " ; charset=x"),
  };
  const std::vector<SyncedAttachment> records = SyncConversions::attachments(parts);
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[0], (SyncedAttachment{"r.pdf", "application/pdf", 1200, std::nullopt, false, "2", "BASE64"}));
  // Without a file name, one is built from the section and the type: section 3 of image/png gives
  // part_3.png.
  EXPECT_EQ(records[1].filename, "part_3.png");
  EXPECT_EQ(records[1].contentId, "logo@x");
  EXPECT_TRUE(records[1].isInline);
  EXPECT_EQ(records[1].size, 0);
  EXPECT_EQ(records[2].contentId, "logo2@x");
  EXPECT_FALSE(records[2].isInline);  // a Content-ID does not make an attachment inline
  EXPECT_TRUE(records[3].isInline);   // a calendar without name or disposition
  EXPECT_EQ(records[3].section, "5");
  EXPECT_FALSE(records[4].isInline);  // a named calendar
  EXPECT_EQ(records[4].filename, "invite.ics");
  EXPECT_FALSE(records[5].isInline);
  EXPECT_EQ(records[6].contentId, "");  // trims to nothing, stays present
  EXPECT_TRUE(records[6].isInline);
  // Nothing stands before the semicolon in " ; charset=x", so the generic type is used, as for an
  // empty type.
  EXPECT_EQ(records[7].mimeType, "application/octet-stream");
  EXPECT_EQ(SyncConversions::syncedAttachment(part({1}, "")).mimeType, "application/octet-stream");
}

// Separators, colons and control characters are dropped and leading dots go too, so
// "../../.bashrc" becomes "bashrc". A name with nothing left, or none at all, falls back to the
// section with underscores: {1, 2} gives part_1_2.pdf.
TEST(MimePartsTest, FileNamesFromMailCannotActAsPaths) {
  struct Case {
    std::optional<std::string> name;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"../../.bashrc", "bashrc"},  {"/etc/passwd", "etcpasswd"},
      {"..", "part_1_2.pdf"},       {".", "part_1_2.pdf"},
      {"", "part_1_2.pdf"},         {std::nullopt, "part_1_2.pdf"},
      {"a\\b:c.pdf", "abc.pdf"},    {std::string("in\x01voice\n.pdf"), "invoice.pdf"},
      {"report.pdf", "report.pdf"},
  };
  for (const Case& c : cases) {
    const auto record = SyncConversions::syncedAttachment(part({1, 2}, "application/pdf", "attachment", c.name));
    EXPECT_EQ(record.filename, c.expected) << c.name.value_or("(none)");
  }
  // The name has 5,004 bytes; shortening must cut the stem and keep the extension.
  const auto longName =
      SyncConversions::syncedAttachment(part({1}, "application/pdf", "attachment", std::string(5000, 'x') + ".pdf"));
  EXPECT_LE(longName.filename.size(), 255u);
  EXPECT_TRUE(longName.filename.ends_with(".pdf"));
}

MessageInfo info(std::optional<std::uint32_t> uid, std::vector<MessagePart> parts) {
  MessageInfo i;
  if (uid) i.uid = UID(*uid);
  i.parts = std::move(parts);
  return i;
}

// Stands in for the server: records the requests and answers from a table of section bytes.
struct FakeServer {
  // Keyed by UID and section text, such as {10, "1.1"}. A request without an entry is left out of
  // the answer rather than reported as an error.
  std::map<std::pair<std::int64_t, std::string>, std::string> bytes;
  // One element per call, not per part, so its size shows whether the requests went out together.
  std::vector<std::vector<SyncConversions::PartRequest>> calls;
  bool fail = false;

  asio::awaitable<SyncConversions::FetchedParts> fetchPartsPipelined(
      const std::vector<SyncConversions::PartRequest>& requests, std::optional<double> timeoutSeconds) {
    calls.push_back(requests);
    EXPECT_FALSE(timeoutSeconds.has_value());
    if (fail) throw std::runtime_error("connection lost");
    SyncConversions::FetchedParts answer;
    for (const auto& r : requests) {
      const auto found = bytes.find({r.uid, r.section.description()});
      if (found != bytes.end()) answer[r.uid].emplace_back(r.section, found->second);
    }
    co_return answer;
  }
};

// The messages are dropped before the fetch runs: the call must not keep a reference to them.
std::map<std::int64_t, FetchedBody> run(std::vector<MessageInfo> infos, FakeServer& server) {
  asio::io_context io;
  // An asio awaitable does not run its body until it is spawned, so clearing the list before
  // io.run() leaves any reference kept in the coroutine dangling.
  auto fetch = fetchBodies(infos, server);
  infos.clear();
  infos.shrink_to_fit();
  auto future = asio::co_spawn(io, std::move(fetch), asio::use_future);
  // Returns once the coroutine has ended, so the future is ready below; get() then rethrows
  // whatever the fetch threw.
  io.run();
  return future.get();
}

TEST(BodyFetchTest, ChoosesTextAndHtmlAndDecodesThem) {
  MessagePart qp = part({1, 1}, "text/plain; charset=iso-8859-1");
  qp.encoding = "quoted-printable";
  MessagePart b64 = part({1, 2}, "text/html; charset=utf-8");
  b64.encoding = "base64";
  const std::vector<MessageInfo> infos{
      info(10, {qp, b64, part({2}, "application/pdf", "attachment", "a.pdf")}),
      // Only the first HTML part; a named text part is still a body candidate, asked for before the HTML.
      info(11, {part({1}, "text/html"), part({2}, "text/html"), part({3}, "text/plain", std::nullopt, "notes.txt")}),
      info(std::nullopt, {part({1}, "text/plain")}),
      info(12, {part({1}, "text/plain", "attachment", "log.txt"), part({2}, "text/plain")}),
      info(13, {part({1}, "text/plain")}),  // not answered
      info(10, {part({1}, "text/plain")}),  // a repeated UID is planned once
  };
  FakeServer server;
  // Section 1 of message 12 is an attached log. It has bytes here so that fetching it by mistake
  // would show up in the result.
  server.bytes = {{{10, "1.1"}, "caf=E9"},
                  {{10, "1.2"}, "PHA+aMOpPC9wPg=="},
                  {{11, "1"}, "<b>hi</b>"},
                  {{12, "2"}, "body"},
                  {{12, "1"}, "attached log"}};
  const auto bodies = run(infos, server);

  ASSERT_EQ(server.calls.size(), 1u);
  // Requests follow the order of the messages, with plain text before HTML inside each one:
  // message 11 asks for section 3 before section 1.
  const std::vector<SyncConversions::PartRequest> expected{{10, Section{1, 1}}, {10, Section{1, 2}}, {11, Section{3}},
                                                           {11, Section{1}},    {12, Section{2}},    {13, Section{1}}};
  EXPECT_EQ(server.calls[0], expected);
  EXPECT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies.at(10), (FetchedBody{"café", "<p>hé</p>"}));
  // The text section was requested but has no bytes on the server, so the text stays absent while
  // the HTML is still returned.
  EXPECT_EQ(bodies.at(11), (FetchedBody{std::nullopt, "<b>hi</b>"}));
  EXPECT_EQ(bodies.at(12), (FetchedBody{"body", std::nullopt}));
  EXPECT_FALSE(bodies.contains(13));
}

TEST(BodyFetchTest, NothingToFetchSendsNothingAndErrorsPropagate) {
  FakeServer server;
  // The first message has no body part and the second has no UID to fetch by, so neither gives a
  // request.
  const std::vector<MessageInfo> none{info(1, {part({1}, "application/pdf")}),
                                      info(std::nullopt, {part({1}, "text/plain")})};
  EXPECT_TRUE(run(none, server).empty());
  EXPECT_TRUE(run({}, server).empty());
  // Even a call with an empty request list would have been logged, so the server must not be
  // called at all.
  EXPECT_TRUE(server.calls.empty());

  server.fail = true;
  EXPECT_THROW(run({info(1, {part({1}, "text/plain")})}, server), std::runtime_error);
}

TEST(BodyFetchTest, AnswersAreMatchedBySectionAndUnplannedUidsIgnored) {
  const auto plan = SyncConversions::planBodyFetch({info(5, {part({1}, "text/plain"), part({2}, "text/html")})});
  SyncConversions::FetchedParts answer;
  // The HTML section comes first and the text section is missing, so matching by position would
  // file the HTML as text. Section 3 was not planned and is dropped.
  answer[5] = {{Section{2}, "<i>x</i>"}, {Section{3}, "stray"}};
  answer[99] = {{Section{1}, "not asked for"}};
  const auto bodies = SyncConversions::fetchedBodies(plan, answer);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies.at(5), (FetchedBody{std::nullopt, "<i>x</i>"}));
}

}  // namespace mime_parts_test
}  // namespace quenvale
