/*
 * Picks out of a mail's text up to two coming moments that look like proposed meeting times. The
 * find() taking a message turns away bulk mail and hands the body or snippet to the other find(),
 * which cuts off the quoted reply and runs detect() on what remains. detect() collects day pieces
 * and time pieces separately, then pairs neighbours into dated hits. find() filters these by date,
 * by whether a time was really given, and by the wording around them. Positions are byte offsets,
 * so hits must be applied to the same string that was searched.
 */
#include "core/icalendar/meeting_dates.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <tuple>

#include "core/icalendar/text_helpers.hpp"
#include "core/support/regex.hpp"

namespace quenvale {

namespace {

// In seconds. A date exactly this far ahead is already outside, because find() compares strictly.
constexpr double kHorizon = 31536000;  // 365 days
constexpr std::size_t kSearchedCharacters = 4000;
constexpr std::size_t kShortHeaderLine = 39;
// In seconds: two hits less than a minute apart count as one date.
constexpr double kSameMoment = 60;
constexpr std::size_t kMostDates = 2;

// A plain substring search without word boundaries or case folding: "call" is also found in
// "called". The text must already be lower-cased, and the phrases must be written in lower case.
bool containsAny(std::string_view text, const std::vector<std::string>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](const std::string& phrase) { return text.find(phrase) != std::string_view::npos; });
}

// The patterns mark the line where a quoted mail begins: an "... wrote:" line, a separator with
// "original message", a rule of ten or more underscores, or a From line. They are compiled once,
// at the first call, and replyCut() tries them on one trimmed line at a time.
const std::vector<Regex>& replyHeaderPatterns() {
  static const std::vector<Regex> patterns = [] {
    std::vector<Regex> out;
    for (const char* pattern : {
             R"((wrote|yazdı|schrieb|a écrit|escribió|ha scritto|scrisse|написал)\s*:\s*$)",
             R"(^-{2,}\s*(original message|orijinal ileti|ursprüngliche nachricht|message d'origine|mensaje original))",
             R"(^_{10,}\s*$)",
             R"(^(from|kimden|von|de)\s*:.*)",
         }) {
      // A pattern the regex class rejects with this exception is left out, and the remaining ones
      // still work.
      try {
        out.emplace_back(pattern, Regex::caseInsensitive | Regex::anchorsMatchLines);
      } catch (const std::invalid_argument&) {
      }
    }
    return out;
  }();
  return patterns;
}

// Strips spaces and tabs but not a carriage return; the \s* at the end of the header patterns
// allows for that one. The result is a view into the argument and is valid only as long as its
// text.
std::string_view trimmed(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = line.find_last_not_of(" \t");
  return line.substr(first, last - first + 1);
}

// Counts Unicode scalars instead of bytes, so that "ş", two bytes long, counts as one.
std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += ical::utf8ScalarLength(text, i)) ++count;
  return count;
}

// --- the detector ---

const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

// Three letters decide, which covers short and long forms alike: "sep", "sept" and "September" all
// give 9. The result is 0 when no month fits.
int monthOf(std::string_view word) {
  const std::string lower = ical::lower(word);
  for (int i = 0; i < 12; ++i) {
    if (lower.starts_with(kMonths[i])) return i + 1;
  }
  return 0;
}

// One find in the text, at the bytes from begin up to but not including end. days() fills in the
// day alone; times() fills in the time and, for a span, until.
struct Piece {
  std::size_t begin = 0, end = 0;
  // A day: days from today, or an absolute date.
  std::optional<LocalDateTime> day;
  // A time: hour and minute, with an optional end for spans.
  std::optional<std::pair<int, int>> time;
  // On the same day as `time` and later than it; times() rejects other spans, which keeps the
  // durations in detect() positive.
  std::optional<std::pair<int, int>> until;
};

