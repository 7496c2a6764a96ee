/*
 * Checks the streaming path in layers: SSEReader turns bytes into data payloads, EventDecoder
 * turns payloads into JSON events, and a provider's parser assembles the events into one
 * RoundOutput. Two recordings, one for each provider format, run through the whole path, uncut,
 * cut in two at every byte, and byte by byte. The remaining tests feed single events to the
 * parsers, error payloads to the decoder, and streams that exceed one limit at a time. dataOf()
 * and decodeRound() are the shared drivers, and both finish the reader or decoder after the last
 * piece.
 */
#include <gtest/gtest.h>

#include "core/ai/chat_request.hpp"
#include "core/ai/event_decoder.hpp"
#include "core/ai/stream_parsers.hpp"

namespace quenvale {
namespace {

using nlohmann::json;

// Each payload is copied into a string of its own. finish() is given the same callback because a
// last line without a line end is delivered only then.
std::vector<std::string> dataOf(std::vector<std::string> pieces, std::size_t maxLine = 1 << 20) {
  SSEReader reader(maxLine);
  std::vector<std::string> payloads;
  auto collect = [&](std::string_view payload) { payloads.emplace_back(payload); };
  for (const auto& piece : pieces) reader.feed(piece, collect);
  reader.finish(collect);
  return payloads;
}

TEST(SSEReaderTest, OnlyDataLinesAtTheStartOfALine) {
  // The stream mixes LF, CRLF and lone CR as line ends. A leading space or a capital D keeps a
  // line from counting as data. Around a payload, tabs, spaces, the no-break space U+00A0 and the
  // ideographic space U+3000 are trimmed, and the space after the colon is optional.
  std::string stream =
      "event: message_start\ndata: {\"a\":1}\n\n: a comment\nid: 7\nretry: 10\ndata:{\"b\":2}\r\n"
      " data: {\"skipped\":1}\nData: {\"skipped\":2}\rdata:\t[DONE]  \r\rdata: \u00a0{\"c\":3}\u3000\ndata: last";
  std::vector<std::string> expected = {"{\"a\":1}", "{\"b\":2}", "[DONE]", "{\"c\":3}", "last"};
  EXPECT_EQ(dataOf({stream}), expected);
  // Cut at every place, and byte by byte: the same payloads.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    // The first and last cuts give an empty piece, so feeding nothing is covered as well.
    EXPECT_EQ(dataOf({stream.substr(0, cut), stream.substr(cut)}), expected) << cut;
  }
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(dataOf(bytes), expected);
}

TEST(SSEReaderTest, CRLFCutBetweenPiecesIsOneLineEnd) {
  // The first line end is split over two pieces. The second piece ends in a CR and the third
  // starts with another, so a CR held back from one piece must not swallow the next line's end.
  EXPECT_EQ(dataOf({"data: 1\r", "\ndata: 2\r", "\r\n", "data: 3"}), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(SSEReaderTest, LongDataLineFailsButLongOtherLinesAreSkippedUnkept) {
  std::string big(5000, 'x');
  // 5000 bytes exceed the limit of 4096 in one piece. In the next case each piece stays below it,
  // 2500 bytes at a time, so the length must be counted across pieces.
  EXPECT_THROW(dataOf({"data: " + big + "\n"}, 4096), StreamLimitError);
  EXPECT_THROW(dataOf({"data: ", big.substr(0, 2500), big.substr(2500), "\n"}, 4096), StreamLimitError);
  // The event line grows to over 10000 bytes across two pieces and still does not throw. The data
  // line after it must be read as usual, which shows that skipping ends at the line end.
  EXPECT_EQ(dataOf({": " + big + "\n", "event: " + big, big + "\ndata: ok\n"}, 4096), std::vector<std::string>{"ok"});
}

// A recorded Anthropic answer: thinking, text with a citation, two tool calls whose input
// arrives in pieces, a block that was started empty, and a ping.
std::string anthropicRecording() {
  // No content_block_stop events are in the recording, so the parser has to complete its blocks
  // without them. Block 3 has no id, and block 4 gets no text.
  auto ev = [](const std::string& type, const std::string& data) {
    return "event: " + type + "\ndata: " + data + "\n\n";
  };
  return ev("message_start", R"({"type":"message_start","message":{"id":"m","content":[]}})") +
         ev("content_block_start",
            R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})") +
         ev("content_block_delta",
            R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Let me see"}})") +
         ev("content_block_delta",
            R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"c2ln"}})") +
         ev("ping", R"({"type": "ping"})") +
         ev("content_block_start",
            R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":"","citations":[]}})") +
         ev("content_block_delta",
            R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Grüße, "}})") +
         ev("content_block_delta",
            R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"家族 👨‍👩‍👧"}})") +
         ev("content_block_start",
            R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_1","name":"search","input":{}}})") +
         ev("content_block_delta",
            R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"q\": \"inv"}})") +
         ev("content_block_delta",
            R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"oice\"}"}})") +
         ev("content_block_start",
            R"({"type":"content_block_start","index":3,"content_block":{"type":"tool_use","name":"open","input":{}}})") +
         ev("content_block_delta",
            R"({"type":"content_block_delta","index":3,"delta":{"type":"input_json_delta","partial_json":"{\"id\":"}})") +
         ev("content_block_delta",
            R"({"type":"content_block_delta","index":3,"delta":{"type":"input_json_delta","partial_json":"7}"}})") +
         ev("content_block_start",
            R"({"type":"content_block_start","index":4,"content_block":{"type":"text","text":""}})") +
         ev("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})") +
         ev("message_stop", R"({"type":"message_stop"})");
}

