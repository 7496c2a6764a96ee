// The API server under a flood of connections from a program of this machine: a real client
// still gets its tool list answered while the flood runs, and the flood's connections are
// closed or refused without the server holding more than its table and their bytes.

#include <gtest/gtest.h>
#include <poll.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "api/server/tests/api_harness.hpp"

namespace mailapi::testing {
namespace {

using namespace std::chrono_literals;
constexpr auto awaitTuple = asio::experimental::as_tuple(asio::use_awaitable);

/// Many connections to the server on a thread of their own, each opened again when the server
/// closes it, until the flood is destroyed or has opened `maxOpens` connections.
class Flood {
 public:
  struct Plan {
    std::uint16_t port = 0;
    std::size_t connections = 256;
    /// Sent when a connection opens.
    std::string head;
    /// Empty: `head` is a whole request, sent again each time its answer has arrived. Else these
    /// bytes follow it one every `every` (a body that never ends).
    std::string trickle;
    std::chrono::milliseconds every{1000};
    std::size_t maxOpens = 5000;
  };

  explicit Flood(Plan plan) : plan_(std::move(plan)) {
    for (std::size_t i = 0; i < plan_.connections; ++i) {
      cancels_.push_back(std::make_unique<asio::cancellation_signal>());
      asio::co_spawn(context_, connection(), asio::bind_cancellation_slot(cancels_.back()->slot(), asio::detached));
    }
    thread_ = std::thread([this] { context_.run(); });
  }
  /// Stops every connection and waits until each has ended (its socket closed).
  ~Flood() {
    asio::post(context_, [this] {
      stopping_ = true;
      for (auto& cancel : cancels_) cancel->emit(asio::cancellation_type::terminal);
    });
    thread_.join();
  }
  std::size_t opened() const { return opened_; }
  std::size_t answered() const { return answered_; }

 private:
  asio::awaitable<void> connection() {
    const asio::ip::tcp::endpoint server(asio::ip::make_address("127.0.0.1"), plan_.port);
    while (!stopping_ && opened_ < plan_.maxOpens) {
      asio::ip::tcp::socket socket(context_);
      if (auto [error] = co_await socket.async_connect(server, awaitTuple); error) {
        asio::steady_timer pause(context_, 20ms);
        co_await pause.async_wait(awaitTuple);
        continue;
      }
      ++opened_;
      if (plan_.trickle.empty())
        co_await loopRequests(socket);
      else
        co_await trickleBody(socket);
      // A short pause before the next one: the flood stays within the test's bounds of time.
      asio::steady_timer pause(context_, 20ms);
      co_await pause.async_wait(awaitTuple);
    }
  }
  asio::awaitable<void> trickleBody(asio::ip::tcp::socket& socket) {
    if (auto [error, n] = co_await asio::async_write(socket, asio::buffer(plan_.head), awaitTuple); error) co_return;
    for (char byte : plan_.trickle) {
      asio::steady_timer next(context_, plan_.every);
      if (auto [error] = co_await next.async_wait(awaitTuple); error) co_return;
      // Ends when the server has answered or closed.
      pollfd ready{socket.native_handle(), POLLIN, 0};
      if (::poll(&ready, 1, 0) != 0) co_return;
      if (auto [error, n] = co_await asio::async_write(socket, asio::buffer(&byte, 1), awaitTuple); error) co_return;
    }
  }
  asio::awaitable<void> loopRequests(asio::ip::tcp::socket& socket) {
    std::string buffer;
    for (;;) {
      if (auto [error, n] = co_await asio::async_write(socket, asio::buffer(plan_.head), awaitTuple); error) co_return;
      auto [error, end] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", awaitTuple);
      if (error) co_return;
      const auto field = buffer.find("Content-Length: ");
      const std::size_t length = field < end ? std::stoul(buffer.substr(field + 16)) : 0;
      if (buffer.size() < end + length) {
        auto [readError, n] = co_await asio::async_read(
            socket, asio::dynamic_buffer(buffer), asio::transfer_exactly(end + length - buffer.size()), awaitTuple);
        if (readError) co_return;
      }
      buffer.erase(0, end + length);
      ++answered_;
    }
  }

