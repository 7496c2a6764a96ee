/*
 * Opens, secures, uses and closes one IMAP connection. The public wrappers go through the command
 * queue, while the Body methods do the work and can call each other without queueing again. Before
 * a command, prepareCommandChannel() drops a dead or terminated channel, reopens it and has a lost
 * login restored; runCommandHandler() then puts a handler into the pipeline, sends the tagged
 * command and waits for its promise. Responses also reach a shared buffer, whose BYE or fatal
 * signals decide whether the channel is recycled and whose contents become server events. The
 * channel, codec, idle handler, capabilities and namespaces are guarded by stateLock_, which is
 * not held across a co_await.
 */
#include "mailproto/connection/imap_connection.hpp"

#include "mailproto/connection/imap_failure.hpp"
#include "mailproto/connection/imap_response_limit_guard.hpp"

#include <algorithm>
#include <exception>
#include <cctype>

#include "mailproto/imapcmd/namespace_quota_commands.hpp"
#include "mailproto/imapcmd/selection_commands.hpp"
#include "mailproto/imapcmd/session_commands.hpp"
#include "mailproto/types/store_data.hpp"

namespace tarnwick {

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

// Matches whole names without regard to case: "starttls" matches "STARTTLS", but "AUTH=PLAIN" does
// not match "AUTH". An empty list gives false.
bool hasCapabilityText(const std::vector<Capability>& capabilities, std::string_view wanted) {
  return std::any_of(capabilities.begin(), capabilities.end(), [&](const Capability& c) {
    // The size test has to come first, because std::equal reads as many characters from `wanted`
    // as `c` has. The casts keep std::toupper defined for bytes above 127, which may be negative
    // as plain char.
    return c.size() == wanted.size() && std::equal(c.begin(), c.end(), wanted.begin(), [](char a, char b) {
             return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
           });
  });
}

// A rejected certificate fails the connection; the transport's error stays nested inside, so that
// what the check found can still be told to the user. Called while that error is being handled.
std::exception_ptr certificateRejected(const net::ChannelError& e) {
  try {
    // throw_with_nested picks up the exception being handled at this moment, which is why callers
    // must be inside their catch block. Throwing and catching at once turns the pair into an
    // exception_ptr.
    std::throw_with_nested(IMAPError::connectionFailed(std::string("The server's TLS certificate was rejected: ") + e.what()));
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace

// ---- one tagged command ---------------------------------------------------------------------

asio::awaitable<void> IMAPConnection::runCommandHandler(const std::shared_ptr<net::Channel>& channel,
                                                        const std::shared_ptr<IMAPCommandHandler>& handler,
                                                        const net::Promise<Empty>& done,
                                                        const imap::EncodedCommand& encoded,
                                                        std::int64_t timeoutSeconds, const std::string& label) {
  // Records whether the command's bytes were still being written when its promise failed. The
  // listener is attached before anything is sent, so that no failure of the promise can come ahead
  // of it. commandFailureSteps() reads the result.
  auto writeState = std::make_shared<WriteState>();
  done.future().whenFailure(
      [writeState](std::exception_ptr) { writeState->failedWithWritePending = !writeState->settled; });
  auto adapter = std::make_shared<CommandHandlerAdapter>(handler);
  // The error is kept in a variable because C++ forbids co_await inside a catch block, and the
  // cleanup after a failure has to wait for several futures.
  std::exception_ptr failure;
  try {
    // The command's handler goes in front of the buffer handler, so it sees each response first.
    // This needs responseBufferHandler_ to be in the pipeline already, as channelInitializer()
    // arranges.
    auto added =
        channel->pipeline().addHandler(adapter, net::ChannelPipeline::Position::before(responseBufferHandler_));
    co_await net::awaitFuture(added);
    setActiveHandler(true);
    Logger logger = logger_;
    // The timeout is armed from the send callback, so time spent preparing the channel does not
    // count against the command. The same callback marks the write as settled once it completes,
    // whether it succeeded or failed.
    sendTaggedCommand(channel, encoded, [channel, timeoutSeconds, done, writeState, logger](net::Future<void> write) {
      armCommandTimeout(*channel, timeoutSeconds, done, logger);
      write.whenComplete([writeState](const net::Result<void>&) { writeState->settled = true; });
    });
    // A channel that closed before the handler was in place may give the handler nothing to react
    // to. Failing the promise here keeps the wait below from lasting until the timeout.
    if (!channel->isActive()) done.fail(IMAPError::connectionFailed("Connection closed before command completed"));
    auto result = done.future();
    co_await awaitValue(result);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    setActiveHandler(false);
    const auto untagged = handler->untaggedResponses();
    // A command can succeed and still have collected a BYE. The channel is then closed before the
    // caller gets control back, so the next command starts on a new one.
    co_await disconnectOnTerminatingResponses(untagged);
    duplexLogger_->flush();
    co_return;
  }
  setActiveHandler(false);
  // The exception may come from a step before the promise was completed, such as adding the
  // handler, so the promise is failed here too. Waiting on it again then yields the error it
  // really holds: if a timeout had failed it first, that error is the one reported and rethrown.
  done.fail(failure);
  try {
    auto result = done.future();
    (void)co_await awaitValue(result);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await commandFailureSteps(channel, adapter, failure, label, writeState);
  std::rethrow_exception(failure);
}

// ---- object ---------------------------------------------------------------------------------

IMAPConnection::IMAPConnection(net::EventLoopGroup& group, Configuration configuration)
    : group_(group),
      configuration_(std::move(configuration)),
      connectionContext_("[imap " + configuration_.host + ":" + std::to_string(configuration_.port) +
                         " role=" + configuration_.connectionRole + " conn=" + configuration_.connectionID + "]"),
      logger_(configuration_.connectionLogLabel, configuration_.logLevel, configuration_.logHandler),
      duplexLogger_(std::make_shared<IMAPLogger>(
          Logger(configuration_.outboundLogLabel, configuration_.wireLogLevel, configuration_.logHandler),
          Logger(configuration_.inboundLogLabel, configuration_.wireLogLevel, configuration_.logHandler),
          connectionContext_)),
      responseBuffer_(std::make_shared<UntaggedResponseBuffer>()),
      responseBufferHandler_(std::make_shared<ResponseBufferHandler>(responseBuffer_, logger_, connectionContext_)) {
  // A zero limit is refused when the object is built, before a codec is ever created with it.
  if (configuration_.responseBufferLimit == 0)
    throw IMAPError::invalidArgument("Response buffer limit must be greater than 0");
}

IMAPConnection::~IMAPConnection() = default;

// Returns a copy made under the lock, so a caller can walk the list while a reconnect replaces it.
std::vector<Capability> IMAPConnection::capabilities() const {
  std::lock_guard guard(stateLock_);
  return capabilities_;
}
void IMAPConnection::setCapabilities(std::vector<Capability> capabilities) {
  std::lock_guard guard(stateLock_);
  capabilities_ = std::move(capabilities);
}
std::optional<NamespaceResponse> IMAPConnection::namespaces() const {
  std::lock_guard guard(stateLock_);
  return namespaces_;
}
void IMAPConnection::setNamespaces(std::optional<NamespaceResponse> namespaces) {
  std::lock_guard guard(stateLock_);
  namespaces_ = std::move(namespaces);
}
bool IMAPConnection::isChannelActive() const {
  std::lock_guard guard(stateLock_);
  return channel_ && channel_->isActive();
}
bool IMAPConnection::hasIdleHandler() const {
  std::lock_guard guard(stateLock_);
  return idleHandler_ != nullptr;
}
// The returned shared_ptr keeps the channel object alive across a co_await even if forgetChannel()
// runs meanwhile. It may no longer be the current channel by then, so callers compare or fetch it
// again.
std::shared_ptr<net::Channel> IMAPConnection::currentChannel() const {
  std::lock_guard guard(stateLock_);
  return channel_;
}
// The handler is created once and added to each new channel, so the observer stays in place across
// reconnects.
void IMAPConnection::setResponseObserver(std::function<void(const imap::Response&)> observer) {
  responseBufferHandler_->setObserver(std::move(observer));
}
void IMAPConnection::setReauthenticateAfterReconnect(Reauthentication hook) {
  std::lock_guard guard(stateLock_);
  reauthenticateAfterReconnect_ = std::move(hook);
}

std::string IMAPConnection::nextTag() {
  // The number is padded to three digits and simply grows beyond that: 7 gives "A007" and 1000
  // gives "A1000". The counter is not reset on reconnect. upgradeToTLS() builds the coming tag
  // with the same format, so both must change together.
  const std::int64_t counter = ++commandTagCounter_;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "A%03lld", static_cast<long long>(counter));
  return buffer;
}

// Derived from the current capability list at each call, so the options follow a reconnect or a
// STARTTLS upgrade. With no capabilities known, neither literal form is switched on.
imap::EncoderOptions IMAPConnection::encoderOptions() const {
  imap::EncoderOptions options;
  for (const auto& capability : capabilities()) {
    if (hasCapabilityText({capability}, "LITERAL+")) options.literalPlus = true;
    if (hasCapabilityText({capability}, "LITERAL-")) options.literalMinus = true;
  }
  return options;
}

void IMAPConnection::setActiveHandler(bool active) { responseBuffer_->setHasActiveHandler(active); }

// ---- public wrappers ------------------------------------------------------------------------

asio::awaitable<void> IMAPConnection::connect() {
  // connectBody() stays separate from this wrapper so that a command already running can reopen
  // the channel directly. The lambda holds a plain `this`, so the connection must outlive the
  // returned awaitable.
  return underQueue<void>([this]() { return connectBody(); });
}

asio::awaitable<void> IMAPConnection::disconnect() {
  // This lambda is itself a coroutine and reads `this` from its closure after suspending, so the
  // closure must live until it finishes. IMAPCommandQueue::run() ensures that by holding its
  // operation by value.
  return underQueue<void>([this]() -> asio::awaitable<void> {
    co_await disconnectBody();
    // disconnectBody() sets this flag when the session was authenticated. Clearing it afterwards
    // makes a requested close differ from a lost session: the next command does not
    // re-authenticate by itself. The waiters are failed while the queue is still held; after its
    // release the first of them would already be running.
    lostAuthenticatedSession_ = false;
    // Tasks that queued behind the close fail together instead of each reopening the channel.
    commandQueue_.failWaiters(
        std::make_exception_ptr(IMAPError::connectionFailed("Connection closed while the command waited")));
  });
}

asio::awaitable<void> IMAPConnection::done(double timeoutSeconds) {
  return underQueue<void>([this, timeoutSeconds]() { return doneBody(timeoutSeconds); });
}

// ---- opening and closing --------------------------------------------------------------------

IMAPConnection::TLSTransportMode IMAPConnection::resolveTLSTransportMode(int port, MailTransportSecurity security) {
  // An explicit setting wins whatever the port is; only `automatic` goes on to the port rules
  // below.
  switch (security) {
    case MailTransportSecurity::implicitTLS:
      return TLSTransportMode::implicitTLS;
    case MailTransportSecurity::startTLS:
      return TLSTransportMode::startTLSRequired;
    case MailTransportSecurity::plainText:
      return TLSTransportMode::plainText;
    case MailTransportSecurity::automatic:
      break;
  }
  // 993 means TLS from the first byte. 143 means an upgrade if the server offers one, and a
  // session in clear text if it does not, whereas an explicit startTLS setting fails in that case.
  // Another port, such as 1143, throws, because neither mode can be assumed.
  if (port == 993) return TLSTransportMode::implicitTLS;
  if (port == 143) return TLSTransportMode::startTLSIfAvailable;
  throw IMAPError::invalidArgument("Port " + std::to_string(port) +
                                   " requires explicit transportSecurity because TLS mode cannot be inferred");
}

// Returns the function that fills the pipeline of a new channel. The order matters: with implicit
// TLS the codec gets decrypted bytes, the limit guard follows the codec, and the buffer handler
// comes last so that command handlers can be placed before it. Codec and guard are new for each
// channel, while the logger and the buffer handler are shared by successive channels.
std::function<void(net::Channel&)> IMAPConnection::channelInitializer(TLSTransportMode mode,
                                                                      std::shared_ptr<CommandHandlerAdapter> greeting) {
  return [this, mode, greeting](net::Channel& channel) {
    if (mode == TLSTransportMode::implicitTLS) {
      channel.addTLSClient(makeClientTLSConfiguration(configuration_.certificateVerificationPolicy,
                                                      configuration_.minimumTLSVersion, configuration_.caFile),
                           configuration_.host);
    }
    auto codec = std::make_shared<IMAPClientCodec>(configuration_.responseBufferLimit, configuration_.parserLimits);
    {
      // Kept outside the pipeline as well, because upgradeToTLS() has to talk to the codec of this
      // very channel.
      std::lock_guard guard(stateLock_);
      codec_ = codec;
    }
    channel.pipeline().addHandler(codec);
    if (const auto limit = IMAPResponseLimitGuard::guardLimit(configuration_.parserLimits))
      channel.pipeline().addHandler(std::make_shared<IMAPResponseLimitGuard>(*limit, logger_, connectionContext_));
    channel.pipeline().addHandler(duplexLogger_);
    channel.pipeline().addHandler(greeting);
    channel.pipeline().addHandler(responseBufferHandler_);
  };
}

asio::awaitable<void> IMAPConnection::connectBody() {
  // Drops a dead channel first, so the test that follows returns early only for a channel that
  // works. Calling connect twice is therefore harmless.
  clearInvalidChannel();
  if (isChannelActive()) {
    if (logger_.admits(LogLevel::debug))
      logger_.log(LogLevel::debug, connectionContext_ + " connect requested while channel is already active");
    co_return;
  }
  // Marks the whole connect, and its destructor clears the mark on each way out, including
  // exceptions. While it is set, failIfEndedWhileConnecting() turns a lost session into an error
  // instead of letting a nested command reconnect.
  struct ConnectingMark {
    std::atomic<bool>& flag;
    explicit ConnectingMark(std::atomic<bool>& f) : flag(f) { flag = true; }
    ~ConnectingMark() { flag = false; }
  } connecting(connectInProgress_);
  // A BYE left over from the previous session would otherwise be taken as the end of the new one.
  responseBuffer_->reset();
  clearIdleState();
  // Resolved before dialling, so a port without a known mode fails without opening a socket.
  const TLSTransportMode mode = resolveTLSTransportMode(configuration_.port, configuration_.transportSecurity);

  net::EventLoop& loop = group_.next();
  // Three parties can complete this promise: the greeting handler, a failed connect and the timer.
  // Each holds its own copy, and the wait below sees whichever comes first.
  net::Promise<std::vector<Capability>> greetingPromise = loop.makePromise<std::vector<Capability>>();
  auto greetingHandler =
      std::make_shared<IMAPGreetingHandler>([greetingPromise](const CommandOutcome<std::vector<Capability>>& outcome) {
        if (outcome.isSuccess()) {
          greetingPromise.succeed(outcome.value());
        } else {
          greetingPromise.fail(outcome.error());
        }
      });
  auto greeting = std::make_shared<CommandHandlerAdapter>(greetingHandler);

  std::shared_ptr<net::Channel> channel;
  std::exception_ptr connectError;
  try {
    auto connected = net::ClientBootstrap(group_)
                         .reuseAddress(true)
                         .tcpNoDelay(true)
                         .connectTimeout(net::TimeAmount::seconds(10))
                         .channelInitializer(channelInitializer(mode, greeting))
                         .connect(configuration_.host, configuration_.port);
    channel = co_await net::awaitFuture(connected);
  } catch (const net::ChannelError& e) {
    // certificateRejected() must be called right here, while `e` is still being handled, or the
    // transport's error could not be nested.
    connectError = e.kind() == net::ChannelError::Kind::tlsCertificateRejected ? certificateRejected(e)
                                                                                : std::current_exception();
  } catch (...) {
    connectError = std::current_exception();
  }
  if (connectError) {
    // The wait for the greeting is never reached on this path, so the promise is completed here
    // rather than left open.
    greetingPromise.fail(connectError);
    std::rethrow_exception(connectError);
  }
  {
    std::lock_guard guard(stateLock_);
    channel_ = channel;
    // Namespaces belong to the session they were read in, so those of the previous one are
    // dropped.
    namespaces_.reset();
  }
  // True at once only for implicit TLS. For both STARTTLS modes it stays false until
  // upgradeToTLS() has finished the handshake.
  channelEncrypted_ = mode == TLSTransportMode::implicitTLS;
  isSessionAuthenticated_ = false;
  logger_.log(LogLevel::info, connectionContext_ + " Connected; response buffer limit " +
                                  std::to_string(configuration_.responseBufferLimit) + " bytes");

  // Starts only after the connect has completed, so a slow connect does not eat into the time
  // allowed for the greeting.
  auto greetingTimeout = loop.scheduleTask(net::TimeAmount::seconds(configuration_.greetingTimeoutSeconds),
                                           [greetingPromise] { greetingPromise.fail(IMAPError::timeout()); });
  std::vector<Capability> greeted;
  std::exception_ptr greetingError;
  try {
    auto greetingFuture = greetingPromise.future();
    greeted = co_await net::awaitFuture(greetingFuture);
  } catch (...) {
    greetingError = std::current_exception();
  }
  greetingTimeout.cancel();
  // The greeting handler leaves the pipeline whether or not a greeting arrived. An error from the
  // removal is ignored, because greetingError alone decides how connect goes on.
  try {
    auto removed = channel->pipeline().removeHandler(greeting);
    co_await net::awaitFuture(removed);
  } catch (...) {
  }
  if (greetingError) std::rethrow_exception(greetingError);
  // A BYE that came with the greeting ends this session before it began: connect fails here, once,
  // and whoever retries does so on its own schedule.
  co_await failIfEndedWhileConnecting();

  // Capabilities sent with the greeting save a round trip. An empty list means there were none, so
  // they are asked for; the body variant is used because this code already runs as part of an
  // operation.
  if (!greeted.empty()) {
    setCapabilities(greeted);
  } else {
    setCapabilities(co_await executeCommandBody(CapabilityCommand{}));
  }

  if (mode == TLSTransportMode::implicitTLS || mode == TLSTransportMode::plainText) co_return;
  const bool advertised = hasCapabilityText(capabilities(), "STARTTLS");
  if (!advertised) {
    // Optional mode carries on in clear text. Required mode closes the channel before throwing, so
    // no later command can use the unencrypted session.
    if (mode == TLSTransportMode::startTLSIfAvailable) co_return;
    setCapabilities({});
    co_await disconnectBody();
    throw IMAPError::connectionFailed("Server did not advertise STARTTLS on port " +
                                      std::to_string(configuration_.port));
  }
  std::exception_ptr upgradeError;
  try {
    co_await upgradeToTLS();
  } catch (...) {
    upgradeError = std::current_exception();
  }
  // Once STARTTLS has been tried, a failure closes the channel in both modes: even
  // startTLSIfAvailable does not fall back to clear text at this point.
  if (upgradeError) {
    setCapabilities({});
    co_await disconnectBody();
    std::rethrow_exception(upgradeError);
  }
}

asio::awaitable<void> IMAPConnection::upgradeToTLS() {
  std::shared_ptr<IMAPClientCodec> codec;
  {
    std::lock_guard guard(stateLock_);
    codec = codec_;
  }
  // The tag the STARTTLS command will take: the codec stops reading at its answer.
  const std::string expectedTag = [&] {
    // Only looks at the counter and does not advance it, so the guess holds only while no other
    // command takes a tag before STARTTLS. If CAPABILITY was A001, the counter is 1 and the
    // expected tag is "A002".
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "A%03lld", static_cast<long long>(commandTagCounter_.load() + 1));
    return std::string(buffer);
  }();
  if (auto channel = currentChannel()) {
    // Runs on the channel's event loop, where the codec works, and is awaited before the command
    // is sent. Otherwise the answer could arrive before the codec knows where to stop.
    auto expecting = channel->eventLoop().submit([codec, expectedTag] { codec->expectStartTLSAnswer(expectedTag); });
    co_await net::awaitFuture(expecting);
  }
  const bool accepted = co_await executeCommandBody(IMAPStartTLSCommand{});
  if (!accepted) throw IMAPError::connectionFailed("Server rejected STARTTLS");
  auto channel = currentChannel();
  if (!channel || !channel->isActive()) throw IMAPError::connectionFailed("Channel not initialized");
  // Asked after the server accepted and before the handshake starts. Bytes already received at
  // this point came in clear text and must not be read as part of the encrypted session.
  auto sawBytes = channel->eventLoop().submit([codec] { return codec->sawBytesAfterStartTLS(); });
  const bool injected = co_await net::awaitFuture(sawBytes);
  if (injected)
    throw IMAPError::connectionFailed("Server sent unencrypted data after accepting STARTTLS; refusing to continue");
  try {
    auto upgraded =
        channel->addTLSClient(makeClientTLSConfiguration(configuration_.certificateVerificationPolicy,
                                                         configuration_.minimumTLSVersion, configuration_.caFile),
                              configuration_.host);
    co_await net::awaitFuture(upgraded);
  } catch (const net::ChannelError& e) {
    if (e.kind() == net::ChannelError::Kind::tlsCertificateRejected) std::rethrow_exception(certificateRejected(e));
    throw;
  }
  // The codec has been holding still since the STARTTLS answer; it may go on only now that TLS
  // sits beneath it.
  auto resumed = channel->eventLoop().submit([codec] { codec->startTLSCompleted(); });
  co_await net::awaitFuture(resumed);
  // Nothing received before the handshake may be believed inside TLS: alerts, counts or a BYE
  // injected in clear between the greeting and STARTTLS are dropped (RFC 3501 section 6.2.1,
  // RFC 2595 section 3.1).
  responseBuffer_->reset();
  channelEncrypted_ = true;
  // Never carried over from the plain-text part of the session.
  setCapabilities({});
  // The old list is cleared first, so if this command fails nothing learned in clear text remains,
  // and encoderOptions() finds no capabilities until the new answer is stored.
  setCapabilities(co_await executeCommandBody(CapabilityCommand{}));
}

void IMAPConnection::clearIdleState() {
  std::lock_guard guard(stateLock_);
  idleHandler_.reset();
  idleAdapter_.reset();
  idleTerminationInProgress_ = false;
}

// Clears channel, codec and idle state under one lock, so other threads cannot see an idle handler
// that belongs to a forgotten channel. It resets the idle fields itself, since clearIdleState()
// would lock stateLock_ a second time.
void IMAPConnection::forgetChannel() {
  std::lock_guard guard(stateLock_);
  channel_.reset();
  codec_.reset();
  idleHandler_.reset();
  idleAdapter_.reset();
  idleTerminationInProgress_ = false;
}

asio::awaitable<void> IMAPConnection::disconnectBody() {
  // Must come before isSessionAuthenticated_ is cleared below. The flag makes the next reopening
  // in prepareCommandChannel() restore the login; disconnect() takes it back.
  if (isSessionAuthenticated_) lostAuthenticatedSession_ = true;
  auto channel = currentChannel();
  if (!channel) {
    logger_.log(LogLevel::warning, connectionContext_ + " Attempted to disconnect when channel was already nil");
  } else {
    // An error while closing is only logged, so the reset below still happens and the object does
    // not keep a half-closed channel.
    try {
      auto closed = channel->close();
      co_await net::awaitFuture(closed);
    } catch (const std::exception& e) {
      if (logger_.admits(LogLevel::debug))
        logger_.log(LogLevel::debug, connectionContext_ + " Channel close during disconnect reported: " + e.what());
    }
  }
  forgetChannel();
  isSessionAuthenticated_ = false;
  channelEncrypted_ = false;
  setCapabilities({});
  setNamespaces(std::nullopt);
  responseBuffer_->reset();
}

// For a channel that died by itself: nothing is left to close, so no waiting is needed.
// Capabilities and namespaces stay until connectBody() replaces them.
void IMAPConnection::clearInvalidChannel() {
  auto channel = currentChannel();
  if (!channel || channel->isActive()) return;
  logger_.log(LogLevel::info, connectionContext_ + " Channel is no longer active, clearing channel reference");
  forgetChannel();
  if (isSessionAuthenticated_) lostAuthenticatedSession_ = true;
  isSessionAuthenticated_ = false;
  channelEncrypted_ = false;
  responseBuffer_->reset();
}

// ---- failures -------------------------------------------------------------------------------

bool IMAPConnection::isConnectionBreakingError(std::exception_ptr error) { return breaksIMAPConnection(error); }

// The type behind an exception_ptr can only be learned by rethrowing it. `error` must not be null,
// as std::rethrow_exception requires an exception.
bool IMAPConnection::isParserLimitError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const IMAPCodecError& e) {
    return e.kind() == IMAPCodecError::Kind::parserLimit;
  } catch (...) {
    return false;
  }
}

