#include "core/support/unicode_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quenvale::unicode {

namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

const icu::Normalizer2& nfcInstance() {
  UErrorCode status = U_ZERO_ERROR;
  return *icu::Normalizer2::getNFCInstance(status);
}

}  // namespace

std::string lowercased(std::string_view text) { return utf8(fromUtf8(text).toLower(icu::Locale::getRoot())); }

std::string uppercased(std::string_view text) { return utf8(fromUtf8(text).toUpper(icu::Locale::getRoot())); }

std::string caseFolded(std::string_view text) { return utf8(fromUtf8(text).foldCase(U_FOLD_CASE_DEFAULT)); }

std::string dotlessIFolded(std::string text) {
  for (const std::string_view dotted : {std::string_view("\xC4\xB1"), std::string_view("i\xCC\x87")})
    for (std::size_t at = text.find(dotted); at != std::string::npos; at = text.find(dotted, at + 1))
      text.replace(at, dotted.size(), "i");
  return text;
}

std::string searchFolded(std::string_view text) {
  // ASCII folds to itself with its capitals in lower case: no width form, no dotless i, and no
  // special case folding among its characters. Most names and addresses are ASCII, and the store
  // folds every attachment name it takes in.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return dotlessIFolded(widthFolded(caseFolded(text)));
}

std::string widthFolded(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString in = fromUtf8(text);
  icu::UnicodeString out;
  for (int32_t i = 0; i < in.length();) {
    UChar32 c = in.char32At(i);
    i += U16_LENGTH(c);
    auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    icu::UnicodeString decomposition;
    if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkd && nfkd->getDecomposition(c, decomposition)) {
      out.append(decomposition);
    } else {
      out.append(c);
    }
  }
  return utf8(out);
}

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = nfcInstance().normalize(fromUtf8(text), status);
  return U_SUCCESS(status) ? utf8(out) : std::string(text);
}

bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

bool isWhiteSpace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool isBlank(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

bool isAlphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool isLetterOrDigit(char32_t c) {
  auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_L_MASK | U_GC_ND_MASK)) != 0;
}

bool isNumeric(char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

namespace {

/// The character break iterator of the calling thread: making one loads and builds the break
/// rules, which costs far more than walking a text (about a tenth of a millisecond).
icu::BreakIterator* clusterIterator() {
  thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return iterator.get();
}

template <typename Visit>
void forEachCluster(const icu::UnicodeString& text, Visit visit) {
  icu::BreakIterator* it = clusterIterator();
  if (!it) return;
  it->setText(text);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    if (!visit(start, end)) break;
  }
  // The iterator refers to the text it was given: leave it on one that outlives every call.
  static const icu::UnicodeString nothing;
  it->setText(nothing);
}

}  // namespace

std::size_t characterCount(std::string_view text) {
  std::size_t n = 0;
  forEachCluster(fromUtf8(text), [&](int32_t, int32_t) {
    ++n;
    return true;
  });
  return n;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
  // A character takes at least one byte: a text of at most `count` bytes is whole (as long as
  // it is valid UTF-8, which the conversion would otherwise mend).
  if (text.size() <= count && isValidUtf8(text)) return std::string(text);
  icu::UnicodeString in = fromUtf8(text);
  int32_t cut = 0;
  std::size_t n = 0;
  if (count == 0) return {};
  forEachCluster(in, [&](int32_t, int32_t end) {
    cut = end;
    return ++n < count;
  });
  return utf8(in.tempSubString(0, cut));
}

namespace {

/// `text` without the characters `drop` takes at both ends.
std::string trimmed(std::string_view text, bool (*drop)(char32_t)) {
  std::u32string chars = toUtf32(text);
  std::size_t b = 0, e = chars.size();
  while (b < e && drop(chars[b])) ++b;
  while (e > b && drop(chars[e - 1])) --e;
  return toUtf8(std::u32string_view(chars).substr(b, e - b));
}

}  // namespace

std::string trimmedWhiteSpace(std::string_view text) { return trimmed(text, isWhiteSpace); }

std::string trimmedBlanks(std::string_view text) { return trimmed(text, isBlank); }

bool isValidUtf8(std::string_view bytes) {
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  while (i < length) {
    // ASCII (most of every header) eight bytes at a time.
    if (length - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::u32string toUtf32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string toUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) appendUtf8(out, c);
  return out;
}

}  // namespace quenvale::unicode
