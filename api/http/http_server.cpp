// The connections of the HTTP server: accepting within the cap, reading requests under their
// time limits, answering them in order.

#include "api/http/http_server.hpp"

#include <sys/socket.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <limits>
#include <map>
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
  /// Whether it has sent a complete request (its next one has the idle time, not the head's).
  std::atomic<bool> servedOne{false};
  /// Where its request is: none under way (or its head is being read), its body being read, its
  /// handler running. Read by the acceptor to choose which connection gives way when the table
  /// is full.
  enum class Phase { waiting, body, handling };
  std::atomic<Phase> phase{Phase::waiting};
  /// The client its last authenticated request came from (`noClient`: none yet).
  static constexpr std::int64_t noClient = std::numeric_limits<std::int64_t>::min();
  std::atomic<std::int64_t> client{noClient};
  /// The client of the request under way (`noClient`: not authenticated).
  std::atomic<std::int64_t> requestClient{noClient};
  /// When the request under way began.
  std::atomic<Clock::rep> requestBegan{0};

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

/// After an answer given before a request's body was read, what the client still sends is read
/// and dropped up to this many bytes and for this long before the connection closes (see
/// closeAfterHead).
constexpr std::size_t lingerBytes = 256 * 1024;
/// A request refused from its head whose declared body is at most this long has it read past
/// and dropped (never kept), and its connection goes on; a longer one ends it.
constexpr std::uint64_t dropLimit = 1024 * 1024;
constexpr auto lingerTime = std::chrono::seconds(1);

/// The connection that gives way to a new one in a full table of `cap` (see
/// HTTPServerOptions::maxConnections for the order). Null when none may.
std::shared_ptr<Connection> connectionToClose(const std::set<std::shared_ptr<Connection>>& connections, std::size_t cap,
                                              Clock::duration stalledBodyTime, Clock::duration freshConnectionTime) {
  using Phase = Connection::Phase;
  // Whom each connection is held for: the client of its request, or of its last one while it
  // waits; the unauthenticated peers are one holder.
  const auto holder = [](const Connection& c) {
    return c.phase == Phase::waiting ? c.client.load() : c.requestClient.load();
  };
  std::map<std::int64_t, std::size_t> held;
  for (const auto& open : connections) ++held[holder(*open)];
  // The new connection's client is one more that waits for a share.
  const std::size_t clients = held.size() + 1;
  const auto now = Clock::now().time_since_epoch().count();
  const auto stalledBefore = now - std::chrono::duration_cast<Clock::duration>(stalledBodyTime).count();
  // A connection accepted a moment ago has had no time to send its first head: it gives way last
  // (a client's connection would otherwise lose its place to a flood's reconnection before its
  // request is read). Past that moment it stands as any other idle one.
  const auto freshAfter = Clock::now() - freshConnectionTime;
  // Smaller gives way first; nothing: this one may not.
  const auto standing = [&](const Connection& c) -> std::optional<std::tuple<int, std::size_t, Clock::rep>> {
    const auto phase = c.phase.load();
    const auto by = holder(c);
    const bool known = by != Connection::noClient;
    const auto lastActive = c.lastActive.load();
    if (phase == Phase::waiting) {
      if (!known && !c.servedOne && c.accepted > freshAfter) return std::tuple(5, 0, lastActive);
      if (!known) return std::tuple(0, 0, lastActive);
      return std::tuple(2, connections.size() - held[by], lastActive);
    }
    if (phase == Phase::body && !known) return std::tuple(1, 0, lastActive);
    if (phase == Phase::body && lastActive <= stalledBefore) return std::tuple(3, 0, lastActive);
    if (held[by] > 1 && held[by] * clients > cap) return std::tuple(4, connections.size() - held[by], -c.requestBegan);
    return std::nullopt;
  };
  std::shared_ptr<Connection> chosen;
  std::optional<std::tuple<int, std::size_t, Clock::rep>> chosenStanding;
  for (const auto& open : connections) {
    const auto s = standing(*open);
    if (s && (!chosen || *s < *chosenStanding)) {
      chosen = open;
      chosenStanding = s;
    }
  }
  return chosen;
}