// The values are read one after another, not as one snapshot, so they can disagree if the state
// changes meanwhile. Two of them take stateLock_, so the caller must not hold it.
void IMAPConnection::logErrorDiagnostics(std::exception_ptr error, const std::string& operation) const {
  logger_.log(LogLevel::error, connectionContext_ + " " + operation + " failed: " + describeError(error) +
                                   "; channelActive=" + boolText(isChannelActive()) +
                                   " authenticated=" + boolText(isSessionAuthenticated_) +
                                   " idleHandlerActive=" + boolText(hasIdleHandler()) +
                                   " idleTerminationInProgress=" + boolText(idleTerminationInProgress_) +
                                   " bufferedResponses=" + std::to_string(responseBuffer_->bufferedCount()) +
                                   " bufferedTermination=" + boolText(responseBuffer_->hasTerminationReasons()));
}

asio::awaitable<void> IMAPConnection::recycleConnectionIfBufferedTerminationIfNeeded(const std::string& operation) {
  if (!responseBuffer_->hasTerminationReasons()) co_return;
  // Taking the reasons also removes them, so one BYE causes one recycle. Two reasons "a" and "b"
  // are logged as "a | b"; the placeholder covers reasons without text.
  std::vector<std::string> reasons = responseBuffer_->takeTerminationReasons();
  std::string joined;
  for (const auto& reason : reasons) joined += (joined.empty() ? "" : " | ") + reason;
  if (joined.empty()) joined = "<unknown>";
  logger_.log(LogLevel::warning, connectionContext_ + " Buffered BYE/fatal detected before " + operation + ". " +
                                     "Recycling connection. reasons=" + joined);
  co_await disconnectBody();
}

