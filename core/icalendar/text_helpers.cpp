/*
 * Lower-cases text and replaces invalid UTF-8 by passing it through ICU's UTF-16 string.
 */
#include "core/icalendar/text_helpers.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quenvale::ical {

std::string lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(text);
    for (char& c : out) c = lowerChar(c);
    return out;
  }
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string validUTF8(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace quenvale::ical
