#include "bridge/src/messages.hpp"

#include <gtest/gtest.h>

namespace kestovar::bridge {
namespace {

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
  for (const auto& c : cases) EXPECT_EQ(outputLine(c.answer), c.line) << c.name;
}

}  // namespace
}  // namespace kestovar::bridge
