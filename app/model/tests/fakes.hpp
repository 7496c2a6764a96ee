#pragma once
// Services that record what the state object asks of them. They answer on the caller's
// executor; the cross-thread path is exercised by the tests that run a service thread.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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

/// The process a kill test started: this test program again, running the test `filter` names
/// with the environment given added to this one's (and its output in `output` when given). The
/// started process is killed and reaped when the test ends without having done so (a check that
/// failed first), so that it holds neither the test's peers nor its output open.
class ProcessToKill {
 public:
  ProcessToKill(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& added,
                const std::string& output = {})
      : output_(output) {
    // Everything the child needs is made here: between fork and exec a child of a threaded
    // program may only make async-signal-safe calls (setenv or malloc there can wait forever on
    // a lock another thread held at the fork).
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    for (const auto& [name, value] : added) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe", name = "kestovar-test-process", filterArgument = "--gtest_filter=" + filter,
                disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {name.data(), filterArgument.data(), disabled.data(), nullptr};
    pid = ::fork();
    if (pid == 0) {
      if (!output.empty()) {
        const int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
          ::dup2(log, 1);
          ::dup2(log, 2);
        }
      }
      ::execve(program.c_str(), argv, envp.data());
      ::_exit(127);
    }
  }
  ~ProcessToKill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ProcessToKill(const ProcessToKill&) = delete;
  ProcessToKill& operator=(const ProcessToKill&) = delete;

  /// Waits until `ready` holds or the process ends by itself; the bound (30 s, in steps of 50 ms)
  /// only keeps a broken process from holding the suite. Whether it still runs.
  bool runsUntil(const std::function<bool()>& ready) {
    for (int i = 0; i < 600 && pid > 0 && !ready(); ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pid > 0;
  }
  /// Kills it and reaps it: whether SIGKILL is what ended it.
  bool kill() {
    if (pid <= 0) return false;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = 0;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  /// The end of what it wrote to its output.
  std::string said() const {
    std::ifstream file(output_);
    std::ostringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    return all.substr(all.size() > 4000 ? all.size() - 4000 : 0);
  }

  /// Below zero: fork failed. Set to 0 once the test has reaped it itself.
  pid_t pid = -1;

 private:
  std::string output_;
};

}  // namespace kestovar::testing
