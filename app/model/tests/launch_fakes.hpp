/*
 * Stands in for the mail server, local API server, classifier, assistant connectors, presenter,
 * crash reports and calendars, so that tests can drive the model without any of them. Calls leave
 * their arguments in public vectors or raise counters, and public switches, queues and hooks set
 * beforehand decide the answer or the failure. An operation that must stay in progress waits on a
 * Gate or, for a question to the user, on a task in the presenter's queue, and goes on once the
 * test opens or answers it. The fields have no locks, so calls and checks belong on the main
 * context's thread.
 */
#pragma once
// Fakes of the services the initialiser makes (launch_services.hpp). They answer on the caller's
// executor (the main context); operations a test wants to hold open wait on a Gate the test
// opens.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/model/main_task.hpp"
#include "app/model/start/launch_services.hpp"

namespace kestovar::testing {

/// A point where a fake waits until the test opens it.
struct Gate {
  explicit Gate(MainContext& main) : task(std::make_shared<MainWork>(main)) {}
  // Takes its own reference to the task first, so the task outlives the Gate if that is replaced
  // or dropped while the coroutine is suspended.
  asio::awaitable<void> pass() {
    auto held = task;
    co_await held->result();
  }
  // Finishing the task is what resumes the coroutine suspended in pass().
  void open() { task->finish({}); }
  std::shared_ptr<MainWork> task;
};

class FakeMailServer : public MailServerService {
 public:
  explicit FakeMailServer(MainContext& main) : main_(main) {}
  // Counts the attempt before anything can fail, so a refused login is counted too. The hook runs
  // before refuseLogin is read and may therefore change the outcome of the very login it
  // interrupts.
  asio::awaitable<void> checkLogin(quenvale::Account account, std::string) override {
    ++loginChecks;
    if (duringLogin) duringLogin();
    if (refuseLogin) throw std::runtime_error("The server refused the password.");
    co_return;
  }
  asio::awaitable<void> checkLogin(quenvale::Account account, quenvale::OAuthTokens) override {
    ++loginChecks;
    if (refuseLogin) throw std::runtime_error("The server refused the token.");
    co_return;
  }
  // Each call that gets past the gate takes one failure from the front of the queue, and with an
  // empty queue it succeeds. With two failures queued, the first two calls throw and the third
  // returns. The pass is counted before the gate, so a test can see it begun while it is still
  // held.
  asio::awaitable<void> syncAfterCurrent(quenvale::Account account) override {
    ++retriedPasses;
    if (retryGate) co_await retryGate->pass();
    if (!retryFailures.empty()) {
      // Copied before pop_front, which destroys the string that front() refers to.
      std::string failure = retryFailures.front();
      retryFailures.pop_front();
      throw std::runtime_error(failure);
    }
  }
  asio::awaitable<void> updatePassword(std::string, quenvale::Account) override {
    if (refuseLogin) throw std::runtime_error("refused");
    co_return;
  }
  asio::awaitable<void> updateTokens(quenvale::OAuthTokens, quenvale::Account) override {
    if (refuseLogin) throw std::runtime_error("refused");
    co_return;
  }
  // Answers whether older mail is left after this batch. An account with olderBatches at 2 answers
  // true (1 left), then false (0 left), and false from then on. A failing batch throws before the
  // count is touched, so it is still there for a later attempt. The account must have an id.
  asio::awaitable<bool> backfill(quenvale::Account account, std::int64_t batch) override {
    backfills.push_back(*account.id);
    backfillBatches.push_back(batch);
    if (backfillGate) co_await backfillGate->pass();
    if (duringBackfill) duringBackfill(*account.id);
    if (failingBackfills.contains(*account.id)) throw std::runtime_error("The server closed the connection.");
    // An account the test never listed gets an entry of 0 here and so answers false on its first
    // batch.
    auto& left = olderBatches[*account.id];
    if (left > 0) --left;
    co_return left > 0;
  }
  asio::awaitable<void> send(quenvale::OutgoingMessage message) override {
    sent.push_back(message.subject);
    // Comes before failSend, so a test can choose the exact exception type even when both are set.
    // The subject is already recorded by then.
    if (sendFailure) std::rethrow_exception(sendFailure);
    if (failSend) throw std::runtime_error("The server refused the message.");
    co_return;
  }
  // Hands out rising UIDs from 100 on, so successive saves can be told apart and a later save's
  // replacing value compared with the UID given before.
  asio::awaitable<std::optional<std::int64_t>> saveDraft(quenvale::OutgoingMessage message,
                                                         std::optional<std::int64_t> replacing) override {
    savedDrafts.emplace_back(message.accountId, replacing);
    co_return nextDraftUID++;
  }
  asio::awaitable<void> deleteDraft(std::int64_t uid, std::int64_t accountId) override {
    // The pair is (uid, accountId), whereas savedDrafts holds (accountId, replaced uid).
    deletedDrafts.emplace_back(uid, accountId);
    if (failDelete) throw std::runtime_error("gone");
    co_return;
  }
  asio::awaitable<void> syncMailboxNow(quenvale::Mailbox mailbox, quenvale::Account) override {
    pulledMailboxes.push_back(*mailbox.id);
    if (failPull) throw std::runtime_error("The server closed the connection.");
    co_return;
  }

