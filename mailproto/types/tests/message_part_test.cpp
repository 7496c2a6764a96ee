/*
 * Flattens IMAP body structures into a list of message parts with section numbers, then tests what
 * is derived from a part: file names, decoded text and descriptions. Small builders assemble the
 * body trees that both the flattening tests and the tree text test use. The section path matters
 * throughout: it follows IMAP numbering, links fetched MIME headers to their part, and supplies a
 * file name when nothing better is known.
 */
#include <gtest/gtest.h>

#include "mailproto/imap/body_structure.hpp"
#include "mailproto/types/body_structure_text.hpp"
#include "mailproto/types/message_info.hpp"
#include "mailproto/types/message_part.hpp"

namespace tarnwick {
namespace {

using imap::BodyStructure;

// The type names are passed in upper case and the encoding is lower case, so the tests can see
// that flattening normalises both.
BodyStructure single(std::string type, std::string subtype, imap::BodyParameters params = {},
                     std::optional<std::string> id = std::nullopt) {
  BodyStructure b;
  b.type = std::move(type);
  b.subtype = std::move(subtype);
  b.parameters = std::move(params);
  b.id = std::move(id);
  b.encoding = "7bit";
  b.size = 10;
  return b;
}

BodyStructure multi(std::string subtype, std::vector<BodyStructure> parts) {
  BodyStructure b;
  b.isMultipart = true;
  b.type = "MULTIPART";
  b.subtype = std::move(subtype);
  b.parts = std::move(parts);
  return b;
}

// An embedded message has its own envelope and its body as the one child part. The date with a
// zone comment and the encoded sender name give the summary test something to decode.
BodyStructure message(BodyStructure inner, std::optional<std::string> subject) {
  BodyStructure b = single("MESSAGE", "RFC822");
  b.envelope = imap::Envelope{};
  b.envelope->subject = std::move(subject);
  b.envelope->date = "Tue, 1 Jul 2025 10:00:00 +0200 (CEST)";
  b.envelope->from = {imap::Address{"=?UTF-8?B?SsO2cmc=?=", std::nullopt, "jo", "example.org"}};
  b.parts.push_back(std::move(inner));
  return b;
}

BodyStructure withDisposition(BodyStructure b, std::string type, imap::BodyParameters params = {}) {
  // Disposition is part of the extension data of a body structure, so both are set together.
  b.hasExtensions = true;
  b.disposition = imap::BodyDisposition{std::move(type), std::move(params)};
  return b;
}

std::vector<std::string> sections(const std::vector<MessagePart>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.section.description());
  return out;
}

TEST(MessagePartFlattening, SectionsFollowTheTree) {
  auto one = MessagePart::partsFromBodyStructure(single("TEXT", "PLAIN", {{"CHARSET", "utf-8"}, {"format", "flowed"}}));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].section, Section{1});
  // The charset stays in the content type, while other parameters such as format are dropped.
  EXPECT_EQ(one[0].contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(one[0].encoding, "7BIT");
  EXPECT_EQ(one[0].size, 10);
  one[0].filename = "x.txt";
  // A name is set first, so the empty result cannot come from a missing one: the sole part of a
  // message is not listed.
  EXPECT_TRUE(MessagePart::headerSections(one).empty());

  auto mixed =
      multi("MIXED", {single("TEXT", "PLAIN"), multi("ALTERNATIVE", {single("TEXT", "PLAIN"), single("TEXT", "HTML")}),
                      single("APPLICATION", "PDF", {{"NAME", "a.pdf"}})});
  auto parts = MessagePart::partsFromBodyStructure(mixed);
  // A multipart has no entry of its own but lends its number to its children, hence 2.1 and 2.2
  // without a 2.
  EXPECT_EQ(sections(parts), (std::vector<std::string>{"1", "2.1", "2.2", "3"}));
  EXPECT_EQ(parts[3].contentType, "application/pdf");
  // Just the part with a file name needs its MIME headers.
  EXPECT_EQ(MessagePart::headerSections(parts), std::vector<Section>{(Section{3})});

  auto forwardedMulti =
      multi("MIXED", {single("TEXT", "PLAIN"),
                      message(multi("ALTERNATIVE", {single("TEXT", "PLAIN"), single("TEXT", "HTML")}), "Hi")});
  // The embedded message is listed as 2, and the multipart inside adds no level, so its children
  // follow as 2.1 and 2.2. A body that is not a multipart, as below, counts as part 1 of the
  // message: 2.1.
  EXPECT_EQ(sections(MessagePart::partsFromBodyStructure(forwardedMulti)),
            (std::vector<std::string>{"1", "2", "2.1", "2.2"}));
  auto forwardedSingle = multi("MIXED", {single("TEXT", "PLAIN"), message(single("TEXT", "PLAIN"), "Hi")});
  EXPECT_EQ(sections(MessagePart::partsFromBodyStructure(forwardedSingle)),
            (std::vector<std::string>{"1", "2", "2.1"}));
}

