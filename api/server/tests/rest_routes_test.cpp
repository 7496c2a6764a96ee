// The read-only "/v1" routes on a real store: answers, query parameters, refusals and audit.

#include <gtest/gtest.h>

#include "api/server/api_routes.hpp"
#include "api/server/tests/api_harness.hpp"
#include "api/service/tests/service_store.hpp"
#include "core/store/sync_values.hpp"

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

namespace mailapi::testing {
namespace {

using nlohmann::json;

class RESTRoutes : public ::testing::Test {
 protected:
  ServiceStore mail;
  // Uses the store and the engine of the member above, so that one must be declared first. It is
  // then also destroyed last, after the harness that shares them.
  APIHarness harness{{}, std::nullopt, mail.store, mail.engine};
  std::string token;

  void SetUp() override {
    harness.startRunning();
    token = mail.store->createAPIClient("Script", {quenvale::APIScope::read}).token;
  }
  // An empty token leaves the Authorization field out altogether, which is a different case from
  // sending a token that matches nobody.
  std::optional<ClientResponse> get(const std::string& target, const std::string& withToken) {
    return roundTrip(harness.port, "GET " + target + " HTTP/1.1\r\nHost: " + harness.authority() +
                                       (withToken.empty() ? "" : "\r\nAuthorization: Bearer " + withToken) +
                                       "\r\n\r\n");
  }
  // Reads with the fixture's own client, which may read mail. The checks do not stop the test,
  // since ASSERT macros cannot be used in a function that returns a value.
  json getJson(const std::string& target) {
    auto response = get(target, token);
    EXPECT_EQ(response->status, 200) << target << " " << response->body;
    EXPECT_EQ(response->header("Content-Type"), "application/json");
    return json::parse(response->body);
  }
  // Gives the newest entry only, so it has to be read before another audited request is made.
  quenvale::AuditEntry lastAudit() { return harness.auditLog(1).front(); }
};

TEST_F(RESTRoutes, AccountsSummaryAndConversations) {
  EXPECT_EQ(getJson("/v1/accounts")[0]["email"], "a@example.org");
  EXPECT_EQ(lastAudit().action, "GET /v1/accounts");
  EXPECT_EQ(lastAudit().detail, "");
  EXPECT_TRUE(lastAudit().succeeded);
  EXPECT_EQ(getJson("/v1/summary").size(), 8u);
  // Asked with the id of the reply, the route gives the whole conversation, with the message it
  // answers first. The audit entry keeps the path as it was asked for.
  const auto thread = getJson("/v1/threads/" + std::to_string(mail.reply));
  ASSERT_EQ(thread.size(), 2u);
  EXPECT_EQ(thread[0]["id"], mail.plan);
  EXPECT_EQ(lastAudit().action, "GET /v1/threads/" + std::to_string(mail.reply));
  EXPECT_EQ(getJson("/v1/messages/" + std::to_string(mail.reply))["subject"], "Re: Project plan");
}

TEST_F(RESTRoutes, MessageSearchParameters) {
  struct Case {
    std::string query;
    std::size_t items;
    std::string detail;
  };
  // A limit of 0 is raised to 1, and one that is no number is ignored. Of a repeated parameter the
  // first counts, as limit=2&limit=4 gives two items. Only lower-case "true" turns conversations
  // on, folding four inbox messages into three. The audit detail lists the decoded parameters
  // sorted by name, including the ignored ones.
  const Case cases[] = {
      {"", 5, ""},
      {"?limit=0", 1, "limit=0"},
      {"?limit=1000", 5, "limit=1000"},
      {"?limit=two", 5, "limit=two"},
      {"?limit=2&limit=4", 2, "limit=2 limit=4"},
      {"?q=Project&account=x", 2, "account=x q=Project"},
      {"?q=project+plan", 2, "q=project plan"},
      {"?mailbox=inbox&conversations=TRUE", 4, "conversations=TRUE mailbox=inbox"},
      {"?mailbox=inbox&conversations=true", 3, "conversations=true mailbox=inbox"},
      {"?mailbox_id=" + std::to_string(mail.allMail), 1, "mailbox_id=" + std::to_string(mail.allMail)},
  };
  for (const auto& c : cases) {
    const auto items = getJson("/v1/messages" + c.query);
    EXPECT_EQ(items.size(), c.items) << c.query;
    EXPECT_EQ(lastAudit().detail, c.detail) << c.query;
  }
  // The capitals left the switch off, so the items are plain messages without a count for their
  // thread.
  EXPECT_FALSE(getJson("/v1/messages?conversations=TRUE")[0].contains("threadCount"));
}

TEST_F(RESTRoutes, Failures) {
  auto response = get("/v1/messages/987654", token);
  EXPECT_EQ(response->status, 400);
  EXPECT_EQ(response->body, R"({"error":"Not found: message 987654"})");
  // The detail is made of the parameters, an arrow and the error. This request has no parameters,
  // so the text begins with the space before the arrow.
  EXPECT_EQ(lastAudit().detail, " \u2192 Not found: message 987654");
  EXPECT_FALSE(lastAudit().succeeded);

  response = get("/v1/messages?mailbox=nowhere", token);
  EXPECT_EQ(response->status, 400);
  EXPECT_TRUE(lastAudit().detail.starts_with("mailbox=nowhere \u2192 Unknown mailbox")) << lastAudit().detail;

  // A NUL in the search text is the tool's own error, not the full-text index's.
  response = get("/v1/messages?q=in%00voice", token);
  EXPECT_EQ(response->status, 400);
  EXPECT_EQ(response->body, R"({"error":"`q` can't hold a NUL character."})");

  // A non-numeric id is answered before the guard, even for a foreign Host.
  response = roundTrip(harness.port, "GET /v1/messages/abc HTTP/1.1\r\nHost: evil.example\r\n\r\n");
  EXPECT_EQ(response->status, 400);
  const auto audited = harness.auditLog(100).size();
  EXPECT_EQ(get("/v1/accounts", "")->status, 401);
  EXPECT_EQ(get("/v1/accounts", "kv_unknown")->status, 401);
  EXPECT_EQ(harness.auditLog(100).size(), audited);  // no audit without a client
  // Unlike the tool endpoint, these routes do not report an unknown token to onRejected.
  EXPECT_TRUE(harness.rejected().empty());
}

TEST_F(RESTRoutes, EveryRouteNeedsMailRead) {
  // Leaves out the first scope of the list, so mail.read has to stay in first place there.
  // Otherwise this client could read mail and the refusals below would not come.
  std::vector<quenvale::APIScope> allButRead(std::begin(quenvale::allAPIScopes) + 1, std::end(quenvale::allAPIScopes));
  const auto other = mail.store->createAPIClient("Almost", allButRead).token;
  const std::string id = std::to_string(mail.plan);
  const std::vector<std::string> routes = {"/v1/accounts",      "/v1/messages", "/v1/messages/" + id,
                                           "/v1/threads/" + id, "/v1/summary",  "/v1/attachments/" + id};
  for (const auto& route : routes) {
    // The message's id also serves for the attachment route. No such attachment has to exist,
    // because the scope is checked before anything is looked up.
    const auto response = get(route, other);
    EXPECT_EQ(response->status, 403) << route;
    EXPECT_EQ(response->body, R"({"error":"This client may not read mail."})");
    EXPECT_EQ(lastAudit().action, "GET " + route);
    EXPECT_EQ(lastAudit().detail, "denied: needs mail.read");
  }
}

TEST_F(RESTRoutes, AttachmentBytes) {
  quenvale::testing::TempFolder files;
  // The length is given because the bytes contain a NUL, at which a plain C string would end: 8 +
  // 1 + 1 + 7 = 17.
  const std::string pdfBytes("%PDF-1.4\0\xff binary", 17);
  std::vector<quenvale::SyncedAttachment> records = {
      {"Rechnung M\u00e4rz.pdf", "application/pdf", 17, std::nullopt, false, "2", "base64"},
      {"blob", "", 3, std::nullopt, false, "3", "base64"},
      {"evil.txt", "text/plain\r\nSet-Cookie: a=b", 3, std::nullopt, false, "4", "base64"},
  };
  mail.store->replaceAttachments(records, mail.plan);
  // Read back because the engine and the routes go by the ids that the store gave out.
  const auto stored = mail.store->attachments(mail.plan);
  ASSERT_EQ(stored.size(), 3u);
  const std::string bytes[] = {pdfBytes, "abc", "xyz"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto path = files.path() / stored[i].filename;
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before any request asks for them.
    std::ofstream(path, std::ios::binary) << bytes[i];
    mail.engine->attachmentFiles[*stored[i].id] = path;
  }

  const auto pdfId = std::to_string(*stored[0].id);
  auto response = get("/v1/attachments/" + pdfId, token);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, pdfBytes);
  EXPECT_EQ(response->header("Content-Type"), "application/pdf");
  EXPECT_EQ(response->header("Content-Length"), "17");
  EXPECT_EQ(response->header("Content-Disposition"), guard::contentDisposition("Rechnung M\u00e4rz.pdf"));
  EXPECT_EQ(lastAudit().action, "GET /v1/attachments/" + pdfId);
  EXPECT_EQ(lastAudit().detail, "Rechnung M\u00e4rz.pdf");
  EXPECT_TRUE(lastAudit().succeeded);

  // No type, or a type that would add header fields of the mail's choosing: octet-stream.
  for (std::size_t i : {1u, 2u}) {
    response = get("/v1/attachments/" + std::to_string(*stored[i].id), token);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->header("Content-Type"), "application/octet-stream");
    EXPECT_FALSE(response->header("Set-Cookie"));
  }

