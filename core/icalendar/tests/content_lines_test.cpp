// Content lines, text values, dates, zones and durations.

#include <gtest/gtest.h>

#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/tests/test_support.hpp"

namespace quenvale {
namespace {

using CO = CalendarObject;
using namespace icaltest;

// Checks the building blocks for reading and writing calendar text: splitting and folding lines,
// escaping values, and reading people, dates, zones, durations and numbers. Several tests write a
// value and read it back, so the two directions have to stay in step. Where the choice of zone
// matters, the calendar is in a zone other than UTC and the expected instants are in UTC, which
// makes a wrong zone visible. Input that does not read gives an empty optional.
TEST(ContentLines, SplitsNameParametersAndValue) {
  auto line = CO::contentLine("DTSTART;TZID=Europe/Berlin:20240101T090000");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->name, "DTSTART");
  EXPECT_EQ(line->params, (std::map<std::string, std::string>{{"TZID", "Europe/Berlin"}}));
  EXPECT_EQ(line->value, "20240101T090000");

  // Quoted parameter values keep their colons and commas; the name is upper-cased.
  line = CO::contentLine("attendee;cn=\"Doe, Jane: PM\";partstat=accepted:mailto:jane@example.com");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->name, "ATTENDEE");
  EXPECT_EQ(line->params.at("CN"), "Doe, Jane: PM");
  EXPECT_EQ(line->params.at("PARTSTAT"), "accepted");
  EXPECT_EQ(line->value, "mailto:jane@example.com");

  // Parameters that lack a name, an equals sign or a value are dropped (X-A, =B and C=). Only the
  // first equals sign separates, so D==e gives D the value =e.
  line = CO::contentLine("DESCRIPTION;X-A;=B;C=;D==e:text");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->params, (std::map<std::string, std::string>{{"D", "=e"}}));
  EXPECT_EQ(line->value, "text");
  EXPECT_FALSE(CO::contentLine("no colon here"));
  EXPECT_FALSE(CO::contentLine(""));
  EXPECT_EQ(CO::contentLine(":value")->name, "");
  EXPECT_EQ(CO::contentLine("X;P=1;P=2:v")->params.at("P"), "2");
}

TEST(ContentLines, Unfolds) {
  // Unfolding removes the line break and exactly one space or tab, so the second space before d
  // stays.
  EXPECT_EQ(CO::unfoldedLines("DESCRIPTION:a\r\n b\r\n\tc\r\n  d\r\nX:y"),
            (std::vector<std::string>{"DESCRIPTION:abc d", "X:y"}));
  // A lone CR does not end a line, and what follows the last line end forms a line of its own,
  // even if it is empty.
  EXPECT_EQ(CO::unfoldedLines("A:1\rB\r\n"), (std::vector<std::string>{"A:1\rB", ""}));
  // A continuation after an empty line continues that empty line.
  EXPECT_EQ(CO::unfoldedLines(" lead\nA:1\n\n x"), (std::vector<std::string>{" lead", "A:1", "x"}));
  EXPECT_EQ(CO::unfoldedLines(""), (std::vector<std::string>{""}));
}

