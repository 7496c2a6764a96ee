// The MCP route parses a body once for its own checks and the transport, and writes an answer's
// head and body without joining them. Its answers must stay byte for byte what the straight
// pipeline gives: the checks and the transport each reading the text, the answer serialised whole.

#include <gtest/gtest.h>

#include <atomic>

#include "api/mcp/json_rpc.hpp"
#include "api/server/api_routes.hpp"
#include "api/server/request_guard.hpp"
#include "api/server/tests/api_harness.hpp"

// The sanitizer runtime calls these hooks on every allocation; without it the symbol is absent.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

namespace mailapi::testing {
namespace {

/// Allocations of every thread but the ones that opt out, while counting is on.
struct AllocationCount {
  // The hooks run on whichever thread allocates, so the switch and both totals are atomic.
  // Counting starts switched off, which keeps set-up and warm-up out of the totals.
  static inline std::atomic<bool> on{false};
  static inline std::atomic<std::uint64_t> count{0}, bytes{0};
  // Thread-local, so a thread that sets it silences only its own allocations and leaves those of
  // the others counted.
  static inline thread_local bool ignored = false;
  static void onMalloc(const volatile void*, std::size_t size) {
    // This runs inside the allocation itself, so it must not allocate: a string or log line here
    // would call the hook again. It touches only the atomics and a plain flag.
    if (!on.load(std::memory_order_relaxed) || ignored) return;
    count.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(size, std::memory_order_relaxed);
  }
  // The hooks are installed as a pair, so a free hook is handed over although only allocations are
  // counted.
  static void onFree(const volatile void*) {}
  static bool install() {
    // The weak symbol's address is null where the runtime is not linked in, so it is compared
    // before the call. The function-local static makes the installation happen once; later calls
    // return the first result, which is false if the runtime took no hooks.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
  }
};

/// The route as a straight pipeline: every step reads the body's text for itself.
class StraightPipeline {
 public:
  StraightPipeline(std::shared_ptr<quenvale::AppDatabase> db, int port)
      : db_(db),
        port_(port),
        tools_(std::make_shared<const ToolSet>(testTools(nullptr))),
        context_(std::make_shared<ToolCallContext>(
            ToolCallContext{db, tools_, std::make_shared<AuditRecorder>(db, nullptr)})),
        mcp_(
            MCPServerInfo{"pelwyn", "Pelwyn", "0.1.0", APIServer::instructions()},
            MCPServer::Validation{guard::loopbackAuthorities(port), guard::allowedOrigins(port)},
            [tools = tools_] {
              // The array is built afresh at each call, in the order of the definitions. The
              // lambda holds its own shared pointer, so the ToolSet lives as long as the callback.
              nlohmann::json list = nlohmann::json::array();
              for (const auto& definition : tools->definitions) list.push_back(definition.description);
              return list;
            },
            [context = context_](const std::string& name, const nlohmann::json& arguments,
                                 const MCPHTTPRequest& request) {
              return handleToolCall(*context, name, arguments, request);
            }) {}

  /// The answer's bytes for a POST /mcp with these header fields and body.
  std::string answer(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& body) {
    // Only the fields and the body vary between cases. Target and path are equal because the
    // request carries no query string.
    HTTPRequest request;
    request.method = "POST";
    request.target = request.path = "/mcp";
    request.headers = fields;
    request.body = body;
    // The Server field is added after respond(), so refusals that return early carry it just as
    // the transport's answers do.
    return serialize(named(respond(request)), false);
  }

