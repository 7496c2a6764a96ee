/*
 * Runs an IMAP client session: it owns a primary connection, opens further named ones on request,
 * and logs them in with one stored authentication. Session operations hand their bodies to
 * onActor, while shared state such as the namespaces, the credentials and the connection maps is
 * guarded by stateLock_, which is released before anything is awaited. A successful login stores
 * its credentials, and from them come the hooks that log a connection in again after it
 * reconnects. Disconnecting works through the idle sessions, then the named connections, then the
 * primary one.
 */
#include "mailproto/server/imap_server.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "mailproto/net/await.hpp"

namespace tarnwick {

namespace {

const char* const kServerLabel = "com.fenmorrow.Tarnwick.IMAPServer";

// Rethrows the exception to inspect its type; asio reports a cancelled operation as
// operation_aborted. `error` must not be null, since rethrowing a null pointer is undefined.
bool isCancellation(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const asio::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// Cuts ASCII white space from both ends: "  work\t" gives "work", and a text of blanks alone gives
// an empty string, which connection() rejects.
std::string trimmed(const std::string& text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

// ---- lifecycle of an IDLE session ----------------------------------------------------------

bool IMAPIdleSessionLifecycle::isStopped() const {
  std::lock_guard guard(mutex_);
  return isStopped_;
}

// Only the first call does the work; a later one returns at once, possibly while the first is
// still busy. The errors of each step are swallowed so that the steps after it still run.
asio::awaitable<void> IMAPIdleSessionLifecycle::stop(const IMAPBackgroundTask& cycleTask,
                                                     const std::shared_ptr<IMAPConnection>& connection,
                                                     const std::shared_ptr<net::EventLoopGroup>& idleGroup) {
  {
    std::lock_guard guard(mutex_);
    if (isStopped_) co_return;
    isStopped_ = true;
  }
  // Cancellation comes first: an IDLE runner answers a lost connection by reconnecting, and only
  // its cancellation ends it.
  if (cycleTask.cancel) cycleTask.cancel();
  try {
    co_await connection->done(IMAPServer::doneTimeoutSeconds);
  } catch (...) {
  }
  try {
    co_await connection->disconnect();
  } catch (...) {
  }
  try {
    co_await net::awaitFuture(cycleTask.finished);
  } catch (...) {
  }
  try {
    // Repeated now that the cycle task is over, because the task may have been in the middle of a
    // reconnect when the first disconnect ran.
    co_await connection->disconnect();
  } catch (...) {
  }
  // The group goes last, after the connection and the cycle task are done with it.
  if (idleGroup) {
    try {
      co_await IMAPServer::shutdownGracefully(*idleGroup);
    } catch (...) {
    }
  }
}

// ---- authentication values -------------------------------------------------------------------

IMAPServer::AuthenticationMethod IMAPServer::AuthenticationMethod::login(std::string username, std::string password) {
  return {Login{std::move(username), std::move(password)}};
}
IMAPServer::AuthenticationMethod IMAPServer::AuthenticationMethod::plain(std::string username, std::string password) {
  return {Plain{std::move(username), std::move(password)}};
}
IMAPServer::AuthenticationMethod IMAPServer::AuthenticationMethod::xoauth2(std::string email,
                                                                           AccessTokenProvider accessTokenProvider) {
  return {XOAuth2{std::move(email), std::move(accessTokenProvider)}};
}

// ---- creation -----------------------------------------------------------------------------------

IMAPServer::IMAPServer(std::string host, int port, MailTransportSecurity transportSecurity,
                       MailCertificateVerificationPolicy certificateVerificationPolicy,
                       MailTLSMinimumVersion minimumTLSVersion, int numberOfThreads, std::size_t responseBufferLimit,
                       IMAPParserLimits parserLimits, Environment environment)
    : host_(std::move(host)),
      port_(port),
      transportSecurity_(transportSecurity),
      certificateVerificationPolicy_(certificateVerificationPolicy),
      minimumTLSVersion_(minimumTLSVersion),
      responseBufferLimit_(responseBufferLimit),
      parserLimits_(parserLimits),
      environment_(std::move(environment)),
      logger_(kServerLabel, environment_.logLevel, environment_.logHandler),
      actorWork_(asio::make_work_guard(*actorContext_)),
      actorThread_([context = actorContext_] { context->run(); }) {
  // A limit of zero ends the process instead of throwing, so callers cannot recover from it.
  if (responseBufferLimit_ == 0) {
    std::fprintf(stderr, "IMAPServer: the response buffer limit must be greater than 0\n");
    std::abort();
  }
  // Zero or a negative number of threads becomes one.
  group_ = std::make_unique<net::EventLoopGroup>(static_cast<std::size_t>(std::max(1, numberOfThreads)));
  primaryConnection_ = makeConnection(*group_, "primary", "primary", "");
  // The observer captures selected_ and not `this`, so a response handled late does not reach into
  // the server object. Only the primary connection feeds the record; named and idle connections do
  // not.
  primaryConnection_->setResponseObserver(
      [record = selected_](const imap::Response& response) { record->responseReceived(response); });
}

std::shared_ptr<IMAPServer> IMAPServer::withTLSChoice(std::string host, int port, std::optional<bool> useTLS,
                                                      int numberOfThreads, std::size_t responseBufferLimit,
                                                      Environment environment) {
  return std::make_shared<IMAPServer>(
      std::move(host), port, transportSecurityFor(port, useTLS), MailCertificateVerificationPolicy::fullVerification,
      MailTLSMinimumVersion::tlsv12, numberOfThreads, responseBufferLimit, IMAPParserLimits{}, std::move(environment));
}

// With TLS asked for, port 143 gives startTLS and another port, such as 993, gives implicitTLS.
// Without a choice the result is automatic, even on port 143.
MailTransportSecurity IMAPServer::transportSecurityFor(int port, std::optional<bool> useTLS) {
  if (!useTLS) return MailTransportSecurity::automatic;
  if (!*useTLS) return MailTransportSecurity::plainText;
  return port == 143 ? MailTransportSecurity::startTLS : MailTransportSecurity::implicitTLS;
}

IMAPServer::~IMAPServer() {
  // Dropping the work guard lets run() return once it is out of work; stop() makes it return
  // without starting the handlers still queued.
  actorWork_.reset();
  actorContext_->stop();
  if (actorThread_.get_id() == std::this_thread::get_id()) {
    // Dropped inside one of the actor's tasks: the thread finishes that task and its loop, and
    // lets the context go itself.
    actorThread_.detach();
  } else if (actorThread_.joinable()) {
    // Waits for the actor thread, so no task of it runs while the members are being destroyed.
    actorThread_.join();
  }
}

// Builds a connection from the server's settings without opening it; callers connect it
// themselves. The suffix is appended to all three log labels, so ".named-work" gives an outbound
// label ending in "IMAP_OUT.named-work".
std::shared_ptr<IMAPConnection> IMAPServer::makeConnection(net::EventLoopGroup& group, const std::string& connectionID,
                                                           const std::string& connectionRole,
                                                           const std::string& labelSuffix) const {
  IMAPConnection::Configuration configuration;
  configuration.host = host_;
  configuration.port = port_;
  configuration.transportSecurity = transportSecurity_;
  configuration.certificateVerificationPolicy = certificateVerificationPolicy_;
  configuration.minimumTLSVersion = minimumTLSVersion_;
  configuration.caFile = environment_.trustAnchorsFile;
  configuration.responseBufferLimit = responseBufferLimit_;
  configuration.parserLimits = parserLimits_;
  configuration.connectionID = connectionID;
  configuration.connectionRole = connectionRole;
  configuration.connectionLogLabel = std::string(kServerLabel) + labelSuffix;
  configuration.outboundLogLabel = "com.fenmorrow.Tarnwick.IMAP_OUT" + labelSuffix;
  configuration.inboundLogLabel = "com.fenmorrow.Tarnwick.IMAP_IN" + labelSuffix;
  configuration.logLevel = environment_.logLevel;
  configuration.wireLogLevel = environment_.wireLogLevel;
  configuration.logHandler = environment_.logHandler;
  configuration.greetingTimeoutSeconds = environment_.greetingTimeoutSeconds;
  configuration.authenticationTimeoutSeconds = environment_.authenticationTimeoutSeconds;
  return std::make_shared<IMAPConnection>(group, std::move(configuration));
}

// ---- state ------------------------------------------------------------------------------------

std::vector<Mailbox::Info> IMAPServer::mailboxes() const {
  // Returns a copy made under the lock, so the caller can walk the list while another thread
  // replaces it. The getters below work the same way.
  std::lock_guard guard(stateLock_);
  return mailboxes_;
}

std::vector<Mailbox::Info> IMAPServer::specialMailboxes() const {
  std::lock_guard guard(stateLock_);
  return specialMailboxes_;
}

std::optional<NamespaceResponse> IMAPServer::namespaces() const {
  std::lock_guard guard(stateLock_);
  return namespaces_;
}

std::optional<IMAPServer::Authentication> IMAPServer::authentication() const {
  std::lock_guard guard(stateLock_);
  return authentication_;
}

std::optional<Identification> IMAPServer::clientIdentification() const {
  std::lock_guard guard(stateLock_);
  return clientIdentification_;
}

void IMAPServer::setMailboxes(std::vector<Mailbox::Info> mailboxes) {
  std::lock_guard guard(stateLock_);
  mailboxes_ = std::move(mailboxes);
}

void IMAPServer::setNamespaces(std::optional<NamespaceResponse> namespaces) {
  std::lock_guard guard(stateLock_);
  namespaces_ = std::move(namespaces);
}

// Works on a copy of the namespaces, so the lock is already free while the path is resolved. As
// long as no namespaces are known, the name passes through unchanged.
std::string IMAPServer::resolvedName(const std::string& name) const {
  const auto current = namespaces();
  return current ? current->resolveMailboxPath(name) : name;
}

bool IMAPServer::isConnected() const { return primaryConnection_->isChannelActive(); }

bool IMAPServer::supportsUIDPlus() const { return hasCapability("UIDPLUS", primaryConnection_->capabilities()); }

bool IMAPServer::supportsMove() const { return hasCapability("MOVE", primaryConnection_->capabilities()); }

bool IMAPServer::supportsGmailExtensions() const {
  return hasCapability("X-GM-EXT-1", primaryConnection_->capabilities());
}

// ---- the stored authentication ---------------------------------------------------------------

void IMAPServer::installReauthenticationHook(IMAPConnection& connection) const {
  // Called with stateLock_ held.
  if (!authentication_) {
    // An empty hook replaces an earlier one, so after the credentials are removed a reconnect no
    // longer logs in with the old ones.
    connection.setReauthenticateAfterReconnect({});
    return;
  }
  // The hook owns its copy and touches neither the server nor its lock. The price is that a change
  // of credentials reaches a connection only when the hook is installed again.
  const Authentication copy = *authentication_;
  connection.setReauthenticateAfterReconnect(
      [copy](IMAPConnection& c) -> asio::awaitable<void> { co_await authenticateHoldingQueue(c, copy); });
}

// Swaps the credentials and renews the hook of every registered connection in one locked step, so
// no reader of authentication_ sees the new value while the hooks are still the old ones.
void IMAPServer::setAuthentication(std::optional<Authentication> authentication) {
  std::lock_guard guard(stateLock_);
  authentication_ = std::move(authentication);
  installReauthenticationHook(*primaryConnection_);
  for (auto& [name, named] : namedConnections_) installReauthenticationHook(*named.connection);
  for (auto& [id, idle] : idleConnections_) installReauthenticationHook(*idle.connection);
}

// Sends nothing. The provider is asked for a token when a connection is next authenticated.
void IMAPServer::setXOAUTH2AccessTokenProvider(const std::string& email, AccessTokenProvider provider) {
  setAuthentication(Authentication{AuthenticationMethod::xoauth2(email, std::move(provider)), clientIdentification()});
}

void IMAPServer::setClientIdentification(const Identification& identification) {
  std::optional<Authentication> updated;
  {
    std::lock_guard guard(stateLock_);
    clientIdentification_ = identification;
    // Copied out so that the lock is free again when setAuthentication() takes it below. With
    // nothing stored, the identification is merely kept for a later login.
    updated = authentication_;
  }
  if (updated) updated->identification = identification;
  setAuthentication(std::move(updated));
}

// ---- authenticating one connection ------------------------------------------------------------

namespace {

// Picks the exchange that fits the stored method. The parameters are references held across
// suspensions, so the callers keep them alive by awaiting the call directly.
template <class Exchange>
asio::awaitable<void> runMethod(IMAPConnection& connection, const IMAPServer::AuthenticationMethod& method,
                                Exchange& exchange) {
  if (const auto* login = std::get_if<IMAPServer::AuthenticationMethod::Login>(&method.value)) {
    co_await exchange.login(connection, *login);
  } else if (const auto* plain = std::get_if<IMAPServer::AuthenticationMethod::Plain>(&method.value)) {
    co_await exchange.plain(connection, *plain);
  } else {
    const auto& oauth = std::get<IMAPServer::AuthenticationMethod::XOAuth2>(method.value);
    // Refused before anything is sent for this login.
    if (!oauth.accessTokenProvider) throw IMAPError::authFailed("No access token provider is set");
    // Asked anew for each login, so a provider that renews its token is not bypassed by a stored
    // one.
    const std::string token = co_await oauth.accessTokenProvider();
    co_await exchange.xoauth2(connection, oauth.email, token);
  }
}

// The connection's login operations take its queue, re-entrantly for the task that holds it, so
// the same exchanges serve both forms; only ID differs (body form while holding the queue).
struct QueuedExchange {
  asio::awaitable<void> login(IMAPConnection& c, const IMAPServer::AuthenticationMethod::Login& m) {
    return c.login(m.username, m.password);
  }
  asio::awaitable<void> plain(IMAPConnection& c, const IMAPServer::AuthenticationMethod::Plain& m) {
    return c.authenticatePlain(m.username, m.password);
  }
  asio::awaitable<void> xoauth2(IMAPConnection& c, const std::string& email, const std::string& token) {
    return c.authenticateXOAUTH2(email, token);
  }
};

}  // namespace

// For callers that do not hold the command queue. ID follows the login, so the check for its
// support uses the capabilities known after it.
asio::awaitable<void> IMAPServer::authenticate(const std::shared_ptr<IMAPConnection>& connection,
                                               const Authentication& authentication) {
  QueuedExchange exchange;
  co_await runMethod(*connection, authentication.method, exchange);
  if (authentication.identification)
    co_await sendIdentificationIfSupported(*connection, *authentication.identification, false);
}

// The counterpart for a task that already holds the command queue, as the reconnect hooks do; ID
// then goes out in its body form.
asio::awaitable<void> IMAPServer::authenticateHoldingQueue(IMAPConnection& connection,
                                                           const Authentication& authentication) {
  QueuedExchange exchange;
  co_await runMethod(connection, authentication.method, exchange);
  if (authentication.identification)
    co_await sendIdentificationIfSupported(connection, *authentication.identification, true);
}

asio::awaitable<void> IMAPServer::sendIdentificationIfSupported(IMAPConnection& connection,
                                                                const Identification& identification,
                                                                bool holdingQueue) {
  // ID is optional, so a server that does not offer it is passed over silently; id() throws in the
  // same situation.
  if (!hasCapability("ID", connection.capabilities())) co_return;
  IDCommand command;
  command.identification = identification;
  std::exception_ptr failure;
  try {
    if (holdingQueue) {
      (void)co_await connection.executeCommandBody(command);
    } else {
      (void)co_await connection.executeCommand(command);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A cancelled task must end, so this error passes on even if the connection is still usable.
  if (isCancellation(failure)) std::rethrow_exception(failure);
  // A refused ID does no harm while the session is alive and logged in. If the channel closed or
  // the login was lost meanwhile, the error is rethrown, so the caller does not take the
  // connection for ready.
  if (connection.isChannelActive() && connection.isSessionAuthenticated()) co_return;
  std::rethrow_exception(failure);
}

// Logs the primary connection in again if it has lost its session, sharing one attempt between
// concurrent callers: of three arriving together, one starts the login and two wait for its
// future. It does nothing when no credentials are stored or the session is still good.
asio::awaitable<void> IMAPServer::ensurePrimaryConnectionAuthenticated() {
  std::optional<Authentication> stored;
  std::optional<net::Future<bool>> running;
  net::Promise<bool> attempt;
  {
    // Checked and claimed in one step, so that callers on other executors share one attempt too.
    std::lock_guard guard(stateLock_);
    if (!authentication_) co_return;
    if (primaryConnection_->isSessionAuthenticated() && primaryConnection_->isChannelActive()) co_return;
    stored = authentication_;
    running = primaryAuthenticationInFlight_;
    if (!running) primaryAuthenticationInFlight_ = attempt.future();
  }
  // Waiters receive the failure of the shared attempt as an exception. Clearing the attempt and
  // updating the namespaces is left to the caller that started it.
  if (running) {
    (void)co_await net::awaitFuture(*running);
    co_return;
  }
  if (logger_.admits(LogLevel::info))
    logger_.log(LogLevel::info, "Primary connection not authenticated; re-authenticating before command");
  auto connection = primaryConnection_;
  // The login runs as a task of its own and captures the connection, the credentials and the
  // promise by value. Its outcome, good or bad, goes into the promise, so whoever waits on the
  // future sees the same result.
  spawnActorTask([connection, stored, attempt]() -> asio::awaitable<void> {
    try {
      co_await authenticate(connection, *stored);
      attempt.succeed(true);
    } catch (...) {
      attempt.fail(std::current_exception());
    }
  });
  std::exception_ptr failure;
  try {
    (void)co_await net::awaitFuture(attempt.future());
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard guard(stateLock_);
    // Cleared after a failure too; otherwise later callers would keep receiving the old error
    // instead of starting a new attempt.
    primaryAuthenticationInFlight_.reset();
  }
  if (failure) std::rethrow_exception(failure);
  setNamespaces(primaryConnection_->namespaces());
}

// ---- session operations ---------------------------------------------------------------------

asio::awaitable<void> IMAPServer::connect() {
  return onActor<void>([this]() -> asio::awaitable<void> { co_await primaryConnection_->connect(); });
}

asio::awaitable<std::vector<Capability>> IMAPServer::fetchCapabilities() {
  return onActor<std::vector<Capability>>([this]() -> asio::awaitable<std::vector<Capability>> {
    const CapabilityCommand command;
    std::vector<Capability> capabilities = co_await primaryConnection_->executeCommand(command);
    // Stored on the connection, since the support checks elsewhere read the list from there.
    primaryConnection_->setCapabilities(capabilities);
    co_return capabilities;
  });
}

// The credentials are stored before ID is sent. If ID then fails because the connection was lost,
// they and the reconnect hooks are already in place, while the namespaces keep their earlier
// value.
asio::awaitable<void> IMAPServer::afterLogin(const Authentication& authentication) {
  const std::optional<Identification> identification = authentication.identification;
  setAuthentication(authentication);
  if (identification) co_await sendIdentificationIfSupported(*primaryConnection_, *identification, false);
  setNamespaces(primaryConnection_->namespaces());
}

asio::awaitable<void> IMAPServer::login(const std::string& username, const std::string& password) {
  // The arguments are captured by value because the body may run after the caller's references
  // have gone.
  return onActor<void>([this, username, password]() -> asio::awaitable<void> {
    co_await primaryConnection_->login(username, password);
    // Reached only once the server has accepted the login, so a failed attempt leaves the earlier
    // credentials untouched.
    const Authentication stored{AuthenticationMethod::login(username, password), clientIdentification()};
    co_await afterLogin(stored);
  });
}

asio::awaitable<void> IMAPServer::authenticatePlain(const std::string& username, const std::string& password) {
  return onActor<void>([this, username, password]() -> asio::awaitable<void> {
    co_await primaryConnection_->authenticatePlain(username, password);
    const Authentication stored{AuthenticationMethod::plain(username, password), clientIdentification()};
    co_await afterLogin(stored);
  });
}

asio::awaitable<void> IMAPServer::authenticateXOAUTH2(const std::string& email, const std::string& accessToken) {
  return onActor<void>([this, email, accessToken]() -> asio::awaitable<void> {
    co_await primaryConnection_->authenticateXOAUTH2(email, accessToken);
    // Wraps the token in a provider so that it is stored like the other form. Each later login
    // sends this same token until setXOAUTH2AccessTokenProvider() or a new login replaces it.
    AccessTokenProvider fixed = [accessToken]() -> asio::awaitable<std::string> { co_return accessToken; };
    const Authentication stored{AuthenticationMethod::xoauth2(email, fixed), clientIdentification()};
    co_await afterLogin(stored);
  });
}

asio::awaitable<Identification> IMAPServer::id(const Identification& identification) {
  return onActor<Identification>([this, identification]() -> asio::awaitable<Identification> {
    if (!hasCapability("ID", primaryConnection_->capabilities()))
      throw IMAPError::commandNotSupported("ID command not supported by server");
    IDCommand command;
    command.identification = identification;
    co_return co_await executeOnPrimaryConnection(command);
  });
}

asio::awaitable<std::vector<Capability>> IMAPServer::enable(const std::vector<Capability>& capabilities) {
  return onActor<std::vector<Capability>>([this, capabilities]() -> asio::awaitable<std::vector<Capability>> {
    co_await ensurePrimaryConnectionAuthenticated();
    EnableCommand command;
    command.capabilities = capabilities;
    // Checks the request locally, before the capability check and before anything goes out.
    command.validate();
    if (!hasCapability("ENABLE", primaryConnection_->capabilities()))
      throw IMAPError::commandNotSupported("ENABLE command not supported by server");
    // Taken before the command: if the connection is reopened while it runs, QRESYNC is noted for
    // the old channel, and current() reports it as off on the new one.
    const std::shared_ptr<net::Channel> channel = primaryConnection_->currentChannel();
    std::vector<Capability> enabled = co_await primaryConnection_->executeCommand(command);
    // Goes by what the server says it enabled, not by what was requested.
    if (hasCapability("QRESYNC", enabled)) selected_->qresyncEnabled(channel);
    co_return enabled;
  });
}

asio::awaitable<void> IMAPServer::stopIdleConnection(const IdleConnection& entry) {
  // An entry without both parts has no running cycle to stop, so its connection is closed by the
  // other route.
  if (entry.lifecycle && entry.cycleTask) {
    co_await entry.lifecycle->stop(*entry.cycleTask, entry.connection, entry.idleGroup);
    co_return;
  }
  co_await closeOpeningIdleConnection(entry);
}

asio::awaitable<void> IMAPServer::disconnectBody() {
  std::map<std::string, IdleConnection> idle;
  std::map<std::string, NamedConnection> named;
  {
    std::lock_guard guard(stateLock_);
    // Both maps are emptied under the lock before the first wait. No other call can then pick up
    // the same entries, and a connection() call made meanwhile opens a new connection instead of
    // returning one that is being closed.
    idle.swap(idleConnections_);
    named.swap(namedConnections_);
  }
  for (auto& [id, entry] : idle) co_await stopIdleConnection(entry);
  for (auto& [name, entry] : named) {
    IMAPConnection& connection = *entry.connection;
    try {
      // Runs through the connection's command queue, so it takes its turn with commands of other
      // tasks. An error here or in the disconnect below does not keep the remaining connections
      // from being closed.
      co_await connection.commandQueue().run<void>([&connection]() { return connection.doneBody(doneTimeoutSeconds); });
    } catch (...) {
    }
    try {
      co_await connection.commandQueue().run<void>([&connection]() { return connection.disconnectBody(); });
      connection.clearLostAuthenticatedSession();
    } catch (...) {
    }
  }
  try {
    co_await primaryConnection_->done(doneTimeoutSeconds);
  } catch (...) {
  }
  // Unlike the steps before it, a failure here reaches the caller, and the namespaces and mailbox
  // lists then stay as they were.
  co_await primaryConnection_->disconnect();
  std::lock_guard guard(stateLock_);
  // These came from the session that has ended. The stored authentication is kept, so
  // ensurePrimaryConnectionAuthenticated() can log in again later.
  namespaces_.reset();
  mailboxes_.clear();
  specialMailboxes_.clear();
}

asio::awaitable<void> IMAPServer::disconnect() {
  return onActor<void>([this]() -> asio::awaitable<void> { co_await disconnectBody(); });
}

asio::awaitable<void> IMAPServer::logout() {
  return onActor<void>([this]() -> asio::awaitable<void> {
    const LogoutCommand command;
    co_await executeOnPrimaryConnection(command);
    // Runs only after LOGOUT has succeeded; if that throws, the idle and named connections stay
    // open.
    co_await disconnectBody();
  });
}

// Turns the callback of the group into something a coroutine can await: a null error means
// success. The group is passed by reference and has to live until the wait is over.
asio::awaitable<void> IMAPServer::shutdownGracefully(net::EventLoopGroup& group) {
  net::Promise<void> finished;
  group.shutdownGracefully([finished](std::exception_ptr error) {
    if (error) {
      finished.fail(error);
    } else {
      finished.succeed();
    }
  });
  co_await net::awaitFuture(finished.future());
}

// Expresses a point in time in the process's local time zone, dropping fractions of a second;
// nullopt if the conversion to local time fails.
std::optional<imap::InternalDate> IMAPServer::internalDate(std::chrono::system_clock::time_point date) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return std::nullopt;
  // tm_gmtoff holds seconds east of UTC: 19800 gives 330 minutes (+05:30), -12600 gives -210.
  const long offsetMinutes = local.tm_gmtoff / 60;
  // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  return imap::InternalDate::make(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                  local.tm_sec, static_cast<int>(offsetMinutes));
}

// ---- named connections ------------------------------------------------------------------------

IMAPServer::NamedConnectionIdentity IMAPServer::namedConnectionIdentity(const std::string& trimmedName) {
  // Letters and digits of any script, "-" and "_" stay; everything else becomes "_".
  const icu::UnicodeString name = icu::UnicodeString::fromUTF8(trimmedName);
  // Traced on "Ops / Mail": mapping gives "Ops___Mail", and the single pass below turns the first
  // two underscores into one and keeps the third, giving "Ops__Mail".
  icu::UnicodeString mapped;
  for (int32_t i = 0; i < name.length();) {
    const UChar32 c = name.char32At(i);
    // Advances by one or two UTF-16 units, so a character outside the basic plane is read as a
    // whole and not as two halves.
    i += U16_LENGTH(c);
    if (u_isalnum(c) || c == '-' || c == '_') {
      mapped.append(c);
    } else {
      mapped.append(static_cast<UChar32>('_'));
    }
  }
  std::string text;
  mapped.toUTF8String(text);
  // "__" becomes "_" in one pass over non-overlapping occurrences.
  std::string collapsed;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "__") == 0) {
      collapsed += '_';
      i += 2;
    } else {
      collapsed += text[i];
      ++i;
    }
  }
  // Underscores at the ends go as well: "/work/" ends up as "work", and "///" as an empty text,
  // which becomes "connection" below.
  std::size_t begin = 0;
  std::size_t end = collapsed.size();
  while (begin < end && collapsed[begin] == '_') ++begin;
  while (end > begin && collapsed[end - 1] == '_') --end;
  collapsed = collapsed.substr(begin, end - begin);
  // Lengths count characters, not bytes.
  const auto firstCharacters = [](const std::string& utf8, int32_t count) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
    int32_t units = 0;
    // Adds up the UTF-16 units of the first `count` characters, so the cut never splits a
    // surrogate pair; a shorter text is returned whole.
    for (int32_t n = 0; n < count && units < u.length(); ++n) units += U16_LENGTH(u.char32At(units));
    std::string out;
    u.tempSubString(0, units).toUTF8String(out);
    return out;
  };
  NamedConnectionIdentity identity;
  // A name of 60 letters keeps 48 here and 24 in the ID. Different names can share an identity ("a
  // b" and "a/b" both give "a_b"), so it serves for labels only; the connection maps are keyed by
  // the trimmed name.
  identity.safeName = collapsed.empty() ? "connection" : firstCharacters(collapsed, 48);
  identity.connectionID = "named-" + firstCharacters(identity.safeName, 24);
  identity.connectionRole = "named:" + identity.safeName;
  return identity;
}

// Returns the handle registered under a name, or opens, logs in and registers a new connection.
// Calls for the same name that arrive during the opening wait for it and get the same handle or
// the same error. Names are compared after trimming, so " work" and "work" are one connection.
asio::awaitable<std::shared_ptr<IMAPNamedConnection>> IMAPServer::connection(const std::string& requestedName) {
  using Handle = std::shared_ptr<IMAPNamedConnection>;
  return onActor<Handle>([this, requestedName]() -> asio::awaitable<Handle> {
    const std::string name = trimmed(requestedName);
    if (name.empty()) throw IMAPError::invalidArgument("Connection name must not be empty");
    std::optional<net::Future<Handle>> waiting;
    std::optional<Authentication> copy;
    {
      std::lock_guard guard(stateLock_);
      if (auto found = namedConnections_.find(name); found != namedConnections_.end()) co_return found->second.handle;
      if (auto pending = pendingNamedConnectionWaiters_.find(name); pending != pendingNamedConnectionWaiters_.end()) {
        net::Promise<Handle> promise;
        pending->second.push_back(promise);
        waiting = promise.future();
      } else {
        if (!authentication_)
          throw IMAPError::commandFailed("Authentication required before creating a named connection");
        // The empty waiter list marks the name as being opened. The check for credentials comes
        // first, because an entry left behind by that error would make later callers wait for
        // nobody.
        pendingNamedConnectionWaiters_[name];
        copy = authentication_;
      }
    }
    // Awaited outside the block above, since the opening task needs the lock to finish.
    if (waiting) co_return co_await net::awaitFuture(*waiting);

    const NamedConnectionIdentity identity = namedConnectionIdentity(name);
    auto connection =
        makeConnection(*group_, identity.connectionID, identity.connectionRole, ".named-" + identity.safeName);
    const Authentication stored = *copy;
    const auto installHook = [&connection, &stored] {
      connection->setReauthenticateAfterReconnect(
          [stored](IMAPConnection& c) -> asio::awaitable<void> { co_await authenticateHoldingQueue(c, stored); });
    };
    // Installed before the first connect, so that a reconnect during the opening already logs in
    // with these credentials.
    installHook();
    std::exception_ptr failure;
    Handle handle;
    try {
      co_await connection->connect();
      co_await authenticate(connection, stored);
      // The handle authenticates its connection again with the authentication of this moment.
      auto handleAuthentication = std::make_shared<IMAPAuthentication>();
      if (const auto* login = std::get_if<AuthenticationMethod::Login>(&stored.method.value)) {
        handleAuthentication->method = IMAPAuthentication::Method::login;
        handleAuthentication->username = login->username;
        handleAuthentication->password = login->password;
      } else if (const auto* plain = std::get_if<AuthenticationMethod::Plain>(&stored.method.value)) {
        handleAuthentication->method = IMAPAuthentication::Method::plain;
        handleAuthentication->username = plain->username;
        handleAuthentication->password = plain->password;
      } else {
        const auto& oauth = std::get<AuthenticationMethod::XOAuth2>(stored.method.value);
        handleAuthentication->method = IMAPAuthentication::Method::xoauth2;
        handleAuthentication->username = oauth.email;
        // The handle gets the provider and not the token just used, so it can ask for a new one at
        // its next login.
        handleAuthentication->accessTokenProvider = oauth.accessTokenProvider;
      }
      // ID only where the server offers it.
      if (stored.identification && hasCapability("ID", connection->capabilities()))
        handleAuthentication->identification = stored.identification;
      handle = std::make_shared<IMAPNamedConnection>(connection, handleAuthentication);
      // The handle installs a hook of its own; the server's hook follows its authentication.
      {
        std::lock_guard guard(stateLock_);
        // Reads authentication_ as it is now, which may be newer than the copy this opening began
        // with.
        installReauthenticationHook(*connection);
      }
    } catch (...) {
      // Kept for later because co_await is not allowed inside a catch handler, and the clean-up
      // below has to wait.
      failure = std::current_exception();
    }
    if (failure) {
      try {
        // An error while closing is dropped, so callers receive the failure that caused it.
        co_await connection->disconnect();
      } catch (...) {
      }
    }
    std::vector<net::Promise<Handle>> waiters;
    {
      // Removing the waiter list and registering the handle happen under one lock. A caller
      // arriving now finds either the pending entry or the finished handle, and never starts a
      // second opening in between. After a failure the name is free again and the next call
      // retries.
      std::lock_guard guard(stateLock_);
      if (auto pending = pendingNamedConnectionWaiters_.find(name); pending != pendingNamedConnectionWaiters_.end()) {
        waiters = std::move(pending->second);
        pendingNamedConnectionWaiters_.erase(pending);
      }
      if (!failure) namedConnections_[name] = NamedConnection{connection, handle};
    }
    // The promises are completed with the lock released, so a waiter that resumes and calls the
    // server again does not run into it.
    for (auto& waiter : waiters) {
      if (failure) {
        waiter.fail(failure);
      } else {
        waiter.succeed(handle);
      }
    }
    if (failure) std::rethrow_exception(failure);
    co_return handle;
  });
}

}  // namespace tarnwick
