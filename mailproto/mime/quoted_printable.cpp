/*
 * Converts text and bytes to and from quoted-printable. The encoder turns each input line into
 * tokens and packs them into output lines joined by soft breaks. Text decoding removes soft
 * breaks, turns escapes into bytes and then applies a charset, strictly or leniently. The push
 * decoder uses no charset and carries an undecided escape from one piece to the next in pending_,
 * so finish must follow the last push.
 */
#include "mailproto/mime/quoted_printable.hpp"

#include <unicode/regex.h>

#include <memory>
#include <vector>

#include "mailproto/mime/hex_value.hpp"
#include "mailproto/mime/unicode_text.hpp"

namespace tarnwick {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

using detail::hexValue;

std::string escape(unsigned char byte) { return std::string{'=', hexDigits[byte >> 4], hexDigits[byte & 15]}; }

// Closes a full line with "=". Blanks before that sign must be escaped, which takes three places.
// With 73 characters ending in a space, 72 + 3 = 75 fits and "=" makes 76. With 75, 74 + 3 is too
// long, so "=20" moves to the next line and the character before it is examined in turn.
void breakLine(std::vector<QPToken>& line, std::size_t& length, std::vector<std::string>& output) {
  std::vector<QPToken> carry;
  while (!line.empty() && line.back().isLiteralWhitespace) {
    const std::string escaped = line.back().value == " " ? "=20" : "=09";
    line.pop_back();
    length -= 1;
    if (length + 3 > 75) {
      // Blanks are popped from the end, so inserting at the front keeps their order. With length
      // at most 75 on entry, no more than two are carried.
      carry.insert(carry.begin(), QPToken{escaped, false});
    } else {
      line.push_back({escaped, false});
      length += 3;
      break;
    }
  }
  std::string text;
  for (const auto& token : line) text += token.value;
  text += '=';
  output.push_back(std::move(text));
  line = std::move(carry);
  length = 0;
  for (const auto& token : line) length += token.value.size();
}

std::string encodeLine(std::string_view input) {
  std::vector<QPToken> tokens;
  tokens.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    const bool last = i + 1 == input.size();
    if (c == '\t' || c == ' ') {
      // A blank at the end of a line is escaped because transports may strip it. Inner blanks stay
      // literal but are marked, so breakLine can escape them if a soft break lands there.
      if (last)
        tokens.push_back({c == ' ' ? "=20" : "=09", false});
      else
        tokens.push_back({std::string(1, static_cast<char>(c)), true});
    } else if (c == '=') {
      tokens.push_back({"=3D", false});
    } else if (c >= 0x21 && c <= 0x7E) {
      tokens.push_back({std::string(1, static_cast<char>(c)), false});
    } else {
      tokens.push_back({escape(c), false});
    }
  }
  std::vector<std::string> output;
  std::vector<QPToken> line;
  std::size_t length = 0;
  for (auto& token : tokens) {
    // Stopping at 75 leaves the last place for the "=" of a soft break.
    if (length + token.value.size() > 75) breakLine(line, length, output);
    length += token.value.size();
    line.push_back(std::move(token));
  }
  std::string text;
  for (const auto& token : line) text += token.value;
  output.push_back(std::move(text));
  std::string joined;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (i != 0) joined += "\r\n";
    joined += output[i];
  }
  return joined;
}

// The second pass works on the output of the first: "==" CR LF LF becomes "=" LF and then nothing.
std::string removeSoftBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // "=" CR LF first, then "=" LF, as two passes over the text.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=' && i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
      i += 2;
      continue;
    }
    out += text[i];
  }
  std::string second;
  second.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '=' && i + 1 < out.size() && out[i + 1] == '\n') {
      ++i;
      continue;
    }
    second += out[i];
  }
  return second;
}

