// Streaming behaviour: large bodies pass through in pieces without being held, responses split
// at every byte boundary parse the same, recorded Dovecot sessions parse without errors.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mailproto/imap/tests/parser_test_support.hpp"

namespace tarnwick::imap {
namespace {

using testing::eventsOf;

// Counts events and body bytes, and records the largest buffer the parser held.
class MeasuringSink : public ResponseSink {
 public:
  explicit MeasuringSink(const ResponseParser& parser) : parser_(parser) {}
  void onResponse(Response&& response) override {
    if (const auto* bytes = response.get<FetchBodyBytes>()) {
      bodyBytes += bytes->bytes.size();
      // back() is undefined on an empty piece, so this line counts on the parser handing over at
      // least one byte each time.
      lastByte = bytes->bytes.back();
    } else {
      events.push_back(describe(response));
    }
    // The level is sampled inside the callback, so the maximum covers the moments when an event is
    // delivered, not the time between events.
    maxBuffered = std::max(maxBuffered, parser_.bufferedBytes());
  }
  void onError(const ParseError& error) override { errors.push_back(error); }

  std::vector<std::string> events;
  std::vector<ParseError> errors;
  std::uint64_t bodyBytes = 0;
  char lastByte = 0;
  std::size_t maxBuffered = 0;

