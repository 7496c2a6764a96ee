#pragma once
// One client connection to one IMAP server: its channel (implicit TLS, STARTTLS or plain text),
// the server's capabilities and namespaces, the session flags, the command tags, the command
// queue that lets one task at a time use it, and the buffer of responses that arrive between
// commands. A broken channel is never repaired in place: it is closed, and the next operation
// opens a new one and, when the lost one was authenticated, authenticates again through the hook
// its owner installs.
//
// Every public operation is an Asio coroutine that takes the command queue for the calling task
// (re-entrant for that task, see imap_command_queue.hpp), runs its body and gives the queue back.
// Bodies (…Body) expect the queue to be held. Channel handlers, writes, promises and timers run on
// the channel's event loop; tasks wait for them through promises.

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mailproto/connection/imap_command_queue.hpp"
#include "mailproto/connection/imap_pipeline.hpp"
#include "mailproto/imapcmd/channel_send.hpp"
#include "mailproto/imapcmd/command.hpp"
#include "mailproto/imapcmd/idle_noop.hpp"
#include "mailproto/net/await.hpp"
#include "mailproto/net/bootstrap.hpp"
#include "mailproto/net/event_stream.hpp"
#include "mailproto/smtp/transport_security.hpp"
#include "mailproto/types/imap_error.hpp"
#include "mailproto/types/imap_server_event.hpp"
#include "mailproto/types/namespace_response.hpp"
#include "mailproto/types/protocol_conversions.hpp"
#include "mailproto/types/section.hpp"

namespace tarnwick {

/// Awaits a future of any result type (awaitFuture needs a default-constructible one).
namespace detail {
template <class R>
asio::awaitable<R> awaitWrapped(net::Future<std::optional<R>> future) {
  co_return std::move(*(co_await net::awaitFuture(std::move(future))));
}
}  // namespace detail

// Not a coroutine itself: GCC 12 destroys the arguments of a coroutine called inside a co_await
// expression twice. Coroutines of this library called that way take their arguments by reference.
template <class R>
asio::awaitable<R> awaitValue(net::Future<R> future) {
  if constexpr (std::is_default_constructible_v<R>) {
    return net::awaitFuture(std::move(future));
  } else {
    net::Promise<std::optional<R>> wrapped;
    future.whenComplete([wrapped](const net::Result<R>& result) {
      if (result.isSuccess()) {
        wrapped.succeed(std::optional<R>(result.value()));
      } else {
        wrapped.fail(result.error());
      }
    });
    return detail::awaitWrapped<R>(wrapped.future());
  }
}

/// The name of a command type for log lines: "CapabilityCommand", "FetchMessageInfoCommand<UID>".
template <class T>
std::string commandTypeName() {
  std::string_view text = __PRETTY_FUNCTION__;
  const auto start = text.find("T = ") + 4;
  text = text.substr(start, text.find_first_of(";]", start) - start);
  std::string name(text);
  for (std::string_view prefix : {"tarnwick::", "std::"}) {
    for (auto at = name.find(prefix); at != std::string::npos; at = name.find(prefix)) name.erase(at, prefix.size());
  }
  return name;
}

class IMAPConnection : public std::enable_shared_from_this<IMAPConnection> {
 public:
  /// The resolved transport mode (the one type shared with SMTP, kept here under its old name).
  using TLSTransportMode = tarnwick::TLSTransportMode;

  struct Configuration {
    std::string host;
    int port = 993;
    MailTransportSecurity transportSecurity = MailTransportSecurity::automatic;
    MailCertificateVerificationPolicy certificateVerificationPolicy =
        MailCertificateVerificationPolicy::fullVerification;
    MailTLSMinimumVersion minimumTLSVersion = MailTLSMinimumVersion::tlsv12;
    /// Extra trust anchors (PEM), for servers signed by a private CA.
    std::optional<std::filesystem::path> caFile;
    std::size_t responseBufferLimit = 1024 * 1024;
    IMAPParserLimits parserLimits;
    std::string connectionID = "primary";
    std::string connectionRole = "primary";
    std::string connectionLogLabel = "com.fenmorrow.Tarnwick.IMAPServer";
    std::string outboundLogLabel = "com.fenmorrow.Tarnwick.IMAP_OUT";
    std::string inboundLogLabel = "com.fenmorrow.Tarnwick.IMAP_IN";
    LogLevel logLevel = LogLevel::info;
    LogLevel wireLogLevel = LogLevel::info;
    std::shared_ptr<LogHandler> logHandler;
    /// Limits of waits that the protocol fixes; tests shorten them.
    int greetingTimeoutSeconds = 5;
    int authenticationTimeoutSeconds = 10;
    double idleCompletionWaitSeconds = 15;
    /// How long the IDLE command may wait to be written: a server that stops reading (its socket
    /// full of an earlier command's literal) must not hold the connection and every task queued
    /// behind it. The SASL exchange's writes have authenticationTimeoutSeconds.
    double writeTimeoutSeconds = 30;
  };

