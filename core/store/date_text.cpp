/*
 * Converts points in time to fixed-width UTC text with milliseconds, and parses such text back.
 * The fields run from year to millisecond and are zero-padded, so comparing two written texts as
 * strings orders them by time. The parser moves a single position through the text, field by
 * field, and accepts a missing time, seconds, fraction or offset. Text that does not start with
 * four digits and a dash is read as seconds since 1970 instead. Malformed input gives an empty
 * result, not an exception.
 */
#include "core/store/date_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quenvale {

using namespace std::chrono;

std::string storeDateText(Date date) {
  auto ms = floor<milliseconds>(date);
  // Floor, not truncation, keeps the time of day non-negative before 1970: -1 ms becomes
  // 1969-12-31 23:59:59.999.
  auto days = floor<std::chrono::days>(ms);
  year_month_day ymd{days};
  hh_mm_ss<milliseconds> time{ms - days};
  // A point in time here lies within a few centuries of 1970, so its year has four digits.
  static_assert(duration_cast<years>(Date::duration::max()).count() < 8000 &&
                duration_cast<years>(Date::duration::min()).count() > -900);
  const int year = static_cast<int>(ymd.year());
  // Written digit by digit: a batch of headers writes one a message.
  std::string text = "0000-00-00 00:00:00.000";
  const auto put = [&](std::size_t at, std::size_t width, unsigned value) {
    // Fills the field from its last digit backwards, so short values keep leading zeros: 7 in
    // width 3 gives 007.
    for (std::size_t k = at + width; k > at; value /= 10) text[--k] = static_cast<char>('0' + value % 10);
  };
  put(0, 4, static_cast<unsigned>(year));
  put(5, 2, static_cast<unsigned>(ymd.month()));
  put(8, 2, static_cast<unsigned>(ymd.day()));
  put(11, 2, static_cast<unsigned>(time.hours().count()));
  put(14, 2, static_cast<unsigned>(time.minutes().count()));
  put(17, 2, static_cast<unsigned>(time.seconds().count()));
  put(20, 3, static_cast<unsigned>(time.subseconds().count()));
  return text;
}

Date dateFromSeconds(double seconds) {
  return Date(duration_cast<Date::duration>(milliseconds(static_cast<long long>(std::llround(seconds * 1000.0)))));
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// Reads exactly `count` digits at `pos`.
bool readDigits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
  // On failure `pos` stays where it was, though `value` may already be overwritten.
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (!isDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

std::optional<Date> parseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  double seconds = 0;
  auto [ptr, ec] = std::from_chars(begin, end, seconds);
  // The whole text must be consumed; from_chars also accepts "inf" and "nan", which have no date.
  if (ec != std::errc() || ptr != end || !std::isfinite(seconds)) return std::nullopt;
  return dateFromSeconds(seconds);
}

}  // namespace

std::optional<Date> parseStoreDate(std::string_view text) {
  std::size_t pos = 0;
  int y, mo, d;
  // "1700000000" has no dash after 1700, so it is parsed whole as a number; past this dash there
  // is no such fallback.
  if (!(readDigits(text, pos, 4, y) && pos < text.size() && text[pos] == '-')) return parseNumber(text);
  ++pos;
  if (!readDigits(text, pos, 2, mo) || pos >= text.size() || text[pos] != '-') return std::nullopt;
  ++pos;
  if (!readDigits(text, pos, 2, d)) return std::nullopt;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Rejects days the calendar lacks, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;

  int h = 0, mi = 0, s = 0;
  long long fractionNanos = 0;
  if (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T')) {
    ++pos;
    if (!readDigits(text, pos, 2, h) || pos >= text.size() || text[pos] != ':') return std::nullopt;
    ++pos;
    if (!readDigits(text, pos, 2, mi)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!readDigits(text, pos, 2, s)) return std::nullopt;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        long long scale = 100000000;
        while (pos < text.size() && isDigit(text[pos])) {
          // The first digit counts 100,000,000 ns, so "5" is 500 ms; digits past the ninth are
          // skipped.
          if (digits < 9) fractionNanos += (text[pos] - '0') * scale;
          scale /= 10;
          ++digits;
          ++pos;
        }
        if (digits == 0) return std::nullopt;
      }
    }
    // Second 60 is let through for leap seconds and carries into the next minute in the sum below.
    if (h > 23 || mi > 59 || s > 60) return std::nullopt;
  }

  long long offsetSeconds = 0;
  if (pos < text.size()) {
    char c = text[pos];
    if (c == 'Z') {
      ++pos;
    } else if (c == '+' || c == '-') {
      ++pos;
      int oh = 0, om = 0;
      if (!readDigits(text, pos, 2, oh)) return std::nullopt;
      if (pos < text.size() && text[pos] == ':') ++pos;
      if (pos < text.size() && !readDigits(text, pos, 2, om)) return std::nullopt;
      // An offset ahead of UTC is positive and subtracted below: 12:00+02:00 gives 7200 and ends
      // as 10:00 UTC.
      offsetSeconds = (oh * 3600LL + om * 60LL) * (c == '+' ? 1 : -1);
    } else {
      return std::nullopt;
    }
  }
  if (pos != text.size()) return std::nullopt;

  auto timePoint = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} - seconds{offsetSeconds};
  auto ms = floor<milliseconds>(nanoseconds{fractionNanos});
  return Date(duration_cast<Date::duration>(timePoint.time_since_epoch() + ms));
}

}  // namespace quenvale
