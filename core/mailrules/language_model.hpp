#pragma once
// The on-device language model: guided generation of a structured answer from instructions and
// a prompt. No such model exists on this platform, so the model the application uses reports
// itself unavailable; tests use an in-process model of their own.
//
// Every call goes through `respondWithin`, which bounds it by a time limit and by the caller's
// cancellation without ever waiting for a call that does not end: a hung model call cannot
// hold back the work that follows it.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace quenvale {

/// The shape of the answer: a JSON object whose "properties" (in order) each have a
/// "description" and either a "type" ("string", "integer", "boolean", "array" of strings) or an
/// "enum" of allowed texts; every property is required.
using GenerationSchema = nlohmann::ordered_json;

struct LanguageModelError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class OnDeviceLanguageModel {
 public:
  virtual ~OnDeviceLanguageModel() = default;
  /// Whether the model can answer now.
  virtual bool isAvailable() const = 0;
  /// Readies the model for a session with these instructions; silent in every case.
  virtual void prewarm(const std::string& instructions) = 0;
  /// One new session with the instructions and no tools, greedy sampling, the schema included
  /// in the prompt: the generated content, an object with the schema's properties. Throws on
  /// any failure; should end early when the awaiting coroutine is cancelled.
  virtual asio::awaitable<nlohmann::json> respond(std::string instructions, std::string prompt,
                                                  GenerationSchema schema) = 0;
};

/// The model of this platform: never available.
class UnavailableLanguageModel final : public OnDeviceLanguageModel {
 public:
  bool isAvailable() const override { return false; }
  void prewarm(const std::string&) override {}
  asio::awaitable<nlohmann::json> respond(std::string, std::string, GenerationSchema) override;
};

/// Asks the model on `executor` and waits at most `timeout`, or until the awaiting coroutine is
/// cancelled: the answer, or nothing on failure, time-out or cancellation. A call still running
/// then is sent a cancellation and left to end on its own; it is not waited for. `executor`
/// must run one handler at a time (a strand or a one-thread io_context).
asio::awaitable<std::optional<nlohmann::json>> respondWithin(std::shared_ptr<OnDeviceLanguageModel> model,
                                                             asio::any_io_executor executor, std::string instructions,
                                                             std::string prompt, GenerationSchema schema,
                                                             std::chrono::steady_clock::duration timeout);

}  // namespace quenvale
