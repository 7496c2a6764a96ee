// The tools over the demo accounts with the application's real sync engine and mail sender:
// nothing they do looks up a host name or opens a connection. This program puts its own
// getaddrinfo and connect before the C library's (a program's own definitions come first), so
// that it sees every look-up and connection attempt, and lets none of them out.

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>

#include "api/engine/sync_engine_mail.hpp"
#include "api/service/mail_service.hpp"
#include "api/tools/mcp_tools.hpp"
#include "core/offline/mail_sender.hpp"
#include "core/sample/sample_data.hpp"
#include "core/store/tests/ground/temp_folder.hpp"
#include "core/sync/tests/engine_support.hpp"

namespace {
std::atomic<int> lookups{0};
std::atomic<int> connections{0};
// Guards the set only; the counters are atomic because look-ups and connects may come from
// different threads.
std::mutex namesMutex;
std::set<std::string> names;
}  // namespace

// The node may be null when only a service is asked for; it is then recorded as an empty name,
// since a std::string cannot be built from null. The result pointer stays untouched, as the error
// code tells the caller there is no list.
extern "C" int getaddrinfo(const char* node, const char*, const struct addrinfo*, struct addrinfo**) {
  ++lookups;
  std::lock_guard lock(namesMutex);
  names.insert(node ? node : "");
  return EAI_NONAME;
}

extern "C" int connect(int, const struct sockaddr*, socklen_t) {
  ++connections;
  // Asio takes the reason for a failed connect from errno, so it has to be set before returning
  // -1.
  errno = ECONNREFUSED;
  return -1;
}

namespace mailapi {
namespace {

using namespace quenvale;
using nlohmann::json;

TEST(DemoIsolation, TheHooksSeeWhatTheEngineWouldDo) {
  const int before = lookups;
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  std::error_code error;
  resolver.resolve(std::string(SampleData::workHost), "993", error);
  EXPECT_TRUE(error);
  EXPECT_EQ(lookups, before + 1);
  const int connectsBefore = connections;
  asio::ip::tcp::socket socket(io);
  // The address is numeric, so this raises the connection count and leaves the look-ups alone.
  socket.connect({asio::ip::make_address("192.0.2.1"), 993}, error);
  EXPECT_TRUE(error);
  EXPECT_EQ(connections, connectsBefore + 1);
}

TEST(DemoIsolation, NoToolReachesTheNetworkForDemoMail) {
  engine_testing::Harness harness(AppDatabase::inMemory());
  SampleData::build(*harness.db, std::chrono::system_clock::now());
  auto engine = harness.engine;
  // The lambdas copy the shared engine pointer, so the engine lives at least as long as the
  // sender.
  auto sender = std::make_shared<MailSender>(MailSender::Environment{
      harness.db, [engine](const Account& a) { return engine->session(a); },
      [](Account) -> asio::awaitable<LoginCredential> { co_return LoginCredential::password("demo", "demo"); }, nullptr,
      [engine](Account a, Mailbox box) -> asio::awaitable<void> { co_await engine->syncMailboxNow(box, a); },
      []() -> asio::awaitable<void> { co_return; }, harness.io.get_executor(), SubmissionSettings{}});
  MailService service(harness.db, std::make_shared<SyncEngineMail>(harness.engine, harness.queue, sender));
  quenvale::testing::TempFolder downloadsFolder;
  const auto downloads = std::filesystem::path(downloadsFolder.path()) / "Downloads";
  service.setDownloadsFolder(downloads);
  MCPTools tools(service);
  // A tool's exception becomes its text, so a refused call does not end the test: only network use
  // is judged. Where the answer is parsed as JSON, an error text makes the parse throw and the
  // test fail.
  const auto call = [&](const std::string& name, const json& arguments) -> std::string {
    try {
      const auto items = engine_testing::run(harness.io, tools.call(name, arguments, "client 1"));
      return items[0]["text"];
    } catch (const std::exception& error) {
      return error.what();
    }
  };

  // Taken after the setup, so that only what the tools do is measured. If the other test ran
  // first, both counters already stand at 1 or more.
  const int lookupsBefore = lookups, connectionsBefore = connections;
  const auto found = json::parse(call("search_emails", {{"limit", 200}}));
  ASSERT_FALSE(found.empty());
  std::vector<std::int64_t> ids, attachments;
  for (const auto& item : found) {
    ids.push_back(item["id"]);
    const auto message = json::parse(call("read_email", {{"id", item["id"]}}));
    for (const auto& attachment : message["attachments"]) attachments.push_back(attachment["id"]);
  }
  // Makes sure the download loop below has something to fetch; with an empty list it would pass
  // without trying.
  ASSERT_GE(attachments.size(), 3u);
  for (const auto id : attachments) call("get_attachment", {{"id", id}, {"save", true}});
  call("read_thread", {{"id", ids[0]}});
  call("list_accounts", json::object());
  call("get_inbox_summary", json::object());
  call("mark_emails", {{"ids", ids}, {"action", "read"}});
  call("mark_emails", {{"ids", {ids[0]}}, {"action", "flag"}});
  // Archiving and trashing use the second and third messages, so the first stays in place for the
  // drafts and the reply below.
  call("move_emails", {{"ids", {ids[1]}}, {"to", "archive"}});
  call("trash_emails", {{"ids", {ids[2]}}});
  call("create_draft", {{"subject", "Re"}, {"body", "B"}, {"reply_to_id", ids[0]}});
  call("create_draft", {{"subject", "Fwd"}, {"body", "B"}, {"forward_id", ids[0]}});
  call("send_email", {{"to", "someone@example.org"}, {"subject", "S"}, {"body", "B"}, {"reply_to_id", ids[0]}});

  std::lock_guard lock(namesMutex);
  // The streamed text is evaluated only when the check fails, so the set is not dereferenced while
  // it is empty. The name shown is the first in sort order, not the latest.
  EXPECT_EQ(lookups, lookupsBefore) << "looked up: " << *names.begin();
  EXPECT_EQ(connections, connectionsBefore);
}

}  // namespace
}  // namespace mailapi