// The value of a run of ASCII digits that a pattern matched; 0 for anything else. The patterns
// match [0-9] only: ICU's \d takes every Unicode decimal digit (full-width, NKo...), which no
// plain conversion reads, and a mix such as "1\uFF11" would read as its first digit alone.
int digitsValue(std::string_view digits) {
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

// Turns a written hour into 0 to 23: 12 am gives 0, 12 pm gives 12 and 3 pm gives 15. Callers must
// check `ok` before using the result, since a number comes back even for an hour out of range,
// such as 13 pm.
int hourWithMeridiem(int hour, const std::optional<std::string>& meridiem, bool& ok) {
  if (!meridiem) {
    ok = hour <= 23;
    return hour;
  }
  ok = hour >= 1 && hour <= 12;
  const bool pm = ical::lower(*meridiem).starts_with("p");
  if (hour == 12) return pm ? 12 : 0;
  return pm ? hour + 12 : hour;
}

// Runs three passes from the most to the least specific: spans, clock times, then bare hours with
// am or pm. The later passes skip text already claimed, so "3-4pm" does not yield a second find
// for "4pm".
std::vector<Piece> times(std::string_view text) {
  static const Regex span(
      R"(\b(?:from\s+)?([0-9]{1,2})(?:[:.]([0-9]{2}))?\s*(am|pm|a\.m\.|p\.m\.)?\s*(?:-|–|to|until|till)\s*([0-9]{1,2})(?:[:.]([0-9]{2}))?\s*(am|pm|a\.m\.|p\.m\.)?)",
      Regex::caseInsensitive);
  static const Regex clock(R"(\b([0-9]{1,2}):([0-9]{2})\s*(am|pm|a\.m\.|p\.m\.)?)", Regex::caseInsensitive);
  static const Regex meridiem(R"(\b([0-9]{1,2})\s*(am|pm|a\.m\.|p\.m\.))", Regex::caseInsensitive);
  std::vector<Piece> out;
  auto overlapsFound = [&](std::size_t b, std::size_t e) {
    return std::any_of(out.begin(), out.end(), [&](const Piece& p) { return b < p.end && e > p.begin; });
  };
  auto number = [](const std::optional<std::string>& g) { return g ? digitsValue(*g) : 0; };
  for (const auto& m : span.allMatches(text)) {
    // A span needs a clock time or a meridiem somewhere, so that "2-3 people" is no time.
    if (!m.groups[2] && !m.groups[3] && !m.groups[5] && !m.groups[6]) continue;
    bool ok1 = false, ok2 = false;
    // A meridiem written on one side serves both. "3-4pm" becomes 15:00 to 16:00, and "9am-11"
    // ends at 11:00.
    const auto& endMeridiem = m.groups[6] ? m.groups[6] : m.groups[3];
    const int h1 = hourWithMeridiem(number(m.groups[1]), m.groups[3] ? m.groups[3] : m.groups[6], ok1);
    const int h2 = hourWithMeridiem(number(m.groups[4]), endMeridiem, ok2);
    const int m1 = number(m.groups[2]), m2 = number(m.groups[5]);
    // The end must come later on the same day. "10pm-1am" gives 22 and 1 and is no span; as
    // nothing is stored for it, the last pass below finds 10pm and 1am as two separate times.
    if (!ok1 || !ok2 || m1 > 59 || m2 > 59 || h2 * 60 + m2 <= h1 * 60 + m1) continue;
    out.push_back(Piece{m.begin, m.end, std::nullopt, std::make_pair(h1, m1), std::make_pair(h2, m2)});
  }
  for (const auto& m : clock.allMatches(text)) {
    if (overlapsFound(m.begin, m.end)) continue;
    bool ok = false;
    const int h = hourWithMeridiem(number(m.groups[1]), m.groups[3], ok);
    if (!ok || number(m.groups[2]) > 59) continue;
    out.push_back(Piece{m.begin, m.end, std::nullopt, std::make_pair(h, number(m.groups[2])), std::nullopt});
  }
  for (const auto& m : meridiem.allMatches(text)) {
    // In "3:30pm" this pattern matches "30pm", which the clock pass has already covered.
    if (overlapsFound(m.begin, m.end)) continue;
    bool ok = false;
    const int h = hourWithMeridiem(number(m.groups[1]), m.groups[2], ok);
    if (!ok) continue;
    out.push_back(Piece{m.begin, m.end, std::nullopt, std::make_pair(h, 0), std::nullopt});
  }
  return out;
}

// Collects the days named in the text. The order of the passes below decides who wins where
// matches overlap, because add() refuses text already taken: "12 May 10" is read as 12 May, and
// "May 10" is then turned away.
std::vector<Piece> days(std::string_view text, const LocalDateTime& today) {
  static const std::string monthNames =
      "(january|february|march|april|may|june|july|august|september|october|november|december|jan|feb|mar|apr|jun|"
      "jul|aug|sep|sept|oct|nov|dec)";
  static const Regex relative(R"(\b(today|tomorrow)\b)", Regex::caseInsensitive);
  // The names of the days in the languages of the meeting cues, one group a day from Sunday.
  static const Regex weekday(
      R"(\b(?:(next|this|gelecek|önümüzdeki|bu)\s+)?(?:(sunday|sonntag|dimanche|domingo|domenica|pazar)|)"
      R"((monday|montag|lundi|lunes|lunedì|pazartesi)|(tuesday|dienstag|mardi|martes|martedì|salı)|)"
      R"((wednesday|mittwoch|mercredi|miércoles|mercoledì|çarşamba)|(thursday|donnerstag|jeudi|jueves|giovedì|perşembe)|)"
      R"((friday|freitag|vendredi|viernes|venerdì|cuma)|(saturday|samstag|samedi|sábado|sabato|cumartesi))\b)",
      Regex::caseInsensitive);
  static const Regex dayMonth(
      R"(\b([0-9]{1,2})(?:st|nd|rd|th)?\s+(?:of\s+)?)" + monthNames + R"(\b\.?(?:,?\s+([0-9]{4})\b)?)",
      Regex::caseInsensitive);
  static const Regex monthDay(monthNames + R"(\.?\s+([0-9]{1,2})(?:st|nd|rd|th)?\b(?:,?\s+([0-9]{4})\b)?)",
                              Regex::caseInsensitive);
  static const Regex iso(R"(\b([0-9]{4})-([0-9]{2})-([0-9]{2})\b)");
  const std::int64_t todayNumber = daysFromCivil(today.year, today.month, today.day);
  std::vector<Piece> out;
  auto add = [&](std::size_t b, std::size_t e, LocalDateTime day) {
    // Drops impossible dates such as 31 February; 29 February passes in leap years only. The month
    // is tested first, so daysInMonth() gets a month from 1 to 12.
    if (day.month < 1 || day.month > 12 || day.day < 1 || day.day > daysInMonth(day.year, day.month)) return;
    for (const Piece& p : out) {
      if (b < p.end && e > p.begin) return;
    }
    out.push_back(Piece{b, e, day, std::nullopt, std::nullopt});
  };
  auto fromNumber = [](std::int64_t number) { return civilFromDays(number); };
  auto dated = [&](int dayOfMonth, int month, const std::optional<std::string>& year) {
    LocalDateTime day{year ? digitsValue(*year) : today.year, month, dayOfMonth, 0, 0, 0};
    // A day and month without a year that lies more than a month back means next year's;
    // "1 June" written on 2 June is yesterday, "12 January" written in June next January.
    if (!year && daysFromCivil(day.year, month, std::min(dayOfMonth, 28)) < todayNumber - 31) day.year += 1;
    return day;
  };
  for (const auto& m : iso.allMatches(text)) {
    // These groups are not optional in the pattern, so a match always has them. The same holds for
    // the day and month groups below, while the year may be absent.
    add(m.begin, m.end, LocalDateTime{digitsValue(*m.groups[1]), digitsValue(*m.groups[2]), digitsValue(*m.groups[3])});
  }
  for (const auto& m : dayMonth.allMatches(text))
    add(m.begin, m.end, dated(digitsValue(*m.groups[1]), monthOf(*m.groups[2]), m.groups[3]));
  for (const auto& m : monthDay.allMatches(text))
    add(m.begin, m.end, dated(digitsValue(*m.groups[2]), monthOf(*m.groups[1]), m.groups[3]));
  for (const auto& m : relative.allMatches(text)) {
    add(m.begin, m.end, fromNumber(todayNumber + (ical::lower(*m.groups[1]) == "tomorrow" ? 1 : 0)));
  }
  for (const auto& m : weekday.allMatches(text)) {
    int target = 0;
    // Group 1 is the modifier and groups 2 to 8 are Sunday to Saturday, so `target` runs from 1
    // for Sunday to 7 for Saturday. Reordering the pattern would shift the days.
    for (int i = 0; i < 7; ++i) {
      if (m.groups[static_cast<std::size_t>(i) + 2]) target = i + 1;
    }
    // Days until the next such weekday, 0 if it is today. Adding 7 keeps the value positive before
    // the remainder: on a Wednesday (4), "Monday" (2) gives (2 - 4 + 7) % 7 = 5. weekdayOfDays()
    // must count from Sunday as 1, too.
    std::int64_t delta = (target - weekdayOfDays(todayNumber) + 7) % 7;
    const std::string modifier = m.groups[1] ? ical::lower(*m.groups[1]) : std::string();
    // "next" matters only when the named day is today: "next Wednesday" on a Wednesday is a week
    // ahead, while on a Monday it is two days away.
    if (delta == 0 && (modifier == "next" || modifier == "gelecek" || modifier == "önümüzdeki")) delta = 7;
    add(m.begin, m.end, fromNumber(todayNumber + delta));
  }
  return out;
}

// The text between two pieces may join them: "Tuesday at 3pm", "3pm tomorrow", "12 June, 10:00".
bool joins(std::string_view between) {
  const std::string lower = ical::lower(trimmed(between));
  static const char* const kJoiners[] = {"",       "at", "@",    ",",  "from", "on",    "between", ", at",
                                         "around", "by", "saat", "um", "à",    "a las", "alle"};
  // The limit is in bytes and applies before trimming, so a long run of spaces separates two
  // pieces even though nothing else stands between them.
  return between.size() <= 12 && std::find(std::begin(kJoiners), std::end(kJoiners), lower) != std::end(kJoiners);
}

}  // namespace

