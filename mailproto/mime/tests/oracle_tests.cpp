// Comparisons with Python's email package over a corpus of messages: header decoding, address
// lists, quoted-printable, and the structure and bytes of what the builder writes.
#include <gtest/gtest.h>

#include "mailproto/mime/address_parser.hpp"
#include "mailproto/mime/email.hpp"
#include "mailproto/mime/encoded_words.hpp"
#include "mailproto/mime/header_fields.hpp"
#include "mailproto/mime/quoted_printable.hpp"
#include "oracle.hpp"

using namespace tarnwick;
using nlohmann::json;

namespace {

// Lists the message files of both fixture folders. A missing folder makes directory_iterator
// throw, so the test fails instead of running on an empty corpus.
std::vector<std::filesystem::path> corpus() {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"fixtures/python", "fixtures/own"})
    for (const auto& entry : std::filesystem::directory_iterator(oracle::sourceDirectory() / folder))
      files.push_back(entry.path());
  // Directory order is unspecified; sorting keeps the order of the compared values the same on
  // each machine.
  std::sort(files.begin(), files.end());
  return files;
}

// Gathers the fields of the top header section of each message into one list. Headers of inner
// MIME parts stay in the body half and are not included. Names arrive in lower case, which the
// address test relies on when it looks for "from" or "reply-to".
HeaderFieldList corpusFields() {
  HeaderFieldList all;
  for (const auto& file : corpus()) {
    const std::string data = oracle::readFile(file);
    const auto fields = parseHeaderFields(decodeHeaderBlock(splitHeaderAndBody(data).first));
    all.insert(all.end(), fields.begin(), fields.end());
  }
  return all;
}

// This has to be a macro: GTEST_SKIP returns from the function it is written in, so inside a
// helper function the test would carry on. It goes first in a test, before any work.
#define REQUIRE_ORACLE() \
  if (!oracle::available()) GTEST_SKIP() << "/usr/bin/python3 is not installed"

}  // namespace

TEST(PythonOracle, DecodedHeadersMatch) {
  REQUIRE_ORACLE();
  std::vector<std::string> values;
  // Values that are not valid UTF-8 are left out because json::dump() throws on them, and values
  // without =? have nothing to decode.
  for (const auto& [name, value] : corpusFields())
    if (value.find("=?") != std::string::npos && crosssupport::isValidUTF8(value)) values.push_back(value);
  // The added values cover both encodings, markers in upper and lower case, several character
  // sets, and neighbouring encoded words, between which the white space must vanish.
  for (const char* extra : {"=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IFdvcmxk?=", "=?iso-8859-1?q?J=F6rg?=", "=?utf-8?q?a_b?=",
                            "=?ISO-8859-2?Q?Za=BF=F3=B3=E6_g=EA=B6l=B1_ja=BC=F1?=", "=?windows-1251?B?z/Do4uXy?=",
                            "=?utf-8?b?4oKs?= =?utf-8?b?IOKCrA==?="})
    values.emplace_back(extra);
  // Six values come from the list above, so at least two must come from the corpus; otherwise the
  // fixtures were not really read.
  ASSERT_GE(values.size(), 8u);
  // The values go out as one JSON array, so Python starts once, and the answers are matched to
  // them by index.
  const auto expected = oracle::run("headers", json(values).dump());
  // run() gives nullopt when the script fails or prints nothing, and the loop below dereferences
  // the result.
  ASSERT_TRUE(expected);
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(decodeMIMEHeader(values[i]), (*expected)[i].get<std::string>()) << values[i];
}

