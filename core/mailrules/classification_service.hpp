#pragma once
// Keeps the inbox classified: a rules pass gives every new inbox message a category and a
// priority (the user's category for its sender, else the rule-based classifier), then a model
// pass asks the on-device language model about up to `modelBudget` uncertain rule results.
//
// Runs on its executor (a strand or a one-thread io_context), one run at a time: a run that
// starts while another is in progress returns 0 at once. Every model call is bounded by
// `Options::modelCallTimeout`; cancelling the run stops it before the next model call, and the
// answers received so far are kept.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/mailrules/language_model.hpp"
#include "core/rules/classification.hpp"
#include "core/store/app_database.hpp"

namespace quenvale {

class ClassificationService {
 public:
  struct Options {
    /// The longest wait for one model answer.
    std::chrono::steady_clock::duration modelCallTimeout = std::chrono::seconds(20);
    /// Inbox messages classified by rules in one run.
    std::int64_t rulesLimit = 2000;
  };

  ClassificationService(std::shared_ptr<AppDatabase> db, std::shared_ptr<OnDeviceLanguageModel> model,
                        asio::any_io_executor executor, Options options);
  ClassificationService(std::shared_ptr<AppDatabase> db, std::shared_ptr<OnDeviceLanguageModel> model,
                        asio::any_io_executor executor)
      : ClassificationService(std::move(db), std::move(model), std::move(executor), Options{}) {}

  /// One run; returns the messages classified by rules plus the results replaced by the model.
  /// Never throws: failures are logged and count as 0. `rulesVersion` below the classifier's
  /// version clears the stored rule and model results first.
  asio::awaitable<std::int64_t> run(int modelBudget, int rulesVersion);

  /// The instructions, prompt and answer schema of one model request.
  static std::string instructions();
  static std::string prompt(const AppDatabase::UncertainCandidate& candidate);
  static const GenerationSchema& verdictSchema();
  /// The model's answer as a classification (reason cut to 120 characters); nothing when a
  /// choice holds a text outside its list or a property is missing.
  static std::optional<Classification> verdict(const nlohmann::json& answer);

 private:
  std::shared_ptr<AppDatabase> db_;
  std::shared_ptr<OnDeviceLanguageModel> model_;
  asio::any_io_executor executor_;
  Options options_;
  bool running_ = false;
  /// Inbox places up to this id have been looked at by an earlier rules pass.
  std::int64_t scannedThrough_ = 0;
};

}  // namespace quenvale
