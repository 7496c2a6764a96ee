#include "mailproto/mime/part_headers.hpp"

#include "crosssupport/text_encoding.hpp"

namespace tarnwick {

std::optional<std::string> decodePartText(std::string_view bytes) {
  if (crosssupport::isValidUTF8(bytes)) return std::string(bytes);
  return crosssupport::latin1ToUTF8(bytes);  // every byte sequence is valid ISO-8859-1 (ASCII included)
}

}  // namespace tarnwick