TEST(MessagePartFlattening, EmbeddedMessageSummary) {
  auto parts = MessagePart::partsFromBodyStructure(
      multi("MIXED", {single("TEXT", "PLAIN"), message(single("TEXT", "PLAIN"), "Re: a/b?")}));
  const MessagePart& carrier = parts[1];
  EXPECT_EQ(carrier.contentType, "message/rfc822");
  // The colon, slash and question mark of the subject each become a hyphen.
  EXPECT_EQ(carrier.filename, "Re- a-b-.eml");
  ASSERT_TRUE(carrier.embeddedMessageInfo.has_value());
  const MessageInfo& info = *carrier.embeddedMessageInfo;
  // An embedded message has no position in a mailbox, so its number is 0.
  EXPECT_EQ(info.sequenceNumber, SequenceNumber(0));
  EXPECT_EQ(info.subject, "Re: a/b?");
  EXPECT_EQ(info.from(), "J\u00F6rg <jo@example.org>");
  ASSERT_TRUE(info.date.has_value());
  // 10:00 at +0200 is 08:00 UTC on 1 July 2025; the zone name in parentheses must not upset the
  // parser.
  EXPECT_EQ(info.date->time_since_epoch(), std::chrono::seconds(1751356800));
  EXPECT_TRUE(info.parts.empty());

  for (std::optional<std::string> subject :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" / ")}) {
    auto p = MessagePart::partsFromBodyStructure(message(single("TEXT", "PLAIN"), subject));
    // The slash turns into a hyphen and the spaces around it are trimmed, so this subject still
    // gives a name.
    EXPECT_EQ(p[0].filename, subject == " / " ? "-.eml" : "message.eml");
  }
  // A copy owns its own summary.
  MessagePart copy = carrier;
  // Changing the copy must not reach the original, which would happen if both shared one embedded
  // summary.
  copy.embeddedMessageInfo->subject = "changed";
  EXPECT_EQ(carrier.embeddedMessageInfo->subject, "Re: a/b?");
}

TEST(MessagePartFlattening, FileNameCandidates) {
  struct Case {
    const char* name;
    BodyStructure body;
    std::optional<std::string> filename;
  };
  const std::vector<Case> cases = {
      {"content id of an image", single("IMAGE", "PNG", {}, "<logo123@x>"), "logo123@x"},
      {"calendar", single("TEXT", "CALENDAR"), "invite.ics"},
      {"calendar with a name", single("TEXT", "CALENDAR", {{"name", "meeting.ics"}}), "meeting.ics"},
      {"disposition wins",
       withDisposition(single("APPLICATION", "PDF", {{"NAME", "ct.pdf"}}), "ATTACHMENT", {{"FILENAME", "disp.pdf"}}),
       "disp.pdf"},
      {"parameter order", single("APPLICATION", "PDF", {{"name", "first.pdf"}, {"filename", "second.pdf"}}),
       "first.pdf"},
      {"empty value skipped", single("APPLICATION", "PDF", {{"name", ""}, {"filename", "real.pdf"}}), "real.pdf"},
      {"rfc 2231", withDisposition(single("APPLICATION", "PDF"), "attachment", {{"filename*", "UTF-8''%C3%BCber.pdf"}}),
       "\u00FCber.pdf"},
      {"rfc 2047", single("APPLICATION", "PDF", {{"name", "=?UTF-8?Q?=C3=A9t=C3=A9.pdf?="}}), "\u00E9t\u00E9.pdf"},
      {"nothing", single("APPLICATION", "OCTET-STREAM"), std::nullopt},
  };
  // The disposition's file name comes before the content type's parameters, which are tried in the
  // order sent, skipping empty ones. The calendar default applies just when no name is given, and
  // an image can fall back to its content id without the angle brackets.
  for (const auto& c : cases) {
    auto parts = MessagePart::partsFromBodyStructure(c.body);
    ASSERT_EQ(parts.size(), 1u) << c.name;
    EXPECT_EQ(parts[0].filename, c.filename) << c.name;
  }
  auto withId = message(single("TEXT", "PLAIN"), std::nullopt);
  withId.id = "<abc@x>";
  // For an embedded message the default name is used and the content id is not.
  EXPECT_EQ(MessagePart::partsFromBodyStructure(withId)[0].filename, "message.eml");
  auto disposed = withDisposition(single("TEXT", "PLAIN"), "INLINE");
  EXPECT_EQ(MessagePart::partsFromBodyStructure(disposed)[0].disposition, "inline");
}

