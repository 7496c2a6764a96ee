// Header sections, MIME parameters, RFC 2231 file names, message dates and parameter encoding.
#include <gtest/gtest.h>

#include "mailproto/mime/header_fields.hpp"
#include "mailproto/mime/message_date.hpp"
#include "mailproto/mime/mime_parameters.hpp"
#include "mailproto/mime/part_headers.hpp"

using namespace tarnwick;

namespace {
// Cuts the fraction of a second off, so a clock reading can be compared with a date that was
// written in whole seconds.
std::int64_t epochSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}
}  // namespace

TEST(HeaderSections, LinesFieldsAndMaps) {
  const std::string crlf = "Subject: Hello \r\n  world\r\nReceived: one\r\nReceived: two\r\n";
  std::string lf = crlf;
  // Erases one character at the match, the CR, and leaves the LF. The search then restarts and
  // ends once no CRLF is left.
  for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  EXPECT_EQ(parseHeaderFields(decodeHeaderBlock(crlf)), parseHeaderFields(decodeHeaderBlock(lf)));
  const auto fields = parseHeaderFields(decodeHeaderBlock(crlf));
  ASSERT_EQ(fields.size(), 3u);
  // The blank before the line break is kept and the two blanks that open the continuation count as
  // one, which gives two spaces in all.
  EXPECT_EQ(fields[0].second, "Hello  world");
  // Names are lowercased, while repeated fields stay separate and in order. The map from
  // parseHeaders() has room for one value per name, and the last one wins.
  EXPECT_EQ(fields[2], (std::pair<std::string, std::string>{"received", "two"}));
  EXPECT_EQ(parseHeaders(decodeHeaderBlock(crlf)).at("received"), "two");

  // The character set is chosen line by line. The lone E9 in B is read as Latin-1 and becomes C3
  // A9, while the valid UTF-8 in A and C passes through unchanged; one bad line does not alter its
  // neighbours.
  EXPECT_EQ(decodeHeaderBlock("A: caf\xC3\xA9\r\nB: caf\xE9\r\nC: \xC3\xA9"),
            "A: caf\xC3\xA9\nB: caf\xC3\xA9\nC: \xC3\xA9");
  // Blanks before the colon are dropped, and a line starting with a colon gives a field with an
  // empty name. A line without a colon is skipped, yet the continuation after it still joins the
  // last real field, giving "a continued".
  const auto odd = parseHeaderFields("Subject : x\n: empty\nField: a\nno colon here\n  continued");
  ASSERT_EQ(odd.size(), 3u);
  EXPECT_EQ(odd[0].first, "subject");
  EXPECT_EQ(odd[1].first, "");
  EXPECT_EQ(odd[2].second, "a continued");
}

// Octets read where they are give the fields of their decoded text: line ends of every kind, CRs
// that end no line, Latin-1 and broken UTF-8 beside valid UTF-8, NUL bytes.
TEST(HeaderSections, BlocksReadInPlaceGiveTheDecodedFields) {
  // The row with a NUL passes its length, 18 bytes, because the string would otherwise end at the
  // NUL.
  const std::vector<std::string> blocks{"",
                                        "\r",
                                        "\r\n",
                                        "A: b",
                                        "A: b\r",
                                        "A: b\r\nC: d\r\n",
                                        "A: b\nC: d\n",
                                        "A: b\r\r\nC: d\r\n",
                                        "A: one\rtwo\r\nB: x\r\n",
                                        "A: b\r\n\r\nC: after the end\r\n",
                                        "A: b\r\n  folded\r\n\tagain\r\n",
                                        "Subject: caf\xC3\xA9\r\nFrom: \xE2\x80\xA8 x\r\n",
                                        "Subject: caf\xE9\r\nX-Other: caf\xC3\xA9\r\n",
                                        "X-Broken: \xC3\r\n",
                                        "X-\xC3\x84: v\r\n",
                                        std::string("X-Nul: a\0b\r\nY: c\r\n", 18),
                                        "no colon\r\n continued\r\nName\r\n : folded\r\n"};
  // The two-step path of decoding and then parsing is the reference for parseHeaderBlock(), so a
  // change in either path shows up here.
  for (const std::string& block : blocks)
    EXPECT_EQ(parseHeaderBlock(block), parseHeaderFields(decodeHeaderBlock(block))) << ::testing::PrintToString(block);
}

