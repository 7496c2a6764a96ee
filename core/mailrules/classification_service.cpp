/*
 * Gives stored messages a category and a priority in two passes. run() first sorts unclassified
 * mail by the user's sender rules or the built-in rules and saves the result, then asks the
 * on-device model about the uncertain ones and saves its verdicts over a second call. The passes
 * meet only in the database, so the model can also get messages the rules have just handled. A
 * failure in the first pass does not stop the second. Between runs the service keeps the scan mark
 * and the running flag.
 */
#include "core/mailrules/classification_service.hpp"

#include <asio/this_coro.hpp>

#include "core/rules/message_classifier.hpp"
#include "core/support/logger.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {
namespace {

const Logger& classifyLog() {
  static const Logger log("com.brennacott.kestovar", "classify");
  return log;
}

/// Clears `flag` when the run ends, whichever way it ends.
struct RunningFlag {
  // Refers to a member of the service, so the service has to outlive the run.
  bool& flag;
  explicit RunningFlag(bool& f) : flag(f) { flag = true; }
  ~RunningFlag() { flag = false; }
};

}  // namespace

ClassificationService::ClassificationService(std::shared_ptr<AppDatabase> db,
                                             std::shared_ptr<OnDeviceLanguageModel> model,
                                             asio::any_io_executor executor, Options options)
    : db_(std::move(db)), model_(std::move(model)), executor_(std::move(executor)), options_(options) {}

std::string ClassificationService::instructions() {
  return "You sort emails into an inbox category and a priority. Emails may be in any language, often Turkish or "
         "English. Judge only from the sender, subject and text given.";
}

std::string ClassificationService::prompt(const AppDatabase::UncertainCandidate& candidate) {
  return "From: " + candidate.sender + "\nSubject: " + candidate.subject + "\n\n" + candidate.text;
}

const GenerationSchema& ClassificationService::verdictSchema() {
  static const GenerationSchema schema = [] {
    GenerationSchema s;
    s["type"] = "object";
    // The enum words here and under priority have to be raw values that verdict() can map back; a
    // word added on one side alone makes it drop those answers whole.
    s["properties"]["category"] = {
        {"description",
         "primary: personal or work mail from people, or anything that needs the reader's action soon. transactions: "
         "receipts, invoices, orders, deliveries, bookings, bills, bank statements. updates: notifications, news, "
         "social networks, newsletters. promotions: marketing, deals, discounts, offers."},
        {"enum", {"primary", "transactions", "updates", "promotions"}}};
    s["properties"]["priority"] = {
        {"description",
         "important: needs attention or a reply soon, or is about money, deadlines, legal or personal matters. low: "
         "bulk mail the reader can skip. Otherwise normal."},
        {"enum", {"important", "normal", "low"}}};
    s["properties"]["reason"] = {{"description", "A few words on why, in English."}, {"type", "string"}};
    s["required"] = {"category", "priority", "reason"};
    return s;
  }();
  return schema;
}

// Takes an answer whole or not at all: a missing key, a value that is not text or an unknown
// category or priority gives nothing. Only an overlong reason is tolerated, cut to 120 characters.
std::optional<Classification> ClassificationService::verdict(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto category = text("category");
  const auto priority = text("priority");
  const auto reason = text("reason");
  if (!category || !priority || !reason) return std::nullopt;
  const auto c = mailCategoryFromRawValue(*category);
  const auto p = mailPriorityFromRawValue(*priority);
  if (!c || !p) return std::nullopt;
  return Classification{*c, *p, unicode::prefixCharacters(*reason, 120), Classification::Source::model, false};
}

asio::awaitable<std::int64_t> ClassificationService::run(int modelBudget, int rulesVersion) {
  // A call made during a run returns 0 at once and does not wait. No suspension lies between this
  // test and setting the flag, so calls interleaved on one thread cannot both get through.
  if (running_) co_return 0;
  RunningFlag guard(running_);
  // A cancelled run still stores what it has: awaiting must not throw once cancelled.
  co_await asio::this_coro::throw_if_cancelled(false);

  if (rulesVersion < MessageClassifier::version) {
    try {
      // The mark goes back to 0 only after the clearing succeeded, so that all mail is scanned
      // again. run() reports no new version: a caller that keeps passing the old number has the
      // rule results cleared and rebuilt on each run.
      db_->clearRuleClassifications();
      scannedThrough_ = 0;
    } catch (const std::exception&) {
    }
  }

  std::int64_t rulesCount = 0;
  try {
    const auto senderRules = db_->senderRules();
    const auto batch = db_->unclassifiedInputs(options_.rulesLimit, scannedThrough_);
    std::vector<std::pair<std::int64_t, Classification>> results;
    results.reserve(batch.inputs.size());
    for (const auto& [messageId, input] : batch.inputs) {
      // A category the user chose for the sender wins, and the classifier is not asked. The
      // address has to match the rule's key as it stands.
      if (auto it = senderRules.find(input.fromAddress); it != senderRules.end()) {
        results.emplace_back(messageId,
                             Classification{it->second, MailPriority::normal, "You chose this category for the sender",
                                            Classification::Source::user, false});
      } else {
        results.emplace_back(messageId, MessageClassifier::classify(input));
      }
    }
    if (!results.empty()) {
      db_->saveClassifications(results);
      classifyLog().info("classified {} messages with rules", {pub(static_cast<std::int64_t>(results.size()))});
    }
    // Reached only once the results are saved. If saving throws, the mark stays and the same
    // messages are read again next time. With a rulesLimit of 200, a batch of 200 also leaves the
    // mark, while one of 199 moves it.
    rulesCount = static_cast<std::int64_t>(results.size());
    // A batch cut at the limit leaves older unclassified mail behind the mark: look again next time.
    if (static_cast<std::int64_t>(batch.inputs.size()) < options_.rulesLimit) scannedThrough_ = batch.scannedThrough;
  } catch (const std::exception& error) {
    classifyLog().error("classification failed: {}", {pub(error.what())});
    rulesCount = 0;
  }

  std::int64_t modelCount = 0;
  if (model_ && model_->isAvailable() && modelBudget > 0) {
    // Stays empty when the query fails, which skips the model pass but keeps the count of the
    // rules.
    std::optional<std::vector<AppDatabase::UncertainCandidate>> candidates;
    try {
      candidates = db_->uncertainClassifications(modelBudget);
    } catch (const std::exception&) {
    }
    if (candidates) {
      std::vector<std::pair<std::int64_t, Classification>> answers;
      for (const auto& candidate : *candidates) {
        // Since awaiting no longer throws on cancellation, the loop has to ask for itself. Leaving
        // by break, not by return, lets the answers gathered so far be saved below.
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) break;
        auto answer = co_await respondWithin(model_, executor_, instructions(), prompt(candidate), verdictSchema(),
                                             options_.modelCallTimeout);
        // A call without an answer costs only this candidate: nothing is saved for it, and the
        // next one is tried.
        if (!answer) continue;
        if (auto result = verdict(*answer)) answers.emplace_back(candidate.messageId, *result);
      }
      if (!answers.empty()) {
        try {
          db_->saveClassifications(answers);
        } catch (const std::exception&) {
        }
        modelCount = static_cast<std::int64_t>(answers.size());
        classifyLog().info("refined {} classifications with the on-device model", {pub(modelCount)});
      }
    }
  }
  // Counts results, not messages: 10 sorted by rules with 3 of them refined in the same run give
  // 13.
  co_return rulesCount + modelCount;
}

}  // namespace quenvale
