// Client configuration documents from any server: read, fill placeholders and decode, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "autoconfig/client_config.hpp"
#include "autoconfig/xml_to_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view document(reinterpret_cast<const char*>(data), size);
  autoconfig::XMLToJSONParser parser("a@b@example.test", document);
  try {
    autoconfig::ClientConfig::decodeContainer(parser.dictionary());
  } catch (const std::exception&) {
  }
  return 0;
}
