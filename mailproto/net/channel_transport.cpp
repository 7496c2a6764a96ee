// The socket side of a channel: connecting, reading, writing, the TLS stage and closing.
#include <arpa/inet.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <deque>

#include "mailproto/net/channel.hpp"
#include "mailproto/net/detail/event_loop_impl.hpp"

namespace tarnwick::net {

namespace {

std::exception_ptr closedError() {
  return std::make_exception_ptr(
      ChannelError(ChannelError::Kind::ioOnClosedChannel, "I/O on closed channel (channel is not active)"));
}

// "[::1]" becomes "::1". The size check keeps a lone "[" from being cut, and a host with only one
// bracket is returned unchanged.
std::string stripBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Builds the client context for one TLS stage, with verification of the server's certificate
// turned on. A configured CA file takes the place of the system's certificates; the two are not
// combined. A failure to load either is thrown as a tlsConfiguration error, which addTLSClient()
// turns into a failed future.
std::unique_ptr<asio::ssl::context> makeContext(const TLSConfiguration& configuration) {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* handle = context->native_handle();
  SSL_CTX_set_min_proto_version(handle,
                                configuration.minimumVersion == TLSVersion::tls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression);
  context->set_verify_mode(asio::ssl::verify_peer);
  std::error_code ec;
  if (configuration.caFile) {
    context->load_verify_file(configuration.caFile->string(), ec);
    if (ec) {
      throw ChannelError(ChannelError::Kind::tlsConfiguration,
                         "cannot load CA file " + configuration.caFile->string() + ": " + ec.message(), ec);
    }
  } else {
    context->set_default_verify_paths(ec);
    if (ec) {
      throw ChannelError(ChannelError::Kind::tlsConfiguration,
                         "cannot load the system's trusted certificates: " + ec.message(), ec);
    }
  }
  return context;
}

// Bytes and promise move between the queues as one unit, so a result is reported for the message
// it belongs to.
struct PendingWrite {
  ByteBuffer bytes;
  Promise<void> promise;
};

}  // namespace

// Gives the host without brackets when it parses as an IPv4 or IPv6 address, and nothing for a
// name: "[::1]" yields "::1", "mail.example" yields nullopt. addTLSClient() uses the answer to
// choose between matching an address and matching a host name.
std::optional<std::string> addressLiteral(const std::string& host) {
  const std::string text = stripBrackets(host);
  // in6_addr is the larger of the two results, so one buffer serves both calls.
  unsigned char buffer[sizeof(in6_addr)];
  if (::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1) {
    return text;
  }
  return std::nullopt;
}

struct Channel::Transport {
  explicit Transport(asio::io_context& io) : socket(io), resolver(io) {}

  enum class State { fresh, connecting, active, closed };
  // requested: waiting until no read or write is in flight on the plain socket
  enum class Tls { none, requested, handshaking, established };

  asio::ip::tcp::socket socket;
  asio::ip::tcp::resolver resolver;
  std::unique_ptr<asio::ssl::context> sslContext;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> ssl;  // declared after what it uses

  // Moves forward only: fresh, connecting, active, closed, where a failure may skip straight to
  // closed. Nothing leaves closed, so late callbacks need only test for it.
  State state = State::fresh;
  // Mirrors whether state is active, for isActive() on other threads; state itself is not atomic
  // and belongs to the loop.
  std::atomic<bool> active{false};
  // While this is requested or handshaking, startReading() and kickWrites() start nothing, which
  // keeps the socket free for the handshake.
  Tls tls = Tls::none;
  std::string tlsHost;
  // Remembers a failed TLS setup from the initializer, which may not look at the future it got.
  // connect() fails with this error instead of going on without TLS.
  std::exception_ptr tlsSetupError;
  std::optional<Promise<void>> tlsPromise;
  std::optional<Scheduled<void>> tlsTimeout;

  std::optional<Promise<std::shared_ptr<Channel>>> connectPromise;
  std::optional<Scheduled<void>> connectTimeout;
  // Tried in order by tryEndpoint(); holds a single entry when the host is an address literal.
  std::vector<asio::ip::tcp::endpoint> endpoints;
  std::error_code lastConnectError;
  ConnectOptions options;