TEST(PythonOracle, AddressListsMatch) {
  REQUIRE_ORACLE();
  std::vector<std::string> values;
  for (const auto& [name, value] : corpusFields())
    if ((name == "from" || name == "to" || name == "cc" || name == "reply-to") && crosssupport::isValidUTF8(value))
      values.push_back(value);
  for (const char* extra :
       {"\"Doe, John\" <john@example.com>, jane@example.com (Jane Roe)", "Team: a@x.org, B <b@x.org>;, c@x.org",
        "=?utf-8?q?J=C3=B6rg?= <j@x.org>", "<@route.example:user@x.org>", "John Q. Public <jqp@x.org>",
        "\"quoted\\\"name\" <q@x.org>"})
    values.emplace_back(extra);
  const auto expected = oracle::run("addresses", json(values).dump());
  ASSERT_TRUE(expected);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::vector<std::pair<std::string, std::string>> ours;
    // Group members count as ordinary mailboxes here and invalid entries drop out, which brings
    // our result into the flat shape of Python's list. An absent name becomes an empty string,
    // since Python has no separate value for it.
    for (const auto& mailbox : mailboxes(AddressParser::parseAddressList(values[i])))
      ours.emplace_back(mailbox.name.value_or(""), mailbox.address);
    std::vector<std::pair<std::string, std::string>> theirs;
    for (const auto& pair : (*expected)[i]) {
      // Python keeps the name of a bare address' comment as written and reports empty
      // group markers as ("", ""); only real mailboxes are compared.
      // A word without "@" is no address (RFC 5322 section 3.4); Python lists it anyway.
      if (pair[1].get<std::string>().find('@') == std::string::npos) continue;
      theirs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    // Equal sizes are required first, because the loop indexes both lists with the same k.
    ASSERT_EQ(ours.size(), theirs.size()) << values[i];
    for (std::size_t k = 0; k < ours.size(); ++k) {
      EXPECT_EQ(ours[k].second, theirs[k].second) << values[i];
      // Names are compared where Python reports one; the address is compared in each case.
      if (!theirs[k].first.empty()) {
        EXPECT_EQ(ours[k].first, theirs[k].first) << values[i];
      }
    }
  }
}

