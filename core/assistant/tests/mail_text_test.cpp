/*
 * Runs the string helpers of MailAssistant and assistant_text over tables of small cases:
 * splitting a mail body into own and quoted text, finding a first name, tidying lines and writing
 * a date. The loops set a SCOPED_TRACE from the row, so a failed expectation tells which row it
 * came from. The mail tests are plain calls without shared state. The date test changes ICU's
 * process-wide default locale and time zone, and pins both again when it ends.
 */
#include <gtest/gtest.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>

#include "core/assistant/assistant_text.hpp"
#include "core/assistant/mail_assistant.hpp"
#include "core/assistant/tests/pinned_locale.hpp"

namespace quenvale {
namespace {

using Lines = std::vector<std::string>;

// `own` lists the kept lines, trimmed and without blank ones, while `quoted` is a single string
// joined with LF, its quote marks already removed.
struct OwnTextCase {
  const char* name;
  std::string body;
  Lines own;
  std::string quoted;
};

// The two results are not complements. A lone "> earlier words" line is skipped by ownText, which
// goes on to "Second.", yet quotedText starts at that line and runs to the end, so "Second."
// appears in both. A reply header is stronger: after "On Tue, Bo wrote:" nothing counts as own
// text, not even the unmarked "OK".
TEST(MailText, OwnTextAndQuotedText) {
  const std::vector<OwnTextCase> cases = {
      {"reply header in any case",
       "Sure, see you then.\n\nON Mon, Jane Doe WROTE:\n> Lunch?\n> At noon",
       {"Sure, see you then."},
       "ON Mon, Jane Doe WROTE:\nLunch?\nAt noon"},
      {"outlook separator",
       "  Thanks!\t\n-----Original Message-----\nFrom: A\nHi",
       {"Thanks!"},
       "-----Original Message-----\nFrom: A\nHi"},
      {"from line",
       "Yes.\nFrom: Ann <ann@example.com>\nSent: today",
       {"Yes."},
       "From: Ann <ann@example.com>\nSent: today"},
      {"turkish header",
       "Tamam.\n\n12 Mart tarihinde Ali yazdı:\n> Olur mu?",
       {"Tamam."},
       "12 Mart tarihinde Ali yazdı:\nOlur mu?"},
      {"kimden", "Evet.\nKimden: Ali", {"Evet."}, "Kimden: Ali"},
      {"underscore rule",
       "Fine.\n________________________________\nFrom: B",
       {"Fine."},
       "________________________________\nFrom: B"},
      {"quote inside own part is skipped but starts the quoted text",
       "First.\n> earlier words\nSecond.\n",
       {"First.", "Second."},
       "earlier words\nSecond."},
      {"body that begins with a quote start", "On Tue, Bo wrote:\n> Hi\nOK", {}, "On Tue, Bo wrote:\nHi\nOK"},
      {"all lines quoted, nested marks", "> a\n>> b\n > > c\n>\td", {}, "a\nb\nc\nd"},
      {"nothing quoted", "Just this.\n\nAnd this.", {"Just this.", "And this."}, ""},
      {"CR LF line ends", "Sure.\r\n\r\nOn Mon, Jane wrote:\r\n> Lunch?\r\n", {"Sure."}, "On Mon, Jane wrote:\nLunch?"},
      {"quote mark and the spaces after it", ">   indented", {}, "indented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MailAssistant::ownText(c.body), c.own);
    EXPECT_EQ(MailAssistant::quotedText(c.body), c.quoted);
  }
}

// `first` is empty when no name may be used; that is a different result from an empty string.
struct NameCase {
  const char* name;
  std::string from;
  std::string body;
  std::optional<std::string> first;
};

// A name can come from the display name or from the last own line of the body. "Doe, Jane" is
// turned round at the comma, while four words in either place, a lone initial or a bare address
// give nothing. The row with "Ann" below a reply header shows that only the own part is searched:
// its last line is "OK", so the sender's "Bo" is the answer.
TEST(MailText, SenderFirstName) {
  const std::vector<NameCase> cases = {
      {"surname first with address", "\"Doe, Jane\" <jane@example.com>", "See you.", "Jane"},
      {"plain display name", "Jane Doe <jane@example.com>", "See you.", "Jane"},
      {"team in the name", "Acme Support Team <help@acme.example>", "Hi.", std::nullopt},
      {"address only", "jane@example.com", "Hi.", std::nullopt},
      {"four-word display name", "Jane Mary Ann Doe <j@example.com>", "Hi.", std::nullopt},
      {"sign-off then name", "x@example.com", "Done.\nBest regards,\nJane", "Jane"},
      {"sign-off with dash", "x@example.com", "Done.\n\u2014 Thanks! \u2014\nJane", "Jane"},
      {"initial after thanks gives no name, falls to sender", "x@example.com", "Done.\nThanks,\nJ.", std::nullopt},
      {"last line of four words", "x@example.com", "Done.\nJane Mary Ann Doe", std::nullopt},
      {"company line after cheers", "x@example.com", "Done.\nCheers\nACME Corp.", "ACME"},
      {"last line without a sign-off", "x@example.com", "Done.\nJan", "Jan"},
      {"turkish sign-off", "x@example.com", "Tamam.\nSaygılarımla,\nÇağla Yılmaz", "Çağla"},
      {"signature below the quote is not read", "Bo <b@x.example>", "OK\nOn Mon, A wrote:\nBest,\nAnn", "Bo"},
      {"empty sender", "", "Hi", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the sender and the body vary between rows, so a different result can come from nothing
    // else.
    MailAssistant::Input input{c.from, "me@example.com", {}, "s", c.body, {}, "Me"};
    EXPECT_EQ(MailAssistant::senderFirstName(input), c.first);
  }
}

// signOffName judges the whole line before it returns the first word: "Jane Doe, PhD" is refused
// although "Jane" alone would pass. The accent rows differ in bytes but must both come back
// unchanged, so neither normalising nor cutting at the combining mark is allowed.
TEST(MailText, SignOffNameAndOrganisationTest) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> lines = {
      {"Jane", "Jane"},
      {"Jane Doe", "Jane"},
      {"Mary-Ann O'Neil", "Mary-Ann"},
      {"jane", std::nullopt},                            // no capital
      {"J", std::nullopt},                               // one letter
      {"Best regards", std::nullopt},                    // a sign-off, not a name
      {"Jane Doe, PhD", std::nullopt},                   // a comma is not part of a name
      {"Abcdefghijklmnopqrstuvwxyzabcd", std::nullopt},  // 30 characters
      {"Jos\u00E9", "Jos\u00E9"},
      {"Jose\u0301", "Jose\u0301"},  // the combining accent belongs to its letter
      {"The Team", std::nullopt},
  };
  for (const auto& [line, name] : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(MailAssistant::signOffName(line), name);
  }
  EXPECT_FALSE(MailAssistant::looksLikeOrganisation("Billing-Desk"));  // a hyphen joins, it does not split
  EXPECT_TRUE(MailAssistant::looksLikeOrganisation("Billing, Desk"));
  EXPECT_TRUE(MailAssistant::looksLikeOrganisation("ACME no-reply"));
  EXPECT_TRUE(MailAssistant::looksLikeOrganisation("Garanti Bankası"));
  EXPECT_TRUE(MailAssistant::looksLikeOrganisation("a@b"));
  // The plural standing alone does not mark an organisation.
  EXPECT_FALSE(MailAssistant::looksLikeOrganisation("Teams"));
}

// Each line is compared with the last one written, not with the last one read. In "Hi\n  Hi  \nHi"
// the second line is dropped, so the third is still measured against the first and goes too. In
// "Hi\n\nHi" the blank line is the one just kept, so the second "Hi" stays.
TEST(MailText, TidyDropsOnlyARepeatOfTheLineJustKept) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hi\nHi\nBye", "Hi\nBye"},
      {"Hi\n\nHi", "Hi\n\nHi"},              // an empty line between keeps both
      {"Hi  \t\nBye ", "Hi\nBye"},           // spaces at line ends go
      {"Hi\n  Hi  \nHi", "Hi"},              // equal once trimmed
      {"A\nB\nA", "A\nB\nA"},                // only the line just kept counts
      {"\n\n", "\n\n"},                      // empty lines are never dropped
      {"Line\r\nLine\r\nEnd", "Line\nEnd"},  // CR LF line ends
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(MailAssistant::tidy(in), out);
  }
}

TEST(AssistantText, LocalDateFollowsTheLocaleAndZoneOfTheMoment) {
  // The kept formatter writes what one made for the date writes, as the default locale and zone
  // change between calls.
  struct Case {
    const char* locale;
    const char* zone;
    assistant_text::DateLength length;
  };
  // The order of the rows matters: the second changes only the length and the fourth only the
  // zone, so a kept formatter that ignored either one would give the previous row's text.
  const Case cases[] = {
      {"en_US", "UTC", assistant_text::DateLength::full},
      {"en_US", "UTC", assistant_text::DateLength::abbreviated},
      {"fr_FR", "UTC", assistant_text::DateLength::full},
      {"fr_FR", "Asia/Tokyo", assistant_text::DateLength::full},
      {"de_DE", "America/New_York", assistant_text::DateLength::abbreviated},
      {"en_US", "America/New_York", assistant_text::DateLength::full},
  };
  // This instant is 22:13:20 UTC on 14 November 2023. In Tokyo it is already 07:13 on the 15th, so
  // there the zone changes the day as well as the hour.
  const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.zone);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(c.locale), status);
    // adoptDefault takes ownership of the zone that createTimeZone allocates, so nothing is
    // deleted here.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(c.zone));
    // Must come after both defaults are set, because the formatter takes its locale and zone when
    // it is created. The time part is short for either length.
    std::unique_ptr<icu::DateFormat> made(icu::DateFormat::createDateTimeInstance(
        c.length == assistant_text::DateLength::full ? icu::DateFormat::kFull : icu::DateFormat::kMedium,
        icu::DateFormat::kShort, icu::Locale()));
    icu::UnicodeString text;
    // ICU counts in milliseconds, hence the same instant times 1000.
    made->format(1'700'000'000'000.0, text);
    std::string expected;
    text.toUTF8String(expected);
    EXPECT_EQ(assistant_text::localDate(date, c.length), expected);
  }
  // The defaults outlive this test, and other tests in the process compare dates written in en_US
  // and UTC. The loop uses EXPECT, which does not return on failure, so a mismatch still reaches
  // this line.
  assistant_testing::pinLocaleAndZone();
}

}  // namespace
}  // namespace quenvale
