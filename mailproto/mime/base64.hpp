#pragma once
// Base64 (RFC 4648 alphabet with padding), as whole-buffer functions and as push coders that take
// input in pieces, so a large attachment never has to be held twice.

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

/// Base64 without line breaks.
std::string base64Encode(std::string_view bytes);
/// Base64 in lines of `lineLength` characters separated by CR LF, no break after the last line.
std::string base64EncodeLines(std::string_view bytes, std::size_t lineLength = 76);
/// Strict: only alphabet characters and correct padding (length a multiple of four).
std::optional<std::string> base64DecodeStrict(std::string_view text);
/// Skipping: characters outside the alphabet are ignored; padding may be missing. None only when
/// the data ends in a single stray character or "=" stands before data.
std::optional<std::string> base64DecodeSkipping(std::string_view text);

/// Push encoder writing CR LF separated lines of 76 characters.
class Base64LineEncoder {
 public:
  void push(std::string_view bytes, std::string& out);
  void finish(std::string& out);

 private:
  void emitQuantum(const unsigned char* q, std::size_t n, std::string& out);
  unsigned char pending_[3] = {};
  std::size_t pendingCount_ = 0;
  std::size_t column_ = 0;
};

/// Push decoder that skips characters outside the alphabet (line breaks, blanks, garbage).
class Base64Decoder {
 public:
  void push(std::string_view text, std::string& out);
  /// Flushes the last partial group; false when it was a single stray character.
  bool finish(std::string& out);
  bool sawMisplacedPadding() const { return misplacedPadding_; }

 private:
  unsigned value_ = 0;
  int count_ = 0;
  bool padding_ = false;
  bool misplacedPadding_ = false;
};

}  // namespace tarnwick
