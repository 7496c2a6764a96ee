// The request guard as tables of hostile and harmless requests: Host and Origin shapes (DNS
// rebinding, web pages), bearer tokens, scopes, and the pieces the routes share.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>

#include "api/server/api_routes.hpp"
#include "api/server/request_guard.hpp"
#include "api/server/tests/api_harness.hpp"
#include "core/store/settings_records.hpp"
#include "core/store/tests/ground/sqlite_shell.hpp"

namespace mailapi::testing {
namespace {

using quenvale::APIScope;
using namespace std::chrono_literals;

// A method that is open to callers without a token, so a table of Host and Origin shapes can
// expect 200 without sending any Authorization field.
const std::string listTools = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";

// Each case sends the same valid request and changes only the Host and Origin lines. A Host that
// fails gives 421, and a good Host with a foreign Origin gives 403, so every 403 case carries a
// valid Host to make the Origin the sole reason.
TEST(RequestGuard, HostAndOriginShapes) {
  APIHarness harness;
  const std::string p = std::to_string(harness.startRunning());
  // A well-formed port that is merely not the server's own, so that only comparing it with the
  // listening port can refuse it.
  const std::string other = std::to_string(harness.port + 1);
  struct Case {
    const char* name;
    std::string fields;  ///< Host and Origin lines
    int status;
  };
  const Case cases[] = {
      {"IPv4 loopback", "Host: 127.0.0.1:" + p + "\r\n", 200},
      {"localhost in capitals", "Host: LOCALHOST:" + p + "\r\n", 200},
      {"IPv6 loopback", "Host: [::1]:" + p + "\r\n", 200},
      {"missing Host", "", 421},
      {"empty Host", "Host: \r\n", 421},
      {"no port", "Host: localhost\r\n", 421},
      {"other port", "Host: localhost:" + other + "\r\n", 421},
      {"port with a leading zero", "Host: 127.0.0.1:0" + p + "\r\n", 421},
      {"port with a sign", "Host: 127.0.0.1:+" + p + "\r\n", 421},
      {"IPv6 written out", "Host: [0:0:0:0:0:0:0:1]:" + p + "\r\n", 421},
      {"IPv4-mapped IPv6", "Host: [::ffff:127.0.0.1]:" + p + "\r\n", 421},
      {"short IPv4", "Host: 127.1:" + p + "\r\n", 421},
      {"other loopback address", "Host: 127.0.0.2:" + p + "\r\n", 421},
      {"rebinding name", "Host: attacker.example:" + p + "\r\n", 421},
      {"name ending in loopback", "Host: 127.0.0.1.nip.io:" + p + "\r\n", 421},
      {"trailing dot", "Host: localhost.:" + p + "\r\n", 421},
      {"two Host fields", "Host: 127.0.0.1:" + p + "\r\nHost: evil.example:" + p + "\r\n", 421},
      {"own origin", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://localhost:" + p + "\r\n", 200},
      {"own origin in capitals", "Host: 127.0.0.1:" + p + "\r\nOrigin: HTTP://[::1]:" + p + "\r\n", 200},
      {"web page", "Host: 127.0.0.1:" + p + "\r\nOrigin: https://evil.example\r\n", 403},
      {"https own name", "Host: 127.0.0.1:" + p + "\r\nOrigin: https://localhost:" + p + "\r\n", 403},
      {"null origin", "Host: 127.0.0.1:" + p + "\r\nOrigin: null\r\n", 403},
      {"file page", "Host: 127.0.0.1:" + p + "\r\nOrigin: file://\r\n", 403},
      {"other port origin", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + other + "\r\n", 403},
      {"origin with a path", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p + "/\r\n", 403},
      {"rebound origin", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://attacker.example:" + p + "\r\n", 403},
      {"empty origin", "Host: 127.0.0.1:" + p + "\r\nOrigin: \r\n", 403},
      {"two origins", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://localhost:" + p + "\r\nOrigin: null\r\n", 403},
  };
  for (const auto& c : cases) {
    // The length is taken from the body itself, so the request is complete and nothing but the
    // fields under test can decide the status.
    const std::string request = "POST /mcp HTTP/1.1\r\n" + c.fields +
                                "Accept: application/json\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(listTools.size()) + "\r\n\r\n" + listTools;
    auto response = roundTrip(harness.port, request);
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, c.status) << c.name;
    if (c.status == 421) {
      EXPECT_EQ(response->body, R"({"error":"Invalid Host header."})") << c.name;
    } else if (c.status == 403) {
      EXPECT_EQ(response->body, R"({"error":"Cross-origin requests are not allowed."})") << c.name;
    }
    // Pairing is guarded the same way (a refused request never asks the user).
    const std::string pair = "POST /pair HTTP/1.1\r\n" + c.fields + "Content-Length: 13\r\n\r\n{\"app\":\"X\"}  ";
    // Only refused cases go on to pairing, because an accepted one would reach the question to the
    // user. The body is 11 bytes of JSON and two spaces, which makes up the declared 13.
    if (c.status != 200) {
      EXPECT_EQ(roundTrip(harness.port, pair)->status, c.status) << c.name;
    }
  }
  // After all refused pairing requests, the user has still not been asked once.
  EXPECT_TRUE(harness.asked().empty());
}

// Every case makes the same tool call, and two things are checked: the status, and whether
// onRejected was told. A request without an Authorization field is refused silently, while one
// whose field leads to no client is reported.
TEST(RequestGuard, BearerTokens) {
  APIHarness harness;
  harness.startRunning();
  auto reader = harness.db->createAPIClient("Reader", {APIScope::read});
  auto revoked = harness.db->createAPIClient("Revoked", {APIScope::read});
  // The client goes after its token was issued, so this token has the right form but no longer
  // belongs to anybody.
  harness.db->deleteAPIClient(*revoked.client.id);
  std::string unknown = reader.token;
  // Changing only the last character keeps the length and the prefix, so the lookup and not the
  // form check has to refuse it. The choice between A and B makes sure the result differs from the
  // real token.
  unknown.back() = unknown.back() == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string fields;
    int status;
    // Null means onRejected must not be called. An empty string means it is called, but the
    // request had no X-Pelwyn-App field to name the app.
    std::optional<std::string> rejectedWith;  ///< what onRejected was told, when it was called
  };
  const Case cases[] = {
      {"valid", "Authorization: Bearer " + reader.token + "\r\n", 200, std::nullopt},
      {"scheme in capitals, spaces", "Authorization: BEARER    " + reader.token + "  \r\n", 200, std::nullopt},
      {"missing", "", 401, std::nullopt},
      {"unknown", "Authorization: Bearer " + unknown + "\r\nX-Pelwyn-App: Desk Assistant\r\n", 401, "Desk Assistant"},
      {"revoked", "Authorization: Bearer " + revoked.token + "\r\n", 401, ""},
      {"without marker", "Authorization: Bearer " + reader.token.substr(3) + "\r\n", 401, ""},
      {"scheme alone", "Authorization: Bearer\r\n", 401, ""},
      {"tab after scheme", "Authorization: Bearer\t" + reader.token + "\r\n", 401, ""},
      {"basic scheme", "Authorization: Basic dXNlcjpwYXNz\r\n", 401, ""},
      {"token prefix only", "Authorization: Bearer " + reader.token.substr(0, 7) + "\r\n", 401, ""},
  };
  for (const auto& c : cases) {
    // The harness keeps the reports of all cases, so each case is judged by how many its own
    // request added.
    const auto before = harness.rejected().size();
    auto response = roundTrip(harness.port, harness.mcpRequest(APIHarness::toolCall("read_tool"), c.fields));
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, c.status) << c.name;
    const auto rejected = harness.rejected();
    if (c.rejectedWith) {
      // This has to stop the test when it fails, since back() on an empty vector is undefined.
      ASSERT_EQ(rejected.size(), before + 1) << c.name;
      EXPECT_EQ(rejected.back(), *c.rejectedWith) << c.name;
    } else {
      EXPECT_EQ(rejected.size(), before) << c.name;
    }
  }
  // A token that matches nobody is refused even for the methods open to anonymous callers.
  auto response = roundTrip(harness.port, harness.mcpRequest(listTools, "Authorization: Bearer " + unknown + "\r\n"));
  // The same body without any token is answered with 200, so a bad token is not quietly treated as
  // no token.
  EXPECT_EQ(response->status, 401);
}

TEST(RequestGuard, HostOriginAndTokenAreCheckedFromTheHeadBeforeAnyBodyIsRead) {
  APIHarness harness;
  harness.startRunning();
  auto reader = harness.db->createAPIClient("Reader", {APIScope::read});
  std::string unknown = reader.token;
  unknown.back() = unknown.back() == 'A' ? 'B' : 'A';
  const std::string authority = harness.authority();
  // Builds a head alone. The declared length is independent of what is sent later, which lets a
  // case announce 39,000,000 bytes and send only a few.
  const auto head = [&](const std::string& target, const std::string& fields, std::size_t length) {
    return "POST " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nContent-Type: application/json\r\n" + fields +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // A large body is not read at all (its first 4,000 bytes are sent, the answer comes from the
  // head and the connection ends); a small one is read past, never kept, and the connection
  // goes on.
  const Case cases[] = {
      {"a token of nobody",
       head("/mcp", "Authorization: Bearer " + unknown + "\r\nX-Pelwyn-App: Claude\r\n", 39'000'000), 401},
      {"no token", head("/mcp", "", 39'000'000), 401},
      {"no token, a body too large to be anonymous", head("/mcp", "", 65'536), 401},
      {"a foreign host", "POST /mcp HTTP/1.1\r\nHost: evil.example:80\r\nContent-Length: 39000000\r\n\r\n", 421},
      {"a web page",
       head("/mcp", "Origin: http://evil.example\r\nAuthorization: Bearer " + reader.token + "\r\n", 39'000'000), 403},
      {"pairing from a web page", head("/pair", "Origin: http://evil.example\r\n", 4000), 403},
  };
  // The rounds repeat every case on fresh connections. With six cases, the counters checked after
  // the loop must show 8 * 6 = 48 answers from the head.
  for (int round = 0; round < 8; ++round) {
    for (const auto& c : cases) {
      const bool large = c.request.find("39000000") != std::string::npos;
      // "Content-Length: " is 16 characters long, so the offset lands on the first digit, and
      // stoul stops at the line end after the number.
      const std::size_t declared = std::stoul(c.request.substr(c.request.find("Content-Length: ") + 16));
      TestConnection connection(harness.port);
      // A small case sends its whole declared body, 65,536 or 4,000 spaces, because the next
      // request on the connection starts right behind it.
      connection.send(c.request + std::string(large ? 4000 : declared, ' '));
      const auto response = connection.receive();
      ASSERT_TRUE(response) << c.name;
      EXPECT_EQ(response->status, c.status) << c.name;
      if (large) {
        EXPECT_TRUE(connection.closedByServer()) << c.name;
      } else {
        // A second request on the same connection shows that exactly the declared body was
        // skipped. Bytes left over would be taken for the start of this request, and too many
        // skipped would swallow part of it.
        connection.send("GET /health HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
        EXPECT_EQ(connection.receive()->status, 200) << c.name;
      }
    }
  }
  // Bodies that were read past do not count here. The counter covers only bytes read as a
  // request's body, so it stays at zero even though the small cases were sent in full.
  EXPECT_EQ(harness.server().connectionCounters().bodyBytesRead, 0u);
  // The health requests of the small cases are not in this number, since they are answered in the
  // normal way.
  EXPECT_EQ(harness.server().connectionCounters().answeredFromHead, 8 * std::size(cases));
  // Only the first case has a token that matches nobody. Those without a token are not reported,
  // and the web page with a valid token is refused for its Origin, so there is one report for each
  // round.
  EXPECT_EQ(harness.rejected(), std::vector<std::string>(8, "Claude"));
  // A client with a token, or a small anonymous message, is read and answered as before.
  EXPECT_EQ(roundTrip(harness.port, harness.mcpRequest(listTools))->status, 200);
  EXPECT_EQ(roundTrip(harness.port, harness.mcpRequest(APIHarness::toolCall("read_tool"),
                                                       "Authorization: Bearer " + reader.token + "\r\n"))
                ->status,
            200);
  // The exact sum of the two bodies just sent. It also shows that the counter does move, which
  // gives the zero checked earlier its meaning.
  EXPECT_EQ(harness.server().connectionCounters().bodyBytesRead,
            listTools.size() + APIHarness::toolCall("read_tool").size());
}

// A missing scope is not an HTTP error: the status stays 200 and the tool result carries isError
// with a text for the user. The audit log gets the tool and the raw name of the scope.
TEST(RequestGuard, ScopesOfToolCallsAreCheckedAndRefusalsAudited) {
  APIHarness harness;
  harness.startRunning();
  auto calendarOnly = harness.db->createAPIClient("Calendar app", {APIScope::calendarRead});
  auto sender = harness.db->createAPIClient("Sender", {APIScope::send});
  struct Case {
    const char* name;
    // A reference into the clients created before the table, which must therefore outlive it.
    const std::string& token;
    std::string call;
    bool allowed;
    std::string missingScope;
  };
  // send_email needs mail.read on top of its own scope only when its arguments point to stored
  // mail: a reply, a forward or attachments. A null reply_to_id counts as absent, so that call
  // passes with the send scope alone.
  const Case cases[] = {
      {"calendar client reads mail", calendarOnly.token, APIHarness::toolCall("read_tool"), false, "mail.read"},
      {"calendar client reads calendar", calendarOnly.token, APIHarness::toolCall("calendar_tool"), true, ""},
      {"send without stored mail", sender.token, APIHarness::toolCall("send_email", R"({"to":"a@b.c"})"), true, ""},
      {"send quoting a message", sender.token, APIHarness::toolCall("send_email", R"({"reply_to_id":5})"), false,
       "mail.read"},
      {"send with a null reply", sender.token, APIHarness::toolCall("send_email", R"({"reply_to_id":null})"), true, ""},
      {"send forwarding", sender.token, APIHarness::toolCall("send_email", R"({"forward_id":5})"), false, "mail.read"},
      {"send attaching", sender.token, APIHarness::toolCall("send_email", R"({"attachment_ids":[1]})"), false,
       "mail.read"},
  };
  for (const auto& c : cases) {
    auto response = roundTrip(harness.port, harness.mcpRequest(c.call, "Authorization: Bearer " + c.token + "\r\n"));
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, 200) << c.name;
    const auto result = nlohmann::json::parse(response->body)["result"];
    // A successful result may leave isError out, so a missing field is read as false.
    EXPECT_EQ(result.value("isError", false), !c.allowed) << c.name;
    if (!c.allowed) {
      const std::string tool = nlohmann::json::parse(c.call)["params"]["name"];
      EXPECT_EQ(result["content"][0]["text"], "This client is not allowed to do this with " + tool +
                                                  ". The user can grant \u201cRead and search mail\u201d in Pelwyn "
                                                  "\u2192 Settings \u2192 AI & API.")
          << c.name;
      // The newest entry comes first, so asking for one entry gives the refusal of this very call.
      const auto entry = harness.auditLog(1).front();
      EXPECT_EQ(entry.action, tool);
      EXPECT_EQ(entry.detail, "denied: needs " + c.missingScope);
      EXPECT_FALSE(entry.succeeded);
    }
  }
  // A name that is in no tool definition gets its own message and not the one about scopes,
  // although this client holds only the send scope.
  auto unknownTool = roundTrip(harness.port, harness.mcpRequest(APIHarness::toolCall("no_such_tool"),
                                                                "Authorization: Bearer " + sender.token + "\r\n"));
  EXPECT_EQ(nlohmann::json::parse(unknownTool->body)["result"]["content"][0]["text"], "Unknown tool no_such_tool.");
}

// The handler is called directly and not over HTTP, so the client can be deleted at the exact
// point between being authenticated and the tool call being handled.
TEST(RequestGuard, AClientDeletedAfterAuthenticationIsNobody) {
  APIHarness harness;
  auto client = harness.db->createAPIClient("Gone", {APIScope::read});
  ToolCallContext context{harness.db, std::make_shared<const ToolSet>(testTools(nullptr)),
                          std::make_shared<AuditRecorder>(harness.db)};
  MCPHTTPRequest request;
  // The request carries only the client's id. currentClient looks the id up in the store on every
  // call, so it finds the client now and nobody after the deletion.
  request.headers[clientIdHeader] = std::to_string(*client.client.id);
  EXPECT_EQ(currentClient(*harness.db, request)->name, "Gone");
  harness.db->deleteAPIClient(*client.client.id);
  EXPECT_FALSE(currentClient(*harness.db, request));
  const auto result = harness.call(handleToolCall(context, "read_tool", nlohmann::json::object(), request));
  EXPECT_EQ(result["isError"], true);
  // The recorder writes in the background, so without this flush the entry might not be in the
  // store yet when it is read.
  context.audit->flush();
  // With no client left to name, the entry carries a dash in place of the name.
  EXPECT_EQ(harness.db->auditLog(1).front().clientName, "\u2014");
  // The whole header must be one number in range. Reading "12x" as 12 or skipping the leading
  // space could pick some other client, and twenty nines do not fit into 64 bits. Each of these
  // has to mean nobody.
  for (const char* bad : {"", "abc", "12x", "99999999999999999999", " 1"}) {
    request.headers[clientIdHeader] = bad;
    EXPECT_FALSE(currentClient(*harness.db, request)) << bad;
  }
}

using quenvale::testing::runSQLiteShell;

TEST(RequestGuard, AChangeFromAnotherConnectionOrProcessCountsForTheVeryNextRequest) {
  // The server keeps the clients it read; the settings (or another process, or the SQLite shell)
  // change them through a connection of their own, between two requests of the same client.
  APIHarness harness;
  harness.startRunning();
  auto settings = quenvale::AppDatabase::openShared(harness.folder.path());
  const auto file = harness.folder.path() / quenvale::AppDatabase::fileName;
  // A harmless statement finds out whether the shell can be run at all. The skip leaves the whole
  // test, so the variant with a second connection is not run either.
  if (runSQLiteShell(file, "SELECT 1") != 0) GTEST_SKIP() << "no sqlite3 shell";
  struct Writer {
    const char* name;
    // Scopes are passed as the text of a JSON array, the form the column holds. The shell can
    // write it as it is, while the other writer parses it into values first.
    std::function<void(std::int64_t id, const std::string& scopes)> setScopes;
    std::function<void(std::int64_t id)> remove;
  };
  const Writer writers[] = {
      {"another connection",
       [&](std::int64_t id, const std::string& scopes) {
         // The record is read afresh and written back whole, so the fields other than the scopes
         // keep their stored values. A scope name must be a known one, because the optional is
         // dereferenced without a check.
         for (auto client : settings->apiClients()) {
           if (client.id != id) continue;
           client.scopes.clear();
           for (const auto& raw : nlohmann::json::parse(scopes))
             client.scopes.push_back(*quenvale::apiScopeFromRawValue(raw.get<std::string>()));
           settings->updateAPIClient(client);
         }
       },
       [&](std::int64_t id) { settings->deleteAPIClient(id); }},
      {"the SQLite shell",
       [&](std::int64_t id, const std::string& scopes) {
         // The JSON contains only double quotes, so it fits inside the single quotes of the SQL
         // text. A failed assertion here leaves only the lambda, not the test.
         ASSERT_EQ(
             runSQLiteShell(file, "UPDATE apiClient SET scopes = '" + scopes + "' WHERE id = " + std::to_string(id)),
             0);
       },
       [&](std::int64_t id) {
         ASSERT_EQ(runSQLiteShell(file, "DELETE FROM apiClient WHERE id = " + std::to_string(id)), 0);
       }},
  };
  for (const auto& writer : writers) {
    // Each writer needs a client of its own, because its last step deletes the one it worked on.
    auto created = harness.db->createAPIClient(std::string("Assistant of ") + writer.name, {APIScope::read});
    const std::string bearer = "Authorization: Bearer " + created.token + "\r\n";
    // ASSERT macros cannot be used in a lambda that returns a value, so a missing answer is
    // recorded as a failure and an empty response is returned.
    const auto call = [&] {
      auto response = roundTrip(harness.port, harness.mcpRequest(APIHarness::toolCall("read_tool"), bearer));
      EXPECT_TRUE(response);
      return response ? *response : ClientResponse{};
    };
    const auto isError = [](const ClientResponse& response) {
      return nlohmann::json::parse(response.body)["result"].value("isError", false);
    };
    // This first call makes the server read and keep the client. Without it, the later calls could
    // pass simply by loading the client for the first time.
    ASSERT_FALSE(isError(call())) << writer.name;

    // The client stays known but loses mail.read, so the request still gets 200 and the refusal is
    // in the tool result.
    writer.setScopes(*created.client.id, R"(["calendar.read"])");
    auto refused = call();
    ASSERT_EQ(refused.status, 200) << writer.name;
    EXPECT_TRUE(isError(refused)) << writer.name;
    EXPECT_EQ(harness.auditLog(1).front().detail, "denied: needs mail.read") << writer.name;

    // Handing the scope back must count just as quickly, so a refusal is not remembered either.
    writer.setScopes(*created.client.id, R"(["mail.read"])");
    EXPECT_FALSE(isError(call())) << writer.name;

    // A removed client is no longer authenticated, which shows as 401 for the request and not as a
    // tool error.
    writer.remove(*created.client.id);
    EXPECT_EQ(call().status, 401) << writer.name;
  }
}

TEST(RequestGuard, AChangeCommittedWhileTheBodyIsReadCountsForTheRequest) {
  // A request's head comes first, its body later; the client is removed, or loses the scope,
  // in between. Each kind of request is answered as the store has the client once the body
  // is in: the tool list, a light tool, one answered by a store read and one run on the pool.
  ToolSet tools;
  // The flags after the scope choose how a call is answered: the first marks a light tool, the
  // second one that storeRead answers. The third tool leaves both at their defaults and runs on
  // the pool.
  tools.definitions = {
      {{{"name", "light_tool"}, {"description", "light"}}, APIScope::read, true},
      {{{"name", "stored_tool"}, {"description", "stored"}}, APIScope::read, false, true},
      {{{"name", "pool_tool"}, {"description", "pool"}}, APIScope::read},
  };
  // Neither this handler nor storeRead ever returns an error, so an isError seen by the test can
  // come only from the check of the scope.
  tools.call = [](const std::string& name, const nlohmann::json&,
                  const std::optional<quenvale::APIClient>&) -> asio::awaitable<nlohmann::json> {
    co_return textContent(name + " done");
  };
  tools.storeRead = [](const std::string& name, const nlohmann::json&,
                       const std::optional<quenvale::APIClient>&) -> std::optional<nlohmann::json> {
    return textContent(name + " read");
  };
  APIHarness harness({}, std::move(tools));
  harness.startRunning();
  struct Change {
    const char* name;
    std::function<void(const quenvale::APIClient&)> commit;
    bool removed;
  };
  // The second change takes its client by value, since it edits the scopes before storing them,
  // while created.client in the loop stays as it was.
  const Change changes[] = {
      {"client removed", [&](const quenvale::APIClient& client) { harness.db->deleteAPIClient(*client.id); }, true},
      {"scope taken away",
       [&](quenvale::APIClient client) {
         client.scopes = {APIScope::calendarRead};
         harness.db->updateAPIClient(client);
       },
       false},
  };
  const std::pair<const char*, std::string> requests[] = {
      {"tools/list", listTools},
      {"light_tool", APIHarness::toolCall("light_tool")},
      {"stored_tool", APIHarness::toolCall("stored_tool")},
      {"pool_tool", APIHarness::toolCall("pool_tool")},
  };
  for (const auto& change : changes) {
    for (const auto& [kind, body] : requests) {
      const std::string label = std::string(kind) + ", " + change.name;
      // A new client for every pair of change and request, eight in all, because each change
      // leaves its client deleted or without the scope.
      auto created = harness.db->createAPIClient("Assistant, " + label, {APIScope::read});
      const std::string bearer = "Authorization: Bearer " + created.token + "\r\n";
      // The clients are kept as of now.
      ASSERT_EQ(roundTrip(harness.port, harness.mcpRequest(listTools, bearer))->status, 200) << label;
      const std::string request = harness.mcpRequest(body, bearer);
      // Holds back the second half of the body. For tools/list, which is 46 bytes, the first part
      // ends with the complete head and 23 bytes of the body, and the last 23 follow after the
      // change.
      const std::size_t split = request.size() - body.size() / 2;
      TestConnection connection(harness.port);
      connection.send(request.substr(0, split));
      std::this_thread::sleep_for(100ms);  // the head is read and let in
      change.commit(created.client);
      connection.send(request.substr(split));
      const auto response = connection.receive();
      ASSERT_TRUE(response) << label;
      if (change.removed) {
        EXPECT_EQ(response->status, 401) << label;
        // This holds for tools/list too: a token whose client has just gone does not fall back to
        // the anonymous answer. There is no tool result to look at, so the case ends here.
        continue;
      }
      ASSERT_EQ(response->status, 200) << label;
      const auto result = nlohmann::json::parse(response->body)["result"];
      // Listing the tools needs no scope, so it still works for a client left with calendar.read
      // only. The three tool calls all need mail.read and must be refused.
      if (std::string(kind) == "tools/list") {
        EXPECT_TRUE(result.contains("tools")) << label;
      } else {
        EXPECT_EQ(result.value("isError", false), true) << label;
        EXPECT_EQ(harness.auditLog(1).front().detail, "denied: needs mail.read") << label;
      }
    }
  }
}

// The time is an argument of authenticate, so the test can step over the minute without waiting
// for it.
TEST(RequestGuard, AuthenticationReadsWithoutTheWriterAndRecordsUseOnceAMinute) {
  APIHarness harness;
  auto created = harness.db->createAPIClient("A", {APIScope::read});
  const auto t = std::chrono::system_clock::now();
  HTTPRequest request;
  request.headers = {{"Authorization", "Bearer " + created.token}};
  ASSERT_TRUE(guard::authenticate(request, *harness.db, t));  // first use: recorded
  auto stored = harness.db->apiClients().front();
  ASSERT_TRUE(stored.lastUsedAt);
  // Later reads are compared with the stored value and not with t, so it does not matter how
  // precisely the store keeps a time.
  const auto firstUse = *stored.lastUsedAt;
  // Thirty seconds later the client is let in again, but the stored time must not move.
  EXPECT_TRUE(guard::authenticate(request, *harness.db, t + std::chrono::seconds(30)));
  EXPECT_EQ(*harness.db->apiClients().front().lastUsedAt, firstUse);

  // While another thread holds the writer, an authentication within the minute still answers:
  // it only reads.
  std::promise<void> holding, release;
  // The thread signals from inside the write and then blocks there, so the writer is taken for as
  // long as the test wants.
  std::thread writer([&] {
    harness.db->dbWriter().write([&](quenvale::Database&) {
      holding.set_value();
      release.get_future().wait();
    });
  });
  // Without this wait the authentication could run before the writer is taken and would prove
  // nothing.
  holding.get_future().wait();
  // At 59 seconds no new use is due. If authenticate wrote anyway, it would have to wait for the
  // held writer.
  auto answer = std::async(std::launch::async,
                           [&] { return guard::authenticate(request, *harness.db, t + std::chrono::seconds(59)); });
  // The outcome is kept and checked only after the release. Leaving the test here would destroy a
  // thread that has not been joined, which ends the process.
  const bool answeredWhileHeld = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  writer.join();
  EXPECT_TRUE(answeredWhileHeld);
  EXPECT_TRUE(answer.get());

  // At 61 seconds the minute is over, so this use is recorded and the stored time moves on.
  EXPECT_TRUE(guard::authenticate(request, *harness.db, t + std::chrono::seconds(61)));
  EXPECT_GT(*harness.db->apiClients().front().lastUsedAt, firstUse);
}

TEST(RequestGuard, AnonymousRequests) {
  struct Case {
    std::string body;
    bool anonymous;
  };
  // The method must be a string that matches exactly, in a single object: other capitals, an array
  // as method and a batch are all refused. The last body names an open method but is longer than
  // 65,536 bytes, which alone rules it out.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", true},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", true},
      {R"({"method":"ping"})", true},
      {R"({"method":"initialize"})", true},
      {R"({"method":"tools/call"})", false},
      {R"({"method":"Tools/List"})", false},
      {R"({"method":["tools/list"]})", false},
      {R"([{"method":"tools/list"}])", false},
      {"not json", false},
      {R"({"method":"ping","pad":")" + std::string(65'536, 'x') + R"("})", false},
  };
  // Only the start of a body goes into a failure message, which keeps the padded one readable.
  for (const auto& c : cases) EXPECT_EQ(guard::isAnonymousMCPRequest(c.body), c.anonymous) << c.body.substr(0, 60);
}

TEST(RequestGuard, InitializeRewriting) {
  const std::string mixed =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{"experimental":{"a":"x","b":{"c":1}}}}})";
  // Entries of "experimental" whose values are objects or arrays are dropped and plain values
  // stay, so {"a":"x","b":{"c":1}} becomes {"a":"x"}.
  EXPECT_EQ(nlohmann::json::parse(guard::rewriteInitialize(mixed))["params"]["capabilities"]["experimental"],
            nlohmann::json::parse(R"({"a":"x"})"));
  const std::string objectsOnly =
      R"({"method":"initialize","params":{"capabilities":{"experimental":{"b":{},"c":[]},"roots":{}}}})";
  const auto rewritten = nlohmann::json::parse(guard::rewriteInitialize(objectsOnly));
  // When no entry is left, the "experimental" key goes as well instead of staying behind as an
  // empty object, and its neighbours are kept.
  EXPECT_FALSE(rewritten["params"]["capabilities"].contains("experimental"));
  EXPECT_TRUE(rewritten["params"]["capabilities"].contains("roots"));
  // Unchanged, byte for byte.
  for (const std::string& same :
       {std::string(R"({ "method" : "initialize", "params":{"capabilities":{"experimental":{"a":"x"}}}})"),
        std::string(R"({"method":"tools/call","params":{"capabilities":{"experimental":{"b":{}}}}})"),
        std::string(R"({"method":"initialize","params":{"capabilities":{"experimental":[1]}}})"), std::string("{"),
        R"({"method":"initialize","params":{"capabilities":{"experimental":{"b":{}}}},"pad":")" +
            std::string(65'536, 'x') + R"("})"}) {
    // The text itself is compared, not the parsed value, so even the odd spacing must survive. The
    // five cases are nothing to drop, another method, "experimental" as an array, broken JSON and
    // a body that is too long.
    EXPECT_EQ(guard::rewriteInitialize(same), same) << same.substr(0, 80);
  }
}

TEST(RequestGuard, ContentDisposition) {
  const std::string name = "R\u00e9sum\u00e9 \"final\".pdf";
  // One underscore replaces one character and not one byte: each accented letter takes two bytes
  // in UTF-8 but gives a single underscore. The quotes are replaced too, as they would end the
  // quoted file name early.
  EXPECT_EQ(guard::asciiFilename(name), "R_sum_ _final_.pdf");
  // The header gives the name twice: a plain ASCII form, and the real one as percent-encoded
  // UTF-8, where the accented letter becomes %C3%A9, a space %20 and a quote %22.
  EXPECT_EQ(guard::contentDisposition(name),
            "attachment; filename=\"R_sum_ _final_.pdf\"; filename*=UTF-8''R%C3%A9sum%C3%A9%20%22final%22.pdf");
  // A line break in a mail's file name would end the header field and start another, so both of
  // its characters are replaced, as is the backslash.
  EXPECT_EQ(guard::asciiFilename("a\r\nb\\c"), "a__b_c");
}

TEST(RequestGuard, ErrorAnswersAreJson) {
  const auto response = guard::jsonResponse({{"error", "x/y"}, {"a", "b"}}, 400);
  // The members come out sorted by key, whatever order they were given in, and the slash is not
  // escaped.
  EXPECT_EQ(response.body, R"({"a":"b","error":"x/y"})");
  // The byte 0xff never occurs in UTF-8, so this text cannot be written as JSON. The answer falls
  // back to an empty object and no exception leaves the function.
  EXPECT_EQ(guard::jsonResponse({{"error", std::string("\xff")}}, 500).body, "{}");
}

TEST(AuditRecorderTest, OldEntriesArePrunedAtMostOnceAMinute) {
  quenvale::testing::TempFolder folder;
  auto db = quenvale::AppDatabase::openShared(folder.path());
  auto now = std::chrono::system_clock::now();
  // The clock reads the test's own variable, so adding to it moves the recorder's time.
  AuditRecorder recorder(db, [&] { return now; });
  // An entry from 100 days ago.
  quenvale::AuditEntry old;
  old.clientName = "old";
  old.action = "x";
  old.at = now - std::chrono::hours(24 * 100);
  db->dbWriter().write([&](quenvale::Database& d) { quenvale::insertRecord(d, old); });
  // The entries are ten seconds apart, the last one 40 seconds after the first, so all five fall
  // within one minute and allow a single pruning.
  for (int i = 0; i < 5; ++i) {
    recorder.record(std::nullopt, std::nullopt, "tool", std::string(400, 'd'), true);
    now += std::chrono::seconds(10);
  }
  recorder.flush();
  EXPECT_EQ(recorder.prunes(), 1u);
  const auto entries = db->auditLog(10);
  ASSERT_EQ(entries.size(), 5u);  // the old entry is gone
  // The detail went in with 400 characters and is cut to 300.
  EXPECT_EQ(entries[0].detail.size(), 300u);
  EXPECT_EQ(entries[0].clientName, "\u2014");
  now += std::chrono::seconds(30);
  // The loop added 50 seconds and the step before this 30, so this entry comes 80 seconds after
  // the first and pruning may run again.
  recorder.record(std::nullopt, std::string("AI panel"), "tool", "", true);
  recorder.flush();
  EXPECT_EQ(recorder.prunes(), 2u);
  EXPECT_EQ(db->auditLog(1)[0].clientName, "AI panel");
}

TEST(AuditRecorderTest, TheLogKeepsAtMostItsNumberOfEntriesTheOldestGoingFirstABatchAtATime) {
  quenvale::testing::TempFolder folder;
  auto db = quenvale::AppDatabase::openShared(folder.path());
  auto now = std::chrono::system_clock::now();
  // The small limits keep 20 entries and let one pruning remove at most 15, so the steps can be
  // counted by hand.
  AuditRecorder recorder(
      db, [&] { return now; }, AuditRecorder::defaultCapacity, quenvale::AuditLimits{20, 15});
  // 50 entries of the last days, none old enough to go by age.
  db->dbWriter().write([&](quenvale::Database& d) {
    for (int i = 0; i < 50; ++i) {
      quenvale::AuditEntry entry;
      entry.clientName = "earlier";
      entry.action = "x";
      entry.detail = std::to_string(i);
      // Entry 0 is 50 hours old and entry 49 one hour, so a higher number in the detail means a
      // newer entry.
      entry.at = now - std::chrono::hours(50 - i);
      quenvale::insertRecord(d, entry);
    }
  });
  const auto count = [&] { return db->auditLog(1000).size(); };
  // Each flush is one batch. The first prunes 15 of the 31 beyond the 20; while a whole batch
  // went, the next batch prunes again, within the minute.
  const std::size_t expected[] = {36, 22, 20, 21};
  // 50 + 1 - 15 = 36, then 36 + 1 - 15 = 22, then 23 is only 3 too many and gives 20. That pruning
  // was not a full batch, so the next one has to wait for its minute and the fourth entry stays:
  // 21.
  for (std::size_t after : expected) {
    now += std::chrono::seconds(1);
    recorder.record(std::nullopt, std::string("AI panel"), "tool", "", true);
    recorder.flush();
    EXPECT_EQ(count(), after);
  }
  // The next minute's pruning; the newest entries are kept.
  now += std::chrono::seconds(60);
  recorder.record(std::nullopt, std::string("AI panel"), "tool", "last", true);
  recorder.flush();
  const auto entries = db->auditLog(1000);
  ASSERT_EQ(entries.size(), 20u);
  EXPECT_EQ(entries.front().detail, "last");
  // Of the 20 kept, five were recorded by this test, so 15 of the earlier ones remain. These are
  // numbers 35 to 49, and the oldest comes last.
  EXPECT_EQ(entries.back().detail, "35");
}

TEST(AuditRecorderTest, EntriesAreWrittenInBatchesOffTheCallersPathAndAllByTheEnd) {
  quenvale::testing::TempFolder folder;
  auto db = quenvale::AppDatabase::openShared(folder.path());
  {
    // The inner block ends the recorder's life before the last count, which is how its destructor
    // is put to the test.
    AuditRecorder recorder(db);
    // While the store's writer is held by another write, calls record without waiting for it.
    std::promise<void> held, release;
    std::thread writer([&] {
      db->dbWriter().write([&](quenvale::Database&) {
        held.set_value();
        release.get_future().wait();
      });
    });
    held.get_future().wait();
    // The release comes only after this loop, so a record() that waited for the writer would never
    // let the test get that far.
    for (int i = 0; i < 500; ++i) recorder.record(std::nullopt, std::nullopt, "tool", std::to_string(i), true);
    release.set_value();
    writer.join();
    recorder.flush();
    EXPECT_EQ(db->auditLog(1000).size(), 500u);
    // At most one entry went before the held write; the rest waited for it together.
    EXPECT_LE(recorder.batches(), 2u);
    // No flush follows on purpose: these 300 entries have to be written by the destructor, which
    // makes 800 with the 500 before.
    for (int i = 0; i < 300; ++i) recorder.record(std::nullopt, std::nullopt, "tool", "late", true);
  }
  // The recorder writes what it still holds before it goes.
  EXPECT_EQ(db->auditLog(1000).size(), 800u);
}

}  // namespace
}  // namespace mailapi::testing
