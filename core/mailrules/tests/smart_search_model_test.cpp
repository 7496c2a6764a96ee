/*
 * Follows a typed request on its way to a search query: the language model answers with JSON, the
 * JSON is decoded into filters, and the filters become a SearchQuery with dates worked out from a
 * given now and calendar. The first two tests check conversion and decoding on their own. The last
 * runs the whole path through interpret, with a fake model that can be unavailable, hang or answer
 * badly, and checks the cache and the time limit around it.
 */
#include "core/mailrules/smart_search_model.hpp"

#include <gtest/gtest.h>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "core/mailrules/tests/mail_fixture.hpp"

namespace quenvale {
namespace smart_search_model_test {

using Date = std::chrono::system_clock::time_point;
using Filters = SmartSearchModel::Filters;

// A function-local static is built on first use, so the namespace-level now below can call it
// during static initialisation.
const SearchCalendar& calendar() {
  static const SearchCalendar cal = SearchCalendar::gregorian("Europe/Istanbul", 2);
  return cal;
}
Date day(int y, int m, int d) { return *calendar().date(y, m, d); }
// A Wednesday at 15:00. The time of day matters: bounds that fall on midnight show that they were
// cut to whole days.
const Date now = day(2024, 3, 13) + std::chrono::hours(15);

// A complete answer that decodes; tests change one part or erase a key. The empty list is written
// as json::array() because bare braces would become null.
nlohmann::json filters(std::string period = "notMentioned", std::vector<std::string> keywords = {"fatura"}) {
  return {{"keywords", keywords}, {"senders", {"Amazon"}}, {"recipients", nlohmann::json::array()},
          {"attachment", "pdf"},  {"unreadOnly", true},    {"flaggedOnly", false},
          {"period", period},     {"lastDays", 0},         {"fromDate", ""},
          {"toDate", ""}};
}

/// Answers every request with `answer`, or never (a model that hangs but honours cancellation).
struct FakeModel : OnDeviceLanguageModel {
  explicit FakeModel(asio::any_io_executor executor) : executor(std::move(executor)) {}
  asio::any_io_executor executor;
  bool available = true;
  bool hang = false;
  nlohmann::json answer = filters();
  int calls = 0;
  std::string lastPrompt;
  bool isAvailable() const override { return available; }
  void prewarm(const std::string&) override {}
  asio::awaitable<nlohmann::json> respond(std::string, std::string prompt, GenerationSchema) override {
    // Counted before the wait, so a request that hangs and is cancelled counts as a call too.
    ++calls;
    lastPrompt = prompt;
    if (hang) {
      asio::steady_timer wait(executor, std::chrono::hours(1));
      // Cancellation makes this await throw, so a hung request never gets as far as returning its
      // answer.
      co_await wait.async_wait(asio::use_awaitable);
    }
    co_return answer;
  }
};

TEST(SmartSearchModel, FiltersBecomeAQuery) {
  auto make = [](auto&& change) {
    Filters f;
    change(f);
    return SmartSearchModel::query(f, now, calendar());
  };
  SearchQuery q = make([](Filters& f) {
    f.keywords = {"Faturalar", "mail", "", "amazon", "annual report"};
    f.senders = {"Amazon", ""};
    f.recipients = {"", "finance"};
    f.attachment = SmartSearchModel::AttachmentKind::word;
  });
  // Of the five keywords two remain. "Faturalar" is lowercased, "mail" and the empty one are
  // dropped, and "amazon" goes because it repeats the sender. "annual report" has two words and is
  // kept as a phrase.
  EXPECT_EQ(q.terms, (std::vector<SearchQuery::Term>{{"faturalar", false}, {"annual report", true}}));
  EXPECT_EQ(q.from, std::vector<std::string>{"Amazon"});
  EXPECT_EQ(q.to, std::vector<std::string>{"finance"});
  EXPECT_EQ(q.filename, (std::vector<std::string>{".doc", ".docx", ".pages"}));
  // A specific kind becomes file name endings and leaves hasAttachment unset; the kind any does
  // the reverse.
  EXPECT_FALSE(q.hasAttachment);

  q = make([](Filters& f) { f.attachment = SmartSearchModel::AttachmentKind::any; });
  EXPECT_EQ(q.hasAttachment, true);
  EXPECT_TRUE(q.filename.empty());

  using Period = SmartSearchModel::PeriodKind;
  q = make([](Filters& f) { f.period = Period::lastDays; });
  // lastDays is still 0 here, which means no bound rather than "since today".
  EXPECT_FALSE(q.after);
  q = make([](Filters& f) { f.period = Period::lastDays, f.lastDays = 7; });
  // Seven days before 13 March is 6 March, at the start of the day and not at 15:00.
  EXPECT_EQ(q.after, day(2024, 3, 6));
  EXPECT_FALSE(q.before);
  q = make([](Filters& f) { f.period = Period::dateRange, f.fromDate = "2024-03-01", f.toDate = "2024-03-31"; });
  EXPECT_EQ(q.after, day(2024, 3, 1));
  // The end date is inclusive for the user while before is exclusive, so 31 March becomes 1 April.
  EXPECT_EQ(q.before, day(2024, 4, 1));
  q = make([](Filters& f) { f.period = Period::dateRange, f.toDate = "2024-03-31"; });
  EXPECT_FALSE(q.after);
  q = make([](Filters& f) { f.period = Period::lastWeek, f.unreadOnly = true, f.flaggedOnly = true; });
  // The previous calendar week, Monday 4 March up to Monday 11 March, not the last seven days.
  EXPECT_EQ(q.after, day(2024, 3, 4));
  EXPECT_EQ(q.before, day(2024, 3, 11));
  EXPECT_EQ(q.isUnread, true);
  EXPECT_EQ(q.isFlagged, true);
}

TEST(SmartSearchModel, DecodingAndInstructions) {
  EXPECT_EQ(SmartSearchModel::decodeFilters(filters()).attachment, SmartSearchModel::AttachmentKind::pdf);
  try {
    SmartSearchModel::decodeFilters(filters("sometimes"));
    FAIL() << "an unknown period must not decode";
  } catch (const SmartSearchModel::DecodingError& error) {
    EXPECT_STREQ(error.what(), "Unexpected rawValue \"sometimes\" for PeriodKind");
  }
  auto missing = filters();
  // An empty toDate is accepted, but a missing key is an error.
  missing.erase("toDate");
  EXPECT_THROW(SmartSearchModel::decodeFilters(missing), SmartSearchModel::DecodingError);
  // Noon UTC falls on the same date in any time zone less than twelve hours from UTC, so the
  // expected text doesn't hinge on the machine's zone.
  const Date noonUTC = std::chrono::sys_days(std::chrono::year(2026) / 3 / 5) + std::chrono::hours(12);
  EXPECT_EQ(SmartSearchModel::instructions(noonUTC),
            "You turn a person's request for finding emails into search filters. The request may be in any language, "
            "often Turkish or English. Today is 2026-03-05, Thursday. Only fill in what the request says; never "
            "invent senders, words or dates.");
  // The schema has to keep insertion order; sorted by name, "attachment" would come first.
  EXPECT_EQ(SmartSearchModel::filtersSchema()["properties"].begin().key(), "keywords");
}

TEST(SmartSearchModel, CacheAvailabilityAndTimeLimit) {
  asio::io_context context;
  auto model = std::make_shared<FakeModel>(context.get_executor());
  SmartSearchModel smart(model, context.get_executor());
  auto ask = [&](std::string text, Date when) {
    return testing::runTask(context, smart.interpret(std::move(text), when, calendar(), std::chrono::milliseconds(20)));
  };

  model->available = false;
  EXPECT_FALSE(ask("geçen ay faturalar", now));
  EXPECT_EQ(model->calls, 0);

  model->available = true;
  model->answer = filters("lastMonth");
  auto first = ask(" \tGeçen Ay faturalar ", now);
  ASSERT_TRUE(first);
  EXPECT_EQ(model->lastPrompt, " \tGeçen Ay faturalar ") << "the request goes to the model as typed";
  EXPECT_EQ(first->after, day(2024, 2, 1));
  model->available = false;
  // The text differs from the first request in case and outer spaces, yet hits the same cache
  // entry. Forty days on it is 22 April, when last month would start on 1 March, but the cached
  // bound of 1 February is returned.
  auto again = ask("geçen ay faturalar", now + std::chrono::hours(24 * 40));
  EXPECT_EQ(again, first) << "answered from the cache, with the bounds it had";
  EXPECT_EQ(model->calls, 1);

  model->available = true;
  model->hang = true;
  // The fake waits an hour, so the 20 ms limit ends the request with no result.
  EXPECT_FALSE(ask("slow request", now));
  model->hang = false;
  EXPECT_TRUE(ask("slow request", now)) << "nothing was cached, so the model is asked again";
  // One call for the first request, one for the hung one and one for its repeat.
  EXPECT_EQ(model->calls, 3);

  model->answer = filters("sometimes");
  // An answer that can't be decoded yields no result instead of letting DecodingError reach the
  // caller.
  EXPECT_FALSE(ask("odd answer", now));
}

}  // namespace smart_search_model_test
}  // namespace quenvale
