// Undo send: the delay from "Send" on the countdown banner to the SMTP sink's receipt of the
// message (its final reply to the submission), p50 and p99 over 50 sends, through the state
// object's send task on a real GLib main loop and a real submission over implicit TLS. "Send" is
// pressed at a random point of the send task's wait.
// Run with the peers up: KESTOVAR_PEERS_ENV=DIR/peers.env undo_send_bench
#include <glib.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "app/model/app_model.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "core/offline/smtp_submission.hpp"
#include "testing/peers/peers.hpp"

using kestovar::testing::peers;
using Steady = std::chrono::steady_clock;

namespace {

/// Submits straight to the sink on a thread of its own; records when the sink confirmed.
class SinkServer : public kestovar::MailServerService {
 public:
  SinkServer() {
    // The thread is already running when this is assigned, but it touches the account only once a
    // send has been spawned.
    account_ = quenvale::Account::make(1, peers().alice.user, std::nullopt, peers().alice.user, "Bench", peers().host,
                                       peers().imapPort, quenvale::ConnectionSecurity::startTLS, peers().host,
                                       peers().smtpsPort, quenvale::ConnectionSecurity::tls,
                                       quenvale::AuthType::password, quenvale::MailProvider::generic,
                                       quenvale::Date(std::chrono::seconds(1'700'000'000)), false);
  }
  ~SinkServer() override {
    // Dropping the guard lets run() return once its work is finished. Without it the join would
    // never end, and without the join the thread's destructor would terminate the program.
    guard_.reset();
    thread_.join();
  }
  asio::awaitable<void> send(quenvale::OutgoingMessage message) override {
    asio::any_io_executor executor = io_.get_executor();
    // The submission runs on the sink's thread while the caller's coroutine is suspended, so
    // network work does not wait for the GLib loop. The caller goes on when submit has finished,
    // or gets its exception.
    co_await asio::co_spawn(executor, submit(account_, std::move(message), executor), asio::use_awaitable);
  }
  asio::awaitable<std::optional<std::int64_t>> saveDraft(quenvale::OutgoingMessage,
                                                         std::optional<std::int64_t>) override {
    // This and the overrides below finish at once and do nothing, which leaves the submission as
    // the only mail work in the measured delay.
    co_return std::nullopt;
  }
  asio::awaitable<void> deleteDraft(std::int64_t, std::int64_t) override { co_return; }
  asio::awaitable<void> syncMailboxNow(quenvale::Mailbox, quenvale::Account) override { co_return; }
  asio::awaitable<void> checkLogin(quenvale::Account, std::string) override { co_return; }
  asio::awaitable<void> checkLogin(quenvale::Account, quenvale::OAuthTokens) override { co_return; }
  asio::awaitable<void> syncAfterCurrent(quenvale::Account) override { co_return; }
  asio::awaitable<void> updatePassword(std::string, quenvale::Account) override { co_return; }
  asio::awaitable<void> updateTokens(quenvale::OAuthTokens, quenvale::Account) override { co_return; }
  asio::awaitable<bool> backfill(quenvale::Account, std::int64_t) override { co_return false; }

  // Raised on the sink's thread and polled by main; both values are atomic for that reason.
  std::atomic<std::int64_t> received{0};
  std::atomic<Steady::rep> receivedAt{0};

 private:
  // The parameters are taken by value, so they live in the coroutine's own frame through each
  // suspension.
  asio::awaitable<void> submit(quenvale::Account account, quenvale::OutgoingMessage message,
                               asio::any_io_executor executor) {
    // Named arguments: GCC 12 destroys temporaries of a call inside co_await twice.
    tarnwick::Email email = quenvale::makeEmail(message, account);
    quenvale::LoginCredential credential =
        quenvale::LoginCredential::password(peers().alice.user, peers().alice.password);
    quenvale::SubmissionSettings settings{peers().caFile};
    co_await quenvale::submitMessage(account, credential, std::move(email), settings, executor);
    // The time is stored before the count goes up. Main waits for the count, so once it sees the
    // change the time it reads belongs to this message. Swapped, it could read the time of the
    // message before.
    receivedAt = Steady::now().time_since_epoch().count();
    ++received;
  }

  // The order of these members matters, as they are built from top to bottom: the context first,
  // then the guard that keeps run() from returning while there is no work, and last the thread,
  // which calls run() as soon as it exists.
  quenvale::Account account_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
  std::thread thread_{[this] { io_.run(); }};
};

}  // namespace

int main() {
  GMainContext* context = g_main_context_new();
  // Makes this context the default for GLib work started on this thread, so that iterating it
  // below also drives that work.
  g_main_context_push_thread_default(context);
  {
    // Declared before the model, which keeps a pointer to it through the environment, so it is
    // destroyed after the model. The block around them closes before the context is released.
    kestovar::MainContext main(context);
    kestovar::AppModel::Environment environment;
    environment.main = &main;
    environment.clock = std::make_shared<kestovar::SystemClock>(main);
    environment.settings = kestovar::Settings::inMemory();
    auto model = kestovar::AppModel::create(quenvale::AppDatabase::inMemory(), environment);
    auto server = std::make_shared<SinkServer>();
    // Set before the first send, so that the send task hands its message to the sink's service.
    model->mailServer = server;
    auto ops = kestovar::ComposeOps::make(model, nullptr, nullptr, nullptr);

    std::mt19937 random(7);
    // Up to 250 ms covers two and a half poll intervals, so presses land at different points
    // between polls. After a pause of 130 ms, some 70 ms are left until the next poll.
    std::uniform_int_distribution<int> pause(0, 250);
    std::vector<double> delays;
    // One message at a time: a round ends only when pendingSends is empty, so no earlier send is
    // still running when the next begins.
    for (int n = 0; n < 50; ++n) {
      // The count before this send; the wait below ends when it changes.
      const std::int64_t before = server->received;
      kestovar::ComposeDraft draft;
      draft.id = "bench-" + std::to_string(n);
      ops->send(quenvale::OutgoingMessage(1, {quenvale::EmailAddress("bob@example.test")}, {}, {},
                                          "Undo send bench " + std::to_string(n), "Text\r\n", {}, std::nullopt, {},
                                          std::nullopt),
                10, draft);
      const auto until = Steady::now() + std::chrono::milliseconds(pause(random));
      while (Steady::now() < until) {
        // Runs what is ready without blocking, then sleeps a millisecond, so the send task keeps
        // going during the pause and the press comes on time.
        while (g_main_context_iteration(context, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Read before the action is called, so the action's own time is part of the delay.
      const auto pressed = Steady::now();
      model->notice.peek()->secondaryAction();  // "Send"
      while (server->received == before) g_main_context_iteration(context, TRUE);
      // Uses the time noted on the sink's thread, not the moment this loop woke up, so a late
      // wake-up does not lengthen the figure. The stored number is a tick count of the same steady
      // clock and is turned back into a duration here.
      delays.push_back(std::chrono::duration<double, std::milli>(Steady::duration(server->receivedAt.load()) -
                                                                 pressed.time_since_epoch())
                           .count());
      while (!ops->pendingSends.empty()) g_main_context_iteration(context, TRUE);
    }
    std::sort(delays.begin(), delays.end());
    // With 50 delays, p50 is index 25 and p99 is index 49 (49.5 cut down), which is the longest
    // delay of all. The min keeps a q of 1 inside the array.
    const auto at = [&](double q) { return delays[std::min(delays.size() - 1, std::size_t(q * delays.size()))]; };
    std::printf("Send pressed to sink receipt over %zu sends: p50 %.1f ms, p99 %.1f ms (poll every 100 ms)\n",
                delays.size(), at(0.5), at(0.99));
    // The model and its operations go first, then the loop runs whatever they left queued while
    // the context and its wrapper still exist.
    ops.reset();
    model.reset();
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return 0;
}
