// The MCP server over its stateless transport: request validation, the four methods, and
// malformed JSON-RPC of every shape.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cstdint>
#include <limits>

#include "api/mcp/json_rpc.hpp"
#include "api/mcp/mcp_server.hpp"

namespace mailapi {
namespace {

// Drives the server in-process, without sockets: makeServer builds one with two tools whose calls
// are recorded in a Calls value, post makes a request that passes the transport checks, and run
// takes the handler's coroutine to its answer. The server tests change one part of such a request
// and compare status, error code, id or the exact body. The later tests call the jsonrpc functions
// directly, mostly with the nlohmann library's own output as the reference. The server's handler
// keeps a reference to the Calls value, which therefore has to outlive each run.
struct Calls {
  std::vector<std::pair<std::string, nlohmann::json>> seen;
  std::string lastClientHeader;
};

MCPServer makeServer(Calls& calls) {
  return MCPServer(
      {"pelwyn", "Pelwyn", "0.1.0", "Use the tools."},
      {{"127.0.0.1:8765", "localhost:8765", "[::1]:8765"},
       {"http://127.0.0.1:8765", "http://localhost:8765", "http://[::1]:8765"}},
      [] {
        return nlohmann::json::array({{{"name", "echo"}}, {{"name", "fail"}}});
      },
      [&calls](const std::string& name, const nlohmann::json& arguments,
               const MCPHTTPRequest& request) -> asio::awaitable<nlohmann::json> {
        // Recorded before the throw below, so a failing call is seen too; the test of absent
        // arguments relies on that.
        calls.seen.emplace_back(name, arguments);
        calls.lastClientHeader = request.header("x-kestovar-client-id").value_or("");
        // Thrown inside the coroutine, the exception surfaces where MCPServer::answer awaits the
        // call and becomes a result with isError true, not a JSON-RPC error.
        if (name == "fail") throw std::runtime_error("It broke.");
        // The arguments come back as text, so a test can read from the answer what reached the
        // tool.
        co_return textToolResult(arguments.dump());
      });
}

// The request carries neither Origin nor MCP-Protocol-Version, which are checked only when
// present. Tests overwrite single headers to make one check fail.
MCPHTTPRequest post(std::string body) {
  MCPHTTPRequest request;
  request.method = "POST";
  request.path = "/mcp";
  request.headers = {{"host", "127.0.0.1:8765"},
                     {"accept", "application/json, text/event-stream"},
                     {"content-type", "application/json"}};
  request.body = std::move(body);
  return request;
}

MCPHTTPResponse run(const MCPServer& server, MCPHTTPRequest request) {
  // The loop belongs to this one call and runs on this thread, so run() has to come before get():
  // the other way round, get() would wait for a coroutine nobody drives. get() also rethrows what
  // the coroutine threw.
  asio::io_context loop;
  auto future = asio::co_spawn(loop, server.handle(std::move(request)), asio::use_future);
  loop.run();
  return future.get();
}

// An answer without a body reads as JSON null. Text that is not JSON makes parse throw, which
// fails the test.
nlohmann::json bodyOf(const MCPHTTPResponse& response) { return nlohmann::json::parse(response.body.value_or("null")); }

TEST(MCPServer, InitializeNegotiatesTheVersion) {
  Calls calls;
  const auto server = makeServer(calls);
  struct Case {
    std::string asked, answered;
  };
  // Known versions are echoed, old ones included; "1999-01-01" is not in the list, so the answer
  // names the first entry, "2025-11-25".
  for (const Case& c : {Case{"2024-11-05", "2024-11-05"}, Case{"2025-06-18", "2025-06-18"},
                        Case{"1999-01-01", "2025-11-25"}, Case{"2025-11-25", "2025-11-25"}}) {
    const auto response = run(server, post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)"
                                           R"("protocolVersion":")" +
                                           c.asked +
                                           R"(","capabilities":{},)"
                                           R"("clientInfo":{"name":"t","version":"1"}}})"));
    EXPECT_EQ(response.status, 200);
    const auto json = bodyOf(response);
    EXPECT_EQ(json["result"]["protocolVersion"], c.answered) << c.asked;
    EXPECT_EQ(json["result"]["serverInfo"]["name"], "pelwyn");
    EXPECT_EQ(json["result"]["serverInfo"]["title"], "Pelwyn");
    EXPECT_EQ(json["result"]["capabilities"], nlohmann::json::parse(R"({"tools":{"listChanged":false}})"));
    EXPECT_EQ(json["result"]["instructions"], "Use the tools.");
  }
}

