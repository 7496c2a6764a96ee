#include <cstdint>
#include <string>

#include "mailproto/mime/quoted_printable.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)tarnwick::decodeQuotedPrintable(text);
  (void)tarnwick::decodeQuotedPrintableLossy(text);
  (void)tarnwick::decodeQuotedPrintableContent(text);

  // The push decoder gives the same bytes fed in pieces as fed whole.
  const std::string whole = tarnwick::decodeQuotedPrintableBytes(text);
  tarnwick::QuotedPrintableDecoder decoder;
  std::string pieces;
  for (std::size_t i = 0; i < text.size(); i += 3) decoder.push(std::string_view(text).substr(i, 3), pieces);
  decoder.finish(pieces);
  if (pieces != whole) __builtin_trap();

  // Encoding then decoding gives the text back with its line breaks as LF.
  if (crosssupport::isValidUTF8(text)) {
    std::string expected;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r') {
        expected += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else {
        expected += text[i];
      }
    }
    if (tarnwick::decodeQuotedPrintable(tarnwick::quotedPrintableEncoded(text)) != expected) __builtin_trap();
  }
  return 0;
}
