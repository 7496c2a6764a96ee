/*
 * Cuts, trims and joins UTF-8 text for prompts and writes dates in the user's locale. The
 * splitting and trimming functions return views into the caller's text, so that text must outlive
 * their results, while those that return a std::string own their bytes. isQuoteStart tests fixed
 * beginnings and ends, so its line has to be trimmed first, for instance with trimSpaces. The only
 * state kept between calls is localDate's pair of formatters for each thread.
 */
#include "core/assistant/assistant_text.hpp"

#include <unicode/datefmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>
#include <string>

#include "core/assistant/characters.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale::assistant_text {

// The piece after the last line feed counts too: with keepEmpty, "a\r\n\r\nb\r" gives "a", "" and
// "b\r", whose return has no line feed after it, and an empty text gives one empty line.
std::vector<std::string_view> lines(std::string_view text, bool keepEmpty) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (keepEmpty || !line.empty()) out.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string_view trimSpaces(std::string_view text) {
  std::size_t b = text.find_first_not_of(" \t");
  if (b == std::string_view::npos) return text.substr(0, 0);
  std::size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

std::string_view trimTrailingSpaces(std::string_view text) {
  std::size_t e = text.find_last_not_of(" \t");
  return e == std::string_view::npos ? text.substr(0, 0) : text.substr(0, e + 1);
}

// Walks inward from both ends by code point. An ill-formed sequence reads as a negative value and
// stops the walk, so broken bytes are kept.
std::string_view trimWhiteSpace(std::string_view text) {
  const char* bytes = text.data();
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool isQuoteStart(std::string_view trimmedLine) {
  if (trimmedLine.starts_with("________________")) return true;
  // Lowercasing first lets "From:" and "FROM:" match alike. "on " also begins ordinary sentences,
  // so it counts only when the same line ends with "wrote:"; "kimden:" and "yazdı:" are the
  // Turkish forms.
  std::string lower = unicode::lowercased(trimmedLine);
  std::string_view l = lower;
  return l.starts_with("-----original message") || l.starts_with("from:") || l.starts_with("kimden:") ||
         (l.starts_with("on ") && l.ends_with("wrote:")) || l.ends_with("yazdı:");
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    // With no further space, end is the size, so this steps past it and ends the loop.
    start = end + 1;
  }
  return out;
}

std::string_view firstWord(std::string_view text) {
  std::size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return text.substr(0, 0);
  std::size_t e = text.find(' ', b);
  return text.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string localDate(std::chrono::system_clock::time_point date, DateLength length) {
  // Making a formatter reads the locale's patterns and symbols: one is kept a thread for each
  // length, made again when the default locale changes, and set to the default zone of the moment.
  struct Made {
    std::string locale;
    std::unique_ptr<icu::DateFormat> format;
  };
  thread_local Made made[2];
  Made& kept = made[length == DateLength::full ? 0 : 1];
  const icu::Locale locale;
  if (!kept.format || kept.locale != locale.getName()) {
    kept.format.reset(icu::DateFormat::createDateTimeInstance(
        length == DateLength::full ? icu::DateFormat::kFull : icu::DateFormat::kMedium, icu::DateFormat::kShort,
        locale));
    kept.locale = locale.getName();
  }
  icu::DateFormat* format = kept.format.get();
  // The slot stays empty after a failure, so the next call tries again.
  if (!format) return {};
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  // adoptTimeZone takes ownership, hence the release; a zone equal to the formatter's own is freed
  // by the pointer instead.
  if (zone && *zone != format->getTimeZone()) format->adoptTimeZone(zone.release());
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  icu::UnicodeString text;
  format->format(static_cast<UDate>(millis), text);
  std::string out;
  return text.toUTF8String(out);
}

std::string leadingCharacters(std::string_view text, std::size_t count) {
  return std::string(characters::leading(text, count));
}

}  // namespace quenvale::assistant_text
