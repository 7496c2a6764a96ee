// The EML reader and writer, part headers, header summaries, embedded messages and conversions.
#include <gtest/gtest.h>

#include "mailproto/mime/header_fields.hpp"
#include "mailproto/mime/part_headers.hpp"
#include "mailproto/mime/tests/oracle.hpp"
#include "mailproto/types/eml.hpp"
#include "mailproto/types/message_conversion.hpp"
#include "mailproto/types/message_headers.hpp"
#include "mailproto/types/message_part_headers.hpp"

using namespace tarnwick;

namespace {

// Turns each LF into CRLF so that the literals stay readable. The input must use bare LF: an
// existing CRLF would come out as CR CR LF.
std::string crlf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\r\n";
    else
      out += c;
  }
  return out;
}

// Joins the section paths in part order, such as "1 2.1 2.2 3", so that one comparison checks the
// count, order and nesting of the parts.
std::string sections(const Message& message) {
  std::string out;
  for (const auto& part : message.parts()) out += (out.empty() ? "" : " ") + part.section.description();
  return out;
}

// Gives a part the data "x" unless told otherwise, so a test names only the fields it is about.
// The two values fixed at nullopt cannot be set through this helper.
MessagePart part(std::vector<std::int64_t> section, std::string type,
                 std::optional<std::string> disposition = std::nullopt,
                 std::optional<std::string> filename = std::nullopt,
                 std::optional<std::string> contentId = std::nullopt,
                 std::optional<std::string> data = std::string("x")) {
  return MessagePart(Section(section), std::move(type), std::move(disposition), std::nullopt, std::move(filename),
                     std::move(contentId), std::nullopt, std::move(data));
}

}  // namespace

TEST(MessageHeaders, SummaryFromHeaderMap) {
  const auto headers = parseHeaders(
      "Subject: =?utf-8?q?caf=C3=A9?=\nFrom: A <a@x.org>\nTo: b@x.org, c@x.org\nDate: Tue, 2 Jan 2024 03:04:05 +0000\n"
      "Message-ID: <id@x.org>\nIn-Reply-To: <p@x.org>\nContent-Type: text/plain\nX-Mailer: test");
  const MessageInfo info = messageInfoFromHeaders(headers);
  EXPECT_EQ(info.subject, "caf\xC3\xA9");
  EXPECT_EQ(info.toAddresses.size(), 2u);
  EXPECT_TRUE(info.date);
  EXPECT_EQ(info.messageId, MessageID("id", "x.org"));
  // In-Reply-To does not reach its own field here; it stays as raw text in additionalFields under
  // its lower-case name. The count of 2 is that field and X-Mailer, so Content-Type is not kept
  // there.
  EXPECT_FALSE(info.inReplyTo);
  ASSERT_TRUE(info.additionalFields);
  EXPECT_EQ(info.additionalFields->size(), 2u);
  EXPECT_EQ(info.additionalFields->at("in-reply-to"), "<p@x.org>");
  // When nothing is left over, the map is absent rather than empty.
  EXPECT_FALSE(messageInfoFromHeaders(parseHeaders("Subject: s\nContent-Type: x\nMIME-Version: 1.0")).additionalFields);
}

