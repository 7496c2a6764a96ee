/*
 * Builds the texts of a message header from names, addresses, dates and settings, without touching
 * a widget. Dates go through ICU: longDateText and relativeDateText share formatSkeleton and its
 * kept formatters, while completeDateText makes a new formatter at each call. relativeDateText
 * first compares the day numbers that localDay gives, then picks the form. The kept calendars are
 * set to a new time at each use, so every thread has its own set and no lock is needed.
 */
#include "app/window/reader/header_text.hpp"

#include <glib.h>
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "app/model/start/settings.hpp"
#include "app/window/message_list/display_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar::reader {

using quenvale::localized;

namespace {

// Lower-cases by Unicode's rules, not only ASCII's. GLib returns a newly allocated string, so it
// is copied and then freed.
std::string lowerText(const std::string& text) {
  gchar* folded = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = folded ? folded : text;
  g_free(folded);
  return out;
}

double millisecondsOf(quenvale::Date date) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

// The caller owns the returned zone; the callers here pass it straight on to an ICU object that
// takes it over. An identifier ICU does not know gives its unknown zone, which behaves as GMT,
// rather than null.
icu::TimeZone* zoneNamed(const std::string& zone) {
  if (zone.empty()) return icu::TimeZone::createDefault();
  return icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Formatters and calendars are kept per thread by what they were made for (the locale, the
// skeleton, the zone): making one reads the locale's data and costs far more than formatting a
// date, and a conversation's cards are dated at every drawing of its page.
struct DateToolsMade {
  std::unordered_map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formats;
  // By zone alone: the calendars serve only to find a zone's offset, which no locale changes.
  std::unordered_map<std::string, std::unique_ptr<icu::Calendar>> calendars;
};

DateToolsMade& dateToolsMade() {
  thread_local DateToolsMade kept;
  return kept;
}

// The date written by the locale's best pattern for `skeleton`.
std::string formatSkeleton(quenvale::Date date, const char* skeleton, const std::string& zone) {
  // The shown clock's hour cycle, as every other shown time (the pattern generator follows it).
  icu::Locale locale = icu::Locale::getDefault();
  // Without a value here the locale keeps its own hour cycle.
  if (const auto clock = shownClock()) {
    UErrorCode status = U_ZERO_ERROR;
    locale.setKeywordValue("hours", *clock ? "h23" : "h12", status);
  }
  auto& formats = dateToolsMade().formats;
  // The "hours" keyword is part of the locale's name, so switching between the 12- and 24-hour
  // clock leads to another formatter, not to one kept for the old setting.
  const std::string key = std::string(locale.getName()) + "\n" + skeleton + "\n" + zone;
  auto found = formats.find(key);
  if (found == formats.end()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return {};
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    // ICU does nothing once `status` holds a failure, so the check below covers the pattern as
    // well. A failure gives an empty text and keeps nothing, so the next call tries again.
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    format->adoptTimeZone(zoneNamed(zone));
    found = formats.emplace(key, std::move(format)).first;
  }
  icu::UnicodeString text;
  found->second->format(millisecondsOf(date), text);
  return utf8(text);
}

// Days since the epoch as the calendar of `zone` counts them (the local calendar day).
long long localDay(quenvale::Date date, const std::string& zone) {
  auto& calendars = dateToolsMade().calendars;
  auto found = calendars.find(zone);
  if (found == calendars.end()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zoneNamed(zone), status));
    if (U_FAILURE(status) || !calendar) return 0;
    found = calendars.emplace(zone, std::move(calendar)).first;
  }
  icu::Calendar& calendar = *found->second;
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(millisecondsOf(date), status);
  // Both offsets are those in force at `date`, so days are counted rightly on either side of a
  // clock change.
  const double offset = calendar.get(UCAL_ZONE_OFFSET, status) + calendar.get(UCAL_DST_OFFSET, status);
  // At 23:30 UTC on day 0 with an offset of two hours, (84600000 + 7200000) / 86400000 is 1.06, so
  // the local day is 1. Rounding down rather than towards zero puts a moment just before the epoch
  // in day -1, not day 0.
  return static_cast<long long>(std::floor((millisecondsOf(date) + offset) / 86400000.0));
}

}  // namespace

std::string plainText(const std::vector<TextPiece>& pieces) {
  std::string out;
  for (const auto& piece : pieces) out += piece.text;
  return out;
}

HeaderSettings HeaderSettings::read(const Settings& settings) {
  HeaderSettings s;
  const auto smart = settings.object("smartAddresses");
  // A missing value, or one that is not a boolean, counts as true; only a stored false turns it
  // off.
  s.smartAddresses = smart && smart->asBool() ? *smart->asBool() : true;
  s.allDetails = settings.text("messageHeaders").value_or("default") == "all";
  return s;
}

