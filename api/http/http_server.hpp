#pragma once
// A small HTTP/1.1 server on Asio for the loopback API: one coroutine per connection, requests
// read with RequestReader and answered by a Router, keep-alive and pipelining, and the limits
// that keep one client from holding the server: a cap on open connections, time limits on an
// idle connection, on a request's head and on its whole body, and the reader's size limits.
//
// It binds only loopback addresses. On a multi-threaded executor every connection runs on a
// strand of its own, so handlers of different connections may run at once. On an executor that
// runs on one thread (`oneThread`) the connections share it without strands: a request is read,
// answered and written without a hand-off between threads.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "api/http/request_reader.hpp"
#include "api/http/router.hpp"

namespace mailapi {

struct HTTPServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  ///< 0: any free port (tests)
  int backlog = 256;
  bool reuseAddress = true;
  /// Sent in the "Server" field of every answer; empty: none.
  std::string serverName;
  HTTPLimits limits;
  /// At most this many connections are open. When a new one finds the table full, an open one
  /// gives way to it, in this order: one with no request under way that made no request a
  /// route's head check authenticated (sent nothing, or only health checks); one reading the
  /// body of a request that was not authenticated; one with no request under way of the client
  /// that holds the most connections; one whose body has stalled (nothing arrived for
  /// `stalledBodyTime`); of these, the one idle longest. Last, one busy with a request of the
  /// client (the unauthenticated peers counting as one) that holds more than a fair share of the
  /// table (its size over the number of clients, the new one counted): the one whose request
  /// began last. Then one accepted less than `freshConnectionTime` ago that has sent no request
  /// yet, the oldest. When none of these is open, the new one is closed at once.
  std::size_t maxConnections = 256;
  /// The bodies of the requests being read and handled hold at most this many bytes together.
  /// A request whose declared body would go past it is answered 503 from its head, a chunked one
  /// once it does; neither body is read on.
  std::size_t maxBodyBytesInFlight = 96 * 1024 * 1024;
  /// A connection with no request under way is closed after this long.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(30)};
  /// A request's head must be complete this long after its first byte arrived; a connection's
  /// first request's head, this long after the connection was accepted (a client sends it at
  /// once).
  std::chrono::milliseconds headTimeout{std::chrono::seconds(10)};
  /// The whole request, body included, must be complete this long after its first byte.
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(60)};
  /// The same for a request whose head no route's check authenticated, and for the small body
  /// of a request refused from its head: such a body comes with its head from a real client.
  std::chrono::milliseconds anonymousRequestTimeout{std::chrono::seconds(3)};
  /// A request's body from which nothing arrived for this long has stalled: its connection may
  /// give way to a new one when the table is full.
  std::chrono::milliseconds stalledBodyTime{std::chrono::seconds(2)};
  /// A connection accepted this recently that has sent no request yet gives way last when the
  /// table is full: a client's new connection is not lost to the next newcomer before its
  /// request is read.
  std::chrono::milliseconds freshConnectionTime{std::chrono::seconds(1)};
  /// An answer must be written within this long.
  std::chrono::milliseconds writeTimeout{std::chrono::seconds(30)};
  /// The executor runs its handlers on one thread only (an io_context run by one thread): the
  /// connections need no strands of their own.
  bool oneThread = false;
};

class HTTPServer {
 public:
  struct Counters {
    std::size_t open = 0;  ///< connections open now
    std::size_t accepted = 0;
    std::size_t refusedOverCap = 0;    ///< closed at once: too many open connections
    std::size_t evicted = 0;           ///< closed to make room for a new connection
    std::size_t timedOut = 0;          ///< closed by a time limit
    std::size_t requests = 0;          ///< requests answered
    std::size_t abandoned = 0;         ///< requests whose client left before the answer (handler cancelled)
    std::size_t answeredFromHead = 0;  ///< answered before their body was read (a refusal)
    std::size_t refusedBusy = 0;       ///< answered 503: their bodies would hold too much at once
    std::uint64_t bodyBytesRead = 0;   ///< bytes of request bodies read
    std::uint64_t bodyBytesPeak = 0;   ///< the most the bodies in flight held together
  };

  HTTPServer(asio::any_io_executor executor, std::shared_ptr<const Router> router, HTTPServerOptions options);
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  /// Binds and listens. Throws std::system_error (for example "Address already in use") and
  /// std::invalid_argument for an address that is not a loopback one.
  void listen();
  /// The port listened on (after listen()).
  std::uint16_t port() const;
  /// Accepts connections until stop() or cancellation; each is served on its own. Returns once
  /// the connections have ended too.
  asio::awaitable<void> run();
  /// Closes the listening socket and every open connection. May be called from any thread.
  void stop();

  std::size_t openConnections() const;
  Counters counters() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace mailapi
