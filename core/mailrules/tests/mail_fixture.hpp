#pragma once
// A small store built through the store's public writes for the rules services' tests, and a
// helper that runs one coroutine to its end on a private io_context.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/store/app_database.hpp"

namespace quenvale::testing {

inline Date at(std::int64_t unixSeconds) { return Date(std::chrono::seconds(unixSeconds)); }
inline constexpr std::int64_t t0 = 1'700'000'000;

/// Runs `task` on the io_context until it has finished (work it left behind stays queued). The
/// completion runs on the io_context itself, so a hung operation left queued cannot block it.
template <class T>
T runTask(asio::io_context& context, asio::awaitable<T> task) {
  std::optional<T> result;
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(context, std::move(task), [&](std::exception_ptr error, T value) {
    failure = error;
    if (!error) result = std::move(value);
    done = true;
  });
  context.restart();
  while (!done) {
    if (context.run_one() == 0) context.restart();
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

struct MailStore {
  std::shared_ptr<AppDatabase> store = AppDatabase::inMemory();

  std::int64_t addAccount(const std::string& email, const std::string& fullName = "", bool isDemo = false,
                          MailProvider provider = MailProvider::generic) {
    Account account = Account::make(std::nullopt, email, std::nullopt, email, fullName, "imap.example.org", 993,
                                    ConnectionSecurity::tls, "smtp.example.org", 465, ConnectionSecurity::tls,
                                    AuthType::password, provider, at(t0), isDemo);
    if (isDemo) {
      store->dbWriter().write([&](Database& db) { insertRecord(db, account); });
      return *account.id;
    }
    return *store->addAccount(account).id;
  }

  /// Mailboxes by path, with their roles; returns path to id.
  std::map<std::string, std::int64_t> addMailboxes(
      std::int64_t accountId, const std::vector<std::pair<std::string, std::optional<MailboxRole>>>& boxes) {
    std::vector<Mailbox> list;
    for (const auto& [path, role] : boxes)
      list.push_back(Mailbox::make(std::nullopt, accountId, path, path, "/", role));
    std::map<std::string, std::int64_t> ids;
    store->dbWriter().write([&](Database& db) {
      for (const Mailbox& box : AppDatabase::saveMailboxes(db, list, accountId)) ids[box.path] = *box.id;
    });
    return ids;
  }

  static SyncedHeader header(std::int64_t uid, const std::string& messageId, const EmailAddress& from,
                             const std::string& subject, std::int64_t offset = 0, bool seen = false) {
    SyncedHeader h;
    h.uid = uid;
    h.messageIdHeader = messageId;
    h.subject = subject;
    h.from = from;
    h.to = {EmailAddress("me@example.org")};
    h.date = at(t0 + offset);
    h.size = 1000;
    h.flags.seen = seen;
    return h;
  }

  /// Stores the header in the mailbox and returns the message id.
  std::int64_t add(std::int64_t accountId, std::int64_t mailboxId, const SyncedHeader& h) {
    store->saveHeaders({h}, accountId, mailboxId);
    return *store->dbWriter().read([&](Database& db) {
      return db.fetchInt64("SELECT messageId FROM messageLocation WHERE mailboxId = ? AND uid = ?", {mailboxId, h.uid});
    });
  }

  struct Place {
    std::int64_t mailboxId = 0;
    std::optional<std::int64_t> uid;
    bool isSeen = false;
    bool isFlagged = false;
    std::int64_t flagColor = 0;
    bool operator==(const Place&) const = default;
  };
  std::vector<Place> places(std::int64_t messageId) const {
    return store->dbWriter().read([&](Database& db) {
      return db.fetchAll<Place>(
          "SELECT mailboxId, uid, isSeen, isFlagged, flagColor FROM messageLocation WHERE messageId = ? ORDER BY id",
          {messageId}, [](const Row& row) {
            return Place{row.int64(0), row.optionalInt64(1), row.int64(2) != 0, row.int64(3) != 0, row.int64(4)};
          });
    });
  }
};

}  // namespace quenvale::testing