 private:
  HTTPResponse respond(const HTTPRequest& request) {
    // The order of the checks decides which refusal is given: a wrong host or origin is answered
    // before the token is looked at, so a foreign page gets the same answer with or without one.
    if (auto refused = guard::checkHostAndOrigin(request, port_)) return *refused;
    const auto client = guard::authenticate(request, *db_);
    // Without a client, a request goes on only if it has no Authorization field and its body may
    // be sent anonymously. A token nobody holds is therefore refused even for a body that would
    // pass with no token at all.
    if (!client && (request.header("Authorization") || !guard::isAnonymousMCPRequest(request.body)))
      return guard::unauthorizedResponse();
    MCPHTTPRequest forwarded;
    forwarded.method = request.method;
    forwarded.path = request.path;
    // An absent client is passed as nullopt, while a client without an id is passed as 0, so the
    // two stay distinct.
    forwarded.headers =
        guard::forwardedHeaders(request.headers, client ? std::optional(client->id.value_or(0)) : std::nullopt);
    // The body's text is read here again after the anonymous check, and the transport then reads
    // the rewritten text for itself. The route is compared against exactly these repeated
    // readings.
    forwarded.body = guard::rewriteInitialize(request.body);
    // Each request gets its own loop on the calling thread. run() returns once the coroutine has
    // finished, so the future is ready when get() is called, and an exception thrown in the
    // handler comes out of get().
    asio::io_context loop;
    auto future = asio::co_spawn(loop, mcp_.handle(std::move(forwarded)), asio::use_future);
    loop.run();
    return guard::httpResponse(future.get());
  }
  static HTTPResponse named(HTTPResponse response) {
    response.setHeader("Server", "Pelwyn");
    return response;
  }

  // Members are initialised in the order declared here, not in the order the constructor lists
  // them. context_ takes tools_, and the callbacks given to mcp_ copy both, so mcp_ has to stay
  // last.
  std::shared_ptr<quenvale::AppDatabase> db_;
  int port_;
  std::shared_ptr<const ToolSet> tools_;
  std::shared_ptr<ToolCallContext> context_;
  MCPServer mcp_;
};

// nested(2) is "[[]]". In the bodies below the outer object and "params" add two levels, so
// nested(62) gives 64 levels in all and nested(63) gives 65.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(MCPRouteAnswers, AreTheStraightPipelinesByteForByte) {
  APIHarness harness;
  harness.startRunning();
  const auto client = harness.db->createAPIClient("Ann's assistant", {quenvale::APIScope::read});
  // Sharing the harness's database and port makes both sides know the same tokens and accept the
  // same hosts; otherwise the answers could differ for reasons unrelated to the route.
  StraightPipeline straight(harness.db, harness.port);

  const std::string padding(70'000, 'x');  // past the size up to which bodies are looked into
  // Many bodies sit where a second way of reading could drift from the first: the largest unsigned
  // and smallest signed 64-bit ids, an id beyond a double's range, a repeated "id", JSON cut
  // short. The padded body comes both whole and cut short, so broken text is also tried past the
  // size limit. The \xff body is an ordinary literal because a raw one would keep the escape as
  // text.
  const std::vector<std::string> bodies = {
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":"a\u00e9\ud83d\ude00","method":"tools/list","params":{}})",
      R"({"jsonrpc":"2.0","id":null,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":-9223372036854775808,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":1.5,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":1e400,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":1,"id":2,"method":"tools/list"})",
      R"(  {"method":"tools/list","id":7,"jsonrpc":"2.0","params":[]}  )",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"pad":")" + padding + R"("}})",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"pad":")" + padding + R"(")",
      R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{"experimental":{"kept":"yes","dropped":{"deep":[1,2.25,true]}}},)"
      R"("clientInfo":{"name":"t","version":"1"}}})",
      R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
      R"("capabilities":{"experimental":{"only":1}}}})",
      R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":1}})",
      R"({"jsonrpc":"2.0","id":4,"method":"ping"})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","id":5,"result":{}})",
      R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"read_tool","arguments":{"q":"x"}}})",
      R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"no_such_tool"}})",
      R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":5}})",
      R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"read_tool","arguments":[]}})",
      R"({"jsonrpc":"2.0","id":8,"method":"resources/list"})",
      R"({"jsonrpc":"1.0","id":9,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":9,"method":5})",
      R"({"jsonrpc":"2.0","id":9,"method":"tools/list","params":"x"})",
      R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"}])",
      R"("tools/list")",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list")",
      "{\"jsonrpc\":\"2.0\",\"id\":\"\xff\",\"method\":\"tools/list\"}",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"a":)" + nested(62) + "}}",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"a":)" + nested(63) + "}}",
      "",
  };
  const std::string host = "127.0.0.1:" + std::to_string(harness.port);
  const std::vector<std::vector<std::pair<std::string, std::string>>> senders = {
      // anonymous, with the client's token, with a token nobody holds, from a foreign page
      {{"Host", host}, {"Accept", "application/json, text/event-stream"}, {"Content-Type", "application/json"}},
      {{"Host", host},
       {"Accept", "application/json, text/event-stream"},
       {"Content-Type", "application/json"},
       {"Authorization", "Bearer " + client.token},
       {"X-Kestovar-Client-Id", "99"}},
      {{"Host", host},
       {"Accept", "application/json"},
       {"Content-Type", "application/json"},
       {"Authorization", "Bearer kv_nobody"}},
      {{"Host", host}, {"Origin", "https://example.com"}, {"Content-Type", "application/json"}},
      {{"Host", host},
       {"Accept", "text/html"},
       {"Content-Type", "application/json; charset=utf-8"},
       {"Authorization", "Bearer " + client.token},
       {"MCP-Protocol-Version", "2025-06-18"}},
  };

  // One connection carries every sender and body in turn, so a refusal too has to leave it ready
  // for the next request.
  TestConnection connection(harness.port);
  for (std::size_t s = 0; s < senders.size(); ++s) {
    for (const auto& body : bodies) {
      std::string request = "POST /mcp HTTP/1.1\r\n";
      for (const auto& [name, value] : senders[s]) request += name + ": " + value + "\r\n";
      request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      connection.send(request);
      const auto answer = connection.receive();
      // Stops before a missing answer is dereferenced below. The body is cut to 80 characters
      // because the padded ones exceed 70,000.
      ASSERT_TRUE(answer) << "sender " << s << ": " << body.substr(0, 80);
      // The blank line between head and body is put back, so the status line, the fields with
      // their order and the body are all compared at once.
      EXPECT_EQ(answer->head + "\r\n" + answer->body, straight.answer(senders[s], body))
          << "sender " << s << ": " << body.substr(0, 80);
    }
  }
}