TEST(ContentLines, TextAndParameterValues) {
  EXPECT_EQ(CO::unescapeText("a\\, b\\; c\\nd\\Ne\\\\f"), "a, b; c\nd\ne\\f");
  // Escapes are read in pairs from the left: the first backslash takes the second, and the n that
  // is left is a plain letter.
  EXPECT_EQ(CO::unescapeText("\\\\n"), "\\n");
  EXPECT_EQ(CO::unescapeText("\\t and \\"), "\\t and \\");
  EXPECT_EQ(CO::escapeText("a\\b;c,d\ne:f\"g"), "a\\\\b\\;c\\,d\\ne:f\"g");
  // Line breaks from other systems are escaped too, never written as raw carriage returns.
  EXPECT_EQ(CO::escapeText("one\r\ntwo\rthree"), "one\\ntwo\\nthree");
  // What is escaped reads back as it was.
  for (std::string text : {"plain", "a\\n literal", "x;y,z\n\\", "\\\\,;"}) {
    EXPECT_EQ(CO::unescapeText(CO::escapeText(text)), text);
  }

  // Parameter values use carets instead of backslashes: ^' is a quote, ^^ a caret and ^n a line
  // break, while ^x and a caret at the end stay as written.
  EXPECT_EQ(CO::decodeParameterValue("a^'b^^c^nd^xe^"), "a\"b^c\nd^xe^");
  EXPECT_EQ(CO::parameterValue("Doe, Jane"), "\"Doe, Jane\"");
  EXPECT_EQ(CO::parameterValue("Ann"), "Ann");
  EXPECT_EQ(CO::parameterValue("The \"Boss\"\r\nx^"), "The ^'Boss^'^nx^^");
  EXPECT_EQ(CO::parameterValue("a:b"), "\"a:b\"");
  EXPECT_EQ(CO::parameterValue(""), "");
  for (std::string name : {"Doe, Jane", "q\"uote", "caret^n", "two\nlines"}) {
    EXPECT_EQ(CO::decodeParameterValue(CO::contentLine("X;CN=" + CO::parameterValue(name) + ":v")->params.at("CN")),
              name);
  }
}

TEST(ContentLines, FoldsAtSeventyFiveOctets) {
  const std::string exact(75, 'a');
  EXPECT_EQ(CO::foldLines(exact), exact);
  EXPECT_EQ(CO::foldLines(std::string(76, 'a')), std::string(75, 'a') + "\r\n a");
  EXPECT_EQ(CO::foldLines(""), "");
  // Two-octet characters are never cut; every physical line stays within 75 octets.
  std::string umlauts;
  for (int i = 0; i < 100; ++i) umlauts += "\xC3\xBC";
  const std::string folded = CO::foldLines("SUMMARY:" + umlauts);
  // The loop walks physical lines, so the leading space of a continuation counts toward its 75
  // octets.
  std::size_t start = 0;
  while (start < folded.size()) {
    std::size_t end = folded.find("\r\n", start);
    if (end == std::string::npos) end = folded.size();
    EXPECT_LE(end - start, 75u);
    // 0xC3 is the first octet of each two-octet letter here, so a line ending with it would have
    // cut a letter in half.
    EXPECT_NE(static_cast<unsigned char>(folded[end - 1]), 0xC3);
    start = end + 2;
  }
  EXPECT_EQ(CO::unfoldedLines(folded), (std::vector<std::string>{"SUMMARY:" + umlauts}));
}

TEST(ContentLines, People) {
  auto line = CO::contentLine("ATTENDEE;CN=Smith\\, Ann;PARTSTAT=accepted:MAILTO:Ann.Smith@Example.COM");
  auto person = CO::person(line->params, line->value);
  EXPECT_EQ(person.email, "Ann.Smith@Example.COM");
  // The escape in CN is resolved for the name, and mailto: is removed whatever its case, but the
  // address keeps its own case.
  EXPECT_EQ(person.name, "Smith, Ann");
  EXPECT_EQ(person.status, "accepted");
  person = CO::person({}, "mailto:bob@example.com");
  EXPECT_EQ(person.name, std::nullopt);
  EXPECT_EQ(person.status, std::nullopt);
  line = CO::contentLine("ORGANIZER;CN=:mailto:o@example.com");
  EXPECT_EQ(CO::person(line->params, line->value).name, std::nullopt);
}

TEST(ContentLines, ContentLineTextOrdersParameters) {
  // The order is not alphabetical: ROLE comes before CUTYPE and EMAIL, and the extension X-FOO
  // goes last.
  EXPECT_EQ(CO::contentLineText(
                "ATTENDEE",
                {{"X-FOO", "1"}, {"CUTYPE", "INDIVIDUAL"}, {"CN", "Doe, Jane"}, {"EMAIL", "j@x"}, {"ROLE", "CHAIR"}},
                "mailto:j@x"),
            "ATTENDEE;CN=\"Doe, Jane\";ROLE=CHAIR;CUTYPE=INDIVIDUAL;EMAIL=j@x;X-FOO=1:mailto:j@x");
}

