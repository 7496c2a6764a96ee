#include "mailproto/types/header_field.hpp"

#include "mailproto/types/detail/unicode.hpp"

namespace tarnwick {
namespace {

bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
}

bool isBlank(char32_t c) { return c == U'\t' || detail::isSpaceSeparator(c); }

}  // namespace

std::string unfoldHeaderValue(std::string_view value) {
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

HeaderField::HeaderField(std::string_view rawName, std::string_view rawValue)
    : name(detail::lowercased(detail::trimmedWhiteSpace(rawName))), value(unfoldHeaderValue(rawValue)) {}

}  // namespace tarnwick