  bool readInFlight = false;
  // Keeps repeated calls of maybeStartHandshake() from cancelling the same read again;
  // startReading() resets it.
  bool readCancelRequested = false;
  bool readSuspendedUntilTLS = false;
  bool writeInFlight = false;
  std::array<char, 16384> readBuffer{};
  // Messages stay here until a flush moves them to the second queue, and only that one is sent.
  std::deque<PendingWrite> unflushed;
  std::deque<PendingWrite> flushed;  // the front one is being written while writeInFlight

  std::optional<Promise<void>> closePromise;
};

namespace {}  // namespace

// All operations below run on the channel's loop; callbacks hold the channel alive.
struct detail::ChannelOps {
  static void failConnect(Channel& ch, Channel::Transport& t, std::exception_ptr error);
  static void tryEndpoint(const std::shared_ptr<Channel>& ch, std::size_t index);
  static void onConnected(const std::shared_ptr<Channel>& ch);
  static void becomeActive(const std::shared_ptr<Channel>& ch);
  static void maybeStartHandshake(const std::shared_ptr<Channel>& ch);
  static void onHandshake(const std::shared_ptr<Channel>& ch, std::error_code ec);
  static void startReading(const std::shared_ptr<Channel>& ch);
  static void onRead(const std::shared_ptr<Channel>& ch, std::error_code ec, std::size_t n);
  static void kickWrites(const std::shared_ptr<Channel>& ch);
  static void onWrite(const std::shared_ptr<Channel>& ch, std::error_code ec);
  static void failAndClose(const std::shared_ptr<Channel>& ch, std::exception_ptr error);
  static void failWrites(Channel::Transport& t);
};

using Ops = detail::ChannelOps;

// ---- channel basics -----------------------------------------------------------------------

Channel::Channel(std::shared_ptr<EventLoop> loop)
    : loop_(std::move(loop)),
      pipeline_(new ChannelPipeline(*this)),
      transport_(std::make_unique<Transport>(loop_->impl().io)) {
  // Made with the channel, so closeFuture() can be asked for at any time, even before connect().
  transport_->closePromise.emplace(loop_->makePromise<void>());
}

Channel::~Channel() {
  // Anything still waiting learns that the channel is gone.
  if (transport_->connectPromise) transport_->connectPromise->fail(closedError());
  if (transport_->tlsPromise) transport_->tlsPromise->fail(closedError());
  for (auto& w : transport_->unflushed) w.promise.fail(closedError());
  for (auto& w : transport_->flushed) w.promise.fail(closedError());
  transport_->closePromise->succeed();
}

// Channels have to be owned by a shared_ptr, because their methods call shared_from_this(); the
// private constructor leaves this as the way to get one.
std::shared_ptr<Channel> Channel::create(std::shared_ptr<EventLoop> loop) {
  return std::shared_ptr<Channel>(new Channel(std::move(loop)));
}

bool Channel::isActive() const noexcept { return transport_->active.load(); }

void Channel::write(std::any message, Promise<void> promise) {
  if (loop_->inEventLoop()) {
    pipeline_->write(std::move(message), std::move(promise));
    return;
  }
  loop_->execute([self = shared_from_this(), message = std::move(message), promise]() mutable {
    self->pipeline_->write(std::move(message), std::move(promise));
  });
}

void Channel::flush() {
  if (loop_->inEventLoop()) {
    pipeline_->flush();
    return;
  }
  loop_->execute([self = shared_from_this()] { self->pipeline_->flush(); });
}

Future<void> Channel::writeAndFlush(std::any message) {
  Promise<void> promise = loop_->makePromise<void>();
  write(std::move(message), promise);
  flush();
  return promise.future();
}

Future<void> Channel::close() {
  if (loop_->inEventLoop()) {
    closeOnLoop(nullptr);
  } else {
    loop_->execute([self = shared_from_this()] { self->closeOnLoop(nullptr); });
  }
  return closeFuture();
}

Future<void> Channel::closeFuture() const { return transport_->closePromise->future(); }

void Channel::transportWrite(std::any message, Promise<void> promise) {
  auto& t = *transport_;
  // Only a closed channel refuses here. Writes made before the connection is up are queued and go
  // out after becomeActive().
  if (t.state == Transport::State::closed) {
    promise.fail(closedError());
    return;
  }
  auto* bytes = std::any_cast<ByteBuffer>(&message);
  // The pointer form of any_cast gives null for another type instead of throwing. Only this
  // message fails; the channel stays open and other writes go on.
  if (!bytes) {
    promise.fail(ChannelError(
        ChannelError::Kind::unsupportedMessage,
        std::string("outbound message reached the socket as ") + message.type().name() + ", not as bytes"));
    return;
  }
  t.unflushed.push_back({std::move(*bytes), std::move(promise)});
}

// Takes everything queued so far, in order; what is written later needs another flush. Flushing
// early is allowed, as kickWrites() does nothing until the channel is active and is called again
// then.
void Channel::transportFlush() {
  auto& t = *transport_;
  while (!t.unflushed.empty()) {
    t.flushed.push_back(std::move(t.unflushed.front()));
    t.unflushed.pop_front();
  }
  Ops::kickWrites(shared_from_this());
}

void Channel::closeOnLoop(std::exception_ptr error) {
  auto& t = *transport_;
  if (t.state == Transport::State::closed) return;
  // A channel that never became active has a connect to fail and no channelInactive to report, so
  // failConnect() ends it. This is the only use of the error argument.
  if (t.state == Transport::State::fresh || t.state == Transport::State::connecting) {
    Ops::failConnect(*this, t, error ? error : closedError());
    return;
  }
  auto self = shared_from_this();  // handlers may drop the last outside reference
  // Set before any callback runs: a promise callback or handler below that calls close() again
  // returns at once, and one that writes gets an error.
  t.state = Transport::State::closed;
  t.active = false;
  if (t.tlsTimeout) t.tlsTimeout->cancel();
  std::error_code ignored;
  t.socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  t.socket.close(ignored);
  if (t.tlsPromise) t.tlsPromise->fail(closedError());
  Ops::failWrites(t);
  // The handlers hear of the close while they are still installed and are removed after that.
  // closePromise comes last, so whoever waits for it finds the pipeline already emptied.
  pipeline_->fireChannelInactive();
  pipeline_->teardown();
  t.closePromise->succeed();
}

// ---- TLS ----------------------------------------------------------------------------------

Future<void> Channel::addTLSClient(const TLSConfiguration& configuration, const std::string& host) {
  // Configuration and host are captured by value, since the lambda may run on the loop after the
  // caller's references have ended.
  auto run = [self = shared_from_this(), configuration, host]() -> Future<void> {
    auto& t = *self->transport_;
    Promise<void> promise = self->loop_->makePromise<void>();
    if (t.state == Transport::State::closed) {
      promise.fail(closedError());
      return promise.future();
    }
    if (t.tls != Transport::Tls::none) {
      promise.fail(ChannelError(ChannelError::Kind::invalidState, "the channel has a TLS stage already"));
      return promise.future();
    }
    try {
      if (host.empty()) {
        throw ChannelError(ChannelError::Kind::tlsConfiguration,
                           "TLS needs the server's host name to verify its certificate");
      }
      auto context = makeContext(configuration);
      auto stream = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(t.socket, *context);
      SSL* ssl = stream->native_handle();
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
      bool ok;
      if (auto literal = addressLiteral(host)) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(param, literal->c_str()) == 1;
      } else {
        // Refuses wildcards for part of a label, such as "m*.example.com", while "*.example.com"
        // still matches a single label.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        ok = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
             X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
      }
      if (!ok) {
        throw ChannelError(ChannelError::Kind::tlsConfiguration, "cannot use \"" + host + "\" as TLS server name");
      }
      // Stored only when every step has worked, so a failure leaves tls at none and the members
      // unset. The stream refers to the context, which therefore has to stay alive as long as the
      // stream.
      t.sslContext = std::move(context);
      t.ssl = std::move(stream);
    } catch (...) {
      auto error = std::current_exception();
      if (t.state == Transport::State::fresh) t.tlsSetupError = error;  // connect() then fails with it
      promise.fail(error);
      return promise.future();
    }
    t.tls = Transport::Tls::requested;
    t.tlsHost = host;
    t.tlsPromise.emplace(promise);
    // Before the connection is up the request is just recorded: onConnected() starts the handshake
    // and the connect time-out limits it. An active channel no longer has that timer, so an
    // upgrade gets its own.
    if (t.state == Transport::State::active) {
      // A weak pointer, so that a waiting timer does not keep an otherwise unused channel alive.
      std::weak_ptr<Channel> weak = self;
      t.tlsTimeout.emplace(self->loop_->scheduleTask(configuration.handshakeTimeout, [weak] {
        if (auto ch = weak.lock()) {
          Ops::failAndClose(
              ch, std::make_exception_ptr(ChannelError(ChannelError::Kind::tlsHandshakeFailed,
                                                       "TLS handshake with " + ch->peerDescription() + " timed out")));
        }
      }));
      Ops::maybeStartHandshake(self);
    }
    return promise.future();
  };
  if (loop_->inEventLoop()) return run();
  Promise<void> outer = loop_->makePromise<void>();
  loop_->execute([run = std::move(run), outer]() mutable { outer.completeWith(run()); });
  return outer.future();
}

