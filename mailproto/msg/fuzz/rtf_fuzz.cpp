// Compressed RTF decoding and HTML de-encapsulation of arbitrary bytes: the input is read both as
// a compressed stream and as RTF.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mailproto/msg/msg_parser_error.hpp"
#include "mailproto/msg/rtf_deencapsulation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  const std::span<const std::uint8_t> input(data, size);
  (void)RTFDeencapsulation::htmlFromRTF(input);
  (void)RTFDeencapsulation::encapsulation(input);
  try {
    const std::vector<std::uint8_t> rtf = RTFDeencapsulation::decompress(input);
    if (rtf.size() > size * 9 + 16) __builtin_trap();  // output is bounded by the input
    (void)RTFDeencapsulation::htmlFromRTF(rtf);
  } catch (const MSGParserError&) {
  }
  return 0;
}