// ---- command frame --------------------------------------------------------------------------

asio::awaitable<void> IMAPConnection::failIfEndedWhileConnecting() {
  // Outside of connect this does nothing, and the ordinary recycling in prepareCommandChannel()
  // applies.
  if (!connectInProgress_) co_return;
  std::vector<std::string> reasons = responseBuffer_->takeTerminationReasons();
  // The channel can also drop without a BYE, so either sign ends the connect. With reasons present
  // their text goes into the error; otherwise the plain closed message is thrown.
  const bool lost = !isChannelActive();
  if (reasons.empty() && !lost) co_return;
  std::string joined;
  for (const auto& reason : reasons) joined += (joined.empty() ? "" : " | ") + reason;
  logger_.log(LogLevel::warning, connectionContext_ + " Session ended while connecting" +
                                     (joined.empty() ? std::string() : ": " + joined) + "; not reopening it");
  if (currentChannel()) co_await disconnectBody();
  if (!joined.empty()) throw IMAPError::connectionFailed("Server terminated connection: " + joined);
  throw IMAPError::connectionFailed("Connection closed before command completed");
}

asio::awaitable<std::shared_ptr<net::Channel>> IMAPConnection::prepareCommandChannel(const std::string& operation) {
  // An idle still winding down would share the channel with the new command, so it is waited for
  // first. Everything after that judges the channel as it is once idle has ended.
  co_await waitForIdleCompletionIfNeeded(configuration_.idleCompletionWaitSeconds);
  // The commands of connect itself (CAPABILITY, STARTTLS) never recycle and reopen the channel
  // they are setting up: a server that ends every session at once would be dialled without end.
  co_await failIfEndedWhileConnecting();
  co_await recycleConnectionIfBufferedTerminationIfNeeded(operation);
  clearInvalidChannel();
  if (!currentChannel()) {
    if (logger_.admits(LogLevel::info))
      logger_.log(LogLevel::info,
                  connectionContext_ + " Channel is nil, re-establishing connection before sending command");
    // Not reached from inside a connect: there the check above has already thrown if the channel
    // was gone, so connectBody() does not call itself through its own commands.
    co_await connectBody();
    co_await reauthenticateIfSessionWasLost(operation);
  }
  // Fetched again because connecting and the re-authentication hook both suspend, and the channel
  // may have changed or closed in that time.
  auto channel = currentChannel();
  if (!channel || !channel->isActive()) throw IMAPError::connectionFailed("Channel not initialized");
  co_return channel;
}

