#pragma once
// iCalendar objects (RFC 5545): the content-line and text-value layer, dates, time zones and
// durations, the parsed `CalendarObject` with its events, recurrence expansion, the writers of
// whole event texts with time zone blocks and alarms, and the editors of stored event text.
//
// Every operation is a pure function of its arguments (plus the time-zone database); none keeps
// state, except that an object remembers the starts of its COUNT rules once listed. Readers are tolerant and report
// nothing: what cannot be read is absent or takes a stated default. Writers are strict: CR LF line ends, lines folded
// at 75 octets, TEXT escaped. Stored event text is edited line by line, never regenerated: what an edit does not own
// passes through in place, and an edit that the stored rule cannot express exactly throws `EditError`.
//
// Where to start: `parse` then `occurrences` to list stored events for a range; `ics(event,
// uid, sequence)` to write a new event; `updating`, `removingOccurrences` and `settingAnswer` to
// change stored text; `Invitation` (invitation.hpp) for invitations that come and go by mail;
// `MeetingDates` (meeting_dates.hpp) for dates proposed in ordinary mail. A parsed object does
// not refer back to its text, so a caller may keep it per stored row and entity tag.
//
// Time zones: a TZID is an IANA name, a Windows zone name, or failing both a zone the text's own
// VTIMEZONE block describes; otherwise the digits are read in the caller's calendar's zone.
// Recurrence follows RFC 5545 for FREQ HOURLY to YEARLY with INTERVAL, COUNT, UNTIL, WKST, BYDAY,
// BYMONTHDAY, BYMONTH and BYSETPOS; BYWEEKNO, BYYEARDAY, BYHOUR, BYMINUTE and BYSECOND are
// ignored, and an override with RANGE=THISANDFUTURE replaces only its own occurrence.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/icalendar/calendar_store.hpp"
#include "core/icalendar/invitation.hpp"
#include "core/icalendar/time_zone.hpp"

namespace quenvale {

struct CalendarObject {
  // --- Content lines and text values ---

  /// One content line after unfolding and splitting.
  struct ContentLine {
    std::string name;                           ///< upper-cased; may be empty
    std::map<std::string, std::string> params;  ///< upper-cased name to value, quotes removed
    std::string value;                          ///< everything after the head's colon, unchanged

    bool operator==(const ContentLine&) const = default;
  };

  /// The logical lines of a text: CR LF becomes LF, lines starting with a space or a tab continue
  /// the one before (that one character removed).
  static std::vector<std::string> unfoldedLines(std::string_view text);
  /// Splits one logical line; absent for an empty line or one without an unquoted colon.
  static std::optional<ContentLine> contentLine(std::string_view line);
  /// The parameters and value of the first line named `name` (upper-case).
  static std::optional<std::pair<std::map<std::string, std::string>, std::string>> property(
      std::string_view name, const std::vector<ContentLine>& lines);
  /// The first line named `name` read as TEXT; absent when missing or empty once unescaped.
  static std::optional<std::string> text(std::string_view name, const std::vector<ContentLine>& lines);
  static std::string unescapeText(std::string_view text);
  /// RFC 6868 caret decoding of a parameter value.
  static std::string decodeParameterValue(std::string_view value);
  /// One ORGANIZER or ATTENDEE line as a person.
  static Invitation::Person person(const std::map<std::string, std::string>& params, std::string_view value);

  static std::string escapeText(std::string_view text);
  /// A parameter value to write after "=": caret-encoded, quoted when it holds : ; or ,.
  static std::string parameterValue(std::string_view value);
  /// One content line folded at 75 octets (CR LF and a space), never inside a UTF-8 character.
  static std::string foldLines(std::string_view line);
  /// Content lines folded one by one, joined with CR LF and ended with CR LF.
  static std::string joinedText(const std::vector<std::string>& lines);
  /// A content line from a name, parameters and a value. CN, ROLE, PARTSTAT, RSVP and CUTYPE come
  /// first, the others in code-point order; values with : ; or , are quoted.
  static std::string contentLineText(std::string_view name, const std::map<std::string, std::string>& params,
                                     std::string_view value);