  response = get("/v1/attachments/987654", token);
  // A missing attachment is a 404, while a missing message is a 400. Its audit detail is the error
  // alone, without an arrow.
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, R"({"error":"Not found: attachment 987654"})");
  EXPECT_EQ(lastAudit().detail, "Not found: attachment 987654");
  EXPECT_FALSE(lastAudit().succeeded);

  // The engine cannot fetch it, then the cached file went away: 500 with the reason.
  mail.engine->attachmentFiles.erase(*stored[1].id);
  response = get("/v1/attachments/" + std::to_string(*stored[1].id), token);
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(response->body, R"({"error":"The Internet connection appears to be offline."})");
  // The engine still names this path, so it reports success and the failure comes only when the
  // route opens the file.
  std::filesystem::remove(files.path() / "evil.txt");
  response = get("/v1/attachments/" + std::to_string(*stored[2].id), token);
  EXPECT_EQ(response->status, 500);
  EXPECT_FALSE(lastAudit().succeeded);
}

TEST_F(RESTRoutes, OneClientsReadsTakeOneThreadAndLeaveTheOthersToOtherClients) {
  quenvale::testing::TempFolder files;
  mail.store->replaceAttachments({{"a.txt", "text/plain", 3, std::nullopt, false, "2", "base64"}}, mail.plan);
  const auto id = *mail.store->attachments(mail.plan).front().id;
  std::ofstream(files.path() / "a.txt") << "abc";
  mail.engine->attachmentFiles[id] = files.path() / "a.txt";
  // Each download holds the thread it runs on until released (as a long read of the store does).
  std::mutex mutex;
  std::condition_variable changed;
  int holding = 0;
  bool released = false;
  // Each download adds itself to the count, wakes the test and then blocks its thread. Once
  // released is set it stays set, so a download that starts later passes straight through.
  mail.engine->whileDownloading = [&] {
    std::unique_lock lock(mutex);
    ++holding;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  const auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  };
  const auto other = mail.store->createAPIClient("Other", {quenvale::APIScope::read}).token;
  // The script's two reads would hold both of the pool's threads if they ran side by side.
  auto first = std::async(std::launch::async, [&] { return get("/v1/attachments/" + std::to_string(id), token); });
  {
    std::unique_lock lock(mutex);
    // The first read must be inside its download before the second is sent, or it would be open
    // which of them holds the thread.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return holding == 1; }));
  }
  auto second = std::async(std::launch::async, [&] { return get("/v1/attachments/" + std::to_string(id), token); });
  auto answer = std::async(std::launch::async, [&] { return get("/v1/accounts", other); });
  // With two threads in the pool and one held, the other client is answered only if the script's
  // second read waits its turn without a thread.
  const bool otherFirst = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  int held = 0;
  {
    std::lock_guard lock(mutex);
    held = holding;
  }
  // Both findings were taken down first, and the downloads are let go before any check, because
  // get() on the two reads would otherwise wait for ever.
  release();
  EXPECT_TRUE(otherFirst) << "the other client's read waited for the script's";
  EXPECT_EQ(held, 1) << "the script's second read ran beside its first";
  EXPECT_EQ(answer.get()->status, 200);
  EXPECT_EQ(first.get()->body, "abc");
  EXPECT_EQ(second.get()->body, "abc");
}

TEST(QueryItems, Decoding) {
  using Items = std::vector<std::pair<std::string, std::string>>;
  // A plus becomes a space, percent codes are decoded, a name without "=" gets an empty value and
  // the empty part between two "&" is skipped. The cut-off "%2" stays as it is.
  EXPECT_EQ(queryItems("q=caf%C3%A9+bar&x&&y=%2"), (Items{{"q", "caf\u00e9 bar"}, {"x", ""}, {"y", "%2"}}));
  EXPECT_EQ(queryItems(""), Items{});
  // A code that is not hexadecimal is kept as text and does not stop the decoding: %41 becomes A,
  // %zz remains.
  EXPECT_EQ(queryItems("a=%41%zz"), (Items{{"a", "A%zz"}}));
}

}  // namespace
}  // namespace mailapi::testing
