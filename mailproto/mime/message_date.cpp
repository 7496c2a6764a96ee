/*
 * Turns the date text of messages into clock time points and back. Reading strips blanks and
 * trailing comments, tries a list of ICU patterns in order and falls back to a hand-written ISO
 * 8601 reader that needs no ICU. Writing uses one fixed pattern in the host's time zone. The ICU
 * objects live in a per-thread set, created when a thread first reads or writes a date.
 */
#include "mailproto/mime/message_date.hpp"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <vector>

#include "mailproto/mime/unicode_text.hpp"

namespace tarnwick {

namespace {

// Tried from top to bottom; the first pattern that consumes the whole text and gives a date within
// range wins, so the order decides how ambiguous text is read.
constexpr std::array<const char*, 11> patterns = {
    "EEE, dd MMM yyyy HH:mm:ss Z",
    "EEE, d MMM yyyy HH:mm:ss Z",
    "dd MMM yyyy HH:mm:ss Z",
    "d MMM yyyy HH:mm:ss Z",
    "EEE, dd MMM yyyy HH:mm:ss ZZZZ",
    "EEE, d MMM yyyy HH:mm:ss ZZZZ",
    "EEE, dd MMM yy HH:mm:ss Z",
    // Without seconds (RFC 5322 makes them optional; common in real mail).
    "EEE, d MMM yyyy HH:mm Z",
    "d MMM yyyy HH:mm Z",
    "EEE, d MMM yy HH:mm Z",
    "EEE, d MMM yy HH:mm:ss Z",
};

// Formatters are costly to create and not safe to share between threads: one set per thread.
struct Formatters {
  // Holds null for a pattern ICU refused, so readers must test each entry before use.
  std::vector<std::unique_ptr<icu::SimpleDateFormat>> parsers;
  std::unique_ptr<icu::SimpleDateFormat> writer;
  Formatters() {
    const icu::Locale posix("en_US_POSIX");
    for (const char* pattern : patterns) {
      UErrorCode status = U_ZERO_ERROR;
      auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern), posix, status);
      if (U_FAILURE(status)) {
        parsers.push_back(nullptr);
        continue;
      }
      // Strict parsing refuses impossible fields such as day 32 instead of rolling them over into
      // the next month.
      format->setLenient(false);
      parsers.push_back(std::move(format));
    }
    UErrorCode status = U_ZERO_ERROR;
    writer = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("EEE, dd MMM yyyy HH:mm:ss Z"), posix, status);
    if (U_FAILURE(status)) writer.reset();
  }
};

// The reference belongs to the calling thread and must not be handed to another one;
// formatMessageDate changes the writer's time zone through it.
Formatters& formatters() {
  thread_local Formatters instance;
  return instance;
}

TimePoint fromMillis(double millis) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double, std::milli>(millis)));
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  // Years are counted from March, so that the leap day comes last and January and February belong
  // to the year before. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Reads exactly count decimal digits at the given offset. The length test comes first, so an
// offset past the end is refused rather than read; value may hold a partial number after a
// failure.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// A trailing RFC 5322 comment ("... +0000 (UTC)") carries no information for the date.
std::string_view withoutTrailingComment(std::string_view text) {
  // Walks back from the final ")" and counts nesting, so "+0000 (a (b))" loses the whole outer
  // comment. The loop repeats for several comments in a row; a ")" with no matching "(" stops it
  // and leaves the text as it is.
  while (!text.empty() && text.back() == ')') {
    std::size_t depth = 0;
    std::size_t i = text.size();
    while (i > 0) {
      --i;
      if (text[i] == ')')
        ++depth;
      else if (text[i] == '(' && --depth == 0)
        break;
    }
    if (depth != 0) break;
    text = trimWhiteSpaceAndNewlines(text.substr(0, i));
  }
  return text;
}

}  // namespace

std::optional<TimePoint> parseISO8601(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The size test must come before the single-character reads, which index without a check of
  // their own. 20 is the length of the shortest accepted form, "2024-01-02T03:04:05Z".
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
      !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
    return std::nullopt;
  // Second 60 admits a leap second, which the arithmetic below turns into the first second of the
  // next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t i = 19;
  double fraction = 0;
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      fraction += (text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  int offsetMinutes = 0;
  if (i < text.size() && (text[i] == 'Z' || text[i] == 'z')) {
    ++i;
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    int oh, om;
    if (!digits(text, i + 1, 2, oh) || i + 3 >= text.size() || text[i + 3] != ':' || !digits(text, i + 4, 2, om))
      return std::nullopt;
    // The offset is subtracted later to reach UTC: "+02:00" gives 120 minutes, so 05:00 local time
    // becomes 03:00.
    offsetMinutes = (text[i] == '-' ? -1 : 1) * (oh * 60 + om);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != text.size() || year < 1678 || year > 2261) return std::nullopt;  // the nanosecond clock's range
  const long long seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                            hour * 3600 + minute * 60 + second - offsetMinutes * 60;
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::duration<double>(static_cast<double>(seconds) + fraction)));
}

std::optional<TimePoint> parseMessageDate(std::string_view input) {
  const std::string_view trimmed = trimWhiteSpaceAndNewlines(input);
  if (trimmed.empty()) return std::nullopt;
  std::string_view text = withoutTrailingComment(trimmed);
  const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // ICU reads "24" for "yyyy" as the year 24; such dates (and any outside the range of the
  // clock) are refused so that the two-digit-year pattern gets its turn.
  constexpr double earliest = -9.2e12;  // the nanosecond clock's range: 1678 ...
  constexpr double latest = 9.2e12;     // ... 2261
  for (const auto& format : formatters().parsers) {
    if (!format) continue;
    icu::ParsePosition position(0);
    const UDate date = format->parse(unicode, position);
    // ICU can succeed on just the beginning of the text, so the end position must also match;
    // otherwise trailing words would be ignored.
    if (position.getErrorIndex() < 0 && position.getIndex() == unicode.length() && date >= earliest && date <= latest)
      return fromMillis(date);
  }
  return parseISO8601(trimmed);
}

std::string formatMessageDate(TimePoint time) {
  auto& writer = formatters().writer;
  if (!writer) return {};
  // Follow the system time zone as it is now (it may change while the program runs).
  writer->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
  const double millis =
      static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
  icu::UnicodeString text;
  writer->format(millis, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace tarnwick
