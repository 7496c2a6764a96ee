// The connections of the HTTP server: accepting within the cap, reading requests under their
// time limits, answering them in order.

#include "api/http/http_server.hpp"

#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>

#include "api/http/http_log.hpp"

namespace mailapi {

namespace http_server_detail {

using Clock = std::chrono::steady_clock;
constexpr auto awaitTuple = asio::experimental::as_tuple(asio::use_awaitable);

struct Connection {
  asio::ip::tcp::socket socket;
  asio::steady_timer timer;
  Clock::time_point deadline;
  /// The time the watchdog's timer is set for.
  Clock::time_point armed = Clock::time_point::max();
  /// The longest the watchdog sleeps: the shortest of the time limits. Every limit a request
  /// sets is then no earlier than the watchdog's next wake-up, so that requests on a kept-alive
  /// connection move the limit without touching the timer.
  Clock::duration nap;

  /// When the connection was accepted.
  Clock::time_point accepted = Clock::now();
  /// When its last bytes arrived (or it was accepted); read by the acceptor to find the longest
  /// idle connection when the table is full.
  std::atomic<Clock::rep> lastActive{Clock::now().time_since_epoch().count()};
  /// Whether it has sent a complete request: such a connection is a client's, kept when the
  /// table is full.
  std::atomic<bool> servedOne{false};

  Connection(asio::ip::tcp::socket s, Clock::duration shortestLimit)
      : socket(std::move(s)), timer(socket.get_executor()), nap(shortestLimit) {}

  /// Moves the time limit. A request moves it several times; only an earlier limit than the
  /// watchdog's wake-up wakes it at once; it takes up a later one when its timer runs out.
  void setDeadline(Clock::time_point at) {
    deadline = at;
    if (at < armed) timer.cancel();
  }
  void close() {
    std::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    timer.cancel();
  }
};

/// Time limits far in the future stand for "none": the timer's own arithmetic stays in range.
Clock::time_point never() { return Clock::now() + std::chrono::hours(24 * 365); }

}  // namespace http_server_detail

using namespace http_server_detail;
using namespace asio::experimental::awaitable_operators;

struct HTTPServer::Impl : std::enable_shared_from_this<Impl> {
  asio::any_io_executor executor;
  /// The acceptor's: a strand of its own, or the executor itself when it runs on one thread.
  asio::any_io_executor acceptorExecutor;
  std::shared_ptr<const Router> router;
  HTTPServerOptions options;
  asio::ip::tcp::acceptor acceptor;

  mutable std::mutex mutex;
  std::set<std::shared_ptr<Connection>> connections;
  Counters counters;
  bool stopped = false;

  Impl(asio::any_io_executor e, std::shared_ptr<const Router> r, HTTPServerOptions o)
      : executor(e),
        acceptorExecutor(o.oneThread ? e : asio::any_io_executor(asio::make_strand(e))),
        router(std::move(r)),
        options(std::move(o)),
        acceptor(acceptorExecutor) {}

  asio::awaitable<void> acceptLoop() {
    auto self = shared_from_this();
    for (;;) {
      asio::ip::tcp::socket socket(options.oneThread ? executor : asio::any_io_executor(asio::make_strand(executor)));
      auto [error] = co_await acceptor.async_accept(socket, awaitTuple);
      if (error) {
        if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        // Out of descriptors or a connection reset before it was taken: wait a moment rather
        // than spin, then go on accepting.
        httpLog().error("Accepting a connection failed: {}", {quenvale::pub(error.message())});
        asio::steady_timer pause(acceptorExecutor, std::chrono::milliseconds(50));
        co_await pause.async_wait(awaitTuple);
        continue;
      }
      // Writes are tried at once before waiting (see writeBuffers): they must not block.
      std::error_code nonBlocking;
      socket.non_blocking(true, nonBlocking);
      // An answer goes out in one gathered write; its last part must not wait for the client's
      // acknowledgement of the ones before.
      socket.set_option(asio::ip::tcp::no_delay(true), nonBlocking);
      auto connection = std::make_shared<Connection>(
          std::move(socket),
          std::min({options.idleTimeout, options.headTimeout, options.requestTimeout, options.writeTimeout}));
      // Until its first request a connection has only the head's time: a program that opens
      // connections and sends nothing holds none of them for long.
      connection->deadline = connection->accepted + options.headTimeout;
      {
        std::lock_guard lock(mutex);
        ++counters.accepted;
        if (!stopped && connections.size() >= options.maxConnections) {
          // Room is made by closing the connection idle longest of those that have not sent a
          // whole request; connections of clients that have are kept.
          std::shared_ptr<Connection> idlest;
          for (const auto& open : connections)
            if (!open->servedOne && (!idlest || open->lastActive < idlest->lastActive)) idlest = open;
          if (idlest) {
            connections.erase(idlest);
            ++counters.evicted;
            asio::post(idlest->socket.get_executor(), [idlest] { idlest->close(); });
          }
        }
        if (stopped || connections.size() >= options.maxConnections) {
          ++counters.refusedOverCap;
          connection->close();
          continue;
        }
        connections.insert(connection);
      }
      auto strand = connection->socket.get_executor();
      asio::co_spawn(strand, watchdog(self, connection), asio::detached);
      asio::co_spawn(strand, serve(self, connection), asio::detached);
    }
  }

