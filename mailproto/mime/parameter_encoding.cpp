/*
 * Writes MIME header parameters and strips control characters from header text. Printable ASCII
 * without quotes or backslashes goes out in quotes; other values are percent-encoded, and a
 * parameter that would overfill its line is split into numbered, folded segments. Encoded bytes
 * are labelled UTF-8 without a check, so callers must pass UTF-8.
 */
#include "mailproto/mime/part_headers.hpp"

namespace tarnwick {

namespace {

// The marks "*", "'" and "%" are left out because they are syntax in an extended value.
bool isAttributeCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view others = "!#$&+-.^_`{|}~";
  return others.find(static_cast<char>(c)) != std::string_view::npos;
}

// Gives one token per byte, so a split between tokens cannot cut an escape in two.
std::vector<std::string> percentEncodedTokens(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::vector<std::string> tokens;
  tokens.reserve(value.size());
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (isAttributeCharacter(c))
      tokens.emplace_back(1, ch);
    else
      tokens.push_back(std::string{'%', hex[c >> 4], hex[c & 15]});
  }
  return tokens;
}

bool needsExtendedEncoding(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return true;
  }
  return false;
}

}  // namespace

std::string sanitizeHeaderValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) continue;
    out += ch;
  }
  return out;
}

std::string mimeParameter(std::string_view name, std::string_view value) {
  std::string out(name);
  if (needsExtendedEncoding(value)) {
    out += "*=UTF-8''";
    for (const auto& token : percentEncodedTokens(value)) out += token;
  } else {
    out += "=\"";
    out.append(value);
    out += '"';
  }
  return out;
}

std::string mimeParameterContinuations(std::string_view name, std::string_view value) {
  std::vector<std::string> segments(1);
  for (const auto& token : percentEncodedTokens(value)) {
    // The limit counts the encoded value alone; name, number and charset come on top. 300 escapes
    // fill a segment exactly.
    if (segments.back().size() + token.size() > 900) segments.emplace_back();
    segments.back() += token;
  }
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i != 0) out += ";\r\n ";
    out.append(name);
    out += '*';
    out += std::to_string(i);
    out += "*=";
    if (i == 0) out += "UTF-8''";
    out += segments[i];
  }
  return out;
}

std::string appendedParameter(std::string_view lineStart, std::string_view name, std::string_view value) {
  const std::string parameter = mimeParameter(name, value);
  // With 60 octets before it, a 936-octet parameter fits (60 + 2 + 936 = 998); one of 937 is
  // folded, even if it is plain ASCII.
  if (lineStart.size() + 2 + parameter.size() < 999) return "; " + parameter;
  return ";\r\n " + mimeParameterContinuations(name, value);
}

}  // namespace tarnwick
