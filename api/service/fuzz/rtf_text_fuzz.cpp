// The RTF reader on arbitrary bytes: never deeper, longer or further than its limits, and the
// same text whether or not a limit on text is near.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/service/rtf_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mailapi::attachment_text;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Limits limits;
  limits.maxNestingDepth = 16;
  limits.maxTextBytes = 256;
  const auto result = rtfText(bytes, limits);
  if (result.work.deepestElement > limits.maxNestingDepth) __builtin_trap();
  if (result.work.bytesRead > static_cast<std::int64_t>(size)) __builtin_trap();
  if (result.text && (result.text->size() > limits.maxTextBytes || result.refusal)) __builtin_trap();
  // A shorter limit gives a prefix of the same text.
  Limits shorter = limits;
  shorter.maxTextBytes = 64;
  const auto cut = rtfText(bytes, shorter);
  if (result.text && !result.cut && cut.text && !result.text->starts_with(*cut.text)) __builtin_trap();
  return 0;
}