TEST(HeaderSections, SplitHeaderAndBody) {
  // An empty first line means an empty header, not a missing separator.
  auto [h1, b1] = splitHeaderAndBody("\r\nbody");
  EXPECT_EQ(h1, "");
  EXPECT_EQ(b1, "body");
  // The blank line belongs to neither half, and the last header line loses its own line end; the
  // body keeps every byte, including its final CRLF.
  auto [h2, b2] = splitHeaderAndBody("A: 1\r\nB: 2\r\n\r\nbody\r\n");
  EXPECT_EQ(h2, "A: 1\r\nB: 2");
  EXPECT_EQ(b2, "body\r\n");
  // Without a blank line the whole text is header and the body is empty.
  auto [h3, b3] = splitHeaderAndBody("A: 1\nB: 2");
  EXPECT_EQ(h3, "A: 1\nB: 2");
  EXPECT_EQ(b3, "");
  auto [h4, b4] = splitHeaderAndBody("A: 1\n\nbody");
  EXPECT_EQ(h4, "A: 1");
  EXPECT_EQ(b4, "body");
}

TEST(MessageDates, Forms) {
  const std::int64_t expected = 1704164645;  // 2024-01-02 03:04:05 UTC
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  // Offsets are subtracted to reach UTC: 05:04:05 at GMT+02:00 is 03:04:05. The two-digit year 24
  // is read as 2024, and comments after the zone are ignored, nested ones too. Where the seconds
  // are left out they count as zero, so the result is 5 less than expected.
  const std::vector<Case> cases = {
      {"Tue, 02 Jan 2024 03:04:05 +0000", expected},
      {"Tue, 2 Jan 2024 03:04:05 +0000", expected},
      {"02 Jan 2024 03:04:05 +0000", expected},
      {"2 Jan 2024 04:04:05 +0100", expected},
      {"Tue, 02 Jan 2024 03:04:05 GMT", expected},
      {"Tue, 02 Jan 2024 05:04:05 GMT+02:00", expected},
      {"Tue, 02 Jan 24 03:04:05 +0000", expected},
      {"  2024-01-02T03:04:05Z \r\n", expected},
      {"2024-01-02T04:04:05+01:00", expected},
      {"Tue, 02 Jan 2024 03:04:05 +0000 (UTC)", expected},
      {"Tue, 2 Jan 2024 03:04:05 -0000 (Coordinated (Universal) Time)", expected},
      {"Tue, 2 Jan 2024 03:04 +0000", expected - 5},
      {"2 Jan 2024 03:04 +0000", expected - 5},
  };
  for (const auto& c : cases) {
    const auto parsed = parseMessageDate(c.text);
    // Asserted, since the next line dereferences the optional.
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(epochSeconds(*parsed), c.seconds) << c.text;
  }
  // Years outside the clock's range (found by fuzzing: year 4048 overflowed) give no date.
  for (const char* bad : {"", "yesterday", "Tue, 02 Jan 2024", "2024-01-02", "32 Jan 2024 03:04:05 +0000",
                          "Tue, 2 Jan 4048 03:04 +0000", "9999-01-01T00:00:00Z"})
    EXPECT_FALSE(parseMessageDate(bad)) << bad;
  // The current time usually has a fraction of a second that the written date cannot carry, so
  // both sides are compared through epochSeconds().
  const auto now = std::chrono::system_clock::now();
  const auto roundTrip = parseMessageDate(formatMessageDate(now));
  ASSERT_TRUE(roundTrip);
  EXPECT_EQ(epochSeconds(*roundTrip), epochSeconds(now));
}

TEST(MIMEParameters, Reading) {
  // A semicolon inside quotes, or inside a comment as in the next check, does not end a parameter.
  EXPECT_EQ(parameterValue("multipart/mixed; boundary=\"a;b\"", "boundary", false), "a;b");
  EXPECT_EQ(parameterValue("text/plain; (x; y) charset=utf-8", "charset", false), "utf-8");
  EXPECT_EQ(parameterValue("text/plain; Charset = \"iso-8859-1\"", "charset", false), "iso-8859-1");
  // The first of two equal names wins, the opposite of parseHeaders().
  EXPECT_EQ(parameterValue("a; x=1; x=2", "x", false), "1");
  // The last argument decides what a backslash in a quoted value means: true keeps it, as Windows
  // paths need, and false treats it as an escape and drops it, turning C:\dir\f.txt into
  // C:dirf.txt.
  EXPECT_EQ(parameterValue("a; name=\"C:\\dir\\f.txt\"", "name", true), "C:\\dir\\f.txt");
  EXPECT_EQ(parameterValue("a; name=\"C:\\dir\\f.txt\"", "name", false), "C:dirf.txt");
  EXPECT_EQ(parameterValue("a; name=\"unclosed", "name", false), "unclosed");
  // A comment is replaced by one space, which with the blanks on either side makes three. Words on
  // both sides of a comment therefore never run together, and parentheses inside quotes are left
  // alone.
  EXPECT_EQ(removingComments("a (comment (nested)) b \"(kept)\""), "a   b \"(kept)\"");
}

