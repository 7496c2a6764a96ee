// The transport's checks of a request's header fields, without a server: the media types a
// POST must accept and send, the protocol version, and the host and origin it may come from.

#include <gtest/gtest.h>

#include "api/mcp/json_rpc.hpp"
#include "api/mcp/mcp_transport.hpp"

namespace mailapi {
namespace {

// Calls `transportRefusal` directly on hand-built requests and compares the status of its refusal,
// or the lack of one, with what is expected. The table test starts from one request that passes,
// overlays a row's fields and checks the result against these lists; the second test passes empty
// lists instead. The list entries include the port, so a host matches only together with it.
const MCPValidation loopback{{"127.0.0.1:8765", "localhost:8765", "[::1]:8765"},
                             {"http://127.0.0.1:8765", "http://localhost:8765", "http://[::1]:8765"}};

TEST(MCPTransport, HeaderFieldTable) {
  struct Case {
    const char* name;
    std::string method;
    std::map<std::string, std::string> headers;  ///< over a well-formed POST's
    // Nothing means that the request must pass.
    std::optional<int> status;
  };
  // Host and origin match in any letter case, but the protocol version must match exactly: a
  // trailing space is enough for 400.
  const Case cases[] = {
      {"well-formed", "POST", {}, std::nullopt},
      {"any application type", "POST", {{"accept", "application/*"}}, std::nullopt},
      {"types in capitals",
       "POST",
       {{"accept", "APPLICATION/JSON"}, {"content-type", "Application/Json"}},
       std::nullopt},
      {"empty items and spaces", "POST", {{"accept", " , ,\tapplication/json ;q=0.1"}}, std::nullopt},
      {"accept absent", "POST", {{"accept", ""}}, 406},
      {"type in a parameter only", "POST", {{"accept", "text/html; x=application/json"}}, 406},
      {"only the first content type counts", "POST", {{"content-type", "text/plain, application/json"}}, 415},
      {"content type absent", "POST", {{"content-type", ""}}, 415},
      {"every known version", "POST", {{"mcp-protocol-version", "2024-11-05"}}, std::nullopt},
      {"version with a space", "POST", {{"mcp-protocol-version", "2025-06-18 "}}, 400},
      {"host in capitals", "POST", {{"host", "LOCALHOST:8765"}}, std::nullopt},
      {"empty host", "POST", {{"host", ""}}, 403},
      {"empty origin", "POST", {{"origin", ""}}, 403},
      {"origin in capitals", "POST", {{"origin", "HTTP://[::1]:8765"}}, std::nullopt},
      // Streams and sessions are refused later; their host and origin are checked all the same.
      {"GET without media types", "GET", {{"accept", ""}, {"content-type", ""}}, std::nullopt},
      {"GET from another host", "GET", {{"host", "evil.example:8765"}}, 403},
      {"DELETE from a web page", "DELETE", {{"origin", "https://evil.example"}}, 403},
  };
  for (const auto& c : cases) {
    MCPHTTPRequest request;
    request.method = c.method;
    // No origin or protocol version is set, so the well-formed row also shows that both may be
    // missing.
    request.headers = {
        {"host", "127.0.0.1:8765"}, {"accept", "application/json"}, {"content-type", "application/json"}};
    // A row can replace or add a field but not remove one: the "absent" rows still send theirs.
    for (const auto& [name, value] : c.headers) request.headers[name] = value;
    const auto refusal = transportRefusal(request, loopback);
    // Comparing optionals catches both errors: a refusal where none is expected, and a pass where,
    // say, 403 is.
    EXPECT_EQ(refusal ? std::optional(refusal->status) : std::nullopt, c.status) << c.name;
    if (refusal) {
      EXPECT_EQ(refusal->kind, MCPHTTPResponse::Kind::error) << c.name;
      // Text that is not JSON makes `parse` throw, which ends the test and skips the remaining
      // rows.
      const auto body = nlohmann::json::parse(refusal->body.value_or(""));
      EXPECT_EQ(body["jsonrpc"], "2.0") << c.name;
      // The request's body is never set, so there is no id to echo.
      EXPECT_TRUE(body["id"].is_null()) << c.name;
      EXPECT_EQ(body["error"]["code"], jsonrpc::serverError) << c.name;
    }
  }
}

TEST(MCPTransport, WithoutListsAnyHostAndOriginPass) {
  MCPHTTPRequest request;
  request.method = "POST";
  // Neither host nor origin is in `loopback`; the media types stay acceptable, so only the empty
  // lists are on trial.
  request.headers = {{"host", "anything"}, {"origin", "null"}, {"accept", "*/*"}, {"content-type", "application/json"}};
  EXPECT_FALSE(transportRefusal(request, {}));
}

}  // namespace
}  // namespace mailapi
