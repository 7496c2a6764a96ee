// What a watch does after DONE (the NOOP probe, the buffered events, the timers) and how it comes
// back after the server closed the session or a step failed.
//
// Every way back into IDLE after the session ended waits the backoff of its attempt number, and
// that number is reset only by a checkpoint, i.e. by an IDLE period that lasted until its timer.
// A server that ends every IDLE at once therefore sees the client come back after 1, 2, 4, …
// seconds (up to the maximum), never in a tight loop.

#include <asio/post.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>

#include "mailproto/imapcmd/idle_noop.hpp"
#include "mailproto/imapcmd/selection_commands.hpp"
#include "mailproto/net/await.hpp"
#include "mailproto/server/imap_idle_runner.hpp"

namespace tarnwick {

// ---- cancellation ---------------------------------------------------------------------------

bool IdleRunnerCancellation::isCancelled() const {
  std::lock_guard guard(mutex_);
  return cancelled_;
}

void IdleRunnerCancellation::cancel() {
  std::map<std::uint64_t, std::function<void()>> wakes;
  {
    // Only the first call gets past this block, so each stored wake runs at most once.
    std::lock_guard guard(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    wakes.swap(wakes_);
  }
  // The wakes run after the lock is released, because one that calls isCancelled(), onCancel() or
  // remove() would otherwise deadlock on mutex_.
  for (auto& [token, wake] : wakes) wake();
}

// Stores the wake under a fresh token or, if cancel() has already run, calls it at once on the
// caller's thread, so no registration can miss a cancellation. The 0 returned then is harmless in
// remove(), since the map stays empty once cancelled.
std::uint64_t IdleRunnerCancellation::onCancel(std::function<void()> wake) {
  {
    std::lock_guard guard(mutex_);
    if (!cancelled_) {
      const std::uint64_t token = nextToken_++;
      wakes_.emplace(token, std::move(wake));
      return token;
    }
  }
  wake();
  return 0;
}

// A wake that cancel() has already taken out may still run after this returns, so a wake must own
// what it touches, as the promise captured by value in sleep() does.
void IdleRunnerCancellation::remove(std::uint64_t token) {
  std::lock_guard guard(mutex_);
  wakes_.erase(token);
}

IdleRandomSource systemIdleRandomSource() {
  struct Source {
    std::mutex mutex;
    std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::uint64_t> distribution{0, std::uint64_t{1} << 53};
  };
  // The mutex makes Source uncopyable; the shared_ptr lets copies of the lambda share one engine.
  auto source = std::make_shared<Source>();
  return [source] {
    std::lock_guard guard(source->mutex);
    return source->distribution(source->engine);
  };
}

// ---- helpers --------------------------------------------------------------------------------

asio::awaitable<void> IMAPIdleRunner::sleep(double seconds, const IdleCycleContext& context) {
  // Returns the same way whether the time ran out or the watch was cancelled, so callers that must
  // stop check isCancelled() afterwards. The negated comparison also lets NaN return at once.
  if (!(seconds > 0) || context.cancellation->isCancelled()) co_return;
  net::Promise<void> woke = context.loop->makePromise<void>();
  const std::int64_t deadline =
      net::saturatingAdd(context.clock->now(), net::TimeAmount::fractionalSeconds(seconds).nanoseconds);
  auto timer = context.clock->startTimer(*context.loop, deadline, [woke] { woke.succeed(); });
  // If cancellation came after the check above, onCancel() completes the promise right here and
  // the wait below ends immediately.
  const auto wake = context.cancellation->onCancel([woke] { woke.succeed(); });
  auto done = woke.future();
  co_await net::awaitFuture(done);
  timer->cancel();
  context.cancellation->remove(wake);
}

std::string IMAPIdleRunner::formatSeconds(double seconds) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  std::string text(buffer, error == std::errc() ? end : buffer);
  // to_chars gives the shortest text that reads back to the same value, so 2 comes out as "2" and
  // becomes "2.0", while 2.5, 1e+30, inf and nan already contain one of these characters and stay
  // as they are.
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

// Starts both deadlines afresh from one clock reading. reconnectAttempt is left alone, since a
// successful login does not prove that IDLE will last.
void IMAPIdleRunner::armTimers(const IdleCycleContext& context, IdleCycleState& state) {
  const std::int64_t now = context.clock->now();
  const auto& configuration = context.configuration;
  if (configuration.postIdleNoopEnabled) {
    state.nextNoopAt =
        net::saturatingAdd(now, net::TimeAmount::fractionalSeconds(configuration.noopInterval).nanoseconds);
  } else {
    state.nextNoopAt.reset();
  }
  state.nextRenewalAt =
      net::saturatingAdd(now, net::TimeAmount::fractionalSeconds(configuration.renewalInterval).nanoseconds);
}

std::string IMAPIdleRunner::describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const IMAPError& e) {
    return e.description();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// ---- after DONE -----------------------------------------------------------------------------

asio::awaitable<std::pair<std::vector<IMAPServerEvent>, std::vector<IMAPServerEvent>>>
IMAPIdleRunner::collectPostIdleEvents(const IdleCycleContext& context, IdleCycleState& state) {
  std::vector<IMAPServerEvent> noopEvents;
  const auto& logger = context.logger;
  if (context.configuration.postIdleNoopEnabled) {
    // Cancellation only cuts this delay short; the NOOP below is still sent.
    co_await sleep(context.configuration.postIdleNoopDelay, context);
    if (logger.admits(LogLevel::debug)) logger.log(LogLevel::debug, cyclePrefix(state) + "sending NOOP");
    NoopCommand noop;
    noopEvents = co_await context.connection->executeCommand(noop);
    if (!noopEvents.empty() && logger.admits(LogLevel::debug))
      logger.log(LogLevel::debug,
                 cyclePrefix(state) + "NOOP returned " + std::to_string(noopEvents.size()) + " event(s)");
  } else if (logger.admits(LogLevel::debug)) {
    logger.log(LogLevel::debug, cyclePrefix(state) + "post-IDLE NOOP probe disabled");
  }
  // Drained last, so that events buffered while the NOOP was running are picked up too.
  std::vector<IMAPServerEvent> drained = context.connection->drainBufferedEvents();
  if (!drained.empty() && logger.admits(LogLevel::debug))
    logger.log(LogLevel::debug,
               cyclePrefix(state) + "drained " + std::to_string(drained.size()) + " buffered event(s)");
  co_return std::make_pair(std::move(noopEvents), std::move(drained));
}

void IMAPIdleRunner::advanceTimersAfterCheckpoint(IdleCycleTrigger checkpoint, const IdleCycleContext& context,
                                                  IdleCycleState& state) {
  const std::int64_t now = context.clock->now();
  const auto& configuration = context.configuration;
  if (configuration.postIdleNoopEnabled) {
    state.nextNoopAt =
        net::saturatingAdd(now, net::TimeAmount::fractionalSeconds(configuration.noopInterval).nanoseconds);
  } else {
    state.nextNoopAt.reset();
  }
  // With a renewal due at 300 s and a NOOP every 60 s, the checkpoint at 60 s leaves the renewal
  // at 300 s. One at 300 s moves it even if the NOOP was the trigger, because the time has been
  // reached.
  if (checkpoint == IdleCycleTrigger::renewal || now >= state.nextRenewalAt) {
    state.nextRenewalAt =
        net::saturatingAdd(now, net::TimeAmount::fractionalSeconds(configuration.renewalInterval).nanoseconds);
    if (context.logger.admits(LogLevel::debug))
      context.logger.log(LogLevel::debug, cyclePrefix(state) + "renewed IDLE window");
  }
  // The IDLE period lasted until its checkpoint: the session is healthy again.
  state.reconnectAttempt = 0;
}

// ---- reconnecting ---------------------------------------------------------------------------

asio::awaitable<void> IMAPIdleRunner::reconnect(const IdleCycleContext& context, IdleCycleState& state) {
  // The protocol fixes this order: a new connection has to log in before it may select, and IDLE
  // reports on the selected mailbox.
  co_await context.connection->connect();
  co_await context.authenticate(*context.connection);
  SelectMailboxCommand select;
  select.mailboxName = context.resolvedMailbox;
  select.timeout = 30;
  (void)co_await context.connection->executeCommand(select);
  // Recorded only after the SELECT succeeded, so a failed attempt leaves the earlier value in
  // place.
  state.selectedChannel = context.connection->currentChannel();
}

// Tears the connection down before the wait, whereas handleCycleError() waits first. A failed
// reconnect is logged and not thrown, and the raised attempt number is kept for the next try.
asio::awaitable<void> IMAPIdleRunner::attemptRoutineReconnect(const IdleCycleContext& context, IdleCycleState& state) {
  try {
    co_await context.connection->disconnect();  // no DONE: the server has closed the session
  } catch (...) {
  }
  if (context.cancellation->isCancelled()) co_return;
  // A server that closes every session at once must not be reconnected to in a loop.
  ++state.reconnectAttempt;
  const double delay = reconnectBackoffDelay(state.reconnectAttempt, context.configuration, context.random);
  if (context.logger.admits(LogLevel::info))
    context.logger.log(LogLevel::info, cyclePrefix(state) + "reconnecting after server close; attempt " +
                                           std::to_string(state.reconnectAttempt) + " in " + formatSeconds(delay) +
                                           "s");
  co_await sleep(delay, context);
  // sleep() also returns on cancellation, so without this check a cancelled watch would still log
  // in again.
  if (context.cancellation->isCancelled()) co_return;
  try {
    co_await reconnect(context, state);
  } catch (...) {
    // The next cycle's IDLE fails on the closed connection and error recovery waits longer.
    if (context.logger.admits(LogLevel::info))
      context.logger.log(LogLevel::info, cyclePrefix(state) + "routine reconnect failed after server close '" +
                                             describe(std::current_exception()) + "'");
    co_return;
  }
  armTimers(context, state);
  if (context.logger.admits(LogLevel::info))
    context.logger.log(LogLevel::info, "Reconnected IDLE session for mailbox '" + context.mailbox + "'");
}

// Takes the error as an exception_ptr because C++ forbids co_await inside a handler: the caller
// has to leave its catch block first. Returns normally even if reconnecting fails, with the
// attempt number still raised.
asio::awaitable<void> IMAPIdleRunner::handleCycleError(std::exception_ptr error, const IdleCycleContext& context,
                                                       IdleCycleState& state) {
  ++state.reconnectAttempt;
  const double delay = reconnectBackoffDelay(state.reconnectAttempt, context.configuration, context.random);
  if (context.logger.admits(LogLevel::warning))
    context.logger.log(LogLevel::warning, cyclePrefix(state) + "encountered error '" + describe(error) +
                                              "'; reconnect attempt " + std::to_string(state.reconnectAttempt) +
                                              " in " + formatSeconds(delay) + "s");
  co_await sleep(delay, context);
  if (context.cancellation->isCancelled()) co_return;
  try {
    // The failed step may have left IDLE running, so DONE is tried first. Its failure, like that
    // of the disconnect, is ignored because a new session follows anyway.
    co_await context.connection->done(context.configuration.doneTimeout);
  } catch (...) {
  }
  try {
    co_await context.connection->disconnect();
  } catch (...) {
  }
  if (context.cancellation->isCancelled()) co_return;
  try {
    co_await reconnect(context, state);
  } catch (...) {
    if (context.logger.admits(LogLevel::error))
      context.logger.log(LogLevel::error, "Reconnect attempt " + std::to_string(state.reconnectAttempt) +
                                              " failed for mailbox '" + context.mailbox +
                                              "': " + describe(std::current_exception()));
    co_return;
  }
  armTimers(context, state);
  if (context.logger.admits(LogLevel::info))
    context.logger.log(LogLevel::info, "Reconnected IDLE session for mailbox '" + context.mailbox + "'");
}

double IMAPIdleRunner::reconnectBackoffDelay(std::int64_t attempt, const IMAPIdleConfiguration& configuration,
                                             const IdleRandomSource& random) {
  // Attempt 1 gives exponent 0 and attempt 4 gives 3, thus 8 times the base delay; from attempt 11
  // on the factor stays at 1024. An attempt of 0 or less counts like the first.
  const std::int64_t exponent = std::clamp<std::int64_t>(attempt - 1, 0, 10);
  double delay = std::min(configuration.reconnectMaxDelay,
                          std::ldexp(1.0, static_cast<int>(exponent)) * configuration.reconnectBaseDelay);
  const double jitter = configuration.reconnectJitterFactor;
  if (jitter > 0) {
    constexpr std::uint64_t top = std::uint64_t{1} << 53;
    // Without a random source the midpoint is used, for which u is 0 and the delay stays as
    // computed. The outer min bounds a source that returns more than 2^53.
    const std::uint64_t r = std::min(random ? random() : top / 2, top);
    // Maps r evenly onto -jitter to +jitter. With a factor of 0.2, r = 0 gives -0.2 and r = top
    // gives 0.2, so a delay of 60 becomes 48 to 72. The cap was applied before, so the jittered
    // delay can lie above it.
    const double u = r == top ? jitter : 2 * jitter * std::ldexp(static_cast<double>(r), -53) - jitter;
    delay *= 1 + u;
  }
  // Negated so that NaN also becomes 0. A jitter factor above 1 can make the delay negative: 1.5
  // with r = 0 multiplies it by -0.5.
  if (!(delay >= 0)) delay = 0;
  return delay;
}

}  // namespace tarnwick

namespace tarnwick {

// One engine serves all callers, and both halves are drawn under a single lock.
std::string randomUUIDText() {
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  {
    std::lock_guard guard(mutex);
    high = engine();
    low = engine();
  }
  high = (high & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  // The top two bits become 10, so the fourth group starts with 8, 9, A or B.
  low = (low & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;    // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
  return text;
}

}  // namespace tarnwick
