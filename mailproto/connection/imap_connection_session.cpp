// Authentication, IDLE and the pipelined body-part fetch of IMAPConnection.

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>

#include "mailproto/connection/imap_connection.hpp"
#include "mailproto/imapcmd/fetch_commands.hpp"
#include "mailproto/imapcmd/sasl_handlers.hpp"
#include "mailproto/imapcmd/session_commands.hpp"

namespace tarnwick {

namespace {

// The awaited steps store their failure as an exception_ptr, so the only way to read its type is
// to throw it again here. Anything that is not an IMAPError counts as no timeout.
bool isTimeout(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const IMAPError& e) {
    return e.kind() == IMAPError::Kind::timeout;
  } catch (...) {
    return false;
  }
}

// Compares whole names without regard to ASCII case: "auth=plain" satisfies "AUTH=PLAIN", while a
// longer name that merely starts with it does not. The size test must come first, because
// std::equal is given no end for the wanted text.
bool advertises(const std::vector<Capability>& capabilities, std::string_view wanted) {
  return std::any_of(capabilities.begin(), capabilities.end(), [&](const Capability& c) {
    return c.size() == wanted.size() && std::equal(c.begin(), c.end(), wanted.begin(), [](char a, char b) {
             return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
           });
  });
}

// A wait of at least 100 ms: max(0.1, seconds) × 1000, truncated, in nanoseconds (saturated).
net::TimeAmount idleWaitLimit(double seconds) {
  // NaN is treated as 0.1, and zero or negative limits are raised to it. So 0.02 gives 100 ms and
  // 2.5 gives 2500 ms; no caller can ask for a wait that ends at once.
  double milliseconds = std::max(0.1, std::isnan(seconds) ? 0.1 : seconds) * 1000;
  if (milliseconds >= 9.2e15) return net::TimeAmount::nanos(net::TimeAmount::max);
  return net::TimeAmount::milliseconds(std::max<std::int64_t>(100, static_cast<std::int64_t>(milliseconds)));
}

// Awaits the future with a time limit; IMAPError::timeout when it runs out.
template <class T>
asio::awaitable<void> awaitWithLimit(net::EventLoopGroup& group, net::Future<T> future, double seconds) {
  // The timer and the limiting promise share the future's own loop. A future without a loop
  // borrows one from the group.
  std::shared_ptr<net::EventLoop> loop = future.eventLoop();
  net::EventLoop& on = loop ? *loop : group.next();
  // The limit fails this separate promise and not the awaited one. After a timeout the original
  // future is still pending and can be awaited again, which matters for the IDLE promise that
  // several operations wait on.
  net::Promise<T> limited = on.makePromise<T>();
  auto task = on.scheduleTask(idleWaitLimit(seconds), [limited] { limited.fail(IMAPError::timeout()); });
  limited.completeWith(future);
  std::exception_ptr failure;
  try {
    auto outcome = limited.future();
    (void)co_await net::awaitFuture(outcome);
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs on success and on failure, so no timer outlives the wait. This is why the exception is
  // stored above and rethrown only after the cancel.
  task.cancel();
  if (failure) std::rethrow_exception(failure);
}

// Holds the flag true for as long as the owning coroutine frame lives, so that a return, a throw
// or a destroyed frame clears it. It does not restore an earlier value: marks on the same flag
// must not be nested.
struct AuthenticationMark {
  std::atomic<bool>& flag;
  explicit AuthenticationMark(std::atomic<bool>& f) : flag(f) { flag = true; }
  ~AuthenticationMark() { flag = false; }
};

}  // namespace

// ---- authentication -------------------------------------------------------------------------

void IMAPConnection::refuseCredentialsInClear() const {
  // Only an explicit plainText setting permits credentials without encryption. With any other
  // setting, automatic included, a connection that stayed unencrypted ends here with an error.
  // Callers run this after preparing the channel, since preparation may open a new one.
  if (channelEncrypted_ || configuration_.transportSecurity == MailTransportSecurity::plainText) return;
  throw IMAPError::connectionFailed(
      "Refusing to send credentials over an unencrypted connection: the server did not start TLS, and the "
      "account's transport security is not plainText");
}

// The exchange keeps its own copies of the name and password because it may run twice. Its inner
// lambda is a coroutine that reads them from the closure, so the closure must outlive each run;
// authenticateUntilTransportIsStable holds it as a parameter for that whole time.
asio::awaitable<void> IMAPConnection::login(std::string username, std::string password) {
  return underQueue<void>([this, username = std::move(username), password = std::move(password)]() {
    return authenticateUntilTransportIsStable(
        "LOGIN",
        [this, username,
         password]() -> asio::awaitable<std::pair<std::shared_ptr<net::Channel>, std::vector<Capability>>> {
          const std::string operation = "LOGIN";
          co_await prepareAuthenticationChannel(operation);
          refuseCredentialsInClear();
          LoginCommand command;
          command.username = username;
          command.password = password;
          std::vector<Capability> reported = co_await executeCommandBody(std::move(command));
          // Read after the command has finished, because the command body may itself have reopened
          // the connection. The caller compares this channel with the current one to find out
          // whether the authenticated transport is still in use.
          auto channel = currentChannel();
          if (!channel || !channel->isActive())
            throw IMAPError::connectionFailed("LOGIN completed after its transport closed");
          co_return std::make_pair(channel, std::move(reported));
        });
  });
}

asio::awaitable<void> IMAPConnection::authenticatePlain(std::string username, std::string password) {
  return underQueue<void>([this, username = std::move(username), password = std::move(password)]() {
    return authenticateUntilTransportIsStable("PLAIN authentication", [this, username, password]() {
      return saslExchange("PLAIN", plainCredentials(username, password));
    });
  });
}

asio::awaitable<void> IMAPConnection::authenticateXOAUTH2(std::string emailAddress, std::string accessToken) {
  return underQueue<void>([this, emailAddress = std::move(emailAddress), accessToken = std::move(accessToken)]() {
    return authenticateUntilTransportIsStable("XOAUTH2 authentication", [this, emailAddress, accessToken]() {
      return saslExchange("XOAUTH2", xoauth2Credentials(emailAddress, accessToken));
    });
  });
}

// Accepts an authentication only if the channel it ran on is still the current, active one after
// the follow-up commands. The exchange gets two attempts: a transport lost in the first is
// retried, one lost in the second throws, so the loop cannot run out without a result. Errors
// thrown by the exchange itself are not retried.
asio::awaitable<void> IMAPConnection::authenticateUntilTransportIsStable(std::string operation, Exchange exchange) {
  AuthenticationMark mark(authenticationInProgress_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto outcome = co_await exchange();
    std::shared_ptr<net::Channel> channel = outcome.first;
    std::vector<Capability> reported = std::move(outcome.second);
    // The server may close the connection right after accepting the credentials. The session must
    // not be marked authenticated then, because the mark would describe a channel that is gone.
    if (currentChannel() != channel || !channel->isActive()) {
      if (attempt == 1)
        throw IMAPError::connectionFailed(operation + " transport repeatedly closed after authentication");
      logger_.log(LogLevel::info,
                  connectionContext_ + " " + operation + " transport closed after authentication; retrying");
      continue;
    }
    // Both flags are set before the follow-up commands. Clearing the loss flag here means that
    // finding it set at the end of this attempt points to a loss during those commands.
    isSessionAuthenticated_ = true;
    lostAuthenticatedSession_ = false;
    // A server may send its capabilities along with the authentication result, which saves a round
    // trip. An empty list means it did not, so they are asked for; the list from before
    // authentication is replaced either way.
    if (!reported.empty()) {
      setCapabilities(std::move(reported));
    } else {
      setCapabilities(co_await executeCommandBody(CapabilityCommand{}));
    }
    co_await fetchNamespacesIfSupported(true);
    // Drops a dead channel first, so that the comparison below sees the connection as the next
    // command would find it.
    clearInvalidChannel();
    auto now = currentChannel();
    if (now == channel && now->isActive() && !lostAuthenticatedSession_) co_return;
    if (attempt == 1)
      throw IMAPError::connectionFailed(operation + " follow-up repeatedly replaced the authenticated transport");
    logger_.log(LogLevel::info,
                connectionContext_ + " " + operation + " follow-up replaced the authenticated transport; retrying");
  }
}

// Brings the connection to a state where authentication can start: a running IDLE is waited for, a
// buffered termination is acted on, and a dead channel is dropped and replaced. The order matters,
// since each step can leave no channel behind and the reconnect has to come last.
asio::awaitable<std::shared_ptr<net::Channel>> IMAPConnection::prepareAuthenticationChannel(
    const std::string& operation) {
  co_await waitForIdleCompletionIfNeeded(configuration_.idleCompletionWaitSeconds);
  co_await recycleConnectionIfBufferedTerminationIfNeeded(operation);
  clearInvalidChannel();
  if (!currentChannel()) {
    logger_.log(LogLevel::info,
                connectionContext_ + " Channel is nil, re-establishing connection before authentication");
    co_await connectBody();
  }
  auto channel = currentChannel();
  if (!channel || !channel->isActive()) throw IMAPError::connectionFailed("Channel not initialized");
  co_return channel;
}

// Returns a channel once the mechanism is known to be offered. A list that is not empty decides at
// once, either way. An empty one is refreshed with CAPABILITY at most twice, on passes 0 and 1; if
// it is still empty on pass 2 the call fails.
asio::awaitable<std::shared_ptr<net::Channel>> IMAPConnection::requireAdvertisedMechanism(
    const std::string& mechanism, const std::string& operation) {
  auto channel = co_await prepareAuthenticationChannel(operation);
  for (int refresh = 0;; ++refresh) {
    const auto advertised = capabilities();
    if (!advertised.empty()) {
      if (advertises(advertised, "AUTH=" + mechanism)) co_return channel;
      throw IMAPError::unsupportedAuthMechanism(mechanism + " not advertised by server");
    }
    if (refresh == 2)
      throw IMAPError::connectionFailed(operation + ": capability snapshot stayed empty across reconnects");
    setCapabilities(co_await executeCommandBody(CapabilityCommand{}));
    // The CAPABILITY command may have replaced the channel, so the earlier pointer cannot be
    // returned. Capabilities are read again at the top of the loop for the same reason.
    channel = co_await prepareAuthenticationChannel(operation);
  }
}

// Runs one AUTHENTICATE command outside the ordinary command body, because the handler may have to
// answer a server continuation with the credentials. Returns the channel used, so the caller can
// check that it survived, and the capabilities reported with the result, which may be empty.
asio::awaitable<std::pair<std::shared_ptr<net::Channel>, std::vector<Capability>>> IMAPConnection::saslExchange(
    std::string mechanism, std::string credentials) {
  const bool xoauth2 = mechanism == "XOAUTH2";
  const std::string operation = xoauth2 ? "XOAUTH2 authenticate" : "PLAIN authenticate";
  auto channel = co_await requireAdvertisedMechanism(mechanism, operation);
  refuseCredentialsInClear();
  const std::string tag = nextTag();
  net::Promise<std::vector<Capability>> promise = channel->eventLoop().makePromise<std::vector<Capability>>();

  std::optional<std::string> initialResponse;
  // With SASL-IR the credentials can travel on the AUTHENTICATE line itself. XOAUTH2 payloads
  // longer than kXOAuth2InlineLimit wait for the continuation instead; a payload of exactly the
  // limit still goes inline.
  if (advertises(capabilities(), "SASL-IR")) {
    if (xoauth2 && credentials.size() > kXOAuth2InlineLimit) {
      logger_.log(LogLevel::info, "SASL-IR payload size " + std::to_string(credentials.size()) +
                                      " exceeds inline limit " + std::to_string(kXOAuth2InlineLimit) +
                                      "; switching to continuation mode");
    } else {
      initialResponse = credentials;
    }
  }
  auto completion = [promise](const CommandOutcome<std::vector<Capability>>& outcome) {
    if (outcome.isSuccess()) {
      promise.succeed(outcome.value());
    } else {
      promise.fail(outcome.error());
    }
  };
  std::shared_ptr<IMAPCommandHandler> handler;
  if (xoauth2) {
    // The third argument is true exactly when the command carries no initial response, which
    // leaves the credentials to be sent by the handler. It must agree with what is encoded below,
    // or they would be sent twice or not at all.
    handler = std::make_shared<XOAUTH2AuthenticationHandler>(tag, credentials, !initialResponse, logger_, completion);
  } else {
    handler = std::make_shared<PlainAuthenticationHandler>(tag, credentials, !initialResponse, completion);
  }
  // Overwrites this function's copy once the handler has been built. The initial response is a
  // separate string, still needed for the write, and is overwritten after it.
  credentials.assign(credentials.size(), '\0');
  auto adapter = std::make_shared<CommandHandlerAdapter>(handler);

  std::optional<net::Scheduled<void>> timeout;
  std::exception_ptr failure;
  std::vector<Capability> reported;
  try {
    // The handler has to be in the pipeline before the command is written. Otherwise a quick
    // answer could pass by with nobody waiting for it, and the exchange would run into its time
    // limit.
    auto added =
        channel->pipeline().addHandler(adapter, net::ChannelPipeline::Position::before(responseBufferHandler_));
    co_await net::awaitFuture(added);
    setActiveHandler(true);
    const int seconds = configuration_.authenticationTimeoutSeconds;
    Logger logger = logger_;
    const std::string timeoutText =
        xoauth2 ? "XOAUTH2 authentication timed out after " : "PLAIN authentication timed out after ";
    // Started before the write, so the limit on the answer includes the time the write takes. It
    // fails only the answer's promise and would not wake a task waiting on a stalled write, which
    // is why awaitWrite has a limit of its own.
    timeout.emplace(
        channel->eventLoop().scheduleTask(net::TimeAmount::seconds(seconds), [promise, logger, seconds, timeoutText] {
          logger.log(LogLevel::warning, timeoutText + std::to_string(seconds) + " seconds");
          promise.fail(IMAPError::timeout());
        }));
    auto written = channel->writeAndFlush(imap::encodeAuthenticate(tag, mechanism, initialResponse));
    co_await awaitWrite(written, seconds);
    if (initialResponse) initialResponse->assign(initialResponse->size(), '\0');
    auto answered = promise.future();
    reported = co_await net::awaitFuture(answered);
  } catch (...) {
    failure = std::current_exception();
  }
  if (timeout) timeout->cancel();
  setActiveHandler(false);
  if (!failure) {
    const auto untagged = handler->untaggedResponses();
    // A BYE among the collected responses closes the connection here, even though authentication
    // succeeded. The returned channel is then no longer active, and
    // authenticateUntilTransportIsStable starts its second attempt.
    if (xoauth2) co_await disconnectOnTerminatingResponses(untagged);
    duplexLogger_->flush();
    co_return std::make_pair(channel, std::move(reported));
  }
  if (xoauth2 && !handler->isCompleted() && logger_.admits(LogLevel::debug))
    logger_.log(LogLevel::debug, "XOAUTH2_EARLY_SEND_FAILURE auth write failed before handler completion");
  // When adding the handler or writing the command failed, nothing has settled the promise yet.
  // Failing it here gives it an outcome before the function leaves.
  promise.fail(failure);
  const auto untagged = handler->untaggedResponses();
  if (xoauth2) co_await disconnectOnTerminatingResponses(untagged);
  duplexLogger_->flush();
  if (!handler->isCompleted()) {
    try {
      auto removed = channel->pipeline().removeHandler(adapter);
      co_await net::awaitFuture(removed);
    } catch (...) {
    }
  }
  logErrorDiagnostics(failure, xoauth2 ? "XOAUTH2 authenticate" : "PLAIN authenticate [" + tag + "]");
  // Disconnects only if this exchange's channel is still the current one. Handling the terminating
  // responses above may already have dropped it, and a replacement must not be closed for its
  // predecessor's error.
  if (isConnectionBreakingError(failure) && currentChannel() == channel) co_await disconnectBody();
  std::rethrow_exception(failure);
}

// ---- IDLE -----------------------------------------------------------------------------------

asio::awaitable<net::EventStream<IMAPServerEvent>> IMAPConnection::idle() {
  auto made = net::EventStream<IMAPServerEvent>::make();
  auto continuation = made.second;
  std::function<asio::awaitable<void>()> body = [this, continuation]() { return startIdleSession(continuation); };
  co_await underQueue<void>(std::move(body));
  co_return std::move(made.first);
}

asio::awaitable<void> IMAPConnection::startIdleSession(
    const net::EventStream<IMAPServerEvent>::Continuation& continuation) {
  if (!advertises(capabilities(), "IDLE")) throw IMAPError::commandNotSupported("IDLE command not supported by server");
  if (hasIdleHandler()) throw IMAPError::commandFailed("IDLE session already active");
  // A flag left set from an earlier session would make doneBody take this one as already ending,
  // and it would wait without ever sending DONE.
  idleTerminationInProgress_ = false;
  const std::string operation = "IDLE start";
  co_await recycleConnectionIfBufferedTerminationIfNeeded(operation);
  clearInvalidChannel();
  if (!currentChannel()) {
    logger_.log(LogLevel::info,
                connectionContext_ + " Channel is nil, re-establishing connection before starting IDLE");
    co_await connectBody();
    const std::string idleOperation = "IDLE";
    co_await reauthenticateIfSessionWasLost(idleOperation);
  }
  auto channel = currentChannel();
  if (!channel || !channel->isActive()) throw IMAPError::connectionFailed("Channel not initialized");
  net::Promise<Empty> promise = channel->eventLoop().makePromise<Empty>();
  const std::string tag = nextTag();
  // A consumer that falls behind holds at most one pending count of each kind, and at most
  // maximumCollectedServerEvents events in all: past that the stream ends with an error and the
  // watch recovers on a new connection.
  auto yield = [continuation](IMAPServerEvent event) {
    if (!continuation.yieldReplacing(std::move(event), supersedesServerEvent)) return;
    if (continuation.bufferedCount() > maximumCollectedServerEvents)
      continuation.finish(std::make_exception_ptr(
          IMAPError::connectionFailed("The server sent more than " + std::to_string(maximumCollectedServerEvents) +
                                      " mailbox events during IDLE before they could be taken")));
  };
  // The handler has two separate outlets. Mailbox events and the end of the session go to the
  // consumer's stream, while the command's outcome settles the promise that doneBody and
  // waitForIdleCompletionIfNeeded wait on.
  auto handler = std::make_shared<IdleHandler>(
      tag, yield, [continuation] { continuation.finish(); },
      [promise](const CommandOutcome<Empty>& outcome) {
        if (outcome.isSuccess()) {
          promise.succeed(Empty{});
        } else {
          promise.fail(outcome.error());
        }
      });
  auto adapter = std::make_shared<CommandHandlerAdapter>(handler);
  {
    // The three fields change under one lock, so a reader that takes the handler and the promise
    // together cannot pair one session's handler with another's promise.
    std::lock_guard guard(stateLock_);
    idleHandler_ = handler;
    idleAdapter_ = adapter;
    idlePromise_ = promise;
  }
  std::exception_ptr failure;
  try {
    auto added =
        channel->pipeline().addHandler(adapter, net::ChannelPipeline::Position::before(responseBufferHandler_));
    co_await net::awaitFuture(added);
    setActiveHandler(true);
    auto written = channel->writeAndFlush(imap::encodeIdle(tag));
    co_await awaitWrite(written, configuration_.writeTimeoutSeconds);
  } catch (...) {
    failure = std::current_exception();
  }
  // On success the handler stays marked active and the IDLE fields stay set; ending the session
  // clears them later.
  if (!failure) co_return;
  // Undoes a failed start. The shared fields are cleared so that no later operation waits for a
  // session that never began, and both the promise and the handler are failed so that nobody is
  // left waiting on either.
  setActiveHandler(false);
  clearIdleState();
  promise.fail(failure);
  handler->failWithError(failure);
  if (!handler->isRemoved()) {
    try {
      auto removed = channel->pipeline().removeHandler(adapter);
      co_await net::awaitFuture(removed);
    } catch (...) {
    }
  }
  logErrorDiagnostics(failure, "IDLE start");
  if (isConnectionBreakingError(failure)) co_await disconnectBody();
  std::rethrow_exception(failure);
}

asio::awaitable<void> IMAPConnection::awaitCompletion(net::Future<Empty> future, double timeoutSeconds) {
  return awaitWithLimit(group_, std::move(future), timeoutSeconds);
}

asio::awaitable<void> IMAPConnection::awaitWrite(net::Future<void> future, double timeoutSeconds) {
  return awaitWithLimit(group_, std::move(future), timeoutSeconds);
}

// Sends no DONE; it only waits for a session that is already ending or has ended, and returns at
// once if there is none. Any failure, not just a timeout, resets the connection and is passed on,
// since a command written while IDLE may still be open would not be read as a command.
asio::awaitable<void> IMAPConnection::waitForIdleCompletionIfNeeded(double timeoutSeconds) {
  net::Promise<Empty> promise;
  {
    std::lock_guard guard(stateLock_);
    if (!idleHandler_) co_return;
    promise = idlePromise_;
  }
  std::exception_ptr failure;
  try {
    auto completed = promise.future();
    co_await awaitCompletion(completed, timeoutSeconds);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  logger_.log(LogLevel::warning,
              connectionContext_ + " IDLE handler did not complete in time; resetting connection before continuing");
  clearIdleState();
  setActiveHandler(false);
  co_await disconnectBody();
  std::rethrow_exception(failure);
}

// DONE is only meaningful once the server has confirmed IDLE, so this polls the handler's flag
// every 25 ms. The flag is tested before the clock, so a confirmation that arrives during the last
// sleep still counts even if the limit has passed.
asio::awaitable<void> IMAPConnection::waitForIdleConfirmation(const std::shared_ptr<IdleHandler>& handler,
                                                              double timeoutSeconds) {
  if (handler->didReceiveIdleStarted()) co_return;
  const auto start = std::chrono::steady_clock::now();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (handler->didReceiveIdleStarted()) co_return;
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= timeoutSeconds)
      throw IMAPError::timeout();
    if (!isChannelActive()) throw IMAPError::connectionFailed("Channel became inactive before IDLE confirmation");
    timer.expires_after(std::chrono::milliseconds(25));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// A settled promise does not prove that the server answered the IDLE tag, because the handler can
// complete for other reasons. Without the tagged response it is unclear where the next command's
// answers begin, so the connection is dropped.
asio::awaitable<void> IMAPConnection::requireTaggedIdleCompletion(const std::shared_ptr<IdleHandler>& handler) {
  const auto reason = handler->completionReason();
  if (reason == IdleHandler::CompletionReason::taggedResponse) co_return;
  logger_.log(LogLevel::warning, connectionContext_ + " IDLE completed without tagged completion " +
                                     "during DONE (reason=" + (reason ? IdleHandler::rawValue(*reason) : "unknown") +
                                     "); recycling connection");
  co_await disconnectBody();
  throw IMAPError::connectionFailed("IDLE completed without tagged completion during DONE; connection recycled");
}

// Ends the session and leaves the connection either in step with the server or closed. With no
// session it does nothing, so callers need not check first.
asio::awaitable<void> IMAPConnection::doneBody(double timeoutSeconds) {
  std::shared_ptr<IdleHandler> handler;
  net::Promise<Empty> promise;
  {
    std::lock_guard guard(stateLock_);
    handler = idleHandler_;
    promise = idlePromise_;
  }
  if (!handler) {
    if (logger_.admits(LogLevel::debug))
      logger_.log(LogLevel::debug, connectionContext_ + " No active IDLE session, skipping DONE command");
    co_return;
  }
  // The session ended without a DONE from here. Sending one now would put a stray line where the
  // server expects a command, so the connection is recycled instead.
  if (handler->isCompleted()) {
    logger_.log(LogLevel::warning, connectionContext_ +
                                       " IDLE already completed before DONE; forcing reconnect due to ambiguous IDLE "
                                       "completion state");
    clearIdleState();
    setActiveHandler(false);
    co_await disconnectBody();
    throw IMAPError::connectionFailed(
        "Ambiguous IDLE completion detected before DONE; connection recycled to resynchronize IMAP state");
  }
  auto channel = currentChannel();
  if (!channel || !channel->isActive()) {
    // If the server announced why it was closing, the session counts as ended and the call
    // succeeds. Without a buffered reason the loss is unexplained and is reported as an error.
    auto reasons = responseBuffer_->takeTerminationReasons();
    clearIdleState();
    setActiveHandler(false);
    if (!reasons.empty()) {
      std::string joined;
      for (const auto& reason : reasons) joined += (joined.empty() ? "" : " | ") + reason;
      logger_.log(LogLevel::info,
                  connectionContext_ + " Skipping DONE because server already closed connection: " + joined);
      co_return;
    }
    logger_.log(LogLevel::warning, connectionContext_ + " Cannot send DONE because channel is not active");
    throw IMAPError::connectionFailed("Channel is not active");
  }
  // Another call has already begun the termination. This one waits for the same promise instead of
  // writing a second DONE, and leaves the cleanup to the first.
  if (idleTerminationInProgress_) {
    auto completed = promise.future();
    co_await awaitCompletion(completed, timeoutSeconds);
    co_return;
  }
  idleTerminationInProgress_ = true;
  std::exception_ptr failure;
  try {
    // Each of the three waits has its own limit, so the whole can take longer than timeoutSeconds.
    // With 15 it is up to 5 s for the confirmation, 15 s for the write and 15 s for the
    // completion, 35 s in all.
    co_await waitForIdleConfirmation(handler, std::min(timeoutSeconds, 5.0));
    auto written = channel->writeAndFlush(IdleDoneLine{});
    co_await awaitWrite(written, timeoutSeconds);
    auto completed = promise.future();
    co_await awaitCompletion(completed, timeoutSeconds);
  } catch (...) {
    failure = std::current_exception();
  }
  std::exception_ptr outcome;
  // The checks below can throw after disconnecting. Catching that here lets the flag and the IDLE
  // fields be reset on every path before anything is rethrown.
  try {
    if (!failure) {
      co_await requireTaggedIdleCompletion(handler);
      duplexLogger_->flush();
    } else {
      duplexLogger_->flush();
      // The completion may have arrived just as a wait gave up. If it was the tagged one, the
      // connection is in step and is kept, though the stored failure is still thrown at the end.
      if (handler->isCompleted()) {
        co_await requireTaggedIdleCompletion(handler);
      } else {
        logErrorDiagnostics(failure, "DONE");
        logger_.log(LogLevel::warning,
                    isTimeout(failure)
                        ? connectionContext_ + " Timed out waiting for IDLE termination after DONE"
                        : connectionContext_ + " Failed to terminate IDLE after DONE: " + describeError(failure));
        co_await disconnectBody();
      }
    }
  } catch (...) {
    outcome = std::current_exception();
  }
  idleTerminationInProgress_ = false;
  clearIdleState();
  setActiveHandler(false);
  // An error from the completion check takes precedence over the earlier wait failure, because it
  // describes the state the connection ended in.
  if (outcome) std::rethrow_exception(outcome);
  if (failure) std::rethrow_exception(failure);
}

// ---- pipelined fetch ------------------------------------------------------------------------

asio::awaitable<std::vector<IMAPConnection::PipelinedFetchResult>> IMAPConnection::fetchPartsPipelined(
    std::vector<std::pair<UID, Section>> parts, std::optional<int> timeoutSeconds) {
  // Besides saving a round trip, this keeps parts.size() - 1 below from wrapping around to a huge
  // number.
  if (parts.empty()) co_return std::vector<PipelinedFetchResult>{};
  // The default is 60 s for the first part and 30 s for each further one, capped at 300 s: 1 part
  // gives 60, 3 give 120, and 9 or more give 300.
  const int limit =
      timeoutSeconds ? *timeoutSeconds : static_cast<int>(std::min<std::size_t>(300, 60 + 30 * (parts.size() - 1)));
  // Captures parts by reference, which holds because this coroutine's frame stays alive until the
  // queue has run the body. The body moves them out, so it may run only once.
  std::function<asio::awaitable<std::vector<PipelinedFetchResult>>()> body = [this, &parts, limit]() {
    return fetchPartsPipelinedBody(std::move(parts), limit);
  };
  co_return co_await underQueue<std::vector<PipelinedFetchResult>>(std::move(body));
}

asio::awaitable<std::vector<IMAPConnection::PipelinedFetchResult>> IMAPConnection::fetchPartsPipelinedBody(
    std::vector<std::pair<UID, Section>> parts, int timeoutSeconds) {
  co_await waitForIdleCompletionIfNeeded(configuration_.idleCompletionWaitSeconds);
  const std::string operation = "PipelinedFetchParts";
  co_await recycleConnectionIfBufferedTerminationIfNeeded(operation);
  clearInvalidChannel();
  if (!currentChannel()) {
    if (logger_.admits(LogLevel::info))
      logger_.log(LogLevel::info,
                  connectionContext_ + " Channel is nil, re-establishing connection before pipelined fetch");
    co_await connectBody();
  }
  auto channel = currentChannel();
  if (!channel || !channel->isActive()) throw IMAPError::connectionFailed("Channel not initialized");

  auto dispatcher = std::make_shared<PipelinedCommandDispatcher>();
  std::vector<TaggedFetchRequest> requests;
  std::vector<std::shared_ptr<PipelinedFetchPartHandler>> handlers;
  std::vector<net::Future<std::string>> futures;
  std::vector<imap::EncodedCommand> commands;
  // Gives each part its own tag, promise and handler. The requests, handlers, futures and commands
  // are filled in step, so one index means the same part in all of them; skipping a part in only
  // one would attach data to the wrong section.
  for (const auto& part : parts) {
    const UID uid = part.first;
    const Section& section = part.second;
    const std::string tag = nextTag();
    net::Promise<std::string> promise = channel->eventLoop().makePromise<std::string>();
    auto handler = std::make_shared<PipelinedFetchPartHandler>([promise](const CommandOutcome<std::string>& outcome) {
      if (outcome.isSuccess()) {
        promise.succeed(outcome.value());
      } else {
        promise.fail(outcome.error());
      }
    });
    // The expected section and the text of the command both come from the same Section, so what
    // the dispatcher is told to expect matches what the server is asked for. BODY.PEEK reads the
    // part without setting the \Seen flag.
    imap::SectionSpec spec;
    spec.part = fetchwire::sectionNumbers(section);
    dispatcher->addPendingCommand(PipelinedPendingCommand{tag, handler, uid, spec, false});
    commands.push_back(imap::CommandBuilder(tag)
                           .word("UID")
                           .word("FETCH")
                           .number(uid.value)
                           .token("(BODY.PEEK[" + fetchwire::sectionPath(section) + "])")
                           .finish());
    requests.push_back(TaggedFetchRequest{tag, uid, section});
    handlers.push_back(handler);
    futures.push_back(promise.future());
  }
  auto adapter = std::make_shared<PipelinedDispatcherAdapter>(dispatcher);
  auto added = channel->pipeline().addHandler(adapter, net::ChannelPipeline::Position::before(responseBufferHandler_));
  co_await net::awaitFuture(added);
  setActiveHandler(true);
  Logger logger = logger_;
  // One timer covers the whole batch. When it fires it fails every part's handler, so the loop
  // that collects the results cannot wait for an answer that will not come.
  auto timeout = channel->eventLoop().scheduleTask(net::TimeAmount::seconds(timeoutSeconds), [handlers, logger,
                                                                                              timeoutSeconds] {
    if (logger.admits(LogLevel::warning))
      logger.log(LogLevel::warning, "Pipelined fetch timed out after " + std::to_string(timeoutSeconds) + " seconds");
    for (const auto& handler : handlers) handler->fail(std::make_exception_ptr(IMAPError::timeout()));
  });
  // Commands are written one after another without waiting for answers, which saves a round trip
  // per part. If a write fails, the channel is closed, because the server may have received only
  // some of the commands.
  for (auto& command : commands) {
    net::Promise<void> written = channel->eventLoop().makePromise<void>();
    written.future().whenFailure([channel](std::exception_ptr) { channel->close(); });
    channel->eventLoop().execute([channel, command = std::move(command), written]() mutable {
      channel->write(std::move(command), written);
      channel->flush();
    });
  }

  std::vector<PipelinedFetchResult> results;
  std::exception_ptr firstError, connectionBreakingError, parserLimitError, routingError;
  // Collects in request order, whatever order the answers arrive in. A failed part is noted and
  // the loop goes on, so every part has an outcome before the dispatcher is removed.
  for (std::size_t i = 0; i < futures.size(); ++i) {
    try {
      std::string data = co_await net::awaitFuture(futures[i]);
      results.push_back(PipelinedFetchResult{requests[i].uid, requests[i].section, std::move(data)});
    } catch (...) {
      auto error = std::current_exception();
      const std::string where = std::to_string(requests[i].uid.value) + " section " + requests[i].section.description();
      if (isParserLimitError(error)) {
        if (logger_.admits(LogLevel::warning))
          logger_.log(LogLevel::warning, connectionContext_ + " Pipelined fetch hit a parser limit on UID " + where +
                                             ": " + describeError(error));
        // Kept apart from firstError, because a parser limit fails the whole batch below even if
        // other parts were delivered.
        if (!parserLimitError) parserLimitError = error;
        continue;
      }
      if (logger_.admits(LogLevel::debug))
        logger_.log(LogLevel::debug, "Pipelined fetch failed for UID " + where + ": " + describeError(error));
      if (!firstError) firstError = error;
      bool routing = false;
      try {
        std::rethrow_exception(error);
      } catch (const PipelinedFetchRoutingError&) {
        routing = true;
      } catch (...) {
      }
      // A routing error means that responses could not be matched to their commands. It has its
      // own slot because it discards the results, which an ordinary broken connection does not.
      if (routing) {
        if (!routingError) routingError = error;
      } else if (!connectionBreakingError && isConnectionBreakingError(error)) {
        connectionBreakingError = error;
      }
    }
  }
  timeout.cancel();
  setActiveHandler(false);
  duplexLogger_->flush();
  // A failed removal is ignored: the channel may already be closed, and that must not hide the
  // outcome of the batch.
  try {
    auto removed = channel->pipeline().removeHandler(adapter);
    co_await net::awaitFuture(removed);
  } catch (...) {
  }

  // The order sets the precedence: a parser limit, then a routing error, each thrown even if some
  // parts succeeded. Results collected before a routing error are not returned, as their data may
  // belong to another part.
  if (parserLimitError) std::rethrow_exception(parserLimitError);
  if (routingError) {
    logger_.log(LogLevel::warning, connectionContext_ + " Recycling connection after pipelined routing violation: " +
                                       describeError(routingError));
    co_await disconnectBody();
    std::rethrow_exception(routingError);
  }
  if (connectionBreakingError) {
    logger_.log(LogLevel::warning, connectionContext_ + " Recycling connection after pipelined fetch failure: " +
                                       describeError(connectionBreakingError));
    // Closes the broken connection but does not throw yet, so parts that arrived before the break
    // can still be returned.
    co_await disconnectBody();
  }
  // Throws only when no part succeeded. If the second of three parts is refused, the caller gets
  // two results and no error, and must compare their UIDs and sections with the request to see
  // what is absent.
  if (firstError && results.empty()) std::rethrow_exception(firstError);
  co_return results;
}

}  // namespace tarnwick
