/*
 * Converts between UTF-8 and code points and answers questions about case, white space and
 * user-perceived characters through ICU. Text is decoded either to code points, for trimming and
 * repair, or to ICU's UTF-16 strings, for case work and grapheme search, and results go back to
 * UTF-8. Counting and cutting share one grapheme walker driven by a callback, and truncation
 * combines the two.
 */
#include "mailproto/types/detail/unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <memory>

namespace tarnwick::detail {

std::u32string toUtf32(std::string_view utf8) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is an upper bound for the result's
  // length.
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const int32_t length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // Moves i past the sequence even when it is ill-formed, then leaves c negative, so the loop
    // advances on broken input as well.
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // The lead byte carries the high bits and each following byte six more. U+00E9 gives 0xC0 | 3
    // = 0xC3, then 0x80 | 0x29 = 0xA9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string toUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) appendUtf8(out, c);
  return out;
}

std::string repairedUtf8(std::string_view bytes) {
  // Valid text is copied as it is; only broken text pays for the round trip through code points.
  if (isValidUtf8(bytes)) return std::string(bytes);
  return toUtf8(toUtf32(bytes));
}

bool isValidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

namespace {
icu::UnicodeString fromUtf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}
std::string toStd(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}
}  // namespace

bool caseInsensitiveEqual(std::string_view a, std::string_view b) {
  // Folding may change the length, so "Straße" equals "STRASSE"; comparing unit by unit would miss
  // that.
  return fromUtf8(a).caseCompare(fromUtf8(b), U_FOLD_CASE_DEFAULT) == 0;
}

std::string lowercased(std::string_view text) {
  auto u = fromUtf8(text);
  // The root locale keeps the result independent of the process's locale: "I" becomes "i" even
  // under a Turkish one.
  u.toLower(icu::Locale::getRoot());
  return toStd(u);
}

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  // Bytes of multi-byte UTF-8 sequences lie outside A to Z, so non-ASCII text passes through
  // unchanged.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string asciiUppercased(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool isSpaceSeparator(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }
bool isWhiteSpace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

namespace {
// Offsets (in UTF-16 units) of grapheme boundaries; calls `visit` for each cluster end until it
// returns false.
template <class Visit>
void forEachGraphemeEnd(const icu::UnicodeString& u, Visit visit) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) {
    // Fall back to code points.
    for (int32_t i = 0; i < u.length();) {
      // Steps over a surrogate pair as one unit, so a cut at i never splits it.
      i = u.moveIndex32(i, 1);
      if (!visit(i)) return;
    }
    return;
  }
  it->setText(u);
  it->first();
  // Starts with next because the boundary from first is offset 0, the start of the text and not
  // the end of a cluster. Empty text yields no visit.
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next())
    if (!visit(end)) return;
}
}  // namespace

std::size_t characterCount(std::string_view text) {
  auto u = fromUtf8(text);
  std::size_t n = 0;
  forEachGraphemeEnd(u, [&](int32_t) {
    ++n;
    return true;
  });
  return n;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
  auto u = fromUtf8(text);
  // Needed because n is raised before it is compared: it would never equal 0, and the whole text
  // would be returned.
  if (count == 0) return {};
  std::size_t n = 0;
  // Stays at the full length when the text has fewer than count characters.
  int32_t cut = u.length();
  forEachGraphemeEnd(u, [&](int32_t end) {
    if (++n == count) {
      cut = end;
      return false;
    }
    return true;
  });
  return toStd(u.tempSubString(0, cut));
}

std::string truncatedWithEllipsis(std::string_view text, std::size_t limit, std::size_t keep) {
  // The two numbers are independent: with limit 10 and keep 7, a text of 11 characters becomes 7
  // plus 3 dots, while one of 10 stays whole.
  if (characterCount(text) <= limit) return std::string(text);
  return prefixCharacters(text, keep) + "...";
}

std::string trimmedWhiteSpace(std::string_view text) {
  // Trimming needs code points because white space such as U+3000 takes several bytes in UTF-8.
  auto cps = toUtf32(text);
  std::size_t b = 0, e = cps.size();
  while (b < e && isWhiteSpace(cps[b])) ++b;
  while (e > b && isWhiteSpace(cps[e - 1])) --e;
  // For text that is all white space b has reached e, which gives an empty result.
  return toUtf8(std::u32string_view(cps).substr(b, e - b));
}

}  // namespace tarnwick::detail
