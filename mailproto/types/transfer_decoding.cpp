/*
 * Turns the transfer-encoded bytes of a body part back into plain octets, and holds the fixed list
 * of newsletter header names. decodeTransferEncoding picks a decoder by the lower-cased encoding
 * name and copies the input for other names. The base64 path runs one strict decoder over
 * successively repaired copies of the text, so an attempt either succeeds as a whole or
 * contributes nothing. Quoted-printable is a single forward pass that keeps whatever it cannot
 * decode.
 */
#include "mailproto/types/transfer_decoding.hpp"

#include <array>

#include "mailproto/types/detail/unicode.hpp"
#include "mailproto/types/fetch_options.hpp"

namespace tarnwick {
namespace {

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 (RFC 4648 section 4): only alphabet characters, "=" padding at the end only,
// length a multiple of four.
std::optional<std::string> base64Strict(std::string_view text) {
  // Empty text passes this test and decodes to an empty string, so a caller that filters its input
  // first must check that something is left.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::array<int, 4> v{};
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if (c == '=') {
        // Padding only in the last group, only in its last two places, and only at the end.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        ++padding;
        v[static_cast<std::size_t>(k)] = 0;
        continue;
      }
      // Once a "=" was seen, only another "=" may follow in the group: "QQ=A" is refused.
      if (padding) return std::nullopt;
      v[static_cast<std::size_t>(k)] = base64Value(c);
      if (v[static_cast<std::size_t>(k)] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits, and each "=" drops one byte from the end. "SGk=" gives 18,
    // 6, 36 and 0, so n is 0x486900; with one padding sign the bytes 0x48 and 0x69 are kept, "Hi".
    const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out += static_cast<char>((n >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::string keepOnly(std::string_view text, bool (*keep)(unsigned char)) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text)
    if (keep(c)) out += static_cast<char>(c);
  return out;
}

std::string decodeBase64WithFallbacks(std::string_view bytes) {
  if (auto strict = base64Strict(bytes)) return *strict;
  // Skipping foreign characters must leave something to decode: data with no base64 in it at
  // all would otherwise "decode" to nothing and the part's bytes would be lost.
  const std::string alphabetOnly = keepOnly(bytes, [](unsigned char c) { return base64Value(c) >= 0 || c == '='; });
  if (!alphabetOnly.empty())
    if (auto skipping = base64Strict(alphabetOnly)) return *skipping;
  if (detail::isValidUtf8(bytes)) {
    // Unlike the skipping attempt above, this one removes only CR, LF and spaces, so another
    // foreign character still makes it fail: "SGVs#bG8" comes back unchanged.
    std::string cleaned = keepOnly(bytes, [](unsigned char c) { return c != '\r' && c != '\n' && c != ' '; });
    // A body of nothing but line breaks and spaces is empty by now and decodes to an empty string
    // here.
    if (auto unpadded = base64Strict(cleaned)) return *unpadded;
    while (cleaned.size() % 4 != 0) cleaned += '=';
    // "SGVsbG8" has 7 characters and gets one "=". Five characters would get three, the first in
    // the group's second place, which base64Strict refuses.
    if (auto padded = base64Strict(cleaned)) return *padded;
  }
  return std::string(bytes);
}

}  // namespace

std::string decodeQuotedPrintableOctets(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c != '=') {
      out += c;
      continue;
    }
    if (i + 2 < input.size() && input[i + 1] == '\r' && input[i + 2] == '\n') {
      i += 2;
      continue;
    }
    if (i + 1 < input.size() && input[i + 1] == '\n') {
      i += 1;
      continue;
    }
    // Both digits must exist and be valid before anything is consumed. "=41" gives 4 * 16 + 1 =
    // 65, "A"; the loop's own increment then steps past the last digit.
    if (i + 2 < input.size()) {
      const int hi = hexValue(static_cast<unsigned char>(input[i + 1]));
      const int lo = hexValue(static_cast<unsigned char>(input[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    // Only the "=" itself is consumed, so the next character is examined afresh: "==41" becomes
    // "=A".
    out += c;
  }
  return out;
}

std::string decodeTransferEncoding(std::string_view bytes, const std::optional<std::string>& encoding) {
  if (!encoding) return std::string(bytes);
  const std::string name = detail::lowercased(*encoding);
  if (name == "quoted-printable") return decodeQuotedPrintableOctets(bytes);
  if (name == "base64") return decodeBase64WithFallbacks(bytes);
  return std::string(bytes);  // 7bit, 8bit, binary and unknown encodings
}

const std::vector<std::string>& FetchMessageInfoOptions::newsletterHeaderFields() {
  // Built once, on the first call; the returned reference stays valid for later callers.
  static const std::vector<std::string> fields = {"List-Unsubscribe", "List-Unsubscribe-Post", "List-ID",
                                                  "Auto-Submitted", "Precedence"};
  return fields;
}

}  // namespace tarnwick
