/*
 * Rejects a wrong length first, then walks one copy of the text, checking each character by its
 * position and raising a–f in place: "3f" becomes "3F".
 */
#include "core/rules/uuid_text.hpp"

namespace quenvale {

std::optional<std::string> canonicalUUIDText(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
    } else if (c >= 'a' && c <= 'f') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace quenvale
