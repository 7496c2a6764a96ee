// Outgoing message values, Message-IDs, media types and the MIME builder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mailproto/mime/address_parser.hpp"
#include "mailproto/mime/base64.hpp"
#include "mailproto/mime/email.hpp"
#include "mailproto/mime/encoded_words.hpp"
#include "mailproto/mime/header_fields.hpp"
#include "mailproto/mime/media_types.hpp"

using namespace tarnwick;

namespace {

// Sender Alice has a display name and recipient Bob has none, so the built headers show both forms
// of an address. The two empty lists stand between the recipients and the subject. Tests that pass
// no text get a two-line body with a bare LF, and they change single fields afterwards.
Email simpleEmail(std::string text = "Hello\nWorld") {
  return Email(EmailAddress("Alice", "alice@example.com"), {EmailAddress(std::nullopt, "bob@example.org")}, {}, {},
               "Greetings", std::move(text));
}

// Matches a pattern where '9' stands for a digit, 'X' for an upper-case hex digit, 'A' for any
// ASCII letter and '*' for one or more characters up to the next literal; everything else literally.
bool shaped(std::string_view text, std::string_view pattern) {
  // Read position in the text. Apart from '*', a pattern character uses up exactly one character
  // of text, so the two positions move in step.
  std::size_t t = 0;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    const char c = pattern[p];
    if (c == '*') {
      // Searching from t + 1 makes '*' take at least one character before the literal that follows
      // it. The first hit is final, with no backtracking. The following pattern character is
      // looked up as itself, even if it is '9', 'X' or 'A'.
      const std::size_t next = p + 1 < pattern.size() ? text.find(pattern[p + 1], t + 1) : text.size();
      if (next == std::string_view::npos) return false;
      t = next;
      continue;
    }
    // Checked before the read below, so a text shorter than the pattern fails instead of being
    // indexed past its end.
    if (t >= text.size()) return false;
    const char x = text[t++];
    // The casts matter because std::isdigit and std::isalpha have undefined behaviour for negative
    // values, which a plain char can hold for non-ASCII bytes.
    if (c == '9'   ? !std::isdigit(static_cast<unsigned char>(x))
        : c == 'X' ? !(std::isdigit(static_cast<unsigned char>(x)) || (x >= 'A' && x <= 'F'))
        : c == 'A' ? !std::isalpha(static_cast<unsigned char>(x))
                   : x != c)
      return false;
  }
  // Text left over after the pattern is a mismatch too, so the match covers the whole string and
  // not just a prefix.
  return t == text.size();
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  // Stepping on by one and not by the needle's length counts overlapping matches: "aa" occurs
  // twice in "aaa".
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::vector<std::string> headerLines(const std::string& message) {
  std::vector<std::string> lines;
  // The message must contain the empty line that ends the header. The match starts at the CRLF of
  // the last field, so that field is still found as a complete line and the loop then stops, with
  // start two past end.
  const auto end = message.find("\r\n\r\n");
  std::size_t start = 0;
  while (start < end) {
    const auto next = message.find("\r\n", start);
    lines.push_back(message.substr(start, next - start));
    // Skips the CRLF. Lines are split but not unfolded, so a folded field would give several
    // entries and shift the indexes of those after it.
    start = next + 2;
  }
  return lines;
}

}  // namespace

