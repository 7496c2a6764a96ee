#pragma once
// One HTTP exchange whose body is read piece by piece as it arrives, driven from a coroutine:
// libcurl's multi interface runs on the awaiting executor, with no thread of its own. Waiting
// for bytes is one Asio wait, so cancelling the awaiting coroutine ends the wait at once; the
// stream's destructor then closes the connection.
//
// The time-out is an idle time-out: the exchange fails with TransferError::timedOut when no byte
// arrives for that long (while connecting, waiting for the head, or in the body); a reader that
// tells bytes that carry something from bytes that do not (an event stream's keep-alive
// comments) restarts it itself instead. A deadline, when given, bounds the whole exchange.
// Nothing is shared with other streams: no cookies, no cache, no connection reuse, no proxy.
//
// The awaiting executor must run one handler at a time (a strand or a one-thread io_context).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/support/http_client.hpp"

namespace quenvale {

/// A failed transfer, with the few causes the chat layer tells apart.
class TransferError : public HTTPError {
 public:
  enum class Cause { cannotConnect, cannotFindHost, timedOut, connectionLost, other };
  TransferError(Cause cause, const std::string& message)
      : HTTPError(cause == Cause::timedOut ? Kind::timedOut : Kind::transport, message), cause_(cause) {}
  Cause cause() const { return cause_; }

 private:
  Cause cause_;
};

/// How an HTTPStream runs.
struct HTTPStreamOptions {
  /// Certificates to trust instead of the system store (tests use their own CA).
  std::optional<std::string> caFile;
  /// The idle time-out of the body restarts only when the reader calls progressed(), not at
  /// every byte.
  bool idleUntilProgress = false;
  /// The exchange fails with TransferError::timedOut once `clock` reads this point or later.
  /// Checked whenever the transfer wakes: at every arrival, and at the latest when the idle
  /// time-out runs out.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  /// The clock of the deadline; the steady clock when not set.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

class HTTPStream {
 public:
  using Options = HTTPStreamOptions;

  /// Sends the request and waits for the head of the answer (the request's `timeout` is the idle
  /// time-out). Throws TransferError, or asio's operation_aborted when the awaiting coroutine is
  /// cancelled.
  static asio::awaitable<std::unique_ptr<HTTPStream>> open(HTTPRequest request, Options options = {});

  ~HTTPStream();
  HTTPStream(const HTTPStream&) = delete;
  HTTPStream& operator=(const HTTPStream&) = delete;

  /// The status code of the answer.
  long status() const;

  /// Replaces `piece` with the next bytes of the body, as soon as some are there: false at the
  /// end of the body. Throws like `open`.
  asio::awaitable<bool> read(std::string& piece);

  /// The bytes read carried something: the idle time-out starts again (idleUntilProgress).
  void progressed();

  struct State;

 private:
  explicit HTTPStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quenvale
