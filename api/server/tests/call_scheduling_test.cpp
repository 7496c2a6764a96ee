// How tool calls share the server's pool: a client's calls run one at a time on it, so that one
// client cannot hold up another's; a call whose client has gone is cancelled, or not begun, and one
// whose client lost the right to it while it waited is refused.

#include <gtest/gtest.h>

#include <asio/redirect_error.hpp>

#include <atomic>
#include <functional>
#include <future>

#include "api/server/tests/api_harness.hpp"

namespace mailapi::testing {
namespace {

using namespace std::chrono_literals;

/// "hold" blocks the thread that runs it until released (as a long read of the store does),
/// "wait" waits asynchronously until cancelled (as a download does), "quick" answers at once.
struct Tools {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int holding = 0;
  int holdsDone = 0;
  int quickCalls = 0;
  bool waiting = false;
  bool waitCancelled = false;

  ToolSet set() {
    ToolSet tools;
    for (const char* name : {"hold", "wait", "quick"})
      tools.definitions.push_back({{{"name", name}, {"description", name}}, quenvale::APIScope::read});
    tools.definitions.push_back(
        {{{"name", "stored"}, {"description", "stored"}}, quenvale::APIScope::read, false, true});
    // "stored" is a small store read unless asked to fetch: then it needs the pool.
    tools.storeRead = [](const std::string&, const nlohmann::json& arguments,
                         const std::optional<quenvale::APIClient>&) -> std::optional<nlohmann::json> {
      if (arguments.contains("fetch")) return std::nullopt;
      return textContent("stored read");
    };
    tools.call = [this](const std::string& name, const nlohmann::json&,
                        const std::optional<quenvale::APIClient>&) -> asio::awaitable<nlohmann::json> {
      if (name == "hold") {
        std::unique_lock lock(mutex);
        ++holding;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        ++holdsDone;
      } else if (name == "wait") {
        {
          std::lock_guard lock(mutex);
          waiting = true;
          changed.notify_all();
        }
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
        std::error_code error;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
        std::lock_guard lock(mutex);
        waitCancelled = error == asio::error::operation_aborted;
        changed.notify_all();
      } else {
        std::lock_guard lock(mutex);
        ++quickCalls;
      }
      co_return textContent(name + " done");
    };
    return tools;
  }
  /// Waits (at most 20 s, a guard against a hang) until `done` holds.
  template <class F>
  bool waitUntil(F done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return done(); });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

class CallScheduling : public ::testing::Test {
 protected:
  Tools tools;
  APIHarness harness{{}, tools.set()};
  std::string ann, bob;

  void SetUp() override {
    harness.startRunning();
    ann = harness.db->createAPIClient("Ann's assistant", {quenvale::APIScope::read}).token;
    bob = harness.db->createAPIClient("Bob's assistant", {quenvale::APIScope::read}).token;
  }
  void TearDown() override { tools.release(); }