  // --- Dates, time zones, durations, integers ---

  /// How a date property is written, or was read.
  struct DateStyle {
    struct Kind {
      enum class Case { zone, day, utc, floating };
      Case tag = Case::utc;
      std::string zoneText;  ///< zone: the TZID text as written

      static Kind zone(std::string text) { return Kind{Case::zone, std::move(text)}; }
      static Kind day() { return Kind{Case::day, {}}; }
      static Kind utc() { return Kind{Case::utc, {}}; }
      static Kind floating() { return Kind{Case::floating, {}}; }
      bool operator==(const Kind& other) const {
        return tag == other.tag && (tag != Case::zone || zoneText == other.zoneText);
      }
    };

    Kind kind;
    TimeZone timeZone = TimeZone::utc();  ///< the zone of the wall-clock digits

    DateStyle(Kind kind, TimeZone zone) : kind(std::move(kind)), timeZone(std::move(zone)) {}
    /// The style of a date line as read.
    DateStyle(const std::map<std::string, std::string>& params, std::string_view value, const Calendar& calendar);
    static DateStyle utcStyle() { return DateStyle(Kind::utc(), TimeZone::utc()); }

    /// The value text of `date` in this style.
    std::string text(Instant date) const;
    bool operator==(const DateStyle&) const = default;
  };

  /// An IANA identifier or a Windows zone name to a zone.
  static std::optional<TimeZone> timeZone(std::string_view tzid);
  /// A DATE or DATE-TIME value read in the zone its form and TZID say.
  static std::optional<Instant> date(std::string_view value, const std::map<std::string, std::string>& params,
                                     const Calendar& calendar);
  /// The fixed-width reader of 8, 15 and 16 (trailing Z) byte values.
  static std::optional<Instant> dateDigits(std::string_view value, const TimeZone& zone);
  /// A whole date content line, unfolded and without a line end.
  static std::string dateProperty(std::string_view name, Instant date, std::string_view extraParameters,
                                  const DateStyle& style);
  /// A positive DURATION in seconds; absent for negative, zero and signed values.
  static std::optional<double> duration(std::string_view value);
  /// A base-10 signed 64-bit integer with an optional sign and nothing else.
  static std::optional<std::int64_t> integer(std::string_view value);

  static const std::map<std::string, std::string, std::less<>>& windowsZones();
  /// SU 1, MO 2, ..., SA 7.
  static const std::map<std::string, int, std::less<>>& weekdayNumbers();

  // --- Parsed objects ---

