// EML files: read, write, read again; the second reading has the same parts with the same bytes,
// in the same order. (Section numbers can close up: a multipart that gave no parts leaves a gap
// in the first reading, which the writer cannot reproduce.)
#include <cstdint>
#include <string>

#include "mailproto/types/eml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<tarnwick::Message> first;
  try {
    first = tarnwick::EMLParser::parse(bytes);
  } catch (const tarnwick::EMLParserError&) {
    return 0;
  }
  const std::string written = tarnwick::EMLSerializer::serialize(*first);
  const tarnwick::Message second = tarnwick::EMLParser::parse(written);
  if (first->parts().empty()) return 0;  // written as one empty text part
  if (first->parts().size() != second.parts().size()) __builtin_trap();
  for (std::size_t i = 0; i < first->parts().size(); ++i) {
    const auto& a = first->parts()[i];
    const auto& b = second.parts()[i];
    if (a.section.numbers.size() != b.section.numbers.size() || a.data != b.data) __builtin_trap();
  }
  if (first->header().toAddresses.size() != second.header().toAddresses.size()) __builtin_trap();
  return 0;
}