// Many entries are word stems that work as substrings: "buluş" also finds its longer forms. As the
// text is lower-cased before the search, a cue with a capital letter would not be found.
const std::vector<std::string>& MeetingDates::meetingCues() {
  static const std::vector<std::string> cues{
      "meeting",     "meet ",         "call",      "appointment",  "interview", "zoom",        "teams",
      "google meet", "webex",         "webinar",   "demo",         "catch up",  "catch-up",    "lunch",
      "dinner",      "breakfast",     "coffee",    "visit",        "viewing",   "conference",  "session",
      "event",       "workshop",      "available", "availability", "slot",      "schedule",    "toplantı",
      "görüşme",     "görüşelim",     "görüşmek",  "randevu",      "buluş",     "ziyaret",     "arama",
      "arayalım",    "arayabilir",    "telefon",   "online",       "yemek",     "kahve",       "sunum",
      "etkinlik",    "uygun musunuz", "müsait",    "termin",       "treffen",   "besprechung", "anruf",
      "réunion",     "rendez-vous",   "appel",     "rdv",          "reunión",   "cita",        "llamada",
      "riunione",    "appuntamento",  "chiamata"};
  return cues;
}

// Tells a notice of opening or service hours from a proposal. A phrase such as "opening hours"
// decides by itself. A range of weekdays counts only together with a service phrase and without
// words of intent: "call us monday to friday" is a notice, "can we meet monday to friday" is not.
// The context must be lower-cased, as context() returns it.
bool MeetingDates::isHoursNotice(std::string_view context) {
  // Besides the opening hours, the hours of a support or service desk ("destek saatleri ... hafta
  // içi 08:00–20:00") are no meeting either.
  static const std::vector<std::string> hours{"opening hours",  "business hours", "office hours",  "open from",
                                              "lines are open", "24 hours a day", "7 days a week", "çalışma saatleri",
                                              "öffnungszeiten", "support hours",  "service hours", "destek saatleri",
                                              "hizmet saatleri"};
  static const std::vector<std::string> schedule{"monday to friday",     "monday - friday",    "monday-friday",
                                                 "mon to fri",           "mon - fri",          "mon-fri",
                                                 "mon\u2013fri",         "weekdays",           "weekends",
                                                 "bank holiday",         "hafta içi",          "hafta sonu",
                                                 "hafta sonları",        "pazartesi-cuma",     "pazartesi - cuma",
                                                 "pazartesiden cumaya",  "resmi tatil",        "montag bis freitag",
                                                 "du lundi au vendredi", "de lunes a viernes", "dal lunedì al venerdì"};
  static const std::vector<std::string> intent{
      "meeting", "meet ",    "appointment", "interview", "shall we", "can we",  "could we", "let\u2019s",
      "let's",   "toplantı", "görüşelim",   "randevu",   "termin",   "réunion", "reunión",  "riunione"};
  static const std::vector<std::string> service{"available to talk", "call us",          "contact us",
                                                "customer service",  "customer support", "available from"};
  if (containsAny(context, hours)) return true;
  if (containsAny(context, schedule)) {
    // Intent is tested before service, so a text that has both is still taken as a proposal.
    if (containsAny(context, intent)) return false;
    return containsAny(context, service);
  }
  return false;
}

