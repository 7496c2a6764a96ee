// Filter settings and smart mailbox conditions arrive from the user's other devices: decoding any
// text must not crash, and whatever decodes must survive an encode/decode round trip unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/rules/filter_settings_json.hpp"
#include "core/rules/smart_mailbox.hpp"

using namespace quenvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto rules = decodeMailRules(text)) {
    if (decodeMailRules(encodeMailRules(*rules)) != rules) std::abort();
  }
  if (auto junk = decodeJunkSettings(text)) {
    if (decodeJunkSettings(encodeJunkSettings(*junk)) != junk) std::abort();
  }
  if (auto blocked = decodeBlockedSettings(text)) {
    if (decodeBlockedSettings(encodeBlockedSettings(*blocked)) != blocked) std::abort();
  }
  try {
    auto conditions = decodeSmartConditions(text);
    if (decodeSmartConditions(encodeSmartConditions(conditions)) != conditions) std::abort();
    SmartMailbox box;
    box.conditions = conditions;
    box.sqlPredicate(std::chrono::system_clock::now());
  } catch (const SmartMailboxDecodingError&) {
  }
  return 0;
}
