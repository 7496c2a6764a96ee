// The mail service over the real sync engine and mail sender, against the test Dovecot and SMTP
// sink: reading a message whose body is not stored yet fetches it; a draft is appended to Drafts
// and found again by its id; a confirmed message reaches the sink and its copy is filed in Sent.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "api/engine/sync_engine_mail.hpp"
#include "api/service/mail_service.hpp"
#include "core/offline/mail_sender.hpp"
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

/// The message the SMTP sink stored whose bytes hold the marker (the sink writes it a moment later).
std::string sinkReceived(const std::string& marker) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (const auto& entry : std::filesystem::directory_iterator(kestovar::testing::peers().smtpOutDir)) {
      if (entry.path().extension() != ".eml") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (bytes.find(marker) != std::string::npos) return bytes;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

TEST(SyncEngineMailTest, DraftsAreSavedOnTheServerAndConfirmedMailIsSent) {
  engine_testing::Harness harness(AppDatabase::inMemory());
  const Account account = harness.addAccount(poolIndex, engine_testing::Extensions::qresync);
  const auto& user = kestovar::testing::peers().pool.at(poolIndex);
  // Folders of their own, given the roles the sender files into.
  auto roleFolder = [&](const char* stem, const char* role) {
    const Mailbox box = engine_testing::run(
        harness.io, harness.engine->createMailbox(sync_testing::uniqueName(stem), *account.id, std::nullopt));
    harness.db->dbWriter().write([&](Database& db) {
      db.execute("UPDATE mailbox SET role = ? WHERE id = ?", {std::string(role), *box.id});
    });
    return *harness.db->mailbox(*box.id);
  };
  const Mailbox drafts = roleFolder("Drafts", "drafts");
  const Mailbox sent = roleFolder("Sent", "sent");

  auto engine = harness.engine;
  auto sender = std::make_shared<MailSender>(MailSender::Environment{
      harness.db, [engine](const Account& a) { return engine->session(a); },
      [user](Account) -> asio::awaitable<LoginCredential> {
        co_return LoginCredential::password(user.user, user.password);
      },
      nullptr, [engine](Account a, Mailbox box) -> asio::awaitable<void> { co_await engine->syncMailboxNow(box, a); },
      []() -> asio::awaitable<void> { co_return; }, harness.io.get_executor(),
      SubmissionSettings{kestovar::testing::peers().caFile}});
  MailService service(harness.db, std::make_shared<SyncEngineMail>(harness.engine, harness.queue, sender));

  const std::string marker = sync_testing::uniqueName("marker");
  MailService::Composition draft{"to@example.test", {}, "Draft " + marker, "Text " + marker};
  draft.extras.files = {{"notes.txt", "attached " + marker}};
  const auto saved = engine_testing::run(harness.io, service.createDraft(draft));
  EXPECT_EQ(saved.account, account.email);
  ASSERT_TRUE(saved.id);
  EXPECT_EQ(harness.db->message(*saved.id)->subject, "Draft " + marker);

  MailService::Composition mail{"To <to@example.test>", {}, "Mail " + marker, "Text " + marker};
  mail.extras.bcc = "hidden@example.test";
  const auto preview = engine_testing::run(harness.io, service.sendEmail(mail, false));
  EXPECT_EQ(preview.bcc, std::vector<std::string>{"hidden@example.test"});
  engine_testing::run(harness.io, service.sendEmail(mail, true));
  const auto submitted = sinkReceived("Mail " + marker);
  ASSERT_FALSE(submitted.empty());
  // The preview before it submitted nothing: the sink holds one message with the marker.
  int copies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kestovar::testing::peers().smtpOutDir)) {
    if (entry.path().extension() != ".eml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.find("Mail " + marker) != std::string::npos) ++copies;
  }
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(submitted.find("\r\nBcc:"), std::string::npos);
  const auto filed = harness.db->dbWriter().read([&](Database& db) {
    return db.fetchInt64(
        "SELECT COUNT(*) FROM messageLocation l JOIN message m ON m.id = l.messageId "
        "WHERE l.mailboxId = ? AND m.subject = ?",
        {*sent.id, "Mail " + marker});
  });
  EXPECT_EQ(filed, 1);

  // Folders with a role cannot be deleted: take the roles back first.
  harness.db->dbWriter().write([&](Database& db) {
    db.execute("UPDATE mailbox SET role = NULL WHERE id IN (?, ?)", {*drafts.id, *sent.id});
  });
  engine_testing::run(harness.io, harness.engine->deleteMailbox(*drafts.id));
  engine_testing::run(harness.io, harness.engine->deleteMailbox(*sent.id));
}

}  // namespace
}  // namespace mailapi