// Either sign is enough: the newsletter flag or a way to unsubscribe.
bool MeetingDates::isBulk(const Message& message) { return message.isNewsletter || message.unsubscribe().has_value(); }

// Keeps what the sender wrote: lines quoted with ">" are left out wherever they stand, and
// everything from the first reply header on is cut.
std::string MeetingDates::replyCut(std::string_view text) {
  std::vector<std::string_view> collected;
  std::size_t start = 0;
  // The comparison includes equality so that a newline at the end yields one last empty line, and
  // joining the lines restores it: "a\n" is read as "a" and "" and comes out as "a\n".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const std::string_view trim = trimmed(line);
    if (trim.starts_with(">")) continue;
    const bool header = std::any_of(replyHeaderPatterns().begin(), replyHeaderPatterns().end(),
                                    [&](const Regex& r) { return r.matchesAnywhere(trim); });
    if (header) {
      // Mail programs wrap long reply headers. When "On Tue, 3 June 2025 at 10:15," is followed by
      // a short line "Someone wrote:", the line before belongs to the header too. It is removed if
      // it has a digit; otherwise the date of the quoted mail could pass for a proposal.
      if (characterCount(trim) <= kShortHeaderLine && !collected.empty() &&
          collected.back().find_first_of("0123456789") != std::string_view::npos) {
        collected.pop_back();
      }
      break;
    }
    collected.push_back(line);
  }
  std::string out;
  for (std::size_t i = 0; i < collected.size(); ++i) {
    if (i) out += '\n';
    out += collected[i];
  }
  // The first 4000 characters.
  std::size_t bytes = 0, count = 0;
  // Moves forward by whole characters, so the cut does not fall inside a multi-byte one and the
  // text stays valid for detect().
  while (bytes < out.size() && count < kSearchedCharacters) {
    bytes += ical::utf8ScalarLength(out, bytes);
    ++count;
  }
  out.resize(bytes);
  return out;
}