TEST(MessageIDValues, SplitComponents) {
  struct Case {
    std::string input;
    std::optional<MessageID> expected;
  };
  const std::vector<Case> cases = {
      {"  <abc@example.com>\t", MessageID("abc", "example.com")},
      {"<a@b@example.com>", MessageID("a@b", "example.com")},
      {"<abc@example.com", MessageID("abc", "example.com")},
      {"abc@example.com>", MessageID("abc", "example.com")},
      {"\r\n<abc@example.com>", MessageID("\r\n<abc", "example.com")},
      {"no-at-sign", std::nullopt},
      {"<@example.com>", std::nullopt},
      {"<abc@>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageID::fromText(c.input), c.expected) << c.input;
  // Domains compare byte for byte, although DNS names ignore case.
  EXPECT_NE(MessageID("a", "Example.com"), MessageID("a", "example.com"));
  EXPECT_EQ(MessageID("a", "b.c").description(), "<a@b.c>");
  const auto generated = MessageID::generate("x.org");
  // The literal 4 is the version digit of a random UUID.
  EXPECT_TRUE(shaped(generated.localPart, "XXXXXXXX-XXXX-4XXX-XXXX-XXXXXXXXXXXX")) << generated.localPart;
  // Index 19 is the first digit of the fourth group (8 + 1 + 4 + 1 + 4 + 1). It holds the UUID
  // variant, so only 8, 9, A or B may stand there.
  EXPECT_NE(std::string("89AB").find(generated.localPart[19]), std::string::npos);
  EXPECT_NE(generated.localPart, MessageID::generate("x.org").localPart);
}

TEST(EmailValues, InitialisersAndDerivedLists) {
  // Two names for three addresses cannot be paired up, so all names are dropped rather than given
  // to the wrong people. An empty sender name becomes nullopt, not an empty string.
  const Email named = Email::fromNames("", "a@x.org", std::vector<std::string>{"One", "Two"},
                                       {"1@x.org", "2@x.org", "3@x.org"}, "s", "t");
  EXPECT_EQ(named.sender.name, std::nullopt);
  ASSERT_EQ(named.recipients.size(), 3u);
  for (const auto& r : named.recipients) EXPECT_EQ(r.name, std::nullopt);
  // With equal counts, names and addresses pair by position, and an empty name again means no
  // name.
  const Email paired =
      Email::fromNames("A", "a@x.org", std::vector<std::string>{"One", ""}, {"1@x.org", "2@x.org"}, "s", "t");
  EXPECT_EQ(paired.recipients[0].name, "One");
  EXPECT_EQ(paired.recipients[1].name, std::nullopt);

  // The string form yields a value only if there is at least one recipient and each address
  // parses. One bad Cc entry is enough to refuse the whole message.
  EXPECT_FALSE(Email::fromStrings("a@x.org", {}, {}, {}, "s", "t"));
  EXPECT_FALSE(Email::fromStrings("not an address", {"b@x.org"}, {}, {}, "s", "t"));
  EXPECT_FALSE(Email::fromStrings("a@x.org", {"b@x.org"}, {"bad cc"}, {}, "s", "t"));
  auto parsed = Email::fromStrings("Alice <a@x.org>", {"b@x.org"}, {"b@x.org"}, {}, "s", "t");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->sender, EmailAddress("Alice", "a@x.org"));
  EXPECT_EQ(parsed->allRecipients().size(), 2u);  // duplicates kept

  Email withFiles = simpleEmail();
  // The fields are file name, media type, data, content ID and the inline flag. The flag decides
  // which of the two derived lists an attachment lands in.
  withFiles.attachments = std::vector<Attachment>{{"a.png", "image/png", "x", "cid1", true},
                                                  {"b.pdf", "application/pdf", "y", std::nullopt, false}};
  EXPECT_EQ(withFiles.inlineAttachments().size(), 1u);
  EXPECT_EQ(withFiles.regularAttachments().at(0).filename, "b.pdf");
}

TEST(Attachments, FromFileAndMediaTypes) {
  // The UUID in the folder name keeps test runs that overlap on one machine from sharing or
  // deleting each other's files.
  const auto folder = std::filesystem::temp_directory_path() / ("mime-attach-" + makeUUIDString());
  std::filesystem::create_directories(folder);
  // Each stream is a temporary that is destroyed at the end of the statement, so the content is
  // flushed and closed before fromFile reads it.
  for (const char* name : {"Report.PDF", "notes", "data.zzqq", "photo.webp"}) std::ofstream(folder / name) << "content";
  // The extension is matched without regard to case, while the file name keeps its spelling. A
  // missing or unknown extension falls back to application/octet-stream.
  EXPECT_EQ(Attachment::fromFile(folder / "Report.PDF").mimeType, "application/pdf");
  EXPECT_EQ(Attachment::fromFile(folder / "Report.PDF").filename, "Report.PDF");
  EXPECT_EQ(Attachment::fromFile(folder / "notes").mimeType, "application/octet-stream");
  EXPECT_EQ(Attachment::fromFile(folder / "data.zzqq").mimeType, "application/octet-stream");
  EXPECT_EQ(Attachment::fromFile(folder / "photo.webp").mimeType, "image/webp");  // from /etc/mime.types
  EXPECT_EQ(Attachment::fromFile(folder / "notes", "text/x-custom").data, "content");
  EXPECT_THROW(Attachment::fromFile(folder / "missing"), std::filesystem::filesystem_error);
  std::filesystem::remove_all(folder);
  // Parameters after the semicolon are ignored when the type is looked up.
  EXPECT_EQ(preferredFileExtension("image/png; name=x"), "png");
}

TEST(MIMEBuilder, PlainTextBody) {
  // The argument says whether an 8bit body is allowed. With true, this short clean text goes out
  // as 8bit; with false, the same text is sent as quoted-printable, as the end of this test
  // checks.
  const std::string message = simpleEmail("Hello\nWorld").constructContent(true);
  const auto lines = headerLines(message);
  // An assertion that ends the test, because indexes 0 to 7 are read below without a further
  // check.
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "From: Alice <alice@example.com>");
  EXPECT_EQ(lines[1], "To: bob@example.org");
  EXPECT_EQ(lines[2], "Subject: Greetings");
  // The zone offset depends on the machine running the test, so either sign is accepted.
  EXPECT_TRUE(shaped(lines[3], "Date: AAA, 99 AAA 9999 99:99:99 +9999") ||
              shaped(lines[3], "Date: AAA, 99 AAA 9999 99:99:99 -9999"))
      << lines[3];
  EXPECT_TRUE(shaped(lines[4], "Message-Id: <XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX@example.com>")) << lines[4];
  EXPECT_EQ(lines[5], "MIME-Version: 1.0");
  EXPECT_EQ(lines[6], "Content-Type: text/plain; charset=UTF-8");
  EXPECT_EQ(lines[7], "Content-Transfer-Encoding: 8bit");
  EXPECT_TRUE(message.ends_with("\r\n\r\nHello\r\nWorld"));
  // The two messages carry different random IDs and may carry different dates. Their sizes still
  // agree because both fields have a fixed width.
  EXPECT_EQ(simpleEmail().messageSizeOctets(true), simpleEmail().contentData(true).size());

  // Either text rules out 8bit: 999 characters pass the limit of 998 for a line, and a vertical
  // tab is a control character. The harmless HTML part changes to quoted-printable as well, hence
  // the count of 2, so the choice is made for the whole message.
  for (const std::string& unsafe : {std::string(999, 'x'), std::string("tab\vbyte")}) {
    Email email = simpleEmail(unsafe);
    email.htmlBody = "<p>x</p>";
    const std::string built = email.constructContent(true);
    EXPECT_EQ(count(built, "Content-Transfer-Encoding: quoted-printable"), 2u);
    EXPECT_EQ(count(built, "Content-Transfer-Encoding: 8bit"), 0u);
  }
  EXPECT_NE(simpleEmail().constructContent(false).find("Content-Transfer-Encoding: quoted-printable"),
            std::string::npos);
}

