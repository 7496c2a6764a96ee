/*
 * Converts bytes to and from Base64 through one alphabet string and a reverse table built from it
 * at compile time. Both whole-buffer decoders run a Base64Decoder and differ in what they check
 * around it. The push coders carry an unfinished group from one call to the next, so finish() has
 * to follow the last push() or the final bytes can be lost.
 */
#include "mailproto/mime/base64.hpp"

#include <array>

namespace tarnwick {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> makeDecodeTable() {
  std::array<signed char, 256> table{};
  // -1 marks bytes outside the alphabet, and "=" is one of them.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return table;
}
constexpr auto decodeTable = makeDecodeTable();

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  // Three bytes form 24 bits, cut into four 6-bit indexes: Man is 0x4D616E, giving 19, 22, 5 and
  // 46, or TWFu.
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One leftover byte needs two characters, two need three: M gives TQ== and Ma gives TWE=.
  if (bytes.size() - i == 1) {
    const unsigned v = p[i] << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// lineLength is a divisor and the loop step, so it must not be zero. With 76, 57 bytes fill one
// line without a break; 58 give 76 characters, CR LF and 4 more.
std::string base64EncodeLines(std::string_view bytes, std::size_t lineLength) {
  const std::string plain = base64Encode(bytes);
  if (plain.size() <= lineLength) return plain;
  std::string out;
  out.reserve(plain.size() + plain.size() / lineLength * 2 + 2);
  for (std::size_t i = 0; i < plain.size(); i += lineLength) {
    if (i != 0) out += "\r\n";
    out.append(plain, i, lineLength);
  }
  return out;
}

std::optional<std::string> base64DecodeStrict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  // Stops before the counted padding, so an earlier "=", as in TQ=A, is refused here.
  for (std::size_t i = 0; i < text.size() - padding; ++i)
    if (decodeTable[static_cast<unsigned char>(text[i])] < 0) return std::nullopt;
  Base64Decoder decoder;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  decoder.push(text, out);
  if (!decoder.finish(out) || decoder.sawMisplacedPadding()) return std::nullopt;
  return out;
}

std::optional<std::string> base64DecodeSkipping(std::string_view text) {
  Base64Decoder decoder;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  decoder.push(text, out);
  if (!decoder.finish(out) || decoder.sawMisplacedPadding()) return std::nullopt;
  return out;
}

void Base64LineEncoder::emitQuantum(const unsigned char* q, std::size_t n, std::string& out) {
  // The break is written before the next group, so the output never ends in CR LF. column_ grows
  // by 4 and 76 is a multiple of 4, so testing for equality is enough.
  if (column_ == 76) {
    out += "\r\n";
    column_ = 0;
  }
  const unsigned v = (q[0] << 16) | ((n > 1 ? q[1] : 0) << 8) | (n > 2 ? q[2] : 0);
  out += alphabet[v >> 18];
  out += alphabet[(v >> 12) & 63];
  out += n > 1 ? alphabet[(v >> 6) & 63] : '=';
  out += n > 2 ? alphabet[v & 63] : '=';
  column_ += 4;
}

void Base64LineEncoder::push(std::string_view bytes, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  while (pendingCount_ > 0 && pendingCount_ < 3 && i < bytes.size()) pending_[pendingCount_++] = p[i++];
  if (pendingCount_ == 3) {
    emitQuantum(pending_, 3, out);
    pendingCount_ = 0;
  }
  for (; i + 3 <= bytes.size(); i += 3) emitQuantum(p + i, 3, out);
  while (i < bytes.size()) pending_[pendingCount_++] = p[i++];
}

void Base64LineEncoder::finish(std::string& out) {
  if (pendingCount_ > 0) emitQuantum(pending_, pendingCount_, out);
  pendingCount_ = 0;
}

void Base64Decoder::push(std::string_view text, std::string& out) {
  for (char ch : text) {
    if (ch == '=') {
      // Padding closes the group; data after it starts a new one (base64 pieces glued together).
      if (count_ >= 2) finish(out);
      padding_ = true;
      continue;
    }
    const int v = decodeTable[static_cast<unsigned char>(ch)];
    if (v < 0) continue;
    // Data after "=" is still decoded but sets a lasting flag: TQ==TWFu gives MMan.
    if (padding_) {
      misplacedPadding_ = true;
      padding_ = false;
    }
    value_ = (value_ << 6) | static_cast<unsigned>(v);
    if (++count_ == 4) {
      out += static_cast<char>((value_ >> 16) & 0xFF);
      out += static_cast<char>((value_ >> 8) & 0xFF);
      out += static_cast<char>(value_ & 0xFF);
      value_ = 0;
      count_ = 0;
    }
  }
}

bool Base64Decoder::finish(std::string& out) {
  const int count = count_;
  count_ = 0;
  // One character holds 6 bits, less than a byte. Two hold 12, whose upper 8 are the byte; three
  // hold 18, whose upper 16 are two bytes.
  if (count == 1) return false;
  if (count == 2) out += static_cast<char>((value_ >> 4) & 0xFF);
  if (count == 3) {
    out += static_cast<char>((value_ >> 10) & 0xFF);
    out += static_cast<char>((value_ >> 2) & 0xFF);
  }
  value_ = 0;
  return true;
}

}  // namespace tarnwick