TEST(MIMEParameters, FileNames) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(fileName(V{"attachment; filename*=utf-8''caf%C3%A9.txt"}), "caf\xC3\xA9.txt");
  // A segment with a trailing star is percent-decoded and one without is taken literally: "a b"
  // and " c.txt" join to "a b c.txt".
  EXPECT_EQ(fileName(V{"attachment; filename*0*=utf-8''a%20b; filename*1=\" c.txt\""}), "a b c.txt");
  // Segment 1 ahead of segment 0 gives no name; the pieces are not sorted.
  EXPECT_EQ(fileName(V{"attachment; filename*1=b; filename*0=a"}), std::nullopt);
  // A filename parameter beats name even when it comes from a later header value. Between two
  // filename parameters, as in the next check, the earlier value wins.
  EXPECT_EQ(fileName(V{"text/plain; name=\"from-type.txt\"", "attachment; filename=\"from-disposition.txt\""}),
            "from-disposition.txt");
  EXPECT_EQ(fileName(V{"text/plain; filename=\"type.txt\"", "attachment; filename=\"disposition.txt\""}), "type.txt");
  EXPECT_EQ(fileName(V{"attachment; filename*=iso-8859-1'en'caf%E9"}), "caf\xC3\xA9");
  // An extended value needs the two apostrophes that set off charset and language.
  EXPECT_EQ(fileName(V{"attachment; filename*=nolang"}), std::nullopt);
  // One broken escape fails the whole text, while empty input succeeds with an empty result.
  EXPECT_EQ(percentDecodedBytes("%4"), std::nullopt);
  EXPECT_EQ(percentDecodedBytes("%4G"), std::nullopt);
  EXPECT_EQ(percentDecodedBytes(""), "");
}

TEST(MIMEParameters, ContentTypeDispositionAndAddrSpec) {
  // Besides the name parameters, boundary goes too; the charset and the spelling of the type are
  // kept.
  EXPECT_EQ(
      contentTypeWithoutNameParameters("Text/Plain; name=\"a\"; charset=\"utf-8\"; boundary=x; name*1=y; filename=z"),
      "Text/Plain; charset=\"utf-8\"");
  EXPECT_EQ(contentTypeWithoutNameParameters("  image/png  "), "image/png");
  EXPECT_EQ(dispositionType(std::string("  ATTACHMENT  ; filename=x")), "attachment");
  EXPECT_EQ(dispositionType(std::nullopt), std::nullopt);
  EXPECT_EQ(headerMainValue("multipart/mixed; boundary=x"), "multipart/mixed");
  // The local part is quoted only when it is no dot-atom, so an empty one becomes a pair of quotes
  // and one already in quotes is not wrapped again.
  EXPECT_EQ(addrSpecText("john.doe", "x.org"), "john.doe@x.org");
  EXPECT_EQ(addrSpecText("john doe", "x.org"), "\"john doe\"@x.org");
  EXPECT_EQ(addrSpecText("say\"hi", "x.org"), "\"say\\\"hi\"@x.org");
  EXPECT_EQ(addrSpecText("\"already quoted\"", "x.org"), "\"already quoted\"@x.org");
  EXPECT_EQ(addrSpecText("", "x.org"), "\"\"@x.org");
}

TEST(ParameterEncoding, Table) {
  EXPECT_EQ(mimeParameter("filename", "report.pdf"), "filename=\"report.pdf\"");
  EXPECT_EQ(mimeParameter("filename", "caf\xC3\xA9"), "filename*=UTF-8''caf%C3%A9");
  EXPECT_EQ(mimeParameter("filename", "a\"b"), "filename*=UTF-8''a%22b");
  EXPECT_EQ(mimeParameter("filename", "a\\b"), "filename*=UTF-8''a%5Cb");
  // Space, star, apostrophe, percent and non-ASCII bytes are escaped; the tilde and the brace stay
  // as they are.
  EXPECT_EQ(mimeParameter("n", "x y~{*'%\xC3\xA9"), "n*=UTF-8''x%20y~{%2A%27%25%C3%A9");
  const std::string longName(2000, 'a');
  const std::string continued = mimeParameterContinuations("filename", longName);
  // 2000 characters split into 900, 900 and 200. The charset prefix stands in segment 0 alone, and
  // each later segment starts on a folded line.
  EXPECT_EQ(continued, "filename*0*=UTF-8''" + std::string(900, 'a') + ";\r\n filename*1*=" + std::string(900, 'a') +
                           ";\r\n filename*2*=" + std::string(200, 'a'));
  EXPECT_EQ(mimeParameterContinuations("n", ""), "n*0*=UTF-8''");
  EXPECT_EQ(sanitizeHeaderValue("text/plain\r\n\tx\x7F"), "text/plain\tx");
  // The continuations read back through the RFC 2231 reader.
  std::string unfolded = "attachment;\r\n " + continued;
  // Unlike the loop in the first test this removes both CR and LF; the blank that follows stays,
  // as in unfolding.
  for (std::size_t at; (at = unfolded.find("\r\n")) != std::string::npos;) unfolded.erase(at, 2);
  EXPECT_EQ(fileName({unfolded}), longName);
}