TEST(MCPRouteAnswers, ALargeToolListIsNotCopiedOnItsWayOut) {
  if (!AllocationCount::install()) GTEST_SKIP() << "needs the sanitizer runtime's allocation hooks";
  // A catalogue the size of the real one: the answer dwarfs everything else a request allocates,
  // so each copy of it shows in the bytes.
  ToolSet tools = testTools(nullptr);
  // The descriptions must be enlarged before the set is moved into the harness on the next line.
  for (auto& definition : tools.definitions) definition.description["description"] = std::string(6000, 'd');
  APIHarness harness({}, std::move(tools));
  harness.startRunning();
  const auto client = harness.db->createAPIClient("Ann's assistant", {quenvale::APIScope::read});
  const std::string request = harness.mcpRequest(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
                                                 "Authorization: Bearer " + client.token + "\r\n");
  AllocationCount::ignored = true;  // the test's own reading of the answers
  TestConnection connection(harness.port);
  std::size_t answerBytes = 0;
  // Three uncounted requests let one-time allocations happen first, and give the body size that
  // the bound below is built on.
  for (int i = 0; i < 3; ++i) {
    connection.send(request);
    answerBytes = connection.receive()->body.size();
  }
  constexpr int requests = 20;
  // Counting covers just this loop, and dividing by the number of requests evens out what a single
  // one happens to allocate.
  AllocationCount::on = true;
  for (int i = 0; i < requests; ++i) {
    connection.send(request);
    ASSERT_EQ(connection.receive()->status, 200);
  }
  AllocationCount::on = false;
  const auto bytes = AllocationCount::bytes.load() / requests, count = AllocationCount::count.load() / requests;
  // This keeps the bound below meaningful: a second copy of an answer over 18,000 bytes would add
  // more than the 16,384 allowed on top of the first, so it cannot hide in the allowance.
  ASSERT_GT(answerBytes, 18'000u);
  // The answer is written once into its own string; the rest of a request is a few kilobytes.
  EXPECT_LT(bytes, answerBytes + 16'384) << count << " allocations a request";
}

}  // namespace
}  // namespace mailapi::testing