// Arguments come here as string fragments, as a whole object and as blanks. The null refusal must
// not count as a refusal, and the text after [DONE] must not reach the answer.
std::string openAIRecording() {
  auto chunk = [](const std::string& delta) {
    return "data: {\"id\":\"c\",\"choices\":[{\"index\":0,\"delta\":" + delta + ",\"finish_reason\":null}]}\n\n";
  };
  return chunk(R"({"role":"assistant","content":""})") + chunk(R"({"content":"Grüße, "})") +
         chunk(R"({"content":"家族 👨‍👩‍👧"})") +
         chunk(
             R"({"tool_calls":[{"index":0,"id":"call_a","type":"function","function":{"name":"search","arguments":""}}]})") +
         chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"{\"q\": \"inv"}}]})") +
         chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"oice\"}"}}]})") +
         chunk(R"({"tool_calls":[{"function":{"name":"open","arguments":{"id":7}}}]})") +  // no index: position 0
         chunk(R"({"tool_calls":[{"index":2,"function":{"name":"list","arguments":"  "}}]})") +
         chunk(R"({"tool_calls":[{"index":3,"function":{"arguments":"{}"}}]})") +  // never named: dropped
         chunk(R"({"refusal":null})") + "data: [DONE]\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"after\"}}]}\n\n";
}

// The order at the end matters: the decoder's finish() may still deliver an event from an
// unfinished last line, so the parser is finished after it. The same limits go to the decoder and
// the parser, and either may throw out of this function.
RoundOutput decodeRound(bool messages, const std::vector<std::string>& pieces, StreamLimits limits = {}) {
  EventDecoder decoder("Test", limits);
  std::unique_ptr<StreamParser> parser;
  if (messages) {
    parser = std::make_unique<AnthropicParser>(limits);
  } else {
    parser = std::make_unique<OpenAIParser>(limits);
  }
  auto onEvent = [&](json&& event) { parser->feed(event); };
  for (const auto& piece : pieces) decoder.feed(piece, onEvent);
  decoder.finish(onEvent);
  return parser->finish();
}

TEST(StreamParserTest, AnthropicRoundAssembled) {
  RoundOutput out = decodeRound(true, {anthropicRecording()});
  EXPECT_EQ(out.text, "Grüße, 家族 👨‍👩‍👧");
  ASSERT_EQ(out.calls.size(), 2u);
  // The input fragments {"q": "inv and oice"} are joined, parsed and written out again, which is
  // why the space after the colon is gone.
  EXPECT_EQ(out.calls[0], (AIToolCall{"toolu_1", "search", R"({"q":"invoice"})"}));
  // The recording gives this block no id, so the call gets one from its index, 3. The expected
  // message below leaves the id out of the same block.
  EXPECT_EQ(out.calls[1], (AIToolCall{"call_3", "open", R"({"id":7})"}));
  EXPECT_FALSE(out.refused);
  // The signature joins its thinking block, the empty citations list is not kept, and the empty
  // text block 4 is missing altogether.
  json expected = json::parse(R"({"role":"assistant","content":[
      {"type":"thinking","thinking":"Let me see","signature":"c2ln"},
      {"type":"text","text":"Grüße, 家族 👨‍👩‍👧"},
      {"type":"tool_use","id":"toolu_1","name":"search","input":{"q":"invoice"}},
      {"type":"tool_use","name":"open","input":{"id":7}}]})");
  EXPECT_EQ(out.message, expected);
}

