#pragma once
// One chat request sent and its answer read as event objects: an error status and an error
// event become AIFailure::http, a local server that cannot be reached AIFailure::unreachable.

#include <asio/awaitable.hpp>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/ai/ai_chat.hpp"
#include "core/ai/event_decoder.hpp"
#include "core/ai/http_stream.hpp"

namespace quenvale {

class EventStream {
 public:
  /// Sends `request` (its time-out replaced by the session's chat time-out) and checks the head.
  static asio::awaitable<std::unique_ptr<EventStream>> open(const AISession& session, HTTPRequest request,
                                                            const AIEngine& engine);

  /// The next event object, or nothing after "[DONE]" or at the end of the body.
  asio::awaitable<std::optional<nlohmann::json>> next();
  /// Whether events that arrived with the last bytes are still waiting: a reader that reports
  /// progress once a batch waits until this is false.
  bool hasBuffered() const { return !queue_.empty(); }

  EventStream(std::unique_ptr<HTTPStream> http, const AIEngine& engine, const StreamLimits& limits)
      : http_(std::move(http)), engine_(engine), decoder_(AIChat::who(engine), limits) {}

 private:
  // A named type, not a lambda: a lambda kept in a coroutine frame has no linkage.
  struct Push {
    std::deque<nlohmann::json>* queue;
    void operator()(nlohmann::json&& event) const { queue->push_back(std::move(event)); }
  };

  std::unique_ptr<HTTPStream> http_;
  AIEngine engine_;
  EventDecoder decoder_;
  std::deque<nlohmann::json> queue_;
  // An error event, raised once the events decoded before it have been handed out.
  std::optional<AIFailure> failed_;
  std::string piece_;
};

/// The engine's key or token replaced in a text from the provider: some providers repeat a
/// refused key in their error message, which the user and the log would otherwise see.
std::string withoutSecret(std::string text, const AIEngine& engine);

}  // namespace quenvale
