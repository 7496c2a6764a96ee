// IDLE on the server object: watches on connections of their own, and the thin IDLE, DONE and
// NOOP of the primary connection.

#include <asio/co_spawn.hpp>

#include "mailproto/imapcmd/idle_noop.hpp"
#include "mailproto/imapcmd/selection_commands.hpp"
#include "mailproto/net/await.hpp"
#include "mailproto/server/imap_server.hpp"

namespace tarnwick {

namespace {

constexpr const char* kIdleCycleLabel = "com.fenmorrow.Tarnwick.IdleCycle.";

// Runs the watch and then ends its stream; `finished` completes last.
asio::awaitable<void> runWatch(std::shared_ptr<IdleCycleContext> context, net::Promise<void> finished) {
  try {
    co_await IMAPIdleRunner::run(*context);
  } catch (...) {
    // The runner never throws; a stray error still ends the watch cleanly.
  }
  context->continuation.finish();
  finished.succeed();
}

// The end of a session: on the server when it still exists, else the stop sequence directly.
asio::awaitable<void> endIdleSession(std::weak_ptr<IMAPServer*> server, std::string sessionID,
                                     std::shared_ptr<IMAPIdleSessionLifecycle> lifecycle, IMAPBackgroundTask task,
                                     std::shared_ptr<IMAPConnection> connection,
                                     std::shared_ptr<net::EventLoopGroup> idleGroup);

// The authentication helpers take references; these keep their own copies in the frame.
asio::awaitable<void> reauthenticateHoldingQueue(IMAPConnection& connection,
                                                 std::shared_ptr<const IMAPServer::Authentication> authentication) {
  co_await IMAPServer::authenticateHoldingQueue(connection, *authentication);
}
asio::awaitable<void> reauthenticate(std::shared_ptr<IMAPConnection> connection,
                                     std::shared_ptr<const IMAPServer::Authentication> authentication) {
  co_await IMAPServer::authenticate(connection, *authentication);
}

// The error of a start whose connection was closed under it.
IMAPError closedWhileStarting() { return IMAPError::connectionFailed("Connection closed while IDLE was starting"); }

// Tells a closing side that the start has ended, however it leaves the frame.
struct OpeningFinisher {
  std::shared_ptr<IMAPIdleOpening> opening;
  ~OpeningFinisher() { opening->finish(); }
};

}  // namespace

std::optional<IMAPServer::IdleConnection> IMAPServer::takeIdleConnection(const std::string& sessionID) {
  std::lock_guard guard(stateLock_);
  auto entry = idleConnections_.find(sessionID);
  if (entry == idleConnections_.end()) return std::nullopt;
  IdleConnection taken = std::move(entry->second);
  idleConnections_.erase(entry);
  return taken;
}

void IMAPServer::setIdleEnvironment(IdleEnvironment environment) {
  std::lock_guard guard(stateLock_);
  idleEnvironment_ = std::move(environment);
}

std::size_t IMAPServer::idleConnectionCount() const {
  std::lock_guard guard(stateLock_);
  return idleConnections_.size();
}

IMAPServer::IdleConnectionIdentity IMAPServer::idleConnectionIdentity(const std::string& sessionID,
                                                                      const std::string& resolvedMailbox) {
  std::string role = "idle:" + resolvedMailbox;
  std::replace_if(
      role.begin() + 5, role.end(), [](char c) { return c == ' ' || c == '/'; }, '_');
  return {sessionID.substr(0, 8), role};
}

std::shared_ptr<IMAPConnection> IMAPServer::makeIdleConnection(const std::string& sessionID, const std::string& mailbox,
                                                               net::EventLoopGroup& idleGroup) const {
  const IdleConnectionIdentity identity = idleConnectionIdentity(sessionID, mailbox);
  return makeConnection(idleGroup, identity.connectionID, identity.connectionRole, ".idle-" + identity.connectionID);
}

asio::awaitable<IMAPIdleSession> IMAPServer::idle(const std::string& mailbox,
                                                  const IMAPIdleConfiguration& configuration) {
  // IMAPIdleSession is move-only: it travels through the actor in a shared box.
  using Box = std::shared_ptr<std::optional<IMAPIdleSession>>;
  // Made apart from the co_await: GCC 12 destroys a temporary argument inside it twice.
  auto starting = onActor<Box>([this, mailbox, configuration]() -> asio::awaitable<Box> {
    auto made = std::make_shared<std::optional<IMAPIdleSession>>();
    made->emplace(co_await idleBody(mailbox, configuration));
    co_return made;
  });
  Box box = co_await std::move(starting);
  co_return std::move(**box);
}

asio::awaitable<IMAPIdleSession> IMAPServer::idle(const std::string& mailbox, const double& cycleInterval) {
  IMAPIdleConfiguration configuration = IMAPIdleConfiguration::standard();
  configuration.noopInterval = cycleInterval;
  configuration.postIdleNoopEnabled = true;
  co_return co_await idle(mailbox, configuration);
}

asio::awaitable<IMAPIdleSession> IMAPServer::idleBody(const std::string& mailbox,
                                                      const IMAPIdleConfiguration& configuration) {
  configuration.validate();
  const std::optional<Authentication> stored = authentication();
  if (!stored) throw IMAPError::commandFailed("Authentication required before starting IDLE on a mailbox");
  const Authentication copied = *stored;
  const std::string sessionID = randomUUIDText();
  const std::optional<NamespaceResponse> known = namespaces();
  const std::string resolved = known ? known->resolveMailboxPath(mailbox) : mailbox;

  auto idleGroup = std::make_shared<net::EventLoopGroup>(1);
  std::shared_ptr<IMAPConnection> connection = makeIdleConnection(sessionID, resolved, *idleGroup);
  auto shared = std::make_shared<const Authentication>(copied);
  connection->setReauthenticateAfterReconnect(
      [shared](IMAPConnection& c) -> asio::awaitable<void> { return reauthenticateHoldingQueue(c, shared); });
  auto opening = std::make_shared<IMAPIdleOpening>();
  {
    std::lock_guard guard(stateLock_);
    idleConnections_[sessionID] = IdleConnection{resolved, connection, idleGroup, nullptr, std::nullopt, opening};
  }
  const OpeningFinisher finisher{opening};

  // A close while a step waits fails that step (its group is shut down under it); a close between
  // steps, or after the last one, is seen here before anything else is sent.
  const auto goOnUnlessClosed = [&opening] {
    if (opening->isClosed()) throw closedWhileStarting();
  };
  std::exception_ptr failure;
  try {
    co_await connection->connect();
    goOnUnlessClosed();
    co_await authenticate(connection, copied);
    goOnUnlessClosed();
    SelectMailboxCommand select;
    select.mailboxName = resolved;
    select.timeout = 30;
    (void)co_await connection->executeCommand(select);
    goOnUnlessClosed();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Whatever the step that failed reported, a close is what ended the start.
    const bool closed = opening->isClosed();
    if (closed) failure = std::make_exception_ptr(closedWhileStarting());
    {
      std::lock_guard guard(stateLock_);
      idleConnections_.erase(sessionID);
    }
    try {
      co_await connection->disconnect();
    } catch (...) {
    }
    // After a close the closing side shuts the group down (and waits for it).
    if (!closed) {
      try {
        co_await shutdownGracefully(*idleGroup);
      } catch (...) {
      }
    }
    std::rethrow_exception(failure);
  }
  const IdleSessionRequest request{sessionID, mailbox, resolved, connection, idleGroup, configuration, copied};
  co_return startIdleRunner(request);
}

asio::awaitable<void> IMAPServer::closeOpeningIdleConnection(const IdleConnection& entry) {
  if (entry.opening) entry.opening->close();
  // The connection has a one-thread group of its own: shutting it down closes its channel whatever
  // the start waits for (the TCP connect, the greeting, a reply) and refuses any channel the start
  // would open after it. The start then disconnects the connection itself, holding its queue.
  if (entry.idleGroup) {
    try {
      co_await shutdownGracefully(*entry.idleGroup);
    } catch (...) {
    }
  }
  // Nothing of the start is left running once the close returns.
  if (entry.opening) {
    try {
      co_await net::awaitFuture(entry.opening->ended());
    } catch (...) {
    }
  }
}

IMAPIdleSession IMAPServer::startIdleRunner(const IdleSessionRequest& request) {
  auto [events, continuation] = net::EventStream<IMAPServerEvent>::make();
  const IdleConnectionIdentity identity = idleConnectionIdentity(request.sessionID, request.resolvedMailbox);
  IdleEnvironment environment;
  {
    std::lock_guard guard(stateLock_);
    environment = idleEnvironment_;
  }
  std::shared_ptr<net::EventLoop> loop = request.idleGroup->nextShared();
  auto cancellation = std::make_shared<IdleRunnerCancellation>();
  auto authentication = std::make_shared<const Authentication>(request.authentication);
  auto context = std::make_shared<IdleCycleContext>(IdleCycleContext{
      request.connection, request.mailbox, request.resolvedMailbox, request.configuration,
      [authentication](IMAPConnection& c) -> asio::awaitable<void> {
        return reauthenticate(c.shared_from_this(), authentication);
      },
      continuation, Logger(kIdleCycleLabel + identity.connectionID, environment_.logLevel, environment_.logHandler),
      environment.clock, loop, net::executorOf(*loop), environment.random, cancellation});

  auto lifecycle = std::make_shared<IMAPIdleSessionLifecycle>();
  net::Promise<void> finished;
  const IMAPBackgroundTask task{[cancellation] { cancellation->cancel(); }, finished.future()};
  // A task of its own on the watch's loop, with an identity, so its commands can re-enter the
  // connection's queue.
  spawnTask(context->executor, runWatch(context, finished), [](std::exception_ptr) {});

  bool registered = false;
  {
    std::lock_guard guard(stateLock_);
    auto entry = idleConnections_.find(request.sessionID);
    if (entry != idleConnections_.end()) {
      entry->second.lifecycle = lifecycle;
      entry->second.cycleTask = task;
      registered = true;
    }
  }
  // disconnect() ran after the SELECT: the watch ends at once.
  if (!registered) task.cancel();

  std::weak_ptr<IMAPServer*> server = idleSelf_;
  return IMAPIdleSession(std::move(events), [server, sessionID = request.sessionID, lifecycle, task,
                                             connection = request.connection, group = request.idleGroup]() {
    return endIdleSession(server, sessionID, lifecycle, task, connection, group);
  });
}

namespace {

asio::awaitable<void> endIdleSession(std::weak_ptr<IMAPServer*> server, std::string sessionID,
                                     std::shared_ptr<IMAPIdleSessionLifecycle> lifecycle, IMAPBackgroundTask task,
                                     std::shared_ptr<IMAPConnection> connection,
                                     std::shared_ptr<net::EventLoopGroup> idleGroup) {
  if (std::shared_ptr<IMAPServer*> alive = server.lock()) {
    IMAPServer& owner = **alive;
    auto ending = owner.onActor<void>([&owner, sessionID]() -> asio::awaitable<void> {
      std::optional<IMAPServer::IdleConnection> entry = owner.takeIdleConnection(sessionID);
      if (entry) co_await owner.stopIdleConnection(*entry);
    });
    co_await std::move(ending);
    co_return;
  }
  co_await lifecycle->stop(task, connection, idleGroup);
}

}  // namespace

asio::awaitable<net::EventStream<IMAPServerEvent>> IMAPServer::idle() {
  using Box = std::shared_ptr<std::optional<net::EventStream<IMAPServerEvent>>>;
  auto starting = onActor<Box>([this]() -> asio::awaitable<Box> {
    auto made = std::make_shared<std::optional<net::EventStream<IMAPServerEvent>>>();
    made->emplace(co_await primaryConnection_->idle());
    co_return made;
  });
  Box box = co_await std::move(starting);
  co_return std::move(**box);
}

asio::awaitable<void> IMAPServer::done() {
  return onActor<void>([this]() -> asio::awaitable<void> { co_await primaryConnection_->done(doneTimeoutSeconds); });
}

asio::awaitable<std::vector<IMAPServerEvent>> IMAPServer::noop() {
  return onActor<std::vector<IMAPServerEvent>>([this]() -> asio::awaitable<std::vector<IMAPServerEvent>> {
    const NoopCommand command;
    co_return co_await primaryConnection_->executeCommand(command);
  });
}

}  // namespace tarnwick
