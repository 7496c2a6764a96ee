/*
 * Converts text between UTF-8 and other encodings, and resolves charset names to an encoding. A
 * name is normalised, looked up among ICU's IANA names and then in a fallback table, and becomes a
 * TextEncoding holding a kind and a converter name. UTF-8, US-ASCII and ISO-8859-1 need no ICU
 * converter; other encodings go through UTF-16 with a converter borrowed from a per-thread cache.
 * That converter is shared by the calls for its name on the thread, so each conversion installs
 * its own error callback first.
 */
#include "crosssupport/text_encoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace crosssupport {

namespace {

// One converter per name and thread: opening converters is the expensive step, and a converter
// must not be used by two threads at once.
struct ConverterCache {
  // Owns the converters, keyed by TextEncoding name; get() lends a pointer that callers must not
  // close or pass to another thread.
  std::unordered_map<std::string, UConverter*> converters;
  ~ConverterCache() {
    for (auto& [name, converter] : converters) ucnv_close(converter);
  }
  UConverter* get(const std::string& name) {
    auto found = converters.find(name);
    if (found != converters.end()) {
      // Drops any shift state or partial character that the previous conversion left in the
      // converter.
      ucnv_reset(found->second);
      return found->second;
    }
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status) || converter == nullptr) return nullptr;
    converters.emplace(name, converter);
    return converter;
  }
};

ConverterCache& converterCache() {
  // The cache is destroyed with its thread, which closes the converters; it needs no lock because
  // each thread has its own.
  thread_local ConverterCache cache;
  return cache;
}

// Length of the well-formed UTF-8 sequence at i, or 0 when ill-formed; `subpart` receives the
// length of the maximal ill-formed subpart to replace with one U+FFFD (Unicode 3.9, U+FFFD policy).
std::size_t utf8SequenceLength(std::string_view bytes, std::size_t i, std::size_t& subpart) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  subpart = 1;
  if (b0 < 0x80) return 1;
  std::size_t length;
  // Range allowed for the second byte; later bytes are tested against 80 to BF. E0 needs at least
  // A0 and F0 at least 90 to exclude overlong forms, ED stops at 9F to exclude surrogates, and F4
  // stops at 8F to stay within U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    // Stray continuation bytes, the overlong leads C0 and C1, and F5 upwards end here with a
    // subpart of one byte.
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= bytes.size()) return 0;
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
    // Counts the bytes accepted so far. For E2 82 7A the second byte passes and sets 2, then 7A
    // fails, so E2 82 is replaced as one unit and 7A is read afresh.
    subpart = k + 1;
  }
  return length;
}

std::string trimmedCopy(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(characters);
  return std::string(text.substr(first, last - first + 1));
}

const std::map<std::string, std::string>& charsetAliases() {
  static const std::map<std::string, std::string> table = {
      {"utf8", "utf-8"},
      {"utf8mb4", "utf-8"},
      {"utf7", "utf-7"},
      {"utf-16le", "utf-16le"},
      {"utf-16be", "utf-16be"},
      {"utf-32le", "utf-32le"},
      {"utf-32be", "utf-32be"},
      {"iso646-us", "us-ascii"},
      {"ascii", "us-ascii"},
      {"latin1", "iso-8859-1"},
      {"latin-1", "iso-8859-1"},
      {"cp1252", "windows-1252"},
      {"win-1252", "windows-1252"},
      {"shift-jis", "shift_jis"},
      {"sjis", "shift_jis"},
      {"cp932", "shift_jis"},
      {"_iso-2022-jp", "iso-2022-jp"},
      {"ks-c-5601-1987", "euc-kr"},
      {"ks-c-5601", "euc-kr"},
      {"ks-c-5601-1992", "euc-kr"},
      {"macroman", "macintosh"},
      {"gbk/gb2312", "gbk"},
  };
  return table;
}

// Names the IANA registry step does not know; the last seven deliberately read as UTF-8.
const std::map<std::string, std::string>& fallbackCharsetEncodings() {
  // Keys are the output of normalizedCharsetName(), so Shift_JIS stands under "shift_jis", the
  // spelling the alias table restores after underscores became hyphens.
  static const std::map<std::string, std::string> table = {
      {"utf-8", "UTF-8"},
      {"utf-16", "UTF-16"},
      {"utf-16le", "UTF-16LE"},
      {"utf-16be", "UTF-16BE"},
      {"utf-32", "UTF-32"},
      {"utf-32le", "UTF-32LE"},
      {"utf-32be", "UTF-32BE"},
      {"us-ascii", "US-ASCII"},
      {"iso-8859-1", "ISO-8859-1"},
      {"iso-8859-2", "ISO-8859-2"},
      {"windows-1250", "windows-1250"},
      {"windows-1251", "windows-1251"},
      {"windows-1252", "windows-1252"},
      {"windows-1253", "windows-1253"},
      {"windows-1254", "windows-1254"},
      {"shift_jis", "Shift_JIS"},
      {"euc-jp", "EUC-JP"},
      {"iso-2022-jp", "ISO-2022-JP"},
      {"euc-kr", "UTF-8"},
      {"gb2312", "UTF-8"},
      {"gbk", "UTF-8"},
      {"gb18030", "UTF-8"},
      {"big5", "UTF-8"},
      {"koi8-r", "UTF-8"},
      {"macintosh", "UTF-8"},
  };
  return table;
}