  static asio::awaitable<void> watchdog(std::shared_ptr<Impl> self, std::shared_ptr<Connection> c) {
    while (c->socket.is_open()) {
      c->armed = std::min(c->deadline, Clock::now() + c->nap);
      c->timer.expires_at(c->armed);
      co_await c->timer.async_wait(awaitTuple);
      if (!c->socket.is_open()) break;
      if (Clock::now() >= c->deadline) {
        {
          std::lock_guard lock(self->mutex);
          ++self->counters.timedOut;
        }
        c->close();
        break;
      }
    }
  }

  asio::awaitable<bool> writeAll(Connection& c, const std::string& bytes) {
    return writeBuffers(c, std::array{asio::buffer(bytes)});
  }
  /// Writes what the socket takes at once without waiting, the rest asynchronously under the
  /// write limit. An asynchronous write that completes at once still posts its completion, which
  /// wakes another of the pool's threads to resume the connection; most answers fit in the
  /// socket's buffer and need no such trip.
  template <std::size_t N>
  asio::awaitable<bool> writeBuffers(Connection& c, std::array<asio::const_buffer, N> buffers) {
    std::error_code error;
    std::size_t written = asio::write(c.socket, buffers, error);
    if (!error) co_return true;
    if (error != asio::error::would_block && error != asio::error::try_again) co_return false;
    for (auto& buffer : buffers) {
      const auto skipped = std::min(written, buffer.size());
      buffer += skipped;
      written -= skipped;
    }
    const auto before = c.deadline;
    c.setDeadline(Clock::now() + options.writeTimeout);
    std::tie(error, written) = co_await asio::async_write(c.socket, buffers, awaitTuple);
    c.setDeadline(before);
    co_return !error;
  }

  static asio::awaitable<void> serve(std::shared_ptr<Impl> self, std::shared_ptr<Connection> c) {
    co_await self->serveRequests(*c);
    c->close();
    std::lock_guard lock(self->mutex);
    self->connections.erase(c);
  }

