#include <cstdint>
#include <string>

#include "mailproto/mime/encoded_words.hpp"
#include "mailproto/mime/text_helpers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)tarnwick::decodeMIMEHeader(text);
  // Our own encoding of valid UTF-8 must decode back exactly.
  if (crosssupport::isValidUTF8(text) && tarnwick::decodeMIMEHeader(tarnwick::encodeMIMEHeaderValue(text)) != text)
    __builtin_trap();
  return 0;
}
