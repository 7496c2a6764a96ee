/*
 * Charset lookup, encoded-word writing, a check for 8bit transport and date text for mail. A
 * charset name goes first to a small per-thread store, then to the lookup that swaps narrow East
 * Asian sets for wider ones. The header functions are independent: needsMIMEHeaderEncoding
 * decides, encodeMIMEHeaderValue encodes whatever it is given, so the caller has to ask first.
 */
#include "mailproto/mime/text_helpers.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mailproto/mime/base64.hpp"
#include "mailproto/mime/unicode_text.hpp"

namespace tarnwick {

namespace {

std::optional<TextEncoding> lookUpMIMECharset(std::string_view charset) {
  auto encoding = crosssupport::encodingForIANACharsetName(charset);
  if (!encoding) return std::nullopt;
  // Built once: which ICU converters stand for the narrow Chinese and Korean sets.
  static const std::map<std::string, TextEncoding> supersets = [] {
    std::map<std::string, TextEncoding> table;
    const auto gb18030 = TextEncoding::named("gb18030");
    const auto cp949 = TextEncoding::named("windows-949");
    for (const char* name : {"gb2312", "gbk", "cp936", "windows-936"}) {
      auto narrow = crosssupport::encodingForIANACharsetName(name);
      // Keyed by the name the lookup resolves to, not the spelling in the list, so any alias
      // resolving to the same encoding is widened too. Without the wide converter no entry is made
      // and the narrow encoding is returned.
      if (narrow && gb18030) table.emplace(narrow->name(), *gb18030);
    }
    auto euckr = crosssupport::encodingForIANACharsetName("euc-kr");
    if (euckr && cp949) table.emplace(euckr->name(), *cp949);
    return table;
  }();
  if (auto found = supersets.find(encoding->name()); found != supersets.end()) return found->second;
  return encoding;
}

}  // namespace

std::optional<TextEncoding> encodingForMIMECharset(std::string_view charset) {
  // The few charset names a thread met last, as they were written: mail names the same handful
  // again and again (every encoded word and text part names its own), and each lookup normalises
  // the name and asks ICU's alias tables.
  struct Remembered {
    std::string charset;
    std::optional<TextEncoding> encoding;
  };
  constexpr std::size_t kept = 8;
  thread_local std::vector<Remembered> remembered;
  thread_local std::size_t next = 0;
  for (const Remembered& entry : remembered)
    if (entry.charset == charset) return entry.encoding;
  // A failed lookup is stored as well, so a repeated unknown name costs only the scan.
  std::optional<TextEncoding> encoding = lookUpMIMECharset(charset);
  if (remembered.size() < kept)
    remembered.push_back({std::string(charset), encoding});
  else
    remembered[next++ % kept] = {std::string(charset), encoding};
  return encoding;
}

bool needsMIMEHeaderEncoding(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 0x20 && c <= 0x7E) || c == '\t') {
      ++i;
      continue;
    }
    if (c != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') return true;
    std::size_t j = i + 2;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    // A fold needs at least one blank and something after it: "a\r\n b" passes, while "a\r\nb" and
    // a trailing "\r\n " do not.
    if (j == i + 2 || j >= text.size()) return true;
    const auto next = static_cast<unsigned char>(text[j]);
    if (next < 0x21 || next > 0x7E) return true;
    i = j;
  }
  return false;
}

std::string encodeMIMEHeaderValue(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    if (end == start) return;
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?";
    out += base64Encode(text.substr(start, end - start));
    out += "?=";
    start = end;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    // Clamped to the bytes left, so a sequence cut off at the end of the text cannot carry i past
    // it.
    const std::size_t length = std::min(utf8LeadLength(static_cast<unsigned char>(text[i])), text.size() - i);
    // Flushing before the character that would overflow keeps it whole in the next word. 46 ASCII
    // letters give words of 45 and 1; 45 bytes become 60 base64 characters, 72 with the wrapper.
    if (i + length - start > 45) flush(i);
    i += length;
  }
  flush(text.size());
  return out;
}

bool isSafe8BitContent(std::string_view text) {
  std::size_t lineLength = 0;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r' || c == '\n') {
      lineLength = 0;
      continue;
    }
    if (c == 0 || c == 127 || (c < 32 && c != '\t')) return false;
    // CR and LF each restart the count and are not counted: 998 bytes pass, the 999th fails.
    if (++lineLength > 998) return false;
  }
  return true;
}

std::string longDateTimeText(std::chrono::system_clock::time_point time) {
  // Created on a thread's first call and kept, so a later change of the default locale does not
  // reach that thread. If ICU supplies no format, the result is empty text.
  thread_local std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
      icu::DateFormat::kLong, icu::DateFormat::kLong, icu::Locale::getDefault()));
  const double millis =
      static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
  icu::UnicodeString text;
  if (format) format->format(millis, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace tarnwick