TEST(MIMEBuilder, StructureChoice) {
  Email emptyHtml = simpleEmail();
  // An HTML body that is empty but set still counts as HTML, so the message becomes
  // multipart/alternative. Its part has headers, the blank line, no content, and then two line
  // breaks before the next delimiter.
  emptyHtml.htmlBody = "";
  const std::string alt = emptyHtml.constructContent(true);
  EXPECT_NE(alt.find("Content-Type: multipart/alternative; boundary=\"Orrindale-Alt-Boundary-"), std::string::npos);
  EXPECT_NE(alt.find("Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\r\n\r\n--"),
            std::string::npos);

  Email inlineNoHtml = simpleEmail();
  // An inline image is there for the HTML to refer to. Without an HTML body it is left out of the
  // message, so not even its name appears.
  inlineNoHtml.attachments = std::vector<Attachment>{{"i.png", "image/png", "PNG", "c1", true}};
  EXPECT_EQ(inlineNoHtml.constructContent(true).find("i.png"), std::string::npos);

  Email related = inlineNoHtml;
  related.htmlBody = "<img src=cid:c1>";
  const std::string relatedText = related.constructContent(true);
  // The first Content-Type belongs to the message itself, so this checks the outermost structure
  // and not a nested part. The expected prefix is 43 characters long, up to and including the
  // opening quote.
  const auto firstType = relatedText.find("Content-Type: ");
  EXPECT_EQ(relatedText.substr(firstType, 43), "Content-Type: multipart/related; boundary=\"");
  EXPECT_NE(relatedText.find("This is a multi-part message in MIME format."), std::string::npos);
  EXPECT_NE(relatedText.find("Content-ID: <c1>\r\nContent-Disposition: inline; filename=\"i.png\""), std::string::npos);
}

