// The API server killed (SIGKILL) while clients call it, in a process of its own run as the
// application runs it, three times at different moments, then started again: every call that was
// answered has its audit entry in the log exactly once, and no call has two.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/http/tests/test_client.hpp"
#include "api/server/tests/api_harness.hpp"
#include "core/store/app_database.hpp"
#include "core/store/tests/ground/temp_folder.hpp"

namespace mailapi::testing {
namespace {

/// The server in a child process on `port`, once it listens.
class ServerProcess {
 public:
  ServerProcess(const std::filesystem::path& folder, std::uint16_t port) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("no pipe");
    const std::string folderText = folder.string(), portText = std::to_string(port), fdText = std::to_string(fds[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      ::execl(KESTOVAR_API_KILL_CHILD, KESTOVAR_API_KILL_CHILD, folderText.c_str(), portText.c_str(), fdText.c_str(),
              nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    // The first state it tells: "ready", or "down" when it could not listen.
    std::string told;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') told += c;
    ::close(fds[0]);
    ready_ = told == "ready";
  }
  ~ServerProcess() { kill(); }
  bool ready() const { return ready_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

std::string callRequest(std::uint16_t port, const std::string& token, int number) {
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_accounts",)"
                           R"("arguments":{"n":)" +
                           std::to_string(number) + "}}}";
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
         "Authorization: Bearer " +
         token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(AuditKill, EveryAnsweredCallIsInTheLogExactlyOnceAfterTheServerIsKilled) {
  quenvale::testing::TempFolder folder;
  const auto token =
      quenvale::AppDatabase::openShared(folder.path())->createAPIClient("killer", {quenvale::APIScope::read}).token;
  std::mutex mutex;
  std::set<int> answered;
  std::atomic<int> next{0};
  constexpr int clients = 4;
  // Killed once this many calls were sent (not after a time: a loaded machine may answer few).
  for (const int callsBeforeKill : {20, 60, 120}) {
    const auto port = freePort();
    ServerProcess server(folder.path(), port);
    ASSERT_TRUE(server.ready());
    const int before = next;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&] {
        try {
          TestConnection connection(port);
          for (;;) {
            const int number = next++;
            connection.send(callRequest(port, token, number));
            const auto response = connection.receive();
            if (!response) return;  // killed
            if (response->status == 200 && response->body.find("\"result\"") != std::string::npos) {
              std::lock_guard lock(mutex);
              answered.insert(number);
            }
          }
        } catch (const std::exception&) {
          // The connection went with the process.
        }
      });
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (next - before < callsBeforeKill && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    server.kill();
    for (auto& thread : threads) thread.join();
    EXPECT_GE(next - before, callsBeforeKill) << "calls made before the kill";
  }
  // The next start writes what the journal holds to the log before it answers.
  {
    ServerProcess server(folder.path(), freePort());
    ASSERT_TRUE(server.ready());
  }
  std::map<int, int> logged;
  for (const auto& entry : quenvale::AppDatabase::openShared(folder.path())->auditLog(1'000'000)) {
    int number = -1;
    ASSERT_EQ(std::sscanf(entry.detail.c_str(), "n=%d", &number), 1) << entry.detail;
    ++logged[number];
  }
  ASSERT_FALSE(answered.empty());
  for (const int number : answered) EXPECT_EQ(logged[number], 1) << "call " << number;
  for (const auto& [number, count] : logged) EXPECT_LE(count, 1) << "call " << number;
}

}  // namespace
}  // namespace mailapi::testing
