/*
 * Checks, with tables of literal messages, the functions that sort JSON-RPC messages by their
 * method and those that turn a failure or an HTTP reply into what is written back to the client.
 * Each call stands alone and no state is shared between cases. The answers are compared as whole
 * strings, so the order of keys and the spacing count as much as the values. An empty optional
 * means that nothing is to be written.
 */
#include "bridge/src/messages.hpp"

#include <gtest/gtest.h>

namespace kestovar::bridge {
namespace {

// The method must match exactly, in case and without added spaces, and be a string in a single
// complete object. An array holding one ping is therefore not open, nor is an object that lacks
// its closing brace.
TEST(IsOpenMethod, OnlyTheFourMethodsInAnObject) {
  struct Case {
    const char* message;
    bool open;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", true},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", true},
      {R"({"id":2,"method":"tools/list"})", true},
      {R"({"id":3,"method":"ping"})", true},
      {R"({"id":4,"method":"tools/call"})", false},
      {R"({"id":5,"method":"Ping"})", false},
      {R"({"id":6,"method":"ping "})", false},
      {R"({"id":7,"method":["ping"]})", false},
      {R"({"id":8})", false},
      {R"([{"id":9,"method":"ping"}])", false},
      {R"("ping")", false},
      {R"({"id":10,"method":"ping")", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOpenMethod(c.message), c.open) << c.message;
}

// The method alone decides: search_emails and create_draft both give false, so the name of a tool
// cannot make its call count as read-only. This matters for repeats: sendUntilReached sends a
// request again after it was written only when told that it is read-only.
TEST(IsReadOnlyMethod, NoToolCallWhateverTheTool) {
  struct Case {
    const char* message;
    bool readOnly;
  } cases[] = {
      {R"({"id":1,"method":"initialize"})", true},
      {R"({"id":2,"method":"tools/list"})", true},
      {R"({"id":3,"method":"resources/read","params":{"uri":"x"}})", true},
      {R"({"id":4,"method":"tools/call","params":{"name":"search_emails"}})", false},
      {R"({"id":5,"method":"tools/call","params":{"name":"create_draft"}})", false},
      {R"({"method":"notifications/cancelled"})", false},
      {R"([{"id":6,"method":"tools/list"}])", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isReadOnlyMethod(c.message), c.readOnly) << c.message;
}

// The id is copied with its type, so 7 stays a number, "abc" a string and an object stays whole. A
// null id is present and gets an answer; a missing one marks a notification, which JSON-RPC leaves
// unanswered. Arrays, bare values and broken JSON give nothing either.
TEST(JsonRpcError, CarriesTheIdAsReceived) {
  struct Case {
    const char* message;
    std::optional<std::string> answer;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"x"})", R"({"jsonrpc":"2.0","id":7,"error":{"code":-32000,"message":"T"}})"},
      {R"({"id":"abc","method":"x"})", R"({"jsonrpc":"2.0","id":"abc","error":{"code":-32000,"message":"T"}})"},
      {R"({"id":null,"method":"x"})", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"T"}})"},
      {R"({"id":-2.5})", R"({"jsonrpc":"2.0","id":-2.5,"error":{"code":-32000,"message":"T"}})"},
      {R"({"id":{"a":[1]}})", R"({"jsonrpc":"2.0","id":{"a":[1]},"error":{"code":-32000,"message":"T"}})"},
      {R"({"method":"notifications/x"})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {"42", std::nullopt},
      {"{broken", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonRPCError(c.message, "T"), c.answer) << c.message;
}

TEST(JsonRpcError, EscapesTheText) {
  EXPECT_EQ(jsonRPCError(R"({"id":1})", "a \"b\" → c"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"a \"b\" → c"}})");
}

TEST(AnswerFor, HTTPErrorsBecomeErrorsOfTheMessage) {
  const std::string call = R"({"jsonrpc":"2.0","id":5,"method":"tools/call"})";
  // Joins the strings as they are: the id is given as JSON, so a string id brings its own quotes,
  // and the text must need no escaping.
  const auto error = [](const char* id, const char* text) {
    return std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"error":{"code":-32000,"message":")" + text + "\"}}";
  };
  struct Case {
    const char* name;
    std::string message;
    int status;
    std::string body;
    std::optional<std::string> answer;
  } cases[] = {
      {"a result as it came", call, 200, R"({"jsonrpc":"2.0","id":5,"result":{}})",
       R"({"jsonrpc":"2.0","id":5,"result":{}})"},
      {"an error object as it came", call, 400, R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"m"}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"m"}})"},
      {"a refusal without id gets the message's", call, 400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"m"}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"m"}})"},
      {"body limit", call, 413, R"({"error":"Content Too Large."})",
       error("5", "Pelwyn answered with an error (HTTP 413): Content Too Large.")},
      {"string id kept", R"({"id":"a-1","method":"x"})", 500, R"({"error":"Internal server error."})",
       error("\"a-1\"", "Pelwyn answered with an error (HTTP 500): Internal server error.")},
      {"plain text body", call, 502, "Bad Gateway",
       error("5", "Pelwyn answered with an error (HTTP 502): Bad Gateway")},
      {"unreadable body", call, 500, std::string("\x01\x02", 2),
       error("5", "Pelwyn answered with an error (HTTP 500).")},
      {"not JSON-RPC though 200", call, 200, R"({"ok":true})",
       error("5", "Pelwyn's answer was not a JSON-RPC message (HTTP 200).")},
      {"a notification gets nothing", R"({"method":"notifications/x"})", 413, R"({"error":"Content Too Large."})",
       std::nullopt},
      {"an empty body gets nothing", call, 202, "", std::nullopt},
  };
  // A JSON-RPC body passes whatever its status, and only a null id is replaced, here by 5. For
  // other bodies the reason comes from the "error" member or the plain text, and is left out when
  // the body is unreadable. An empty body or a message without an id gives no answer, even with
  // status 413.
  for (const auto& c : cases) EXPECT_EQ(answerFor(c.message, c.status, c.body), c.answer) << c.name;
}

TEST(OutputLine, OneLinePerAnswer) {
  struct Case {
    const char* name;
    std::string answer;
    std::string line;
  } cases[] = {
      {"compact JSON unchanged", R"({"b":1,  "a":2})", "{\"b\":1,  \"a\":2}\n"},
      {"pretty JSON compacted, order kept", "{\n  \"b\": 1,\n  \"a\": [1, 2]\n}", "{\"b\":1,\"a\":[1,2]}\n"},
      {"trailing line feed removed with the rest", "{\"a\":\"x y\"}\n", "{\"a\":\"x y\"}\n"},
      {"non-ASCII kept", "{\n\"t\": \"Grüße\"}", "{\"t\":\"Grüße\"}\n"},
      {"text with a line feed kept", "event: message\ndata: {}\n", "event: message\ndata: {}\n\n"},
      {"plain text", "Invalid JSON-RPC message", "Invalid JSON-RPC message\n"},
  };
  // JSON already on one line must keep its bytes, even the two spaces after the comma; only JSON
  // spread over lines is rewritten. Text that is not JSON gets one more line feed after its own.
  for (const auto& c : cases) EXPECT_EQ(outputLine(c.answer), c.line) << c.name;
}

}  // namespace
}  // namespace kestovar::bridge
