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

/// Routes whose head check authenticates as the client the "X-Client" field names, when there
/// is one: "/hold", whose handler waits until its client leaves, "/who", answering that number,
/// and "POST /upload", answering the length of its body.
std::shared_ptr<Router> routerWithClients(std::shared_ptr<std::atomic<int>> holding) {
  auto router = testRouter();
  const auto byClient = [](HTTPRequest& head) -> asio::awaitable<HeadVerdict> {
    HeadVerdict verdict;
    if (auto client = head.header("X-Client")) verdict.client = std::stoll(*client);
    co_return verdict;
  };
  router->add(
      "GET", "/hold", 0,
      [holding](HTTPRequest) -> asio::awaitable<HTTPResponse> {
        ++*holding;
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
        std::error_code error;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
        --*holding;
        co_return HTTPResponse{};
      },
      byClient);
  router->add(
      "GET", "/who", 0,
      [](HTTPRequest request) -> asio::awaitable<HTTPResponse> {
        HTTPResponse response;
        response.body = request.header("X-Client").value_or("");
        co_return response;
      },
      byClient);
  router->add(
      "POST", "/upload", 1'000'000,
      [](HTTPRequest request) -> asio::awaitable<HTTPResponse> {
        HTTPResponse response;
        response.body = std::to_string(request.body.size());
        co_return response;
      },
      byClient);
  return router;
}

TEST(HTTPServer, ConnectionsBeyondTheCapAreClosedAtOnceWhenEveryOneIsBusyAndNoClientHoldsMoreThanOne) {
  HTTPServerOptions options;
  options.maxConnections = 4;
  auto holding = std::make_shared<std::atomic<int>>(0);
  RunningServer running(routerWithClients(holding), options);
  std::vector<std::unique_ptr<TestConnection>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<TestConnection>(running.port()));
    held.back()->send("GET /hold HTTP/1.1\r\nX-Client: " + std::to_string(i) + "\r\n\r\n");
  }
  for (int attempt = 0; attempt < 2000 && *holding < 4; ++attempt) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(*holding, 4);
  for (int i = 0; i < 6; ++i) {
    TestConnection extra(running.port());
    EXPECT_TRUE(extra.closedByServer());
  }
  EXPECT_EQ(running.server().counters().refusedOverCap, 6u);
  EXPECT_EQ(running.server().counters().evicted, 0u);
  EXPECT_EQ(running.server().openConnections(), 4u);
  held.clear();
  // Once the held connections are gone there is room again.
  for (int attempt = 0; attempt < 100 && running.server().openConnections() > 0; ++attempt)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(roundTrip(running.port(), "GET /items/9 HTTP/1.1\r\n\r\n")->body, "9");
}