TEST(StreamParserTest, OpenAIRoundAssembled) {
  RoundOutput out = decodeRound(false, {openAIRecording()});
  EXPECT_EQ(out.text, "Grüße, 家族 👨‍👩‍👧");
  ASSERT_EQ(out.calls.size(), 2u);
  // The chunk without an index merged into index 0: its name and object arguments replace.
  EXPECT_EQ(out.calls[0], (AIToolCall{"call_a", "open", R"({"id":7})"}));
  // The call at index 2 is second in the list but keeps its index in the made-up id. Its blank
  // arguments become an empty object.
  EXPECT_EQ(out.calls[1], (AIToolCall{"call_2", "list", "{}"}));
  EXPECT_FALSE(out.refused);
  // Unlike in the Anthropic message, the made-up id is written into the message here, so it
  // matches the one in calls.
  EXPECT_EQ(out.message["tool_calls"][1],
            json::parse(R"({"id":"call_2","type":"function","function":{"name":"list","arguments":"{}"}})"));
}

// The cuts are by byte, so many fall inside a UTF-8 sequence, between the joined code points of
// the family emoji, or within a JSON escape. The assertions stop at the first bad cut and print
// its position.
TEST(StreamParserTest, EveryCutOfTheStreamGivesTheSameRound) {
  for (bool messages : {true, false}) {
    std::string recording = messages ? anthropicRecording() : openAIRecording();
    RoundOutput whole = decodeRound(messages, {recording});
    for (std::size_t cut = 0; cut <= recording.size(); ++cut) {
      RoundOutput split = decodeRound(messages, {recording.substr(0, cut), recording.substr(cut)});
      ASSERT_EQ(split.text, whole.text) << cut;
      ASSERT_EQ(split.calls, whole.calls) << cut;
      ASSERT_EQ(split.message, whole.message) << cut;
    }
    std::vector<std::string> bytes;
    for (char c : recording) bytes.emplace_back(1, c);
    EXPECT_EQ(decodeRound(messages, bytes).message, whole.message);
  }
}

TEST(StreamParserTest, AnthropicEdgeEvents) {
  // A delta for a block that was never started still opens a text block. An index given as a
  // string is ignored, so "y" does not show up in the text.
  AnthropicParser parser;
  EXPECT_TRUE(
      parser.feed(json::parse(R"({"type":"content_block_delta","index":5,"delta":{"type":"text_delta","text":"x"}})")));
  EXPECT_FALSE(parser.feed(
      json::parse(R"({"type":"content_block_delta","index":"5","delta":{"type":"text_delta","text":"y"}})")));
  EXPECT_FALSE(parser.feed(json::parse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})")));
  EXPECT_FALSE(parser.feed(json::parse(R"({"type":7})")));
  parser.feed(json::parse(R"({"type":"content_block_start","index":6,"content_block":{"type":"tool_use","id":"t"}})"));
  // This fragment never becomes valid JSON, so the call ends with {} as its arguments. The missing
  // name stays an empty string and does not drop the call.
  parser.feed(json::parse(
      R"({"type":"content_block_delta","index":6,"delta":{"type":"input_json_delta","partial_json":"[1,2"}})"));
  RoundOutput out = parser.finish();
  EXPECT_EQ(out.text, "x");
  EXPECT_FALSE(out.refused);
  EXPECT_EQ(out.calls, (std::vector<AIToolCall>{{"t", "", "{}"}}));
  EXPECT_EQ(out.message["content"][0], json::parse(R"({"type":"text","text":"x"})"));

  AnthropicParser refusing;
  refusing.feed(json::parse(R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})"));
  EXPECT_TRUE(refusing.finish().refused);
}

// Chunks without a choice or a delta are passed over. A call without an id is named after its
// index, empty arguments turn into {}, and a round without text has null content.
TEST(StreamParserTest, OpenAIEdgeChunks) {
  OpenAIParser parser;
  EXPECT_FALSE(parser.feed(json::parse(R"({"choices":[]})")));
  EXPECT_FALSE(parser.feed(json::parse(R"({"choices":[{"index":0}]})")));
  parser.feed(
      json::parse(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"f","arguments":""}}]}}]})"));
  RoundOutput out = parser.finish();
  EXPECT_EQ(out.calls, (std::vector<AIToolCall>{{"call_0", "f", "{}"}}));
  EXPECT_TRUE(out.message["content"].is_null());

  OpenAIParser refusing;
  // An empty refusal string already marks the round as refused, whereas the null in the recording
  // does not.
  refusing.feed(json::parse(R"({"choices":[{"delta":{"refusal":""}}]})"));
  EXPECT_TRUE(refusing.finish().refused);
}