TEST(EMLReader, Structure) {
  // Input made only of blank lines has no message in it and is an error, the same as empty input.
  // Blank lines in front of a real header are skipped, with either kind of line end.
  EXPECT_THROW(EMLParser::parse("\r\n\r\n"), EMLParserError);
  EXPECT_THROW(EMLParser::parse(""), EMLParserError);
  const Message leading = EMLParser::parse("\r\n\nSubject: s\n\nbody");
  EXPECT_EQ(leading.header().subject, "s");
  EXPECT_EQ(leading.parts().at(0).data, "body");

  // A first line without a colon gives no header field, but it still counts as the header block:
  // the body starts after the first blank line and the type falls back to text/plain.
  const Message noColon = EMLParser::parse("just some text\n\nafter the blank");
  EXPECT_FALSE(noColon.header().subject);
  EXPECT_EQ(noColon.parts().at(0).contentType, "text/plain");
  EXPECT_EQ(noColon.parts().at(0).data, "after the blank");

  // Packs several traps into one message: text before the first and after the last delimiter,
  // blanks and a tab after delimiters, a quoted and an unquoted boundary, an upper-case
  // disposition with a blank before its semicolon, and a further "--o" after the closing "--o--",
  // which must not open a part.
  const std::string nested = crlf(
      "From: a@x.org\nContent-Type: multipart/mixed; boundary=\"o\"\n\npreamble\n--o\nContent-Type: text/plain\n\n"
      "first\n\n--o\t \nContent-Type: multipart/alternative; boundary=i\n\n--i\n\nplain\n--i\nContent-Type: "
      "text/html\n\n"
      "<p>x</p>\n--i--\n--o\nContent-Type: application/pdf; name=\"r.pdf\"\nContent-Disposition: ATTACHMENT ; "
      "filename=\"a.pdf\"\n"
      "Content-Transfer-Encoding:  base64 \nContent-ID: <cid@x>\n\nJVBERg==\n--o-- \nepilogue\n--o\nignored\n");
  const Message message = EMLParser::parse(nested);
  // The inner multipart takes the number 2 but is not a part of its own in the list; only its
  // children 2.1 and 2.2 appear.
  EXPECT_EQ(sections(message), "1 2.1 2.2 3");
  EXPECT_EQ(message.parts()[0].data, "first\r\n");  // only the line end before the delimiter goes
  // This part has a blank line right after its delimiter, so its type is the default and it has no
  // encoding.
  EXPECT_EQ(message.parts()[1].contentType, "text/plain");
  EXPECT_FALSE(message.parts()[1].encoding);
  const auto& pdf = message.parts()[3];
  // The name parameter is taken out of the stored type, and the filename of the disposition wins
  // over it: "a.pdf", not "r.pdf".
  EXPECT_EQ(pdf.contentType, "application/pdf");
  EXPECT_EQ(pdf.filename, "a.pdf");
  EXPECT_EQ(pdf.disposition, "attachment");
  EXPECT_EQ(pdf.encoding, "base64");
  // The angle brackets are not part of the stored content id.
  EXPECT_EQ(pdf.contentId, "cid@x");
  // The reader keeps the transfer-encoded text as it is; decoding is left to the user of the part,
  // who needs the encoding field for it.
  EXPECT_EQ(pdf.data, "JVBERg==");

  // Without a closing delimiter the last part runs to the end of the input. Both trailing line
  // ends go in that case, while a part ended by a delimiter loses only one.
  const Message unclosed =
      EMLParser::parse("Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b\n\ntwo\r\n\r\n");
  EXPECT_EQ(unclosed.parts().back().data, "two");
  // A line that starts with the delimiter but goes on with other characters is content, so "--bx"
  // does not end a part whose boundary is "b".
  const Message longer =
      EMLParser::parse("Content-Type: multipart/mixed; boundary=b\n\n--b\n\n--bx not a delimiter\n--b--");
  EXPECT_EQ(longer.parts().size(), 1u);
  EXPECT_EQ(longer.parts()[0].data, "--bx not a delimiter");

  // RFC 2046 allows at most 70 characters in a boundary. With 71 it is not used for splitting, and
  // the body stays one part that keeps its multipart type.
  const std::string boundary71(71, 'b');
  const Message tooLong = EMLParser::parse("Content-Type: multipart/mixed; boundary=" + boundary71 + "\n\nwhole body");
  EXPECT_EQ(tooLong.parts().at(0).contentType, "multipart/mixed");
  EXPECT_EQ(tooLong.parts().at(0).data, "whole body");
  // An empty multipart body gives no parts, but a body with text and no delimiter gives one, so
  // that the text is not lost.
  EXPECT_TRUE(EMLParser::parse("Content-Type: multipart/mixed; boundary=b\n\n").parts().empty());
  EXPECT_EQ(EMLParser::parse("Content-Type: multipart/mixed; boundary=b\n\nno delimiter").parts().size(), 1u);
  // A body part that starts with text keeps that text; a digest part without type is a message.
  const Message textFirst =
      EMLParser::parse("Content-Type: multipart/digest; boundary=b\n\n--b\nNo header here\n\nmore\n--b--");
  EXPECT_EQ(textFirst.parts().at(0).data, "No header here\n\nmore");
  EXPECT_EQ(textFirst.parts().at(0).contentType, "message/rfc822");
}

