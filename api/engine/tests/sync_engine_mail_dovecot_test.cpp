// Reading a message whose body is not stored yet: the mail service has the sync engine fetch it
// from the test Dovecot.

#include <gtest/gtest.h>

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

  MailService service(harness.db, std::make_shared<SyncEngineMail>(harness.engine, harness.queue, nullptr));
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

}  // namespace
}  // namespace mailapi