TEST(HTTPServer, KeptAliveHealthChecksGiveWayToClientsAndAClientOfManyConnectionsToOthers) {
  HTTPServerOptions options;
  options.maxConnections = 4;
  auto holding = std::make_shared<std::atomic<int>>(0);
  RunningServer running(routerWithClients(holding), options);
  // The answer's body, or "closed" when the server closed the connection instead.
  const auto ask = [](TestConnection& c, const std::string& target, const std::string& fields = "") {
    std::error_code error;
    const std::string request = "GET " + target + " HTTP/1.1\r\n" + fields + "\r\n";
    asio::write(c.socket(), asio::buffer(request), error);
    const auto response = error ? std::nullopt : c.receive();
    return response ? response->body : std::string("closed");
  };
  const auto evictedReach = [&](std::size_t n) {
    for (int attempt = 0; attempt < 2000 && running.server().counters().evicted < n; ++attempt)
      std::this_thread::sleep_for(10ms);
    return running.server().counters().evicted;
  };
  // The table is full of kept-alive connections that each asked for the health check.
  std::vector<std::unique_ptr<TestConnection>> pollers;
  for (int i = 0; i < 4; ++i) {
    pollers.push_back(std::make_unique<TestConnection>(running.port()));
    ASSERT_EQ(ask(*pollers.back(), "/health"), R"({"status":"ok"})");
  }
  // A client gets in, and stays while more of them arrive, though it is now idle longest.
  TestConnection client(running.port());
  ASSERT_EQ(ask(client, "/who", "X-Client: 1\r\n"), "1");
  EXPECT_EQ(evictedReach(1), 1u);
  for (int i = 1; i < 4; ++i) ASSERT_EQ(ask(*pollers[i], "/health"), R"({"status":"ok"})");
  for (int i = 0; i < 3; ++i) {
    pollers.push_back(std::make_unique<TestConnection>(running.port()));
    ASSERT_EQ(ask(*pollers.back(), "/health"), R"({"status":"ok"})");
  }
  EXPECT_EQ(evictedReach(4), 4u);
  EXPECT_EQ(ask(client, "/who", "X-Client: 1\r\n"), "1");
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(pollers[i]->closedByServer()) << i;

  // With clients only, the one holding the most connections gives way: its idlest one.
  std::vector<std::unique_ptr<TestConnection>> more;
  for (int i = 0; i < 2; ++i) {
    more.push_back(std::make_unique<TestConnection>(running.port()));
    ASSERT_EQ(ask(*more.back(), "/who", "X-Client: 1\r\n"), "1");
  }
  TestConnection other(running.port());
  ASSERT_EQ(ask(other, "/who", "X-Client: 2\r\n"), "2");
  EXPECT_EQ(evictedReach(7), 7u);
  TestConnection another(running.port());
  ASSERT_EQ(ask(another, "/who", "X-Client: 3\r\n"), "3");
  EXPECT_EQ(evictedReach(8), 8u);
  EXPECT_TRUE(client.closedByServer());  // client 1's idlest
  EXPECT_EQ(ask(other, "/who", "X-Client: 2\r\n"), "2");
  EXPECT_EQ(ask(*more.back(), "/who", "X-Client: 1\r\n"), "1");
  EXPECT_EQ(running.server().counters().refusedOverCap, 0u);
}

TEST(HTTPServer, ATableFullOfRequestsUnderWayGivesWayToAClientWhenTheyHoldItUnfairly) {
  // What fills the table of four: each connection sends its request ("%" stands for its own
  // number) and then nothing more.
  struct Case {
    const char* name;
    std::string request;
    std::size_t heldBy = 4;              ///< how many send it; the others ask for "/hold" as client 9
    std::chrono::milliseconds quiet{0};  ///< how long they send nothing before the client comes
  };
  const std::vector<Case> cases = {
      {"bodies of requests nobody authenticated", "POST /upload HTTP/1.1\r\nContent-Length: 2046\r\n\r\n{"},
      {"clients' bodies that stalled, one each",
       "POST /upload HTTP/1.1\r\nX-Client: 2%\r\nContent-Length: 2046\r\n\r\n{", 4, 400ms},
      {"one client's requests, their handlers running", "GET /hold HTTP/1.1\r\nX-Client: 5\r\n\r\n"},
      {"unauthenticated requests, their handlers running", "GET /hold HTTP/1.1\r\n\r\n"},
      {"three of a client's requests beside another's", "GET /hold HTTP/1.1\r\nX-Client: 5\r\n\r\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPServerOptions options;
    options.maxConnections = 4;
    options.stalledBodyTime = 200ms;
    auto holding = std::make_shared<std::atomic<int>>(0);
    RunningServer running(routerWithClients(holding), options);
    std::vector<std::unique_ptr<TestConnection>> flood;
    for (std::size_t i = 0; i < 4; ++i) {
      std::string request = i < c.heldBy ? c.request : "GET /hold HTTP/1.1\r\nX-Client: 9\r\n\r\n";
      if (const auto at = request.find('%'); at != std::string::npos) request.replace(at, 1, std::to_string(i));
      flood.push_back(std::make_unique<TestConnection>(running.port()));
      flood.back()->send(request);
    }
    for (int attempt = 0; attempt < 2000 && running.server().counters().accepted < 4; ++attempt)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms + c.quiet);
    // Another client gets in, and is answered.
    TestConnection client(running.port());
    client.send("GET /who HTTP/1.1\r\nX-Client: 1\r\n\r\n");
    const auto response = client.receive();
    ASSERT_TRUE(response) << "the client was refused";
    EXPECT_EQ(response->body, "1");
    EXPECT_EQ(running.server().counters().evicted, 1u);
    EXPECT_EQ(running.server().counters().refusedOverCap, 0u);
    EXPECT_EQ(running.server().openConnections(), 4u);
    // The connection that gave way is one of those holding the table unfairly, never the other client's.
    if (c.heldBy < 4) EXPECT_FALSE(flood.back()->closedByServerWithin(300ms));
  }
}