 private:
  const ResponseParser& parser_;
};

TEST(ParserStream, FiftyMegabyteBodyStreamsWithoutBeingHeld) {
  // This is 52428800 bytes, exactly 200 chunks of 262144, so the last feed ends on the chunk's
  // final byte, the 'z' that lastByte is checked against.
  const std::size_t size = 50 * 1024 * 1024;
  std::string chunk(256 * 1024, 'x');
  // Line feeds at 0, 77, 154 and so on would break the body apart if it were cut at line ends
  // instead of by its announced length.
  for (std::size_t i = 0; i < chunk.size(); i += 77) chunk[i] = '\n';
  chunk.back() = 'z';

  ResponseParser parser;
  MeasuringSink sink(parser);
  parser.feed("* 1 FETCH (UID 5 BODY[] {" + std::to_string(size) + "}\r\n", sink);
  std::size_t sent = 0;
  while (sent < size) {
    std::size_t n = std::min(chunk.size(), size - sent);
    parser.feed(std::string_view(chunk).substr(0, n), sink);
    sent += n;
  }
  parser.feed(" FLAGS (\\Seen))\r\nA1 OK done\r\n", sink);

  EXPECT_TRUE(sink.errors.empty());
  EXPECT_EQ(sink.bodyBytes, size);
  EXPECT_EQ(sink.lastByte, 'z');
  // One chunk is 262144 bytes, so the bound fails if even a single chunk sits in the buffer during
  // an event.
  EXPECT_LT(sink.maxBuffered, 1024u);
  EXPECT_EQ(sink.events,
            (std::vector<std::string>{"FETCH-START 1", "FETCH-ATTR UID 5", "FETCH-BODY-BEGIN BODY[] size=52428800",
                                      "FETCH-BODY-END", R"(FETCH-ATTR FLAGS (\Seen))", "FETCH-FINISH",
                                      R"(TAGGED A1 OK "done")"}));
}

TEST(ParserStream, EverySplitPointOfAMixedSessionGivesTheSameEvents) {
  // The {4} body is the bytes "{1}" plus a CR, which look like the start of another literal and
  // must be taken by count. The {3} subject has a bare CR inside it.
  const std::string wire =
      "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n"
      "* LIST () \"/\" {5}\r\nab cd\r\n"
      "* 3 FETCH (UID 8 ENVELOPE (NIL {3}\r\nx\ry NIL NIL NIL NIL NIL NIL NIL NIL) BODY[1] {4}\r\n{1}\r "
      "BODY[2] \"q\\\"\" FLAGS ())\r\n"
      "+ go\r\n"
      "A2 NO [ALERT] nope\r\n";
  const auto whole = eventsOf(wire);
  // One greeting, one LIST, eleven FETCH events, one continuation and one tagged reply make 15.
  ASSERT_EQ(whole.size(), 15u) << ::testing::PrintToString(whole);
  // Running from 1 to size - 1 gives both feeds at least one byte.
  for (std::size_t split = 1; split < wire.size(); ++split) {
    ResponseParser parser;
    CollectingSink sink;
    parser.feed(std::string_view(wire).substr(0, split), sink);
    parser.feed(std::string_view(wire).substr(split), sink);
    std::vector<std::string> got;
    std::string bytes;
    for (auto& item : sink.items) {
      ASSERT_TRUE(std::holds_alternative<Response>(item)) << "split " << split;
      const auto& response = std::get<Response>(item);
      if (const auto* piece = response.get<FetchBodyBytes>()) {
        bytes += piece->bytes;
        continue;
      }
      // A split inside a body can deliver it in two pieces. They are joined here and written out
      // when the next other event arrives, which for a body is its end event at the latest.
      if (!bytes.empty()) {
        got.push_back("FETCH-BODY-BYTES \"" + testing::printable(bytes) + "\"");
        bytes.clear();
      }
      got.push_back(describe(response));
    }
    EXPECT_EQ(got, whole) << "split at " << split;
  }
}

TEST(ParserStream, ErrorsNameTheResponseAndItsOffset) {
  ResponseParser parser;
  CollectingSink sink;
  parser.feed("* 1 EXISTS\r\n* 1 FETCH (UID x)\r\n", sink);
  // The FETCH start leaves before the bad item is seen: events are streamed in wire order.
  ASSERT_EQ(sink.items.size(), 3u);
  const auto& error = std::get<ParseError>(sink.items[2]);
  EXPECT_EQ(error.kind, ParseError::Kind::malformedResponse);
  EXPECT_EQ(error.responseNumber, 2u);
  // "* 1 EXISTS\r\n" is 12 bytes, so offset 12, counted from 0, is where the second response
  // starts and not where the bad "x" stands.
  EXPECT_EQ(error.streamOffset, 12u);
  EXPECT_FALSE(error.isLimitError());
  EXPECT_NE(error.description().find("in response 2 at byte 12"), std::string::npos);
  EXPECT_FALSE(parser.failed());
}

TEST(ParserStream, ContinuationDataDecodesAsBase64) {
  auto events = eventsOf("+ dXNlcj1hAWF1dGg9\r\n");
  ASSERT_EQ(events.size(), 1u);
  // The literal is broken after \x01 because a hex escape swallows every hex digit that follows,
  // and the 'a' of "auth" is one.
  EXPECT_EQ(decodeBase64("dXNlcj1hAWF1dGg9"), std::optional<std::string>("user=a\x01"
                                                                         "auth="));
  EXPECT_EQ(decodeBase64(""), std::optional<std::string>(""));
  EXPECT_EQ(decodeBase64("not base64!"), std::nullopt);
  // The explicit length 9 (1 + 5 + 1 + 2) keeps both NUL bytes; without it the string would end at
  // the first one and be empty.
  EXPECT_EQ(encodeBase64(std::string("\0alice\0pw", 9)), "AGFsaWNlAHB3");
  EXPECT_EQ(decodeBase64(encodeBase64("ab")), std::optional<std::string>("ab"));
}

TEST(ParserStream, ResponseCodeWireTextIsKeptForMessages) {
  ResponseParser parser;
  CollectingSink sink;
  parser.feed("A7 NO [BADCHARSET (UTF-8)] charset unsupported\r\n", sink);
  const auto& tagged = *std::get<Response>(sink.items.at(0)).get<TaggedResponse>();
  EXPECT_EQ(tagged.text.wireText(), "[BADCHARSET (UTF-8)] charset unsupported");
  EXPECT_EQ(tagged.text.code->list, std::vector<std::string>{"UTF-8"});
}

// Sessions recorded against Dovecot 2.3 on loopback (see tests/data/README). Each must parse
// without an error, whole and one byte at a time, and show the responses the session holds.
std::string readData(const std::string& name) {
  const char* root = std::getenv("KESTOVAR_SOURCE_DIR");
  // With the variable unset the path is relative to the working directory. A file that cannot be
  // opened gives an empty string, not an error.
  std::string path = std::string(root ? root : ".") + "/mailproto/imap/tests/data/" + name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(ParserStream, RecordedDovecotSessionParsesCleanly) {
  std::string wire = readData("dovecot-session.txt");
  // An empty session would give no events, and the error loop and the one-byte comparison below
  // would then pass without checking anything.
  ASSERT_FALSE(wire.empty());
  auto events = eventsOf(wire);
  for (const auto& event : events) EXPECT_EQ(event.rfind("ERROR", 0), std::string::npos) << event;
  EXPECT_EQ(eventsOf(wire, 1), events);
  // True if at least one event starts with the prefix; neither the order nor the number of matches
  // is checked.
  auto has = [&](std::string_view prefix) {
    for (const auto& event : events)
      if (event.rfind(prefix, 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(has("UNTAGGED OK [CAPABILITY"));
  EXPECT_TRUE(has("NAMESPACE personal=(\"\"/\"/\")"));
  EXPECT_TRUE(has("LIST (\\HasNoChildren \\Drafts)"));
  EXPECT_TRUE(has("STATUS \"INBOX\""));
  EXPECT_TRUE(has("QUOTAROOT \"INBOX\""));
  EXPECT_TRUE(has("QUOTA \"User quota\" (STORAGE"));
  EXPECT_TRUE(has("ENABLED (QRESYNC)"));
  EXPECT_TRUE(has("ID ("));
  EXPECT_TRUE(has("FETCH-ATTR BODYSTRUCTURE (("));
  EXPECT_TRUE(has("FETCH-ATTR ENVELOPE"));
  EXPECT_TRUE(has("FETCH-BODY-BEGIN BODY[HEADER.FIELDS (SUBJECT FROM)]"));
  EXPECT_TRUE(has("ESEARCH tag="));
  EXPECT_TRUE(has("SORT ("));
  EXPECT_TRUE(has("VANISHED EARLIER"));
  EXPECT_TRUE(has("TAGGED A"));
  EXPECT_TRUE(has("CONTINUATION"));
}

}  // namespace
}  // namespace tarnwick::imap