// ICU's own substitution writes U+001A for some converters; mail text wants U+FFFD everywhere.
void U_CALLCONV replaceWithReplacementCharacter(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                                UConverterCallbackReason reason, UErrorCode* status) {
  // Larger reasons are notices that the converter is being reset, closed or cloned, not bad input,
  // and must write nothing.
  if (reason > UCNV_IRREGULAR) return;
  static const UChar replacement = 0xFFFD;
  *status = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

bool isWhiteSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Picks the shortest form by the size of the value and splits it into six-bit groups: U+20AC gives
// 2, 02 and 2C, hence E2 82 AC. The value is not checked, so callers must not pass a surrogate or
// anything above U+10FFFF.
void appendUTF8(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

bool isValidUTF8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      // A set top bit in one of the eight bytes means non-ASCII, whatever the byte order of the
      // machine. The check below then takes one sequence before the fast path is tried again.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    std::size_t subpart;
    const std::size_t length = utf8SequenceLength(bytes, i, subpart);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string utf8Lossy(std::string_view bytes) {
  if (isValidUTF8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t subpart;
    const std::size_t length = utf8SequenceLength(bytes, i, subpart);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // The subpart is at least 1, even for a bad lead byte, so the loop always moves on.
      i += subpart;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string latin1ToUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) appendUTF8(out, static_cast<unsigned char>(c));
  return out;
}

TextEncoding TextEncoding::utf8() { return TextEncoding(Kind::utf8, "UTF-8"); }
TextEncoding TextEncoding::ascii() { return TextEncoding(Kind::ascii, "US-ASCII"); }
TextEncoding TextEncoding::isoLatin1() { return TextEncoding(Kind::latin1, "ISO-8859-1"); }
TextEncoding TextEncoding::windows1252() { return *named("windows-1252"); }

std::optional<TextEncoding> TextEncoding::named(std::string_view converterName) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string requested(converterName);
  // Alias 0 is the converter's own name, so different aliases of one converter give equal
  // encodings. The copy in a std::string supplies the terminating zero that a string_view may
  // lack.
  const char* name = ucnv_getAlias(requested.c_str(), 0, &status);
  if (U_FAILURE(status) || name == nullptr) return std::nullopt;
  const std::string canonical(name);
  if (canonical == "UTF-8") return utf8();
  if (canonical == "US-ASCII") return ascii();
  if (canonical == "ISO-8859-1") return isoLatin1();
  return TextEncoding(Kind::other, canonical);
}

std::optional<std::string> TextEncoding::decode(std::string_view bytes) const {
  switch (kind_) {
    case Kind::utf8:
      if (!isValidUTF8(bytes)) return std::nullopt;
      return std::string(bytes);
    case Kind::ascii:
      for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      return std::string(bytes);
    case Kind::latin1:
      return latin1ToUTF8(bytes);
    case Kind::other:
      break;
  }
  UConverter* converter = converterCache().get(name_);
  if (converter == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // decodeLossy() may have left its replacing callback on this same cached converter; strict
  // decoding must stop at the first bad sequence instead.
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::vector<UChar> units(bytes.size() * 2 + 16);
  status = U_ZERO_ERROR;
  int32_t count = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                static_cast<int32_t>(bytes.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU reports the length it needs, and the extra unit leaves room for a
    // terminator. The input is then converted again from the start.
    units.resize(static_cast<std::size_t>(count) + 1);
    status = U_ZERO_ERROR;
    ucnv_reset(converter);
    count = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                          static_cast<int32_t>(bytes.size()), &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair takes four for its two
  // units, so the text fits.
  std::string out(static_cast<std::size_t>(count) * 3 + 1, '\0');
  int32_t length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, units.data(), count, &status);
  if (U_FAILURE(status)) return std::nullopt;  // unpaired surrogates from a UTF-16 source
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string TextEncoding::decodeLossy(std::string_view bytes) const {
  if (kind_ == Kind::utf8) return utf8Lossy(bytes);
  if (kind_ == Kind::latin1) return latin1ToUTF8(bytes);
  // Writes one U+FFFD per byte, so a two-byte UTF-8 character in text labelled as ASCII yields
  // two.
  if (kind_ == Kind::ascii) {
    std::string out;
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) < 0x80)
        out.push_back(c);
      else
        out += "\xEF\xBF\xBD";
    }
    return out;
  }
  UConverter* converter = converterCache().get(name_);
  // Without a converter, or when the conversion below fails, the bytes are read as UTF-8, so the
  // caller still gets a string.
  if (converter == nullptr) return utf8Lossy(bytes);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, replaceWithReplacementCharacter, nullptr, nullptr, nullptr, &status);
  std::vector<UChar> units(bytes.size() * 2 + 16);
  status = U_ZERO_ERROR;
  int32_t count = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return utf8Lossy(bytes);
  std::string out(static_cast<std::size_t>(count) * 3 + 1, '\0');
  int32_t length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, units.data(), count, 0xFFFD, nullptr,
                     &status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::optional<std::string> TextEncoding::encode(std::string_view utf8Text) const {
  if (kind_ == Kind::utf8) {
    if (!isValidUTF8(utf8Text)) return std::nullopt;
    return std::string(utf8Text);
  }
  // UTF-8 to UTF-16 first; ICU converts from UTF-16.
  std::vector<UChar> units(utf8Text.size() + 1);
  int32_t unitCount = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &unitCount, utf8Text.data(),
                static_cast<int32_t>(utf8Text.size()), &status);
  // Ill-formed UTF-8 is refused here, before the target encoding matters. The buffer is large
  // enough, since a text never has more UTF-16 units than UTF-8 bytes.
  if (U_FAILURE(status)) return std::nullopt;
  if (kind_ == Kind::ascii || kind_ == Kind::latin1) {
    const UChar limit = kind_ == Kind::ascii ? 0x80 : 0x100;
    std::string out;
    out.reserve(static_cast<std::size_t>(unitCount));
    for (int32_t i = 0; i < unitCount; ++i) {
      // Below the limit a unit equals its byte: for ISO-8859-1, U+00E9 becomes E9 while U+20AC is
      // refused. Surrogates lie above both limits, so characters beyond U+FFFF are refused too.
      if (units[static_cast<std::size_t>(i)] >= limit) return std::nullopt;
      out.push_back(static_cast<char>(units[static_cast<std::size_t>(i)]));
    }
    return out;
  }
  UConverter* converter = converterCache().get(name_);
  if (converter == nullptr) return std::nullopt;
  // With its default callback ICU would write a substitute for a character the encoding lacks, and
  // the loss would go unnoticed.
  ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::string out(static_cast<std::size_t>(unitCount) * 4 + 16, '\0');
  status = U_ZERO_ERROR;
  const int32_t length =
      ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()), units.data(), unitCount, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string normalizedCharsetName(std::string_view input) {
  std::string name = trimmedCopy(input, " \t\n\r\v\f");
  // Quotes come off after the white space, because input such as " 'utf-8' " has spaces outside
  // its quotes.
  name = trimmedCopy(name, "\"'");
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == '_') lower = '-';
    if (isWhiteSpaceByte(lower)) {
      if (!out.empty() && out.back() == ' ') continue;
      out.push_back(' ');
    } else if (lower == '-') {
      if (!out.empty() && out.back() == '-') continue;
      out.push_back('-');
    } else {
      out.push_back(lower);
    }
  }
  // Runs after lower-casing, so "$ESC" matches too, and before the alias lookup, which needs the
  // bare name.
  if (out.size() >= 4 && out.compare(out.size() - 4, 4, "$esc") == 0) out.resize(out.size() - 4);
  const auto& aliases = charsetAliases();
  // For example, ks_c_5601-1987 arrives here as ks-c-5601-1987 and leaves as euc-kr; without an
  // entry the normalised name itself is returned.
  if (auto found = aliases.find(out); found != aliases.end()) return found->second;
  return out;
}

std::optional<TextEncoding> encodingForIANACharsetName(std::string_view input) {
  if (input.empty()) return std::nullopt;
  const std::string name = normalizedCharsetName(input);
  // Normalising can empty a name made only of quotes or spaces, so emptiness is tested again.
  if (name == "binary" || name == "x-binary" || name.empty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const char* converter = ucnv_getCanonicalName(name.c_str(), "IANA", &status);
  if (U_SUCCESS(status) && converter != nullptr && *converter != '\0') {
    if (auto encoding = TextEncoding::named(converter)) return encoding;
  }
  const auto& fallback = fallbackCharsetEncodings();
  if (auto found = fallback.find(name); found != fallback.end()) return TextEncoding::named(found->second);
  return std::nullopt;
}

}  // namespace crosssupport
