#include "mailproto/types/header_field.hpp"

#include <algorithm>

#include "mailproto/types/detail/unicode.hpp"

namespace tarnwick {
namespace {

bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
}

bool isBlank(char32_t c) { return c == U'\t' || detail::isSpaceSeparator(c); }

bool isASCII(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// ASCII's line breaks and blanks are LF, VT, FF and CR, and tab and space: the same steps on
// bytes, without the round trip through code points.
bool isASCIILineBreak(char c) { return c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isASCIIBlank(char c) { return c == '\t' || c == ' '; }

std::string unfoldedASCII(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    std::size_t b = start, e = end;
    while (b < e && isASCIIBlank(text[b])) ++b;
    while (e > b && isASCIIBlank(text[e - 1])) --e;
    if (b == e) return;
    if (!out.empty()) out += ' ';
    out.append(text.substr(b, e - b));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isASCIILineBreak(text[i])) continue;
    flush(i);
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;  // CR LF is one break
    start = i + 1;
  }
  flush(text.size());
  return out;
}

// The White_Space characters of ASCII: tab, LF, VT, FF, CR and space.
std::string_view trimmedASCIIWhiteSpace(std::string_view text) {
  auto isWhite = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && isWhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && isWhite(text.back())) text.remove_suffix(1);
  return text;
}

std::string normalizedName(std::string_view name) {
  if (isASCII(name)) return detail::asciiLowercased(trimmedASCIIWhiteSpace(name));
  return detail::normalizedUnicodeHeaderName(name);
}

}  // namespace

namespace detail {

std::string unfoldedUnicodeHeaderValue(std::string_view value) {
  const std::u32string text = detail::toUtf32(value);
  std::string out;
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    std::size_t b = start, e = end;
    while (b < e && isBlank(text[b])) ++b;
    while (e > b && isBlank(text[e - 1])) --e;
    if (b == e) return;
    if (!out.empty()) out += ' ';
    out += detail::toUtf8(std::u32string_view(text).substr(b, e - b));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isLineBreak(text[i])) continue;
    flush(i);
    if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;  // CR LF is one break
    start = i + 1;
  }
  flush(text.size());
  return out;
}

std::string normalizedUnicodeHeaderName(std::string_view name) {
  return detail::lowercased(detail::trimmedWhiteSpace(name));
}

}  // namespace detail

std::string unfoldHeaderValue(std::string_view value) {
  if (isASCII(value)) return unfoldedASCII(value);
  return detail::unfoldedUnicodeHeaderValue(value);
}

HeaderField::HeaderField(std::string_view rawName, std::string_view rawValue)
    : name(normalizedName(rawName)), value(unfoldHeaderValue(rawValue)) {}

HeaderField HeaderField::taking(std::string rawName, std::string rawValue) {
  // ASCII without upper-case letters and without white space at either end is its own normal
  // name; ASCII without line breaks and without blanks at either end is its own unfolding.
  const auto normalName = [](std::string_view text) {
    return isASCII(text) && trimmedASCIIWhiteSpace(text).size() == text.size() &&
           std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  };
  const auto unfolded = [](std::string_view text) {
    return isASCII(text) && (text.empty() || (!isASCIIBlank(text.front()) && !isASCIIBlank(text.back()))) &&
           std::none_of(text.begin(), text.end(), isASCIILineBreak);
  };
  HeaderField field;
  field.name = normalName(rawName) ? std::move(rawName) : normalizedName(rawName);
  field.value = unfolded(rawValue) ? std::move(rawValue) : unfoldHeaderValue(rawValue);
  return field;
}

}  // namespace tarnwick
