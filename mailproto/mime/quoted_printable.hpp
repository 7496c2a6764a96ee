#pragma once
// Quoted-printable (RFC 2045 section 6.7).

#include <optional>
#include <string>
#include <string_view>

#include "mailproto/mime/text_helpers.hpp"

namespace tarnwick {

/// One encoded unit of an output line of the encoder.
struct QPToken {
  std::string value;
  bool isLiteralWhitespace = false;
};

/// The text's quoted-printable form with CR LF line ends; output lines hold at most 76 characters
/// and a soft line break is never preceded by a literal blank.
std::string quotedPrintableEncoded(std::string_view text);

/// Strict decoding: none on a malformed escape or bytes that are invalid in `encoding`.
/// Hard line breaks (CR LF) come out as LF.
std::optional<std::string> decodeQuotedPrintable(std::string_view text, const TextEncoding& encoding);
/// Strict decoding as UTF-8, else ISO-8859-1.
std::optional<std::string> decodeQuotedPrintable(std::string_view text);
/// Lenient decoding: a malformed escape stays as written; invalid bytes become U+FFFD.
std::string decodeQuotedPrintableLossy(std::string_view text, const TextEncoding& encoding = TextEncoding::utf8());
/// A whole MIME entity (header lines, empty line, body): the header lines followed by the body
/// decoded in the charset its Content-Type names. Always gives a text.
std::string decodeQuotedPrintableContent(std::string_view text);

/// Push decoder from quoted-printable octets to octets, for part bodies fed in pieces. Lenient:
/// "=" not followed by two hexadecimal digits or a line break stays literal; a soft break may have
/// blanks between "=" and its line end (RFC 2045: added by transports). Line ends pass unchanged.
class QuotedPrintableDecoder {
 public:
  void push(std::string_view input, std::string& out);
  void finish(std::string& out);

 private:
  void pushOne(char c, std::string& out);
  std::string pending_;  // starts with "=" while an escape or soft break is undecided
};

/// Octets to octets with the push decoder.
std::string decodeQuotedPrintableBytes(std::string_view input);

}  // namespace tarnwick