// The walk shared by the strict and the lenient decoder; none only in strict mode.
std::optional<std::string> walk(std::string_view input, const TextEncoding& encoding, bool strict) {
  // Soft breaks go first, so an escape split by one is whole again: "=4=" CR LF "1" becomes "=41"
  // and decodes to "A".
  const std::string text = removeSoftBreaks(input);
  std::string bytes;
  bytes.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '=') {
      // "Characters" here are Swift-like: CR LF counts as one, so "=\r\n" has no two digits.
      int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 3;
        continue;
      }
      if (strict) return std::nullopt;
      bytes += '=';
      ++i;
      continue;
    }
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      bytes += '\n';
      i += 2;
      continue;
    }
    const auto lead = static_cast<unsigned char>(c);
    if (lead < 0x80) {
      bytes += c;
      ++i;
      continue;
    }
    // The input is read as UTF-8, but the result must be bytes in `encoding`, since the caller
    // decodes it with that. Literal non-ASCII characters are therefore re-encoded; one that fails
    // to encode adds nothing.
    const std::size_t length = std::min(utf8LeadLength(lead), text.size() - i);
    const std::string_view character(text.data() + i, length);
    if (encoding.isUTF8())
      bytes.append(character);
    else if (auto encoded = encoding.encode(character))
      bytes += *encoded;
    i += length;
  }
  return bytes;
}

const icu::RegexPattern* charsetPattern() {
  // Compiled once, on the first call; a failed compilation leaves null, which firstMatch turns
  // into no match.
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error;
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("charset=([^\\s;\"']+)"), error, status));
    return U_SUCCESS(status) ? std::move(p) : nullptr;
  }();
  return pattern.get();
}

std::optional<std::string> firstMatch(const icu::RegexPattern* pattern, std::string_view text) {
  if (pattern == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to this string without copying it, so the string must outlive the matcher.
  const icu::UnicodeString input =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
  if (U_FAILURE(status) || !matcher->find()) return std::nullopt;
  std::string out;
  // This is the whole match, including the "charset=" that the caller cuts off.
  matcher->group(status).toUTF8String(out);
  return out;
}

// Calls `f` with each line, split at every line break Swift's split(whereSeparator: \.isNewline)
// knows; no list of lines is built, so a text of line breaks costs no more than itself.
template <class F>
void forEachLine(std::string_view text, F&& f) {
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    // Length in bytes of the break at i, 0 for none. CR LF must count as one break, or the extra
    // empty line would end the header early in decodeQuotedPrintableContent. U+0085 is C2 85;
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    std::size_t breakLength = 0;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r')
      breakLength = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    else if (c == '\n' || c == 0x0B || c == 0x0C)
      breakLength = 1;
    else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
      breakLength = 2;
    else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
             (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
      breakLength = 3;
    if (breakLength == 0) {
      ++i;
      continue;
    }
    f(text.substr(start, i - start));
    i += breakLength;
    start = i;
  }
  f(text.substr(start));
}

}  // namespace

// CR LF and lone CR first become LF, then each line is encoded by itself. A final line end leaves
// an empty last line, so "a" LF gives "a" CR LF.
std::string quotedPrintableEncoded(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r') {
      text += '\n';
      if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
    } else {
      text += input[i];
    }
  }
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    out += encodeLine(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    out += "\r\n";
    start = end + 1;
  }
  return out;
}

std::optional<std::string> decodeQuotedPrintable(std::string_view text, const TextEncoding& encoding) {
  auto bytes = walk(text, encoding, true);
  if (!bytes) return std::nullopt;
  return encoding.decode(*bytes);
}

std::optional<std::string> decodeQuotedPrintable(std::string_view text) {
  // UTF-8 goes first because ISO-8859-1 gives every byte a meaning and would hide it. A malformed
  // escape fails both.
  if (auto utf8 = decodeQuotedPrintable(text, TextEncoding::utf8())) return utf8;
  return decodeQuotedPrintable(text, TextEncoding::isoLatin1());
}

std::string decodeQuotedPrintableLossy(std::string_view text, const TextEncoding& encoding) {
  const auto bytes = walk(text, encoding, false);
  if (auto decoded = encoding.decode(*bytes)) return *decoded;
  return crosssupport::utf8Lossy(*bytes);
}