TEST(MCPServer, ToolsListPingAndCalls) {
  Calls calls;
  const auto server = makeServer(calls);
  auto json = bodyOf(run(server, post(R"({"jsonrpc":"2.0","id":"a","method":"tools/list"})")));
  EXPECT_EQ(json["id"], "a");
  EXPECT_EQ(json["result"]["tools"].size(), 2u);
  // The listing is written from a text made once: byte for byte what dumping the answer gives.
  for (const nlohmann::json& id :
       {nlohmann::json("a"), nlohmann::json(7), nlohmann::json(-12), nlohmann::json("qu\"ote \u00e9 \u2028"),
        nlohmann::json(std::numeric_limits<std::uint64_t>::max())}) {
    // The id is the one part that varies between listings, so the ids cover strings, signed
    // numbers, a character that needs escaping and the largest unsigned 64-bit integer.
    const auto body = run(server, post(R"({"jsonrpc":"2.0","method":"tools/list","id":)" + id.dump() + "}")).body;
    ASSERT_TRUE(body);
    // The library keeps object keys sorted, so this dumps as id, jsonrpc, result although jsonrpc
    // is written first. That is the order the server's fixed text pieces follow.
    EXPECT_EQ(*body, nlohmann::json({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"tools", json["result"]["tools"]}}}})
                         .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        << id;
  }
  EXPECT_EQ(bodyOf(run(server, post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})")))["result"],
            nlohmann::json::object());

  auto request =
      post(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"x":[1]}}})");
  // The tool handler copies this header into lastClientHeader, which shows that the HTTP request
  // itself reaches the handler.
  request.headers["x-kestovar-client-id"] = "12";
  json = bodyOf(run(server, request));
  EXPECT_EQ(json["result"]["content"][0]["text"], R"({"x":[1]})");
  EXPECT_EQ(json["result"]["isError"], false);
  EXPECT_EQ(calls.lastClientHeader, "12");

  json = bodyOf(run(server, post(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"fail"}})")));
  EXPECT_EQ(json["result"]["isError"], true);
  EXPECT_EQ(json["result"]["content"][0]["text"], "It broke.");
  EXPECT_EQ(calls.seen.back().second, nlohmann::json::object());  // absent arguments: {}
}

TEST(MCPServer, NotificationsAndAnswersAreAcceptedWithoutBody) {
  Calls calls;
  const auto server = makeServer(calls);
  // The first two have a method but no id, the third an id and a result but no method: neither
  // shape is a request, so no JSON-RPC message goes back.
  for (const char* body : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                           R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
                           R"({"jsonrpc":"2.0","id":9,"result":{}})"}) {
    const auto response = run(server, post(body));
    EXPECT_EQ(response.kind, MCPHTTPResponse::Kind::accepted) << body;
    EXPECT_EQ(response.status, 202);
    EXPECT_FALSE(response.body.has_value());
  }
}