  asio::awaitable<void> serveRequests(Connection& c) {
    RequestReader reader(options.limits,
                         [router = router](const HTTPRequest& head) { return router->bodyLimit(head); });
    std::string pending;
    std::vector<char> chunk(16 * 1024);
    for (;;) {
      // One request: the idle limit until its first byte (the head's time since the connection
      // was accepted, for its first request), then the head and request limits.
      const bool first = !c.servedOne;
      c.setDeadline(first ? c.accepted + options.headTimeout : Clock::now() + options.idleTimeout);
      std::optional<Clock::time_point> started;
      RequestReader::Result result;
      for (;;) {
        if (!pending.empty()) {
          if (!started) {
            started = Clock::now();
            c.setDeadline((first ? c.accepted : *started) + options.headTimeout);
          }
          result = reader.push(pending);
          if (result.state != RequestReader::State::needMore) {
            pending.erase(0, result.consumed);
            break;
          }
          pending.clear();
          if (reader.headRead()) c.setDeadline(*started + options.requestTimeout);
          if (reader.takeContinue() && !co_await writeAll(c, "HTTP/1.1 100 Continue\r\n\r\n")) co_return;
        }
        auto [error, count] = co_await c.socket.async_read_some(asio::buffer(chunk), awaitTuple);
        if (error) co_return;  // the client left, or a time limit closed the connection
        c.lastActive = Clock::now().time_since_epoch().count();
        pending.append(chunk.data(), count);
      }

      if (result.state == RequestReader::State::failed) {
        auto response = Router::errorResponse(result.status, std::string(reasonPhrase(result.status)) + ".");
        co_await writeAll(c, serialize(withServerName(std::move(response)), true));
        co_return;
      }

      HTTPRequest request = reader.take();
      c.servedOne = true;
      const bool keepAlive = request.keepAlive;
      // The handler may wait as long as it needs (a pairing question waits for the user), but
      // not for a client that has gone: it is then cancelled, so that work nobody waits for
      // stops, and the connection ends.
      c.setDeadline(never());
      auto presence = std::make_shared<ClientPresence>();
      request.presence = presence;
      auto outcome = co_await (router->dispatch(std::move(request)) || clientLeaves(c, *presence));
      if (outcome.index() != 0) {
        std::lock_guard lock(mutex);
        ++counters.abandoned;
        co_return;
      }
      HTTPResponse response = std::move(std::get<0>(outcome));
      bool closing = !keepAlive;
      {
        std::lock_guard lock(mutex);
        ++counters.requests;
        closing = closing || stopped;
      }
      // The head and the body as two buffers: the body, often the largest part, is not copied
      // behind the head first.
      const HTTPResponse answer = withServerName(std::move(response));
      const std::string head = serializeHead(answer, closing);
      if (!co_await writeBuffers(c, std::array{asio::buffer(head), asio::buffer(answer.body)}) || closing) co_return;
    }
  }

  /// Ends when the client has closed the connection or reset it while its request is handled
  /// (never while it is only sending more: its next request waits unread).
  static asio::awaitable<void> clientLeaves(Connection& c, ClientPresence& presence) {
    for (;;) {
      auto [error] = co_await c.socket.async_wait(asio::ip::tcp::socket::wait_read, awaitTuple);
      // Cancelled: the answer came first.
      if (error == asio::error::operation_aborted && c.socket.is_open()) co_return;
      char byte = 0;
      const auto peeked = error ? -1 : ::recv(c.socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (error || peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        // Work handed to other threads learns it there; this thread's is cancelled on return.
        presence.leave();
        co_return;
      }
      if (peeked > 0) {
        // A pipelined request: whether the client is still there shows only once it is read.
        asio::steady_timer never(c.socket.get_executor(), Clock::time_point::max());
        co_await never.async_wait(awaitTuple);
        co_return;
      }
    }
  }

  HTTPResponse withServerName(HTTPResponse response) const {
    if (!options.serverName.empty() && !response.header("Server")) response.setHeader("Server", options.serverName);
    return response;
  }
};

HTTPServer::HTTPServer(asio::any_io_executor executor, std::shared_ptr<const Router> router, HTTPServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(router), std::move(options))) {}

HTTPServer::~HTTPServer() { stop(); }

void HTTPServer::listen() {
  const auto address = asio::ip::make_address(impl_->options.address);
  // The API is for programs of this machine only.
  if (!address.is_loopback()) throw std::invalid_argument("The API server listens on loopback addresses only.");
  const asio::ip::tcp::endpoint endpoint(address, impl_->options.port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol());
  if (impl_->options.reuseAddress) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  try {
    acceptor.bind(endpoint);
    acceptor.listen(impl_->options.backlog);
  } catch (...) {
    std::error_code ignored;
    acceptor.close(ignored);
    throw;
  }
}

std::uint16_t HTTPServer::port() const {
  std::error_code error;
  const auto endpoint = impl_->acceptor.local_endpoint(error);
  return error ? 0 : endpoint.port();
}

asio::awaitable<void> HTTPServer::run() {
  auto impl = impl_;
  co_await asio::co_spawn(impl->acceptorExecutor, impl->acceptLoop(), asio::use_awaitable);
}

void HTTPServer::stop() {
  auto impl = impl_;
  std::set<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(impl->mutex);
    impl->stopped = true;
    open = impl->connections;
  }
  asio::post(impl->acceptorExecutor, [impl] {
    std::error_code ignored;
    impl->acceptor.close(ignored);
  });
  for (const auto& connection : open)
    asio::post(connection->socket.get_executor(), [connection] { connection->close(); });
}

std::size_t HTTPServer::openConnections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}

HTTPServer::Counters HTTPServer::counters() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->counters;
}

}  // namespace mailapi
