// The words of .docx and .odt text parts on arbitrary bytes: never deeper, longer or more than
// the limits allow, and the same result however the part comes out of its archive, in one piece
// or in small ones (below the bound on what it unpacks to). The first byte picks the format (bit 0) and the size of the
// small pieces.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "api/service/document_xml_text.hpp"

using namespace mailapi::attachment_text;

namespace {

Result read(std::string_view part, std::size_t piece, DocumentXMLFormat format, const Limits& limits) {
  std::size_t at = 0;
  return documentXMLText(
      [&](char* buffer, std::size_t size) {
        const std::size_t n = std::min({size, piece, part.size() - at});
        std::memcpy(buffer, part.data() + at, n);
        at += n;
        return static_cast<std::int64_t>(n);
      },
      format, limits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const DocumentXMLFormat format = data[0] & 1 ? DocumentXMLFormat::openDocument : DocumentXMLFormat::word;
  const std::size_t piece = (data[0] >> 1) + 1;
  const std::string_view part(reinterpret_cast<const char*>(data) + 1, size - 1);
  Limits limits;
  limits.maxTextBytes = 256;
  limits.maxXMLDepth = 16;
  limits.maxInflatedBytes = 2048;
  const Result whole = read(part, part.size() + 1, format, limits);
  if (whole.work.deepestElement > limits.maxXMLDepth + 1) __builtin_trap();
  if (whole.work.bytesRead > static_cast<std::int64_t>(part.size())) __builtin_trap();
  if (whole.text && (whole.text->size() > limits.maxTextBytes || whole.refusal)) __builtin_trap();
  if (whole.work.bytesRead > limits.maxInflatedBytes && !whole.refusal) __builtin_trap();
  // A part past the bound on what it unpacks to is refused as soon as that much has come out, so
  // how far the small pieces get depends on where they stop; below it, nothing may differ.
  if (part.size() > static_cast<std::size_t>(limits.maxInflatedBytes)) return 0;
  const Result pieces = read(part, piece, format, limits);
  if (pieces.text != whole.text || pieces.cut != whole.cut || pieces.refusal != whole.refusal) __builtin_trap();
  return 0;
}