// Returns the lower-cased sentence around a match, with the line before it added when only that
// line has a meeting cue.
std::string MeetingDates::context(std::string_view text, std::size_t begin, std::size_t end) {
  static constexpr std::string_view kTerminators = ".!?\n";
  // Both searches start outside the match, so the dots of "3 p.m." within it do not end the
  // sentence. The test for 0 keeps begin - 1 from wrapping around.
  const std::size_t before = begin == 0 ? std::string_view::npos : text.find_last_of(kTerminators, begin - 1);
  const std::size_t sentenceStart = before == std::string_view::npos ? 0 : before + 1;
  const std::size_t after = text.find_first_of(kTerminators, end);
  const std::size_t sentenceEnd = after == std::string_view::npos ? text.size() : after;
  const std::string sentence = ical::lower(text.substr(sentenceStart, sentenceEnd - sentenceStart));
  if (containsAny(sentence, meetingCues())) return sentence;
  // Covers a date on a line of its own under an introduction: with "Proposed meeting:" above
  // "Tuesday at 3pm", the cue comes from the upper line. This works only if the sentence starts
  // right after a newline.
  if (sentenceStart > 0 && text[sentenceStart - 1] == '\n') {
    const std::size_t lineEnd = sentenceStart - 1;
    const std::size_t previousStop =
        lineEnd == 0 ? std::string_view::npos : text.find_last_of(kTerminators, lineEnd - 1);
    const std::size_t lineStart = previousStop == std::string_view::npos ? 0 : previousStop + 1;
    const std::string previous = ical::lower(text.substr(lineStart, lineEnd - lineStart));
    // "call us" contains the cue "call", so it is ruled out by name; a contact line must not turn
    // the date below it into a meeting.
    if (containsAny(previous, meetingCues()) && previous.find("call us") == std::string::npos &&
        !isHoursNotice(previous)) {
      return previous + " " + sentence;
    }
  }
  return sentence;
}