TEST(MIMEBuilder, CalendarInvitations) {
  const std::string ics = "BEGIN:VCALENDAR\nMETHOD:REQUEST\nEND:VCALENDAR\n";
  Email invite = simpleEmail();
  // With plain text only, a calendar part whose media type names a method becomes another
  // alternative of the text: it has no Content-Disposition, its LF breaks become CRLF, and pure
  // ASCII data is labelled 7bit.
  invite.attachments =
      std::vector<Attachment>{{"invite.ics", "text/calendar; method=REQUEST", ics, std::nullopt, false}};
  const std::string alone = invite.constructContent(true);
  EXPECT_NE(alone.find("Content-Type: multipart/alternative"), std::string::npos);
  EXPECT_NE(
      alone.find(
          "Content-Type: text/calendar; method=REQUEST\r\nContent-Transfer-Encoding: 7bit\r\n\r\nBEGIN:VCALENDAR\r\n"),
      std::string::npos);
  EXPECT_EQ(alone.find("Content-Disposition"), std::string::npos);

  Email withHtml = invite;
  // Adding HTML moves the invitation into multipart/mixed. It now has a file name and an inline
  // disposition although its own inline flag is false.
  withHtml.htmlBody = "<p>hi</p>";
  const std::string mixed = withHtml.constructContent(true);
  EXPECT_NE(mixed.find("Content-Type: multipart/mixed"), std::string::npos);
  EXPECT_NE(mixed.find("Content-Transfer-Encoding: 7bit\r\nContent-Disposition: inline; filename=\"invite.ics\""),
            std::string::npos);

  Email nonASCII = withHtml;
  (*nonASCII.attachments)[0].data = "BEGIN:VCALENDAR\nSUMMARY:Caf\xC3\xA9\nEND:VCALENDAR\n";
  // Calendar data with UTF-8 bytes cannot be labelled 7bit. It is sent as base64 here, with the
  // same disposition as before.
  const std::string base64 = nonASCII.constructContent(false);
  EXPECT_NE(base64.find("Content-Transfer-Encoding: base64\r\nContent-Disposition: inline; filename=\"invite.ics\""),
            std::string::npos);

  Email bare = simpleEmail();  // no method: an ordinary attachment, so mixed
  // The data still contains METHOD:REQUEST. Only the method parameter of the media type makes an
  // invitation.
  bare.attachments = std::vector<Attachment>{{"x.ics", "text/calendar", ics, std::nullopt, false}};
  EXPECT_NE(bare.constructContent(true).find("Content-Disposition: attachment; filename=\"x.ics\""), std::string::npos);
}

TEST(MIMEBuilder, HeaderFolding) {
  Email many = simpleEmail();
  // Removes Bob first, so that the list read back further down can be compared with exactly these
  // twenty recipients.
  many.recipients.clear();
  for (int i = 0; i < 20; ++i)
    many.recipients.emplace_back("Recipient Number " + std::to_string(i),
                                 "person" + std::to_string(i) + "@example.com");
  const std::string built = many.constructContent(true);
  const auto toStart = built.find("To: ");
  const auto toEnd = built.find("\r\nSubject:");
  const std::string toField = built.substr(toStart, toEnd - toStart);
  EXPECT_GT(count(toField, "\r\n "), 3u);
  for (std::size_t start = 0; start < toField.size();) {
    // The last line has no CRLF inside the cut-out field, so the field's end stands in for it. The
    // 78 characters allowed for a line do not include the CRLF.
    auto end = toField.find("\r\n", start);
    if (end == std::string::npos) end = toField.size();
    EXPECT_LE(end - start, 78u);
    start = end + 2;
  }
  // Reads the folded field back through the header and address parsers. Equality shows that
  // folding changed no name or address and lost none; parsed field names are lower-case, hence
  // "to".
  EXPECT_EQ(mailboxes(AddressParser::parseAddressList(
                parseHeaders(decodeHeaderBlock(built.substr(0, built.find("\r\n\r\n"))))["to"])),
            many.recipients);

  Email extra = simpleEmail();
  // Line breaks and runs of blanks in a value shrink to one space, so a value cannot begin a
  // header line of its own. Adjacent IDs in References gain a separating space.
  extra.additionalHeaders = std::map<std::string, std::string>{
      {"X-Multi", "line one\r\nline   two"}, {"References", "<a@x><b@x>"}, {"x-lower", "v"}, {"In-Reply-To", "<a@x>"}};
  const std::string withExtra = extra.constructContent(true);
  EXPECT_NE(withExtra.find("\r\nX-Multi: line one line two\r\n"), std::string::npos);
  EXPECT_NE(withExtra.find("\r\nReferences: <a@x> <b@x>\r\n"), std::string::npos);
  EXPECT_LT(withExtra.find("MIME-Version"), withExtra.find("In-Reply-To"));
  // The map orders keys by byte value, where 'X' comes before 'x'. An order that ignored case
  // would put x-lower first, since 'l' precedes 'm'.
  EXPECT_LT(withExtra.find("X-Multi"), withExtra.find("x-lower"));
}