// Pins how the start of a body part is judged to be header or text. Blanks, tabs or a fold between
// a field name and its colon are accepted. A name with a blank inside, as in "Hello world:", or a
// first line without a colon that is not continued by a fold makes the whole part text, including
// the blank line that would otherwise end a header.
TEST(EMLReader, BodyPartHeadersInObsoleteSyntaxAreHeaders) {
  struct Case {
    const char* name;
    std::string part;  // between the delimiters
    std::string contentType, data;
  };
  const std::vector<Case> cases{
      {"blank before the colon", "Content-Type : text/html\n\n<p>x</p>", "text/html", "<p>x</p>"},
      {"tab before the colon", "Content-Type\t: text/html\n\n<p>x</p>", "text/html", "<p>x</p>"},
      {"folded first line", "Content-Type:\n text/html;\n charset=utf-8\n\n<p>x</p>", "text/html; charset=utf-8",
       "<p>x</p>"},
      {"name folded before the colon", "Content-Type\n : text/html\n\n<p>x</p>", "text/html", "<p>x</p>"},
      {"text first", "Dear Sam,\nsee below\n\nmore", "text/plain", "Dear Sam,\nsee below\n\nmore"},
      {"text with a colon later", "Hello world: a note\n\nmore", "text/plain", "Hello world: a note\n\nmore"},
      {"name alone on a line", "Subject\nnot folded\n\nmore", "text/plain", "Subject\nnot folded\n\nmore"},
  };
  for (const auto& c : cases) {
    // The line end added before "--b--" belongs to the delimiter, so the expected data does not
    // have it.
    const Message message = EMLParser::parse("Content-Type: multipart/mixed; boundary=b\n\n--b\n" + c.part + "\n--b--");
    ASSERT_EQ(message.parts().size(), 1u) << c.name;
    EXPECT_EQ(message.parts()[0].contentType, c.contentType) << c.name;
    EXPECT_EQ(message.parts()[0].data, c.data) << c.name;
  }
}

// Shows that the depth and part limits cut the result short instead of raising an error.
TEST(EMLReader, LimitsBoundDepthAndParts) {
  std::string deep = "Content-Type: multipart/mixed; boundary=b0\n\n";
  // Each turn opens one more multipart inside the previous one, so 200 are nested and the leaf
  // would have a section of 200 numbers.
  for (int i = 1; i < 200; ++i)
    deep += "--b" + std::to_string(i - 1) + "\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n";
  deep += "--b199\n\nleaf\n";
  const Message message = EMLParser::parse(deep, EMLParserLimits{16, 100, 1024 * 1024});
  ASSERT_EQ(message.parts().size(), 1u);
  // At the depth limit of 16 the remaining text is kept as one unsplit part. It still has its
  // multipart type, since its header was read but its body was not taken apart.
  EXPECT_EQ(message.parts()[0].section.numbers.size(), 16u);
  EXPECT_EQ(message.parts()[0].contentType, "multipart/mixed");
  std::string wide = "Content-Type: multipart/mixed; boundary=b\n\n";
  // Of these 500 parts the first 100 are kept, as the second limit says, and the rest are dropped.
  for (int i = 0; i < 500; ++i) wide += "--b\n\npart\n";
  EXPECT_EQ(EMLParser::parse(wide, EMLParserLimits{16, 100, 1024 * 1024}).parts().size(), 100u);
}