TEST(MCPServer, MalformedJsonRpcIsRefusedWithItsCode) {
  Calls calls;
  const auto server = makeServer(calls);
  // Valid JSON, but 100 levels against a limit of 64. The depth is checked before parsing, so the
  // code is invalidRequest and not parseError.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  // The outer object, params and arguments make 3 levels and the brackets 70 more, 73 in all. The
  // text has id 1, yet the answer's id is null because the message is refused before it is parsed.
  const std::string deepParams =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"a":)" +
      std::string(70, '[') + std::string(70, ']') + "}}}";
  struct Case {
    const char* name;
    std::string body;
    int status;
    int code;
    // The id is echoed whenever it could be read, even in a refusal such as a wrong version. It is
    // null when the id itself has a wrong type.
    nlohmann::json id;
  };
  // Status 400 goes with messages that jsonrpc::read refuses; errors found later, in the method or
  // its params, travel with status 200. The huge id does not fit in 64 bits, so the library reads
  // it as a floating-point number, and it is refused like 1.5.
  const Case cases[] = {
      {"not JSON", "{oops", 400, jsonrpc::parseError, nullptr},
      {"empty", "", 400, jsonrpc::parseError, nullptr},
      {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 400, jsonrpc::invalidRequest, nullptr},
      {"empty batch", "[]", 400, jsonrpc::invalidRequest, nullptr},
      {"a number", "42", 400, jsonrpc::invalidRequest, nullptr},
      {"wrong version", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", 400, jsonrpc::invalidRequest, 1},
      {"version as number", R"({"jsonrpc":2.0,"id":1,"method":"ping"})", 400, jsonrpc::invalidRequest, 1},
      {"method as number", R"({"jsonrpc":"2.0","id":1,"method":7})", 400, jsonrpc::invalidRequest, 1},
      {"no method", R"({"jsonrpc":"2.0","id":1})", 400, jsonrpc::invalidRequest, 1},
      {"params as string", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":"x"})", 400, jsonrpc::invalidRequest, 1},
      {"id as object", R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", 400, jsonrpc::invalidRequest, nullptr},
      {"id with fraction", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", 400, jsonrpc::invalidRequest, nullptr},
      {"huge id", R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})", 400,
       jsonrpc::invalidRequest, nullptr},
      {"deep nesting", deep, 400, jsonrpc::invalidRequest, nullptr},
      {"deep arguments", deepParams, 400, jsonrpc::invalidRequest, nullptr},
      {"unknown method", R"({"jsonrpc":"2.0","id":5,"method":"resources/list"})", 200, jsonrpc::methodNotFound, 5},
      {"call without name", R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{}})", 200,
       jsonrpc::invalidParams, 6},
      {"name as number", R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":1}})", 200,
       jsonrpc::invalidParams, 7},
      {"arguments as array",
       R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"echo","arguments":[]}})", 200,
       jsonrpc::invalidParams, 8},
      {"initialize without version", R"({"jsonrpc":"2.0","id":9,"method":"initialize","params":{}})", 200,
       jsonrpc::invalidParams, 9},
  };
  for (const auto& c : cases) {
    const auto response = run(server, post(c.body));
    EXPECT_EQ(response.status, c.status) << c.name;
    const auto json = bodyOf(response);
    EXPECT_EQ(json["error"]["code"], c.code) << c.name;
    EXPECT_EQ(json["id"], c.id) << c.name;
  }
  // Several cases name tools/call, but each is refused before the handler runs.
  EXPECT_TRUE(calls.seen.empty());
}

TEST(MCPServer, StringIdsAndLargeIntegerIdsAreEchoed) {
  Calls calls;
  const auto server = makeServer(calls);
  EXPECT_EQ(bodyOf(run(server, post(R"({"jsonrpc":"2.0","id":"x-1","method":"ping"})")))["id"], "x-1");
  // This is 2^63 - 1, the largest signed 64-bit integer. Passing through a double would round it
  // to 9223372036854775808. With 19 digits it is also past the 18 that jsonrpc::parse reads
  // directly.
  EXPECT_EQ(bodyOf(run(server, post(R"({"jsonrpc":"2.0","id":9223372036854775807,"method":"ping"})")))["id"],
            9223372036854775807LL);
}

