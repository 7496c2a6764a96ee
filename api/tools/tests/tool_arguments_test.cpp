// The argument readers: dates in their accepted forms, lists read element by element, inline
// files and the optional parts of a composed message.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "api/service/service_error.hpp"
#include "api/tools/argument_readers.hpp"

namespace mailapi::testing {
namespace {

using namespace tool_arguments;

using nlohmann::json;

// Gives an empty string when nothing was thrown, so a comparison with an expected message also
// fails if the error never came. Other exception types pass through and fail the test.
std::string argumentErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const ServiceError& error) {
    return error.description();
  }
  return "";
}

/// Runs a test in a time zone with a known offset (Helsinki: +02:00 on 30 October 2026, after
/// the end of summer time), restoring the zone afterwards.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again; changing the variable alone need not affect local time
    // conversion.
    tzset();
  }
  ~LocalZone() {
    // An unset TZ and an empty one are different states, so the optional decides between restoring
    // and removing.
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// A moment on 30 October 2026 in UTC, independent of the zone set by LocalZone.
quenvale::Date utc(int hour, int minute, int second = 0, int millis = 0) {
  using namespace std::chrono;
  return time_point_cast<quenvale::Date::duration>(sys_days{year(2026) / October / 30}) + hours(hour) +
         minutes(minute) + seconds(second) + milliseconds(millis);
}

TEST(ReadDate, Forms) {
  LocalZone zone("Europe/Helsinki");
  struct Case {
    json value;
    std::optional<quenvale::Date> date;
  };
  // A given offset is subtracted: 14:00+03:00 and 09:30-01:30 are both 11:00 UTC. Without an
  // offset the time is local, so 14:00 in Helsinki is 12:00 UTC, and a bare date means local
  // midnight, 22:00 UTC the day before. Empty text and values that aren't text count as not given,
  // without an error.
  const Case cases[] = {
      {"2026-10-30T14:00:00+03:00", utc(11, 0)},
      {"2026-10-30T11:00:00Z", utc(11, 0)},
      {"2026-10-30T09:30:00-01:30", utc(11, 0)},
      {"2026-10-30T11:00:00.250Z", utc(11, 0, 0, 250)},
      {"2026-10-30T14:00:00.5+03:00", utc(11, 0, 0, 500)},
      {"2026-10-30T14:00:00", utc(12, 0)},  // local, +02:00
      {"2026-10-30T14:00", utc(12, 0)},
      {"2026-10-30 14:00", utc(12, 0)},
      {"2026-10-30", utc(0, 0) - std::chrono::hours(2)},  // local midnight
      {"", std::nullopt},
      {20261030, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(readDateValue(&c.value, "start"), c.date) << c.value.dump();
  EXPECT_EQ(readDate(json::object(), "start"), std::nullopt);
}

TEST(ReadDate, TextsNoFormReadsQuoteTheText) {
  // Text that is present but unreadable is an error, unlike empty text. Hour 24, 30 February, a
  // one-digit offset, a point without digits and a trailing space all fail; nothing is trimmed or
  // rounded to fit.
  for (const char* text : {"30.10.2026", "2026-10-30T14", "2026-02-30", "2026-10-30T24:00:00Z", "2026-10-30T14:00:00+3",
                           "2026-10-30T14:00:00.Z", "2026-10-30 14:00:00Z ", "tomorrow"}) {
    const json value = text;
    EXPECT_EQ(argumentErrorOf([&] { readDateValue(&value, "start"); }),
              std::string("Couldn\u2019t read the date \u201c") + text +
                  "\u201d in `start`. Use ISO 8601, e.g. 2026-10-30T14:00:00+03:00.")
        << text;
  }
}

TEST(ReadStrings, KeepsTextElementsAsTheyAre) {
  // Elements that aren't text are skipped one by one, nested lists included, and the rest keeps
  // its order. Blanks, empty texts and duplicates stay, so a caller that minds them has to deal
  // with them.
  EXPECT_EQ(readStrings(json::array({"a", 1, " b ", nullptr, "", "a", json::array({"c"})})),
            (std::vector<std::string>{"a", " b ", "", "a"}));
  EXPECT_TRUE(readStrings(json("a")).empty());
  EXPECT_TRUE(readStrings(json::object({{"0", "a"}})).empty());
}

TEST(ReadLabelledValues, Table) {
  using V = LabelledValue;
  struct Case {
    const char* name;
    json value;
    std::vector<V> values;
  };
  // Values lose spaces and tabs at both ends but keep line breaks, and one that ends up empty is
  // dropped, as "\t" is. Labels are not trimmed: an empty label stays an empty label, while one of
  // the wrong kind becomes no label and the value is still kept.
  const Case cases[] = {
      {"mixed list",
       json::parse(
           R"(["  first  ", {"label": "work", "value": " second "}, {"label": "home"}, {"value": ""}, 7, "\t"])"),
       {{std::nullopt, "first"}, {"work", "second"}}},
      {"line break kept", json::array({"a\n"}), {{std::nullopt, "a\n"}}},
      {"label not a text", json::parse(R"([{"label": 5, "value": "x"}])"), {{std::nullopt, "x"}}},
      {"label untrimmed and empty",
       json::parse(R"([{"label": "", "value": "x"}, {"label": " w ", "value": "y"}])"),
       {{"", "x"}, {" w ", "y"}}},
      {"value not a text", json::parse(R"([{"value": 5}, {}, null, [["a"]]])"), {}},
      {"not an array", json("a@x.org"), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(readLabelledValues(c.value), c.values) << c.name;
}

TEST(ReadNewFile, Table) {
  const std::string failure = "Each file needs filename and content_base64 (Base64).";
  struct Case {
    const char* name;
    json element;
    std::optional<MailService::NewFile> file;  // none: fails
  };
  // White space inside the Base64 is skipped, the no-break space included, but an incomplete group
  // such as "abc" or the URL alphabet fails. Empty content is a valid empty file. "AA==" is one
  // zero byte, written as a character list because a plain literal would end before it. The name
  // comes back unchanged, even "../x", so nothing may take it for a bare file name.
  const Case cases[] = {
      {"plain", {{"filename", "a.txt"}, {"content_base64", "aGVsbG8="}}, MailService::NewFile{"a.txt", "hello"}},
      {"lines and Unicode spaces",
       {{"filename", "a.txt"}, {"content_base64", "aGVs\r\nbG8g\t d29y\u00a0bGQ=\n"}},
       MailService::NewFile{"a.txt", "hello world"}},
      {"empty file name passes", {{"filename", ""}, {"content_base64", "AA=="}}, MailService::NewFile{"", {'\0'}}},
      {"name kept as given", {{"filename", "../x"}, {"content_base64", ""}}, MailService::NewFile{"../x", ""}},
      {"incomplete group", {{"filename", "a"}, {"content_base64", "abc"}}, std::nullopt},
      {"character outside the alphabet", {{"filename", "a"}, {"content_base64", "ab$="}}, std::nullopt},
      {"URL alphabet", {{"filename", "a"}, {"content_base64", "-_8="}}, std::nullopt},
      {"content not a text", {{"filename", "a"}, {"content_base64", 5}}, std::nullopt},
      {"no filename", {{"content_base64", "AA=="}}, std::nullopt},
      {"empty object", json::object(), std::nullopt},
      {"a text", "aGVsbG8=", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.file) {
      EXPECT_EQ(readNewFile(c.element), *c.file) << c.name;
    } else {
      EXPECT_EQ(argumentErrorOf([&] { readNewFile(c.element); }), failure) << c.name;
    }
  }
}

TEST(ReadExtras, Table) {
  // "aGk=" decodes to "hi"; "abc" lacks its fourth character and is refused.
  const json good = {{"filename", "a.txt"}, {"content_base64", "aGk="}};
  const json bad = {{"filename", "b.txt"}, {"content_base64", "abc"}};
  struct Case {
    const char* name;
    json arguments;
    MailService::Extras extras;
  };
  // The expected values are listed by position, so reordering the fields of Extras changes what
  // these rows mean. Wrong kinds are ignored, not reported: of the ids 3, "4", 5.0 and null only 3
  // remains, since even a whole fraction is no integer. `files` must be a list; a single object
  // counts as not given.
  const Case cases[] = {
      {"nothing given", json::object(), {}},
      {"all given",
       {{"bcc", "x@y.org"},
        {"signature", "none"},
        {"html_body", "<b>hi</b>"},
        {"reply_all", true},
        {"forward_id", 5},
        {"attachment_ids", {3, 4}},
        {"files", {good}}},
       {"x@y.org", "none", "<b>hi</b>", true, 5, {3, 4}, {{"a.txt", "hi"}}}},
      {"wrong kinds count as not given",
       {{"bcc", 1}, {"reply_all", "true"}, {"forward_id", "5"}, {"attachment_ids", {3, "4", 5.0, nullptr}}},
       {std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, {3}, {}}},
      {"forward id as a fraction", {{"forward_id", 5.5}}, {}},
      {"files as an object", {{"files", good}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(readExtras(c.arguments), c.extras) << c.name;
  // One bad file stops the call, although the file before it was fine.
  EXPECT_EQ(argumentErrorOf([&] {
              readExtras({{"files", {good, bad}}});
            }),
            "Each file needs filename and content_base64 (Base64).");
}

}  // namespace
}  // namespace mailapi::testing