asio::awaitable<void> IMAPConnection::commandFailureSteps(const std::shared_ptr<net::Channel>& channel,
                                                          const std::shared_ptr<CommandHandlerAdapter>& adapter,
                                                          const std::exception_ptr& error, const std::string& label,
                                                          const std::shared_ptr<WriteState>& writeState) {
  // A BYE among the responses is handled first and may already close the channel, which is why the
  // last step compares channels before closing.
  const auto untagged = adapter->handler()->untaggedResponses();
  co_await disconnectOnTerminatingResponses(untagged);
  duplexLogger_->flush();
  // A handler that never completed is taken out, or it could pick up the responses of the next
  // command.
  if (!adapter->handler()->isCompleted()) {
    try {
      auto removed = channel->pipeline().removeHandler(adapter);
      co_await net::awaitFuture(removed);
    } catch (...) {
    }
  }
  logErrorDiagnostics(error, label);
  bool pendingWrite = false;
  bool answered = true;
  try {
    // Read on the event loop, in turn with the callbacks working on the channel. If the loop
    // cannot answer, only the kind of error decides below.
    auto flag = channel->eventLoop().submit([writeState] { return writeState->failedWithWritePending; });
    pendingWrite = co_await net::awaitFuture(flag);
  } catch (...) {
    answered = false;
  }
  // With a write still pending the server may have received half a command, and the next one would
  // land in the middle of it. For example, a timeout during a long literal closes the channel even
  // if a timeout alone would not.
  if ((answered && pendingWrite) || isConnectionBreakingError(error)) {
    // The channel may have been replaced meanwhile (a BYE among the responses): close only ours.
    if (currentChannel() == channel) co_await disconnectBody();
  }
}