// Called whenever an obstacle may have gone: after the request itself, after the TCP connection,
// and after a plain read or write has ended. It acts only when a request is waiting and the plain
// socket is idle, so extra calls do no harm.
void Ops::maybeStartHandshake(const std::shared_ptr<Channel>& ch) {
  auto& t = *ch->transport_;
  // A plain write in flight is left to finish, as breaking it off could cut a message in the
  // middle; onWrite() then calls here again.
  if (t.tls != Channel::Transport::Tls::requested || t.writeInFlight) return;
  if (t.readInFlight) {
    // The plain read must end before TLS may read; its completion comes back here.
    if (!t.readCancelRequested) {
      t.readCancelRequested = true;
      std::error_code ignored;
      // Makes the pending read complete with operation_aborted, which onRead() takes as the sign
      // to try again. No write is in flight at this point, so only the read is affected.
      t.socket.cancel(ignored);
    }
    return;
  }
  t.tls = Channel::Transport::Tls::handshaking;
  // The suspension has done its work: the handshaking state now holds back ordinary reads, and a
  // flag left set would stop them after the handshake too.
  t.readSuspendedUntilTLS = false;
  t.ssl->async_handshake(asio::ssl::stream_base::client, [ch](std::error_code ec) { Ops::onHandshake(ch, ec); });
}

