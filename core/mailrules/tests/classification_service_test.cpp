/*
 * Runs ClassificationService against a real store and a scripted model on a private io_context, so
 * each test decides what the model answers and when it fails, hangs or is interrupted. Rules
 * classify the new messages first, then the model refines the uncertain results, newest first. The
 * tests read the outcome from three places: the count a run returns, the prompts the model
 * recorded and the classifications in the store.
 */
#include "core/mailrules/classification_service.hpp"

#include <gtest/gtest.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "core/mailrules/tests/mail_fixture.hpp"

namespace quenvale {
namespace classification_service_test {

using testing::MailStore;
using Source = Classification::Source;

/// An in-process model: answers from a script, one entry per call.
struct ScriptedModel : OnDeviceLanguageModel {
  // `hangIgnoringCancellation` stands for a call that neither ends in time nor reacts when it is
  // told to stop.
  enum class Step { answer, fail, hangIgnoringCancellation };
  explicit ScriptedModel(asio::any_io_executor executor) : executor(std::move(executor)) {}
  asio::any_io_executor executor;
  bool available = true;
  std::vector<std::pair<Step, nlohmann::json>> script;
  std::vector<std::string> prompts;
  std::function<void()> onCall;
  bool isAvailable() const override { return available; }
  void prewarm(const std::string&) override {}
  asio::awaitable<nlohmann::json> respond(std::string, std::string prompt, GenerationSchema) override {
    // Recorded before anything can fail, so `prompts` counts failed and hung calls too, and its
    // size is the number of the current call.
    prompts.push_back(prompt);
    // Runs while the service is waiting for this answer, which lets a test start a second run or
    // cancel the first at exactly that point.
    if (onCall) onCall();
    // Call n takes script entry n - 1; calls past the end of the script fail. An empty script
    // therefore means a model that never answers.
    const auto [step, content] =
        prompts.size() <= script.size() ? script[prompts.size() - 1] : std::pair{Step::fail, nlohmann::json()};
    if (step == Step::fail) throw LanguageModelError("no answer");
    if (step == Step::hangIgnoringCancellation) {
      asio::steady_timer forever(executor, std::chrono::hours(24));
      // The empty cancellation slot replaces the one the coroutine would pass on, so a
      // cancellation does not reach the timer and the call stays suspended.
      co_await forever.async_wait(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    }
    co_return content;
  }
};

// Takes plain texts, not enum values, so a test can also send a category the service does not
// know.
nlohmann::json answer(const char* category, const char* priority, std::string reason) {
  return {{"category", category}, {"priority", priority}, {"reason", std::move(reason)}};
}

// The members depend on declaration order: `box` needs the account id, and the model and the
// service need the context's executor.
struct ServiceStore : MailStore {
  std::int64_t a = addAccount("me@example.org");
  std::map<std::string, std::int64_t> box = addMailboxes(a, {{"INBOX", MailboxRole::inbox}});
  asio::io_context context;
  std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>(context.get_executor());
  ClassificationService service{store, model, context.get_executor(),
                                ClassificationService::Options{std::chrono::milliseconds(20), 2000}};
  int serial = 0;

