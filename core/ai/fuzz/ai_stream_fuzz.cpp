// The event-stream reader and both providers' stream parsers on arbitrary bytes, cut into pieces
// at a place the input chooses: nothing may crash, and every failure must be a typed one.
#include <cstddef>
#include <cstdint>
#include <string_view>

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
    auto onEvent = [&](nlohmann::json&& event) {
      parser->feed(event);
      plain.feed(event);
    };
    try {
      decoder.feed(bytes.substr(0, cut), onEvent);
      decoder.feed(bytes.substr(cut), onEvent);
      decoder.finish(onEvent);
      RoundOutput out = parser->finish();
      (void)AIChat::compactJSON(out.message);
    } catch (const AIFailure&) {
    }
  }
  return 0;
}
