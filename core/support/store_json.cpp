#include "core/support/store_json.hpp"

#include <nlohmann/json.hpp>

namespace quenvale {

std::string escapeSlashes(std::string_view jsonText) {
  std::string out;
  out.reserve(jsonText.size());
  for (char c : jsonText) {
    if (c == '/') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string storeJsonText(const nlohmann::json& value) {
  // Invalid UTF-8 must not abort the write of a whole record: replace it.
  return escapeSlashes(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace quenvale
