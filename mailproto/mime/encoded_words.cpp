#include "mailproto/mime/encoded_words.hpp"

#include <vector>

#include "mailproto/mime/base64.hpp"
#include "mailproto/mime/hex_value.hpp"
#include "mailproto/mime/unicode_text.hpp"

namespace tarnwick {

namespace {

struct EncodedWordMatch {
  std::size_t start = 0, end = 0;
  std::string_view charset, encodedText;
  char letter = 0;
};

// Finds the next match of =\?([^?]+)\?([bBqQ])\?([^?]*)\?= at or after `from`. Every class stops
// at "?", so the match at a given start is unique and a hand scan equals the regular expression.
std::optional<EncodedWordMatch> nextMatch(std::string_view text, std::size_t from) {
  while (true) {
    const auto start = text.find("=?", from);
    if (start == std::string_view::npos) return std::nullopt;
    from = start + 1;
    const auto q1 = text.find('?', start + 2);
    if (q1 == std::string_view::npos) return std::nullopt;
    if (q1 == start + 2) continue;
    if (q1 + 2 >= text.size()) continue;
    const char letter = text[q1 + 1];
    if (letter != 'b' && letter != 'B' && letter != 'q' && letter != 'Q') continue;
    if (text[q1 + 2] != '?') continue;
    const auto q3 = text.find('?', q1 + 3);
    if (q3 == std::string_view::npos || q3 + 1 >= text.size() || text[q3 + 1] != '=') continue;
    EncodedWordMatch match;
    match.start = start;
    match.end = q3 + 2;
    match.charset = text.substr(start + 2, q1 - start - 2);
    match.letter = static_cast<char>(letter & ~0x20);
    match.encodedText = text.substr(q1 + 3, q3 - q1 - 3);
    return match;
  }
}

// Charsets that switch state with escape sequences: every encoded word of them must stand alone
// (RFC 2047 section 5, RFC 1468), and joining two words' bytes leaves a switch back and forth in
// the middle that converters refuse.
bool isStatefulCharset(std::string_view normalized) {
  return normalized.starts_with("iso-2022-") || normalized == "utf-7" || normalized == "hz-gb-2312";
}

// Adjacent encoded words of one charset and encoding, kept word by word: their bytes are decoded
// joined (a character may be split across words), and word by word when the joined bytes do not
// decode.
struct Run {
  std::string charset;
  char letter = 0;
  TextEncoding encoding = TextEncoding::utf8();
  std::vector<std::string> bytes;
  std::vector<std::string> originals;
};

std::string decodedWord(const std::string& bytes, const std::string& original, const Run& run) {
  if (auto text = decodeEncodedWordBytes(bytes, run.encoding, run.letter)) return *text;
  return original;
}

struct DecodeState {
  std::size_t lastIndex = 0;
  bool hasPreviousEncodedWord = false;
  std::optional<Run> pendingRun;
  std::string result;

  void flushPendingRun() {
    if (!pendingRun) return;
    const Run& run = *pendingRun;
    if (run.bytes.size() == 1) {
      result += decodedWord(run.bytes.front(), run.originals.front(), run);
    } else {
      std::string joined;
      for (const auto& piece : run.bytes) joined += piece;
      if (auto text = decodeEncodedWordBytes(joined, run.encoding, run.letter)) {
        result += *text;
      } else {
        for (std::size_t i = 0; i < run.bytes.size(); ++i) result += decodedWord(run.bytes[i], run.originals[i], run);
      }
    }
    pendingRun.reset();
  }

  void appendEncodedWord(std::string_view header, const EncodedWordMatch& match) {
    const std::string_view between = header.substr(lastIndex, match.start - lastIndex);
    const bool betweenIsBlank = hasPreviousEncodedWord && trimWhiteSpaceAndNewlines(between).empty();
    if (!between.empty() && !betweenIsBlank) {
      flushPendingRun();
      result.append(between);
    }
    // The charset token before an RFC 2231 language suffix ("utf-8*en").
    const std::string_view token = match.charset.substr(0, match.charset.find('*'));
    const std::string normalized = asciiLowercased(trimWhiteSpaceAndNewlines(token));
    const std::string_view original = header.substr(match.start, match.end - match.start);

    std::optional<std::string> bytes;
    if (match.letter == 'B') {
      bytes = base64DecodeSkipping(match.encodedText);
    } else {
      std::string text(match.encodedText);
      for (char& c : text)
        if (c == '_') c = ' ';
      bytes = decodeQEncodedText(text);
    }
    if (bytes) {
      const bool joins = pendingRun && betweenIsBlank && pendingRun->charset == normalized &&
                         pendingRun->letter == match.letter && !isStatefulCharset(normalized);
      if (joins) {
        pendingRun->bytes.push_back(std::move(*bytes));
        pendingRun->originals.emplace_back(original);
      } else {
        flushPendingRun();
        pendingRun = Run{normalized,
                         match.letter,
                         encodingForMIMECharset(token).value_or(TextEncoding::utf8()),
                         {std::move(*bytes)},
                         {std::string(original)}};
      }
    } else {
      flushPendingRun();
      result.append(original);
    }
    lastIndex = match.end;
    hasPreviousEncodedWord = true;
  }
};

using detail::hexValue;

}  // namespace

std::optional<std::string> decodeQEncodedText(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '=' && i + 2 < input.size() && input[i + 1] == '\r' && input[i + 2] == '\n') {
      i += 2;
      continue;
    }
    text += input[i];
  }
  std::string unfolded;
  unfolded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    unfolded += text[i];
  }
  std::string out;
  out.reserve(unfolded.size());
  for (std::size_t i = 0; i < unfolded.size(); ++i) {
    const char c = unfolded[i];
    if (c == '=') {
      const int hi = i + 1 < unfolded.size() ? hexValue(unfolded[i + 1]) : -1;
      const int lo = i + 2 < unfolded.size() ? hexValue(unfolded[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '\r' && i + 1 < unfolded.size() && unfolded[i + 1] == '\n') {
      out += '\n';
      ++i;
    } else {
      out += c;  // ASCII as itself, other characters as their UTF-8 octets
    }
  }
  return out;
}

std::optional<std::string> decodeEncodedWordBytes(std::string_view bytes, const TextEncoding& encoding, char letter) {
  if (!encoding.isUTF8()) {
    if (auto text = encoding.decode(bytes)) return text;
  }
  // Bytes the declared charset refused may still be UTF-8 (a mislabelled word), but never when
  // they hold an escape: that is 7-bit text of a stateful charset (ISO-2022-JP ...), not
  // decoded text.
  if (!encoding.isUTF8() && bytes.find('\x1b') != std::string_view::npos) return std::nullopt;
  if (crosssupport::isValidUTF8(bytes)) return std::string(bytes);
  if (letter == 'Q' && !(encoding == TextEncoding::isoLatin1())) return crosssupport::latin1ToUTF8(bytes);
  return std::nullopt;
}

std::string decodeMIMEHeader(std::string_view header) {
  auto match = nextMatch(header, 0);
  if (!match) return std::string(header);
  DecodeState state;
  state.result.reserve(header.size());
  while (match) {
    state.appendEncodedWord(header, *match);
    match = nextMatch(header, match->end);
  }
  state.flushPendingRun();
  state.result.append(header.substr(state.lastIndex));
  return state.result;
}

}  // namespace tarnwick