void Ops::onHandshake(const std::shared_ptr<Channel>& ch, std::error_code ec) {
  auto& t = *ch->transport_;
  // A time-out or close() came first and has already failed the promises.
  if (t.state == Channel::Transport::State::closed) return;
  if (ec) {
    std::exception_ptr error;
    // ec alone does not say why a certificate was refused. The stored verify result separates that
    // case from other handshake failures and supplies the reason.
    const long verify = SSL_get_verify_result(t.ssl->native_handle());
    if (verify != X509_V_OK) {
      error = std::make_exception_ptr(CertificateRejectedError(t.tlsHost, X509_verify_cert_error_string(verify), ec));
    } else {
      error = std::make_exception_ptr(
          ChannelError(ChannelError::Kind::tlsHandshakeFailed,
                       "TLS handshake with " + ch->peerDescription() + " failed: " + ec.message(), ec));
    }
    if (t.tlsPromise) t.tlsPromise->fail(error);
    // Still connecting means implicit TLS, so the error belongs to the connect. Otherwise an
    // active channel was being upgraded, and its handlers are told through errorCaught before it
    // closes.
    if (t.state == Channel::Transport::State::connecting) {
      failConnect(*ch, t, error);
    } else {
      failAndClose(ch, error);
    }
    return;
  }
  t.tls = Channel::Transport::Tls::established;
  if (t.tlsTimeout) t.tlsTimeout->cancel();
  if (t.state == Channel::Transport::State::connecting) {
    // This also starts reading and sends queued writes, so nothing is left to resume here.
    // channelActive has run by the time the TLS future succeeds.
    becomeActive(ch);
    if (t.tlsPromise) t.tlsPromise->succeed();
    return;
  }
  if (t.tlsPromise) t.tlsPromise->succeed();
  // Resumes what the upgrade had paused. Messages flushed during the handshake go out now,
  // encrypted.
  startReading(ch);
  kickWrites(ch);
}

// ---- connecting ---------------------------------------------------------------------------