std::vector<MeetingDates::Detection> MeetingDates::detect(std::string_view original, Instant now,
                                                          const Calendar& calendar) {
  // Match offsets are byte offsets of valid UTF-8; text from mail may hold anything.
  const std::string valid = ical::validUTF8(original);
  // find() repairs the text beforehand, so its calls pass this test. Repairing here instead would
  // give offsets that do not fit the caller's string.
  if (valid != original) return {};
  const std::string_view text = valid;
  const LocalDateTime today = calendar.fields(now);
  std::vector<Piece> dayPieces = days(text, today);
  std::vector<Piece> timePieces = times(text);
  // Digits that belong to a date are not reused as an hour: after "June", the span "12 - 3pm"
  // would take the day number for its start.
  std::erase_if(timePieces, [&](const Piece& t) {
    return std::any_of(dayPieces.begin(), dayPieces.end(),
                       [&](const Piece& d) { return t.begin < d.end && t.end > d.begin; });
  });
  std::vector<Detection> out;
  std::vector<bool> timeUsed(timePieces.size(), false);
  auto instantOf = [&](const LocalDateTime& day, std::pair<int, int> time) {
    return calendar.date(LocalDateTime{day.year, day.month, day.day, time.first, time.second, 0});
  };
  // A day takes the first unused time that stands directly before or after it, with at most a
  // joining word between them. timeUsed keeps two days from sharing one time.
  for (const Piece& day : dayPieces) {
    std::optional<std::size_t> partner;
    for (std::size_t i = 0; i < timePieces.size() && !partner; ++i) {
      if (timeUsed[i]) continue;
      const Piece& t = timePieces[i];
      if (t.begin >= day.end && joins(text.substr(day.end, t.begin - day.end))) partner = i;
      if (t.end <= day.begin && joins(text.substr(t.end, day.begin - t.end))) partner = i;
    }
    Detection d;
    if (partner) {
      timeUsed[*partner] = true;
      const Piece& t = timePieces[*partner];
      d.begin = std::min(day.begin, t.begin);
      d.end = std::max(day.end, t.end);
      d.date = instantOf(*day.day, *t.time);
      // The length in seconds: 10:00 to 11:30 is (1 * 60 + 30) * 60 = 5400.
      if (t.until) d.duration = ((t.until->first - t.time->first) * 60 + (t.until->second - t.time->second)) * 60.0;
    } else {
      d.begin = day.begin;
      d.end = day.end;
      // Noon stands in for the missing time. find() recognises such hits by the hour 12, the lack
      // of a duration and the lack of a colon, so a change here needs one there.
      d.date = instantOf(*day.day, {12, 0});
    }
    out.push_back(d);
  }
  for (std::size_t i = 0; i < timePieces.size(); ++i) {
    if (timeUsed[i]) continue;
    const Piece& t = timePieces[i];
    // A time without a day is taken as today's, even if it has passed; find() drops it in that
    // case.
    Detection d{t.begin, t.end, instantOf(today, *t.time), 0};
    if (t.until) d.duration = ((t.until->first - t.time->first) * 60 + (t.until->second - t.time->second)) * 60.0;
    out.push_back(d);
  }
  // Days and lone times were added in separate groups. Sorting by position makes the limit in
  // find() keep the hits that come first in the text.
  std::sort(out.begin(), out.end(), [](const Detection& a, const Detection& b) { return a.begin < b.begin; });
  return out;
}