TEST(MIMEBuilder, MessageIdChoice) {
  Email both = simpleEmail();
  // The messageID field wins over an additional header of the same meaning. That header is
  // dropped, because a message may have only one Message-ID.
  both.messageID = MessageID("own", "x.org");
  both.additionalHeaders = std::map<std::string, std::string>{{"Message-ID", "<other@x.org>"}};
  std::string built = both.constructContent(true);
  EXPECT_NE(built.find("Message-Id: <own@x.org>\r\n"), std::string::npos);
  EXPECT_EQ(built.find("other@x.org"), std::string::npos);

  Email fromHeader = simpleEmail();
  // The header name is recognised despite its blanks and lower case, and the value is trimmed. The
  // count of 1 shows that it replaces the generated ID and is not written again among the
  // additional headers.
  fromHeader.additionalHeaders = std::map<std::string, std::string>{{" message-id ", " <hdr@x.org> "}};
  built = fromHeader.constructContent(true);
  EXPECT_EQ(count(built, "hdr@x.org"), 1u);
  EXPECT_NE(built.find("Message-Id: <hdr@x.org>"), std::string::npos);

  Email invalid = simpleEmail();
  // A value that does not parse as an ID is written unchanged under the caller's spelling, and no
  // ID is generated beside it. The searches are case-sensitive, which tells "Message-Id:" from
  // "Message-ID:".
  invalid.additionalHeaders = std::map<std::string, std::string>{{"Message-ID", "garbage"}};
  built = invalid.constructContent(true);
  EXPECT_EQ(built.find("Message-Id:"), std::string::npos);
  EXPECT_NE(built.find("Message-ID: garbage"), std::string::npos);

  Email noDomain = simpleEmail();
  // A sender address without '@' has no domain to offer, so the generated ID uses localhost.
  noDomain.sender = EmailAddress(std::nullopt, "local-user");
  EXPECT_NE(noDomain.constructContent(true).find("@localhost>"), std::string::npos);
}

TEST(MIMEBuilder, SubjectNeverBreaksTheLineLimits) {
  Email longASCII = simpleEmail();
  std::string subject;
  // Sixty short words give folding a blank to break at well within each 78 characters, so this
  // long ASCII subject needs no encoded words.
  for (int i = 0; i < 60; ++i) subject += "word" + std::to_string(i) + " ";
  subject += "end";
  longASCII.subject = subject;
  std::string built = longASCII.constructContent(true);
  const auto header = built.substr(0, built.find("\r\n\r\n"));
  const auto fields = parseHeaders(decodeHeaderBlock(header));
  EXPECT_EQ(fields.at("subject"), subject);  // unfolds to the same text
  for (std::size_t start = 0; start < header.size();) {
    auto end = header.find("\r\n", start);
    if (end == std::string::npos) end = header.size();
    EXPECT_LE(end - start, 78u);
    start = end + 2;
  }
  Email unbroken = simpleEmail();
  // With no blank to fold at, 1200 letters would make one line beyond the 998 limit. The subject
  // is sent as base64 encoded words instead, although it is plain ASCII, and decoding restores it.
  unbroken.subject = std::string(1200, 'a');
  built = unbroken.constructContent(true);
  EXPECT_NE(built.find("Subject: =?UTF-8?B?"), std::string::npos);
  EXPECT_EQ(decodeMIMEHeader(parseHeaders(decodeHeaderBlock(built.substr(0, built.find("\r\n\r\n")))).at("subject")),
            unbroken.subject);

  // Non-ASCII text, a bare LF and a CRLF without a following blank each force encoding. Written as
  // it is, the last subject would end its field and start a Bcc header.
  for (const std::string& s :
       {std::string("caf\xC3\xA9"), std::string("bare\nbreak"), std::string("Bcc: x\r\nBcc: evil@x.org")}) {
    Email e = simpleEmail();
    e.subject = s;
    const std::string text = e.constructContent(true);
    EXPECT_NE(text.find("Subject: =?UTF-8?B?"), std::string::npos) << s;
    EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
  }
}

TEST(MIMEBuilder, LongFileNamesUseContinuations) {
  Email email = simpleEmail();
  email.htmlBody = "<p>x</p>";
  // A name of 994 characters cannot stay on one line, so it is split into numbered RFC 2231
  // pieces. The charset prefix stands only on piece 0; later pieces go on with the bare number.
  email.attachments =
      std::vector<Attachment>{{std::string(990, 'f') + ".pdf", "application/pdf", "%PDF", std::nullopt, false}};
  const std::string built = email.constructContent(true);
  EXPECT_NE(built.find("Content-Disposition: attachment;\r\n filename*0*=UTF-8''fff"), std::string::npos);
  EXPECT_NE(built.find(";\r\n filename*1*="), std::string::npos);
}
