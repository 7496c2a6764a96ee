// The readers of RTF, Word 97-2003 and web archives: their text, what they leave out, and
// hostile files refused or left unread within their limits of nesting, objects, pieces and text.

#include <gtest/gtest.h>

#include <fstream>

#include "api/service/attachment_text.hpp"
#include "api/service/property_list.hpp"
#include "api/service/rtf_text.hpp"
#include "api/service/tests/document_fixtures.hpp"
#include "api/service/web_archive_text.hpp"
#include "api/service/word_binary_text.hpp"
#include "core/store/tests/ground/temp_folder.hpp"

namespace mailapi::testing {
namespace {

namespace fs = std::filesystem;
using namespace attachment_text;
using tarnwick::testing::putLE32;

// MARK: RTF

TEST(RTFText, TextOfDocuments) {
  // `what` names the case in failure messages, and `text` is the expected result in UTF-8.
  struct Case {
    std::string what, rtf, text;
  };
  const Case cases[] = {
      {"paragraphs", R"({\rtf1\ansi Hello\par World})", "Hello\nWorld"},
      {"tables and information left out",
       R"({\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Helvetica;}}{\colortbl;\red255\green0\blue0;})"
       R"({\stylesheet{\s0 Normal;}}{\info{\title Secret}{\author Ann}}\f0\fs24 Body})",
       "Body"},
      {"headers, footers, pictures, binary data and marked extensions left out",
       "{\\rtf1{\\header Page 1}a{\\pict\\pngblip 89504e47}b{\\*\\generator Writer;}c\\bin3 {}}d{\\footer end}}",
       "abcd"},
      {"bytes in the document's code page", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})",
       "\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"bytes in the font's character set",
       R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0 Arial;}{\f1\fcharset204 Arial Cyr;}}\f0 caf\'e9 {\f1\'cf\'f0\'e8} \'e9})",
       "caf\u00e9 \u041f\u0440\u0438 \u00e9"},
      {"a double-byte code page keeps its pairs together", R"({\rtf1\ansi\ansicpg932 \'82\'a0\'82\'a2})",
       "\u3042\u3044"},
      {"Unicode with its stand-in skipped", R"({\rtf1 caf\u233?s \uc2\u8364\'80\'80 x})", "caf\u00e9s \u20ac x"},
      {"characters beyond 16 bits", R"({\rtf1 \u-10179?\u-8694?})", "\U0001F60A"},
      {"symbols and special characters", R"({\rtf1 a\~b\-c\_d\\e\{f\}g\emdash h\tab i\line j\ldblquote k\rdblquote})",
       "a\u00a0bc\u2011d\\e{f}g\u2014h\ti\nj\u201ck\u201d"},
      {"fields show their result, not their instruction",
       R"({\rtf1 See {\field{\*\fldinst HYPERLINK "http://127.0.0.1/"}{\fldrslt here}}.})", "See here."},
      {"table cells and rows", R"({\rtf1 \trowd\cellx100\cellx200 a\cell b\cell\row after})", "a\tb\t\nafter"},
      {"line ends in the file are not text", "{\\rtf1 one\r\ntwo\\par\nthree}", "onetwo\nthree"},
      {"an unclosed document gives what it had", R"({\rtf1 partial)", "partial"},
      {"nothing after the document's end", R"({\rtf1 in}out)", "in"},
      {"an empty document is still text", R"({\rtf1})", ""},
  };
  // The presence of text is asserted first because the next check dereferences it; a case without
  // text ends the test there.
  for (const auto& c : cases) {
    const auto result = rtfText(c.rtf, {});
    ASSERT_TRUE(result.text) << c.what;
    EXPECT_EQ(*result.text, c.text) << c.what;
    EXPECT_FALSE(result.refusal) << c.what;
  }
  // Bytes that do not start as RTF give no text at all, while the empty document above gives a
  // text that is present and empty. Callers can tell the two apart.
  EXPECT_FALSE(rtfText("Hello, not RTF", {}).text);
}