TEST(PartHeaders, LinesSubtypeAndGroups) {
  // The line end at the end of the type must go, or the header would break off before the name
  // parameter. The name is not ASCII, so both parameters take the extended form with
  // percent-encoded UTF-8: the two bytes C3 A9 become %C3%A9.
  EXPECT_EQ(mimePartHeader(part({1}, "text/plain\r\n", "inline", std::string("caf\xC3\xA9.txt"), std::string("id"))),
            "Content-Type: text/plain; name*=UTF-8''caf%C3%A9.txt\r\nContent-Disposition: inline; "
            "filename*=UTF-8''caf%C3%A9.txt\r\nContent-ID: <id>\r\n");
  // Without a disposition no Content-Disposition line is written, and the name parameter alone
  // carries the filename.
  EXPECT_EQ(mimePartHeader(part({1}, "text/plain", std::nullopt, std::string("a.txt"))),
            "Content-Type: text/plain; name=\"a.txt\"\r\n");
  // Text and HTML without filenames count as two renderings of one content.
  EXPECT_EQ(multipartSubtype({part({1}, "text/plain"), part({2}, "text/html")}), "alternative");
  EXPECT_EQ(
      multipartSubtype({part({1}, "text/html"), part({2}, "image/png", "inline", std::nullopt, std::string("c"))}),
      "related");
  EXPECT_EQ(multipartSubtype({part({1}, "text/plain"), part({2}, "application/pdf")}), "mixed");
  // A text body with a text attachment is not an alternative rendering.
  EXPECT_EQ(multipartSubtype({part({1}, "text/plain"), part({2}, "text/csv", "attachment", std::string("a.csv"))}),
            "mixed");
  // A filename is enough to make a text part count as a file, even without a disposition.
  EXPECT_EQ(multipartSubtype({part({1}, "text/plain"), part({2}, "text/calendar", std::nullopt, std::string("i.ics"))}),
            "mixed");
  // Two parts of the same text type are not alternatives to each other, so both have to be shown.
  EXPECT_EQ(multipartSubtype({part({1}, "text/plain"), part({2}, "text/plain")}), "mixed");
  // Parts are grouped by the first number of their section: 2.1 and 2.2 share a group, which
  // leaves three groups for four parts.
  const auto groups = groupPartsBySection({part({1}, "a"), part({2, 1}, "b"), part({2, 2}, "c"), part({3}, "d")});
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[1].size(), 2u);
  // The lone byte E9 is not valid UTF-8, so the text is read as a single-byte charset, where E9 is
  // an accented e, and returned as UTF-8.
  EXPECT_EQ(decodePartText("caf\xE9"), "caf\xC3\xA9");
}