std::vector<Instant> MeetingDates::find(const Message& message, Instant now, const Calendar& calendar) {
  if (isBulk(message)) return {};
  // The snippet is used only when there is no body at all; a body that is present but empty is
  // searched as it is.
  return find(message.bodyText ? std::string_view(*message.bodyText) : std::string_view(message.snippet), now,
              calendar);
}

std::vector<Instant> MeetingDates::find(std::string_view original, Instant now, const Calendar& calendar) {
  // The repair comes first because replyCut() steps through UTF-8 characters and detect() returns
  // nothing for invalid text. From here on, all offsets refer to this string.
  const std::string text = replyCut(ical::validUTF8(original));
  std::vector<Instant> result;
  for (const Detection& d : detect(text, now, calendar)) {
    // The date is absent when the calendar could not build it. Both limits are strict, so a date
    // equal to `now` is dropped.
    if (!d.date || !(*d.date > now) || !(*d.date < now + std::chrono::duration<double>(kHorizon))) continue;
    // Keeps the offsets in range for substr(), which throws if the start lies past the end of the
    // text.
    if (d.end > text.size() || d.begin > d.end) continue;
    const std::string_view matched = std::string_view(text).substr(d.begin, d.end - d.begin);
    // Drops days named without a time, which detect() places at noon. "12 June" alone goes, while
    // "12 June, 12:00" has a colon and stays, as does a span from 12, which has a duration.
    if (calendar.fields(*d.date).hour == 12 && !(d.duration > 0) && matched.find(':') == std::string_view::npos) {
      continue;
    }
    const std::string around = context(text, d.begin, d.end);
    if (!containsAny(around, meetingCues()) || isHoursNotice(around)) continue;
    // The same moment may be written twice, as "tomorrow at 3pm" and again with its full date; the
    // first mention is kept.
    const bool repeated = std::any_of(result.begin(), result.end(), [&](Instant r) {
      return std::abs(secondsOf(r) - secondsOf(*d.date)) < kSameMoment;
    });
    if (repeated) continue;
    result.push_back(*d.date);
    // Stops at the first two accepted dates in text order, which need not be the two earliest in
    // time.
    if (result.size() == kMostDates) break;
  }
  return result;
}

}  // namespace quenvale