  Plan plan_;
  asio::io_context context_{1};
  std::vector<std::unique_ptr<asio::cancellation_signal>> cancels_;
  bool stopping_ = false;  ///< on the flood's thread
  std::atomic<std::size_t> opened_{0}, answered_{0};
  std::thread thread_;
};

/// "search" takes its client's strand for 5 ms (as a search of the store does); "quick" answers at once.
ToolSet floodTools() {
  ToolSet tools;
  for (const char* name : {"search", "quick"})
    tools.definitions.push_back({{{"name", name}, {"description", name}}, quenvale::APIScope::read});
  tools.call = [](const std::string& name, const nlohmann::json&,
                  const std::optional<quenvale::APIClient>&) -> asio::awaitable<nlohmann::json> {
    if (name == "search") std::this_thread::sleep_for(5ms);
    co_return textContent(name + " done");
  };
  return tools;
}

class LocalFlood : public ::testing::Test {
 protected:
  APIHarness harness{{}, floodTools()};
  std::string reader, flooder;

  void SetUp() override {
    harness.startRunning();
    reader = harness.db->createAPIClient("Ann's assistant", {quenvale::APIScope::read}).token;
    flooder = harness.db->createAPIClient("Greedy", {quenvale::APIScope::read}).token;
  }
  void TearDown() override;
  bool waitForOpen(std::size_t count) {
    for (int attempt = 0; attempt < 2000; ++attempt) {
      if (harness.server().connectionCounters().accepted >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  /// The most connections the server held open when the probes came.
  std::size_t mostOpen = 0;
  /// The real client, every 500 ms while the flood runs: its tool list, and a call of its own,
  /// each on a connection of its own. The number answered of `probes` of each.
  std::pair<int, int> probe(int probes) {
    int lists = 0, calls = 0;
    const std::string token = "Authorization: Bearer " + reader + "\r\n";
    for (int i = 0; i < probes; ++i) {
      auto list =
          roundTrip(harness.port, harness.mcpRequest(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", token));
      if (list && list->status == 200 && list->body.find("\"quick\"") != std::string::npos) ++lists;
      auto call = roundTrip(harness.port, harness.mcpRequest(APIHarness::toolCall("quick"), token));
      if (call && call->status == 200 && call->body.find("quick done") != std::string::npos) ++calls;
      mostOpen = std::max(mostOpen, harness.server().connectionCounters().open);
      std::this_thread::sleep_for(500ms);
    }
    return {lists, calls};
  }
};

TEST_F(LocalFlood, BodiesSentAByteASecondWithoutATokenLockNobodyOut) {
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: " + harness.authority() +
                           "\r\nContent-Type: application/json\r\nContent-Length: 2046\r\n\r\n";
  Flood flood({harness.port, 256, head, std::string(2046, ' '), 1000ms, 3000});
  ASSERT_TRUE(waitForOpen(256));
  const auto [lists, calls] = probe(8);
  EXPECT_EQ(lists, 8);
  EXPECT_EQ(calls, 8);
  const auto counters = harness.server().connectionCounters();
  // The flood's connections gave way to the client's and ran out of their short time, and were
  // opened again; the server never held more than its table.
  EXPECT_GE(counters.evicted, 1u);
  EXPECT_GE(counters.timedOut, 1u);
  EXPECT_GT(flood.opened(), 256u);
  EXPECT_LE(mostOpen, 256u);
  // (one more than the table: the body room of a connection that gave way is let go when it has closed)
  EXPECT_LE(counters.bodyBytesPeak, 257u * 2046u);
}

TEST_F(LocalFlood, AClientLoopingCallsOnMoreConnectionsThanTheTableHoldsLocksNobodyOut) {
  Flood flood({harness.port, 260,
               harness.mcpRequest(APIHarness::toolCall("search"), "Authorization: Bearer " + flooder + "\r\n"), "", 0ms,
               3000});
  ASSERT_TRUE(waitForOpen(260));
  const auto [lists, calls] = probe(8);
  EXPECT_EQ(lists, 8);
  EXPECT_EQ(calls, 8);
  const auto counters = harness.server().connectionCounters();
  // The greedy client is served too, within its share: its connections gave way and were
  // opened again, and the server never held more than its table.
  EXPECT_GT(flood.answered(), 0u);
  EXPECT_GE(counters.evicted, 1u);
  EXPECT_GT(flood.opened(), 260u);
  EXPECT_LE(mostOpen, 256u);
}

void LocalFlood::TearDown() {
  // The calls the flood left queued on its client's strand end (cancelled, their clients gone)
  // before the server stops: a call of the same client queued behind them is answered.
  for (int attempt = 0; attempt < 2000 && harness.server().connectionCounters().open > 0; ++attempt)
    std::this_thread::sleep_for(10ms);
  const auto last = roundTrip(
      harness.port, harness.mcpRequest(APIHarness::toolCall("quick"), "Authorization: Bearer " + flooder + "\r\n"));
  EXPECT_TRUE(last && last->status == 200);
}

}  // namespace
}  // namespace mailapi::testing
