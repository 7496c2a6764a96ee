#include "core/assistant/assistant_text.hpp"

#include "core/assistant/characters.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale::assistant_text {

std::vector<std::string_view> lines(std::string_view text, bool keepEmpty) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (keepEmpty || !line.empty()) out.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string_view trimSpaces(std::string_view text) {
  std::size_t b = text.find_first_not_of(" \t");
  if (b == std::string_view::npos) return text.substr(0, 0);
  std::size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

std::string_view trimTrailingSpaces(std::string_view text) {
  std::size_t e = text.find_last_not_of(" \t");
  return e == std::string_view::npos ? text.substr(0, 0) : text.substr(0, e + 1);
}

std::string trimWhiteSpace(std::string_view text) { return unicode::trimmedWhiteSpace(text); }

bool isQuoteStart(std::string_view trimmedLine) {
  if (trimmedLine.starts_with("________________")) return true;
  std::string lower = unicode::lowercased(trimmedLine);
  std::string_view l = lower;
  return l.starts_with("-----original message") || l.starts_with("from:") || l.starts_with("kimden:") ||
         (l.starts_with("on ") && l.ends_with("wrote:")) || l.ends_with("yazdı:");
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string_view firstWord(std::string_view text) {
  std::size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return text.substr(0, 0);
  std::size_t e = text.find(' ', b);
  return text.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string leadingCharacters(std::string_view text, std::size_t count) {
  return std::string(characters::leading(text, count));
}

}  // namespace quenvale::assistant_text
