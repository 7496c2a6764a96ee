#pragma once
// One IDLE session of an account's IDLE task, and the task itself: the session watches the
// account's inbox through the protocol library's IDLE watch and schedules a debounced inbox pull
// for every report of a change (new, removed or changed messages); the task runs sessions one
// after another (see runIdleLoop) until it is stopped or the engine is gone.
//
// The host (see engine_source.hpp) also offers
//   asio::awaitable<void> syncInbox(const Account&);   // the pull an IDLE report leads to

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <functional>
#include <memory>
#include <optional>

#include "core/store/mailbox_for_role.hpp"
#include "core/sync/engine_idle.hpp"
#include "core/sync/engine_source.hpp"
#include "mailproto/connection/imap_idle_session.hpp"
#include "mailproto/net/await.hpp"
#include "mailproto/types/protocol_conversions.hpp"

namespace quenvale {

/// Whether a server report means the inbox's messages changed.
inline bool isInboxChange(const tarnwick::IMAPServerEvent& event) {
  using Event = tarnwick::IMAPServerEvent;
  return event.is<Event::Exists>() || event.is<Event::Expunge>() || event.is<Event::Vanished>() ||
         event.is<Event::Fetch>() || event.is<Event::FetchUID>();
}

/// One IDLE session on the account's inbox, from its start to the end of its events. Nothing to
/// watch without an account id or a stored inbox. Failures to read the store, to get the session
/// or to start IDLE propagate.
template <class Host>
asio::awaitable<IdleRound> runIdle(Host& host, Account account, std::shared_ptr<IdleStop> stop,
                                   std::shared_ptr<IdleDebounce> debounce) {
  if (!account.id) co_return IdleRound::nothingToWatch;
  const std::int64_t accountId = *account.id;
  std::optional<Mailbox> inbox =
      host.database().dbWriter().read([&](Database& db) { return mailboxForRole(db, MailboxRole::inbox, accountId); });
  if (!inbox) co_return IdleRound::nothingToWatch;
  auto session = host.session(account);
  const std::string path = inbox->path;
  auto startWatch = [path](auto& server) -> asio::awaitable<std::shared_ptr<tarnwick::IMAPIdleSession>> {
    const tarnwick::IMAPIdleConfiguration configuration = tarnwick::IMAPIdleConfiguration::standard();
    tarnwick::IMAPIdleSession watch = co_await server.idle(path, configuration);
    co_return std::make_shared<tarnwick::IMAPIdleSession>(std::move(watch));
  };
  std::shared_ptr<tarnwick::IMAPIdleSession> watch = co_await session->withServer(true, startWatch);
  if (!stop->stopped) {
    stop->endSession = [watch] { watch->events.cancel(); };
    for (;;) {
      std::optional<tarnwick::IMAPServerEvent> event = co_await tarnwick::net::awaitFuture(watch->events.next());
      if (!event) break;
      if (isInboxChange(*event)) debounce->schedule();
    }
    stop->endSession = nullptr;
  }
  // The watch is ended before the round ends (its failure ignored), also in a cancelled task,
  // whose waits stop throwing for that. Not on the side: the round holds the session, and with it
  // the server object that the end runs on; a server object released under a detached end would
  // leave it waiting for ever. A pending pull still runs.
  co_await asio::this_coro::throw_if_cancelled(false);
  try {
    co_await watch->done();
  } catch (...) {
  }
  co_await asio::this_coro::throw_if_cancelled(true);
  co_return IdleRound::ended;
}

/// Starts the IDLE task of an account on `executor`. The task holds the host only weakly and
/// ends when it is gone.
template <class Host>
IdleTask startIdleTask(std::weak_ptr<Host> weakHost, Account account, asio::any_io_executor executor,
                       std::shared_ptr<IdleClock> clock) {
  IdleTask task{std::make_shared<IdleStop>(), std::make_shared<asio::cancellation_signal>(),
                std::make_shared<IdleEnd>(executor)};
  auto pull = [weakHost, account]() -> asio::awaitable<void> {
    if (auto host = weakHost.lock()) co_await host->syncInbox(account);
  };
  auto debounce = std::make_shared<IdleDebounce>(executor, clock, pull);
  auto stop = task.stop;
  auto body = [weakHost, account, stop, debounce, clock, signal = task.signal]() -> asio::awaitable<void> {
    std::function<asio::awaitable<IdleRound>()> round = [weakHost, account, stop,
                                                         debounce]() -> asio::awaitable<IdleRound> {
      auto host = weakHost.lock();
      if (!host) co_return IdleRound::ended;
      co_return co_await runIdle(*host, account, stop, debounce);
    };
    std::function<bool()> alive = [weakHost, stop] { return !stop->stopped && !weakHost.expired(); };
    co_await runIdleLoop(round, alive, clock);
  };
  auto finished = [ended = task.ended](std::exception_ptr) { ended->open(); };
  asio::co_spawn(executor, std::move(body), asio::bind_cancellation_slot(task.signal->slot(), std::move(finished)));
  return task;
}

}  // namespace quenvale
