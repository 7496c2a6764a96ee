// Proposed meeting dates in message text.

#include <gtest/gtest.h>

#include "core/icalendar/meeting_dates.hpp"
#include "core/icalendar/tests/test_support.hpp"

namespace quenvale {
namespace {

using namespace icaltest;

// Monday 2 June 2025, 10:00 in Berlin.
const Instant kMonday = localAt("Europe/Berlin", 2025, 6, 2, 10);

std::vector<Instant> found(std::string_view text) {
  return MeetingDates::find(text, kMonday, calendarIn("Europe/Berlin"));
}

TEST(MeetingDates, FindsProposedDates) {
  struct Case {
    const char* text;
    std::vector<Instant> expected;
  };
  const Case cases[] = {
      {"Hi Ann,\nCan we meet on Tuesday at 3pm?\nBest", {localAt("Europe/Berlin", 2025, 6, 3, 15)}},
      {"You can call us Monday to Friday from 9:00.", {}},
      {"Dinner on 12 January?", {}},  // a day without a time
      {"Dinner on 12 January at 19:30?", {localAt("Europe/Berlin", 2026, 1, 12, 19, 30)}},
      {"See you at lunch on 12 June.", {}},
      {"Lunch on 12 June at 12:30?", {localAt("Europe/Berlin", 2025, 6, 12, 12, 30)}},
      {"The meeting was on 1 June at 10:00.", {}},
      {"Let's schedule a call on 3 June 2026 at 10:00.", {}},
      {"Call at 3pm tomorrow? Or later tomorrow at 15:00 works for the call too.",
       {localAt("Europe/Berlin", 2025, 6, 3, 15)}},
      {"Meeting options: Tuesday at 9:00, Wednesday at 10:00 or Thursday at 11:00.",
       {localAt("Europe/Berlin", 2025, 6, 3, 9), localAt("Europe/Berlin", 2025, 6, 4, 10)}},
      {"Shall we have a call\nTuesday at 3pm works.", {localAt("Europe/Berlin", 2025, 6, 3, 15)}},
      {"Our opening hours: Tuesday from 9:00 to 17:00 for appointments.", {}},
      {"Workshop tomorrow from 3 to 4 pm", {localAt("Europe/Berlin", 2025, 6, 3, 15)}},
      {"Quick question about the invoice for 2-3 people on Tuesday.", {}},
      // Days named in the languages of the cues, with their own words before the time.
      {"Können wir uns am Donnerstag um 14:00 treffen?", {localAt("Europe/Berlin", 2025, 6, 5, 14)}},
      {"Toplantıyı gelecek Pazartesi saat 10:30'da yapalım.", {localAt("Europe/Berlin", 2025, 6, 9, 10, 30)}},
      {"¿Una llamada el miércoles a las 16:00?", {localAt("Europe/Berlin", 2025, 6, 4, 16)}},
      {"Our support hours are Tuesday 08:00–20:00 for any call.", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.text), c.expected) << c.text;
}

// A Turkish offer that names a meeting on Thursday at 14:00 after the support desk's hours: the
// hours are no meeting, and the day's name is read, whether the hours are still to come today or
// not.
TEST(MeetingDates, ReadsTheDayOfATurkishProposalPastTheSupportHours) {
  const char* text =
      "Merhaba Elif Hanım,\n"
      "\n"
      "Dünkü toplantının ardından teklifimizi revize ettik: yıllık bakım ücretinde %8 indirim uyguladık, "
      "destek saatleri de artık hafta içi 08:00–20:00 oldu. Perşembe 14:00'te kısa bir görüşme yapalım mı? "
      "Uygunsa bir takvim daveti gönderebilirim.\n"
      "\n"
      "Saygılarımla,\n"
      "Ayşe Demir";
  const std::vector<Instant> thursday{localAt("Europe/Berlin", 2025, 6, 5, 14)};
  for (const Instant now : {localAt("Europe/Berlin", 2025, 6, 2, 7), kMonday, localAt("Europe/Berlin", 2025, 6, 2, 15)})
    EXPECT_EQ(MeetingDates::find(text, now, calendarIn("Europe/Berlin")), thursday);
}

TEST(MeetingDates, QuotedRepliesAndBulkMail) {
  EXPECT_TRUE(found("Thanks!\nOn Mon, 2 Jun 2025 at 10:00, Ann wrote:\n> Can we meet on Tuesday at 3pm?").empty());
  EXPECT_TRUE(found("Thanks!\nOn Mon, 2 Jun 2025 at 10:00, Ann\nwrote:\nCan we meet on Tuesday at 3pm?").empty());
  EXPECT_EQ(found("> old line\n> more\nCan we meet on Tuesday at 3pm?"),
            (std::vector<Instant>{localAt("Europe/Berlin", 2025, 6, 3, 15)}));
  EXPECT_EQ(MeetingDates::replyCut("a\n-----Original Message-----\nb"), "a");
  // Broken UTF-8 before the date (found by the fuzzer) neither throws nor hides the date.
  EXPECT_EQ(found("Can we meet on T\x93\x93 or Tuesday at 3pm?"),
            (std::vector<Instant>{localAt("Europe/Berlin", 2025, 6, 3, 15)}));
  EXPECT_EQ(MeetingDates::replyCut(std::string(5000, 'x')).size(), 4000u);

  Message message = Message::make(1, 1, std::nullopt, "Catch up", EmailAddress(std::nullopt, "ann@x"), {}, {}, {},
                                  std::nullopt, 0, false, false);
  message.snippet = "Can we meet on Tuesday at 3pm?";
  EXPECT_EQ(MeetingDates::find(message, kMonday, calendarIn("Europe/Berlin")).size(), 1u);  // the snippet
  message.isNewsletter = true;
  EXPECT_TRUE(MeetingDates::find(message, kMonday, calendarIn("Europe/Berlin")).empty());
  message.isNewsletter = false;
  message.listUnsubscribe = "<mailto:leave@list.example>";
  EXPECT_TRUE(MeetingDates::find(message, kMonday, calendarIn("Europe/Berlin")).empty());
}

// Decimal digits of other scripts (NKo, full-width) are no numbers to the detector: they once
// reached a conversion that threw out of the search, and a mix with an ASCII digit gave a
// silently wrong hour. Found by the fuzzer.
TEST(MeetingDates, DigitsOfOtherScriptsAreNoNumbers) {
  const char* const inputs[] = {
      "\xdf\x88:30",                                             // NKo digit zero
      "\xef\xbc\x91pm",                                          // full-width 1
      "\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x95-06-10",  // full-width 2025
      "\xef\xbc\x91 may",
      "1\xef\xbc\x91pm",  // ASCII 1 and full-width 1: not 1pm
      "from 1 to \xef\xbc\x92pm",
      "June \xef\xbc\x91\xef\xbc\x92, 2026",
  };
  for (const char* input : inputs) {
    for (const std::string& text : {std::string(input), "Can we meet tomorrow at " + std::string(input) + "?"}) {
      std::vector<MeetingDates::Detection> detections;
      EXPECT_NO_THROW(detections = MeetingDates::detect(text, kMonday, calendarIn("Europe/Berlin"))) << text;
      for (const auto& d : detections) {
        EXPECT_EQ(std::string_view(text).substr(d.begin, d.end - d.begin), "tomorrow") << text;
      }
      EXPECT_NO_THROW(EXPECT_TRUE(found(text).empty()) << text);
    }
  }
  // ASCII digits around them still count.
  EXPECT_EQ(found("Can we meet on \xef\xbc\x91 June or Tuesday at 3pm?"),
            (std::vector<Instant>{localAt("Europe/Berlin", 2025, 6, 3, 15)}));
}

TEST(MeetingDates, ContextAndHoursNotices) {
  const std::string text = "Shall we have a call\nTuesday at 3pm works.";
  const std::size_t at = text.find("Tuesday");
  EXPECT_EQ(MeetingDates::context(text, at, at + 15), "shall we have a call tuesday at 3pm works");
  EXPECT_TRUE(MeetingDates::isHoursNotice("our office hours are 9 to 5"));
  EXPECT_TRUE(MeetingDates::isHoursNotice("contact us monday to friday"));
  EXPECT_FALSE(MeetingDates::isHoursNotice("can we meet monday to friday"));
  EXPECT_FALSE(MeetingDates::isHoursNotice("weekdays are busy"));
  EXPECT_EQ(MeetingDates::meetingCues().size(), 59u);
}

}  // namespace
}  // namespace quenvale
