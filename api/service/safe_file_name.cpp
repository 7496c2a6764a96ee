// File names that come from mail, made safe to create inside a chosen folder.

#include <unicode/uchar.h>

#include "api/service/mail_service.hpp"
#include "core/support/unicode_text.hpp"

namespace mailapi {

namespace {
bool isControlOrFormat(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}
bool isSpaceOrTab(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }
}  // namespace

std::string MailService::safeFileName(std::string_view name) {
  std::u32string text = quenvale::unicode::toUtf32(name);
  for (auto& c : text)
    if (c == U'\\') c = U'/';
  // The last path component. A name made only of slashes has none (it would read as "/", the
  // root): it ends up empty and becomes "attachment" below.
  while (!text.empty() && text.back() == U'/') text.pop_back();
  if (auto slash = text.rfind(U'/'); slash != std::u32string::npos) text.erase(0, slash + 1);

  std::erase_if(text, isControlOrFormat);
  for (auto& c : text)
    if (c == U':') c = U'-';
  std::size_t start = 0, end = text.size();
  while (start < end && isSpaceOrTab(text[start])) ++start;
  while (end > start && isSpaceOrTab(text[end - 1])) --end;
  text = text.substr(start, end - start);
  std::size_t dots = 0;
  while (dots < text.size() && text[dots] == U'.') ++dots;
  text.erase(0, dots);

  std::string result = quenvale::unicode::toUtf8(text);
  constexpr std::size_t maxCharacters = 200;
  if (quenvale::unicode::characterCount(result) > maxCharacters) {
    std::string suffix;
    if (auto dot = result.rfind('.'); dot != std::string::npos) {
      const std::string extension = result.substr(dot + 1);
      const std::size_t length = quenvale::unicode::characterCount(extension);
      if (length >= 1 && length <= 20) suffix = "." + extension;
    }
    result =
        quenvale::unicode::prefixCharacters(result, maxCharacters - quenvale::unicode::characterCount(suffix)) + suffix;
  }
  return result.empty() ? "attachment" : result;
}

}  // namespace mailapi