  /// One part of a pipelined fetch.
  struct TaggedFetchRequest {
    std::string tag;
    UID uid;
    Section section;
  };
  struct PipelinedFetchResult {
    UID uid;
    Section section;
    std::string data;
  };

  using Reauthentication = std::function<asio::awaitable<void>(IMAPConnection&)>;

  IMAPConnection(net::EventLoopGroup& group, Configuration configuration);
  ~IMAPConnection();

  // ---- public operations (take the command queue) ----
  asio::awaitable<void> connect();
  /// Closes the channel; tasks waiting for the queue fail at once with connectionFailed. The next
  /// command reconnects without authenticating on its own.
  asio::awaitable<void> disconnect();
  asio::awaitable<void> login(std::string username, std::string password);
  asio::awaitable<void> authenticatePlain(std::string username, std::string password);
  asio::awaitable<void> authenticateXOAUTH2(std::string emailAddress, std::string accessToken);
  /// Runs one command value and returns its result.
  template <class Command>
  asio::awaitable<typename Command::ResultType> executeCommand(Command command);
  /// Starts IDLE; the stream ends when IDLE ends.
  asio::awaitable<net::EventStream<IMAPServerEvent>> idle();
  /// Ends IDLE with DONE and waits for its tagged completion.
  asio::awaitable<void> done(double timeoutSeconds);
  /// Fetches many body sections in one batch of pipelined UID FETCH commands.
  asio::awaitable<std::vector<PipelinedFetchResult>> fetchPartsPipelined(std::vector<std::pair<UID, Section>> parts,
                                                                         std::optional<int> timeoutSeconds = {});
  /// The events of the responses that arrived between commands (not guarded by the queue).
  std::vector<IMAPServerEvent> drainBufferedEvents();

  // ---- bodies (the caller holds the queue) ----
  asio::awaitable<void> connectBody();
  asio::awaitable<void> disconnectBody();
  void clearInvalidChannel();
  template <class Command>
  asio::awaitable<typename Command::ResultType> executeCommandBody(Command command) {
    // Not a coroutine itself: GCC 12 destroys a temporary argument of a coroutine called inside
    // a co_await expression twice, and `co_await executeCommandBody(CapabilityCommand{})` is the
    // natural way to call it.
    return runCommandBody(std::make_shared<const Command>(std::move(command)));
  }
  asio::awaitable<void> doneBody(double timeoutSeconds);
  asio::awaitable<void> waitForIdleCompletionIfNeeded(double timeoutSeconds);
  asio::awaitable<void> recycleConnectionIfBufferedTerminationIfNeeded(const std::string& operation);
  asio::awaitable<void> reauthenticateIfSessionWasLost(const std::string& operation);
  asio::awaitable<void> disconnectOnTerminatingResponses(const std::vector<imap::Response>& responses);
  asio::awaitable<void> fetchNamespacesIfSupported(bool useCommandBody);

  // ---- classification ----
  static TLSTransportMode resolveTLSTransportMode(int port, MailTransportSecurity transportSecurity);
  /// By the error's type and kind (imap_failure.hpp), never by its text.
  static bool isConnectionBreakingError(std::exception_ptr error);
  static bool isParserLimitError(std::exception_ptr error);
  void logErrorDiagnostics(std::exception_ptr error, const std::string& operation) const;
  /// Arms the time limit of a result promise on the channel's loop: after the seconds the
  /// promise fails with IMAPError::timeout, unless it completed first (which cancels the task).
  template <class R>
  static net::Scheduled<void> armCommandTimeout(net::Channel& channel, std::int64_t timeoutSeconds,
                                                net::Promise<R> promise, const Logger& logger);

