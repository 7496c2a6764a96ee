// The history backfill against the test Dovecot (start the peers first, e.g. `ctest -R peers.up` in a
// test build, and point KESTOVAR_PEERS_ENV at its env file): 100,000 messages of one folder fetched
// batch by batch (500 a batch, as the application asks) into an empty on-disk store with threading
// and the full-text index, beside UID FETCH of the same headers in the same batches through the
// same session without the store, in the same run. The messages are written as Maildir files once.

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <set>

#include "bench/maildir_fill.hpp"
#include "core/accounts/imap_server_session.hpp"
#include "core/store/app_database.hpp"
#include "core/sync/engine_backfill.hpp"
#include "testing/peers/peers.hpp"

namespace {

using namespace quenvale;
using Clock = std::chrono::steady_clock;
using kestovar::testing::peers;

constexpr int kMessages = 100000;
const char* kFolder = "backfill100k";

// Every third message answers the one before it, so the store threads them.
void writeHistoryMessage(std::ostream& out, int i) {
  out << "From: Sender " << i % 97 << " <sender" << i % 97 << "@example.test>\r\n"
      << "To: Bob <bob@example.test>\r\nSubject: History message number " << i << "\r\n"
      << "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <history" << i << "@example.test>\r\n";
  if (i > 1 && i % 3 == 0) out << "In-Reply-To: <history" << i - 1 << "@example.test>\r\n";
  out << "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody of message " << i << ".\r\n";
}

struct BenchHost {
  asio::io_context io;
  std::shared_ptr<AppDatabase> db;
  std::shared_ptr<AccountIMAPSession> imap;
  std::set<std::filesystem::path> partials;
  asio::thread_pool blocking{1};
  std::shared_ptr<engine_backfill::Ahead> ahead;

  AppDatabase& database() { return *db; }
  std::shared_ptr<AccountIMAPSession> session(const Account&) { return imap; }
  asio::any_io_executor blockingExecutor() { return blocking.get_executor(); }
  std::shared_ptr<engine_backfill::Ahead>& backfillAhead(const Account&) { return ahead; }
  asio::awaitable<void> changed() { co_return; }

  template <class T>
  T run(asio::awaitable<T> operation) {
    auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
    io.restart();
    io.run();
    return future.get();
  }
};

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const auto& user = peers().pool.at(98);
  kestovar::bench::fillMaildir(peers().maildirRoot, peers().maildirRoot / user.user / "Maildir", kFolder, kMessages,
                               "backfill", writeHistoryMessage);

  BenchHost host;
  const auto folder = std::filesystem::temp_directory_path() / ("backfill-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  host.db = AppDatabase::openShared(folder);
  CredentialSource source = [&]() -> asio::awaitable<LoginCredential> {
    co_return LoginCredential::password(user.user, user.password);
  };
  host.imap = makeAccountIMAPSession(
      host.io.get_executor(),
      IMAPSessionLogin{peers().host, peers().imapsPort, MailTransportSecurity::implicitTLS, source},
      IMAPServerSurroundings{peers().caFile});
  Account account = host.db->addAccount(
      Account::make(std::nullopt, user.user, std::nullopt, user.user, "", peers().host, peers().imapsPort,
                    ConnectionSecurity::tls, peers().host, peers().smtpsPort, ConnectionSecurity::tls,
                    AuthType::password, MailProvider::generic, std::chrono::system_clock::now(), false));

  // Dovecot indexes the folder on its first SELECT: done before anything is timed.
  const std::string path = kFolder;
  auto select = [path](tarnwick::IMAPServer& server) -> asio::awaitable<tarnwick::Mailbox::Selection> {
    co_return co_await server.selectMailbox(path);
  };
  const auto selection = host.run(host.imap->withServer(true, select));
  std::printf("folder %s: %lld messages\n", kFolder, static_cast<long long>(selection.messageCount));
  Mailbox mailbox = Mailbox::make(std::nullopt, *account.id, kFolder, std::nullopt, "/", std::nullopt);
  host.db->dbWriter().write([&](Database& d) {
    insertRecord(d, mailbox);
    AppDatabase::saveMailboxState(d, *mailbox.id, {selection.uidValidity.value, selection.uidNext.value, std::nullopt});
  });

  // The same headers fetched through the session in the same batches of 500 UIDs, parsed but not
  // stored: the server and protocol share of the backfill.
  auto fetchAll = [path](tarnwick::IMAPServer& server) -> asio::awaitable<std::size_t> {
    co_await server.selectMailbox(path);
    const tarnwick::FetchMessageInfoOptions options = SyncConversions::headerFetchOptions;
    const std::optional<std::vector<std::string>> headers = tarnwick::FetchMessageInfoOptions::newsletterHeaderFields();
    std::size_t count = 0;
    for (std::int64_t lower = 1; lower <= kMessages; lower += 500) {
      const auto batch = tarnwick::MessageIdentifierSet<tarnwick::UID>::range(lower, lower + 499);
      const auto infos = co_await server.fetchMessageInfosBulk(batch, options, headers);
      count += infos.size();
    }
    co_return count;
  };
  const auto fetchStart = Clock::now();
  const std::size_t fetched = host.run(host.imap->withServer(true, fetchAll));
  const double fetchSeconds = std::chrono::duration<double>(Clock::now() - fetchStart).count();
  std::printf("UID FETCH of the headers in batches of 500, not stored: %zu messages in %.2f s (%.0f messages/s)\n",
              fetched, fetchSeconds, fetched / fetchSeconds);

  const auto start = Clock::now();
  int batches = 0;
  while (host.run(backfill(host, account, 500))) ++batches;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto progress = host.db->downloadProgress();
  std::printf("backfill in batches of 500: %d batches, %lld of %lld messages stored in %.2f s (%.0f messages/s)\n",
              batches, static_cast<long long>(progress.downloaded), static_cast<long long>(progress.total), seconds,
              progress.downloaded / seconds);
  host.run(host.imap->close());
  std::filesystem::remove_all(folder);
  return 0;
}
