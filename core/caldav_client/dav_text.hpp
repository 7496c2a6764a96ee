#pragma once
// ASCII text helpers of the CalDAV client: header names, URL schemes and hosts and the values of
// WebDAV properties are compared and cleaned without regard to any locale.

#include <string>
#include <string_view>

namespace quenvale::davtext {

/// `text` with the ASCII capitals A to Z lower-cased; every other byte stays.
inline std::string lowerCased(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

/// `text` without spaces, tabs, CRs and LFs at either end.
inline std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace quenvale::davtext
