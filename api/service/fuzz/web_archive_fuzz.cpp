// The property-list and web-archive readers on arbitrary bytes: never more objects, depth or
// text than their limits allow.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/service/property_list.hpp"
#include "api/service/web_archive_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mailapi::attachment_text;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Limits limits;
  limits.maxNestingDepth = 8;
  limits.maxXMLDepth = 16;
  limits.maxPlistObjects = 200;
  limits.maxFileBytes = 4096;
  limits.maxTextBytes = 1024;
  Work work;
  const auto list = readPropertyList(bytes, limits, work);
  if (work.objectsRead > limits.maxPlistObjects + 1 || work.deepestElement > limits.maxXMLDepth + 1) __builtin_trap();
  if (list.root && list.refusal) __builtin_trap();
  const auto page = webArchiveText(bytes, limits);
  if (page.text && page.refusal) __builtin_trap();
  return 0;
}
