#pragma once
// Chats with a language model over HTTP: the tool chat, in which the model may call the
// application's tools round after round, the streamed answer without tools, and the listing of
// a local server's models. Every operation runs in its caller's coroutine and ends when that
// coroutine is cancelled (the transfer with it, connection included); nothing is shared between
// chats.

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/ai_engine.hpp"
#include "core/ai/ai_failure.hpp"
#include "core/ai/ai_values.hpp"
#include "core/ai/answer_changes.hpp"
#include "core/ai/chat_request.hpp"
#include "core/assistant/on_device_model.hpp"

namespace quenvale {

/// What every chat request shares: where the cloud providers are, the certificates to trust,
/// the time-outs and deadlines, and the bounds of an answer. One value for the whole process; tests make their own.
struct AISession {
  AIEndpoints endpoints;
  std::optional<std::string> caFile;
  /// Idle time-outs: a chat fails when nothing arrives for this long (an event stream's
  /// keep-alive comments are nothing), a model listing when no byte does.
  std::chrono::milliseconds chatTimeout{std::chrono::seconds(300)};
  std::chrono::milliseconds listTimeout{std::chrono::seconds(5)};
  /// The longest one answer may take however it keeps arriving: a round of a chat, a model
  /// listing. Past it the transfer fails as timed out.
  std::chrono::milliseconds answerDeadline{std::chrono::minutes(30)};
  std::chrono::milliseconds listDeadline{std::chrono::seconds(60)};
  /// The clock of the deadlines; the steady clock when not set (tests give their own).
  std::function<std::chrono::steady_clock::time_point()> clock;
  StreamLimits limits;
  /// Bound on a model listing's body.
  std::size_t maxListBytes = 4 << 20;
  /// The on-device model; the system's own (unavailable here) when not set.
  OnDeviceModel* onDevice = nullptr;
};

class AnswerStream;

namespace AIChat {

using Perform = std::function<asio::awaitable<AIToolResult>(AIToolCall)>;
using Update = std::function<asio::awaitable<void>(AnswerChange)>;

/// The tool chat: asks the model, performs the calls it asks for through `perform` one after
/// another, sends their results back (cut to a budget of a quarter of the engine's input limit
/// in user-perceived characters), and asks again, until it answers without tools or the round
/// `rounds` withholds them. `update` receives the changes that keep the reader's text (an
/// AnswerText) the whole answer so far whenever it grows, and a last change to the final text.
/// Returns the final text; throws AIFailure, TransferError, the on-device engine's error, or
/// operation_aborted when cancelled.
asio::awaitable<std::string> run(std::string system, std::vector<AIMessage> messages, AIEngine engine,
                                 std::string effort, std::vector<AITool> tools, int rounds,
                                 std::shared_ptr<const AISession> session, Perform perform, Update update);

/// One answer without tools, read while it is written; see AnswerStream.
AnswerStream stream(std::string system, std::vector<AIMessage> messages, AIEngine engine, std::string effort,
                    std::shared_ptr<const AISession> session);

/// The models of a local server ("models" under its base address), sorted. Throws
/// AIFailure::unreachable when no server answers (or none finishes the listing within
/// AISession::listDeadline), AIFailure::http for an error status, and the JSON reader's error
/// (nlohmann::json::exception) for a body that is not readable JSON.
asio::awaitable<std::vector<std::string>> localModels(std::string baseURL, std::optional<std::string> key,
                                                      std::shared_ptr<const AISession> session);

/// The prompt limit of the on-device model for a system text: its input limit less the system
/// text, and never below 1000 characters.
std::size_t onDevicePromptLimit(std::string_view system);

/// A conversation folded into one prompt of at most about `limit` characters, for a model that
/// takes a single prompt.
std::string transcript(const std::vector<AIMessage>& messages, std::size_t limit);

/// The text sent for a tool result when `budget` characters are left, and what that text costs.
struct CutResult {
  std::string text;
  std::size_t characters = 0;
};
CutResult cutToBudget(std::string_view text, long budget);
/// Appended to a tool result that was cut short.
extern const std::string_view cutShortMarker;

}  // namespace AIChat

/// The answer of AIChat::stream. Each value is a change to the reader's text (see AnswerText):
/// applied in order they give the whole answer so far, thinking removed, and after the last one
/// the final answer, trimmed. A change carries what is new, so the bytes handed over grow with
/// the answer. The transfer starts at the first `next` and advances only while the consumer
/// reads, so a slow consumer holds one value, never a backlog; dropping the stream closes the
/// connection.
class AnswerStream {
 public:
  struct Producer;
  explicit AnswerStream(std::unique_ptr<Producer> producer);
  AnswerStream(AnswerStream&&) noexcept;
  AnswerStream& operator=(AnswerStream&&) noexcept;
  ~AnswerStream();

  /// The next value, or nothing once the stream has ended normally. Throws the stream's failure.
  asio::awaitable<std::optional<AnswerChange>> next();

 private:
  std::unique_ptr<Producer> producer_;
};

}  // namespace quenvale