std::vector<TextPiece> senderLine(const std::optional<std::string>& name, const std::string& address) {
  const std::string shown = name && !name->empty() ? *name : address;
  std::vector<TextPiece> pieces{{shown, TextPiece::Style::bold}};
  // Without a name `shown` is the address itself, so it is not written twice.
  if (shown != address) pieces.push_back({"  " + address, TextPiece::Style::secondary});
  return pieces;
}

AddressLine addressLine(const std::string& label, const std::vector<quenvale::EmailAddress>& addresses,
                        const HeaderSettings& settings) {
  AddressLine line;
  line.pieces.push_back({label + ": ", TextPiece::Style::primary});
  bool first = true;
  for (const auto& address : addresses) {
    if (!first) line.pieces.push_back({", ", TextPiece::Style::secondary});
    first = false;
    const bool named = address.name && !address.name->empty();
    if (settings.smartAddresses) {
      // Case is ignored here, so a name that only repeats the address in other capitals is not
      // shown beside it. The form without smart addresses below compares exactly.
      if (named && lowerText(*address.name) != lowerText(address.address)) {
        line.pieces.push_back({*address.name, TextPiece::Style::secondary});
        line.pieces.push_back({" " + address.address, TextPiece::Style::tertiary});
      } else {
        line.pieces.push_back({address.address, TextPiece::Style::secondary});
      }
    } else if (named && *address.name != address.address) {
      line.pieces.push_back({*address.name + " <" + address.address + ">", TextPiece::Style::secondary});
    } else {
      line.pieces.push_back({address.address, TextPiece::Style::secondary});
    }
  }
  line.lineLimit = settings.allDetails ? 0 : 2;
  return line;
}

std::string formattedAddress(const std::optional<std::string>& name, const std::string& address) {
  if (name && !name->empty() && *name != address) return *name + " <" + address + ">";
  return address;
}

std::string initials(const std::optional<std::string>& name, const std::string& address) {
  const std::string source = name && !name->empty() ? *name : address;
  std::string out;
  int taken = 0;
  const char* at = source.c_str();
  const char* end = at + source.size();
  // Reading characters with g_utf8_get_char is only defined for valid UTF-8, so anything else ends
  // here.
  if (!g_utf8_validate(source.c_str(), static_cast<gssize>(source.size()), nullptr)) return "?";
  // Each round skips spaces, takes one character and passes over the rest of the word: " north
  // sea office" gives "NS". Stepping by bytes is enough, since a space byte never occurs inside a
  // longer UTF-8 character.
  while (at < end && taken < 2) {
    while (at < end && *at == ' ') ++at;
    if (at >= end) break;
    const gunichar first = g_utf8_get_char(at);
    char buffer[6];
    const gint length = g_unichar_to_utf8(g_unichar_toupper(first), buffer);
    out.append(buffer, static_cast<std::size_t>(length));
    ++taken;
    while (at < end && *at != ' ') ++at;
  }
  return out.empty() ? std::string("?") : out;
}

std::string longDateText(quenvale::Date date, const std::string& zone) {
  // The skeleton only names the fields; their order and punctuation come from the locale. "j"
  // stands for the hour in the locale's preferred cycle.
  return formatSkeleton(date, "yMMMMdjmm", zone);
}

std::string completeDateText(quenvale::Date date, const std::string& zone) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kFull, icu::DateFormat::kFull));
  if (!format) return {};
  format->adoptTimeZone(zoneNamed(zone));
  icu::UnicodeString text;
  format->format(millisecondsOf(date), text);
  return utf8(text);
}

std::string relativeDateText(quenvale::Date date, quenvale::Date now, const std::string& zone) {
  const long long day = localDay(date, zone);
  const long long today = localDay(now, zone);
  // With today as day 100, day 99 is "Yesterday", days 98 to 94 show their weekday, and day 93
  // shows a numeric date, since its weekday would be the same as today's. A date after today is
  // numeric too.
  if (day == today) return formatSkeleton(date, "jmm", zone);
  if (day == today - 1) return localized("Yesterday");
  if (day < today && day > today - 7) return formatSkeleton(date, "EEEE", zone);
  return formatSkeleton(date, "yMd", zone);
}

std::vector<DetailRow> detailRows(const quenvale::Message& message, const std::string& zone) {
  std::vector<DetailRow> rows;
  rows.push_back({localized("From"), formattedAddress(message.fromName, message.fromAddress)});
  rows.push_back({localized("Date"), completeDateText(message.date, zone)});
  // Header names are written as they stand in a mail, so they are not localised.
  if (message.messageIdHeader) rows.push_back({"Message-ID", "<" + *message.messageIdHeader + ">"});
  if (message.inReplyTo) rows.push_back({"In-Reply-To", "<" + *message.inReplyTo + ">"});
  return rows;
}

std::string withCount(const char* english, long long count) {
  std::string text = localized(english);
  const auto at = text.find("%lld");
  // A translation without the placeholder is returned as it is; otherwise the first one, four
  // characters long, is replaced.
  if (at != std::string::npos) text.replace(at, 4, std::to_string(count));
  return text;
}

}  // namespace kestovar::reader