  // Refuses both kinds of login check and also the password and token updates.
  bool refuseLogin = false;
  std::function<void()> duringLogin;
  int loginChecks = 0;
  int retriedPasses = 0;
  std::shared_ptr<Gate> retryGate;
  std::deque<std::string> retryFailures;
  std::shared_ptr<Gate> backfillGate;
  /// Batches of older mail each account still has, and the accounts whose batch fails.
  std::map<std::int64_t, int> olderBatches;
  // Membership is read after the gate and the duringBackfill hook, so either can still decide
  // whether the held batch fails.
  std::set<std::int64_t> failingBackfills;
  std::function<void(std::int64_t accountId)> duringBackfill;
  std::vector<std::int64_t> backfills;
  std::vector<std::int64_t> backfillBatches;
  bool failPull = false;
  bool failSend = false;
  /// Thrown by a send in place of failSend's failure.
  std::exception_ptr sendFailure;
  std::vector<std::string> sent;
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> savedDrafts;
  std::int64_t nextDraftUID = 100;
  bool failDelete = false;
  std::vector<std::pair<std::int64_t, std::int64_t>> deletedDrafts;
  std::vector<std::int64_t> pulledMailboxes;

 private:
  MainContext& main_;
};

// Records the ports and stops but reports no state of its own. A test that wants the model to see
// a running server must call the saved onState callback itself.
class FakeAPIServer : public LocalAPIService {
 public:
  asio::awaitable<void> start(int port) override {
    starts.push_back(port);
    co_return;
  }
  asio::awaitable<void> stop() override {
    ++stops;
    co_return;
  }
  std::vector<int> starts;
  int stops = 0;
};

class FakeClassifier : public ClassifierService {
 public:
  explicit FakeClassifier(MainContext& main) : main_(main) {}
  // A run that is not held finishes without suspending, so overlapping can rise only when a held
  // run is still waiting as another begins. The budget and version are recorded before the wait,
  // which makes a held run visible in runs.
  asio::awaitable<std::int64_t> classify(int budget, int version) override {
    if (running > 0) ++overlapping;
    ++running;
    runs.emplace_back(budget, version);
    if (holdRuns) {
      // Every held run gets a new gate, and interrupt() opens the one made last.
      gate = std::make_shared<Gate>(main_);
      // The local reference keeps this run's gate alive if the member is replaced during the wait.
      auto held = gate;
      co_await held->pass();
    }
    --running;
    co_return classifiedPerRun;
  }
  void interrupt() override {
    ++interrupts;
    if (gate) gate->open();
  }
  bool holdRuns = false;
  std::shared_ptr<Gate> gate;
  int running = 0;
  int overlapping = 0;
  int interrupts = 0;
  std::int64_t classifiedPerRun = 0;
  std::vector<std::pair<int, int>> runs;

