// Fuzz target for the response parser. Feeds the input whole and again in chunks whose sizes
// come from the input itself; both must give the same events (body pieces joined) and nothing
// may crash. Small limits make every limit path reachable.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mailproto/imap/response_parser.hpp"

namespace {

using namespace tarnwick::imap;

class RenderingSink : public ResponseSink {
 public:
  void onResponse(Response&& response) override {
    if (const auto* bytes = response.get<FetchBodyBytes>()) {
      body += bytes->bytes;
      return;
    }
    flush();
    lines.push_back(describe(response));
  }
  void onError(const ParseError& error) override {
    flush();
    lines.push_back(error.description());
  }
  void flush() {
    if (!body.empty()) lines.push_back("BYTES " + body);
    body.clear();
  }
  std::vector<std::string> lines;
  std::string body;
};

ParserLimits fuzzLimits() {
  ParserLimits limits;
  limits.bufferLimit = 4096;
  limits.literalSizeLimit = 512;
  limits.bodySizeLimit = 8192;
  limits.messageAttributeLimit = 40;
  limits.nestingDepthLimit = 12;
  return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  RenderingSink whole;
  {
    ResponseParser parser(fuzzLimits());
    parser.feed(input, whole);
    whole.flush();
  }

  RenderingSink pieces;
  {
    ResponseParser parser(fuzzLimits());
    std::size_t at = 0;
    std::size_t step = 0;
    while (at < size) {
      std::size_t chunk = 1 + (static_cast<unsigned char>(input[step++ % size]) % 13);
      chunk = std::min(chunk, size - at);
      parser.feed(input.substr(at, chunk), pieces);
      at += chunk;
    }
    pieces.flush();
  }
  if (whole.lines != pieces.lines) __builtin_trap();
  return 0;
}
