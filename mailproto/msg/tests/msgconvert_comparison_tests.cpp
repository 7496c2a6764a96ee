// The importer against Debian's msgconvert (Email::Outlook::Message), an independent reader of
// the same files: subject, addresses, body and attachment names must agree.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "crosssupport/text_encoding.hpp"
#include "mailproto/msg/msg_parser.hpp"
#include "mailproto/msg/tests/msg_fixtures.hpp"
#include "mailproto/types/message.hpp"

namespace tarnwick {
namespace {

struct Converted {
  std::map<std::string, std::string> headers;  // top-level, lower-case names, unfolded
  std::string body;                            // of a single-part message
  std::vector<std::string> filenames;          // every filename= parameter, in order
};

std::optional<Converted> msgconvert(const std::string& fixture) {
  const std::string folder = *testing::msgFixtureFolder();
  const std::string out = folder + "/" + fixture + ".eml";
  if (testing::runCommand("msgconvert --outfile '" + out + "' '" + folder + "/" + fixture + "' 2>/dev/null") != 0) {
    return std::nullopt;
  }
  std::ifstream in(out, std::ios::binary);
  const std::string eml((std::istreambuf_iterator<char>(in)), {});
  Converted c;
  const std::size_t end = eml.find("\r\n\r\n");
  const std::string head = eml.substr(0, end);
  c.body = end == std::string::npos ? "" : eml.substr(end + 4);
  // Header fields: unfold continuation lines, then split at the first colon.
  std::string unfolded;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head.compare(i, 2, "\r\n") == 0 && i + 2 < head.size() && (head[i + 2] == ' ' || head[i + 2] == '\t')) {
      ++i;
      continue;
    }
    unfolded.push_back(head[i]);
  }
  std::size_t at = 0;
  while (at < unfolded.size()) {
    std::size_t lineEnd = unfolded.find("\r\n", at);
    if (lineEnd == std::string::npos) lineEnd = unfolded.size();
    const std::string line = unfolded.substr(at, lineEnd - at);
    at = lineEnd + 2;
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string value = line.substr(colon + 2);
    // msgconvert writes non-ASCII header text as raw ISO-8859-1.
    if (!crosssupport::isValidUTF8(value)) value = crosssupport::latin1ToUTF8(value);
    c.headers[name] = value;
  }
  for (std::size_t found = eml.find("filename="); found != std::string::npos;
       found = eml.find("filename=", found + 1)) {
    std::size_t begin = found + 9;
    if (begin < eml.size() && eml[begin] == '"') ++begin;
    const std::size_t stop = eml.find_first_of("\";\r\n", begin);
    c.filenames.push_back(eml.substr(begin, stop - begin));
  }
  return c;
}

std::string header(const Converted& c, const std::string& name) {
  auto found = c.headers.find(name);
  return found == c.headers.end() ? std::string() : found->second;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

TEST(MSGConvertComparisonTest, AgreesWithAnIndependentReader) {
  KESTOVAR_REQUIRE_MSG_FIXTURES();
  if (testing::runCommand("command -v msgconvert >/dev/null") != 0) GTEST_SKIP() << "msgconvert missing";
  struct Row {
    const char* fixture;
    bool compareAddresses;  // msgconvert leaves out addresses it finds no SMTP form for
    bool compareBody;       // single-part output only
  };
  for (const Row& row : {Row{"plain.msg", true, true}, Row{"html_attach.msg", false, false},
                         Row{"embedded.msg", false, false}, Row{"headers.msg", true, true}}) {
    SCOPED_TRACE(row.fixture);
    const auto converted = msgconvert(row.fixture);
    ASSERT_TRUE(converted.has_value());
    const Message ours = MSGParser::parse(testing::readMSGFixture(row.fixture));
    EXPECT_EQ(ours.header().subject.value_or(""), header(*converted, "subject"));
    if (row.compareAddresses) {
      EXPECT_EQ(ours.from().value_or(""), header(*converted, "from"));
      EXPECT_EQ(joined(ours.to()), header(*converted, "to"));
      EXPECT_EQ(joined(ours.cc()), header(*converted, "cc"));
    }
    if (row.compareBody) {
      ASSERT_TRUE(ours.textBody().has_value());
      EXPECT_EQ(*ours.textBody(), converted->body);
    }
    std::vector<std::string> names;
    for (const MessagePart& part : ours.parts()) {
      if (part.contentType != "message/rfc822" && part.filename) names.push_back(*part.filename);
    }
    EXPECT_EQ(names, converted->filenames);
  }
}

}  // namespace
}  // namespace tarnwick