TEST(MCPServer, AToolCallsAnswerIsTheTextOfItsResultMessage) {
  using nlohmann::json;
  // The handler returns whatever this holds at the time of the call. One server thus serves each
  // combination below, provided the value is set before run.
  json outcome;
  const MCPServer server(
      {"pelwyn", "Pelwyn", "0.1.0", "Use the tools."}, {{"127.0.0.1:8765"}, {"http://127.0.0.1:8765"}},
      [] {
        return json::array({{{"name", "t"}}});
      },
      [&outcome](const std::string&, const json&, const MCPHTTPRequest&) -> asio::awaitable<json> {
        co_return outcome;
      });
  // Ids of every kind JSON-RPC allows, as clients write them.
  const std::string ids[] = {"1",
                             "-1",
                             "0",
                             "9223372036854775807",
                             "-9223372036854775808",
                             "18446744073709551615",
                             "\"x-1\"",
                             R"("q\"b\\s\u0001 caf\u00e9 \u65e5 \ud83d\ude00")",
                             "\"\"",
                             "null"};
  // The third text needs its explicit length, 38, because a plain literal would end at the NUL.
  // From the lone continuation byte on, the texts are ill-formed UTF-8, which has to come out
  // replaced. F4 8F BF BF encodes U+10FFFF, the last code point, and F4 90 80 80 is one past it.
  const std::string texts[] = {
      "",
      R"({"id":1,"subject":"a \"quoted\" word","body":"line\nnext \\ end"})",
      std::string("controls \b\f\n\r\t \x01\x1f \x7f and a NUL \0 inside", 38),
      "caf\xC3\xA9 \xE2\x80\x9C\xE2\x80\x9D \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
      "lone continuation \x80 here",
      "cut short \xE2\x80",
      "overlong \xC0\xAF",
      "surrogate \xED\xA0\x80",
      "past the last code point \xF4\x90\x80\x80",
  };
  std::vector<json> outcomes;
  for (const auto& text : texts) {
    outcomes.push_back(textToolResult(text));
    outcomes.push_back(textToolResult(text, true));
  }
  // Shapes that textToolResult does not make: several content items, then an empty list beside
  // structured numbers. The server has to pass a tool's result on unchanged, whatever it holds.
  outcomes.push_back(
      {{"content",
        {{{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}}, {{"type", "text"}, {"text", "two"}}}}});
  outcomes.push_back(
      {{"content", json::array()}, {"structuredContent", {{"n", 2.5}, {"big", 18446744073709551615ULL}}}});
  // Parameters a call carries, and those refused (the refusal's message; none: a call).
  struct Params {
    std::string text;
    const char* refusal;
  };
  // A null "arguments" counts as absent, and unknown members are ignored. The empty text stands
  // for a message with no params member at all, which is refused in the same words as a missing
  // name.
  const Params params[] = {
      {R"({"name":"t","arguments":{"id":1}})", nullptr},
      {R"({"name":"t"})", nullptr},
      {R"({"name":"t","arguments":null})", nullptr},
      {R"({"arguments":{},"name":"t","_meta":{"progressToken":7},"extra":[1,"two"]})", nullptr},
      {"{}", "Invalid params: name must be a string"},
      {R"({"name":1})", "Invalid params: name must be a string"},
      {R"({"name":"t","arguments":[1]})", "Invalid params: arguments must be an object"},
      {"", "Invalid params: name must be a string"},
  };
  // 10 ids, 8 params and 20 outcomes: the 4 accepted params run with each outcome and the 4
  // refused ones once, so 10 * (4 * 20 + 4) = 840 calls.
  for (const auto& id : ids)
    for (const auto& p : params)
      for (const auto& o : outcomes) {
        outcome = o;
        const std::string body = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call")" +
                                 (p.text.empty() ? "" : ",\"params\":" + p.text) + "}";
        const json given = json::parse(body)["id"];
        // The expected text dumps a complete message, while the server writes its answer with
        // resultText, which does not build one. The comparison keeps the two ways byte for byte
        // alike.
        const auto expected = p.refusal ? jsonrpc::text(jsonrpc::error(given, jsonrpc::invalidParams, p.refusal))
                                        : jsonrpc::text(jsonrpc::result(given, o));
        const auto response = run(server, post(body));
        EXPECT_EQ(response.status, 200) << body;
        // The outcome is printed with the replacing handler because some hold ill-formed UTF-8, on
        // which a default dump throws.
        EXPECT_EQ(response.body.value_or(""), expected) << body << "\n"
                                                        << o.dump(-1, ' ', false, json::error_handler_t::replace);
        // A refused call never reaches the handler, so further outcomes would repeat the same run.
        if (p.refusal) break;
      }
}