TEST(EMLWriter, HeadersAndStructure) {
  MessageInfo info;
  info.fromAddresses = {AddressListEntry::mailbox(EmailAddress("A", "a@x.org"))};
  // A Reply-To equal to From is redundant, and the expected text below has no such line.
  info.replyToAddresses = info.fromAddresses;
  info.subject = "caf\xC3\xA9";
  // The lower-case name is written as X-Mailer. List-Id comes first because the map sorts a
  // capital L before a small x.
  info.additionalFields = std::map<std::string, std::string>{{"x-mailer", "t"}, {"List-Id", "l"}};
  const std::string noParts = EMLSerializer::serialize(Message(info, {}));
  EXPECT_EQ(noParts,
            "From: A <a@x.org>\r\nSubject: =?UTF-8?B?Y2Fmw6k=?=\r\nMIME-Version: 1.0\r\nList-Id: l\r\n"
            "X-Mailer: t\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n");
  const std::string single = EMLSerializer::serialize(
      Message(info, {part({1}, "text/plain", std::nullopt, std::nullopt, std::nullopt, std::string("hi"))}));
  EXPECT_TRUE(single.ends_with("X-Mailer: t\r\nContent-Type: text/plain\r\n\r\nhi"));

  // 8-bit and binary data are written byte for byte, never re-encoded.
  const std::string latin1 =
      "Gr\xFC\xDF"
      "e";
  // The explicit length is needed because the data starts with a NUL, which would otherwise end
  // the literal at once.
  const std::string binary("\x00\xFF\xFE\x80", 4);
  const Message eight(
      info, {part({1}, "text/plain; charset=iso-8859-1", std::nullopt, std::nullopt, std::nullopt, latin1),
             part({2}, "application/octet-stream", "attachment", std::string("b.bin"), std::nullopt, binary)});
  const std::string written = EMLSerializer::serialize(eight);
  // Searching for the bytes between the blank line and the next delimiter shows that nothing was
  // converted or added around them.
  EXPECT_NE(written.find("\r\n\r\n" + latin1 + "\r\n--"), std::string::npos);
  const Message back = EMLParser::parse(written);
  ASSERT_EQ(back.parts().size(), 2u);
  EXPECT_EQ(back.parts()[0].data, latin1);
  EXPECT_EQ(back.parts()[1].data, binary);
  EXPECT_NE(written.find("multipart/mixed"), std::string::npos);
  EXPECT_NE(EMLSerializer::serialize(eight), written);  // new boundaries every time

  // Found by fuzzing: a stored field name with control characters must not become "To".
  MessageInfo odd;
  // Without its two control bytes this name would read "to". The whole field is left out, so its
  // address may not appear anywhere in the output.
  odd.additionalFields = std::map<std::string, std::string>{{std::string("t\x01\0o", 4), "x@example.com"}};
  EXPECT_EQ(EMLSerializer::serialize(Message(odd, {})).find("x@example.com"), std::string::npos);

  // Hyphens at the ends or doubled are part of the name: such a field never becomes an
  // address field of the written message.
  struct Case {
    std::string stored, written;
  };
  // Only the case of the letters changes: the first letter of each piece between hyphens becomes a
  // capital, and each hyphen stays in its place.
  for (const Case& c : std::vector<Case>{{"-to", "-To: "},
                                         {"to--", "To--: "},
                                         {"from-", "From-: "},
                                         {"x--spam-score", "X--Spam-Score: "},
                                         {"-", "-: "}}) {
    MessageInfo fields;
    fields.additionalFields = std::map<std::string, std::string>{{c.stored, "r@example.com"}};
    const std::string text = EMLSerializer::serialize(Message(fields, {}));
    // The leading line end makes sure that the name starts its line, so a stray "To: " inside a
    // longer name cannot satisfy the search.
    EXPECT_NE(text.find("\r\n" + c.written + "r@example.com\r\n"), std::string::npos) << c.stored << ": " << text;
    EXPECT_TRUE(EMLParser::parse(text).header().toAddresses.empty()) << c.stored;
    EXPECT_TRUE(EMLParser::parse(text).header().fromAddresses.empty()) << c.stored;
  }
}

TEST(EMLWriter, DeepNestingWritesEachPartOnce) {
  // A leaf 62 multiparts deep: the output holds its data once, and reads back to the same
  // section with the same bytes.
  const std::string leaf(1024 * 1024, 'x');
  std::vector<std::int64_t> numbers(62, 1);
  numbers.push_back(2);
  // The leaf and its sibling differ only in the last number and so share all enclosing multiparts.
  // The sibling is needed because the reader numbers parts by position: the leaf can come back as
  // 2 only if a part 1 is written before it.
  std::vector<std::int64_t> sibling(62, 1);
  sibling.push_back(1);
  const Message deep(MessageInfo{},
                     {part(sibling, "text/plain", std::nullopt, std::nullopt, std::nullopt, std::string("a")),
                      part(numbers, "application/octet-stream", std::nullopt, std::nullopt, std::nullopt, leaf)});
  const std::string written = EMLSerializer::serialize(deep);
  // The spare 64 KiB leave room for the headers and delimiters of 62 levels, but a second copy of
  // the 1 MiB leaf would go far beyond them.
  EXPECT_LT(written.size(), leaf.size() + 64 * 1024);
  const Message back = EMLParser::parse(written);
  ASSERT_EQ(back.parts().size(), 2u);
  EXPECT_EQ(back.parts()[1].section.numbers, numbers);
  EXPECT_EQ(back.parts()[1].data, leaf);
}

