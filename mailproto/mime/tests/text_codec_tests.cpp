// Quoted-printable, base64, encoded words, charset detection and the header text helpers.
#include <gtest/gtest.h>

#include "mailproto/mime/base64.hpp"
#include "mailproto/mime/charset_detection.hpp"
#include "mailproto/mime/encoded_words.hpp"
#include "mailproto/mime/mail_syntax.hpp"
#include "mailproto/mime/quoted_printable.hpp"
#include "mailproto/mime/text_helpers.hpp"

using namespace tarnwick;

TEST(QuotedPrintableEncoding, Table) {
  struct Case {
    const char* name;
    std::string input, expected;
  };
  const std::string letters76(76, 'a');
  const std::string letters74(74, 'b');
  // A full line is 75 characters plus the '=' of the soft break, so 76 letters already wrap. A
  // blank that would stand just before that '=' moves to the next line as =20. Blanks at a line
  // end are escaped because mail transport may strip them, while inner blanks stay. LF and lone CR
  // both come out as CRLF.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"trailing-break", "a\n", "a\r\n"},
      {"lone-cr-is-a-break", "a\rb", "a\r\nb"},
      {"line-of-76", letters76, std::string(75, 'a') + "=\r\na"},
      {"blank-before-soft-break-moves-on", letters74 + " c", letters74 + "=\r\n=20c"},
      {"trailing-blanks", "a \nb\t", "a=20\r\nb=09"},
      {"inner-blanks-stay", "a b\tc", "a b\tc"},
      {"equals-and-utf8", "x=\xC3\xA9", "x=3D=C3=A9"},
      {"control-and-del", std::string("\x01\x7F"), "=01=7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(quotedPrintableEncoded(c.input), c.expected) << c.name;
  // Every output line stays within 76 characters.
  const std::string mixed = std::string(200, 'z') + " \xC3\xA9 " + std::string(150, '=');
  // The 150 equals signs grow to three characters each, so many soft breaks fall near an escape.
  // Splitting one would spoil the round trip checked after the loop.
  std::size_t start = 0;
  const std::string encoded = quotedPrintableEncoded(mixed);
  while (start < encoded.size()) {
    auto end = encoded.find("\r\n", start);
    if (end == std::string::npos) end = encoded.size();
    EXPECT_LE(end - start, 76u);
    start = end + 2;
  }
  EXPECT_EQ(decodeQuotedPrintable(encoded), mixed);
}

TEST(QuotedPrintableDecoding, StrictAndLossy) {
  // Three decoders differ in strictness. This one returns nullopt for a broken escape or for
  // blanks between '=' and the line break; the lossy one keeps such input as it stands. Both turn
  // a hard CRLF into LF.
  EXPECT_EQ(decodeQuotedPrintable("caf=C3=A9"), "caf\xC3\xA9");
  EXPECT_EQ(decodeQuotedPrintable("caf=c3=a9"), "caf\xC3\xA9");
  EXPECT_EQ(decodeQuotedPrintable("soft=\r\nbreak=\nhere"), "softbreakhere");
  EXPECT_EQ(decodeQuotedPrintable("hard\r\nbreak"), "hard\nbreak");
  EXPECT_EQ(decodeQuotedPrintable("ends=A"), std::nullopt);
  EXPECT_EQ(decodeQuotedPrintable("a= \r\nb"), std::nullopt);
  EXPECT_EQ(decodeQuotedPrintableLossy("a= \r\nb"), "a= \nb");
  EXPECT_EQ(decodeQuotedPrintableLossy("=ZZ"), "=ZZ");
  EXPECT_EQ(decodeQuotedPrintable("blank  \r\nend"), "blank  \nend");
  // The fallback to ISO-8859-1 applies only while the caller names no charset. With UTF-8 given
  // explicitly the same byte is an error, and the lossy form puts U+FFFD in its place.
  EXPECT_EQ(decodeQuotedPrintable("caf=E9"), "caf\xC3\xA9");  // not UTF-8: read as ISO-8859-1
  EXPECT_EQ(decodeQuotedPrintable("caf=E9", TextEncoding::utf8()), std::nullopt);
  EXPECT_EQ(decodeQuotedPrintableLossy("caf=E9"), "caf\xEF\xBF\xBD");
}

TEST(QuotedPrintableDecoding, WholeEntityUsesDeclaredCharset) {
  // Only the part after the empty line is decoded, using the charset its header declares: B1 is
  // U+0105 in ISO-8859-2, which is C4 85 in UTF-8. A line break is added after the body.
  EXPECT_EQ(decodeQuotedPrintableContent("Content-Type: text/plain; charset=iso-8859-2\n\nx=B1"),
            "Content-Type: text/plain; charset=iso-8859-2\n\nx\xC4\x85\n");
  // Without an empty line there is no header to set apart, so the whole text is decoded and no
  // line break is added.
  EXPECT_EQ(decodeQuotedPrintableContent("no empty line=41"), "no empty lineA");
  EXPECT_EQ(decodeQuotedPrintableContent("Content-Type: text/plain; charset=x-unknown\n\n=C3=A9"),
            "Content-Type: text/plain; charset=x-unknown\n\n\xC3\xA9\n");
  // A quoted charset is not found: the body stays UTF-8 (and falls back to Latin-1 when invalid).
  EXPECT_EQ(decodeQuotedPrintableContent("Content-Type: text/plain; charset=\"iso-8859-2\"\n\n=B1"),
            "Content-Type: text/plain; charset=\"iso-8859-2\"\n\n\xC2\xB1\n");
}

TEST(QuotedPrintableDecoder, ByteByByteEqualsWhole) {
  // Many of these inputs stop or break off inside an escape or a soft break. Those are the places
  // where a streaming decoder has to hold bytes back until it knows what follows.
  const std::vector<std::string> inputs = {
      "plain text\r\nwith =3D escapes =C3=A9 and soft=\r\nbreaks=\nand = stray =ZZ and =  \r\nblank soft",
      "=",
      "=4",
      "==41",
      "=\r",
      "=\r\n",
      "a=\rb",
      "end with blanks =   ",
      "=0a=0D",
  };
  for (const auto& input : inputs) {
    const std::string whole = decodeQuotedPrintableBytes(input);
    QuotedPrintableDecoder decoder;
    std::string pieces;
    // One byte per call puts a chunk boundary at every position, so no escape ever arrives whole.
    // The view is valid only during the call, since c is a loop variable.
    for (char c : input) decoder.push(std::string_view(&c, 1), pieces);
    // Needed before comparing: an '=' at the end of the input is still undecided until finish says
    // that nothing more follows.
    decoder.finish(pieces);
    EXPECT_EQ(pieces, whole) << input;
  }
  // The byte decoder keeps CRLF as it is, unlike the text decoders above. It also accepts blanks
  // between '=' and the line break as a soft break, and leaves =ZZ alone.
  EXPECT_EQ(decodeQuotedPrintableBytes("a=3Db=\r\nc= \t\r\nd=ZZ\r\n"), "a=bcd=ZZ\r\n");
}

TEST(Base64, CodersAndLines) {
  EXPECT_EQ(base64Encode("Hello"), "SGVsbG8=");
  EXPECT_EQ(base64DecodeStrict("SGVsbG8="), "Hello");
  // Strict decoding wants full padding and no foreign characters. The skipping form ignores line
  // breaks and missing padding, but a single letter carries just 6 bits, less than one byte, and
  // is refused.
  EXPECT_EQ(base64DecodeStrict("SGVsbG8"), std::nullopt);
  EXPECT_EQ(base64DecodeStrict("SGV sbG8="), std::nullopt);
  EXPECT_EQ(base64DecodeSkipping("SGV\r\nsbG8"), "Hello");
  EXPECT_EQ(base64DecodeSkipping("S"), std::nullopt);
  // 200 bytes become 268 base64 characters: three lines of 76 and one of 40. Breaks stand between
  // lines only, so the output does not end in one.
  const std::string data(200, '\xAB');
  const std::string lines = base64EncodeLines(data);
  EXPECT_EQ(lines.find("\r\n"), 76u);
  EXPECT_NE(lines.substr(lines.size() - 2), "\r\n");
  Base64LineEncoder encoder;
  std::string pushed;
  // Base64 works on groups of three bytes, so single-byte calls make the encoder carry a partial
  // group and its column from call to call. The result must equal the one-shot output, final
  // padding included.
  for (char c : data) encoder.push(std::string_view(&c, 1), pushed);
  encoder.finish(pushed);
  EXPECT_EQ(pushed, lines);
  Base64Decoder decoder;
  std::string decoded;
  for (char c : lines) decoder.push(std::string_view(&c, 1), decoded);
  // The result of finish tells whether the input ended in a valid state. The line breaks fed in
  // above are skipped.
  EXPECT_TRUE(decoder.finish(decoded));
  EXPECT_EQ(decoded, data);
}

TEST(EncodedWords, Table) {
  struct Case {
    const char* name;
    std::string input, expected;
  };
  const std::vector<Case> cases = {
      {"no-words", "plain = text ?= here", "plain = text ?= here"},
      {"blank-between-words-dropped", "=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IFdvcmxk?=", "Hello World"},
      {"q-in-text", "Re: =?utf-8?Q?caf=C3=A9?= ok", "Re: caf\xC3\xA9 ok"},
      {"split-character", "=?UTF-8?B?w6k=?= =?UTF-8?B?4oKs?=", "\xC3\xA9\xE2\x82\xAC"},
      {"split-multibyte-across-words", "=?utf-8?q?=E2=82?= =?utf-8?q?=AC?=", "\xE2\x82\xAC"},
      {"folded", "=?utf-8?q?a?=\r\n =?utf-8?q?b?=", "ab"},
      {"underscore", "=?utf-8?q?a_b=5Fc?=", "a b_c"},
      {"language-suffix", "=?utf-8*en?q?hi?=", "hi"},
      {"empty-text",
       "x =?utf-8?q?"
       "?= y",
       "x  y"},
      {"bad-q-escape", "=?utf-8?q?a=ZZ?=", "=?utf-8?q?a=ZZ?="},
      {"q-ends-half-escape", "=?utf-8?q?a=A?=", "=?utf-8?q?a=A?="},
      {"unknown-charset-latin1-fallback", "=?x-unknown?q?=E9?=", "\xC3\xA9"},
      {"unknown-charset-b-invalid", "=?x-unknown?b?6Q==?=", "=?x-unknown?b?6Q==?="},
      {"lower-case-letter", "=?iso-8859-1?b?6Q==?=", "\xC3\xA9"},
      {"other-letter", "=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
      {"two-charsets", "=?iso-8859-1?q?=E9?= =?utf-8?q?=C3=A9?=", "\xC3\xA9\xC3\xA9"},
      {"undecodable-still-counts", "=?utf-8?q?=ZZ?= =?utf-8?q?ok?=", "=?utf-8?q?=ZZ?=ok"},
      {"gb2312-widened", "=?gb2312?B?wu0=?=", "\xE9\xA9\xAC"},
      {"koi8", "=?koi8-r?B?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      // Stateful charsets: each word stands alone, and their escapes never pass as UTF-8.
      {"iso-2022-jp-adjacent-words",
       "=?ISO-2022-JP?B?GyRCRnwbKEI=?= =?ISO-2022-JP?B?GyRCS1wbKEI=?=", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"iso-2022-jp-one-word", "=?iso-2022-jp?B?GyRCRnxLXBsoQg==?=", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"iso-2022-jp-undecodable", "=?iso-2022-jp?B?GyRCIQ==?=", "=?iso-2022-jp?B?GyRCIQ==?="},
      {"iso-2022-jp-undecodable-q", "=?iso-2022-jp?Q?=1B$B!?=", "=?iso-2022-jp?Q?=1B$B!?="},
      {"utf-8-adjacent-words", "=?utf-8?b?5pel?= =?utf-8?b?5pys?=", "\xE6\x97\xA5\xE6\x9C\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeMIMEHeader(c.input), c.expected) << c.name;
}

TEST(HeaderHelpers, NeedsEncodingAndEncoding) {
  // A fold is fine only if real text follows it. A bare LF, or a fold that leads to nothing but
  // blanks, would be misread as the end of the field or dropped, so such values must be encoded.
  EXPECT_FALSE(needsMIMEHeaderEncoding(""));
  EXPECT_FALSE(needsMIMEHeaderEncoding("plain\tascii"));
  EXPECT_FALSE(needsMIMEHeaderEncoding("folded\r\n line"));
  EXPECT_TRUE(needsMIMEHeaderEncoding("bare\nbreak"));
  EXPECT_TRUE(needsMIMEHeaderEncoding("fold at end\r\n "));
  EXPECT_TRUE(needsMIMEHeaderEncoding("fold to blank\r\n  \r\n"));
  EXPECT_TRUE(needsMIMEHeaderEncoding("caf\xC3\xA9"));
  EXPECT_EQ(encodeMIMEHeaderValue(""), "");
  // The encoder does not ask whether encoding is needed: plain ASCII is wrapped too, and only the
  // empty value stays as it is. Callers decide with the check above.
  EXPECT_EQ(encodeMIMEHeaderValue("abc"), "=?UTF-8?B?YWJj?=");
  // 30 two-byte characters: 22 fit in the first word (44 bytes), the rest in the second.
  std::string accents;
  // A word may not end inside a character, so it stops at 44 bytes; a 23rd character would bring
  // it to 46.
  for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";
  const std::string encoded = encodeMIMEHeaderValue(accents);
  const auto fold = encoded.find("\r\n ");
  ASSERT_NE(fold, std::string::npos);
  EXPECT_EQ(decodeMIMEHeader(encoded), accents);
  // The prefix =?UTF-8?B? has 10 characters and the closing ?= has 2. For 44 bytes the base64 text
  // is 60 characters, so the fold is at 72 and 72 - 12 gives the length to decode.
  EXPECT_EQ(*base64DecodeStrict(encoded.substr(10, fold - 12)), accents.substr(0, 44));
}

TEST(HeaderHelpers, Safe8BitContent) {
  EXPECT_TRUE(isSafe8BitContent(""));
  EXPECT_TRUE(isSafe8BitContent("caf\xC3\xA9\r\n\tok"));
  // The explicit length keeps the NUL in the string; building it from the literal alone would stop
  // at "nul" and test nothing.
  EXPECT_FALSE(isSafe8BitContent(std::string("nul\0", 4)));
  EXPECT_FALSE(isSafe8BitContent("vertical\vtab"));
  EXPECT_FALSE(isSafe8BitContent(std::string(999, 'x')));
  // The limit applies to each line and not to the whole text: two lines of 998 pass, while a
  // single line of 999 fails.
  EXPECT_TRUE(isSafe8BitContent(std::string(998, 'x') + "\n" + std::string(998, 'y')));
}

TEST(Charsets, MIMECharsetSupersetsAndDetection) {
  // Mail often labels text with an older charset than the one it uses, so these labels map to a
  // superset that decodes the same bytes and more. Names are compared because both sides are
  // looked up separately.
  EXPECT_EQ(encodingForMIMECharset("gb2312")->name(), TextEncoding::named("gb18030")->name());
  EXPECT_EQ(encodingForMIMECharset("GBK")->name(), TextEncoding::named("gb18030")->name());
  EXPECT_EQ(encodingForMIMECharset("euc-kr")->name(), TextEncoding::named("windows-949")->name());
  EXPECT_EQ(encodingForMIMECharset("nonsense"), std::nullopt);
  EXPECT_EQ(detectCharsetEncoding("Content-Type: text/html; charset=iso-8859-1\n"), TextEncoding::isoLatin1());
  // HTML can declare its charset in a meta element, with no mail header present.
  EXPECT_EQ(detectCharsetEncoding("<html><meta http-equiv=x content=\"text/html; charset=windows-1251\">"),
            *encodingForMIMECharset("windows-1251"));
  // Here the lower-case field name is not matched, and the quoted value below is not either. Both
  // fall back to UTF-8 and not to the charset they name.
  EXPECT_EQ(detectCharsetEncoding("content-type: text/plain; charset=iso-8859-1"), TextEncoding::utf8());
  EXPECT_EQ(detectCharsetEncoding("Content-Type: text/plain; charset=\"iso-8859-1\""), TextEncoding::utf8());
}

TEST(MailSyntax, ValidEmail) {
  for (const char* good : {"john+tag@mail.example.co.uk", "a@b.cd", "x.y_z%w@host-1.example.org"})
    EXPECT_TRUE(isValidEmail(good)) << good;
  // At 64 characters, both the local part and a domain label are refused here. The other cases
  // cover dots at the edges of the local part, a domain without a dot, a last label that is too
  // short or holds a digit, non-ASCII letters, and outer blanks, which are not trimmed.
  const std::string local64(64, 'a'), label64(64, 'b');
  for (const std::string& bad :
       {std::string(".a@b.cd"), std::string("a.@b.cd"), std::string("a@localhost"), std::string("a@b.c"),
        std::string("a@b.c0m"), local64 + "@b.cd", "a@" + label64 + ".cd", std::string("j\xC3\xB6rg@b.cd"),
        std::string(" a@b.cd"), std::string("a@b.cd ")})
    EXPECT_FALSE(isValidEmail(bad)) << bad;
}

TEST(MailSyntax, SanitizedFileNameCannotActAsPath) {
  struct Case {
    std::string input, expected;
  };
  // Separators and reserved characters are removed, not replaced, and dots and blanks are then
  // stripped from the ends. So "../../etc/passwd" loses its slashes, becomes "....etcpasswd" and
  // ends as "etcpasswd". If nothing is left, the fallback name "attachment" is used.
  const std::vector<Case> cases = {
      {"report: 2024/Q1?.pdf", "report 2024Q1.pdf"},
      {":/\\?%*|\"<>", "attachment"},
      {"..", "attachment"},
      {"../../etc/passwd", "etcpasswd"},
      {".bashrc", "bashrc"},
      {"name\r\nwith\x01 controls.txt", "namewith controls.txt"},
      {"  spaced .txt. ", "spaced .txt"},
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizedFileName(c.input), c.expected) << c.input;
  const std::string longName = std::string(300, 'n') + ".pdf";
  const std::string cut = sanitizedFileName(longName);
  // The 304 bytes are cut in the stem and not at the end: 251 letters plus ".pdf" make exactly
  // 255.
  EXPECT_EQ(cut.size(), 255u);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".pdf");
  std::string wide;
  // Each character takes two bytes and 255 is odd, so a cut made by bytes alone would leave half a
  // character.
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
  EXPECT_LE(sanitizedFileName(wide).size(), 255u);
  EXPECT_EQ(sanitizedFileName(wide).size() % 2, 0u);  // never cut inside a character
}

// File names of printable ASCII are counted a character a byte, without the break iterator: the
// iterator agrees on every such character and pair, and on longer names.
TEST(MailSyntax, PrintableASCIIIsACharacterAByte) {
  auto eachByte = [](std::size_t size) {
    std::vector<std::size_t> boundaries;
    // The end of the string counts as a boundary as well, so a string of 2 bytes gives 0, 1 and 2.
    for (std::size_t at = 0; at <= size; ++at) boundaries.push_back(at);
    return boundaries;
  };
  for (char a = 0x20; a <= 0x7E; ++a) {
    EXPECT_EQ(detail::characterBoundariesByBreakIterator(std::string(1, a)), eachByte(1)) << a;
    // Pairs are tried because a break between characters depends on the two neighbours, so single
    // characters would not be enough.
    for (char b = 0x20; b <= 0x7E; ++b) {
      // Braces give a string of these two characters. Parentheses would select the constructor
      // that takes a count and a fill character.
      const std::string pair{a, b};
      EXPECT_EQ(detail::characterBoundariesByBreakIterator(pair), eachByte(2)) << pair;
    }
  }
  const std::vector<std::string> names{"Quarterly report (final) v2.pdf", "a~b^c`d{e}f|g",
                                       std::string(300, 'x') + ".tar.gz"};
  for (const std::string& name : names)
    EXPECT_EQ(detail::characterBoundariesByBreakIterator(name), eachByte(name.size())) << name;
  // Cut names as before: whole characters within the limits, the extension kept.
  const FileNameLimits tight{.maxBytes = 40, .maxCharacters = 12, .maxExtensionCharacters = 4};
  // The dot does not count towards the extension limit of 4 but does count towards the 12 in
  // total: "a long " is 7 and ".docx" is 5. The next case also has 12 characters, though 13 bytes,
  // since the accented letter counts once.
  EXPECT_EQ(sanitizedFileName("a long report name.docx", "attachment", tight), "a long .docx");
  EXPECT_EQ(sanitizedFileName("caf\xC3\xA9 au lait menu.pdf", "attachment", tight), "caf\xC3\xA9 au .pdf");
}

// Names crafted so that the cut at 255 bytes lands just after a program's extension: the cut
// name must not end in a space or a dot that a second cleaning would take away.
TEST(MailSyntax, SanitizedFileNameEndsAsItWillStayWhenACutLandsAfterAnExtension) {
  const std::string a250(250, 'a');
  const std::string tail(20, 'z');
  struct Case {
    const char* name;
    std::string input, expected;
  };
  // With 250 letters, ".jar" ends at byte 254 and the space fills byte 255, so the cut name would
  // end in a blank. It has to be stripped after the cut, not only before. In the last case a
  // letter with 200 combining marks is one character of 401 bytes; it cannot fit and goes as a
  // whole, and the ".pdf" left over then loses its leading dot.
  const std::vector<Case> cases = {
      {"jar-then-space", a250 + ".jar " + tail, a250 + ".jar"},
      {"exe-then-dot", a250 + ".exe." + tail, a250 + ".exe"},
      {"sh-then-dots-and-spaces", a250 + ".sh. ." + tail, a250 + ".sh"},
      {"desktop-then-space", std::string(246, 'a') + ".desktop " + tail, std::string(246, 'a') + ".desktop"},
      {"stored-jar-space", a250 + ".jar ", a250 + ".jar"},
      {"stored-exe-dot", a250 + ".exe.", a250 + ".exe"},
      {"a-cut-inside-a-run-of-dots-and-spaces", std::string(253, 'a') + " . . . . " + tail, std::string(253, 'a')},
      {"one-huge-character-then-extension",
       "a" +
           [] {
             std::string marks;
             for (int i = 0; i < 200; ++i) marks += "\xCC\x81";  // U+0301 COMBINING ACUTE ACCENT
             return marks;
           }() +
           ".pdf",
       "pdf"},
  };
  for (const auto& c : cases) {
    const std::string once = sanitizedFileName(c.input);
    EXPECT_EQ(once, c.expected) << c.name;
    // A name may be cleaned again when it is used later. If that changed it, the two places would
    // disagree about the file's name or its extension.
    EXPECT_EQ(sanitizedFileName(once), once) << c.name;
  }
}

// clean(clean(x)) == clean(x) over many names built from the pieces that make cleaning hard:
// dots, blanks, removed characters, combining marks, emoji sequences, direction overrides and
// program extensions, at lengths around both bounds.
TEST(MailSyntax, SanitizedFileNameIsIdempotent) {
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           "0",
                                           ".",
                                           " ",
                                           "\t",
                                           "..",
                                           ". ",
                                           ":",
                                           "/",
                                           "\\",
                                           "?",
                                           "\x01",
                                           "\x7F",
                                           "\xC2\xA0",
                                           "\xE3\x80\x80",
                                           "\xC3\xA9",
                                           "e\xCC\x81",
                                           "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",
                                           "\xE2\x80\xAE",
                                           "\xE2\x80\x8B",
                                           "\xEF\xBB\xBF",
                                           "\xFF",
                                           ".jar",
                                           ".exe",
                                           ".desktop",
                                           ".tar.gz",
                                           "\xE6\x96\x87\xE5\xAD\x97"};
  // A fixed start makes each run test the same names, so a failure can be repeated. It must not be
  // zero, because this shift-and-xor generator would then return zero for ever.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // A second set of limits, by characters and with a longer extension allowed, so that the
  // character bound is tested as well as the byte bound.
  FileNameLimits tools;
  tools.maxCharacters = 200;
  tools.maxExtensionCharacters = 20;
  for (int round = 0; round < 2000; ++round) {
    std::string name;
    // About a third of the names are short, from 0 to 39 bytes, and the rest aim at 180 to 379, on
    // both sides of the 255-byte bound. Whole pieces are appended, so a name can end somewhat
    // longer than its target.
    const std::size_t length = next() % 3 == 0 ? next() % 40 : 180 + next() % 200;
    while (name.size() < length) name += pieces[next() % pieces.size()];
    for (const FileNameLimits& limits : {FileNameLimits{}, tools}) {
      const std::string once = sanitizedFileName(name, "attachment", limits);
      // The second cleaning must use the same limits, since a name that fits one set can be cut by
      // the other. The assertion ends the test at the first failure and prints the raw name.
      ASSERT_EQ(sanitizedFileName(once, "attachment", limits), once) << name;
      ASSERT_LE(once.size(), limits.maxBytes) << name;
      // Holds for names made only of removed characters too, because these come back as the
      // fallback.
      ASSERT_FALSE(once.ends_with('.') || once.ends_with(' ') || once.starts_with('.')) << name;
    }
  }
}
