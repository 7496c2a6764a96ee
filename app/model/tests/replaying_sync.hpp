#pragma once
// What the model's roads to the test Dovecot share: subjects no earlier run used, and a sync
// service whose queue replay is the real one, and what a second client finds on the server.
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>

#include "app/model/services.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "core/offline/queue_replay.hpp"
#include "core/offline/server_side_actions.hpp"
#include "core/sync/tests/engine_support.hpp"
#include "testing/peers/closed_port.hpp"

namespace kestovar::testing {

/// The model's sync service whose queue replay is the real one, over IMAP sessions of its own
/// on a service thread. While `serverStopped` holds, sessions go to a port where nothing listens.
/// Every account logs in as the pool user given first, unless `logInAs` named another for it.
class ReplayingSync : public SyncService {
 public:
  ReplayingSync(std::shared_ptr<quenvale::AppDatabase> db, int poolIndex) : user_(peers().pool.at(poolIndex)) {
    auto actions = std::make_shared<quenvale::ServerSideActions>(
        db, [this](const quenvale::Account& account) { return session(account); });
    replay_ = quenvale::QueueReplay::make(service_.io.get_executor(),
                                          {db, actions, nullptr, nullptr, [this] { return now_.load(); }});
  }

  asio::awaitable<std::int64_t> replayQueue() override {
    struct Replay {
      std::shared_ptr<quenvale::QueueReplay> replay;
      asio::awaitable<std::int64_t> operator()() const { co_return co_await replay->replay(); }
    };
    asio::any_io_executor executor = service_.io.get_executor();
    Replay task{replay_};
    struct Running {
      std::atomic<int>& count;
      explicit Running(std::atomic<int>& c) : count(c) { ++count; }
      ~Running() { --count; }
    } running{inFlight};
    const std::int64_t left = co_await asio::co_spawn(executor, std::move(task), asio::use_awaitable);
    ++replays;
    co_return left;
  }
  asio::awaitable<void> sync(quenvale::Account) override { co_return; }
  asio::awaitable<std::vector<quenvale::AccountIssue>> syncAll() override {
    co_return std::vector<quenvale::AccountIssue>{};
  }
  asio::awaitable<void> forget(std::int64_t) override { co_return; }
  asio::awaitable<void> setNewMailHandler(
      std::function<asio::awaitable<void>(std::vector<quenvale::NewMailNotice>)>) override {
    co_return;
  }
  asio::awaitable<void> setContactAddressProvider(std::function<std::set<std::string>()>) override { co_return; }

  /// The account's replays log in as this pool user. Called before the first replay.
  void logInAs(std::int64_t accountId, int poolIndex) { users_[accountId] = peers().pool.at(poolIndex); }

  /// The server is back, and the back-off of the account has passed.
  void startServer() {
    serverStopped = false;
    now_ = now_.load() + quenvale::QueueReplay::longestBackoff;
  }

  std::atomic<bool> serverStopped{false};
  std::atomic<int> replays{0};
  /// Replays asked for and not yet back on the caller's executor. The model starts some on its
  /// own (opening an unread message marks it read, and that change is replayed), and each holds
  /// the model, and so this service, until its end reaches the main loop: a fixture waits for
  /// none to be left before its main loop goes.
  std::atomic<int> inFlight{0};
  /// The queue the rules put their server changes in.
  std::shared_ptr<quenvale::ServerActionQueue> queue() const { return replay_; }

 private:
  // Runs on the service thread only.
  std::shared_ptr<quenvale::AccountIMAPSession> session(const quenvale::Account& account) {
    const bool stopped = serverStopped;
    const std::int64_t key = account.id.value_or(0);
    auto& held = (stopped ? down_ : up_)[key];
    if (held) return held;
    const auto named = users_.find(key);
    const PeerUser user = named == users_.end() ? user_ : named->second;
    quenvale::CredentialSource source = [user]() -> asio::awaitable<quenvale::LoginCredential> {
      co_return quenvale::LoginCredential::password(user.user, user.password);
    };
    held = quenvale::makeAccountIMAPSession(
        service_.io.get_executor(),
        quenvale::IMAPSessionLogin{peers().host, stopped ? kestovar::testing::closedLoopbackPort() : peers().imapsPort,
                                   quenvale::MailTransportSecurity::implicitTLS, source},
        quenvale::IMAPServerSurroundings{peers().caFile});
    return held;
  }

  PeerUser user_;
  std::map<std::int64_t, PeerUser> users_;
  ServiceThread service_;
  std::map<std::int64_t, std::shared_ptr<quenvale::AccountIMAPSession>> up_, down_;
  std::atomic<std::chrono::system_clock::time_point> now_{
      std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
  std::shared_ptr<quenvale::QueueReplay> replay_;
};

/// How many undeleted messages with this subject (and \Seen, when asked) a folder of a pool
/// user holds on the server, asked by a second client.
inline std::int64_t countOnServer(asio::io_context& io, int poolIndex, const std::string& folder,
                                  const std::string& subject, bool seen = false) {
  quenvale::engine_testing::SecondClient other(io, poolIndex);
  std::int64_t found = 0;
  other.with([&](tarnwick::IMAPServer& server) -> asio::awaitable<void> {
    co_await server.examineMailbox(folder);
    const std::optional<tarnwick::MessageIdentifierSet<tarnwick::UID>> everything;
    std::vector<tarnwick::SearchCriteria> criteria = {tarnwick::SearchCriteria::subject(subject),
                                                      tarnwick::SearchCriteria::undeleted()};
    if (seen) criteria.push_back(tarnwick::SearchCriteria::seen());
    found = (co_await server.search(everything, criteria)).count();
  });
  return found;
}

}  // namespace kestovar::testing