TEST(PythonOracle, QuotedPrintableMatchesQuopri) {
  REQUIRE_ORACLE();
  // The rows mix soft breaks ending in CRLF and in LF, hex digits in either case, an equals sign
  // at the very end and a sequence that is not hex, so lenient decoding has to agree with quopri
  // as well.
  std::vector<std::string> inputs = {
      "Gr=FC=DFe aus M=FCnchen, soft=\r\nbreak.\r\n",
      "=3D=3d=41\n",
      "a=\nb=\r\nc\r\n",
      "trailing soft=",
      "stray = sign and =ZZ\n",
      "=C3=A9t=C3=A9\n",
      "line one\nline two\n",
  };
  // A long body through our encoder, decoded by both.
  std::string text;
  // The run of x grows by three per line, up to 117 in the last, so later lines are too long for
  // one quoted-printable line and need soft breaks. Each line also holds an equals sign, a tab and
  // non-ASCII bytes.
  for (int i = 0; i < 40; ++i)
    text += "Line " + std::to_string(i) + " caf\xC3\xA9 = equals\tand tab, " + std::string(i * 3, 'x') + "\n";
  inputs.push_back(quotedPrintableEncoded(text));
  // JSON text must be UTF-8, but these inputs are raw bytes. latin1() turns each byte into one
  // code point, for example FC into C3 BC, so nothing is lost on the way to Python; our output is
  // converted in the same way before comparing.
  std::vector<std::string> latin1Inputs;
  for (const auto& input : inputs) latin1Inputs.push_back(oracle::latin1(input));
  const auto expected = oracle::run("qp", json(latin1Inputs).dump());
  ASSERT_TRUE(expected);
  for (std::size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(oracle::latin1(decodeQuotedPrintableBytes(inputs[i])), (*expected)[i].get<std::string>()) << inputs[i];
}

TEST(PythonOracle, BuiltMessagesParseBack) {
  REQUIRE_ORACLE();
  const std::string png = "\x89PNG\r\n\x1A\n" + std::string(300, '\x01');
  // The hidden address is the blind copy, which the checks at the end look for. The subject is
  // long and not ASCII, so it must survive both encoding and folding. Its literal is split before
  // "e aus" because e is a hex digit and would extend the escape.
  Email email(EmailAddress("J\xC3\xB6rg M\xC3\xBCller", "joerg@example.de"),
              {EmailAddress("Doe, Jane", "jane@example.com"), EmailAddress(std::nullopt, "bob@example.org")},
              {EmailAddress("Say \"hi\"", "carol@example.net")}, {EmailAddress(std::nullopt, "hidden@example.net")},
              "Gr\xC3\xBC\xC3\x9F"
              "e aus M\xC3\xBCnchen \xE2\x80\x94 long subject " +
                  std::string(80, 'x'),
              "Hello\nW\xC3\xB6rld = equals\n" + std::string(200, 'y') + "\n", "<p>Hi <img src=\"cid:logo\"></p>");
  // The image is marked inline and its content ID matches cid:logo in the HTML, which places it
  // inside multipart/related; the other two hang directly under multipart/mixed.
  email.attachments = std::vector<Attachment>{
      {"logo.png", "image/png", png, "logo", true},
      {"R\xC3\xA9sum\xC3\xA9 \"final\".pdf", "application/pdf", "%PDF-1.4 binary \xFF\x00 data", std::nullopt, false},
      {"notes.txt", "text/plain", "plain notes\n", std::nullopt, false},
  };
  // The flag changes how the parts are encoded for transport, not what they decode to, so both
  // rounds share the same expectations.
  for (const bool eightBit : {true, false}) {
    const std::string built = email.constructContent(eightBit);
    const auto parsed = oracle::run("built", built);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE((*parsed)["defects"].empty()) << (*parsed)["defects"].dump();
    // The types are listed depth first: mixed holds related, related holds alternative with its
    // two texts and then the image, and the attachments follow. Three of the eight are containers,
    // which leaves the five parts checked below.
    EXPECT_EQ((*parsed)["structure"], json::parse(R"(["multipart/mixed","multipart/related","multipart/alternative",
            "text/plain","text/html","image/png","application/pdf","text/plain"])"));
    const auto& parts = (*parsed)["parts"];
    ASSERT_EQ(parts.size(), 5u);
    // Line ends in the body become CRLF and one more CRLF is added after it. The text already
    // ended in a line break, so two stand at the end; the HTML had none and ends with one.
    EXPECT_EQ(parts[0]["decoded"],
              oracle::latin1("Hello\r\nW\xC3\xB6rld = equals\r\n" + std::string(200, 'y') + "\r\n\r\n"));
    EXPECT_EQ(parts[1]["decoded"], oracle::latin1("<p>Hi <img src=\"cid:logo\"></p>\r\n"));
    EXPECT_EQ(parts[2]["decoded"], oracle::latin1(png));
    EXPECT_EQ(parts[2]["contentId"], "<logo>");
    EXPECT_EQ(parts[3]["decoded"], oracle::latin1("%PDF-1.4 binary \xFF\x00 data"));
    // The name contains both accents and double quotes, so it comes back intact only if the
    // parameter encoding is right.
    EXPECT_EQ(parts[3]["filename"], "R\xC3\xA9sum\xC3\xA9 \"final\".pdf");
    EXPECT_EQ(parts[3]["disposition"], "attachment");
    // An attached text file keeps its bare LF, unlike the message body.
    EXPECT_EQ(parts[4]["decoded"], "plain notes\n");
    const auto& headers = (*parsed)["headers"];
    EXPECT_EQ(headers["subject"], email.subject);
    EXPECT_EQ(headers["from"], "J\xC3\xB6rg M\xC3\xBCller <joerg@example.de>");
    EXPECT_EQ(headers["to"], "\"Doe, Jane\" <jane@example.com>, bob@example.org");
    EXPECT_EQ(headers["cc"], "\"Say \\\"hi\\\"\" <carol@example.net>");
    EXPECT_FALSE(headers.contains("bcc"));
    // The header check alone would miss the address elsewhere, so the whole message text is
    // searched for it.
    EXPECT_EQ(built.find("hidden@example.net"), std::string::npos);
  }
}
