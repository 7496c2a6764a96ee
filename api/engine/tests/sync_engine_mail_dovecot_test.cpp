// Reading a message whose body is not stored yet: the mail service has the sync engine fetch it
// from the test Dovecot.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "api/engine/sync_engine_mail.hpp"
#include "api/service/mail_service.hpp"
#include "core/sync/tests/dovecot_host.hpp"
#include "core/sync/tests/engine_support.hpp"

namespace mailapi {
namespace {

using namespace quenvale;

// A pool user of the test Dovecot that no other test uses.
constexpr int poolIndex = 117;

TEST(SyncEngineMailTest, ReadingAMessageFetchesItsBodyFromTheServer) {
  // No bodies fetched ahead by the pull: the read has to ask for it.
  engine_testing::Harness harness(AppDatabase::inMemory(), SyncEngine::Window{300, 100, 0, 200});
  const Account account = harness.addAccount(poolIndex, engine_testing::Extensions::qresync);
  const std::string name = sync_testing::uniqueName("API");
  const Mailbox folder =
      engine_testing::run(harness.io, harness.engine->createMailbox(name, *account.id, std::nullopt));
  engine_testing::Maildir(poolIndex).deliver(name, 1);
  engine_testing::run(harness.io, harness.engine->syncMailboxNow(*harness.db->mailbox(*folder.id), account));
  const auto id = harness.db->dbWriter().read([&](Database& db) {
    return db.fetchInt64("SELECT messageId FROM messageLocation WHERE mailboxId = ?", {*folder.id});
  });
  ASSERT_TRUE(id);
  ASSERT_FALSE(harness.db->message(*id)->isBodyLoaded);

  MailService service(harness.db, std::make_shared<SyncEngineMail>(harness.engine, harness.queue));
  const auto detail = engine_testing::run(harness.io, service.message(*id, 20000));
  EXPECT_NE(detail.body.find("Body of message 1."), std::string::npos) << detail.body;
  EXPECT_EQ(detail.subject, "Message 1");
  EXPECT_TRUE(harness.db->message(*id)->isBodyLoaded);

  // A message the application made itself has no server copy: the read answers without one.
  Message note = Message::make(std::nullopt, *account.id, "<local@x>", "Local", EmailAddress("Me", "me@example.test"),
                               {}, {}, std::chrono::system_clock::now(), std::nullopt, 10, false, false);
  const auto local = *harness.db->insert(note, *folder.id, std::nullopt, true, false, {}).id;
  EXPECT_EQ(engine_testing::run(harness.io, service.message(local, 100)).body, "");

  engine_testing::run(harness.io, harness.engine->deleteMailbox(*folder.id));
}

// Opening an attachment that was never downloaded: the engine fetches the part, the service reads
// its text and saves a copy.
TEST(SyncEngineMailTest, OpeningAnAttachmentDownloadsItFromTheServer) {
  const auto home = std::filesystem::temp_directory_path() / sync_testing::uniqueName("api-attachments");
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  engine_testing::Harness harness(AppDatabase::inMemory(), SyncEngine::Window{300, 100, 0, 200});
  const Account account = harness.addAccount(poolIndex, engine_testing::Extensions::qresync);
  const std::string name = sync_testing::uniqueName("APIFiles");
  const Mailbox folder =
      engine_testing::run(harness.io, harness.engine->createMailbox(name, *account.id, std::nullopt));
  const std::string message =
      "From: Ann <ann@example.test>\r\nTo: Me <me@example.test>\r\nSubject: Numbers\r\nMessage-ID: <" + name +
      "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n"
      "--b\r\nContent-Type: text/csv\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"q3.csv\"\r\n\r\ncXVhcnRlcixyZXZlbnVlClEzLDQy\r\n--b--\r\n";
  {
    engine_testing::SecondClient other(harness.io, poolIndex);
    other.with([name, message](tarnwick::IMAPServer& server) -> asio::awaitable<void> {
      tarnwick::AppendCommand command;
      command.mailboxName = name;
      command.message = message;
      co_await server.executeOnPrimaryConnection(command);
    });
  }
  engine_testing::run(harness.io, harness.engine->syncMailboxNow(*harness.db->mailbox(*folder.id), account));
  const auto id = harness.db->dbWriter().read([&](Database& db) {
    return db.fetchInt64("SELECT messageId FROM messageLocation WHERE mailboxId = ?", {*folder.id});
  });
  ASSERT_TRUE(id);
  const auto records = harness.db->attachments(*id);
  ASSERT_EQ(records.size(), 1u);

  MailService service(harness.db, std::make_shared<SyncEngineMail>(harness.engine, harness.queue));
  service.setDownloadsFolder(home / "Downloads");
  const auto content = engine_testing::run(harness.io, service.attachment(*records[0].id, 50000, true));
  EXPECT_EQ(content.text, "quarter,revenue\nQ3,42");
  EXPECT_EQ(content.savedTo, (home / "Downloads" / "q3.csv").string());
  std::ifstream saved(home / "Downloads" / "q3.csv", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()),
            "quarter,revenue\nQ3,42");

  engine_testing::run(harness.io, harness.engine->deleteMailbox(*folder.id));
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace mailapi