Future<std::shared_ptr<Channel>> Channel::connect(const ConnectOptions& options) {
  auto& t = *transport_;
  auto self = shared_from_this();
  peer_ = options.host + ":" + std::to_string(options.port);
  t.options = options;
  t.connectPromise.emplace(loop_->makePromise<std::shared_ptr<Channel>>());
  auto future = t.connectPromise->future();
  // An initializer may have closed the channel already. There was no connectPromise then, so the
  // failure is reported through the one just made.
  if (t.state != Transport::State::fresh) {
    t.connectPromise->fail(closedError());
    return future;
  }
  t.state = Transport::State::connecting;
  if (t.tlsSetupError) {
    Ops::failConnect(*this, t, t.tlsSetupError);
    return future;
  }
  if (options.port == 0) {
    Ops::failConnect(*this, t,
                     std::make_exception_ptr(ChannelError(ChannelError::Kind::connectFailed,
                                                          "cannot connect to " + peer_ + ": invalid port")));
    return future;
  }
  bool shutDown = false;
  {
    // The flag is shared with other threads, hence the lock. It is released at the end of this
    // block, so failConnect() and the callbacks it triggers run without it.
    std::lock_guard lock(loop_->impl().mutex);
    shutDown = loop_->impl().shutdownStarted;
  }
  if (shutDown) {
    // Its shutdown has closed (or is closing) the loop's channels, and a connect started now
    // would never complete: the loop no longer runs its I/O.
    Ops::failConnect(
        *this, t,
        std::make_exception_ptr(ChannelError(ChannelError::Kind::connectFailed,
                                             "cannot connect to " + peer_ + ": its event loop has shut down")));
    return future;
  }
  detail::registerChannel(*loop_, self);

  std::weak_ptr<Channel> weak = self;
  // Only for the message: 10 seconds are 10,000,000,000 ns and give 10000 ms, while anything under
  // a millisecond shows as 0.
  const auto timeoutMs = options.timeout.nanoseconds / 1'000'000;
  // One timer spans the lookup, all the addresses tried and an implicit TLS handshake.
  // becomeActive() cancels it, and failConnect() ignores an active channel should it fire
  // regardless.
  t.connectTimeout.emplace(loop_->scheduleTask(options.timeout, [weak, timeoutMs] {
    if (auto ch = weak.lock()) {
      Ops::failConnect(
          *ch, *ch->transport_,
          std::make_exception_ptr(ChannelError(
              ChannelError::Kind::connectTimeout,
              "connect to " + ch->peerDescription() + " timed out after " + std::to_string(timeoutMs) + " ms")));
    }
  }));

  const std::string host = stripBrackets(options.host);
  std::error_code ec;
  // An address literal needs no lookup. An error here is not a failure; it means that the host is
  // a name for the resolver.
  const auto address = asio::ip::make_address(host, ec);
  if (!ec) {
    t.endpoints = {asio::ip::tcp::endpoint(address, options.port)};
    Ops::tryEndpoint(self, 0);
    return future;
  }
  t.resolver.async_resolve(
      host, std::to_string(options.port), [self](std::error_code ec, asio::ip::tcp::resolver::results_type results) {
        auto& t = *self->transport_;
        // The connect may have timed out or been closed during the lookup; a late answer must not
        // open the socket again.
        if (t.state != Transport::State::connecting) return;
        if (ec) {
          Ops::failConnect(*self, t,
                           std::make_exception_ptr(
                               ChannelError(ChannelError::Kind::connectFailed,
                                            "cannot resolve " + self->peerDescription() + ": " + ec.message(), ec)));
          return;
        }
        for (const auto& entry : results) t.endpoints.push_back(entry.endpoint());
        Ops::tryEndpoint(self, 0);
      });
  return future;
}

// Tries one address at a time; a failure is remembered and the next index is tried. With two
// addresses that both refuse, index 2 equals the size and the connect fails with the second one's
// error. An empty list fails at index 0 with "no address".
void Ops::tryEndpoint(const std::shared_ptr<Channel>& ch, std::size_t index) {
  auto& t = *ch->transport_;
  if (index >= t.endpoints.size()) {
    failConnect(*ch, t,
                std::make_exception_ptr(ChannelError(
                    ChannelError::Kind::connectFailed,
                    "connect to " + ch->peerDescription() +
                        " failed: " + (t.lastConnectError ? t.lastConnectError.message() : std::string("no address")),
                    t.lastConnectError)));
    return;
  }
  const auto& endpoint = t.endpoints[index];
  std::error_code ec;
  // Each attempt gets a new socket, as a failed one is not reused and the next address may be IPv6
  // after IPv4. The result of close() does not matter, because open() sets ec again.
  t.socket.close(ec);
  t.socket.open(endpoint.protocol(), ec);
  if (!ec && t.options.reuseAddress) t.socket.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec && t.options.tcpNoDelay) t.socket.set_option(asio::ip::tcp::no_delay(true), ec);
  if (ec) {
    t.lastConnectError = ec;
    tryEndpoint(ch, index + 1);
    return;
  }
  t.socket.async_connect(endpoint, [ch, index](std::error_code ec) {
    auto& t = *ch->transport_;
    if (t.state != Channel::Transport::State::connecting) return;
    if (ec) {
      t.lastConnectError = ec;
      tryEndpoint(ch, index + 1);
      return;
    }
    onConnected(ch);
  });
}

