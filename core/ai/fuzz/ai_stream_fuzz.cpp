// The event-stream reader and both providers' stream parsers on arbitrary bytes, cut into pieces
// at a place the input chooses: nothing may crash, every failure must be a typed one, and the
// answer handed over as changes must rebuild to what the writer showed and, at the end, to the
// final answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ai/answer_changes.hpp"
#include "core/ai/chat_request.hpp"
#include "core/ai/event_decoder.hpp"
#include "core/ai/stream_parsers.hpp"

using namespace quenvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t cut = data[0] % (size);
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  cut = std::min(cut, bytes.size());
  StreamLimits limits;
  limits.maxEventBytes = 4096;
  limits.maxArgumentBytes = 2048;
  limits.maxAnswerBytes = 8192;
  limits.maxBlocks = 16;
  for (bool messages : {true, false}) {
    EventDecoder decoder("fuzz", limits);
    std::unique_ptr<StreamParser> parser;
    if (messages) {
      parser = std::make_unique<AnthropicParser>(limits);
    } else {
      parser = std::make_unique<OpenAIParser>(limits);
    }
    PlainAnswer plain(messages, limits);
    // The reader's copy, rebuilt from the changes, is what the writer says it showed.
    ShownAnswer shown;
    AnswerText reader;
    std::size_t seen = 0;
    auto onEvent = [&](nlohmann::json&& event) {
      parser->feed(event);
      plain.feed(event);
      if (auto change = shown.append(std::string_view(plain.text).substr(seen))) reader.apply(*change);
      seen = plain.text.size();
    };
    try {
      decoder.feed(bytes.substr(0, cut), onEvent);
      decoder.feed(bytes.substr(cut), onEvent);
      decoder.finish(onEvent);
      RoundOutput out = parser->finish();
      (void)AIChat::compactJSON(out.message);
      if (reader.text() != shown.shown()) __builtin_trap();
      const std::string final = AIChat::trimmed(AIChat::stripThinking(plain.text));
      reader.apply(shown.replace(final));
      if (reader.text() != final) __builtin_trap();
    } catch (const AIFailure&) {
    }
  }
  return 0;
}