TEST(MessagePart, ApplyMIMEHeaders) {
  // This name is a path that has lost its backslashes.
  MessagePart named(Section{2}, "application/pdf", std::nullopt, std::nullopt, std::string("C:Tempx.pdf"));
  MessagePart other(Section{3}, "application/pdf", std::nullopt, std::nullopt, std::string("b.pdf"));
  MessagePart unnamed(Section{4}, "text/plain");
  // The literal is escaped twice: in the header text each backslash is doubled inside the quotes,
  // and parsing reduces it to one.
  const std::unordered_map<Section, std::string> headers = {
      {Section{2}, "Content-Type: application/pdf;\r\n name=\"C:\\\\Temp\\\\x.pdf\"\r\n"},
      {Section{3}, "Content-Disposition: attachment; filename=\"different.pdf\"\r\n"},
      {Section{4}, "Content-Type: text/plain; name=\"n.txt\"\r\n"},
  };
  auto applied = MessagePart::applyMIMEHeaders(headers, {named, other, unnamed});
  // The header's name replaces the known one here because the two agree apart from the
  // backslashes. An unrelated name is not taken over, and a part without a name does not gain one.
  EXPECT_EQ(applied[0].filename, "C:\\Temp\\x.pdf");
  EXPECT_EQ(applied[1].filename, "b.pdf");
  EXPECT_FALSE(applied[2].filename.has_value());
}