void Ops::onConnected(const std::shared_ptr<Channel>& ch) {
  auto& t = *ch->transport_;
  if (t.tls == Channel::Transport::Tls::requested) {
    maybeStartHandshake(ch);  // still "connecting": the connect time-out covers the handshake
  } else {
    becomeActive(ch);
  }
}

void Ops::becomeActive(const std::shared_ptr<Channel>& ch) {
  auto& t = *ch->transport_;
  t.state = Channel::Transport::State::active;
  t.active = true;
  if (t.connectTimeout) t.connectTimeout->cancel();
  // Out of the channel before completing: its result holds the channel itself.
  auto connected = std::move(*t.connectPromise);
  t.connectPromise.reset();
  // Runs before the first read is started, so handlers see channelActive ahead of any bytes.
  ch->pipeline_->fireChannelActive();
  if (t.state != Channel::Transport::State::active) {  // a handler closed it
    connected.fail(closedError());
    return;
  }
  startReading(ch);
  kickWrites(ch);
  // Completed last, so code waiting for the connect finds a channel whose handlers are informed
  // and whose reading has begun.
  connected.succeed(ch);
}

// Ends a channel that has not become active. Handlers are removed without channelInactive, since
// they never saw it active. The first of several causes wins: a time-out after a refusal finds the
// state closed and returns.
void Ops::failConnect(Channel& ch, Channel::Transport& t, std::exception_ptr error) {
  if (t.state == Channel::Transport::State::closed || t.state == Channel::Transport::State::active) return;
  t.state = Channel::Transport::State::closed;
  t.active = false;
  if (t.connectTimeout) t.connectTimeout->cancel();
  std::error_code ignored;
  // The aborted lookup still calls back, finds the state changed and does nothing.
  t.resolver.cancel();
  t.socket.close(ignored);
  if (t.tlsPromise) t.tlsPromise->fail(error);
  failWrites(t);
  if (t.connectPromise) {
    auto connecting = std::move(*t.connectPromise);
    t.connectPromise.reset();
    connecting.fail(error);
  }
  ch.pipeline_->teardown();
  t.closePromise->succeed();
}

// ---- reading and writing ------------------------------------------------------------------

void Channel::suspendReadingUntilTLS() { transport_->readSuspendedUntilTLS = true; }

// Keeps at most one read pending, which the single readBuffer requires. Callers need not check
// first: the call does nothing when the channel is not active, TLS is being set up or reading is
// suspended.
void Ops::startReading(const std::shared_ptr<Channel>& ch) {
  auto& t = *ch->transport_;
  if (t.state != Channel::Transport::State::active || t.readInFlight) return;
  if (t.tls == Channel::Transport::Tls::requested || t.tls == Channel::Transport::Tls::handshaking) return;
  if (t.readSuspendedUntilTLS) return;
  t.readInFlight = true;
  t.readCancelRequested = false;
  auto handler = [ch](std::error_code ec, std::size_t n) { onRead(ch, ec, n); };
  if (t.tls == Channel::Transport::Tls::established) {
    t.ssl->async_read_some(asio::buffer(t.readBuffer), std::move(handler));
  } else {
    t.socket.async_read_some(asio::buffer(t.readBuffer), std::move(handler));
  }
}