// The first empty line ends the header, and the last charset matched there is the first encoding
// tried. Without a body, or when each attempt on it fails, the whole text is decoded, header
// included; if that fails too, it is returned unchanged.
std::string decodeQuotedPrintableContent(std::string_view text) {
  std::string header, body;
  bool inHeader = true;
  TextEncoding detected = TextEncoding::utf8();
  forEachLine(text, [&](std::string_view line) {
    if (!inHeader) {
      // Lines are rejoined with LF whatever their break was, so a trailing "=" still forms a soft
      // break for the decoder.
      body.append(line);
      body += '\n';
    } else if (line.empty()) {
      header += '\n';
      inHeader = false;
    } else {
      header.append(line);
      header += '\n';
      const std::string lower = asciiLowercased(line);
      if (lower.find("content-type:") != std::string::npos && lower.find("charset=") != std::string::npos) {
        if (auto value = firstMatch(charsetPattern(), line)) {
          std::string_view match = *value;
          match.remove_prefix(8);  // "charset="
          std::string name(trimWhiteSpaceAndNewlines(match));
          std::erase_if(name, [](char c) { return c == '"' || c == '\''; });
          detected = encodingForMIMECharset(name).value_or(TextEncoding::utf8());
        }
      }
    }
  });
  const TextEncoding attempts[] = {detected, TextEncoding::utf8(), TextEncoding::isoLatin1()};
  if (!body.empty()) {
    for (const auto& encoding : attempts)
      if (auto decoded = decodeQuotedPrintable(body, encoding)) return header + *decoded;
  }
  for (const auto& encoding : attempts)
    if (auto decoded = decodeQuotedPrintable(text, encoding)) return *decoded;
  return std::string(text);
}

// When pending_ is empty the character is plain text; otherwise pending_ holds "=" and what
// followed it. Two digits give a byte, a soft break gives nothing, and anything else makes the "="
// literal. In "==41" the first "=" is written and the second starts a new escape, giving "=A".
void QuotedPrintableDecoder::pushOne(char c, std::string& out) {
  if (pending_.empty()) {
    if (c == '=')
      pending_.push_back(c);
    else
      out.push_back(c);
    return;
  }
  pending_.push_back(c);
  const std::size_t n = pending_.size();
  if (n == 2 && hexValue(c) >= 0) return;  // first digit of an escape
  if (n == 3 && hexValue(pending_[1]) >= 0) {
    if (hexValue(c) >= 0) {
      out.push_back(static_cast<char>(hexValue(pending_[1]) * 16 + hexValue(c)));
      pending_.clear();
      return;
    }
  } else if (hexValue(pending_[1]) < 0) {
    // "=" followed by blanks, then an optional CR, then LF: a soft line break.
    const bool sawCR = n >= 3 && pending_[n - 2] == '\r';
    if (c == '\n') {
      pending_.clear();
      return;
    }
    // Keeps waiting for the line end. After a CR only LF will do, and the limit of 80 stops a run
    // of blanks from growing pending_ without end.
    if (!sawCR && (c == '\r' || ((c == ' ' || c == '\t') && n < 80))) return;
  }
  // Not an escape and not a soft break: the "=" is literal; the rest is read again.
  const std::string rest = pending_.substr(1);
  // Must be cleared before the rest is read again, since pushOne adds to pending_. The rest lacks
  // the leading "=", so the recursion works on ever shorter text and ends.
  pending_.clear();
  out.push_back('=');
  for (char r : rest) pushOne(r, out);
}

void QuotedPrintableDecoder::push(std::string_view input, std::string& out) {
  if (pending_.empty()) {
    // Fast path: copy runs without "=".
    std::size_t i = 0;
    while (i < input.size()) {
      const auto eq = input.find('=', i);
      if (eq == std::string_view::npos) {
        out.append(input.substr(i));
        return;
      }
      out.append(input.substr(i, eq - i));
      pushOne('=', out);
      i = eq + 1;
      while (i < input.size() && !pending_.empty()) pushOne(input[i++], out);
    }
    return;
  }
  // An escape is still open from the previous piece, so the bytes go through pushOne one by one.
  for (char c : input) pushOne(c, out);
}

// Held characters are lost without this call: "ab=4" ends as "ab=4", while "ab= " ends as "ab".
void QuotedPrintableDecoder::finish(std::string& out) {
  // An "=" (with blanks) at the very end is a soft break that lost its line end: drop it.
  if (!pending_.empty() && pending_.find_first_not_of(" \t", 1) != std::string::npos) out += pending_;
  pending_.clear();
}

std::string decodeQuotedPrintableBytes(std::string_view input) {
  QuotedPrintableDecoder decoder;
  std::string out;
  // The output is never longer than the input: an escape turns three characters into one byte.
  out.reserve(input.size());
  decoder.push(input, out);
  decoder.finish(out);
  return out;
}

}  // namespace tarnwick
