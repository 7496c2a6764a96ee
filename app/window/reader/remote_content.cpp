#include "app/window/reader/remote_content.hpp"

#include <cstdint>
#include <functional>
#include <unordered_map>

namespace kestovar::reader {

namespace {

char folded(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// `word` (lower case) at `at`, letter case ignored.
bool wordAt(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (folded(text[at + i]) != word[i]) return false;
  return true;
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && space(text[at])) ++at;
  return at;
}

// An optional quotation mark, then "http://" or "https://".
bool remoteAddressAt(std::string_view text, std::size_t at) {
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) ++at;
  if (!wordAt(text, at, "http")) return false;
  at += 4;
  if (at < text.size() && folded(text[at]) == 's') ++at;
  return wordAt(text, at, "://");
}

// The pattern (src|href|background)\s*=\s*["']?https?://|url\(\s*["']?https?://|@import at `at`.
bool matchAt(std::string_view text, std::size_t at) {
  switch (folded(text[at])) {
    case '@':
      return wordAt(text, at, "@import");
    case 'u':
      return wordAt(text, at, "url(") && remoteAddressAt(text, skipSpace(text, at + 4));
    case 's':
    case 'h':
    case 'b':
      for (std::string_view name :
           {std::string_view("src"), std::string_view("href"), std::string_view("background")}) {
        if (!wordAt(text, at, name)) continue;
        std::size_t next = skipSpace(text, at + name.size());
        if (next >= text.size() || text[next] != '=') continue;
        if (remoteAddressAt(text, skipSpace(text, next + 1))) return true;
      }
      return false;
    default:
      return false;
  }
}

std::unordered_map<std::uint64_t, bool>& cache() {
  static std::unordered_map<std::uint64_t, bool> answers;
  return answers;
}

std::size_t searches = 0;

}  // namespace

bool findsRemoteContent(std::string_view html) {
  for (std::size_t at = 0; at < html.size(); ++at)
    if (matchAt(html, at)) return true;
  return false;
}

bool hasRemoteContent(std::string_view html) {
  const std::uint64_t key = std::hash<std::string_view>{}(html);
  auto& answers = cache();
  if (auto found = answers.find(key); found != answers.end()) return found->second;
  if (answers.size() > 500) answers.clear();
  ++searches;
  const bool found = findsRemoteContent(html);
  answers.emplace(key, found);
  return found;
}

std::size_t remoteContentSearches() { return searches; }
std::size_t remoteContentCacheSize() { return cache().size(); }

}  // namespace kestovar::reader
