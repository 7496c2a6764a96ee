#pragma once
// A stand-in for the sync engine around the engine's operations, over a real account session on
// the test Dovecot and an in-memory store: the store, the account's session, a count of change
// reports and the set of partial files. Each test takes a pool user of its own and folders with
// names of its own, so tests may run side by side.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "core/accounts/imap_server_session.hpp"
#include "core/store/app_database.hpp"
#include "core/sync/sync_conversions.hpp"
#include "mailproto/imapcmd/message_commands.hpp"
#include "testing/peers/peers.hpp"

namespace quenvale::engine_backfill {
struct Ahead;
}

namespace quenvale::sync_testing {

using kestovar::testing::peers;

/// A name no earlier run of the suite used, for folders of the shared test server.
inline std::string uniqueName(const std::string& stem) {
  static std::atomic<int> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return stem + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 100000000) + "-" +
         std::to_string(counter++);
}

struct DovecotHost {
  explicit DovecotHost(int poolIndex) : user(peers().pool.at(poolIndex)) {
    CredentialSource source = [this]() -> asio::awaitable<LoginCredential> {
      co_return LoginCredential::password(user.user, user.password);
    };
    imap = makeAccountIMAPSession(
        io.get_executor(),
        IMAPSessionLogin{peers().host, peers().imapsPort, MailTransportSecurity::implicitTLS, source},
        IMAPServerSurroundings{peers().caFile});
    Account a = Account::make(std::nullopt, user.user, std::nullopt, user.user, "", peers().host, peers().imapsPort,
                              ConnectionSecurity::tls, peers().host, peers().smtpsPort, ConnectionSecurity::tls,
                              AuthType::password, MailProvider::generic, std::chrono::system_clock::now(), false);
    account = db->addAccount(a);
  }
  ~DovecotHost() {
    try {
      run(imap->close());
    } catch (...) {
    }
  }

  // The host the engine's operations expect.
  AppDatabase& database() { return *db; }
  std::shared_ptr<AccountIMAPSession> session(const Account&) { return imap; }
  std::shared_ptr<AccountIMAPSession> sessionFor(const Account&, const Mailbox&) { return imap; }
  asio::awaitable<void> changed() {
    ++changes;
    co_return;
  }
  std::set<std::filesystem::path>& activePartials() { return partials; }
  asio::any_io_executor blockingExecutor() { return blocking.get_executor(); }
  std::shared_ptr<engine_backfill::Ahead>& backfillAhead(const Account&) { return ahead; }

  template <class T>
  T run(asio::awaitable<T> operation) {
    auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
    io.restart();
    io.run();
    return future.get();
  }

  /// Runs `body` on the logged-in server, as the session's own operation.
  template <class Body>
  auto onServer(Body body) {
    return run(imap->withServer(true, std::move(body)));
  }

  void createFolder(const std::string& path) {
    onServer([path](tarnwick::IMAPServer& server) -> asio::awaitable<void> { co_await server.createMailbox(path); });
  }
  void append(const std::string& path, const std::string& message) {
    onServer([path, message](tarnwick::IMAPServer& server) -> asio::awaitable<void> {
      tarnwick::AppendCommand command;
      command.mailboxName = path;
      command.message = message;
      co_await server.executeOnPrimaryConnection(command);
    });
  }
  tarnwick::Mailbox::Selection select(const std::string& path) {
    return onServer([path](tarnwick::IMAPServer& server) -> asio::awaitable<tarnwick::Mailbox::Selection> {
      co_return co_await server.selectMailbox(path);
    });
  }
  std::vector<std::string> folderNames() {
    return onServer([](tarnwick::IMAPServer& server) -> asio::awaitable<std::vector<std::string>> {
      const std::string all = "*";
      auto infos = co_await server.listMailboxes(all);
      std::vector<std::string> names;
      for (const auto& info : infos) names.push_back(info.name());
      co_return names;
    });
  }
  /// A stored mailbox for the server folder, with the server's UIDVALIDITY (as after a pull).
  std::int64_t storedMailbox(const std::string& path, std::optional<MailboxRole> role = std::nullopt) {
    const auto selection = select(path);
    Mailbox m = Mailbox::make(std::nullopt, *account.id, path, std::nullopt, "/", role);
    db->dbWriter().write([&](Database& d) {
      insertRecord(d, m);
      AppDatabase::saveMailboxState(d, *m.id, {selection.uidValidity.value, selection.uidNext.value, std::nullopt});
    });
    return *m.id;
  }

  /// Stores the headers of every message of the folder, as a pull would.
  void pullHeaders(const std::string& path, std::int64_t mailboxId) { run(pulledHeaders(path, mailboxId)); }
  asio::awaitable<void> pulledHeaders(std::string path, std::int64_t mailboxId) {
    auto fetchAll = [path](tarnwick::IMAPServer& server) -> asio::awaitable<std::vector<tarnwick::MessageInfo>> {
      co_await server.selectMailbox(path);
      const auto all = tarnwick::MessageIdentifierSet<tarnwick::UID>::range(1, 4294967295LL);
      const tarnwick::FetchMessageInfoOptions options = SyncConversions::headerFetchOptions;
      const std::optional<std::vector<std::string>> headers =
          tarnwick::FetchMessageInfoOptions::newsletterHeaderFields();
      co_return co_await server.fetchMessageInfosBulk(all, options, headers);
    };
    const auto infos = co_await imap->withServer(true, fetchAll);
    std::vector<SyncedHeader> headers;
    for (const auto& info : infos)
      if (auto header = SyncConversions::syncedHeader(info)) headers.push_back(*header);
    db->saveHeaders(headers, *account.id, mailboxId);
  }
  /// The pull an IDLE report leads to: every header of the inbox (stored as inboxId).
  asio::awaitable<void> syncInbox(const Account&) {
    ++inboxPulls;
    co_await pulledHeaders("INBOX", inboxId);
  }
  std::int64_t messageAt(std::int64_t mailboxId, std::int64_t uid) {
    return db->dbWriter().read([&](Database& d) {
      return d.fetchInt64("SELECT messageId FROM messageLocation WHERE mailboxId = ? AND uid = ?", {mailboxId, uid})
          .value();
    });
  }

  asio::io_context io;
  kestovar::testing::PeerUser user;
  std::shared_ptr<AppDatabase> db = AppDatabase::inMemory();
  std::shared_ptr<AccountIMAPSession> imap;
  Account account;
  int changes = 0;
  std::int64_t inboxId = 0;
  std::atomic<int> inboxPulls{0};
  std::set<std::filesystem::path> partials;
  asio::thread_pool blocking{1};
  std::shared_ptr<engine_backfill::Ahead> ahead;
};

/// A small message with CR LF line ends.
inline std::string message(const std::string& subject, const std::string& body = "Hello.\r\n",
                           const std::string& extraHeaders = "") {
  return "From: Ann <ann@example.test>\r\nTo: Bob <bob@example.test>\r\nSubject: " + subject +
         "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <" + subject + "@example.test>\r\n" + extraHeaders +
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

}  // namespace quenvale::sync_testing
