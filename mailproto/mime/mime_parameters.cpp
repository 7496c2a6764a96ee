/*
 * Takes structured MIME header values apart and builds cleaned ones. A value is cut at its
 * top-level semicolons; each segment then loses its comments and is split at "=" into a lower-case
 * name and an unquoted value, and the lookups search that list. For extended file names, percent
 * escapes become bytes, the pieces are joined, and only then is the charset applied. No state is
 * kept between calls, and the split segments are views, so the header text must outlive them.
 */
#include "mailproto/mime/mime_parameters.hpp"

#include <unicode/uchar.h>

#include <map>

#include "mailproto/mime/address_parser.hpp"
#include "mailproto/mime/hex_value.hpp"
#include "mailproto/mime/text_helpers.hpp"
#include "mailproto/mime/unicode_text.hpp"

namespace tarnwick {

namespace {

// White space here is the tab and the Unicode space separators.
bool isSpaceSeparator(char32_t c) {
  if (c < 0x80) return c == ' ' || c == '\t';
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

// Works on UTF-8 a whole character at a time, so a multi-byte space such as U+00A0 (C2 A0) is
// removed as a unit. The result points into the caller's text.
std::string_view trimWhiteSpace(std::string_view text) {
  auto leadingLength = [](std::string_view t) -> std::size_t {
    const auto b = static_cast<unsigned char>(t[0]);
    if (b < 0x80) return (b == ' ' || b == '\t') ? 1 : 0;
    const std::size_t n = std::min(utf8LeadLength(b), t.size());
    const auto s = toScalars(t.substr(0, n));
    return (s.size() == 1 && isSpaceSeparator(s[0])) ? n : 0;
  };
  while (!text.empty()) {
    const std::size_t n = leadingLength(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte of the last character, taking
    // in at most four bytes.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
    const auto s = toScalars(text.substr(start));
    if (s.size() == 1 && isSpaceSeparator(s[0]))
      text.remove_suffix(text.size() - start);
    else
      break;
  }
  return text;
}

using detail::hexValue;

// The joined value has the form charset'language'text: UTF-8'en'a%20b gives charset "utf-8" and
// the bytes "a b"; the language is skipped. A missing quote mark, a bad escape or a failed charset
// decoding gives none, and fileName moves on to its next candidate.
std::optional<std::string> extendedFileName(std::string_view value, std::string_view name) {
  std::string first;
  std::vector<ExtendedSegment> following;
  if (auto direct = parameterValue(value, std::string(name) + "*", false)) {
    first = *direct;
  } else if (auto segments = extendedParameterSegments(value, name)) {
    first = std::move(segments->first);
    following = std::move(segments->second);
  } else {
    return std::nullopt;
  }
  const auto quote1 = first.find('\'');
  if (quote1 == std::string::npos) return std::nullopt;
  const auto quote2 = first.find('\'', quote1 + 1);
  if (quote2 == std::string::npos) return std::nullopt;
  const std::string charset = asciiLowercased(std::string_view(first).substr(0, quote1));
  auto bytes = percentDecodedBytes(std::string_view(first).substr(quote2 + 1));
  if (!bytes) return std::nullopt;
  // Bytes are joined before decoding because a multi-byte character may be split between two
  // segments. Segments without the trailing "*" are taken literally, so a "%" in them stays.
  for (const auto& segment : following) {
    if (segment.percentEncoded) {
      auto decoded = percentDecodedBytes(segment.value);
      if (!decoded) return std::nullopt;
      *bytes += *decoded;
    } else {
      *bytes += segment.value;
    }
  }
  return decodeParameterText(*bytes, charset);
}

}  // namespace

// Example: a; b="x;y"; (c;d) e gives three segments, as semicolons inside a quoted string or
// comment do not split. An unclosed quote or comment swallows all later semicolons.
std::vector<std::string_view> splitParameterSegments(std::string_view value) {
  std::vector<std::string_view> segments;
  bool inQuote = false;
  std::size_t depth = 0, start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // A quote opens nothing inside a comment, nor a parenthesis inside a quoted string. A
    // backslash hides the next character, so an escaped closer does not close.
    if (inQuote || depth > 0) {
      if (c == '\\')
        ++i;
      else if (depth > 0 && c == '(')
        ++depth;
      else if (depth > 0 && c == ')')
        --depth;
      else if (inQuote && c == '"')
        inQuote = false;
      continue;
    }
    if (c == '"')
      inQuote = true;
    else if (c == '(')
      depth = 1;
    else if (c == ';') {
      if (i > start) segments.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < value.size()) segments.push_back(value.substr(start));
  return segments;
}

// Nested comments are counted by depth and give one space in all, which keeps the words on both
// sides apart. An unclosed comment drops the rest of the text.
std::string removingComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inQuote = false;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (depth > 0) {
      if (c == '\\')
        ++i;
      else if (c == '(')
        ++depth;
      else if (c == ')' && --depth == 0)
        out += ' ';
      continue;
    }
    if (inQuote) {
      // Escape pairs are copied whole, so an escaped quote does not end the string;
      // unquotedParameterValue resolves them later.
      out += c;
      if (c == '\\' && i + 1 < text.size())
        out += text[++i];
      else if (c == '"')
        inQuote = false;
      continue;
    }
    if (c == '(') {
      depth = 1;
      continue;
    }
    out += c;
    if (c == '"') inQuote = true;
  }
  return out;
}

// Skips the opening quote without testing it and ignores whatever follows the closing one; a
// missing closing quote is accepted. With keepStrayBackslashes "C:\dir" gives C:\dir, without it
// C:dir.
std::string unquotedParameterValue(std::string_view text, bool keepStrayBackslashes) {
  std::string out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') break;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 >= text.size()) break;  // a backslash at the very end is dropped
    const char next = text[i + 1];
    if (!keepStrayBackslashes || next == '"' || next == '\\') {
      out += next;
      ++i;
    } else {
      out += '\\';
    }
  }
  return out;
}

