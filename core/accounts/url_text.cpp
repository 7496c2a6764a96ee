/*
 * Converts between raw bytes and the text forms used in addresses and forms. The functions keep no
 * state and work byte by byte, so UTF-8 passes through without being checked. The two named
 * encoders differ just in the characters they hand to percentEncoded, queryItems splits an address
 * before decoding its parts, and base64URL rewrites the output of base64.
 */
#include "core/accounts/url_text.hpp"

namespace quenvale::urltext {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";
// The position of a character is its six-bit value; base64Value is the inverse and must keep the
// same order.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Spelled-out ASCII ranges do not depend on the locale, and bytes from 0x80 up never count as
// letters.
bool isAlnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string percentEncoded(std::string_view text, std::string_view keep) {
  std::string out;
  out.reserve(text.size());
  // The byte must be unsigned: a negative char would give a negative index into hexDigits. "é" is
  // the bytes C3 A9 and becomes "%C3%A9".
  for (unsigned char c : text) {
    if (isAlnum(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hexDigits[c >> 4]);
      out.push_back(hexDigits[c & 0xF]);
    }
  }
  return out;
}

std::string queryItemEncoded(std::string_view text) { return percentEncoded(text, "-._~:/?@!$'()*+,;"); }

// "a b+c" becomes "a%20b%2Bc" here, while queryItemEncoded leaves the plus and gives "a%20b+c".
std::string formValueEncoded(std::string_view text) { return percentEncoded(text, "-._~"); }

std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must lie inside the text, so "100%" and "%4" stay as they are. Decoded
    // output is not scanned again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::vector<std::pair<std::string, std::optional<std::string>>> queryItems(std::string_view url) {
  std::vector<std::pair<std::string, std::optional<std::string>>> items;
  auto question = url.find('?');
  if (question == std::string_view::npos) return items;
  std::string_view query = url.substr(question + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  if (query.empty()) return items;
  std::size_t start = 0;
  // The "<=" lets a trailing "&" yield one last empty item: "a=1&" gives "a" with "1", then an
  // empty name without a value.
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view item = query.substr(start, end - start);
    // The first "=" splits, so "a=b=c" has the value "b=c"; "a=" has an empty value, unlike "a",
    // which has none. Decoding after the split keeps an escaped "%26" or "%3D" inside its item.
    if (auto equals = item.find('='); equals == std::string_view::npos) {
      items.emplace_back(percentDecoded(item), std::nullopt);
    } else {
      items.emplace_back(percentDecoded(item.substr(0, equals)), percentDecoded(item.substr(equals + 1)));
    }
    start = end + 1;
  }
  return items;
}

std::string base64(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  out.reserve((count + 2) / 3 * 4);
  std::size_t i = 0;
  // Writing i + 2 < count rather than i < count - 2 avoids unsigned wrap-around for fewer than two
  // bytes.
  for (; i + 2 < count; i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  // One or two left-over bytes are filled up with zero bits and padded to four characters: "M"
  // gives "TQ==", "Ma" gives "TWE=".
  if (std::size_t rest = count - i; rest > 0) {
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64Decoded(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding only at the end of the last group, and never in its first two places.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        ++padding;
        values[k] = 0;
        continue;
      }
      // Once padding has begun nothing but "=" may follow, so "TQ=a" is refused.
      if (padding > 0) return std::nullopt;
      values[k] = base64Value(c);
      if (values[k] < 0) return std::nullopt;
    }
    std::uint32_t v = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    // Each "=" stands for one missing byte: "TWE=" yields two bytes and "TQ==" one.
    if (padding < 2) out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

// The bytes FB FF give "+/8=" in base64 and "-_8" here.
std::string base64URL(const std::uint8_t* bytes, std::size_t count) {
  std::string text = base64(bytes, count);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '+')
      out.push_back('-');
    else if (c == '/')
      out.push_back('_');
    else if (c != '=')
      out.push_back(c);
  }
  return out;
}

}  // namespace quenvale::urltext
