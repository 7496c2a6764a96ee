/*
 * Works through a snapshot of the queue row by row: run() turns a row into a call on the runner,
 * and replay() then deletes the row, leaves it waiting or drops it, depending on the exception
 * caught. isDraining_ and backoff_ are touched only inside the coroutine that replay() spawns on
 * strand_, which is why they need no lock. Accounts with a dropped row are synced after the loop,
 * and onChange comes last, once the queue has settled.
 */
#include "core/offline/queue_replay.hpp"

#include <cxxabi.h>

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <system_error>
#include <typeinfo>

#include "core/accounts/account_errors.hpp"
#include "core/support/http_client.hpp"
#include "core/support/logger.hpp"
#include "mailproto/connection/imap_failure.hpp"

namespace quenvale {

namespace {

const Logger& log() {
  static const Logger logger("com.brennacott.kestovar", "queue");
  return logger;
}

std::string typeName(std::exception_ptr failure) {
  const std::type_info* type = nullptr;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    // typeid on the reference gives the dynamic type, and type_info objects live as long as the
    // program, so the pointer outlasts the handler.
    type = &typeid(error);
  } catch (...) {
    return "unknown";
  }
  int status = 0;
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type->name();
  // __cxa_demangle allocates with malloc, so the buffer is freed here after the copy; a null
  // result is harmless to free.
  std::free(demangled);
  return name;
}

/// The first `count` bytes, not cutting a UTF-8 sequence in two.
std::string prefix(const std::string& text, std::size_t count) {
  if (text.size() <= count) return text;
  while (count > 0 && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80) --count;
  // If a two-byte character sits at bytes 299 and 300 and count is 300, text[300] is a
  // continuation byte, so count steps back to 299 and the whole character is left out.
  return text.substr(0, count);
}

bool isMoveUncertain(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const MoveUncertain&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::shared_ptr<QueueReplay> QueueReplay::make(asio::any_io_executor executor, Environment environment) {
  // The constructor is private, so make_shared cannot reach it. Shared ownership is required
  // because replay() calls shared_from_this().
  return std::shared_ptr<QueueReplay>(new QueueReplay(std::move(executor), std::move(environment)));
}

QueueReplay::QueueReplay(asio::any_io_executor executor, Environment environment)
    : strand_(asio::make_strand(std::move(executor))), environment_(std::move(environment)) {}

std::chrono::system_clock::time_point QueueReplay::now() const {
  return environment_.now ? environment_.now() : std::chrono::system_clock::now();
}

std::int64_t QueueReplay::queuedCount() const {
  try {
    return environment_.db->pendingOpCount();
  } catch (...) {
    // A count that cannot be read is reported as 0, so 0 does not prove that the queue is empty.
    return 0;
  }
}

bool QueueReplay::isTransient(std::exception_ptr failure) {
  // Rethrowing a null exception_ptr is undefined, so null is answered first.
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const HTTPError&) {
    return true;  // no answer from a web service (a token refresh): the network
  } catch (const std::system_error& error) {
    // Only the socket layer's conditions: a file or database failure is no reason to wait.
    const std::error_code code = error.code();
    // A cancelled operation says nothing about the change itself, so the row stays queued.
    if (code == asio::error::operation_aborted || code == std::errc::operation_canceled) return true;
    if (code == asio::error::host_not_found || code == asio::error::host_not_found_try_again) return true;
    for (std::errc passing : {std::errc::connection_reset, std::errc::connection_refused, std::errc::connection_aborted,
                              std::errc::network_unreachable, std::errc::network_down, std::errc::host_unreachable,
                              std::errc::timed_out, std::errc::broken_pipe, std::errc::not_connected})
      if (code == passing) return true;
    return false;
  } catch (const SyncError& error) {
    // Any other kind of SyncError drops the row.
    return error.kind() == SyncError::Kind::missingPassword;
  } catch (...) {
  }
  // The mail server's failures by their kind: the connection failed (could not be made, broke,
  // timed out, the server said BYE) versus the server answered. Never by the text, which names
  // the folder: a change to a deleted folder "Closed deals" must be dropped, not retried for ever.
  return tarnwick::isIMAPTransportFailure(failure);
}

// Needs a row with an id. The reference must stay valid across suspensions; replay() keeps the row
// in its snapshot until this ends.
asio::awaitable<void> QueueReplay::run(const PendingOp& op) {
  auto& runner = *environment_.runner;
  // Copied because the runner takes the list by value, while replay() may still need the row's own
  // list after a failure.
  std::vector<ServerLocation> locations = op.payload.locations;
  const PendingAction& action = op.payload.action;
  auto db = environment_.db;
  const std::int64_t id = *op.id;
  // Reports each finished mailbox group to the store under this row's id. Both callbacks capture
  // db and id by value, so they do not depend on op.
  MoveDone done = [db, id](const std::vector<ServerLocation>& moved) { db->removeMovedLocations(moved, id); };
  MoveRecord record{{op.payload.copying.begin(), op.payload.copying.end()},
                    [db, id](const std::vector<ServerLocation>& copied) { db->noteCopying(copied, id); }};
  switch (action.which()) {
    case PendingAction::Case::seen: {
      FlagChange change = FlagChange::seen(action.flag());
      {
        auto pending = runner.push(change, std::move(locations));
        co_await std::move(pending);
      }
      break;
    }
    case PendingAction::Case::flagged: {
      FlagChange change = FlagChange::flagged(action.flag());
      {
        auto pending = runner.push(change, std::move(locations));
        co_await std::move(pending);
      }
      break;
    }
    case PendingAction::Case::flagColor: {
      FlagChange change = FlagChange::color(action.color());
      {
        auto pending = runner.push(change, std::move(locations));
        co_await std::move(pending);
      }
      break;
    }
    case PendingAction::Case::move: {
      MailboxRole role = action.role();
      {
        auto pending = runner.pushMove(std::move(locations), role, std::move(done), std::move(record));
        co_await std::move(pending);
      }
      break;
    }
    case PendingAction::Case::moveToMailbox: {
      std::int64_t mailboxId = action.mailboxId();
      {
        auto pending = runner.pushMove(std::move(locations), mailboxId, std::move(done), std::move(record));
        co_await std::move(pending);
      }
      break;
    }
    case PendingAction::Case::erase: {
      // Like the flag changes, an erase has no progress callback, so a retry sends all locations
      // of the row again.
      auto pending = runner.pushErase(std::move(locations));
      co_await std::move(pending);
    } break;
  }
}

asio::awaitable<std::int64_t> QueueReplay::replay() {
  // Keeps the object alive until the spawned coroutine has finished, even if the caller lets go of
  // it.
  auto self = shared_from_this();
  auto body = [self]() -> asio::awaitable<std::int64_t> {
    auto& env = self->environment_;
    // The strand alone does not prevent overlap: at each co_await another replay may run on it,
    // and it would send the same rows twice.
    if (self->isDraining_) co_return self->queuedCount();
    self->isDraining_ = true;

    std::vector<PendingOp> snapshot;
    try {
      // If the read fails the snapshot stays empty, and the replay still ends normally. Rows
      // queued after this point wait for the next replay.
      snapshot = env.db->pendingOps();
    } catch (...) {
    }
    std::set<std::int64_t> held;     // accounts whose later rows wait for a later replay
    std::set<std::int64_t> refresh;  // accounts with a dropped row
    for (const PendingOp& op : snapshot) {
      if (!op.id || held.contains(op.accountId)) continue;
      // The account is also put in held, so that its later rows are skipped even if the back-off
      // ends during this pass.
      if (auto b = self->backoff_.find(op.accountId); b != self->backoff_.end() && self->now() < b->second.until) {
        held.insert(op.accountId);
        continue;
      }
      std::exception_ptr failure;
      try {
        co_await self->run(op);
        env.db->deletePendingOp(*op.id);
      } catch (...) {
        failure = std::current_exception();
      }
      if (!failure) {
        // A success ends the run of failures, so the next one starts again at 30 seconds.
        self->backoff_.erase(op.accountId);
        continue;
      }
      const std::string text = prefix(failureText(failure), 300);
      // MoveUncertain is tested first so that such a move is never kept for a retry, whatever
      // isTransient would answer.
      if (!isMoveUncertain(failure) && isTransient(failure)) {
        log().info("queued {} waits: {}", {pub(op.kind), priv(text)});
        try {
          env.db->countAttempt(*op.id);
        } catch (...) {
        }
        held.insert(op.accountId);
        Backoff& backoff = self->backoff_[op.accountId];
        // The cap keeps the shift below within int. The first failure gives 30 s, the second 60 s,
        // the sixth 960 s; the seventh would give 1920 s and is cut to 1800 s.
        backoff.failures = std::min(backoff.failures + 1, 16);
        auto delay = std::min<std::chrono::seconds>(firstBackoff * (1 << (backoff.failures - 1)), longestBackoff);
        backoff.until = self->now() + delay;
        continue;
      }
      // The message text can name a folder, so it is logged as private, unlike the kind and the
      // type name.
      log().error("queued {} dropped ({}): {}", {pub(op.kind), pub(typeName(failure)), priv(text)});
      std::vector<ServerLocation> locations = op.payload.locations;
      try {
        // The row is read again because the move callbacks may have changed it since the snapshot;
        // the snapshot's list serves if the row is gone or unreadable.
        if (auto current = env.db->pendingOp(*op.id)) locations = current->payload.locations;
      } catch (...) {
      }
      // Deleting and reverting are guarded separately, so a failure of one does not prevent the
      // other.
      try {
        env.db->deletePendingOp(*op.id);
      } catch (...) {
      }
      if (!locations.empty()) {
        try {
          env.db->revertDropped(locations);
        } catch (...) {
        }
      }
      // The account is not held, so its later rows still run in this pass; the set gives it one
      // sync however many rows were dropped.
      refresh.insert(op.accountId);
    }

    for (std::int64_t accountId : refresh) {
      std::optional<Account> account;
      try {
        account = env.db->account(accountId);
      } catch (...) {
      }
      if (!account || !env.sync) continue;
      try {
        auto pending = env.sync(*account);
        co_await std::move(pending);
      } catch (...) {
      }
    }
    if (env.onChange) {
      try {
        co_await env.onChange();
      } catch (...) {
      }
    }
    // The flag is cleared only after onChange, so a replay requested from within it returns the
    // count at once.
    std::int64_t count = self->queuedCount();
    self->isDraining_ = false;
    co_return count;
  };
  // co_spawn keeps the closure, and with it self, alive while the body runs on the strand; the
  // caller resumes on its own executor.
  auto replayed = asio::co_spawn(strand_, std::move(body), asio::use_awaitable);
  co_return co_await std::move(replayed);
}

void QueueReplay::enqueue(const ServerAction& action, const std::vector<ServerLocation>& locations) {
  // Only stores the row; nothing is sent until a replay runs.
  environment_.db->enqueue(pendingAction(action), locations);
}

asio::awaitable<void> QueueReplay::drainQueue() { co_await replay(); }

PendingAction QueueReplay::pendingAction(const ServerAction& action) {
  struct Convert {
    PendingAction operator()(const ServerAction::Seen& a) const { return PendingAction::seen(a.value); }
    PendingAction operator()(const ServerAction::Flagged& a) const { return PendingAction::flagged(a.value); }
    PendingAction operator()(const ServerAction::Move& a) const { return PendingAction::move(a.role); }
    PendingAction operator()(const ServerAction::FlagColorChange& a) const { return PendingAction::flagColor(a.color); }
    PendingAction operator()(const ServerAction::MoveToMailbox& a) const {
      return PendingAction::moveToMailbox(a.mailboxId);
    }
  };
  // A new alternative in ServerAction fails to compile here until Convert handles it.
  return std::visit(Convert{}, action.value);
}

}  // namespace quenvale