TEST(MCPServer, TransportValidation) {
  Calls calls;
  const auto server = makeServer(calls);
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  struct Case {
    const char* name;
    std::map<std::string, std::string> change;
    std::string method;
    int status;
  };
  // An empty "accept" stands for a missing one, since the check reads both as empty text. GET and
  // DELETE keep valid headers, so they get past host and origin and reach the 405.
  const Case cases[] = {
      {"accepts JSON only in a list", {{"accept", "text/event-stream;q=1, application/json;q=0.5"}}, "POST", 200},
      {"accepts anything", {{"accept", "*/*"}}, "POST", 200},
      {"accepts event streams only", {{"accept", "text/event-stream"}}, "POST", 406},
      {"no accept", {{"accept", ""}}, "POST", 406},
      {"form body", {{"content-type", "application/x-www-form-urlencoded"}}, "POST", 415},
      {"JSON with charset", {{"content-type", "application/json; charset=utf-8"}}, "POST", 200},
      {"known protocol version", {{"mcp-protocol-version", "2025-06-18"}}, "POST", 200},
      {"unknown protocol version", {{"mcp-protocol-version", "2099-01-01"}}, "POST", 400},
      {"other host", {{"host", "evil.example:8765"}}, "POST", 403},
      {"web page origin", {{"origin", "https://evil.example"}}, "POST", 403},
      {"own origin", {{"origin", "http://localhost:8765"}}, "POST", 200},
      {"stream request", {}, "GET", 405},
      {"session end", {}, "DELETE", 405},
  };
  for (const auto& c : cases) {
    // A fresh request for each case, so that one case's headers do not leak into the next.
    auto request = post(ping);
    request.method = c.method;
    for (const auto& [name, value] : c.change) request.headers[name] = value;
    const auto response = run(server, request);
    EXPECT_EQ(response.status, c.status) << c.name;
    if (c.status != 200) {
      EXPECT_EQ(response.kind, MCPHTTPResponse::Kind::error) << c.name;
    }
  }
}