  std::unique_ptr<TestConnection> send(const std::string& token, const std::string& tool,
                                       const std::string& arguments = "{}") {
    auto connection = std::make_unique<TestConnection>(harness.port);
    connection->send(
        harness.mcpRequest(APIHarness::toolCall(tool, arguments), "Authorization: Bearer " + token + "\r\n"));
    return connection;
  }
  static std::string textOf(const std::optional<ClientResponse>& response) {
    if (!response) return "(no answer)";
    return nlohmann::json::parse(response->body)["result"]["content"][0].value("text", "");
  }
};

TEST_F(CallScheduling, OneClientsCallsTakeOneThreadAndLeaveTheOthersToOtherClients) {
  // Ann's two long calls would hold both of the pool's threads if they ran side by side.
  auto first = send(ann, "hold");
  ASSERT_TRUE(tools.waitUntil([&] { return tools.holding == 1; }));
  auto second = send(ann, "hold");
  // Bob is answered while Ann's first call still holds its thread.
  auto answer = std::async(std::launch::async, [&] { return send(bob, "quick")->receive(); });
  const bool bobFirst = answer.wait_for(20s) == std::future_status::ready;
  int holding = 0;
  {
    std::lock_guard lock(tools.mutex);
    holding = tools.holding;
  }
  tools.release();
  EXPECT_TRUE(bobFirst) << "Bob's call waited for Ann's";
  EXPECT_EQ(holding, 1) << "Ann's second call ran beside her first";
  EXPECT_EQ(textOf(answer.get()), "quick done");
  EXPECT_EQ(textOf(first->receive()), "hold done");
  EXPECT_EQ(textOf(second->receive()), "hold done");
}

TEST_F(CallScheduling, AStoreReadIsAnsweredWhereItWasReadAndWhatNeedsMoreWaitsItsTurn) {
  auto holding = send(ann, "hold");
  ASSERT_TRUE(tools.waitUntil([&] { return tools.holding == 1; }));
  // Ann's long call holds her turn on the pool: her small store read is answered meanwhile,
  // and recorded; the call that has to fetch waits for her turn.
  auto fetching = std::async(std::launch::async, [&] { return send(ann, "stored", R"({"fetch":true})")->receive(); });
  EXPECT_EQ(textOf(send(ann, "stored")->receive()), "stored read");
  EXPECT_EQ(harness.auditLog(1).front().action, "stored");
  EXPECT_EQ(fetching.wait_for(300ms), std::future_status::timeout) << "the fetch did not wait for Ann's turn";
  tools.release();
  EXPECT_EQ(textOf(holding->receive()), "hold done");
  EXPECT_EQ(textOf(fetching.get()), "stored done");

  // With many connections open the connections' thread is what every client waits for: the
  // store read goes to the pool, in Ann's turn.
  {
    std::lock_guard lock(tools.mutex);
    tools.released = false;
  }
  holding = send(ann, "hold");
  ASSERT_TRUE(tools.waitUntil([&] { return tools.holding == 2; }));
  std::vector<std::unique_ptr<TestConnection>> others;
  for (int i = 0; i < 4; ++i) others.push_back(std::make_unique<TestConnection>(harness.port));
  auto stored = std::async(std::launch::async, [&] { return send(ann, "stored")->receive(); });
  EXPECT_EQ(stored.wait_for(300ms), std::future_status::timeout) << "the store read did not go to the pool";
  tools.release();
  EXPECT_EQ(textOf(stored.get()), "stored done");
}

TEST_F(CallScheduling, ACallWhoseClientLeftIsCancelled) {
  auto waiting = send(ann, "wait");
  ASSERT_TRUE(tools.waitUntil([&] { return tools.waiting; }));
  waiting->socket().close();
  EXPECT_TRUE(tools.waitUntil([&] { return tools.waitCancelled; })) << "the call went on after its client left";
}

TEST_F(CallScheduling, AQueuedCallOfAClientThatLeftIsNotBegun) {
  auto holding = send(ann, "hold");
  ASSERT_TRUE(tools.waitUntil([&] { return tools.holding == 1; }));
  // Queued behind Ann's long call, then abandoned.
  // (The pauses let the server read the request, then learn that its client left.)
  auto queued = send(ann, "quick");
  std::this_thread::sleep_for(300ms);
  queued->socket().close();
  std::this_thread::sleep_for(300ms);
  tools.release();
  EXPECT_EQ(textOf(holding->receive()), "hold done");
  // A later call runs; the abandoned one never did.
  EXPECT_EQ(textOf(send(ann, "quick")->receive()), "quick done");
  std::lock_guard lock(tools.mutex);
  EXPECT_EQ(tools.quickCalls, 1);
  const auto audit = harness.auditLog(10);
  EXPECT_TRUE(std::any_of(audit.begin(), audit.end(), [](const quenvale::AuditEntry& entry) {
    return entry.detail.ends_with("The client left before the call began.");
  }));
}

TEST_F(CallScheduling, ACallWaitingForItsTurnIsRefusedWhenItsClientLostTheRightMeanwhile) {
  struct Case {
    const char* name;
    std::function<void(quenvale::APIClient)> revoke;
  };
  const Case cases[] = {
      {"scope taken away",
       [&](quenvale::APIClient client) {
         client.scopes = {quenvale::APIScope::calendarRead};
         harness.db->updateAPIClient(client);
       }},
      {"client removed", [&](quenvale::APIClient client) { harness.db->deleteAPIClient(*client.id); }},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(tools.mutex);
      tools.released = false;
      tools.holding = 0;
      tools.quickCalls = 0;
    }
    const auto cara = harness.db->createAPIClient(std::string("Cara, ") + c.name, {quenvale::APIScope::read});
    auto holding = send(cara.token, "hold");
    ASSERT_TRUE(tools.waitUntil([&] { return tools.holding == 1; })) << c.name;
    // Authenticated, then queued behind Cara's long call (the pause lets the server read it).
    auto queued = send(cara.token, "quick");
    std::this_thread::sleep_for(300ms);
    c.revoke(cara.client);
    tools.release();
    EXPECT_EQ(textOf(holding->receive()), "hold done") << c.name;
    EXPECT_EQ(textOf(queued->receive()),
              "This client is not allowed to do this with quick. The user can grant \u201cRead and search mail\u201d "
              "in Pelwyn \u2192 Settings \u2192 AI & API.")
        << c.name;
    {
      std::lock_guard lock(tools.mutex);
      EXPECT_EQ(tools.quickCalls, 0) << c.name;
    }
    EXPECT_EQ(harness.auditLog(1).front().detail, "denied: needs mail.read") << c.name;
  }
}

TEST_F(CallScheduling, AStopWithCallsStillQueuedReturnsOnlyOnceEveryCallHasEnded) {
  auto holding = send(ann, "hold");
  ASSERT_TRUE(tools.waitUntil([&] { return tools.holding == 1; }));
  // Queued behind Ann's long call (the pause lets the server read them).
  std::vector<std::unique_ptr<TestConnection>> queued;
  for (int i = 0; i < 3; ++i) queued.push_back(send(ann, "quick"));
  std::this_thread::sleep_for(300ms);
  struct AtReturn {
    int holdsDone = 0;
    std::size_t open = 0;
  };
  auto stopped = std::async(std::launch::async, [&] {
    harness.call(harness.server().stop());
    AtReturn seen;
    seen.open = harness.server().connectionCounters().open;
    std::lock_guard lock(tools.mutex);
    seen.holdsDone = tools.holdsDone;
    return seen;
  });
  // The stop has begun once it has closed Ann's connections; the long call still runs, and the
  // stop may not return before it ends (it is given a moment to show that it would).
  EXPECT_TRUE(holding->closedByServerWithin(20s));
  stopped.wait_for(1s);
  tools.release();
  const auto seen = stopped.get();
  EXPECT_EQ(seen.holdsDone, 1) << "the stop returned while a call still ran";
  EXPECT_EQ(seen.open, 0u) << "the stop returned with connections still open";
  // Each queued call was answered, or never begun, before the stop returned.
  std::lock_guard lock(tools.mutex);
  EXPECT_LE(tools.quickCalls, 3);
}

/// The harness ends while a client's long call holds the pool and more of its calls wait behind
/// it; the long call ends only once the teardown has begun.
TEST(CallSchedulingTeardown, EndingWithCallsStillQueuedUsesNothingThatWasFreed) {
  Tools tools;
  std::thread releaser;
  {
    APIHarness harness{{}, tools.set()};
    harness.startRunning();
    const auto ann = harness.db->createAPIClient("Ann's assistant", {quenvale::APIScope::read}).token;
    auto send = [&](const std::string& tool) {
      auto connection = std::make_unique<TestConnection>(harness.port);
      connection->send(harness.mcpRequest(APIHarness::toolCall(tool), "Authorization: Bearer " + ann + "\r\n"));
      return connection;
    };
    auto holding = send("hold");
    ASSERT_TRUE(tools.waitUntil([&] { return tools.holding == 1; }));
    std::vector<std::unique_ptr<TestConnection>> queued;
    for (int i = 0; i < 3; ++i) queued.push_back(send("quick"));
    // The pause lets the server read them; the long call is let go once the teardown is under way.
    std::this_thread::sleep_for(300ms);
    releaser = std::thread([&] {
      std::this_thread::sleep_for(300ms);
      tools.release();
    });
  }
  releaser.join();
  std::lock_guard lock(tools.mutex);
  EXPECT_EQ(tools.holdsDone, 1);
}

}  // namespace
}  // namespace mailapi::testing
