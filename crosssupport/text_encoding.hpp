#pragma once
// The one text-encoding type of the mail libraries: a character encoding that ICU can convert
// from and to, with fast paths of our own for UTF-8, US-ASCII and ISO-8859-1.
//
// All text in the libraries is UTF-8 in std::string; bytes in another encoding are also carried
// in std::string (as raw octets) until decoded.

#include <optional>
#include <string>
#include <string_view>

namespace crosssupport {

class TextEncoding {
 public:
  static TextEncoding utf8();
  static TextEncoding ascii();
  static TextEncoding isoLatin1();
  static TextEncoding windows1252();

  /// An encoding from an ICU converter name or alias ("UTF-16LE", "windows-1251", ...);
  /// none when ICU has no converter of that name.
  static std::optional<TextEncoding> named(std::string_view converterName);

  /// ICU's converter name, e.g. "UTF-8", "ISO-8859-1", "ibm-5348_P100-1997" for windows-1252.
  const std::string& name() const { return name_; }

  bool isUTF8() const { return kind_ == Kind::utf8; }

  /// Strict decoding to UTF-8: none at the first byte sequence that is not valid in this encoding.
  std::optional<std::string> decode(std::string_view bytes) const;
  /// Lenient decoding to UTF-8: every invalid sequence becomes U+FFFD.
  std::string decodeLossy(std::string_view bytes) const;
  /// Strict encoding of UTF-8 text: none when a character cannot be represented.
  std::optional<std::string> encode(std::string_view utf8Text) const;

  friend bool operator==(const TextEncoding& a, const TextEncoding& b) { return a.name_ == b.name_; }

 private:
  enum class Kind { utf8, ascii, latin1, other };
  TextEncoding(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_;
  std::string name_;
};

/// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool isValidUTF8(std::string_view bytes);
/// Appends one Unicode scalar as UTF-8.
void appendUTF8(std::string& out, char32_t scalar);
/// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD (maximal subparts).
std::string utf8Lossy(std::string_view bytes);
/// The bytes read as ISO-8859-1, written as UTF-8. Never fails.
std::string latin1ToUTF8(std::string_view bytes);

/// The normalised form of a charset name: trimmed, unquoted, lower-cased, "_" as "-", runs of
/// white space and of hyphens collapsed, a final "$esc" dropped, then the alias table applied.
std::string normalizedCharsetName(std::string_view name);

/// A charset name to a text encoding through the IANA names ICU knows, then a small fallback
/// table; none for the empty name, "binary", "x-binary" and names neither knows.
std::optional<TextEncoding> encodingForIANACharsetName(std::string_view name);

}  // namespace crosssupport
