// The HTTP server on a real loopback socket: routing, keep-alive, pipelining, and the limits
// that keep a client from holding it (sizes, time, connections).

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/support/logger.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "api/http/tests/test_client.hpp"

namespace mailapi::testing {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<Router> testRouter() {
  auto router = std::make_shared<Router>();
  router->add("GET", "/health", 0, [](HTTPRequest) -> asio::awaitable<HTTPResponse> {
    HTTPResponse response;
    response.body = "{\"status\":\"ok\"}";
    response.setHeader("Content-Type", "application/json");
    co_return response;
  });
  router->add("POST", "/echo", 64, [](HTTPRequest request) -> asio::awaitable<HTTPResponse> {
    HTTPResponse response;
    response.body = request.body;
    co_return response;
  });
  router->add("GET", "/items/#id", 0, [](HTTPRequest request) -> asio::awaitable<HTTPResponse> {
    HTTPResponse response;
    response.body = request.parameters["id"];
    co_return response;
  });
  router->add("GET", "/fail", 0, [](HTTPRequest) -> asio::awaitable<HTTPResponse> {
    throw std::runtime_error("boom");
    co_return HTTPResponse{};
  });
  return router;
}

/// What the HTTP server logged, by label and level (the sink may be called from the server's threads).
struct LoggedEntries {
  static inline std::mutex mutex;
  static inline std::vector<std::string> entries;
  static void sink(quenvale::LogLevel level, const std::string& subsystem, const std::string&,
                   const std::string& message) {
    std::lock_guard lock(mutex);
    entries.push_back(subsystem + (level == quenvale::LogLevel::error ? " error: " : " other: ") + message);
  }
};

TEST(HTTPServer, RoutesAndTheServersOwnAnswers) {
  quenvale::Logger::setSink(&LoggedEntries::sink);
  HTTPServerOptions options;
  options.serverName = "Pelwyn";
  RunningServer running(testRouter(), options);
  struct Case {
    std::string request;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET /health HTTP/1.1\r\nHost: x\r\n\r\n", 200, "{\"status\":\"ok\"}"},
      {"GET /health?verbose HTTP/1.1\r\n\r\n", 200, "{\"status\":\"ok\"}"},
      {"POST /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 200, "abc"},
      {"GET /items/42 HTTP/1.1\r\n\r\n", 200, "42"},
      {"GET /items/-9223372036854775808 HTTP/1.1\r\n\r\n", 200, "-9223372036854775808"},
      {"GET /items/9223372036854775808 HTTP/1.1\r\n\r\n", 400, ""},
      {"GET /items/4x HTTP/1.1\r\n\r\n", 400, ""},
      {"GET /nowhere HTTP/1.1\r\n\r\n", 404, "{\"error\":\"Not found.\"}"},
      {"POST /health HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405, ""},
      {"GET /fail HTTP/1.1\r\n\r\n", 500, "{\"error\":\"Internal server error.\"}"},
      {"POST /echo HTTP/1.1\r\nContent-Length: 65\r\n\r\n", 413, ""},
      {"GARBAGE\r\n\r\n", 400, ""},
  };
  for (const auto& c : cases) {
    auto response = roundTrip(running.port(), c.request);
    ASSERT_TRUE(response) << c.request;
    EXPECT_EQ(response->status, c.status) << c.request;
    if (!c.body.empty()) {
      EXPECT_EQ(response->body, c.body) << c.request;
    }
    EXPECT_EQ(response->header("Server"), "Pelwyn");
    EXPECT_EQ(response->header("Content-Length"), std::to_string(response->body.size()));
  }
  quenvale::Logger::setSink(nullptr);
  // Only the handler's failure is worth a log entry, under the server's label, its text redacted.
  std::lock_guard lock(LoggedEntries::mutex);
  EXPECT_EQ(LoggedEntries::entries, std::vector<std::string>{"Pelwyn API error: GET <private> failed: <private>"});
}

TEST(HTTPServer, KeepAliveAndPipelinedRequestsAreAnsweredInOrder) {
  RunningServer running(testRouter());
  TestConnection connection(running.port());
  connection.send("GET /items/1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(connection.receive()->body, "1");
  connection.send(
      "GET /items/2 HTTP/1.1\r\n\r\nPOST /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nhiGET /items/3 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(connection.receive()->body, "2");
  EXPECT_EQ(connection.receive()->body, "hi");
  EXPECT_EQ(connection.receive()->body, "3");
  connection.send("GET /items/4 HTTP/1.1\r\nConnection: close\r\n\r\n");
  auto last = connection.receive();
  EXPECT_EQ(last->header("Connection"), "close");
  EXPECT_TRUE(connection.closedByServer());
}

TEST(HTTPServer, AnAnswerLargerThanTheSocketTakesAtOnceArrivesWholeAndInOrder) {
  // More than loopback sockets buffer: the server writes what the socket takes at once and the
  // rest when the client reads, and the next pipelined answer follows it intact.
  std::string large(24u << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
  auto router = testRouter();
  router->add("GET", "/large", 0, [&large](HTTPRequest) -> asio::awaitable<HTTPResponse> {
    HTTPResponse response;
    response.body = large;
    co_return response;
  });
  RunningServer running(router);
  TestConnection connection(running.port());
  connection.send("GET /large HTTP/1.1\r\n\r\nGET /items/5 HTTP/1.1\r\n\r\n");
  // Not reading for a moment lets the socket fill up (what follows holds either way).
  std::this_thread::sleep_for(100ms);
  const auto first = connection.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->header("Content-Length"), std::to_string(large.size()));
  EXPECT_TRUE(first->body == large) << "the large body arrived changed";
  EXPECT_EQ(connection.receive()->body, "5");
}

TEST(HTTPServer, ExpectContinueGetsAnInterimAnswer) {
  RunningServer running(testRouter());
  TestConnection connection(running.port());
  connection.send("POST /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  std::string interim(25, '\0');
  asio::read(connection.socket(), asio::buffer(interim));
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  connection.send("data");
  EXPECT_EQ(connection.receive()->body, "data");
}

TEST(HTTPServer, OversizedBodyIsRefusedBeforeItIsRead) {
  RunningServer running(testRouter());
  TestConnection connection(running.port());
  // Announces 10 MB and sends only the head: the answer comes without the body being waited for.
  connection.send("POST /echo HTTP/1.1\r\nContent-Length: 10000000\r\n\r\n");
  auto response = connection.receive();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 413);
  EXPECT_TRUE(connection.closedByServer());
}

TEST(HTTPServer, OversizedHeadersAreRefused) {
  RunningServer running(testRouter());
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"GET /health HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
  };
  std::string many = "GET /health HTTP/1.1\r\n";
  for (int i = 0; i < 100; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  for (const auto& c : {cases[0], cases[1], Case{many + "\r\n", 431}}) {
    auto response = roundTrip(running.port(), c.request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
  }
}

TEST(HTTPServer, ASlowClientIsCutOffByTheHeadTimeLimit) {
  HTTPServerOptions options;
  options.headTimeout = 300ms;
  RunningServer running(testRouter(), options);
  TestConnection connection(running.port());
  const std::string request =
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(200, 'p') + "\r\n\r\n";
  // A byte every 20 ms would take over 5 s for the whole head; the server gives it 300 ms.
  std::size_t sent = 0;
  std::error_code error;
  for (; sent < request.size() && !error; ++sent) {
    asio::write(connection.socket(), asio::buffer(request.data() + sent, 1), error);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LT(sent, request.size());
  EXPECT_TRUE(connection.closedByServer());
  EXPECT_EQ(running.server().counters().timedOut, 1u);
  EXPECT_EQ(running.server().counters().requests, 0u);
}

TEST(HTTPServer, AnIdleConnectionIsClosed) {
  HTTPServerOptions options;
  options.idleTimeout = 100ms;
  RunningServer running(testRouter(), options);
  TestConnection connection(running.port());
  connection.send("GET /items/1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(connection.receive()->body, "1");
  EXPECT_TRUE(connection.closedByServer());  // blocks until the idle limit closes it
  EXPECT_EQ(running.server().counters().timedOut, 1u);
}

TEST(HTTPServer, RequestsThatKeepAConnectionBusyPastTheIdleLimitAreAllAnsweredThenItIsClosed) {
  for (const bool oneThread : {false, true}) {
    SCOPED_TRACE(oneThread ? "one thread" : "two threads, a strand each");
    HTTPServerOptions options;
    options.idleTimeout = 200ms;
    options.oneThread = oneThread;
    RunningServer running(testRouter(), options);
    TestConnection connection(running.port());
    // Ten requests 30 ms apart: each within the idle limit, together past it.
    for (int i = 0; i < 10; ++i) {
      connection.send("GET /items/" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
      const auto response = connection.receive();
      ASSERT_TRUE(response) << "request " << i;
      EXPECT_EQ(response->body, std::to_string(i));
      std::this_thread::sleep_for(30ms);
    }
    EXPECT_EQ(running.server().counters().timedOut, 0u);
    EXPECT_TRUE(connection.closedByServer());
    EXPECT_EQ(running.server().counters().timedOut, 1u);
    EXPECT_EQ(running.server().counters().requests, 10u);
  }
}

TEST(HTTPServer, OnOneThreadTwoHundredConnectionsAreServedAndASlowHeadIsStillCutOff) {
  HTTPServerOptions options;
  options.oneThread = true;
  options.headTimeout = 300ms;
  RunningServer running(testRouter(), options);
  TestConnection slow(running.port());
  asio::write(slow.socket(), asio::buffer(std::string("GET /health HTTP/1.1\r\nHost: 127")));
  std::vector<std::unique_ptr<TestConnection>> connections;
  for (int i = 0; i < 200; ++i) connections.push_back(std::make_unique<TestConnection>(running.port()));
  for (int i = 0; i < 200; ++i) connections[i]->send("GET /items/" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
  int answered = 0;
  for (int i = 0; i < 200; ++i) {
    auto response = connections[i]->receive();
    if (response && response->body == std::to_string(i)) ++answered;
  }
  EXPECT_EQ(answered, 200);
  EXPECT_TRUE(slow.closedByServer());
  EXPECT_EQ(running.server().counters().timedOut, 1u);
}

TEST(HTTPServer, ConnectionsBeyondTheCapAreClosedAtOnce) {
  HTTPServerOptions options;
  options.maxConnections = 4;
  RunningServer running(testRouter(), options);
  std::vector<std::unique_ptr<TestConnection>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<TestConnection>(running.port()));
    held.back()->send("GET /items/" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(held.back()->receive());  // served and kept open
  }
  for (int i = 0; i < 6; ++i) {
    TestConnection extra(running.port());
    EXPECT_TRUE(extra.closedByServer());
  }
  EXPECT_EQ(running.server().counters().refusedOverCap, 6u);
  EXPECT_EQ(running.server().openConnections(), 4u);
  held.clear();
  // Once the held connections are gone there is room again.
  for (int attempt = 0; attempt < 100 && running.server().openConnections() > 0; ++attempt)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(roundTrip(running.port(), "GET /items/9 HTTP/1.1\r\n\r\n")->body, "9");
}

TEST(HTTPServer, IdleSocketsThatFillTheTableGiveWayToAClient) {
  // Any local program can open as many connections as the table holds and send nothing.
  RunningServer running(testRouter());
  std::vector<std::unique_ptr<TestConnection>> idle;
  for (int i = 0; i < 256; ++i) idle.push_back(std::make_unique<TestConnection>(running.port()));
  for (int attempt = 0; attempt < 2000 && running.server().openConnections() < 256; ++attempt)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(running.server().openConnections(), 256u);
  // A client still gets through, and keeps its connection while more idle ones arrive.
  TestConnection client(running.port());
  client.send("GET /items/7 HTTP/1.1\r\n\r\n");
  const auto response = client.receive();
  ASSERT_TRUE(response) << "the client was refused";
  EXPECT_EQ(response->body, "7");
  for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<TestConnection>(running.port()));
  for (int attempt = 0; attempt < 2000 && running.server().counters().accepted < 267; ++attempt)
    std::this_thread::sleep_for(10ms);
  client.send("GET /items/8 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.receive()->body, "8");
  // The idle connections that gave way are the oldest ones.
  EXPECT_TRUE(idle.front()->closedByServer());
  EXPECT_EQ(running.server().counters().evicted, 11u);
  EXPECT_EQ(running.server().counters().refusedOverCap, 0u);
}

TEST(HTTPServer, ConnectionsOfClientsAreNotClosedToMakeRoom) {
  HTTPServerOptions options;
  options.maxConnections = 2;
  RunningServer running(testRouter(), options);
  TestConnection idle(running.port());
  TestConnection client(running.port());
  client.send("GET /items/1 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(client.receive());
  TestConnection second(running.port());  // takes the idle one's place
  second.send("GET /items/2 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(second.receive());
  EXPECT_TRUE(idle.closedByServer());
  TestConnection third(running.port());  // both have sent requests: no room
  EXPECT_TRUE(third.closedByServer());
  client.send("GET /items/3 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.receive()->body, "3");
  EXPECT_EQ(running.server().counters().evicted, 1u);
  EXPECT_EQ(running.server().counters().refusedOverCap, 1u);
}

TEST(HTTPServer, AConnectionThatSendsNoRequestHasOnlyTheHeadsTime) {
  HTTPServerOptions options;
  options.headTimeout = 300ms;
  options.idleTimeout = std::chrono::hours(1);  // kept-alive clients may wait long between requests
  RunningServer running(testRouter(), options);
  TestConnection silent(running.port());
  for (int attempt = 0; attempt < 2000 && running.server().counters().timedOut == 0; ++attempt)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(running.server().counters().timedOut, 1u);
  EXPECT_TRUE(silent.closedByServer());
  // After a request the idle limit applies.
  TestConnection client(running.port());
  client.send("GET /items/1 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(client.receive());
  std::this_thread::sleep_for(600ms);
  client.send("GET /items/2 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.receive()->body, "2");
}

TEST(HTTPServer, AHandlerWhoseClientLeftIsCancelled) {
  for (const bool oneThread : {false, true}) {
    SCOPED_TRACE(oneThread ? "one thread" : "two threads, a strand each");
    auto router = testRouter();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<bool>>(false);
    router->add("GET", "/slow", 0, [cancelled, started](HTTPRequest) -> asio::awaitable<HTTPResponse> {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
      *started = true;
      std::error_code error;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
      *cancelled = error == asio::error::operation_aborted;
      co_return HTTPResponse{};
    });
    HTTPServerOptions options;
    options.oneThread = oneThread;
    RunningServer running(router, options);
    {
      TestConnection leaving(running.port());
      leaving.send("GET /slow HTTP/1.1\r\n\r\n");
      for (int attempt = 0; attempt < 2000 && !*started; ++attempt) std::this_thread::sleep_for(10ms);
      ASSERT_TRUE(*started);
    }
    for (int attempt = 0; attempt < 2000 && (!*cancelled || running.server().counters().abandoned == 0); ++attempt)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(*cancelled);
    EXPECT_EQ(running.server().counters().abandoned, 1u);
    // A client that waits gets its answer as before.
    EXPECT_EQ(roundTrip(running.port(), "GET /items/4 HTTP/1.1\r\n\r\n")->body, "4");
  }
}

TEST(HTTPServer, TwoHundredConcurrentConnectionsAreAllServed) {
  RunningServer running(testRouter());
  std::vector<std::unique_ptr<TestConnection>> connections;
  for (int i = 0; i < 200; ++i) connections.push_back(std::make_unique<TestConnection>(running.port()));
  for (int i = 0; i < 200; ++i) connections[i]->send("GET /items/" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
  int answered = 0;
  for (int i = 0; i < 200; ++i) {
    auto response = connections[i]->receive();
    if (response && response->body == std::to_string(i)) ++answered;
  }
  EXPECT_EQ(answered, 200);
  EXPECT_EQ(running.server().counters().refusedOverCap, 0u);
}

TEST(HTTPServer, StopClosesOpenConnections) {
  RunningServer running(testRouter());
  TestConnection connection(running.port());
  connection.send("GET /items/1 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(connection.receive());
  running.server().stop();
  EXPECT_TRUE(connection.closedByServer());
}

TEST(HTTPServer, ListensOnLoopbackOnlyAndReportsAPortInUse) {
  asio::io_context context;
  HTTPServerOptions wild;
  wild.address = "0.0.0.0";
  HTTPServer open(context.get_executor(), testRouter(), wild);
  EXPECT_THROW(open.listen(), std::invalid_argument);

  HTTPServer first(context.get_executor(), testRouter(), {});
  first.listen();
  HTTPServerOptions same;
  same.port = first.port();
  HTTPServer second(context.get_executor(), testRouter(), same);
  try {
    second.listen();
    FAIL();
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::address_in_use);
  }
}

}  // namespace
}  // namespace mailapi::testing