TEST(MessagePart, DecodingTextAndNames) {
  MessagePart latin(Section{1}, "text/plain; charset=iso-8859-1", std::nullopt, "quoted-printable");
  latin.data = "caf=E9";
  // decodedData() undoes the transfer encoding but leaves the charset alone, so one Latin-1 byte
  // remains; textContent() then converts it to UTF-8.
  EXPECT_EQ(latin.decodedData(), "caf\xE9");
  EXPECT_EQ(latin.textContent(), "caf\u00E9");
  EXPECT_EQ(latin.declaredCharset(), "iso-8859-1");

  MessagePart unknownCharset(Section{1}, "text/plain; charset=x-nothing");
  unknownCharset.data = "caf\xE9";
  EXPECT_EQ(unknownCharset.textContent(), "caf\u00E9");  // UTF-8 fails, Windows-1252 reads it
  MessagePart base64(Section{1}, "text/plain; charset=utf-8", std::nullopt, "BASE64");
  // The line break after the base64 text must be ignored.
  base64.data = "SMOpbGxv\r\n";
  EXPECT_EQ(base64.textContent(), "H\u00E9llo");
  EXPECT_FALSE(MessagePart(Section{1}, "text/plain").textContent().has_value());
  EXPECT_FALSE(MessagePart(Section{1}, "text/plain").declaredCharset().has_value());
  EXPECT_FALSE(MessagePart(Section{1}, "text/plain; charset=\"utf-8\"").declaredCharset().has_value());

  // Characters that file systems may refuse are removed here, not replaced by hyphens as in
  // embedded message names. If nothing usable is left, the name is built from the section.
  EXPECT_EQ(MessagePart(Section{1}, "x", std::nullopt, std::nullopt, std::string("a:b?c%.txt")).suggestedFilename(),
            "abc.txt");
  EXPECT_EQ(MessagePart(Section{1}, "x", std::nullopt, std::nullopt, std::string(":?*")).suggestedFilename(),
            "part_1.dat");
  // The length 8 is needed because the name holds a zero byte; without it the string would end
  // after "a".
  EXPECT_EQ(MessagePart(Section{1}, "x", std::nullopt, std::nullopt, std::string("a\0b\n.txt", 8)).suggestedFilename(),
            "ab.txt");
  // Path steps must not survive into a suggested name; with separators and dots gone nothing is
  // left.
  EXPECT_EQ(MessagePart(Section{1}, "x", std::nullopt, std::nullopt, std::string("../..")).suggestedFilename(),
            "part_1.dat");
  EXPECT_EQ(MessagePart(Section{1}, "x", std::nullopt, std::nullopt, std::string("/..")).suggestedFilename(),
            "part_1.dat");
  EXPECT_EQ(MessagePart(Section{1}, "x", std::nullopt, std::nullopt, std::string(".bashrc")).suggestedFilename(),
            "bashrc");
  // The section numbers are joined with underscores, and a type with no known extension gets .dat.
  EXPECT_EQ(MessagePart(Section{1, 2}, "application/x-unknown-thing").suggestedFilename(), "part_1_2.dat");
  const std::string pdf = MessagePart(Section{1, 2}, " application/pdf ; name=x").suggestedFilename();
  // rfind with position 0 tests for a prefix, leaving the extension itself open. The spaces and
  // the parameter around the type must not get in the way.
  EXPECT_EQ(pdf.rfind("part_1_2.", 0), 0u);

  MessagePart described(Section{1, 2}, "text/plain");
  // The slot for the file name stays in place when empty, hence four line breaks in a row.
  EXPECT_EQ(described.description(), "Part #1.2\nContent-Type: text/plain\n\n\n\nNo data");
  described.data = "abc";
  described.filename = "f";
  EXPECT_EQ(described.description(), "Part #1.2\nContent-Type: text/plain\n\nFilename: f\n\nData size: 3 bytes");
}

TEST(BodyStructureText, Tree) {
  // Each line ends with an arrow and the part's section path.
  const std::string section = " \u2190 part ";
  auto mixed = multi("MIXED", {single("TEXT", "PLAIN"), single("APPLICATION", "PDF")});
  EXPECT_EQ(bodyStructureTreeText(mixed),
            "\u2514\u2500\u2500 multipart/mixed \u2190 part: (entire message, unnumbered)\n"
            "    \u251C\u2500\u2500 text/plain \u2190 part 1\n"
            "    \u2514\u2500\u2500 application/pdf \u2190 part 2");
  // The root shows no number even when it is the sole part, although flattening gives that part
  // section 1.
  EXPECT_EQ(bodyStructureTreeText(single("TEXT", "PLAIN")),
            "\u2514\u2500\u2500 text/plain \u2190 part: (entire message, unnumbered)");
  auto nested = multi("MIXED", {message(single("TEXT", "PLAIN"), "x"), single("TEXT", "PLAIN")});
  // The vertical bar beneath part 1 continues because part 2 still follows; the last child gets
  // the corner and no bar.
  EXPECT_EQ(bodyStructureTreeText(nested),
            "\u2514\u2500\u2500 multipart/mixed \u2190 part: (entire message, unnumbered)\n"
            "    \u251C\u2500\u2500 message/rfc822 \u2190 part 1\n"
            "    \u2502   \u2514\u2500\u2500 text/plain" +
                section +
                "1.1\n"
                "    \u2514\u2500\u2500 text/plain \u2190 part 2");
  auto nestedMulti =
      multi("MIXED", {message(multi("ALTERNATIVE", {single("TEXT", "PLAIN"), single("TEXT", "HTML")}), "x")});
  // The multipart within the message takes no number of its own, so its second child is 1.2,
  // matching the flattened sections.
  EXPECT_NE(bodyStructureTreeText(nestedMulti).find("text/html" + section + "1.2"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
