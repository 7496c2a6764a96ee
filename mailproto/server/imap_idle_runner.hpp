#pragma once
// The engine of an IDLE watch: it keeps one dedicated connection in IDLE on one mailbox, ends and
// re-enters IDLE at checkpoints (renewal, and the NOOP probe when it is on), passes every event on
// to the watcher, and reconnects after a BYE, a lost connection or any failure, waiting a backoff
// that grows while the server keeps ending the watch. It never gives up and never throws: only
// cancellation ends it.
//
// A runner is one task. Its waits (checkpoint timers, backoff sleeps) read the injected clock and
// end at once when the runner is cancelled. Its state is touched by that task alone.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mailproto/connection/imap_connection.hpp"
#include "mailproto/connection/imap_idle_session.hpp"
#include "mailproto/net/clock.hpp"
#include "mailproto/net/event_loop.hpp"
#include "mailproto/net/event_stream.hpp"

namespace tarnwick {

/// Why a checkpoint is due.
enum class IdleCycleTrigger { noop, renewal };
/// "noop" or "renewal".
std::string_view rawValue(IdleCycleTrigger trigger);
/// The trigger of an exact raw value.
std::optional<IdleCycleTrigger> idleCycleTrigger(std::string_view rawValue);

/// How one IDLE period ended.
struct IdleCycleResult {
  enum class Kind { timer, streamEnded };
  Kind kind = Kind::streamEnded;
  /// For `timer`.
  IdleCycleTrigger trigger = IdleCycleTrigger::renewal;
  /// For `streamEnded`: the last event was a BYE, with this text.
  bool sawBye = false;
  std::optional<std::string> byeMessage;

  static IdleCycleResult timer(IdleCycleTrigger trigger) { return {Kind::timer, trigger, false, {}}; }
  static IdleCycleResult streamEnded(bool sawBye, std::optional<std::string> byeMessage) {
    return {Kind::streamEnded, IdleCycleTrigger::renewal, sawBye, std::move(byeMessage)};
  }
};

/// The cancellation of a runner: a flag, and the wake-ups of the waits in progress, which end at
/// once when it is set. Thread-safe.
class IdleRunnerCancellation {
 public:
  bool isCancelled() const;
  /// Sets the flag and runs every registered wake-up (once).
  void cancel();
  /// Registers a wake-up; runs it at once (and returns 0) when already cancelled.
  std::uint64_t onCancel(std::function<void()> wake);
  void remove(std::uint64_t token);

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::uint64_t nextToken_ = 1;
  std::map<std::uint64_t, std::function<void()>> wakes_;
};

/// A uniform random integer from 0 to 2^53 inclusive.
using IdleRandomSource = std::function<std::uint64_t()>;
/// The system's random source in that form.
IdleRandomSource systemIdleRandomSource();

/// The fixed inputs of one watch.
struct IdleCycleContext {
  std::shared_ptr<IMAPConnection> connection;
  /// As the caller gave it (log texts).
  std::string mailbox;
  /// As selected after every reconnect.
  std::string resolvedMailbox;
  IMAPIdleConfiguration configuration;
  /// Authenticates the connection (taking its command queue) the way the session started.
  std::function<asio::awaitable<void>(IMAPConnection&)> authenticate;
  /// Every event for the watcher goes here.
  net::EventStream<IMAPServerEvent>::Continuation continuation;
  /// "com.fenmorrow.Tarnwick.IdleCycle." + connection id.
  Logger logger;
  /// Time of checkpoints and backoff waits.
  std::shared_ptr<net::Clock> clock;
  /// The loop the waits fire on.
  std::shared_ptr<net::EventLoop> loop;
  /// The executor the runner and its event forwarder run on.
  asio::any_io_executor executor;
  IdleRandomSource random;
  std::shared_ptr<IdleRunnerCancellation> cancellation;
};

/// The mutable state of a runner, carried from cycle to cycle. Times are the clock's nanoseconds.
struct IdleCycleState {
  std::int64_t cycleCount = 0;
  /// Reconnects in a row without an IDLE period that lasted until its checkpoint.
  std::int64_t reconnectAttempt = 0;
  std::optional<std::int64_t> nextNoopAt;
  std::int64_t nextRenewalAt = 0;
  /// The channel on which the mailbox was last selected. A connection that reopened its channel by
  /// itself (inside a command) is authenticated again but has no mailbox selected: IDLE there
  /// would watch nothing, so the runner reconnects fully instead.
  std::shared_ptr<net::Channel> selectedChannel;

  /// The IDLE period whose checkpoint fired: its events are still passed on until DONE ends it.
  std::shared_ptr<net::EventStream<IMAPServerEvent>> stream;
  std::optional<net::Future<IdleCycleResult>> forwarder;
};

/// A random UUID in upper-case text, "8-4-4-4-12" hexadecimal digits.
std::string randomUUIDText();

class IMAPIdleRunner {
 public:
  /// Runs the watch until the cancellation is set; never throws.
  static asio::awaitable<void> run(const IdleCycleContext& context);

  // ---- one cycle and its outcomes ----
  static asio::awaitable<IdleCycleResult> runIdleCycle(const IdleCycleContext& context, IdleCycleState& state);
  static asio::awaitable<void> handleStreamEnded(bool sawBye, const std::optional<std::string>& byeMessage,
                                                 const IdleCycleContext& context, IdleCycleState& state);
  static asio::awaitable<void> handleTimer(IdleCycleTrigger checkpoint, const IdleCycleContext& context,
                                           IdleCycleState& state);

  // ---- recovery ----
  /// The NOOP probe's events (when it is on) and the events buffered between commands.
  static asio::awaitable<std::pair<std::vector<IMAPServerEvent>, std::vector<IMAPServerEvent>>> collectPostIdleEvents(
      const IdleCycleContext& context, IdleCycleState& state);
  static void advanceTimersAfterCheckpoint(IdleCycleTrigger checkpoint, const IdleCycleContext& context,
                                           IdleCycleState& state);
  static asio::awaitable<void> attemptRoutineReconnect(const IdleCycleContext& context, IdleCycleState& state);
  static asio::awaitable<void> handleCycleError(std::exception_ptr error, const IdleCycleContext& context,
                                                IdleCycleState& state);
  /// Seconds to wait before reconnect attempt `attempt` (>= 1): base × 2^(attempt−1), the
  /// exponent at most 10, capped at the maximum, then spread by the jitter; never negative.
  static double reconnectBackoffDelay(std::int64_t attempt, const IMAPIdleConfiguration& configuration,
                                      const IdleRandomSource& random);

  // ---- helpers ----
  /// Waits on the context's clock; ends early, without error, on cancellation.
  static asio::awaitable<void> sleep(double seconds, const IdleCycleContext& context);
  /// Seconds as the shortest decimal that reads back the same, always with a fraction: "1.0", "0.5".
  static std::string formatSeconds(double seconds);
  static void armTimers(const IdleCycleContext& context, IdleCycleState& state);

 private:
  static asio::awaitable<void> reconnect(const IdleCycleContext& context, IdleCycleState& state);
  static asio::awaitable<IdleCycleResult> finishForwarder(const IdleCycleContext& context, IdleCycleState& state,
                                                          bool dropRest);
  static void yieldAll(const IdleCycleContext& context, const std::vector<IMAPServerEvent>& events);
  static std::string describe(std::exception_ptr error);
  static std::string cyclePrefix(const IdleCycleState& state);
};

}  // namespace tarnwick