ParameterList parseParameters(std::string_view value, bool keepStrayBackslashes) {
  ParameterList parameters;
  for (const auto segment : splitParameterSegments(value)) {
    // Comments go first, so an "=" within one is not taken for the separator.
    const std::string clean = removingComments(segment);
    const auto equals = clean.find('=');
    if (equals == std::string::npos) continue;
    std::string name = asciiLowercased(trimWhiteSpace(std::string_view(clean).substr(0, equals)));
    std::string_view rawValue = trimWhiteSpace(std::string_view(clean).substr(equals + 1));
    std::string parameter = !rawValue.empty() && rawValue[0] == '"'
                                ? unquotedParameterValue(rawValue, keepStrayBackslashes)
                                : std::string(rawValue);
    parameters.emplace_back(std::move(name), std::move(parameter));
  }
  return parameters;
}

// The first match wins. Its value can be moved out because the parsed list is a temporary that
// only this loop uses.
std::optional<std::string> parameterValue(std::string_view value, std::string_view name, bool keepStrayBackslashes) {
  const std::string wanted = asciiLowercased(name);
  // Cheap rejection: the name must occur in the value at all.
  bool mayContain = false;
  for (std::size_t i = 0; i + wanted.size() <= value.size() && !mayContain; ++i)
    mayContain = equalsIgnoringASCIICase(value.substr(i, wanted.size()), wanted);
  if (!mayContain) return std::nullopt;
  for (auto& [parameterName, parameter] : parseParameters(value, keepStrayBackslashes))
    if (parameterName == wanted) return std::move(parameter);
  return std::nullopt;
}