/// Reserves room for request bodies in the server's budget; gives it back when destroyed.
class BodyRoom {
 public:
  BodyRoom(std::atomic<std::uint64_t>& held, std::atomic<std::uint64_t>& peak, std::uint64_t limit)
      : held_(held), peak_(peak), limit_(limit) {}
  ~BodyRoom() { release(); }
  BodyRoom(const BodyRoom&) = delete;
  BodyRoom& operator=(const BodyRoom&) = delete;

  /// Holds room for `bytes` in all (more than held already); false when the budget has none.
  bool reserve(std::uint64_t bytes) {
    if (bytes <= reserved_) return true;
    const std::uint64_t more = bytes - reserved_;
    std::uint64_t now = held_.load();
    do {
      if (now + more > limit_) return false;
    } while (!held_.compare_exchange_weak(now, now + more));
    reserved_ = bytes;
    std::uint64_t peak = peak_.load();
    while (now + more > peak && !peak_.compare_exchange_weak(peak, now + more)) {
    }
    return true;
  }
  void release() {
    held_.fetch_sub(reserved_);
    reserved_ = 0;
  }

 private:
  std::atomic<std::uint64_t>& held_;
  std::atomic<std::uint64_t>& peak_;
  std::uint64_t limit_;
  std::uint64_t reserved_ = 0;
};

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
  /// The connections' coroutines (two a connection) that have not ended, whether or not the
  /// connection is still in the table; run() waits for them once the server stops.
  std::size_t unfinished = 0;
  /// Cancelled when the last of them ends after the stop.
  asio::steady_timer allEnded;
  /// What the request bodies in flight hold, the most they held, and all they read.
  std::atomic<std::uint64_t> bodyBytesHeld{0}, bodyBytesPeak{0}, bodyBytesRead{0};

  Impl(asio::any_io_executor e, std::shared_ptr<const Router> r, HTTPServerOptions o)
      : executor(e),
        acceptorExecutor(o.oneThread ? e : asio::any_io_executor(asio::make_strand(e))),
        router(std::move(r)),
        options(std::move(o)),
        acceptor(acceptorExecutor),
        allEnded(acceptorExecutor, Clock::time_point::max()) {}

  /// One of the connections' coroutines has ended.
  void ended() {
    std::lock_guard lock(mutex);
    if (--unfinished == 0 && stopped)
      asio::post(acceptorExecutor, [self = shared_from_this()] { self->allEnded.cancel(); });
  }

  /// Returns once every connection has ended, its handler and the work it handed on with it.
  asio::awaitable<void> untilConnectionsEnded() {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        stopped = true;
        if (unfinished == 0) co_return;
      }
      // The cancel is posted to this executor: it cannot come between the check and the wait.
      co_await allEnded.async_wait(awaitTuple);
    }
  }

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
          std::move(socket), std::min({options.idleTimeout, options.headTimeout, options.requestTimeout,
                                       options.anonymousRequestTimeout, options.writeTimeout}));
      // Until its first request a connection has only the head's time: a program that opens
      // connections and sends nothing holds none of them for long.
      connection->deadline = connection->accepted + options.headTimeout;
      {
        std::lock_guard lock(mutex);
        ++counters.accepted;
        if (!stopped && connections.size() >= options.maxConnections) {
          // Idle sockets (or ones that only ask for the health check) must not lock clients out.
          if (auto giving = connectionToClose(connections, options.maxConnections, options.stalledBodyTime,
                                              options.freshConnectionTime)) {
            connections.erase(giving);
            ++counters.evicted;
            asio::post(giving->socket.get_executor(), [giving] { giving->close(); });
          }
        }
        if (stopped || connections.size() >= options.maxConnections) {
          ++counters.refusedOverCap;
          connection->close();
          continue;
        }
        connections.insert(connection);
        unfinished += 2;
      }
      auto strand = connection->socket.get_executor();
      asio::co_spawn(strand, watchdog(self, connection), [self](std::exception_ptr) { self->ended(); });
      asio::co_spawn(strand, serve(self, connection), [self](std::exception_ptr) { self->ended(); });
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
    // The route looks at each head before a byte of its body is read.
    reader.stopAfterHead();
    std::string pending;
    std::vector<char> chunk(16 * 1024);
    for (;;) {
      // One request: the idle limit until its first byte (the head's time since the connection
      // was accepted, for its first request), then the head and request limits.
      const bool first = !c.servedOne;
      c.setDeadline(first ? c.accepted + options.headTimeout : Clock::now() + options.idleTimeout);
      std::optional<Clock::time_point> started;
      BodyRoom room(bodyBytesHeld, bodyBytesPeak, options.maxBodyBytesInFlight);
      struct Busy {
        Connection& c;
        ~Busy() { c.phase = Connection::Phase::waiting; }
      } busy{c};
      RequestReader::Result result;
      // The answer of a request refused from its head, once its small body was read past.
      std::optional<HTTPResponse> refusal;
      // After the head is admitted the reader is pushed once more even with nothing pending: a
      // request without a body completes then.
      bool pushAgain = false;
      for (;;) {
        if (!pending.empty() || pushAgain) {
          pushAgain = false;
          if (!started) {
            started = Clock::now();
            c.requestBegan = started->time_since_epoch().count();
            c.setDeadline((first ? c.accepted : *started) + options.headTimeout);
          }
          const auto bodyBefore = reader.bodyBytesRead();
          result = reader.push(pending);
          bodyBytesRead += reader.bodyBytesRead() - bodyBefore;
          if (result.state == RequestReader::State::head) {
            pending.erase(0, result.consumed);
            auto verdict = co_await router->checkHead(reader.current());
            if (verdict.answer) {
              // A small body is read past (not kept) so that the connection can go on; a large
              // or chunked one is not read at all.
              // A client that waits for "100 Continue" sends no body: the answer ends it too.
              const auto declared = reader.declaredLength();
              if (reader.takeContinue() || !declared || *declared > dropLimit) {
                co_await closeAfterHead(c, std::move(*verdict.answer), chunk);
                co_return;
              }
              refusal = std::move(verdict.answer);
              reader.admit(std::nullopt, true);
              c.setDeadline(*started + options.anonymousRequestTimeout);
              pushAgain = true;
              continue;
            }
            if (verdict.client) c.client = *verdict.client;
            c.requestClient = verdict.client.value_or(Connection::noClient);
            if (const int status = reader.admit(verdict.bodyLimit)) {
              result = {RequestReader::State::failed, 0, status};
              break;
            }
            if (const auto declared = reader.declaredLength(); declared && !room.reserve(*declared)) {
              co_await closeAfterHead(c, busyResponse(), chunk);
              co_return;
            }
            c.phase = Connection::Phase::body;
            // A body that no check let in comes at once or not at all: it holds its slot briefly.
            c.setDeadline(*started + (verdict.client ? options.requestTimeout : options.anonymousRequestTimeout));
            if (reader.takeContinue() && !co_await writeAll(c, "HTTP/1.1 100 Continue\r\n\r\n")) co_return;
            pushAgain = true;
            continue;
          }
          if (result.state != RequestReader::State::needMore) {
            pending.erase(0, result.consumed);
            break;
          }
          pending.clear();
          // A chunked body declares no length: its room is taken as it grows.
          if (!room.reserve(reader.current().body.size())) {
            co_await closeAfterHead(c, busyResponse(), chunk);
            co_return;
          }
        }
        auto [error, count] = co_await c.socket.async_read_some(asio::buffer(chunk), awaitTuple);
        if (error) co_return;  // the client left, or a time limit closed the connection
        c.lastActive = Clock::now().time_since_epoch().count();
        pending.append(chunk.data(), count);
      }

      if (result.state == RequestReader::State::failed) {
        co_await closeAfterHead(c, Router::errorResponse(result.status, std::string(reasonPhrase(result.status)) + "."),
                                chunk);
        co_return;
      }

      HTTPRequest request = reader.take();
      c.servedOne = true;
      const bool keepAlive = request.keepAlive;
      if (refusal) {
        bool closing = !keepAlive;
        {
          std::lock_guard lock(mutex);
          ++counters.answeredFromHead;
          closing = closing || stopped;
        }
        if (!co_await writeAll(c, serialize(withServerName(std::move(*refusal)), closing)) || closing) co_return;
        continue;
      }
      // The handler may wait as long as it needs (a pairing question waits for the user), but
      // not for a client that has gone: it is then cancelled, so that work nobody waits for
      // stops, and the connection ends.
      c.setDeadline(never());
      c.phase = Connection::Phase::handling;
      auto presence = std::make_shared<ClientPresence>();
      request.presence = presence;
      auto outcome = co_await handle(c, std::move(request), presence);
      // The handler is done with the body.
      room.release();
      if (!outcome) {
        std::lock_guard lock(mutex);
        ++counters.abandoned;
        co_return;
      }
      HTTPResponse response = std::move(*outcome);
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

  static HTTPResponse busyResponse() {
    auto response = Router::errorResponse(503, "The server is busy with other large requests. Try again in a moment.");
    response.setHeader("Retry-After", "1");
    return response;
  }

  /// Answers a request refused before its body was read, then ends the connection. The client
  /// may still be sending that body: closing with its bytes unread would reset the connection,
  /// and the client could lose the answer with it. So the sending side is shut first and what
  /// still arrives is read and dropped, within a bound of bytes and time, before the close.
  asio::awaitable<void> closeAfterHead(Connection& c, HTTPResponse response, std::vector<char>& chunk) {
    {
      std::lock_guard lock(mutex);
      ++counters.answeredFromHead;
      if (response.status == 503) ++counters.refusedBusy;
    }
    if (!co_await writeAll(c, serialize(withServerName(std::move(response)), true))) co_return;
    std::error_code ignored;
    c.socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    c.setDeadline(Clock::now() + std::chrono::duration_cast<Clock::duration>(lingerTime));
    for (std::size_t dropped = 0; dropped < lingerBytes;) {
      auto [error, count] = co_await c.socket.async_read_some(asio::buffer(chunk), awaitTuple);
      if (error) break;
      dropped += count;
    }
  }

  /// One handler's run, begun on the connection's executor.
  struct HandlerRun {
    explicit HandlerRun(const asio::any_io_executor& executor) : ended(executor, Clock::time_point::max()) {}
    std::optional<HTTPResponse> response;
    bool done = false;
    asio::steady_timer ended;  ///< cancelled when the handler is done
    asio::cancellation_signal cancel;
  };

  static asio::awaitable<void> untilDone(HandlerRun& run) {
    while (!run.done) co_await run.ended.async_wait(awaitTuple);
  }

  /// The handler's answer, or nothing when the client left while it ran (it is then cancelled,
  /// and has ended). A handler that answers without waiting is done when it has begun: nothing
  /// of the client's could be learnt meanwhile, and no watch is set up. One that waits races
  /// the client's leaving.
  asio::awaitable<std::optional<HTTPResponse>> handle(Connection& c, HTTPRequest request,
                                                      std::shared_ptr<ClientPresence> presence) {
    const auto executor = co_await asio::this_coro::executor;
    auto run = std::make_shared<HandlerRun>(executor);
    asio::co_spawn(
        executor,
        [run, router = router, request = std::move(request)]() mutable -> asio::awaitable<void> {
          // Dispatching answers every failure of the handler itself.
          run->response = co_await router->dispatch(std::move(request));
          run->done = true;
          run->ended.cancel();
        },
        asio::bind_cancellation_slot(run->cancel.slot(), asio::detached));
    if (!run->done) {
      const auto first = co_await (untilDone(*run) || clientLeaves(c, *presence));
      if (first.index() != 0) {
        run->cancel.emit(asio::cancellation_type::all);
        co_await untilDone(*run);
        co_return std::nullopt;
      }
    }
    co_return std::move(run->response);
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
  // The stop closed every connection: their handlers are cancelled (work they handed to other
  // threads and that has not begun never begins) and end; until they have, what they use must
  // stay.
  co_await asio::co_spawn(impl->acceptorExecutor, impl->untilConnectionsEnded(), asio::use_awaitable);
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
  Counters counters = impl_->counters;
  counters.open = impl_->connections.size();
  counters.bodyBytesRead = impl_->bodyBytesRead;
  counters.bodyBytesPeak = impl_->bodyBytesPeak;
  return counters;
}

}  // namespace mailapi