TEST(Dates, TimeZonesFromTZID) {
  EXPECT_EQ(CO::timeZone("W. Europe Standard Time")->identifier(), "Europe/Berlin");
  EXPECT_EQ(CO::timeZone("Europe/Berlin")->identifier(), "Europe/Berlin");
  // Names must match exactly: another case, a leading space or a path prefix gives no zone.
  EXPECT_FALSE(CO::timeZone("w. europe standard time"));
  EXPECT_FALSE(CO::timeZone(" Europe/Berlin"));
  EXPECT_FALSE(CO::timeZone("/freeassociation.sourceforge.net/Europe/Berlin"));
  EXPECT_EQ(CO::windowsZones().size(), 141u);
  // Every target of the Windows table is known to the time-zone database.
  for (const auto& [windows, iana] : CO::windowsZones()) EXPECT_TRUE(CO::timeZone(windows)) << windows;
}

TEST(Dates, ReadsValuesInTheirZones) {
  const Calendar tokyo = calendarIn("Asia/Tokyo");
  // A bare date is midnight in the calendar's zone, nine hours ahead of UTC, hence 15:00 on the
  // day before.
  EXPECT_EQ(CO::date("20240101", {}, tokyo), utcAt(2023, 12, 31, 15));
  EXPECT_EQ(CO::date("20240101T090000Z", {}, tokyo), utcAt(2024, 1, 1, 9));
  EXPECT_EQ(CO::date("20240701T090000", {{"TZID", "America/New_York"}}, tokyo), utcAt(2024, 7, 1, 13));
  EXPECT_EQ(CO::date("20240101T090000", {{"TZID", "Nowhere/Special"}}, tokyo), utcAt(2024, 1, 1, 0));
  EXPECT_EQ(CO::date("20240101T090000", {}, tokyo), utcAt(2024, 1, 1, 0));
  // The length decides, not VALUE.
  EXPECT_EQ(CO::date("20240101", {{"VALUE", "DATE-TIME"}}, tokyo), utcAt(2023, 12, 31, 15));

  struct Case {
    const char* value;
    std::optional<Instant> expected;
  };
  // Day and month must exist, so 29 February reads in 2024 but not in 2023. Hour 24 is refused,
  // whereas second 60 is accepted and rolls over into the next minute, 12:01.
  const Case cases[] = {
      {"20240231", std::nullopt},         {"20240229", utcAt(2024, 2, 29)},
      {"20230229", std::nullopt},         {"20241301", std::nullopt},
      {"20240101T240000Z", std::nullopt}, {"20240101T120060Z", utcAt(2024, 1, 1, 12, 1)},
      {"20240101T1200", std::nullopt},    {"2024-01-01", std::nullopt},
      {"20240101X120000Z", std::nullopt}, {"00000101", std::nullopt},
      {"2024010a", std::nullopt},         {"20240101T120000z", std::nullopt},
      {"20240101T12000Z", std::nullopt},  {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CO::date(c.value, {}, calendarIn("UTC")), c.expected) << c.value;
}

TEST(Dates, WallTimesAroundDaylightSavingChanges) {
  // 02:30 does not exist in Berlin on 31 March 2024: read with the offset before the change.
  EXPECT_EQ(CO::date("20240331T023000", {{"TZID", "Europe/Berlin"}}, calendarIn("UTC")), utcAt(2024, 3, 31, 1, 30));
  // 02:30 occurs twice on 27 October 2024: the earlier one (still summer time).
  EXPECT_EQ(CO::date("20241027T023000", {{"TZID", "Europe/Berlin"}}, calendarIn("UTC")), utcAt(2024, 10, 27, 0, 30));
  // Istanbul has had no daylight-saving time since 2016.
  EXPECT_EQ(CO::date("20240701T090000", {{"TZID", "Europe/Istanbul"}}, calendarIn("UTC")), utcAt(2024, 7, 1, 6));
}

TEST(Dates, StylesAndWriting) {
  const Calendar paris = calendarIn("Europe/Paris");
  using Kind = CO::DateStyle::Kind;
  EXPECT_EQ(CO::DateStyle({}, "20240101", paris).kind, Kind::day());
  // VALUE=DATE makes the style a day even when a time is present, unlike CO::date, where the
  // length decides.
  EXPECT_EQ(CO::DateStyle({{"VALUE", "DATE"}}, "20240101T090000", paris).kind, Kind::day());
  EXPECT_EQ(CO::DateStyle({}, "20240101T090000Z", paris).kind, Kind::utc());
  EXPECT_EQ(CO::DateStyle({{"TZID", "Pacific Standard Time"}}, "20240101T090000", paris).kind,
            Kind::zone("Pacific Standard Time"));
  const CO::DateStyle unresolved({{"TZID", "Mars/Olympus"}}, "20240101T090000", paris);
  EXPECT_EQ(unresolved.kind, Kind::floating());
  EXPECT_EQ(unresolved.timeZone.identifier(), "Europe/Paris");

  const CO::DateStyle pacific({{"TZID", "Pacific Standard Time"}}, "20240101T090000", paris);
  // The property keeps the Windows name it came with, while the time is worked out in that zone:
  // 16:00 UTC less seven hours in June is 09:00.
  EXPECT_EQ(CO::dateProperty("DTSTART", utcAt(2025, 6, 2, 16), "", pacific),
            "DTSTART;TZID=Pacific Standard Time:20250602T090000");
  EXPECT_EQ(CO::dateProperty("RECURRENCE-ID", utcAt(2025, 6, 2, 16), ";RANGE=THISANDFUTURE", CO::DateStyle::utcStyle()),
            "RECURRENCE-ID;RANGE=THISANDFUTURE:20250602T160000Z");
  // 22:00 UTC on 1 June is already midnight of 2 June in Paris, so the date has to be taken in the
  // style's zone.
  EXPECT_EQ(CO::dateProperty("DTSTART", utcAt(2025, 6, 1, 22), "", CO::DateStyle(Kind::day(), paris.timeZone)),
            "DTSTART;VALUE=DATE:20250602");
  EXPECT_EQ(CO::DateStyle(Kind::floating(), paris.timeZone).text(utcAt(2025, 1, 2, 8)), "20250102T090000");
}

TEST(Dates, DurationsAndIntegers) {
  EXPECT_EQ(CO::duration("PT1H30M"), 5400);
  EXPECT_EQ(CO::duration("P1W"), 604800);
  EXPECT_EQ(CO::duration("P1DT12H"), 129600);
  EXPECT_EQ(CO::duration("PT1.5H"), 5400);
  EXPECT_EQ(CO::duration("+PT15M"), 900);
  // Zero and negative lengths count as none, hours need the T before them, and a number that is or
  // becomes infinite is refused.
  EXPECT_EQ(CO::duration("-PT1H"), std::nullopt);
  EXPECT_EQ(CO::duration("PT0S"), std::nullopt);
  EXPECT_EQ(CO::duration("P1H"), std::nullopt);
  EXPECT_EQ(CO::duration("PTinfH"), std::nullopt);
  EXPECT_EQ(CO::duration("PT1e400S"), std::nullopt);

  // The whole text must be a number that fits 64 bits: a space, a lone sign or an overflow gives
  // nothing, while the largest value still reads.
  EXPECT_EQ(CO::integer("+7"), 7);
  EXPECT_EQ(CO::integer("-12"), -12);
  EXPECT_EQ(CO::integer(" 7"), std::nullopt);
  EXPECT_EQ(CO::integer("7 "), std::nullopt);
  EXPECT_EQ(CO::integer("-"), std::nullopt);
  EXPECT_EQ(CO::integer("99999999999999999999"), std::nullopt);
  EXPECT_EQ(CO::integer("9223372036854775807"), INT64_MAX);
}

}  // namespace
}  // namespace quenvale