  struct WallTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const WallTime&) const = default;
  };

  /// One VEVENT.
  struct Component {
    std::string uid;
    std::string summary;
    Instant start{};
    Instant end{};  ///< never before `start`
    bool isAllDay = false;
    std::optional<std::string> location;
    std::optional<std::string> notes;
    std::optional<std::string> url;
    std::optional<std::string> organizer;  ///< the CN, or the address
    std::vector<std::string> attendees;    ///< CN or address of each ATTENDEE
    std::vector<std::string> attendeeEmails;
    std::optional<std::string> organizerEmail;
    std::map<std::string, std::string> attendeeStatuses;  ///< lower-cased address to PARTSTAT
    std::int64_t sequence = 0;
    std::optional<std::map<std::string, std::string>> rrule;
    std::set<Instant> exdates;
    std::set<Instant> rdates;
    std::map<Instant, double> rdateLengths;  ///< RDATE PERIOD start to length in seconds
    std::optional<Instant> recurrenceId;
    std::optional<TimeZone> timeZone;  ///< zone of a timed DTSTART
    std::optional<WallTime> wallTime;  ///< DTSTART's time of day as written
    bool isCancelled = false;

    bool operator==(const Component&) const = default;

    /// The rule as one of the plain repeat choices, or absent.
    std::optional<CalendarStore::Repeat> simpleRepeat() const;
  };

  /// One occurrence of an event in a range.
  struct Occurrence {
    /// The component it comes from, shared with the object and every other occurrence of it.
    std::shared_ptr<const Component> event;
    Instant start{};
    Instant end{};
    /// Equal events by value, not by identity.
    bool operator==(const Occurrence& other) const;
  };

  /// The events, each made once by the parser and never changed: the occurrences of an event, and
  /// what the caller makes of them, share it instead of copying it.
  std::vector<std::shared_ptr<const Component>> components;

  CalendarObject();

  /// Parses an iCalendar text; absent when no event was read.
  static std::optional<CalendarObject> parse(std::string_view ics, const Calendar& calendar);
  /// One VEVENT from its own content lines; absent without a readable start.
  static std::optional<Component> component(const std::vector<ContentLine>& lines, const Calendar& calendar);
  /// The instants of a list-of-dates value (RDATE, EXDATE); a PERIOD counts by its start.
  static std::vector<Instant> dateList(std::string_view value, const std::map<std::string, std::string>& params,
                                       const Calendar& calendar);
  static std::vector<std::pair<Instant, double>> periodLengths(std::string_view value,
                                                               const std::map<std::string, std::string>& params,
                                                               const Calendar& calendar);
  static std::optional<std::pair<Instant, double>> period(std::string_view entry,
                                                          const std::map<std::string, std::string>& params,
                                                          const Calendar& calendar);

  // --- Recurrence ---

  /// Why a rule was not expanded beyond its first start.
  enum class RuleProblem {
    none,
    /// A BY list holds more values than any real rule needs.
    tooManyValues,
    /// The rule makes more starts before the range than a listing works out (a COUNT rule of
    /// every day since the year 1); the walk stopped there.
    tooManyInstances,
  };

  struct RuleStarts {
    std::vector<Instant> starts;
    /// The walk stopped because COUNT was used up or a date passed the stop instant.
    bool reachedEnd = false;
    RuleProblem problem = RuleProblem::none;
    /// Candidate starts worked out, those passed over included.
    std::int64_t walked = 0;
  };

  /// The most values a BYDAY, BYMONTHDAY, BYMONTH or BYSETPOS list may hold.
  static constexpr std::size_t maxRuleValues = 400;
  /// Periods examined per rule by a listing.
  static constexpr int listingPeriodLimit = 5000;
  /// Candidate starts worked out per rule by a listing.
  static constexpr std::int64_t listingInstanceLimit = 20000;
  /// Candidate starts worked out per rule when the caller names no bound.
  static constexpr std::int64_t defaultInstanceLimit = 200000;

  /// The occurrences of every event that overlap [from, to), sorted by start.
  std::vector<Occurrence> occurrences(Instant from, Instant to, const Calendar& calendar) const;
  /// The starts a rule generates from the component's start up to `to` (and UNTIL), examining at
  /// most `limit` periods and working out about `instanceLimit` candidates (a period more at
  /// most); `from` only lets the walk skip ahead.
  static RuleStarts ruleStarts(const Component& component, const std::map<std::string, std::string>& rule, Instant from,
                               Instant to, const Calendar& calendar, int limit,
                               std::int64_t instanceLimit = defaultInstanceLimit);
  /// Candidate starts that rule walks on the calling thread have worked out so far (listings,
  /// edits and the zones of VTIMEZONE blocks alike); tests and benchmarks read its differences.
  static std::int64_t instancesWalkedOnThisThread();
  /// A human-readable description of a rule problem.
  static std::string describe(RuleProblem problem);

  // --- Writing whole events ---

  /// A whole VCALENDAR with an optional VTIMEZONE and one VEVENT, from plain fields.
  static std::string ics(const std::string& uid, const std::string& title, Instant start, Instant end, bool isAllDay,
                         const std::optional<std::string>& location, const std::optional<std::string>& notes,
                         const std::optional<std::string>& url, std::optional<int> alertMinutes,
                         const std::optional<std::vector<int>>& alerts, CalendarStore::Repeat repeats,
                         const std::optional<EmailAddress>& organizer, const std::vector<EmailAddress>& attendees,
                         const std::map<std::string, std::string>& attendeeStatus, std::int64_t sequence,
                         bool clientSchedules, const std::optional<std::string>& rule, const TimeZone& timeZone,
                         Instant now);
  /// The same text for a new event of the calendar service, in the system's zone, stamped now.
  static std::string ics(const CalendarStore::NewEvent& event, const std::string& uid, std::int64_t sequence);
  /// The tail of an ORGANIZER or ATTENDEE line: ";CN=..." when named, then ":mailto:" and the address.
  static std::string personValue(const std::optional<std::string>& name, std::string_view email);
  /// The VALARM lines of a list of alert minutes, largest first, duplicates removed.
  static std::vector<std::string> alarmText(const std::vector<int>& minutes, std::string_view title);

  /// The VTIMEZONE lines of a zone around `from`, covering `years` years.
  static std::vector<std::string> timeZoneText(const TimeZone& zone, Instant from, int years);
  /// "+0100", "-0500", "+0530".
  static std::string offsetText(int offsetSeconds);

  // --- Stored event text ---

  struct OtherLine {
    std::string line;
    bool operator==(const OtherLine&) const = default;
  };
  struct EventBlock {
    std::vector<std::string> lines;  ///< BEGIN:VEVENT ... END:VEVENT, nested components included
    bool isOverride = false;         ///< has its own RECURRENCE-ID
    bool operator==(const EventBlock&) const = default;
  };
  /// One piece of stored text: a line outside any event, or a whole event.
  using Block = std::variant<OtherLine, EventBlock>;

  /// The refusal of an edit that cannot be made exactly.
  class EditError : public std::runtime_error {
   public:
    enum class Kind { uncountableRule, unmovableRule };
    explicit EditError(Kind kind);
    Kind kind() const { return kind_; }
    /// The localised text for the user.
    std::string errorDescription() const;
    static const char* englishText(Kind kind);

   private:
    Kind kind_;
  };

  static std::vector<Block> blocks(std::string_view text);
  /// The style of the master's DTSTART and whether the master has a DURATION line.
  static std::optional<std::pair<DateStyle, bool>> startStyle(std::string_view text, const Calendar& calendar);
  /// The series link that a web calendar backend wrote into an instance ("X-PELWYN-SERIES:").
  static std::optional<std::string> seriesMarker(std::string_view text);
  /// The start in the series (RECURRENCE-ID) of the occurrence shown at `date`.
  static Instant originalStart(std::string_view text, Instant date, const Calendar& calendar);

  /// The stored text with the user's PARTSTAT set in every ATTENDEE line of theirs; absent when
  /// the user is no attendee.
  static std::optional<std::string> settingAnswer(std::string_view text, std::string_view status,
                                                  const std::set<std::string>& addresses);

  /// The stored text changed by an edit of one event or of a whole series; absent when the text
  /// has no usable master. Throws `EditError` (unmovableRule).
  static std::optional<std::string> updating(std::string_view text, const CalendarStore::NewEvent& event,
                                             std::int64_t sequence, bool clientSchedules, Instant now,
                                             const Calendar& calendar);
  /// A repetition rule moved with its series by whole days and possibly to a new time of day.
  /// Throws `EditError` (unmovableRule).
  static std::string movedRule(std::string_view rule, std::int64_t dayOffset, bool timeChanged, Instant seriesStart,
                               const Calendar& calendar);
  static std::string shiftedWeekdays(const std::vector<std::string>& codes, std::int64_t days);

  /// The stored series text without one occurrence (`onlyThis`) or without it and all later ones;
  /// absent when the text is no series. Throws `EditError` (uncountableRule).
  static std::optional<std::string> removingOccurrences(std::string_view text, Instant date, bool onlyThis, Instant now,
                                                        const Calendar& calendar);
  static bool isCountable(const std::map<std::string, std::string>& rule);
  static std::string untilText(Instant date, const DateStyle& style);

  /// Equal components by value, not by identity.
  bool operator==(const CalendarObject& other) const;

 private:
  /// The starts of COUNT rules by component and zone, shared by the copies of this object.
  struct CountedStarts;
  std::shared_ptr<CountedStarts> countedStarts_;
};

/// The product identifier of every text written from scratch.
inline constexpr const char* kProductIdLine = "PRODID:-//Brennacott Works//Pelwyn//EN";

}  // namespace quenvale
