#pragma once
// Services that record what the state object asks of them. They answer on the caller's
// executor; the cross-thread path is exercised by the tests that run a service thread.

#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/model/services.hpp"

namespace kestovar::testing {

class RecordingSync : public SyncService {
 public:
  asio::awaitable<void> sync(quenvale::Account account) override {
    synced.push_back(account);
    co_return;
  }
  asio::awaitable<std::vector<quenvale::AccountIssue>> syncAll() override {
    ++syncAllCalls;
    if (syncAllGate) {
      auto gate = syncAllGate;  // held: the test may drop its own while the pass waits
      co_await gate();
    }
    co_return issues;
  }
  asio::awaitable<void> forget(std::int64_t accountId) override {
    forgotten.push_back(accountId);
    co_return;
  }
  asio::awaitable<std::int64_t> replayQueue() override {
    ++replays;
    co_return stillQueued;
  }
  asio::awaitable<void> setNewMailHandler(
      std::function<asio::awaitable<void>(std::vector<quenvale::NewMailNotice>)> h) override {
    newMail = std::move(h);
    co_return;
  }
  asio::awaitable<void> setContactAddressProvider(std::function<std::set<std::string>()> p) override {
    provider = std::move(p);
    co_return;
  }

  std::vector<quenvale::Account> synced;
  int syncAllCalls = 0;
  /// What every full pass reports, and a wait inside it (none: the pass ends at once).
  std::vector<quenvale::AccountIssue> issues;
  std::function<asio::awaitable<void>()> syncAllGate;
  std::vector<std::int64_t> forgotten;
  int replays = 0;
  std::int64_t stillQueued = 0;
  std::function<std::set<std::string>()> provider;
  std::function<asio::awaitable<void>(std::vector<quenvale::NewMailNotice>)> newMail;
};

class RecordingAccountList : public AccountListService {
 public:
  asio::awaitable<void> start() override {
    ++starts;
    co_return;
  }
  asio::awaitable<void> fetchNow() override {
    ++fetches;
    co_return;
  }
  asio::awaitable<void> accountSaved(std::string syncId) override {
    saved.push_back(syncId);
    co_return;
  }
  asio::awaitable<void> accountDeleted(std::string syncId) override {
    deleted.push_back(syncId);
    co_return;
  }
  asio::awaitable<void> filtersSaved(std::string key) override {
    filters.push_back(key);
    co_return;
  }
  int starts = 0;
  int fetches = 0;
  std::vector<std::string> filters;
  std::vector<std::string> saved;
  std::vector<std::string> deleted;
};

/// The process a kill test started: killed and reaped when the test ends without having done so
/// (a check that failed first), so that it holds neither the test's peers nor its output open.
struct ProcessToKill {
  pid_t pid;
  ~ProcessToKill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

}  // namespace kestovar::testing