  // ---- state (safe to read from any thread) ----
  std::vector<Capability> capabilities() const;
  void setCapabilities(std::vector<Capability> capabilities);
  std::optional<NamespaceResponse> namespaces() const;
  void setNamespaces(std::optional<NamespaceResponse> namespaces);
  bool isChannelActive() const;
  bool isSessionAuthenticated() const { return isSessionAuthenticated_.load(); }
  bool lostAuthenticatedSession() const { return lostAuthenticatedSession_.load(); }
  void clearLostAuthenticatedSession() { lostAuthenticatedSession_ = false; }
  bool isEncrypted() const { return channelEncrypted_.load(); }
  std::int64_t commandTagCounter() const { return commandTagCounter_.load(); }
  bool hasIdleHandler() const;
  const std::string& connectionContext() const { return connectionContext_; }
  const Configuration& configuration() const { return configuration_; }
  /// The event loops the connection's channels run on.
  net::EventLoopGroup& eventLoopGroup() const { return group_; }
  IMAPCommandQueue& commandQueue() { return commandQueue_; }
  UntaggedResponseBuffer& responseBuffer() { return *responseBuffer_; }
  IMAPLogger& duplexLogger() { return *duplexLogger_; }
  const Logger& logger() const { return logger_; }
  /// The hook that authenticates a reopened channel (installed by the connection's owner).
  void setReauthenticateAfterReconnect(Reauthentication hook);
  /// Shown every response read on any channel of this connection, whoever handled it, on the
  /// channel's event loop. Set once, before the first connect.
  void setResponseObserver(std::function<void(const imap::Response&)> observer);
  /// The channel, for tests that need to break it.
  std::shared_ptr<net::Channel> currentChannel() const;

 private:
  struct WriteState {
    bool settled = false;
    bool failedWithWritePending = false;
  };

  template <class T>
  asio::awaitable<T> underQueue(std::function<asio::awaitable<T>()> body) {
    return commandQueue_.run<T>(std::move(body));
  }
  std::string nextTag();
  imap::EncoderOptions encoderOptions() const;
  void setActiveHandler(bool active);
  /// Steps of the command body before the tag: IDLE wait, recycling, reopening.
  asio::awaitable<std::shared_ptr<net::Channel>> prepareCommandChannel(const std::string& operation);
  asio::awaitable<void> commandFailureSteps(const std::shared_ptr<net::Channel>& channel,
                                            const std::shared_ptr<CommandHandlerAdapter>& adapter,
                                            const std::exception_ptr& error, const std::string& label,
                                            const std::shared_ptr<WriteState>& writeState);
  template <class Command>
  asio::awaitable<typename Command::ResultType> runCommandBody(std::shared_ptr<const Command> command);
  /// Runs one tagged command until `done` settles: the handler completes it when the command's
  /// result is known, the time limit or a lost channel fails it. Not a template, so the long
  /// coroutine is compiled once rather than once for every result type.
  asio::awaitable<void> runCommandHandler(const std::shared_ptr<net::Channel>& channel,
                                          const std::shared_ptr<IMAPCommandHandler>& handler,
                                          const net::Promise<Empty>& done, const imap::EncodedCommand& encoded,
                                          std::int64_t timeoutSeconds, const std::string& label);
  asio::awaitable<void> upgradeToTLS();
  /// During connect: fails (closing the channel) when the session being set up has already ended,
  /// by a buffered BYE or a closed channel, instead of letting a command reopen it.
  asio::awaitable<void> failIfEndedWhileConnecting();
  std::function<void(net::Channel&)> channelInitializer(TLSTransportMode mode,
                                                        std::shared_ptr<CommandHandlerAdapter> greeting);
  void forgetChannel();
  void refuseCredentialsInClear() const;

  // authentication
  using Exchange = std::function<asio::awaitable<std::pair<std::shared_ptr<net::Channel>, std::vector<Capability>>>()>;
  asio::awaitable<void> authenticateUntilTransportIsStable(std::string operation, Exchange exchange);
  asio::awaitable<std::shared_ptr<net::Channel>> prepareAuthenticationChannel(const std::string& operation);
  asio::awaitable<std::shared_ptr<net::Channel>> requireAdvertisedMechanism(const std::string& mechanism,
                                                                            const std::string& operation);
  asio::awaitable<std::pair<std::shared_ptr<net::Channel>, std::vector<Capability>>> saslExchange(
      std::string mechanism, std::string credentials);