 private:
  MainContext& main_;
};

class FakeConnector : public AIConnectorConfig {
 public:
  std::optional<std::string> savedToken() override { return written; }
  // Plays the scripted statuses in order, then answers fallbackStatus, which never changes the
  // written token. With statuses {0, 1} the first call changes nothing and the second stores the
  // token it was given.
  int refreshEntry(const std::optional<std::string>& token, int port) override {
    refreshes.emplace_back(token, port);
    if (!statuses.empty()) {
      const int status = statuses.front();
      statuses.pop_front();
      // Status 1 without a token leaves the earlier token in place.
      if (status == 1 && token) written = token;
      return status;
    }
    return fallbackStatus;
  }
  std::optional<std::string> written;
  std::deque<int> statuses;
  int fallbackStatus = 0;
  std::vector<std::pair<std::optional<std::string>, int>> refreshes;
};

class FakePresenter : public Presenter {
 public:
  explicit FakePresenter(MainContext& main) : main_(main) {}
  void bringToFront() override { ++fronts; }
  /// Each question waits until the test answers it with answer().
  asio::awaitable<bool> ask(std::string message, std::string, std::string, std::string) override {
    // The text stays in questions after the answer, so its size counts what was ever asked, while
    // open holds just the unanswered ones.
    questions.push_back(message);
    // Shared between this coroutine and the queue, so answer() can drop the queue's reference
    // before it finishes the task.
    auto pending = std::make_shared<MainTask<bool>>(main_);
    open.push_back(pending);
    const bool allowed = co_await pending->result();
    co_return allowed;
  }
  // Answers the oldest open question. With none open the assertion fails the test and returns,
  // which is why this must be a void function.
  void answer(bool allow) {
    ASSERT_FALSE(open.empty()) << "no question is open";
    auto pending = open.front();
    open.pop_front();
    pending->finish(allow);
  }
  void openURL(const std::string& url) override { opened.push_back(url); }
  /// As the window does: the open question closes, answered false.
  void takeBack() override {
    // Counted even when no question is open, so a needless call shows up as well.
    ++takenBack;
    if (open.empty()) return;
    auto pending = open.front();
    open.pop_front();
    pending->finish(false);
  }

  int fronts = 0;
  int takenBack = 0;
  std::vector<std::string> questions;
  std::deque<std::shared_ptr<MainTask<bool>>> open;
  std::vector<std::string> opened;

 private:
  MainContext& main_;
};

class FakeCrashReports : public CrashReportService {
 public:
  std::vector<std::filesystem::path> pending() override { return kept; }
  // Leaves kept as it is, whether the upload succeeds or fails; reports go away only through
  // discard().
  asio::awaitable<void> upload(std::vector<std::filesystem::path> reports) override {
    uploads.push_back(reports);
    if (failUpload) throw std::runtime_error("no answer");
    co_return;
  }
  void discard(const std::vector<std::filesystem::path>& reports) override {
    for (const auto& report : reports) std::erase(kept, report);
  }
  std::vector<std::filesystem::path> copyForMessage(const std::vector<std::filesystem::path>& reports) override {
    std::vector<std::filesystem::path> copies;
    // Builds names without touching the disk: a report "x/a.txt" becomes
    // "/private/PelwynReports-1/a.txt".
    for (const auto& report : reports) copies.push_back("/private/PelwynReports-1" / report.filename());
    return copies;
  }
  std::string systemLine() override { return "Pelwyn 1.0 (1), Linux 6.1"; }
  // The handler is just stored; a test calls onNewReports to announce a report.
  void setOnNewReports(std::function<void()> onNew) override { onNewReports = std::move(onNew); }

  std::vector<std::filesystem::path> kept;
  bool failUpload = false;
  std::vector<std::vector<std::filesystem::path>> uploads;
  std::function<void()> onNewReports;
};

class FakeCalendars : public CalendarAccountsService {
 public:
  asio::awaitable<bool> syncAll() override {
    // The answer comes from changes, so a test decides beforehand whether a pass claims to have
    // altered anything.
    ++syncs;
    co_return changes;
  }
  asio::awaitable<void> tokensChanged(quenvale::Account account) override {
    tokenChanges.push_back(*account.id);
    co_return;
  }
  int syncs = 0;
  bool changes = false;
  std::vector<std::int64_t> tokenChanges;
};

}  // namespace kestovar::testing
