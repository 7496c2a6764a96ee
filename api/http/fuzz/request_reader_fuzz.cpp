// The request reader on arbitrary bytes: the same requests, and a refusal at the same point,
// whether the bytes come whole or in pieces, and no request past its limits. (Which refusal
// may differ: a long target with a bad byte is 414 when the limit is met first, 400 otherwise.)

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/http/request_reader.hpp"

namespace {

struct Outcome {
  mailapi::RequestReader::State state = mailapi::RequestReader::State::needMore;
  int status = 0;
  std::size_t requests = 0;
  std::string lastPath, lastBody;
};

constexpr std::size_t bodyLimit = 64;

Outcome readAll(std::string_view bytes, std::size_t step) {
  mailapi::HTTPLimits limits;
  limits.maxTargetBytes = 256;
  limits.maxHeaderBytes = 512;
  limits.maxHeaderCount = 8;
  mailapi::RequestReader reader(limits, [](const mailapi::HTTPRequest&) { return bodyLimit; });
  Outcome outcome;
  std::string pending;
  std::size_t at = 0;
  for (;;) {
    if (pending.empty()) {
      if (at >= bytes.size()) return outcome;
      const std::size_t n = std::min(step, bytes.size() - at);
      pending.assign(bytes.substr(at, n));
      at += n;
    }
    const auto result = reader.push(pending);
    if (result.state == mailapi::RequestReader::State::failed) {
      outcome.state = result.state;
      outcome.status = result.status;
      return outcome;
    }
    if (result.state == mailapi::RequestReader::State::complete) {
      pending.erase(0, result.consumed);
      auto request = reader.take();
      if (request.body.size() > bodyLimit || request.headers.size() > limits.maxHeaderCount ||
          request.target.size() > limits.maxTargetBytes)
        __builtin_trap();
      ++outcome.requests;
      outcome.lastPath = request.path;
      outcome.lastBody = request.body;
      outcome.state = result.state;
    } else {
      pending.clear();
      outcome.state = result.state;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Outcome whole = readAll(bytes, bytes.size() + 1);
  const Outcome pieces = readAll(bytes, 7);
  if ((whole.status != 0) != (pieces.status != 0) || whole.requests != pieces.requests ||
      whole.lastPath != pieces.lastPath || whole.lastBody != pieces.lastBody)
    __builtin_trap();
  return 0;
}
