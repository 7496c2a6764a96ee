#pragma once
// From the bytes of a chat answer to its event objects: data lines of the event stream decoded
// as JSON, "[DONE]" ending the stream, error events turned into failures. Pushed in pieces of
// any size; no I/O.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/ai/ai_failure.hpp"
#include "core/ai/sse_reader.hpp"

namespace quenvale {

class EventDecoder {
 public:
  /// `provider` names the provider in failures.
  EventDecoder(std::string provider, StreamLimits limits)
      : provider_(std::move(provider)), limits_(limits), reader_(limits.maxEventBytes) {}

  /// Calls `onEvent(json&&)` for each event object in `bytes`, in order. Stops at "[DONE]" (the
  /// rest is ignored). Throws AIFailure::http (status 500) for an error event and
  /// AIFailure::tooLong past a bound.
  template <class F>
  void feed(std::string_view bytes, F&& onEvent) {
    if (done_) return;
    if (bytes.size() > limits_.maxRoundBytes - std::min(received_, limits_.maxRoundBytes)) {
      throw AIFailure::tooLong(provider_, "round");
    }
    received_ += bytes.size();
    try {
      reader_.feed(bytes, [&](std::string_view payload) { handle(payload, onEvent); });
    } catch (const StreamLimitError& limit) {
      throw AIFailure::tooLong(provider_, limit.which);
    }
  }
  /// The end of the body.
  template <class F>
  void finish(F&& onEvent) {
    if (done_) return;
    try {
      reader_.finish([&](std::string_view payload) { handle(payload, onEvent); });
    } catch (const StreamLimitError& limit) {
      throw AIFailure::tooLong(provider_, limit.which);
    }
    done_ = true;
  }
  /// "[DONE]" arrived or the body ended.
  bool done() const { return done_; }
  const std::string& provider() const { return provider_; }

  /// The event object of one data payload, or a discarded value when it is none (not JSON, not
  /// an object). Throws AIFailure::http for an error event.
  static nlohmann::json decode(std::string_view payload, const std::string& provider);

 private:
  template <class F>
  void handle(std::string_view payload, F& onEvent) {
    if (done_) return;
    if (payload == "[DONE]") {
      done_ = true;
      return;
    }
    nlohmann::json event = decode(payload, provider_);
    if (!event.is_discarded()) onEvent(std::move(event));
  }

  std::string provider_;
  StreamLimits limits_;
  SSEReader reader_;
  std::size_t received_ = 0;
  bool done_ = false;
};

}  // namespace quenvale
