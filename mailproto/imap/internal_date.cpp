/*
 * Converts IMAP date-time values between text, checked fields and Unix seconds. parse walks the
 * layout from left to right and hands the numbers to make, so both ways of building a value obey
 * the same range limits. toUnixTime and toWire work from the stored fields and count on those
 * limits having been applied.
 */
#include "mailproto/imap/internal_date.hpp"

#include <array>
#include <cstdio>

namespace tarnwick::imap {

namespace {

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be 1 to 12 because it indexes the table; make tests it before calling.
int daysIn(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Reads exactly count decimal digits, with no sign or space accepted. After a failure value may
// hold a partial number, so callers use it only when the result is true.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::optional<InternalDate> InternalDate::make(int year, int month, int day, int hour, int minute, int second,
                                               int zoneMinutes) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > daysIn(year, month)) return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return std::nullopt;
  if (zoneMinutes < -1439 || zoneMinutes > 1439) return std::nullopt;
  return InternalDate{year, month, day, hour, minute, second, zoneMinutes};
}

// date-time = DQUOTE date-day-fixed "-" date-month "-" date-year SP time SP zone DQUOTE
std::optional<InternalDate> InternalDate::parse(std::string_view text) {
  std::size_t pos = 0;
  if (pos < text.size() && text[pos] == ' ') ++pos;
  int day = 0;
  // The second character decides the width: in "7-Jul-1996" it is '-', so the day has one digit,
  // while "17-Jul-1996" gives two.
  std::size_t dayDigits = (pos + 1 < text.size() && text[pos + 1] >= '0' && text[pos + 1] <= '9') ? 2 : 1;
  if (!digits(text, pos, dayDigits, day)) return std::nullopt;
  pos += dayDigits;
  if (pos >= text.size() || text[pos] != '-') return std::nullopt;
  ++pos;
  if (pos + 3 > text.size()) return std::nullopt;
  int month = 0;
  for (int m = 0; m < 12; ++m) {
    std::string_view name = kMonths[static_cast<std::size_t>(m)];
    bool same = true;
    for (std::size_t k = 0; k < 3; ++k) {
      char a = text[pos + k], b = name[k];
      // Setting bit 0x20 folds ASCII case, so "JUL" matches "Jul".
      if ((a | 0x20) != (b | 0x20)) same = false;
    }
    if (same) month = m + 1;
  }
  if (month == 0) return std::nullopt;
  pos += 3;
  int year = 0, hour = 0, minute = 0, second = 0, zone = 0;
  if (pos >= text.size() || text[pos] != '-' || !digits(text, pos + 1, 4, year)) return std::nullopt;
  pos += 5;
  if (pos >= text.size() || text[pos] != ' ' || !digits(text, pos + 1, 2, hour)) return std::nullopt;
  pos += 3;
  if (pos >= text.size() || text[pos] != ':' || !digits(text, pos + 1, 2, minute)) return std::nullopt;
  pos += 3;
  if (pos >= text.size() || text[pos] != ':' || !digits(text, pos + 1, 2, second)) return std::nullopt;
  pos += 3;
  // Exactly a space, a sign and four digits must remain, so trailing text is refused here.
  if (pos + 6 != text.size() || text[pos] != ' ') return std::nullopt;
  char sign = text[pos + 1];
  if ((sign != '+' && sign != '-') || !digits(text, pos + 2, 4, zone)) return std::nullopt;
  int zoneHours = zone / 100, zoneMins = zone % 100;
  if (zoneMins > 59) return std::nullopt;
  // For "-0700" zone is 700, which splits into 7 and 0 and gives 420; the sign is applied in the
  // call to make.
  int offset = zoneHours * 60 + zoneMins;
  return make(year, month, day, hour, minute, second, sign == '-' ? -offset : offset);
}

std::int64_t InternalDate::toUnixTime() const {
  // Days from the civil date (proleptic Gregorian calendar), after H. Hinnant's algorithm.
  std::int64_t y = year - (month <= 2 ? 1 : 0);
  // Integer division truncates toward zero, so a negative y is shifted first to round down: -1
  // gives era -1, not 0.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yearOfEra = y - era * 400;
  // Months count from March, which puts the leap day at the end of the counted year. 17 July gives
  // (153 * 4 + 2) / 5 + 16 = 138.
  std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  std::int64_t days = era * 146097 + dayOfEra - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second - static_cast<std::int64_t>(zoneMinutes) * 60;
}

std::string InternalDate::toWire() const {
  char buffer[40];
  // The sign is printed separately, so hours and minutes come from the magnitude: -90 is written
  // as -0130.
  int zone = zoneMinutes < 0 ? -zoneMinutes : zoneMinutes;
  std::snprintf(buffer, sizeof buffer, "\"%2d-%s-%04d %02d:%02d:%02d %c%02d%02d\"", day,
                kMonths[static_cast<std::size_t>((month >= 1 && month <= 12) ? month - 1 : 0)], year, hour, minute,
                second, zoneMinutes < 0 ? '-' : '+', zone / 60, zone % 60);
  return buffer;
}

}  // namespace tarnwick::imap