TEST(RTFText, HostileFilesStayWithinTheirLimits) {
  // This object is changed further down: the first two checks run with the default limits, the
  // third with a small text limit.
  Limits limits;
  // A hundred thousand open groups: refused at the limit, the rest never read.
  const std::string deep = "{\\rtf1" + std::string(100'000, '{') + "x";
  auto result = rtfText(deep, limits);
  EXPECT_FALSE(result.text);
  ASSERT_TRUE(result.refusal);
  EXPECT_NE(result.refusal->find("nests its groups too deeply"), std::string::npos);
  // The depth reported is the limit itself, so the group that would exceed it is refused before it
  // is counted.
  EXPECT_EQ(result.work.deepestElement, limits.maxNestingDepth);
  // The opening "{\rtf1" is six bytes and each further level costs one brace, so refusal at the
  // limit leaves only a couple of bytes of slack in this bound.
  EXPECT_LE(result.work.bytesRead, limits.maxNestingDepth + 8);

  // Deep but within the limit, and closed again: read.
  const std::string fine = "{\\rtf1" + std::string(200, '{') + "ok" + std::string(201, '}');
  // There are 201 closing braces because the document's own group needs one besides the 200 inner
  // ones.
  EXPECT_EQ(rtfText(fine, limits).text, "ok");

  // Text stops at its limit without splitting a character; the rest of the file is not read.
  limits.maxTextBytes = 1001;
  // The thousand letters fill 1000 of the 1001 bytes. The next character, U+00E9, takes two bytes
  // in UTF-8 and would end at 1002, so it has to be dropped whole; half of it would leave invalid
  // UTF-8.
  const std::string longText = "{\\rtf1 " + std::string(1000, 'a') + "\\u233?" + std::string(1'000'000, 'b') + "}";
  result = rtfText(longText, limits);
  ASSERT_TRUE(result.text);
  // Reaching the text limit is not a refusal: the text so far is returned and `cut` says that more
  // was there.
  EXPECT_TRUE(result.cut);
  EXPECT_EQ(*result.text, std::string(1000, 'a'));
  // The limit is reached about a thousand bytes into a file of over a million, so the bound leaves
  // room for reading ahead but not for walking through the rest.
  EXPECT_LT(result.work.bytesRead, 10'000);

  // Lengths and numbers the file makes up: binary data past the end, a parameter of 40 digits,
  // a word of a million letters, a truncated hex byte.
  const std::string liars[] = {
      "{\\rtf1 a\\bin999999999999 xyz}",
      "{\\rtf1 a\\u9999999999999999999999999999999999999999 b}",
      "{\\rtf1 a\\" + std::string(1'000'000, 'q') + " b}",
      "{\\rtf1 a\\'",
      "{\\rtf1 a\\'4",
  };
  // Only the leading "a" is checked, since what follows a false length or number is left open
  // here. Bytes read may not exceed the file's size, whatever length "\bin" claims. The names are
  // cut to 40 characters to keep the million-letter word out of failure messages.
  for (const auto& liar : liars) {
    result = rtfText(liar, {});
    ASSERT_TRUE(result.text) << liar.substr(0, 40);
    EXPECT_TRUE(result.text->starts_with("a")) << liar.substr(0, 40);
    EXPECT_LE(result.work.bytesRead, static_cast<std::int64_t>(liar.size()));
  }
}

// MARK: Word 97-2003

TEST(WordBinaryText, TextThroughThePieceTable) {
  // The characters 0x13, 0x14 and 0x15 open a field, separate its instruction from its result, and
  // close it. The second piece is split into several literals because a hex escape takes every hex
  // digit that follows: "\x07b" would be one character 0x7B, and "\x805" would swallow the 5.
  const std::vector<WordPiece> pieces = {
      // A hyperlink field: its instruction is dropped, its shown result kept.
      {u"Dear Ann,\rSee \x13 HYPERLINK \"http://127.0.0.1/\" \x14our page\x15.\r", true},
      // Table cells, a tab, a line break, a picture anchor, Windows-1252's euro sign.
      {u"a\x07"
       u"b\x07\x07x\ty\x0bz\x01 \x80"
       u"5\r",
       true},
      {u"\u041f\u0440\u0438\u0432\u0435\u0442 \U0001F60A\r", false},
      // A story after the main text (a footnote's text): not part of the body.
      {u"footnote\r", true},
  };
  // Lengths count UTF-16 units, field marks and anchors included, and the emoji counts as two.
  // Here that is 58 + 15 + 10 = 83, exactly where the footnote piece starts, so the body ends on a
  // piece boundary.
  const auto mainLength =
      static_cast<std::uint32_t>(pieces[0].text.size() + pieces[1].text.size() + pieces[2].text.size());
  const auto result = wordBinaryText(wordFile(pieces, mainLength), {});
  ASSERT_TRUE(result.text);
  EXPECT_EQ(*result.text,
            "Dear Ann,\nSee our page.\na\nb\n\nx\ty\nz \u20ac5\n\u041f\u0440\u0438\u0432\u0435\u0442 \U0001F60A\n");
  // Three of the four pieces are read: the footnote's piece begins where the main text ends and is
  // not even counted.
  EXPECT_EQ(result.work.objectsRead, 3);
  EXPECT_FALSE(result.refusal);
}

TEST(WordBinaryText, DamagedAndHostileFiles) {
  // One piece of each width: "one" lies at byte 1024 as four 8-bit characters, "two" at 1028 as
  // four UTF-16 units, so the stream ends at 1036.
  const std::vector<WordPiece> two = {{u"one\r", true}, {u"two\r", false}};
  struct Case {
    std::string what;
    std::function<void(ByteVector&, ByteVector&)> damage;
    Limits limits;
    std::optional<std::string> refusal;  // else nothing at all
  };
  // One less than the two pieces in the file, so an undamaged document meets the limit.
  Limits onePiece;
  onePiece.maxWordPieces = 1;
  // How the damage works: 0x3FFFFF00 has the 8-bit flag clear and so is a plain byte offset far
  // beyond the stream. A table of n pieces takes n * 12 + 4 bytes, four for each position and
  // eight for each descriptor, plus one closing position. Setting the second position to
  // 0x7FFFFFFF puts it after the third, which is 8. The encryption case sets bit 0x0100 in the
  // little-endian flags and keeps 0x0200, which selects "1Table".
  const Case cases[] = {
      {"a piece outside its stream",
       [](ByteVector&, ByteVector& table) { putLE32(table, WordLayout::descriptorAt(2, 1) + 2, 0x3FFFFF00); },
       {},
       {}},
      {"a piece table that claims five million pieces",
       [](ByteVector&, ByteVector& table) { putLE32(table, WordLayout::pieceTableLengthAt, 5'000'000 * 12 + 4); },
       {},
       {}},
      {"a piece table outside the table stream",
       [](ByteVector& word, ByteVector&) { putLE32(word, WordLayout::clxPairAt, 0xFFFFFF00); },
       {},
       {}},
      {"character positions that go back",
       [](ByteVector&, ByteVector& table) { putLE32(table, WordLayout::positionsAt + 4, 0x7FFFFFFF); },
       {},
       {}},
      {"a Word 6 block", [](ByteVector& word, ByteVector&) { word[WordLayout::shortCountAt] = 0; }, {}, {}},
      {"more pieces than the limit", {}, onePiece, "more than 1 pieces"},
      {"encrypted",
       [](ByteVector& word, ByteVector&) { word[WordLayout::flagsAt + 1] |= 0x01; },
       {},
       "protected with a password"},
  };
  for (const auto& c : cases) {
    // An empty `damage` is allowed, as `wordFile` tests it before calling; the limit case relies
    // on that.
    const auto result = wordBinaryText(wordFile(two, {}, c.damage), c.limits);
    EXPECT_FALSE(result.text) << c.what;
    EXPECT_EQ(result.refusal.has_value(), c.refusal.has_value()) << c.what;
    // The check above already reports a missing refusal; this condition keeps an empty optional
    // from being dereferenced.
    if (c.refusal && result.refusal)
      EXPECT_NE(result.refusal->find(*c.refusal), std::string::npos) << c.what << ": " << *result.refusal;
    // No piece is read even where the first one is intact: the table has to be checked as a whole
    // before any text is taken from it.
    EXPECT_EQ(result.work.objectsRead, 0) << c.what;
  }
  EXPECT_FALSE(wordBinaryText(ByteVector{'n', 'o', 't'}, {}).text);
  // A well-formed compound file that lacks the "WordDocument" stream gives no text either.
  tarnwick::testing::CfbWriter noWord;
  noWord.addStream(0, "Book", ByteVector(100, 1));
  EXPECT_FALSE(wordBinaryText(noWord.build(), {}).text);
}

// Characters that show nothing (anchors) do not count against the text limit, so the walk has
// a limit of its own: two thousand pieces that reuse the same ten anchors stop after the first
// hundred when only a thousand characters may be read.
TEST(WordBinaryText, TheWalkStopsAtTheTextLimit) {
  const std::vector<WordPiece> one = {{std::u16string(10, u'\x01'), true}};
  // The claimed length is 2000 pieces of ten characters, so it matches the last position written
  // below and cannot be what stops the walk.
  const auto file = wordFile(one, 20'000, [](ByteVector& word, ByteVector& table) {
    constexpr std::size_t pieces = 2000;
    // Keeps the first 22 bytes: the 16 of padding, the five of the formatting block and the piece
    // table's type byte.
    ByteVector rebuilt(table.begin(), table.begin() + WordLayout::pieceTableLengthAt);
    rebuilt.resize(WordLayout::positionsAt + (pieces + 1) * 4 + pieces * 8);
    putLE32(rebuilt, WordLayout::pieceTableLengthAt, static_cast<std::uint32_t>((pieces + 1) * 4 + pieces * 8));
    // There is one position more than there are pieces, because each piece ends where the next
    // begins; the last is 20,000.
    for (std::size_t i = 0; i <= pieces; ++i)
      putLE32(rebuilt, WordLayout::positionsAt + i * 4, static_cast<std::uint32_t>(i * 10));
    // Every descriptor points to byte 1024, where `wordFile` puts the first piece. An 8-bit piece
    // stores its offset doubled with bit 0x40000000 set.
    for (std::size_t i = 0; i < pieces; ++i)
      putLE32(rebuilt, WordLayout::descriptorAt(pieces, i) + 2, (1024 * 2) | 0x40000000u);
    table = rebuilt;
    // `wordFile` stored the old table's length before calling this function, so the length has to
    // be written again: 24,030 - 16 = 24,014 bytes.
    putLE32(word, WordLayout::clxPairAt + 4, static_cast<std::uint32_t>(table.size() - WordLayout::clxAt));
  });
  Limits limits;
  limits.maxTextBytes = 1000;
  const auto result = wordBinaryText(file, limits);
  ASSERT_TRUE(result.text);
  EXPECT_EQ(*result.text, "");
  EXPECT_TRUE(result.cut);
  // A hundred pieces of ten anchors make up the thousand characters allowed, although the text
  // stays empty; `cut` is the only sign that the walk ended early.
  EXPECT_EQ(result.work.objectsRead, 100);
}

// MARK: Property lists and web archives

// Made by Python's plistlib from a page with one picture among its subresources; its keys are
// shared between the two resources.
const std::string plistlibPage(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x0c\x5f\x10\x0f\x57\x65\x62\x4d\x61\x69\x6e\x52"
    "\x65\x73\x6f\x75\x72\x63\x65\x5f\x10\x0f\x57\x65\x62\x53\x75\x62\x72\x65\x73\x6f\x75\x72\x63\x65"
    "\x73\xd4\x04\x05\x06\x07\x08\x09\x0a\x0b\x5f\x10\x0f\x57\x65\x62\x52\x65\x73\x6f\x75\x72\x63\x65"
    "\x44\x61\x74\x61\x5f\x10\x13\x57\x65\x62\x52\x65\x73\x6f\x75\x72\x63\x65\x4d\x49\x4d\x45\x54\x79"
    "\x70\x65\x5f\x10\x1b\x57\x65\x62\x52\x65\x73\x6f\x75\x72\x63\x65\x54\x65\x78\x74\x45\x6e\x63\x6f"
    "\x64\x69\x6e\x67\x4e\x61\x6d\x65\x5e\x57\x65\x62\x52\x65\x73\x6f\x75\x72\x63\x65\x55\x52\x4c\x4f"
    "\x10\x57\x3c\x68\x74\x6d\x6c\x3e\x3c\x62\x6f\x64\x79\x3e\x3c\x70\x3e\x48\x65\x6c\x6c\x6f\x20\x3c"
    "\x62\x3e\x77\x6f\x72\x6c\x64\x3c\x2f\x62\x3e\x3c\x2f\x70\x3e\x3c\x69\x6d\x67\x20\x73\x72\x63\x3d"
    "\x22\x68\x74\x74\x70\x3a\x2f\x2f\x31\x32\x37\x2e\x30\x2e\x30\x2e\x31\x3a\x39\x2f\x70\x2e\x70\x6e"
    "\x67\x22\x3e\x3c\x2f\x62\x6f\x64\x79\x3e\x3c\x2f\x68\x74\x6d\x6c\x3e\x59\x74\x65\x78\x74\x2f\x68"
    "\x74\x6d\x6c\x55\x55\x54\x46\x2d\x38\x5f\x10\x17\x68\x74\x74\x70\x3a\x2f\x2f\x31\x32\x37\x2e\x30"
    "\x2e\x30\x2e\x31\x3a\x39\x2f\x70\x61\x67\x65\xa1\x0d\xd3\x04\x05\x07\x0e\x0f\x10\x44\x89\x50\x4e"
    "\x47\x59\x69\x6d\x61\x67\x65\x2f\x70\x6e\x67\x5f\x10\x18\x68\x74\x74\x70\x3a\x2f\x2f\x31\x32\x37"
    "\x2e\x30\x2e\x30\x2e\x31\x3a\x39\x2f\x70\x2e\x70\x6e\x67\x00\x08\x00\x0d\x00\x1f\x00\x31\x00\x3a"
    "\x00\x4c\x00\x62\x00\x80\x00\x8f\x00\xe9\x00\xf3\x00\xf9\x01\x13\x01\x15\x01\x1c\x01\x21\x01\x2b"
    "\x00\x00\x00\x00\x00\x00\x02\x01\x00\x00\x00\x00\x00\x00\x00\x11\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x01\x46",
    392);

/// An XML list as plistlib writes it, naming Apple's document type on the web.
std::string xmlArchive(const std::string& base64, const std::string& type, const std::string& encoding) {
  // The data stands between line breaks and tabs, so a reader has to skip white space around the
  // base64. The document type names an external definition but declares no entities, and must not
  // be refused for it. The arguments are inserted without escaping, so they may not contain markup
  // characters.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>WebMainResource</key>
	<dict>
		<key>WebResourceData</key>
		<data>
		)" +
         base64 +
         R"(
		</data>
		<key>WebResourceMIMEType</key>
		<string>)" +
         type + R"(</string>
		<key>WebResourceTextEncodingName</key>
		<string>)" +
         encoding + R"(</string>
	</dict>