TEST(EMLReader, AbsurdlyLargeHeadersAreRefusedWithAClearError) {
  EMLParserLimits limits;
  limits.maximumHeaderBytes = 64;
  const std::string subject = "Subject: " + std::string(100, 's') + "\r\n\r\nbody";
  // The outer header is 41 bytes long and passes the limit of 64, so the error for this text has
  // to come from the header of the part. The Subject case covers the message header itself.
  const std::string partHeader =
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nX-Long: " + std::string(100, 'x') +
      "\r\n\r\ndata\r\n--b--";
  for (const std::string& text : {subject, partHeader}) {
    try {
      EMLParser::parse(text, limits);
      // ADD_FAILURE lets the loop go on to the second text, where FAIL would leave the test.
      ADD_FAILURE() << "no error for " << text.substr(0, 40);
    } catch (const EMLParserError& error) {
      EXPECT_EQ(error.kind(), EMLParserError::Kind::headerTooLarge);
      EXPECT_NE(std::string(error.what()).find("larger than the limit of 64 bytes"), std::string::npos);
    }
  }
  // This header line has 9 + 40 = 49 bytes, which is under the limit.
  EXPECT_EQ(EMLParser::parse("Subject: " + std::string(40, 's') + "\r\n\r\nbody", limits).parts().size(), 1u);
}

TEST(EMLWriter, RoundTripKeepsSectionsAndData) {
  // The source mixes a part without a header, a nested multipart and a base64 attachment, so the
  // writer has to rebuild the nesting from the section numbers alone.
  const std::string source = crlf(
      "From: a@x.org\nTo: b@x.org\nSubject: s\nContent-Type: multipart/mixed; boundary=o\n\n--o\n\nfirst\n"
      "--o\nContent-Type: multipart/alternative; boundary=i\n\n--i\nContent-Type: text/plain\n\nplain\n--i\n"
      "Content-Type: text/html\n\n<p>x</p>\n--i--\n--o\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n"
      "Content-Disposition: attachment; filename=\"p.png\"\n\niVBORw0KGgo=\n--o--\n");
  const Message first = EMLParser::parse(source);
  const Message second = EMLParser::parse(EMLSerializer::serialize(first));
  EXPECT_EQ(sections(second), "1 2.1 2.2 3");
  // The loop indexes both lists with one counter, so a difference in length has to stop the test
  // here.
  ASSERT_EQ(first.parts().size(), second.parts().size());
  for (std::size_t i = 0; i < first.parts().size(); ++i) {
    EXPECT_EQ(first.parts()[i].data, second.parts()[i].data);
    EXPECT_EQ(first.parts()[i].filename, second.parts()[i].filename);
    // Data is compared in its encoded form, so the encoding has to survive along with it; either
    // one changed alone would alter the decoded content.
    EXPECT_EQ(first.parts()[i].encoding, second.parts()[i].encoding);
  }
  EXPECT_EQ(first.header().toAddresses, second.header().toAddresses);
}