TEST(JsonText, IsTheLibrarysCompactTextWithBadUtf8Replaced) {
  using nlohmann::json;
  const std::string texts[] = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      std::string("controls \b\f\n\r\t \x01\x1f \x7f and a NUL \0 inside", 38),
      "caf\xC3\xA9 \xE2\x80\x9C\xE2\x80\x9D \xF0\x9F\x98\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF",
      "lone continuation \x80 here",
      "cut short \xE2\x80",
      "overlong \xC0\xAF and \xE0\x80\xAF",
      "surrogate \xED\xA0\x80",
      "past the last code point \xF4\x90\x80\x80",
      // Every ASCII byte in turn: an escape next to almost every plain byte.
      [] {
        std::string all;
        // The counter is an int and the bound 0x80, so the text holds the 128 ASCII values from
        // NUL to DEL.
        for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
        return all;
      }(),
      // A record's text inside an answer's text, as list_accounts answers: escapes every few bytes.
      json{{"text", json{{"a", "b\"c\\d\n\x01"}, {"caf\xC3\xA9", {1, "\t"}}}.dump()}}.dump(),
  };
  for (const auto& text : texts) {
    // Each text is tried as a value and as an object key, since keys are escaped too. The empty
    // text uses "k" as its key.
    const json value = {{"text", text}, {text.empty() ? "k" : text, 1}};
    // The reference is compact, leaves non-ASCII characters as they are and replaces bad UTF-8.
    // The library's default handler would throw on the ill-formed texts.
    EXPECT_EQ(jsonrpc::text(value), value.dump(-1, ' ', false, json::error_handler_t::replace)) << text;
  }
  // Plain text is passed over eight bytes at a time: a byte to escape or check at every place
  // in and around such a block, and at the end.
  for (const std::string special : {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", " ", "\xC3\xA9", "\xC3"}) {
    // 17 plain bytes make two blocks of eight and one left over; positions 0 to 17 put the special
    // text before, between and after them. At 7 the two bytes of "\xC3\xA9" fall on either side of
    // the first block's end.
    for (std::size_t at = 0; at <= 17; ++at) {
      std::string text(17, 'a');
      text.insert(at, special);
      const json value = {{"text", text}};
      // The message on failure dumps the special text with ASCII escapes, so that control
      // characters stay readable in the log.
      EXPECT_EQ(jsonrpc::text(value), value.dump(-1, ' ', false, json::error_handler_t::replace))
          << json(special).dump(-1, ' ', true, json::error_handler_t::replace) << " at " << at;
    }
  }
  // The lowest 64-bit integer is written as a subtraction because 9223372036854775808 alone does
  // not fit in a long long. 3.0 and -0.0 check that floating-point numbers keep their fraction and
  // sign.
  const json mixed = {{"id", 7},
                      {"n", {-9223372036854775807LL - 1, 18446744073709551615ULL, 0, 2.5, 3.0, 1e300, -0.0}},
                      {"flags", {true, false, nullptr}},
                      {"nested", {{"empty object", json::object()}, {"empty array", json::array()}}},
                      {"content", {{{"type", "text"}, {"text", json{{"a", "b\"c"}}.dump()}}}}};
  EXPECT_EQ(jsonrpc::text(mixed), mixed.dump());
}

TEST(JsonText, ALongTextIsWrittenAsItIsEachTimeItComesAgainOrChanges) {
  using nlohmann::json;
  // A kept answer's text comes again call after call; another of the same length, one byte
  // apart, must not be taken for it.
  json record = json::array();
  for (int i = 0; i < 40; ++i) record.push_back({{"email", "a" + std::to_string(i) + "@example.test"}, {"id", i}});
  const std::string kept = record.dump();
  // appendString remembers texts of 1 to 64 KiB. The 40 records come to about 1460 bytes; a
  // shorter sample would pass without touching that reuse.
  ASSERT_GT(kept.size(), 1024u);
  std::string oneByteApart = kept;
  // The replacement depends on the byte already there, so the two texts differ for certain while
  // their lengths stay equal.
  oneByteApart[kept.size() / 2] = oneByteApart[kept.size() / 2] == 'x' ? 'y' : 'x';
  std::string badByte = kept;
  // 0xC3 opens a two-byte sequence, but an ASCII byte follows, so this text has to be written with
  // a replacement.
  badByte[kept.size() / 3] = '\xC3';
  // The order is the test: a repeat, a near twin, the first text again, then a repeat whose
  // written form differs from its source. The 70000 quotes exceed 64 KiB (65536 bytes), and the
  // last entry checks the kept text after them.
  const std::string texts[] = {kept, kept, oneByteApart, kept, badByte, badByte, kept, std::string(70000, '"'), kept};
  for (const auto& text : texts) {
    const json value = {{"content", {{{"type", "text"}, {"text", text}}}}};
    EXPECT_EQ(jsonrpc::text(value), value.dump(-1, ' ', false, json::error_handler_t::replace)) << text.substr(0, 80);
  }
}