</dict>
</plist>
)";
}

TEST(WebArchiveText, PagesInBinaryAndXMLLists) {
  struct Case {
    std::string what, archive;
    std::optional<std::string> text;
  };
  // A picture, a missing main resource and a broken list all give no text without a refusal. The
  // last has the binary list's signature but, at 25 bytes, no room for the 32-byte trailer.
  const Case cases[] = {
      {"binary list from plistlib", plistlibPage, "Hello world"},
      {"XML list in Latin-1", xmlArchive("PHA+Y2Fm6TwvcD4=", "text/html", "iso-8859-1"), "caf\u00e9"},
      {"plain text kept as it is", xmlArchive("PGI+bm90IGh0bWw8L2I+", "text/plain", "utf-8"), "<b>not html</b>"},
      {"a picture as the main resource", xmlArchive("iVBORw==", "image/png", "utf-8"), std::nullopt},
      {"no main resource", "<plist><dict><key>Other</key><string>x</string></dict></plist>", std::nullopt},
      {"not a list", "bplist00 but nothing more", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = webArchiveText(c.archive, {});
    // Compares the optionals themselves, so an empty text would not pass for an absent one.
    EXPECT_EQ(result.text, c.text) << c.what;
    EXPECT_FALSE(result.refusal) << c.what;
  }
}

TEST(WebArchiveText, HostileListsStayWithinTheirLimits) {
  Limits limits;
  limits.maxPlistObjects = 1000;
  // `maxObjects` is the highest acceptable count of objects read. It is often one above a limit,
  // because the object that breaks the limit may itself be counted.
  struct Case {
    std::string what, list;
    std::optional<std::string> refusal;  // else nothing at all
    std::int64_t maxObjects;
  };
  std::vector<Case> cases;
  {
    // Forty levels of a list that holds the level below twice: 2^40 objects from a few hundred bytes.
    BinaryPlistWriter w;
    int level = w.string("leaf");
    // The file holds just 41 objects, so its declared count passes the limit; only counting every
    // visit to an object catches the unfolding.
    for (int i = 0; i < 40; ++i) level = w.array({level, level});
    cases.push_back({"shared objects unfolding", w.build(level), "more than 1000 objects", limits.maxPlistObjects + 1});
  }
  {
    BinaryPlistWriter w;
    // Reserving gives the object its number before it has content, which is what lets a list name
    // itself.
    const int self = w.reserve();
    w.set(self, self);
    // A cycle makes the list unreadable but carries no refusal text. Two visits are allowed: the
    // list, and the reference that leads back to it.
    cases.push_back({"a list inside itself", w.build(self), {}, 2});
  }
  {
    BinaryPlistWriter w;
    const int a = w.reserve(), b = w.reserve();
    w.set(a, b);
    w.set(b, a);
    cases.push_back({"two lists inside each other", w.build(a), {}, 3});
  }
  {
    BinaryPlistWriter w;
    int level = w.string("bottom");
    // 601 objects stay below the limit of 1000, so it is the nesting limit that has to stop this
    // one.
    for (int i = 0; i < 600; ++i) level = w.array({level});
    cases.push_back({"deep nesting", w.build(level), "nests its parts too deeply", limits.maxNestingDepth + 1});
  }
  {
    BinaryPlistWriter w;
    const int top = w.string("x");
    // The table really holds one object. The false count must be rejected before anything is read,
    // hence the bound of zero.
    cases.push_back({"a trailer that claims 2^40 objects", w.build(top, std::uint64_t{1} << 40), {}, 0});
    cases.push_back({"more objects than the limit",
                     [] {
                       // Here the trailer is honest: 1500 strings and their list make 1501
                       // objects, refused from the count alone.
                       BinaryPlistWriter many;
                       std::vector<int> items;
                       for (int i = 0; i < 1500; ++i) items.push_back(many.string("s"));
                       return many.build(many.array(items));
                     }(),
                     "more than 1000 objects", 0});
  }
  {
    BinaryPlistWriter w;
    // The list is object 0 and the only one, so number 7 has no entry; the list itself is all that
    // may be read.
    const int top = w.array({7});
    cases.push_back({"a reference past the table", w.build(top), {}, 1});
  }
  // Fully expanded, the string would be only 100 letters, two times five times ten. The
  // declaration alone is refused, not the size it leads to.
  cases.push_back({"entities declared in an XML list",
                   R"(<?xml version="1.0"?><!DOCTYPE plist [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;">]>)"
                   R"(<plist><string>&b;&b;</string></plist>)",
                   "declares entities", 0});
  // The arrays are never closed, so the refusal has to come while reading down and not from a
  // finished tree.
  std::string deepXML = "<plist>";
  for (int i = 0; i < 100'000; ++i) deepXML += "<array>";
  cases.push_back({"deep XML", deepXML, "nests its parts too deeply", limits.maxNestingDepth + 1});

  for (const auto& c : cases) {
    // A fresh counter for each case, since the reader adds to the one it is given and the bounds
    // hold for a single list.
    Work work;
    const auto list = readPropertyList(c.list, limits, work);
    EXPECT_FALSE(list.root) << c.what;
    EXPECT_EQ(list.refusal.has_value(), c.refusal.has_value()) << c.what;
    if (c.refusal && list.refusal)
      EXPECT_NE(list.refusal->find(*c.refusal), std::string::npos) << c.what << ": " << *list.refusal;
    EXPECT_LE(work.objectsRead, c.maxObjects) << c.what;
    // One bound serves both formats, which have separate depth limits: the larger of the two, plus
    // the level that breaks it.
    EXPECT_LE(work.deepestElement, std::max(limits.maxNestingDepth, limits.maxXMLDepth) + 1) << c.what;
  }
}