  // IDLE
  asio::awaitable<void> startIdleSession(const net::EventStream<IMAPServerEvent>::Continuation& continuation);
  // Not coroutines (see executeCommandBody): they take futures made in the co_await expression.
  asio::awaitable<void> awaitCompletion(net::Future<Empty> future, double timeoutSeconds);
  asio::awaitable<void> awaitWrite(net::Future<void> future, double timeoutSeconds);
  asio::awaitable<void> waitForIdleConfirmation(const std::shared_ptr<IdleHandler>& handler, double timeoutSeconds);
  asio::awaitable<void> requireTaggedIdleCompletion(const std::shared_ptr<IdleHandler>& handler);
  void clearIdleState();

  // pipelined fetch
  asio::awaitable<std::vector<PipelinedFetchResult>> fetchPartsPipelinedBody(std::vector<std::pair<UID, Section>> parts,
                                                                             int timeoutSeconds);

  net::EventLoopGroup& group_;
  const Configuration configuration_;
  const std::string connectionContext_;
  Logger logger_;
  std::shared_ptr<IMAPLogger> duplexLogger_;
  std::shared_ptr<UntaggedResponseBuffer> responseBuffer_;
  std::shared_ptr<ResponseBufferHandler> responseBufferHandler_;
  IMAPCommandQueue commandQueue_;

  mutable std::mutex stateLock_;  // guards the fields below that owners read without the queue
  std::shared_ptr<net::Channel> channel_;
  std::shared_ptr<IMAPClientCodec> codec_;
  std::vector<Capability> capabilities_;
  std::optional<NamespaceResponse> namespaces_;
  std::shared_ptr<IdleHandler> idleHandler_;
  std::shared_ptr<CommandHandlerAdapter> idleAdapter_;
  net::Promise<Empty> idlePromise_;
  Reauthentication reauthenticateAfterReconnect_;

  std::atomic<std::int64_t> commandTagCounter_{0};
  std::atomic<bool> isSessionAuthenticated_{false};
  std::atomic<bool> lostAuthenticatedSession_{false};
  std::atomic<bool> authenticationInProgress_{false};
  std::atomic<bool> connectInProgress_{false};
  std::atomic<bool> idleTerminationInProgress_{false};
  std::atomic<bool> channelEncrypted_{false};
};

// ---- templates ------------------------------------------------------------------------------

template <class R>
net::Scheduled<void> IMAPConnection::armCommandTimeout(net::Channel& channel, std::int64_t timeoutSeconds,
                                                       net::Promise<R> promise, const Logger& logger) {
  auto task =
      channel.eventLoop().scheduleTask(net::TimeAmount::seconds(timeoutSeconds), [promise, logger, timeoutSeconds] {
        if (logger.admits(LogLevel::warning))
          logger.log(LogLevel::warning, "Command timed out after " + std::to_string(timeoutSeconds) + " seconds");
        promise.fail(IMAPError::timeout());
      });
  promise.future().whenComplete([task](const net::Result<R>&) { task.cancel(); });
  return task;
}

template <class Command>
asio::awaitable<typename Command::ResultType> IMAPConnection::executeCommand(Command command) {
  using R = typename Command::ResultType;
  return underQueue<R>([this, command = std::move(command)]() { return executeCommandBody(command); });
}

template <class Command>
asio::awaitable<typename Command::ResultType> IMAPConnection::runCommandBody(std::shared_ptr<const Command> value) {
  using R = typename Command::ResultType;
  const Command& command = *value;
  command.validate();
  const std::string name = commandTypeName<Command>();
  std::shared_ptr<net::Channel> channel = co_await prepareCommandChannel(name);
  net::Promise<Empty> done = channel->eventLoop().template makePromise<Empty>();
  // The result is kept beside the promise, which only says when and how the command ended.
  auto result = std::make_shared<std::optional<R>>();
  const std::string tag = nextTag();
  imap::EncodedCommand encoded = command.toTaggedCommand(tag, encoderOptions());
  std::shared_ptr<IMAPCommandHandler> handler = command.makeHandler(tag, [done, result](CommandOutcome<R>& outcome) {
    if (outcome.isSuccess()) {
      // Taken, not copied: the handler's outcome is read no more.
      result->emplace(std::move(outcome).takeValue());
      done.succeed(Empty{});
    } else {
      done.fail(outcome.error());
    }
  });
  std::string label = "command " + name + " [" + tag + "]";
  const std::int64_t timeoutSeconds = command.timeoutSeconds();
  co_await runCommandHandler(channel, handler, done, encoded, timeoutSeconds, label);
  co_return std::move(**result);
}

}  // namespace tarnwick
