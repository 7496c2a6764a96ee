#pragma once
// Small text helpers of the iCalendar code (ASCII case, UTF-8 scalars, splitting, quoting).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale::ical {

inline char upperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char lowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/// ASCII upper case; other bytes unchanged.
inline std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upperChar(c);
  return out;
}

/// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string validUTF8(std::string_view text);

/// Lower case for addresses: ASCII letters and the Unicode letters ICU knows.
std::string lower(std::string_view text);

inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upperChar(a[i]) != upperChar(b[i])) return false;
  }
  return true;
}

inline bool startsWithUpper(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

/// Octets of the UTF-8 scalar at `i` (1 for a stray byte).
inline std::size_t utf8ScalarLength(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t n = 1;
  if (c >= 0xF0 && c < 0xF8) {
    n = 4;
  } else if (c >= 0xE0) {
    n = c < 0xF0 ? 3 : 1;
  } else if (c >= 0xC0) {
    n = 2;
  }
  if (i + n > text.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

/// Pieces between separators, empty pieces dropped.
inline std::vector<std::string_view> splitNonEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

/// A parameter value as read, quoted when it holds a colon, a semicolon or a comma.
inline std::string quotedIfNeeded(const std::string& value) {
  return value.find_first_of(":;,") != std::string::npos ? "\"" + value + "\"" : value;
}

}  // namespace quenvale::ical

namespace quenvale {
class TimeZone;
}

namespace quenvale::ical {

/// Zones worked out from VTIMEZONE blocks are kept for this many distinct blocks.
inline constexpr std::size_t zoneBlockCacheCapacity = 256;
/// The most changes a zone read from a VTIMEZONE block holds.
inline constexpr std::size_t zoneBlockChangeLimit = 4000;

/// While one is alive on a thread, the TZIDs that neither the time-zone database nor the Windows
/// table knows resolve through the VTIMEZONE blocks of `text` (Outlook's "Customized Time Zone",
/// Lotus Notes' descriptive names, prefixed names). Scopes nest; the innermost one counts.
class TextZoneScope {
 public:
  explicit TextZoneScope(std::string_view text);
  ~TextZoneScope();
  TextZoneScope(const TextZoneScope&) = delete;
  TextZoneScope& operator=(const TextZoneScope&) = delete;

  /// The zone of the innermost scope's text for `tzid`, if it has one.
  static const TimeZone* lookup(std::string_view tzid);

 private:
  struct Zones;
  std::unique_ptr<Zones> zones_;
  TextZoneScope* previous_;
};

}  // namespace quenvale::ical