// MARK: Through the attachment reader

TEST(DocumentKinds, TheBytesPickTheReader) {
  // The folder has to outlive every path made from it, as the files are opened only when `extract`
  // runs.
  quenvale::testing::TempFolder folder;
  const auto file = [&](const std::string& name, const std::string& bytes) {
    const auto path = folder.path() / name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
    // before the path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  const auto word = wordFile({{u"Minutes\r", true}});
  struct Case {
    std::string what;
    fs::path file;
    Kind kind;
    std::optional<std::string> text;
  };
  // With `Kind::data` the name and the bytes have to lead to the right reader. With `Kind::rtf`
  // the bytes must still be RTF: plain words under that type give nothing instead of being passed
  // through as text.
  const Case cases[] = {
      {"RTF by its type", file("letter.rtf", R"({\rtf1 Dear Ann})"), Kind::rtf, "Dear Ann"},
      {"Word 97-2003 by its name", file("minutes.doc", std::string(word.begin(), word.end())), Kind::data, "Minutes\n"},
      {"RTF saved as .doc", file("old.doc", R"({\rtf1 Written by hand})"), Kind::data, "Written by hand"},
      {"a web page saved as .doc", file("page.doc", "<html><body><p>From the web</p></body></html>"), Kind::data,
       "From the web"},
      {"a web archive by its name", file("page.webarchive", plistlibPage), Kind::data, "Hello world"},
      {"an RTF type on other bytes", file("fake.rtf", "plain words"), Kind::rtf, std::nullopt},
      {"a .doc of noise", file("noise.doc", std::string(600, '\x07')), Kind::data, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract(c.file, c.kind).text, c.text) << c.what;

  Limits small;
  // The Word stream alone is over 1024 bytes, so the file is far above this limit. Unlike the
  // noise file, it gets a refusal that says why.
  small.maxFileBytes = 100;
  const auto result = extract(file("big.doc", std::string(word.begin(), word.end())), Kind::data, small);
  EXPECT_FALSE(result.text);
  ASSERT_TRUE(result.refusal);
  EXPECT_NE(result.refusal->find("too large"), std::string::npos);
}

}  // namespace
}  // namespace mailapi::testing
