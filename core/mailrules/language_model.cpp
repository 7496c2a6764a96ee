/*
 * Bounds a model call by a timer: the call runs as its own coroutine while the caller waits on the
 * timer, and whichever ends first wakes the caller. The two sides share a PendingAnswer, whose
 * `done` flag tells an ended call from a time-out or cancellation.
 */
#include "core/mailrules/language_model.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quenvale {

// The co_return after the throw makes this a coroutine, so the error appears when the result is
// awaited, not at the call.
asio::awaitable<nlohmann::json> UnavailableLanguageModel::respond(std::string, std::string, GenerationSchema) {
  throw LanguageModelError("The on-device language model is not available on this platform.");
  co_return nlohmann::json();
}

namespace {

// Held by shared pointer, because a call that outlasts the wait still writes here when it ends.
struct PendingAnswer {
  explicit PendingAnswer(asio::any_io_executor executor) : wake(std::move(executor)) {}
  asio::steady_timer wake;
  asio::cancellation_signal cancel;
  bool done = false;
  std::optional<nlohmann::json> answer;
};

}  // namespace

asio::awaitable<std::optional<nlohmann::json>> respondWithin(std::shared_ptr<OnDeviceLanguageModel> model,
                                                             asio::any_io_executor executor, std::string instructions,
                                                             std::string prompt, GenerationSchema schema,
                                                             std::chrono::steady_clock::duration timeout) {
  auto pending = std::make_shared<PendingAnswer>(executor);
  pending->wake.expires_after(timeout);
  // The call runs on its own; only its completion handler touches `pending`, on `executor`.
  asio::co_spawn(executor, model->respond(std::move(instructions), std::move(prompt), std::move(schema)),
                 asio::bind_cancellation_slot(pending->cancel.slot(),
                                              [pending, model](std::exception_ptr error, nlohmann::json content) {
                                                pending->done = true;
                                                if (!error) pending->answer = std::move(content);
                                                pending->wake.cancel();
                                              }));
  // If the call has already ended, its wake.cancel() found no waiter, and waiting now would last
  // the full timeout.
  if (!pending->done) {
    try {
      std::error_code ignored;
      co_await pending->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    } catch (const std::system_error&) {
      // The awaiting coroutine was cancelled before the wait began.
    }
  }
  if (!pending->done) {
    // Timed out or cancelled: tell the call, and go on without it.
    pending->cancel.emit(asio::cancellation_type::terminal);
    co_return std::nullopt;
  }
  // Empty when the call ended with an error.
  co_return pending->answer;
}

}  // namespace quenvale
