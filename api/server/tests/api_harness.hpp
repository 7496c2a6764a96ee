#pragma once
// An APIServer on a free loopback port with a real store, run by two threads, its connections on
// a third of their own (as in the application); its callbacks record what they are told, and the
// pairing callback answers as the test says.

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/http/tests/test_client.hpp"
#include "api/mcp/mcp_server.hpp"
#include "api/server/api_server.hpp"
#include "core/store/app_database.hpp"
#include "core/store/tests/ground/temp_folder.hpp"

namespace mailapi::testing {

using State = APIServer::State;

inline std::uint16_t freePort() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

/// Tools for the server tests: "read_tool" (mail.read), "calendar_tool" (calendar.read) and
/// "send_email" (mail.send); each call answers with the calling client's name.
inline ToolSet testTools(std::vector<std::string>* callers) {
  ToolSet tools;
  tools.definitions = {
      {{{"name", "read_tool"}, {"description", "reads"}}, quenvale::APIScope::read},
      {{{"name", "calendar_tool"}, {"description", "calendar"}}, quenvale::APIScope::calendarRead},
      {{{"name", "send_email"}, {"description", "sends"}}, quenvale::APIScope::send},
  };
  tools.call = [callers](const std::string&, const nlohmann::json&,
                         const std::optional<quenvale::APIClient>& client) -> asio::awaitable<nlohmann::json> {
    const std::string who = client ? client->name : "(nobody)";
    if (callers) {
      // Calls run on both of the server's threads.
      static std::mutex mutex;
      std::lock_guard lock(mutex);
      callers->push_back(who);
    }
    co_return textContent("called by " + who);
  };
  return tools;
}

class APIHarness {
 public:
  quenvale::testing::TempFolder folder;
  std::shared_ptr<quenvale::AppDatabase> db;
  std::vector<std::string> callers;
  /// What the user answers to a pairing question; with `holdPairing` the user never answers.
  std::optional<std::string> pairAnswer;
  bool holdPairing = false;
  std::chrono::steady_clock::time_point pairingNow = std::chrono::steady_clock::now();
  std::optional<quenvale::Date> fixedNow;
  /// Pairing questions the server cancelled (guarded by the harness's lock).
  int cancelledQuestions = 0;

  explicit APIHarness(APIServer::Options options = {}, std::optional<ToolSet> tools = std::nullopt,
                      std::shared_ptr<quenvale::AppDatabase> store = nullptr,
                      std::shared_ptr<MailEngine> engine = nullptr)
      : db(store ? std::move(store) : quenvale::AppDatabase::openShared(folder.path())) {
    options.pairingClock = [this] {
      std::lock_guard lock(mutex_);
      return pairingNow;
    };
    if (!options.connections) options.connections = connections_.get_executor();
    options.now = [this] {
      std::lock_guard lock(mutex_);
      return fixedNow.value_or(std::chrono::system_clock::now());
    };
    server_ = APIServer::make(
        context_.get_executor(), db, std::move(engine), tools ? std::move(*tools) : testTools(&callers),
        [this](State state) -> asio::awaitable<void> {
          std::lock_guard lock(mutex_);
          states_.push_back(state);
          changed_.notify_all();
          co_return;
        },
        [this](std::string app) -> asio::awaitable<void> {
          std::lock_guard lock(mutex_);
          rejected_.push_back(app);
          co_return;
        },
        [this](std::string app) -> asio::awaitable<std::optional<std::string>> {
          {
            std::lock_guard lock(mutex_);
            asked_.push_back(app);
            changed_.notify_all();
          }
          if (holdPairing) {
            asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::hours(1));
            std::error_code error;
            co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, error));
            if (error == asio::error::operation_aborted) {
              std::lock_guard lock(mutex_);
              ++cancelledQuestions;
              changed_.notify_all();
            }
          }
          co_return pairAnswer;
        },
        std::move(options));
    for (auto& thread : threads_) thread = std::thread([this] { context_.run(); });
    connectionThread_ = std::thread([this] { connections_.run(); });
  }
  ~APIHarness() {
    // The stop refuses new connections, closes the open ones (a call they queued on the pool is
    // cancelled, never begun; a pairing question is taken back) and waits for them to end. Then
    // the threads finish what is left and end, and only then does anything they use go.
    call(server_->stop());
    server_.reset();
    work_.reset();
    for (auto& thread : threads_) thread.join();
    connectionsWork_.reset();
    connectionThread_.join();
  }

  template <class T>
  T call(asio::awaitable<T> work) {
    return asio::co_spawn(context_, std::move(work), asio::use_future).get();
  }
  APIServer& server() { return *server_; }

  /// Starts on a free port and waits until it listens.
  std::uint16_t startRunning() {
    port = freePort();
    call(server_->start(port));
    EXPECT_TRUE(waitForState(State::running(port)));
    return port;
  }
  bool waitForState(const State& state) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return !states_.empty() && states_.back() == state; });
  }
  bool waitForQuestions(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return asked_.size() >= count; });
  }
  std::vector<State> states() {
    std::lock_guard lock(mutex_);
    return states_;
  }
  /// The newest audit entries, those still queued by the server included.
  std::vector<quenvale::AuditEntry> auditLog(std::int64_t limit) {
    server_->flushAudit();
    return db->auditLog(limit);
  }
  std::vector<std::string> rejected() {
    std::lock_guard lock(mutex_);
    return rejected_;
  }
  bool waitForCancelledQuestions(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return cancelledQuestions >= count; });
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  void setPairingNow(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mutex_);
    pairingNow = now;
  }
  void setNow(quenvale::Date now) {
    std::lock_guard lock(mutex_);
    fixedNow = now;
  }

  std::uint16_t port = 0;
  std::string authority() const { return "127.0.0.1:" + std::to_string(port); }

  /// A POST /mcp with a JSON-RPC body and the headers an MCP client sends.
  std::string mcpRequest(const std::string& body, const std::string& extraHeaders = "") const {
    return "POST /mcp HTTP/1.1\r\nHost: " + authority() +
           "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  static std::string toolCall(const std::string& name, const std::string& arguments = "{}") {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" +
           arguments + "}}";
  }

 private:
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{context_.get_executor()};
  asio::io_context connections_{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> connectionsWork_{
      connections_.get_executor()};
  std::shared_ptr<APIServer> server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<State> states_;
  std::vector<std::string> rejected_;
  std::vector<std::string> asked_;
  std::thread threads_[2];
  std::thread connectionThread_;
};

}  // namespace mailapi::testing
