// Feeds arbitrary bytes as an HTTP answer to the response reader, whole and in pieces whose
// sizes the first byte chooses, and checks that both ways read the same answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/src/response_reader.hpp"

namespace {

using kestovar::bridge::HttpResponse;
using kestovar::bridge::ResponseReader;

struct Outcome {
  ResponseReader::State state;
  HttpResponse response;
};

Outcome read(std::string_view bytes, std::size_t piece) {
  ResponseReader reader;
  auto state = ResponseReader::State::needMore;
  for (std::size_t at = 0; at < bytes.size() && state == ResponseReader::State::needMore; at += piece) {
    state = reader.feed(bytes.substr(at, piece));
  }
  if (state == ResponseReader::State::needMore) state = reader.finish();
  Outcome outcome{state, {}};
  if (state == ResponseReader::State::done) outcome.response = reader.take();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = 1 + data[0] % 16;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  Outcome whole = read(bytes, bytes.size() + 1);
  Outcome pieces = read(bytes, piece);
  if (whole.state != pieces.state) std::abort();
  if (whole.state == ResponseReader::State::done) {
    if (whole.response.status != pieces.response.status || whole.response.body != pieces.response.body) std::abort();
    if (whole.response.status < 200 || whole.response.status > 599) std::abort();
    if (whole.response.body.size() > bytes.size()) std::abort();
  }
  return 0;
}
