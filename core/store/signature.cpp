#include "core/store/signature.hpp"

#include <utility>

#include "core/support/regex.hpp"
#include "core/support/unicode_text.hpp"
#include "core/text/html_entities.hpp"

namespace quenvale {
namespace {

/// Splits at each line feed that does not end a CR LF pair (a CR LF is one character there),
/// trims blanks from both ends of each line and joins the lines again.
std::string trimLines(const std::u32string& text) {
  std::u32string out;
  std::u32string line;
  auto flush = [&] {
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && unicode::isBlank(line[begin])) ++begin;
    while (end > begin && unicode::isBlank(line[end - 1])) --end;
    out.append(line, begin, end - begin);
    line.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'\n' && !(i > 0 && text[i - 1] == U'\r')) {
      flush();
      out.push_back(U'\n');
    } else {
      line.push_back(text[i]);
    }
  }
  flush();
  return unicode::toUtf8(out);
}

bool isOuterSpace(char32_t c) {
  // Blanks (Zs and tab), line and paragraph separators, the C0 line breaks and NEL.
  return unicode::isBlank(c) || c == 0x2028 || c == 0x2029 || (c >= 0x0A && c <= 0x0D) || c == 0x85;
}

}  // namespace

std::string Signature::plainText(std::string_view html) {
  static const Regex styleOrScript(R"(<(style|script)\b[^>]*>[\s\S]*?</\1>)", Regex::caseInsensitive);
  static const Regex lineBreak(R"(<br\s*/?>)", Regex::caseInsensitive);
  static const Regex blockEnd(R"(</(p|div|h[1-6]|li|tr|table)>)", Regex::caseInsensitive);
  static const Regex mailtoOpen(R"(<a\b[^>]*href\s*=\s*["']mailto:([^"']+)["'][^>]*>)", Regex::caseInsensitive);
  static const Regex anyTag(R"(<[^>]+>)");
  static const Regex blankLines(R"(\n{3,})");

  std::string text = styleOrScript.replaceAll(html, "");
  text = lineBreak.replaceAll(text, "\n");
  text = blockEnd.replaceAll(text, "\n");
  text = mailtoOpen.replaceAll(text, "");
  text = anyTag.replaceAll(text, "");
  text = html::decodeCommonEntities(text);
  text = trimLines(unicode::toUtf32(text));
  text = blankLines.replaceAll(text, "\n\n");

  std::u32string chars = unicode::toUtf32(text);
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && isOuterSpace(chars[begin])) ++begin;
  while (end > begin && isOuterSpace(chars[end - 1])) --end;
  return unicode::toUtf8(chars.substr(begin, end - begin));
}

}  // namespace quenvale