// A client's connection, accepted and not yet read, keeps its place when the table is full and
// a flood's next connection comes: the flood's own give way, and the client is answered.
TEST(HTTPServer, AConnectionJustAcceptedKeepsItsPlaceBeforeItsFirstRequest) {
  HTTPServerOptions options;
  options.maxConnections = 4;
  options.freshConnectionTime = 30s;  // however slowly this machine goes on
  auto holding = std::make_shared<std::atomic<int>>(0);
  RunningServer running(routerWithClients(holding), options);
  std::vector<std::unique_ptr<TestConnection>> flood;
  const auto floodOne = [&] {
    flood.push_back(std::make_unique<TestConnection>(running.port()));
    flood.back()->send("GET /hold HTTP/1.1\r\nX-Client: 5\r\n\r\n");
  };
  for (int i = 0; i < 3; ++i) floodOne();
  for (int attempt = 0; attempt < 2000 && holding->load() < 3; ++attempt) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(holding->load(), 3);
  TestConnection client(running.port());  // its request is not sent yet
  for (int attempt = 0; attempt < 2000 && running.server().counters().accepted < 4; ++attempt)
    std::this_thread::sleep_for(10ms);
  floodOne();
  for (int attempt = 0; attempt < 2000 && running.server().counters().accepted < 5; ++attempt)
    std::this_thread::sleep_for(10ms);
  client.send("GET /who HTTP/1.1\r\nX-Client: 1\r\n\r\n");
  const auto response = client.receive();
  ASSERT_TRUE(response) << "the client's connection gave way to the flood's";
  EXPECT_EQ(response->body, "1");
  EXPECT_GE(running.server().counters().evicted, 1u);
}

TEST(HTTPServer, ABodyNobodyAuthenticatedHasOnlyAShortTime) {
  HTTPServerOptions options;
  options.anonymousRequestTimeout = 300ms;
  auto holding = std::make_shared<std::atomic<int>>(0);
  RunningServer running(routerWithClients(holding), options);
  TestConnection anonymous(running.port()), client(running.port());
  anonymous.send("POST /upload HTTP/1.1\r\nContent-Length: 10\r\n\r\n{");
  client.send("POST /upload HTTP/1.1\r\nX-Client: 1\r\nContent-Length: 10\r\n\r\n{");
  EXPECT_TRUE(anonymous.closedByServer());  // blocks until the limit closes it
  EXPECT_EQ(running.server().counters().timedOut, 1u);
  // The authenticated client's body has the whole request's time.
  std::this_thread::sleep_for(300ms);
  client.send("23456789}");
  const auto response = client.receive();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "10");
  // An unauthenticated body that comes with its head is read and answered.
  EXPECT_EQ(roundTrip(running.port(), "POST /upload HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}")->body, "2");
}