/// The value's kind and those of everything in it: the library's == takes 1 and 1u as equal.
std::string kinds(const nlohmann::json& value) {
  // Gives the type's number, then each element's in parentheses: {"a":1} becomes "1(6)", an object
  // holding an unsigned number. Keys are left out; the comparison of dumps covers them.
  std::string out = std::to_string(static_cast<int>(value.type()));
  if (value.is_structured())
    for (const auto& element : value) out += "(" + kinds(element) + ")";
  return out;
}

TEST(JsonParse, GivesWhatTheLibraryGives) {
  // The inputs fall on both sides of what is read directly: 18-digit integers against longer ones,
  // plain text against escapes and UTF-8, and repeated keys. 18446744073709551616 is 2^64, one
  // more than an unsigned 64-bit integer holds. The 70 nested arrays exceed maxDepth, but parse
  // sets no limit of its own and has to agree with the library. The explicit length 8 in the last
  // one keeps a NUL after the closing brace.
  const std::string texts[] = {
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_email","arguments":{"id":12345}}})",
      " \t\r\n{ \"a\" : [ 1 , -2 , 0 , -0 , true , false , null , { } , [ ] , \"\" ] } \n",
      R"([999999999999999999,-999999999999999999,9999999999999999999,18446744073709551616,-9223372036854775809])",
      R"({"n":[1.5,1e3,1E-3,-0.0,2.0]})",
      R"({"text":"quote \" slash \/ \u00e9 \ud83d\ude00 tab\t"})",
      "{\"text\":\"caf\xC3\xA9\"}",
      "{\"text\":\"bad \xC3\"}",
      "{\"text\":\"control \x01\"}",
      "{\"text\":\"delete \x7f\"}",
      R"({"a":1,"a":2})",
      R"({"a":{"b":1},"a":{"c":2}})",
      R"({"a":1} x)",
      R"({"a":1}{"b":2})",
      R"({"a":01})",
      R"({"a":-})",
      R"({"a":1-2})",
      R"({"a":truex})",
      R"({"a":nul})",
      R"({"a":1,})",
      R"([1,])",
      R"({"a" 1})",
      R"({a:1})",
      R"({"a":1)",
      R"("cut)",
      "",
      "   ",
      "42",
      "-7",
      R"("top")",
      "null",
      std::string(70, '[') + std::string(70, ']'),
      std::string(63, '[') + std::string(63, ']'),
      std::string("{\"a\":1}\0", 8),
  };
  for (const auto& text : texts) {
    const auto ours = jsonrpc::parse(text);
    const auto library = nlohmann::json::parse(text, nullptr, false);
    ASSERT_EQ(ours.is_discarded(), library.is_discarded()) << text;
    // Both are discarded here, so there is no value left to compare.
    if (library.is_discarded()) continue;
    EXPECT_EQ(ours.dump(), library.dump()) << text;
    // The dump alone cannot tell a signed 1 from an unsigned one, as both print "1"; the kinds
    // can.
    EXPECT_EQ(kinds(ours), kinds(library)) << text;
  }
}

TEST(NestingDepth, CountsOutsideStringsOnly) {
  // Object, array and inner object make 3.
  EXPECT_EQ(jsonrpc::nestingDepth(R"({"a":[1,{"b":2}]})", 64), 3u);
  // The escaped quote does not end the string, and the string is never closed, so the brackets
  // after it stay uncounted and the outer brace alone makes 1.
  EXPECT_EQ(jsonrpc::nestingDepth(R"({"a":"[[[[[[\"[[["})", 64), 1u);
  // One level past stopAt is enough to show that the limit is exceeded, so the result is 65 and
  // not a million.
  EXPECT_EQ(jsonrpc::nestingDepth(std::string(1'000'000, '['), 64), 65u);  // stops counting early
}

}  // namespace
}  // namespace mailapi