  /// A message from a person: the rules are not sure of it.
  std::int64_t personal(const std::string& from = "ann@x.org") {
    ++serial;
    // The serial is UID, part of the Message-ID and date offset at once, so a message added later
    // is also newer and comes earlier in the model's queue.
    return add(a, box["INBOX"],
               header(serial, "<p" + std::to_string(serial) + "@x>", EmailAddress(from), "Hello", serial));
  }
  std::int64_t run(int budget, int version = 5) { return testing::runTask(context, service.run(budget, version)); }
};

TEST(ClassificationService, RulesPassWithSenderCategoriesAndVersions) {
  ServiceStore s;
  // With the model unavailable, the budget of 40 in the runs below has nothing to spend on.
  s.model->available = false;
  const auto fromPerson = s.personal();
  const auto fromShop = s.personal("deals@shop.example");
  s.store->setSenderCategory(MailCategory::promotions, "Deals@Shop.example");
  // Leaves both messages without a classification, so the run itself has to apply the stored
  // sender category. The address was given in other letter case than the message has.
  s.store->dbWriter().write([&](Database& db) { db.execute("DELETE FROM classification"); });

  EXPECT_EQ(s.run(40), 2);
  EXPECT_EQ(s.store->classification(fromShop),
            (Classification{MailCategory::promotions, MailPriority::normal, "You chose this category for the sender",
                            Source::user, false}));
  EXPECT_EQ(s.store->classification(fromPerson)->reason, "From a person");
  EXPECT_EQ(s.run(40), 0) << "nothing new";
  EXPECT_EQ(s.run(40, 5), 0);
  // The stored results carry version 5, so asking for 4 makes the one for `fromPerson` stale; the
  // shop's has source `user` and is not counted.
  EXPECT_EQ(s.run(40, 4), 1) << "an older rule set: the rules' result is made again, the user's choice stays";
  EXPECT_TRUE(s.model->prompts.empty());
}

TEST(ClassificationService, ModelRefinesUncertainResults) {
  ServiceStore s;
  const auto first = s.personal();
  const auto second = s.personal("bob@x.org");
  const auto third = s.personal("cem@x.org");
  // The entries are used newest message first: `third` gets the valid answer, `second` the unknown
  // category and `first` the failure.
  s.model->script = {{ScriptedModel::Step::answer, answer("transactions", "important", std::string(200, 'r'))},
                     {ScriptedModel::Step::answer, answer("spam", "low", "not a category")},
                     {ScriptedModel::Step::fail, {}}};
  EXPECT_EQ(s.run(0), 3) << "budget 0: rules only";
  EXPECT_TRUE(s.model->prompts.empty());
  // All three messages are sent to the model, but only the accepted answer counts.
  EXPECT_EQ(s.run(40), 1);
  ASSERT_EQ(s.model->prompts.size(), 3u);
  // No body was saved, so nothing follows the blank line after the subject.
  EXPECT_EQ(s.model->prompts[0], "From: cem@x.org\nSubject: Hello\n\n") << "newest first";
  const auto refined = s.store->classification(third);
  EXPECT_EQ(refined->source, Source::model);
  EXPECT_EQ(refined->category, MailCategory::transactions);
  // The model sent 200 characters; the stored reason is cut to 120.
  EXPECT_EQ(refined->reason, std::string(120, 'r'));
  EXPECT_EQ(s.store->classification(second)->source, Source::rules) << "an answer outside the schema is no answer";
  EXPECT_EQ(s.store->classification(first)->source, Source::rules);
}

TEST(ClassificationService, HungModelCallDoesNotHoldBackLaterRuns) {
  ServiceStore s;
  s.personal();
  s.personal("bob@x.org");
  // The hung call belongs to bob's message, the newer one; the scripted answer then goes to ann's.
  s.model->script = {{ScriptedModel::Step::hangIgnoringCancellation, {}},
                     {ScriptedModel::Step::answer, answer("updates", "low", "bulk")}};
  EXPECT_EQ(s.run(40), 3) << "two by rules, one refined after the hung call timed out";
  const auto later = s.personal("cem@x.org");
  // The 24-hour timer of the first run is still pending on the same context here.
  EXPECT_EQ(s.run(0), 1) << "the next run is not held back by the call still hanging";
  EXPECT_TRUE(s.store->classification(later).has_value());
}

TEST(ClassificationService, SecondRunWhileWaitingForTheModelReturnsZero) {
  ServiceStore s;
  s.personal();
  std::optional<std::int64_t> second;
  s.model->script = {{ScriptedModel::Step::answer, answer("primary", "normal", "ok")}};
  s.model->onCall = [&] {
    // Starts the second run from inside the first run's model call. `second` is empty until that
    // run completes, so the check below also needs it to have ended.
    asio::co_spawn(s.context, s.service.run(40, 5), [&](std::exception_ptr, std::int64_t n) { second = n; });
  };
  // One classification by the rules and one refinement by the model, all from the first run.
  EXPECT_EQ(s.run(40), 2);
  EXPECT_EQ(second, 0);
}

TEST(ClassificationService, CancelledRunKeepsTheAnswersSoFar) {
  ServiceStore s;
  const auto older = s.personal();
  const auto newer = s.personal("bob@x.org");
  s.model->script = {{ScriptedModel::Step::answer, answer("updates", "low", "bulk")},
                     {ScriptedModel::Step::answer, answer("updates", "low", "bulk")}};
  asio::cancellation_signal cancel;
  // Cancels during the first model call, yet the scripted model still returns its answer.
  // Coroutines started by `co_spawn` react to terminal cancellation by default.
  s.model->onCall = [&] { cancel.emit(asio::cancellation_type::terminal); };
  std::optional<std::int64_t> result;
  asio::co_spawn(s.context, s.service.run(40, 5),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error, std::int64_t n) {
                   // `result` is set only when the run ends without an exception, so a cancelled
                   // run has to return its count normally.
                   if (!error) result = n;
                 }));
  // Returns as soon as the context has no work left; the five seconds only bound a run that does
  // not end.
  s.context.run_for(std::chrono::seconds(5));
  EXPECT_EQ(s.model->prompts.size(), 1u) << "no model request after the cancellation";
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 3) << "two by rules, and the answer that came with the cancellation is kept";
  EXPECT_EQ(s.store->classification(newer)->source, Source::model);
  EXPECT_EQ(s.store->classification(older)->source, Source::rules);
}

}  // namespace classification_service_test
}  // namespace quenvale
