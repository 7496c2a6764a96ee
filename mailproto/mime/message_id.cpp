/*
 * Creates random UUID strings and builds Message-IDs, either from a fresh UUID and a given domain
 * or by splitting existing text. Parsing has a single path: fromText wraps what splitComponents
 * returns and passes on its refusal.
 */
#include "mailproto/mime/message_id.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace tarnwick {

std::string makeUUIDString() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::fputs("tarnwick: the system random generator failed; cannot create unique identifiers\n", stderr);
    std::abort();
  }
  // Only the top bits are overwritten, leaving 122 random ones: 0xAB becomes 0x4B here, and 0xFF
  // becomes 0xBF on the next line.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  return out;
}

MessageID MessageID::generate(std::string_view domain) { return MessageID(makeUUIDString(), std::string(domain)); }

std::optional<std::pair<std::string, std::string>> MessageID::splitComponents(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  if (!text.empty() && text.front() == '<') text.remove_prefix(1);
  if (!text.empty() && text.back() == '>') text.remove_suffix(1);
  // Splitting at the last "@" lets a quoted local part contain one itself; the tests below refuse
  // an empty local part or domain.
  const auto at = text.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return std::nullopt;
  return std::pair{std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

std::optional<MessageID> MessageID::fromText(std::string_view text) {
  auto parts = splitComponents(text);
  if (!parts) return std::nullopt;
  return MessageID(std::move(parts->first), std::move(parts->second));
}

}  // namespace tarnwick