void Ops::onRead(const std::shared_ptr<Channel>& ch, std::error_code ec, std::size_t n) {
  auto& t = *ch->transport_;
  // Cleared first, because both maybeStartHandshake() and startReading() would otherwise believe
  // that a read is still pending.
  t.readInFlight = false;
  if (t.state == Channel::Transport::State::closed) return;
  const bool upgrading = t.tls == Channel::Transport::Tls::requested || t.tls == Channel::Transport::Tls::handshaking;
  if (upgrading && n > 0) {
    // Plain bytes after the server agreed to start TLS can only be injected by someone on the
    // path (RFC 3207 section 6, RFC 2595 section 3.1); none of them may reach the protocol.
    failAndClose(ch, std::make_exception_ptr(ChannelError(
                         ChannelError::Kind::tlsHandshakeFailed,
                         "unencrypted data arrived from " + ch->peerDescription() + " after TLS was requested")));
    return;
  }
  // The plain read has ended without data, so the handshake may now have the socket to itself.
  // Other errors fall through and are handled like those of an ordinary read.
  if (upgrading && (!ec || ec == asio::error::operation_aborted)) {
    maybeStartHandshake(ch);
    return;
  }
  if (ec) {
    // stream_truncated is what asio reports when the peer ends the connection without the TLS
    // closing message. Both cases close the channel with channelInactive but no errorCaught.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
      ch->closeOnLoop(nullptr);
    } else if (ec != asio::error::operation_aborted) {
      failAndClose(ch, std::make_exception_ptr(
                           ChannelError(ChannelError::Kind::ioError,
                                        "reading from " + ch->peerDescription() + " failed: " + ec.message(), ec)));
    }
    return;
  }
  // The bytes are copied into the message, so readBuffer is free for the next read. A handler may
  // close the channel, ask for TLS or suspend reading during this call; startReading() looks at
  // all three afterwards.
  ch->pipeline_->fireChannelRead(ByteBuffer(t.readBuffer.data(), n));
  startReading(ch);
}

// Sends only the front message, because asio allows no second async_write on a stream before the
// first has finished. onWrite() comes back here for the next one.
void Ops::kickWrites(const std::shared_ptr<Channel>& ch) {
  auto& t = *ch->transport_;
  if (t.state != Channel::Transport::State::active || t.writeInFlight || t.flushed.empty()) return;
  if (t.tls == Channel::Transport::Tls::requested || t.tls == Channel::Transport::Tls::handshaking) return;
  t.writeInFlight = true;
  auto handler = [ch](std::error_code ec, std::size_t) { onWrite(ch, ec); };
  // Only points at the front entry's bytes, which must stay put until onWrite(). Later flushes
  // append to the deque, and that does not move its existing elements.
  auto buffer = asio::buffer(t.flushed.front().bytes.bytes);
  if (t.tls == Channel::Transport::Tls::established) {
    asio::async_write(*t.ssl, buffer, std::move(handler));
  } else {
    asio::async_write(t.socket, buffer, std::move(handler));
  }
}

void Ops::onWrite(const std::shared_ptr<Channel>& ch, std::error_code ec) {
  auto& t = *ch->transport_;
  t.writeInFlight = false;
  if (t.state == Channel::Transport::State::closed) return;  // closing failed the promise already
  // Taken out of the queue before its promise completes: a callback may close the channel, and
  // failWrites() would then meet this message again.
  PendingWrite done = std::move(t.flushed.front());
  t.flushed.pop_front();
  if (ec) {
    auto error = std::make_exception_ptr(ChannelError(
        ChannelError::Kind::ioError, "writing to " + ch->peerDescription() + " failed: " + ec.message(), ec));
    done.promise.fail(error);
    failAndClose(ch, error);
    return;
  }
  done.promise.succeed();
  // A waiting upgrade goes before the remaining messages. Once it is requested kickWrites() sends
  // nothing, so they follow after the handshake.
  maybeStartHandshake(ch);
  kickWrites(ch);
}

// Both callers have set the state to closed, so a callback that writes again is refused and cannot
// add to a queue while it is being walked.
void Ops::failWrites(Channel::Transport& t) {
  // A write in flight keeps its bytes until its (aborted) completion: the socket may still
  // point at them.
  auto unflushed = std::move(t.unflushed);
  for (auto& w : unflushed) w.promise.fail(closedError());
  for (auto& w : t.flushed) w.promise.fail(closedError());
  if (!t.writeInFlight) t.flushed.clear();
}

// The TLS promise gets the real cause before closeOnLoop() would fail it with a general one.
// Handlers then see errorCaught with the pipeline still whole; if one of them closes the channel
// itself, the last call returns at once.
void Ops::failAndClose(const std::shared_ptr<Channel>& ch, std::exception_ptr error) {
  auto& t = *ch->transport_;
  if (t.tlsPromise) t.tlsPromise->fail(error);
  ch->pipeline_->fireErrorCaught(error);
  ch->closeOnLoop(error);
}

}  // namespace tarnwick::net