TEST(EventDecoderTest, ErrorEventsAndMalformedPayloads) {
  std::vector<json> events;
  auto collect = [&](json&& event) { events.push_back(std::move(event)); };
  EventDecoder decoder("Claude", {});
  // Only one of these three payloads reaches the callback, and none of them throws, not even the
  // one whose error is a plain string.
  decoder.feed("data: not json\ndata: [1,2]\ndata: {\"error\":\"text only\"}\n", collect);
  EXPECT_EQ(events.size(), 1u);
  // An error inside the stream has no HTTP status of its own, and overloaded_error is reported as
  // 500. FAIL() is reached only if feed() does not throw.
  try {
    decoder.feed(
        "event: error\ndata: "
        "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n",
        collect);
    FAIL();
  } catch (const AIFailure& failure) {
    EXPECT_EQ(failure, AIFailure::http("Claude", 500, "Overloaded"));
  }
  EventDecoder quiet("ChatGPT", {});
  // An error object throws even when it has no message.
  EXPECT_THROW(quiet.feed("data: {\"error\":{\"code\":1}}\n", collect), AIFailure);
}

TEST(StreamLimitsTest, EveryBoundFailsClearly) {
  // The limits are small and far enough apart that each stream below exceeds just the one it is
  // meant for. The returned message names that limit.
  StreamLimits limits;
  limits.maxEventBytes = 512;
  limits.maxArgumentBytes = 64;
  limits.maxAnswerBytes = 128;
  limits.maxBlocks = 4;
  limits.maxRoundBytes = 4096;
  auto failureOf = [&](bool messages, const std::vector<std::string>& pieces) -> std::string {
    try {
      decodeRound(messages, pieces, limits);
    } catch (const AIFailure& failure) {
      // EXPECT is used since the lambda returns a string, and a fatal ASSERT works only in
      // functions returning void.
      EXPECT_EQ(failure.kind(), AIFailure::Kind::tooLong);
      return failure.message();
    }
    return "none";
  };
  std::string args;
  // Ten fragments of 10 characters for the same call make 100, and the seventh already passes the
  // limit of 64.
  for (int i = 0; i < 10; ++i) {
    args += "data: " +
            json{{"choices",
                  {{{"delta",
                     {{"tool_calls",
                       {{{"index", 0}, {"function", {{"name", "f"}, {"arguments", std::string(10, 'a')}}}}}}}}}}}}
                .dump() +
            "\n";
  }
  EXPECT_EQ(failureOf(false, {args}), "tool arguments");
  std::string text;
  // Twenty pieces of 10 characters make 200, so the limit of 128 is passed at the thirteenth.
  for (int i = 0; i < 20; ++i) text += "data: {\"choices\":[{\"delta\":{\"content\":\"0123456789\"}}]}\n";
  EXPECT_EQ(failureOf(false, {text}), "answer");
  std::string blocks;
  // Six blocks exceed the limit of four. Their indexes are a million apart, so they are no dense
  // positions in a list.
  for (int i = 0; i < 6; ++i) {
    blocks += "data: {\"type\":\"content_block_start\",\"index\":" + std::to_string(i * 1000000) +
              ",\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n";
  }
  EXPECT_EQ(failureOf(true, {blocks}), "blocks");
  EXPECT_EQ(failureOf(true, {"data: {\"x\":\"" + std::string(600, 'y') + "\"}\n"}), "event");
  std::string pings;
  // Each line is 22 bytes, 4400 in all, against a limit of 4096. The payloads alone are only 3000
  // bytes, so the round limit has to count more than those, and it applies even to events that add
  // nothing.
  for (int i = 0; i < 200; ++i) pings += "data: {\"type\":\"ping\"}\n";
  EXPECT_EQ(failureOf(true, {pings}), "round");
  // Within every bound: no failure.
  EXPECT_EQ(failureOf(true, {"data: {\"type\":\"ping\"}\n"}), "none");
}

}  // namespace
}  // namespace quenvale
