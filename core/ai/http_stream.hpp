#pragma once
// One HTTP exchange whose body is read piece by piece as it arrives, driven from a coroutine:
// libcurl's multi interface runs on the awaiting executor, with no thread of its own. Waiting
// for bytes is one Asio wait, so cancelling the awaiting coroutine ends the wait at once; the
// stream's destructor then closes the connection.
//
// The time-out is an idle time-out: the exchange fails with TransferError::timedOut when no byte
// arrives for that long (while connecting, waiting for the head, or in the body), however long
// the whole answer takes. Nothing is shared with other streams: no cookies, no cache, no
// connection reuse, no proxy.
//
// The awaiting executor must run one handler at a time (a strand or a one-thread io_context).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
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

class HTTPStream {
 public:
  struct Options {
    /// Certificates to trust instead of the system store (tests use their own CA).
    std::optional<std::string> caFile;
  };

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

  struct State;

 private:
  explicit HTTPStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quenvale