TEST(HTTPServer, ARefusalFromTheHeadReadsNoBody) {
  auto router = std::make_shared<Router>();
  router->add(
      "POST", "/upload", 50'000'000,
      [](HTTPRequest request) -> asio::awaitable<HTTPResponse> {
        HTTPResponse response;
        response.body = std::to_string(request.body.size());
        co_return response;
      },
      [](HTTPRequest& head) -> asio::awaitable<HeadVerdict> {
        HeadVerdict verdict;
        if (!head.header("Authorization")) verdict.answer = Router::errorResponse(401, "No token.");
        if (head.header("X-Small")) verdict.bodyLimit = 100;
        co_return verdict;
      });
  RunningServer running(router);
  // Many at once, each announcing 39 MB and sending its first 64 KiB: answered from the head, and
  // not a byte of their bodies read.
  std::vector<std::unique_ptr<TestConnection>> refused;
  const std::string some(64 * 1024, 'x');
  for (int i = 0; i < 48; ++i) {
    refused.push_back(std::make_unique<TestConnection>(running.port()));
    refused.back()->send("POST /upload HTTP/1.1\r\nContent-Length: 39000000\r\n\r\n" + some);
  }
  for (auto& connection : refused) {
    const auto response = connection->receive();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 401);
    EXPECT_EQ(response->header("Connection"), "close");
    EXPECT_TRUE(connection->closedByServer());
  }
  EXPECT_EQ(running.server().counters().bodyBytesRead, 0u);
  EXPECT_EQ(running.server().counters().answeredFromHead, 48u);
  // A head check may lower the route's limit: the declared length is refused before the body.
  auto small = roundTrip(running.port(),
                         "POST /upload HTTP/1.1\r\nAuthorization: x\r\nX-Small: 1\r\n"
                         "Content-Length: 101\r\n\r\n");
  EXPECT_EQ(small->status, 413);
  EXPECT_EQ(running.server().counters().bodyBytesRead, 0u);
  // An admitted request's body is read, with or without Expect: 100-continue.
  EXPECT_EQ(
      roundTrip(running.port(), "POST /upload HTTP/1.1\r\nAuthorization: x\r\nContent-Length: 5\r\n\r\nhello")->body,
      "5");
  TestConnection waiting(running.port());
  waiting.send("POST /upload HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  const auto noToken = waiting.receive();
  EXPECT_EQ(noToken->status, 401);  // no interim answer: the client sends nothing more
  EXPECT_EQ(running.server().counters().bodyBytesRead, 5u);
}

TEST(HTTPServer, TheBodiesInFlightHoldNoMoreThanTheirBudget) {
  HTTPServerOptions options;
  options.maxBodyBytesInFlight = 1000;
  auto router = std::make_shared<Router>();
  router->add("POST", "/upload", 800, [](HTTPRequest request) -> asio::awaitable<HTTPResponse> {
    HTTPResponse response;
    response.body = std::to_string(request.body.size());
    co_return response;
  });
  RunningServer running(router, options);
  const auto readReaches = [&](std::uint64_t n) {
    for (int attempt = 0; attempt < 2000 && running.server().counters().bodyBytesRead < n; ++attempt)
      std::this_thread::sleep_for(10ms);
    return running.server().counters().bodyBytesRead;
  };
  // One request holds 600 bytes of room while its body arrives.
  TestConnection first(running.port());
  first.send("POST /upload HTTP/1.1\r\nContent-Length: 600\r\n\r\n" + std::string(100, 'a'));
  ASSERT_EQ(readReaches(100), 100u);
  // A second of 600 would go past the budget: refused from its head; one of 300 fits.
  auto busy = roundTrip(running.port(), "POST /upload HTTP/1.1\r\nContent-Length: 600\r\n\r\n" + std::string(600, 'b'));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->header("Retry-After"), "1");
  EXPECT_EQ(
      roundTrip(running.port(), "POST /upload HTTP/1.1\r\nContent-Length: 300\r\n\r\n" + std::string(300, 'c'))->body,
      "300");
  // A chunked body takes its room as it grows, and is refused once it would go past it.
  TestConnection chunked(running.port());
  chunked.send("POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1f4\r\n" + std::string(500, 'd') + "\r\n");
  const auto chunkedAnswer = chunked.receive();
  ASSERT_TRUE(chunkedAnswer);
  EXPECT_EQ(chunkedAnswer->status, 503);
  // The first completes; its room is given back and the refused size now fits.
  first.send(std::string(500, 'a'));
  EXPECT_EQ(first.receive()->body, "600");
  EXPECT_EQ(
      roundTrip(running.port(), "POST /upload HTTP/1.1\r\nContent-Length: 600\r\n\r\n" + std::string(600, 'b'))->body,
      "600");
  EXPECT_LE(running.server().counters().bodyBytesPeak, 1000u);
  EXPECT_EQ(running.server().counters().refusedBusy, 2u);
}

TEST(HTTPServer, IdleSocketsThatFillTheTableGiveWayToAClient) {
  // Any local program can open as many connections as the table holds and send nothing.
  HTTPServerOptions options;
  options.freshConnectionTime = 200ms;
  RunningServer running(testRouter(), options);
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
  // Once they are no longer new, the silent ones give way before the client that was answered.
  std::this_thread::sleep_for(options.freshConnectionTime + 100ms);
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
