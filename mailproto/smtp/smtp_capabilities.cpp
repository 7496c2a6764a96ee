/*
 * Splits a reply at its line feeds, drops empty lines, skips the first remaining line and turns
 * the others into capability entries. A reply with fewer than two non-empty lines gives an empty
 * list.
 */
#include "mailproto/smtp/smtp_capabilities.hpp"

#include <string_view>

namespace tarnwick {

std::vector<std::string> parseSMTPCapabilities(const std::string& reply) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= reply.size()) {
    const auto lf = reply.find('\n', start);
    const auto end = lf == std::string::npos ? reply.size() : lf;
    if (end > start) pieces.push_back(reply.substr(start, end - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  std::vector<std::string> entries;
  if (pieces.size() < 2) return entries;
  auto trim = [](std::string_view s, bool lineBreaks) {
    auto isWs = [&](char c) {
      return c == ' ' || c == '\t' || (lineBreaks && (c == '\r' || c == '\n' || c == '\v' || c == '\f'));
    };
    while (!s.empty() && isWs(s.front())) s.remove_prefix(1);
    while (!s.empty() && isWs(s.back())) s.remove_suffix(1);
    return s;
  };
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const auto piece = trim(pieces[i], true);
    // Four characters of prefix and at least one of text; a bare "250 " was trimmed to three and
    // is skipped.
    if (piece.size() < 5) continue;
    if (piece.substr(0, 4) != "250-" && piece.substr(0, 4) != "250 ") continue;
    const auto text = trim(piece.substr(4), false);
    // "250-AUTH PLAIN LOGIN" gives "AUTH", "AUTH PLAIN" and "AUTH LOGIN". The match is
    // case-sensitive: "auth plain" stays one entry, as written.
    if (text.rfind("AUTH ", 0) == 0) {
      entries.emplace_back("AUTH");
      auto rest = text.substr(5);
      std::size_t p = 0;
      while (p < rest.size()) {
        const auto space = rest.find(' ', p);
        const auto end = space == std::string_view::npos ? rest.size() : space;
        if (end > p) entries.push_back("AUTH " + std::string(rest.substr(p, end - p)));
        p = end + 1;
      }
    } else {
      entries.emplace_back(text);
    }
  }
  return entries;
}

}  // namespace tarnwick