std::optional<std::pair<std::string, std::vector<ExtendedSegment>>> extendedParameterSegments(std::string_view value,
                                                                                              std::string_view name) {
  // Every segment's name holds a '*', and taking comments out only removes characters: a value
  // without one has none (the usual case, so its parameters are not parsed for nothing).
  if (value.find('*') == std::string_view::npos) return std::nullopt;
  const std::string prefix = asciiLowercased(name) + "*";
  std::map<unsigned long, ExtendedSegment> segments;
  for (auto& [parameterName, parameter] : parseParameters(value, false)) {
    if (parameterName.size() <= prefix.size() || parameterName.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = parameterName.substr(prefix.size());
    bool encoded = false;
    // For filename*1* the rest is "1*": the star marks percent encoding and "1" is the number.
    if (rest.back() == '*') {
      encoded = true;
      rest.pop_back();
      if (rest.empty()) continue;
    }
    // At most nine digits, so stoul cannot overflow: 999999999 fits even a 32-bit unsigned long.
    if (rest.size() > 9 || rest.find_first_not_of("0123456789") != std::string::npos) continue;
    // Refusing leading zeros gives each number one spelling. If a number is repeated, emplace
    // keeps the first.
    if (rest.size() > 1 && rest[0] == '0') continue;
    segments.emplace(std::stoul(rest), ExtendedSegment{std::move(parameter), encoded});
  }
  auto first = segments.find(0);
  if (first == segments.end() || !first->second.percentEncoded) return std::nullopt;
  std::vector<ExtendedSegment> following;
  // Segments may stand in any order in the header. Collection stops at the first gap, so with 0, 1
  // and 3 present, 3 is ignored.
  for (unsigned long n = 1;; ++n) {
    auto found = segments.find(n);
    if (found == segments.end()) break;
    following.push_back(std::move(found->second));
  }
  return std::pair{std::move(first->second.value), std::move(following)};
}

// Gives raw bytes, not text: %C3%A9 becomes C3 A9, whose meaning depends on the charset. One bad
// or cut-off escape refuses the whole value.
std::optional<std::string> percentDecodedBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Without a named charset only ASCII is accepted, as higher bytes have no known meaning.
std::optional<std::string> decodeParameterText(std::string_view bytes, std::string_view charset) {
  if (charset.empty()) {
    for (char c : bytes)
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    return std::string(bytes);
  }
  auto encoding = encodingForMIMECharset(charset);
  if (!encoding) return std::nullopt;
  return encoding->decode(bytes);
}

std::optional<std::string> fileName(const std::vector<std::string_view>& headerValues) {
  // All values are searched for "filename" before "name" is tried, so a filename in a later value
  // beats a name in an earlier one. Plain values keep stray backslashes, as in Windows paths.
  for (const char* name : {"filename", "name"}) {
    for (const auto value : headerValues)
      if (auto found = extendedFileName(value, name)) return found;
    for (const auto value : headerValues)
      if (auto found = parameterValue(value, name, true)) return found;
  }
  return std::nullopt;
}

// The first segment keeps its comments, the others lose theirs. Example: text/plain;
// charset=utf-8; name="a.txt" becomes text/plain; charset=utf-8.
std::string contentTypeWithoutNameParameters(std::string_view value) {
  const auto segments = splitParameterSegments(value);
  if (segments.empty()) return std::string(value);
  std::string result(trimWhiteSpace(segments[0]));
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const std::string clean = removingComments(segments[i]);
    const std::string_view text = trimWhiteSpace(clean);
    const std::string name = asciiLowercased(trimWhiteSpace(text.substr(0, text.find('='))));
    bool drop = name == "name" || name == "filename" || name == "boundary" || name == "name*" || name == "filename*";
    for (const char* base : {"name*", "filename*"}) {
      const std::string_view prefix = base;
      if (drop || name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
      // Looks at characters rather than bytes, since the numeric test covers Unicode number
      // characters beyond 0 to 9. For name*1* the rest is "1" and the parameter is dropped; name*x
      // stays.
      std::u32string rest = toScalars(std::string_view(name).substr(prefix.size()));
      if (!rest.empty() && rest.back() == '*') rest.pop_back();
      if (rest.empty()) continue;
      bool numeric = true;
      for (char32_t c : rest)
        if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) == U_NT_NONE) numeric = false;
      drop = numeric;
    }
    if (drop) continue;
    result += "; ";
    result.append(text);
  }
  return result;
}

// Leading semicolons are skipped: ";Inline" gives "inline", and a value of nothing but semicolons
// gives none.
std::optional<std::string> dispositionType(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view text = *value;
  while (!text.empty() && text.front() == ';') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  return asciiLowercased(trimWhiteSpace(text.substr(0, text.find(';'))));
}

std::string headerMainValue(std::string_view value) {
  std::string_view text = value;
  while (!text.empty() && text.front() == ';') text.remove_prefix(1);
  if (text.empty()) return std::string(value);
  return std::string(trimWhiteSpace(text.substr(0, text.find(';'))));
}

// An empty local part becomes a pair of double quotes. One that starts with a quote but is not a
// whole quoted string is treated as content and quoted.
std::string addrSpecText(std::string_view localPart, std::string_view domain) {
  std::string out;
  if (localPart.empty())
    out = "\"\"";
  else if ((localPart.front() == '"' && isWholeQuotedString(localPart)) || isDotAtom(localPart))
    out = std::string(localPart);
  else
    out = quotedString(localPart);
  out += '@';
  out.append(domain);
  return out;
}

}  // namespace tarnwick