asio::awaitable<void> IMAPConnection::disconnectOnTerminatingResponses(const std::vector<imap::Response>& responses) {
  // Stops at the first BYE, as the channel is gone after it. The list is held by reference while
  // this suspends, so callers keep it in a local variable.
  for (const auto& response : responses) {
    if (response.isBye()) {
      co_await disconnectBody();
      co_return;
    }
  }
}

asio::awaitable<void> IMAPConnection::reauthenticateIfSessionWasLost(const std::string& operation) {
  // The second condition stops recursion: a login that itself had to reopen the channel must not
  // start another login through the hook.
  if (!lostAuthenticatedSession_ || authenticationInProgress_) co_return;
  Reauthentication hook;
  {
    // The hook is copied and then called without the lock, because it works on this connection,
    // whose accessors take stateLock_ themselves.
    std::lock_guard guard(stateLock_);
    hook = reauthenticateAfterReconnect_;
  }
  if (hook) {
    logger_.log(LogLevel::info, connectionContext_ + " Re-authenticating the reopened transport before " + operation);
    // An error from the hook passes through, so the waiting command fails instead of being sent
    // without a login. With no hook set, it is sent after a warning.
    co_await hook(*this);
    co_return;
  }
  logger_.log(LogLevel::warning, connectionContext_ +
                                     " Lost an authenticated session with no re-authentication configured; " +
                                     operation + " runs unauthenticated");
}

