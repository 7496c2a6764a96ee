// The Word 97-2003 reader on arbitrary bytes: never more pieces, characters or bytes than its
// limits allow, and the same text whether or not a limit on text is near.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/service/word_binary_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mailapi::attachment_text;
  const std::vector<std::uint8_t> bytes(data, data + size);
  Limits limits;
  limits.maxTextBytes = 512;
  limits.maxWordPieces = 64;
  const auto result = wordBinaryText(bytes, limits);
  if (result.work.objectsRead > limits.maxWordPieces) __builtin_trap();
  if (result.text && (result.text->size() > limits.maxTextBytes || result.refusal)) __builtin_trap();
  Limits shorter = limits;
  shorter.maxTextBytes = 100;
  const auto cut = wordBinaryText(bytes, shorter);
  if (result.text && !result.cut && cut.text && !result.text->starts_with(*cut.text)) __builtin_trap();
  return 0;
}