TEST(EMLWriter, AHeaderWithControlCharactersSaysTheSameWhenReadAgain) {
  // The writer leaves control characters out of a part's fields: the reader reads them so too,
  // or a type that was one opaque part would come back as a multipart of other parts.
  struct Case {
    const char* name;
    std::string source;
  };
  // The first literal is split after \x1f because the b of "boundary" would otherwise be taken as
  // another hex digit. Without the controls the types read "multipart/" and "multipart/mixed", so
  // a reader that kept them would see a single part the first time and a multipart the second
  // time.
  const std::vector<Case> cases{
      {"a control inside the type of the message",
       "Content-Type:multipart\b/;\x1f"
       "boundary=i\r\n\r\n--i\r\nContent-Type: text/plain\r\n\r\nx\r\n--i--\r\n"},
      {"a control inside the type of a part",
       crlf("Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart\x01/mixed; boundary=i\n\n"
            "--i\n\nfirst\n--i\n\nsecond\n--i--\n--o--\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Message first = EMLParser::parse(c.source);
    const Message second = EMLParser::parse(EMLSerializer::serialize(first));
    // The second reading is compared with the first and not with a fixed list: the rule under test
    // is that reader and writer agree.
    EXPECT_EQ(sections(second), sections(first));
    ASSERT_EQ(first.parts().size(), second.parts().size());
    for (std::size_t i = 0; i < first.parts().size(); ++i) {
      EXPECT_EQ(first.parts()[i].contentType, second.parts()[i].contentType);
      EXPECT_EQ(first.parts()[i].data, second.parts()[i].data);
    }
  }
}

TEST(EmbeddedMessages, RenumberedParts) {
  MessageInfo inner;
  inner.subject = "inner";
  MessagePart carrier = part({2}, "message/rfc822");
  carrier.embeddedMessageInfo = inner;
  MessagePart nestedCarrier = part({2, 2}, "message/rfc822");
  MessageInfo deeper;
  deeper.subject = "deeper";
  nestedCarrier.embeddedMessageInfo = deeper;
  // Section 2 carries a message whose own part 2 carries another one, so the nested carrier is 2.2
  // here and its only part is 2.2.1.
  const Message outer(MessageInfo{}, {part({1}, "text/plain"), carrier, part({2, 1}, "text/plain"), nestedCarrier,
                                      part({2, 2, 1}, "text/html")});
  const auto embedded = embeddedMessagesWithParts(outer);
  // Only the outermost carrier is listed. The one at 2.2 belongs to the embedded message and is
  // found by asking that message in turn.
  ASSERT_EQ(embedded.size(), 1u);
  EXPECT_EQ(embedded[0].part.section, Section({2}));
  // The carrier's prefix is cut off each section: 2.1 becomes 1, 2.2 becomes 2 and 2.2.1 becomes
  // 2.1.
  EXPECT_EQ(sections(embedded[0].message), "1 2 2.1");
  EXPECT_EQ(embedded[0].message.header().subject, "inner");
  const auto second = embeddedMessages(embedded[0].message);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(sections(second[0]), "1");
  EXPECT_EQ(second[0].header().subject, "deeper");
  // The type message/rfc822 is not enough: this part has neither embedded header information nor
  // parts below it, so there is no message to return.
  EXPECT_TRUE(embeddedMessages(Message(MessageInfo{}, {part({1}, "text/plain"), part({2}, "message/rfc822")})).empty());
}

TEST(Conversions, FetchedToOutgoingAndBack) {
  MessageInfo info;
  // An outgoing mail needs a sender, so a message without any From address cannot be converted.
  EXPECT_THROW(Email{Message(info, {})}, ConversionError);
  // Neither an invalid entry nor an empty group holds an address. The error then shows the entries
  // as header text, with the empty group as "Empty:;".
  info.fromAddresses = {AddressListEntry::invalid("junk"), AddressListEntry::group("Empty", {})};
  try {
    Email email{Message(info, {})};
    FAIL();
  } catch (const ConversionError& e) {
    EXPECT_EQ(e.description(), "Could not parse sender address: junk, Empty:;");
  }
  // The first member of a group can serve as the sender, as the check on email.sender shows.
  info.fromAddresses = {
      AddressListEntry::group("G", {EmailAddress("One", "1@x.org"), EmailAddress(std::nullopt, "2@x.org")})};
  // The keys Date and date differ only in case and would give the same field twice. Only one is
  // kept, here the lower-case one, which comes later in the map's order. References is not carried
  // over at all.
  info.additionalFields =
      std::map<std::string, std::string>{{"x-custom", "v"}, {"date", "lower"}, {"Date", "upper"}, {"References", "r"}};
  const Message fetched(info,
                        {part({1}, "text/plain", std::nullopt, std::nullopt, std::nullopt, std::string("body")),
                         part({2}, "image/png", "inline", std::string("i.png"), std::string("c1"), std::string("PNG")),
                         part({3}, "image/gif", std::nullopt, std::nullopt, std::string("c2"), std::string("GIF"))});
  const Email email(fetched);
  EXPECT_EQ(email.sender, EmailAddress("One", "1@x.org"));
  EXPECT_EQ(email.textBody, "body");
  ASSERT_TRUE(email.additionalHeaders);
  EXPECT_EQ(email.additionalHeaders->count("x-custom"), 1u);
  EXPECT_EQ(email.additionalHeaders->count("date"), 1u);
  EXPECT_EQ(email.additionalHeaders->count("Date"), 0u);
  EXPECT_EQ(email.additionalHeaders->count("References"), 0u);
  ASSERT_TRUE(email.attachments);
  // The PNG is inline by its disposition; the GIF has none, and its content id alone makes it
  // inline.
  for (const auto& a : *email.attachments) EXPECT_TRUE(a.isInline) << a.filename;

  // With an empty text body no empty text part is written: the HTML becomes the only part and
  // takes section 1.
  Email outgoing(EmailAddress(std::nullopt, "a@x.org"), {}, {}, {}, "s", "", std::string("<p>h</p>"));
  const Message converted = messageFromEmail(outgoing);
  ASSERT_EQ(converted.parts().size(), 1u);
  EXPECT_EQ(converted.parts()[0].contentType, "text/html");
  EXPECT_EQ(converted.parts()[0].section, Section({1}));

  // The body is one character longer than the 100 that the description shows, so it is cut and
  // marked with dots. Exactly 100 characters, tried at the end, are shown whole.
  Email described(EmailAddress("A", "a@x.org"), {EmailAddress(std::nullopt, "b@x.org")}, {}, {}, "S",
                  std::string(101, 't'));
  described.attachments = std::vector<Attachment>{{"f.png", "image/png", "1234", std::string("cid"), true}};
  EXPECT_EQ(described.debugDescription(),
            "Email {\n  From: A <a@x.org>\n  To: b@x.org\n  Subject: S\n  Text Body: " + std::string(100, 't') +
                "...\n  Attachments: 1 {\n    f.png (image/png, 4 bytes) (inline) contentID: cid\n  }\n}");
  described.textBody = std::string(100, 't');
  EXPECT_EQ(described.debugDescription().find("..."), std::string::npos);
}

// Compares the reader with Python's reading of the same files, part by part: the section, the type
// and, except for embedded messages, the data.
TEST(PythonOracle, MIMETreeMatchesCorpus) {
  if (!oracle::available()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  std::size_t compared = 0;
  for (const char* folder : {"fixtures/python", "fixtures/own"}) {
    for (const auto& entry : std::filesystem::directory_iterator(oracle::sourceDirectory() / folder)) {
      // msg_33 names its boundary only in RFC 2231 form (boundary*=), which the reader does not
      // take as a boundary; its body stays one part.
      // msg_15 nests two multiparts with one and the same boundary, which has no one reading;
      // msg_37 has empty body parts (delimiter lines back to back), which Python drops;
      // msg_38 and msg_39 repeat boundaries inside content (RFC 2046 forbids it); msg_35
      // has a header line without a colon, which both readers skip differently; msg_19 has no
      // header at all (its text up to the first blank line is read as header lines).
      const auto name = entry.path().filename();
      if (name == "msg_33.txt" || name == "msg_15.txt" || name == "msg_37.txt" || name == "msg_38.txt" ||
          name == "msg_39.txt" || name == "msg_35.txt" || name == "msg_19.txt")
        continue;
      const std::string data = oracle::readFile(entry.path());
      const auto expected = oracle::run("tree", data);
      ASSERT_TRUE(expected) << entry.path();
      const Message message = EMLParser::parse(data);
      const auto& theirs = (*expected)["parts"];
      // The counts must agree before the loop, which uses the index of Python's list for both
      // sides.
      ASSERT_EQ(message.parts().size(), theirs.size()) << entry.path();
      for (std::size_t i = 0; i < theirs.size(); ++i) {
        const auto& ours = message.parts()[i];
        EXPECT_EQ(ours.section.description(), theirs[i]["section"].get<std::string>()) << entry.path();
        const std::string type = theirs[i]["type"].get<std::string>();
        // Parameters are cut off and the rest is put in lower case, because the reader keeps a
        // type as written and only the type itself is compared.
        std::string ourType = ours.contentType.substr(0, ours.contentType.find(';'));
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char can have for bytes above 127.
        for (auto& c : ourType) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Python reads a type without subtype ("text") as text/plain; ours keeps it as written.
        if (ourType.find('/') != std::string::npos) {
          EXPECT_EQ(ourType, type) << entry.path();
        }
        if (type != "message/rfc822") {
          // Python keeps the line end before a delimiter in some malformed bodies; compare without it.
          auto trim = [](std::string s) {
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            return s;
          };
          EXPECT_EQ(trim(oracle::latin1(*ours.data)), trim(theirs[i]["raw"].get<std::string>()))
              << entry.path() << " part " << i;
        }
      }
      ++compared;
    }
  }
  // Without a lower bound the test would pass with empty folders, having compared nothing.
  EXPECT_GE(compared, 39u);
}