asio::awaitable<void> IMAPConnection::fetchNamespacesIfSupported(bool useCommandBody) {
  if (!hasCapabilityText(capabilities(), "NAMESPACE")) {
    setNamespaces(std::nullopt);
    co_return;
  }
  std::exception_ptr failure;
  try {
    // The body variant is for callers already inside a queued operation.
    if (useCommandBody) {
      setNamespaces(co_await executeCommandBody(NamespaceCommand{}));
    } else {
      setNamespaces(co_await executeCommand(NamespaceCommand{}));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Namespace data is optional, so a failure is logged and not passed on. The value stored before
  // is then left as it was.
  if (failure && logger_.admits(LogLevel::warning))
    logger_.log(LogLevel::warning,
                connectionContext_ + " Failed to fetch namespace metadata: " + describeError(failure));
}

// ---- buffered events ------------------------------------------------------------------------

std::vector<IMAPServerEvent> IMAPConnection::drainBufferedEvents() {
  std::vector<imap::Response> responses = responseBuffer_->takeBufferedResponses();
  std::vector<IMAPServerEvent> events;
  // Returning here leaves any termination reasons in the buffer, where the next command still
  // finds them. Past this point they are taken out and logged.
  if (responses.empty()) return events;
  std::vector<std::string> reasons = responseBuffer_->takeTerminationReasons();
  if (!reasons.empty()) {
    std::string joined;
    for (const auto& reason : reasons) joined += (joined.empty() ? "" : " | ") + reason;
    logger_.log(LogLevel::warning, connectionContext_ + " Draining " + std::to_string(reasons.size()) +
                                       " buffered connection termination signal(s): " + joined);
  }
  const bool debug = logger_.admits(LogLevel::debug);
  if (debug)
    logger_.log(LogLevel::debug,
                connectionContext_ + " Draining " + std::to_string(responses.size()) + " buffered response(s)");
  using E = IMAPServerEvent;
  for (const auto& response : responses) {
    // Only BYE and an OK carrying ALERT become events. Other status responses end in this branch
    // without an event or a debug line.
    if (const auto* status = response.get<imap::UntaggedStatus>()) {
      if (status->status == imap::Status::bye) {
        events.push_back(E{E::Bye{status->text.text}});
      } else if (status->status == imap::Status::ok && status->text.code && status->text.code->name == "ALERT") {
        events.push_back(E{E::Alert{status->text.text}});
      }
    } else if (const auto* count = response.get<imap::MessageCountData>()) {
      switch (count->kind) {
        case imap::MessageCountData::Kind::exists:
          events.push_back(E{E::Exists{count->number}});
          break;
        case imap::MessageCountData::Kind::recent:
          events.push_back(E{E::Recent{count->number}});
          break;
        case imap::MessageCountData::Kind::expunge:
          // Events keep the order of arrival, which matters for sequence numbers: each expunge
          // shifts the later messages down, so removing messages 3 and 4 can arrive as 3 and then
          // 3 again.
          events.push_back(E{E::Expunge{SequenceNumber(count->number)}});
          break;
      }
    } else if (const auto* flags = response.get<imap::FlagsData>()) {
      events.push_back(E{E::Flags{flagsFromWire(flags->flags)}});
    } else if (const auto* capability = response.get<imap::CapabilityData>(); capability && !capability->enabled) {
      // Data marked `enabled` is not a capability list, so it does not get here and falls through
      // to the debug line.
      events.push_back(E{E::Capability{capability->capabilities}});
    } else if (response.is<imap::TaggedResponse>() || response.is<imap::ContinuationRequest>()) {
    } else if (debug) {
      // The first match wins, so body parts are labelled before the broader isFetchEvent() test.
      // Tagged responses and continuation requests were already passed over silently above.
      const char* what = response.is<imap::FetchBodyBegin>() || response.is<imap::FetchBodyBytes>() ||
                                 response.is<imap::FetchBodyEnd>()
                             ? "Buffered unhandled fetch: "
                         : response.isFetchEvent()           ? "Buffered fetch response part: "
                         : response.is<imap::VanishedData>() ? "Buffered unhandled messageData: "
                         : response.is<imap::CapabilityData>() || response.is<imap::IDData>() ||
                                 response.is<imap::QuotaData>() || response.is<imap::QuotaRootData>() ||
                                 response.is<imap::UnknownData>()
                             ? "Buffered unhandled payload: "
                             : "Buffered unhandled mailboxData: ";
      logger_.log(LogLevel::debug, what + imap::describe(response));
    }
  }
  return events;
}

}  // namespace tarnwick
