// One IDLE cycle of a watch and the handling of how it ended: the checkpoint timer, or the end of
// the server's event stream.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>

#include "mailproto/net/await.hpp"
#include "mailproto/server/imap_idle_runner.hpp"

namespace tarnwick {

namespace {

using EventStreamPtr = std::shared_ptr<net::EventStream<IMAPServerEvent>>;

// Passes the period's events on until the stream ends or a BYE arrives (passed on first).
asio::awaitable<void> forwardIdleEvents(EventStreamPtr stream,
                                        net::EventStream<IMAPServerEvent>::Continuation continuation,
                                        net::Promise<IdleCycleResult> finished, net::Promise<IdleCycleResult> race) {
  // This result stands for an end without a BYE and also covers a read that throws; only a BYE
  // replaces it.
  IdleCycleResult result = IdleCycleResult::streamEnded(false, std::nullopt);
  try {
    for (;;) {
      std::optional<IMAPServerEvent> event = co_await net::nextEvent(*stream);
      if (!event) break;
      const auto* bye = event->get<IMAPServerEvent::Bye>();
      std::optional<std::string> byeText;
      // The text is copied before the event is moved away, because bye points into that event.
      // Afterwards the pointer is only tested, not followed.
      if (bye) byeText = bye->text;
      continuation.yield(std::move(*event));
      if (bye) {
        result = IdleCycleResult::streamEnded(true, std::move(byeText));
        break;
      }
    }
  } catch (...) {
    // A failed read is the end of the stream.
  }
  // Reports how this period really ended, even when the timer or a cancellation has already
  // decided the race.
  finished.succeed(result);
  race.succeed(result);
}

}  // namespace

std::string_view rawValue(IdleCycleTrigger trigger) { return trigger == IdleCycleTrigger::noop ? "noop" : "renewal"; }

// The reverse of rawValue(). The match is exact, so "NOOP" in capitals gives no trigger.
std::optional<IdleCycleTrigger> idleCycleTrigger(std::string_view text) {
  if (text == "noop") return IdleCycleTrigger::noop;
  if (text == "renewal") return IdleCycleTrigger::renewal;
  return std::nullopt;
}

// Repeats IDLE periods until cancelled. Each pass runs one period, then handles its checkpoint or
// its end; failures of either step go to handleCycleError, after which the loop goes on.
asio::awaitable<void> IMAPIdleRunner::run(const IdleCycleContext& context) {
  IdleCycleState state;
  armTimers(context, state);
  // Remembers the channel on which the caller has selected the mailbox. runIdleCycle refuses to
  // idle on another one, since a selection doesn't survive a reconnect.
  state.selectedChannel = context.connection->currentChannel();
  const auto& configuration = context.configuration;
  if (context.logger.admits(LogLevel::info))
    context.logger.log(LogLevel::info, "Idle reliability task started for mailbox '" + context.mailbox +
                                           "' (postIdleNoop=" + (configuration.postIdleNoopEnabled ? "true" : "false") +
                                           " noopInterval=" + formatSeconds(configuration.noopInterval) +
                                           "s renewal=" + formatSeconds(configuration.renewalInterval) + "s)");
  const auto cancelled = [&context] { return context.cancellation->isCancelled(); };
  for (;;) {
    if (cancelled()) co_return;
    ++state.cycleCount;
    if (context.logger.admits(LogLevel::debug))
      context.logger.log(LogLevel::debug, cyclePrefix(state) + "starting IDLE");
    std::exception_ptr failure;
    std::optional<IdleCycleResult> result;
    try {
      result = co_await runIdleCycle(context, state);
    } catch (...) {
      // Kept for later because co_await isn't allowed inside a catch handler.
      failure = std::current_exception();
    }
    // A cancellation wakes the cycle with the same result as a stream that ended without a BYE.
    // Without this check it would be treated as a lost connection.
    if (cancelled()) co_return;
    if (!failure) {
      try {
        if (result->kind == IdleCycleResult::Kind::timer) {
          co_await handleTimer(result->trigger, context, state);
        } else {
          co_await handleStreamEnded(result->sawBye, result->byeMessage, context, state);
        }
      } catch (...) {
        failure = std::current_exception();
      }
      if (cancelled()) co_return;
    }
    if (failure) co_await handleCycleError(failure, context, state);
  }
}

// Starts one IDLE and waits for whichever comes first: a checkpoint, the end of the stream or a
// cancellation. Only after a checkpoint is the period left open, for handleTimer to end.
asio::awaitable<IdleCycleResult> IMAPIdleRunner::runIdleCycle(const IdleCycleContext& context, IdleCycleState& state) {
  const auto channel = context.connection->currentChannel();
  if (!channel || channel != state.selectedChannel || !channel->isActive())
    throw IMAPError::connectionFailed("The IDLE connection has no mailbox selected");
  auto stream = std::make_shared<net::EventStream<IMAPServerEvent>>(co_await context.connection->idle());

  const std::int64_t now = context.clock->now();
  // An overdue deadline counts as zero delay. At now = 1000, a renewal due at 1600 and a NOOP due
  // at 1300 give 600 and 300, so the NOOP wins; if both are overdue, both are 0 and the renewal is
  // taken.
  const std::int64_t renewalDelay = std::max<std::int64_t>(0, state.nextRenewalAt - now);
  IdleCycleTrigger trigger = IdleCycleTrigger::renewal;
  std::int64_t delay = renewalDelay;
  if (state.nextNoopAt) {
    const std::int64_t noopDelay = std::max<std::int64_t>(0, *state.nextNoopAt - now);
    if (noopDelay < renewalDelay) {  // a tie goes to the renewal
      trigger = IdleCycleTrigger::noop;
      delay = noopDelay;
    }
  }

  // Two promises, since the race tells what happened first while forwarded tells when the
  // forwarder has stopped. After a timer wins, the second is still pending.
  net::Promise<IdleCycleResult> race = context.loop->makePromise<IdleCycleResult>();
  net::Promise<IdleCycleResult> forwarded = context.loop->makePromise<IdleCycleResult>();
  // The saturating addition keeps a very long delay from overflowing into a deadline in the past.
  auto timer = context.clock->startTimer(*context.loop, net::saturatingAdd(now, delay),
                                         [race, trigger] { race.succeed(IdleCycleResult::timer(trigger)); });
  // Completing the race wakes the wait below at once instead of at the next checkpoint, and
  // cancelling the stream lets the forwarder end too.
  const auto wake = context.cancellation->onCancel([race, stream] {
    race.succeed(IdleCycleResult::streamEnded(false, std::nullopt));
    stream->cancel();
  });
  asio::co_spawn(context.executor, forwardIdleEvents(stream, context.continuation, forwarded, race), asio::detached);

  auto first = race.future();
  IdleCycleResult result = co_await net::awaitFuture(first);
  timer->cancel();
  context.cancellation->remove(wake);

  if (result.kind == IdleCycleResult::Kind::timer) {
    // The period goes on until DONE ends it; its events keep flowing to the watcher meanwhile.
    state.stream = stream;
    // Handed over through the state so that finishForwarder can wait for this forwarder once DONE
    // has been sent.
    state.forwarder = forwarded.future();
    co_return result;
  }
  stream->cancel();
  auto forwarderResult = forwarded.future();
  // Waits for the forwarder itself, so nothing of this period is still yielding events when the
  // next step begins.
  co_return co_await net::awaitFuture(forwarderResult);
}

// Waits for the forwarder left open by a checkpoint and returns how its period ended. With none
// pending, it reports a plain end without a BYE.
asio::awaitable<IdleCycleResult> IMAPIdleRunner::finishForwarder(const IdleCycleContext& context, IdleCycleState& state,
                                                                 bool dropRest) {
  if (!state.forwarder) co_return IdleCycleResult::streamEnded(false, std::nullopt);
  auto forwarder = *state.forwarder;
  auto stream = state.stream;
  // Cleared before the wait, so the state no longer refers to a period that is being closed.
  state.forwarder.reset();
  state.stream.reset();
  // After a clean DONE the stream has ended and the forwarder drains what it holds; otherwise (or
  // when the runner is cancelled meanwhile) the rest of the period is dropped.
  if (dropRest) stream->cancel();
  const auto wake = context.cancellation->onCancel([stream] { stream->cancel(); });
  IdleCycleResult result = co_await net::awaitFuture(forwarder);
  context.cancellation->remove(wake);
  co_return result;
}

// A BYE is an announced close and leads straight to a routine reconnect. An end without one is
// thrown, so run() passes it to handleCycleError.
asio::awaitable<void> IMAPIdleRunner::handleStreamEnded(bool sawBye, const std::optional<std::string>& byeMessage,
                                                        const IdleCycleContext& context, IdleCycleState& state) {
  if (sawBye) {
    if (context.logger.admits(LogLevel::info))
      context.logger.log(LogLevel::info,
                         cyclePrefix(state) + "Server closed connection: " + byeMessage.value_or("<no message>"));
    co_await attemptRoutineReconnect(context, state);
    co_return;
  }
  if (context.logger.admits(LogLevel::warning))
    context.logger.log(LogLevel::warning, cyclePrefix(state) + "IDLE stream ended unexpectedly; reconnecting");
  throw IMAPError::connectionFailed("The server ended IDLE without closing the connection");
}

// Ends the open period with DONE, lets its events drain, collects those that follow and then moves
// the timers on. A BYE at either stage leads to a reconnect instead, without advancing the timers
// here.
asio::awaitable<void> IMAPIdleRunner::handleTimer(IdleCycleTrigger checkpoint, const IdleCycleContext& context,
                                                  IdleCycleState& state) {
  if (context.logger.admits(LogLevel::debug))
    context.logger.log(LogLevel::debug,
                       cyclePrefix(state) + "checkpoint=" + std::string(rawValue(checkpoint)) + ", sending DONE");
  std::exception_ptr failure;
  try {
    co_await context.connection->done(context.configuration.doneTimeout);
  } catch (...) {
    failure = std::current_exception();
  }
  // DONE ended the period (or the failure broke the connection): the forwarder has passed on
  // everything that came before the IDLE's completion.
  IdleCycleResult period = co_await finishForwarder(context, state, failure != nullptr);
  // Rethrown only after the forwarder has been wound up, so a failed DONE leaves no old forwarder
  // running. The failure takes precedence over a BYE seen in the same period.
  if (failure) std::rethrow_exception(failure);
  if (period.sawBye) {
    if (context.logger.admits(LogLevel::info))
      context.logger.log(LogLevel::info, cyclePrefix(state) +
                                             "Server closed connection: " + period.byeMessage.value_or("<no message>"));
    co_await attemptRoutineReconnect(context, state);
    co_return;
  }

  auto [noopEvents, drainedEvents] = co_await collectPostIdleEvents(context, state);
  // The watcher gets these events, a BYE among them, before any reconnect begins.
  yieldAll(context, noopEvents);
  yieldAll(context, drainedEvents);
  const IMAPServerEvent::Bye* bye = nullptr;
  for (const auto* list : {&noopEvents, &drainedEvents}) {
    for (const auto& event : *list) {
      // Keeps the first BYE, looking through the NOOP's events before the drained ones. The
      // pointer refers into those vectors, which must stay unchanged until its text is logged.
      if (!bye) bye = event.get<IMAPServerEvent::Bye>();
    }
  }
  if (bye) {
    if (context.logger.admits(LogLevel::info))
      context.logger.log(LogLevel::info,
                         cyclePrefix(state) + "Server closed connection: " + bye->text.value_or("<no message>"));
    co_await attemptRoutineReconnect(context, state);
    co_return;
  }
  advanceTimersAfterCheckpoint(checkpoint, context, state);
}

// Events are passed as const and stay in the list, which handleTimer relies on when it searches
// the same lists for a BYE afterwards.
void IMAPIdleRunner::yieldAll(const IdleCycleContext& context, const std::vector<IMAPServerEvent>& events) {
  for (const auto& event : events) context.continuation.yield(event);
}

std::string IMAPIdleRunner::cyclePrefix(const IdleCycleState& state) {
  return "Cycle " + std::to_string(state.cycleCount) + ": ";
}

}  // namespace tarnwick
