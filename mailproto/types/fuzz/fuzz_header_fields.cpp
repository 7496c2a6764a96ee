// Header sections and the structured values inside them.
#include <cstdint>
#include <string>

#include "mailproto/mime/header_fields.hpp"
#include "mailproto/mime/message_date.hpp"
#include "mailproto/mime/mime_parameters.hpp"
#include "mailproto/types/message_headers.hpp"

// Decodes the raw bytes to text once, then drives the parsers from it. The results are discarded,
// so a run fails only by crashing or by an exception that escapes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = tarnwick::decodeHeaderBlock(bytes);
  (void)tarnwick::parseHeaderFields(text);
  const auto headers = tarnwick::parseHeaders(text);
  (void)tarnwick::messageInfoFromHeaders(headers);
  // Each parsed value goes to every value parser whatever its header name, so a date parser also
  // sees content types.
  for (const auto& [name, value] : headers) {
    (void)tarnwick::parseParameters(value, true);
    (void)tarnwick::parameterValue(value, "boundary", false);
    (void)tarnwick::contentTypeWithoutNameParameters(value);
    (void)tarnwick::dispositionType(value);
    (void)tarnwick::parseMessageDate(value);
  }
  (void)tarnwick::fileName({text, bytes});
  (void)tarnwick::splitHeaderAndBody(bytes);
  return 0;
}
