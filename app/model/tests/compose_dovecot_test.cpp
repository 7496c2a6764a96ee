// Composing and sending against the test Dovecot and SMTP sink: an undone send never reaches
// the sink, a send that is not undone reaches the sink and Sent after its delay or at once on
// "Send", a quick reply marks its original answered on the server, and a draft saved twice
// stays one draft, gone once it is sent, also when a kill cut one of its saves short.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/model/compose/compose_ops.hpp"
#include "app/model/compose/compose_session.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/start/launch_services.hpp"
#include "app/model/tests/fakes.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "core/offline/mail_sender.hpp"
#include "core/offline/server_side_actions.hpp"
#include "core/support/crypto.hpp"
#include "core/sync/tests/engine_support.hpp"
#include "mailproto/server/tests/loopback_proxy.hpp"

namespace kestovar::testing {
namespace compose_dovecot_test {

using quenvale::MailboxRole;
using quenvale::engine_testing::Harness;
using quenvale::engine_testing::SecondClient;

/// Whether the sink stored a message holding the marker, looking `attempts` times 50 ms apart.
bool sinkHolds(const std::string& marker, int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    for (const auto& entry : std::filesystem::directory_iterator(peers().smtpOutDir)) {
      if (entry.path().extension() != ".eml") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      if (bytes.str().find(marker) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

/// The model's mail server: the real sender over IMAP sessions of its own, on a service thread.
class SenderServer : public MailServerService {
 public:
  /// `plainPort`: the IMAP sessions go there in plain text (a relay in front of the server)
  /// instead of to the server over TLS.
  SenderServer(std::shared_ptr<quenvale::AppDatabase> db, int poolIndex, std::optional<int> plainPort = std::nullopt)
      : user_(peers().pool.at(poolIndex)), plainPort_(plainPort) {
    auto source = [this](const quenvale::Account&) { return session(); };
    auto actions = std::make_shared<quenvale::ServerSideActions>(db, source);
    sender_ = std::make_shared<quenvale::MailSender>(quenvale::MailSender::Environment{
        db, source,
        [user = user_](quenvale::Account) -> asio::awaitable<quenvale::LoginCredential> {
          co_return quenvale::LoginCredential::password(user.user, user.password);
        },
        actions, [](quenvale::Account, quenvale::Mailbox) -> asio::awaitable<void> { co_return; },
        []() -> asio::awaitable<void> { co_return; }, service_.io.get_executor(),
        quenvale::SubmissionSettings{peers().caFile}});
  }

  asio::awaitable<void> send(quenvale::OutgoingMessage message) override {
    co_await sendReporting(std::move(message), {});
  }
  asio::awaitable<void> sendReporting(quenvale::OutgoingMessage message, SendProgress progress) override {
    ++sends;
    asio::any_io_executor executor = service_.io.get_executor();
    co_await asio::co_spawn(executor, sendOn(sender_, std::move(message), std::move(progress)), asio::use_awaitable);
  }
  asio::awaitable<void> fileSentCopy(std::int64_t accountId, std::string messageId, std::string bytes) override {
    asio::any_io_executor executor = service_.io.get_executor();
    co_await asio::co_spawn(executor, fileOn(sender_, accountId, std::move(messageId), std::move(bytes)),
                            asio::use_awaitable);
  }
  asio::awaitable<std::optional<std::int64_t>> saveDraft(quenvale::OutgoingMessage message,
                                                         std::optional<std::int64_t> replacing) override {
    asio::any_io_executor executor = service_.io.get_executor();
    co_return co_await asio::co_spawn(executor, saveOn(sender_, std::move(message), replacing), asio::use_awaitable);
  }
  asio::awaitable<void> deleteDraft(std::int64_t uid, std::int64_t accountId) override {
    asio::any_io_executor executor = service_.io.get_executor();
    co_await asio::co_spawn(executor, deleteOn(sender_, uid, accountId), asio::use_awaitable);
  }
  asio::awaitable<void> deleteSentDraft(std::optional<std::int64_t> uid, std::int64_t accountId,
                                        std::optional<std::string> messageId) override {
    asio::any_io_executor executor = service_.io.get_executor();
    co_await asio::co_spawn(executor, deleteSentOn(sender_, uid, accountId, std::move(messageId)), asio::use_awaitable);
  }
  asio::awaitable<void> syncMailboxNow(quenvale::Mailbox, quenvale::Account) override { co_return; }
  asio::awaitable<void> checkLogin(quenvale::Account, std::string) override { co_return; }
  asio::awaitable<void> checkLogin(quenvale::Account, quenvale::OAuthTokens) override { co_return; }
  asio::awaitable<void> syncAfterCurrent(quenvale::Account) override { co_return; }
  asio::awaitable<void> updatePassword(std::string, quenvale::Account) override { co_return; }
  asio::awaitable<void> updateTokens(quenvale::OAuthTokens, quenvale::Account) override { co_return; }
  asio::awaitable<bool> backfill(quenvale::Account, std::int64_t) override { co_return false; }

  std::atomic<int> sends{0};

 private:
  // The sender's work runs on the service thread, started there from these named coroutines.
  static asio::awaitable<void> sendOn(std::shared_ptr<quenvale::MailSender> sender, quenvale::OutgoingMessage message,
                                      SendProgress progress) {
    quenvale::MailSender::Progress told{std::move(progress.contentStarting), std::move(progress.contentEnding),
                                        std::move(progress.delivered)};
    co_await sender->send(std::move(message), std::move(told));
  }
  static asio::awaitable<void> fileOn(std::shared_ptr<quenvale::MailSender> sender, std::int64_t accountId,
                                      std::string messageId, std::string bytes) {
    co_await sender->fileSentCopy(accountId, std::move(messageId), std::move(bytes));
  }
  static asio::awaitable<std::optional<std::int64_t>> saveOn(std::shared_ptr<quenvale::MailSender> sender,
                                                             quenvale::OutgoingMessage message,
                                                             std::optional<std::int64_t> replacing) {
    co_return co_await sender->saveDraft(std::move(message), replacing);
  }
  static asio::awaitable<void> deleteOn(std::shared_ptr<quenvale::MailSender> sender, std::int64_t uid,
                                        std::int64_t accountId) {
    co_await sender->deleteDraft(uid, accountId);
  }
  static asio::awaitable<void> deleteSentOn(std::shared_ptr<quenvale::MailSender> sender,
                                            std::optional<std::int64_t> uid, std::int64_t accountId,
                                            std::optional<std::string> messageId) {
    co_await sender->deleteSentDraft(uid, accountId, std::move(messageId));
  }
  std::shared_ptr<quenvale::AccountIMAPSession> session() {
    if (session_) return session_;
    quenvale::CredentialSource source = [user = user_]() -> asio::awaitable<quenvale::LoginCredential> {
      co_return quenvale::LoginCredential::password(user.user, user.password);
    };
    const auto login = plainPort_ ? quenvale::IMAPSessionLogin{peers().host, *plainPort_,
                                                               quenvale::MailTransportSecurity::plainText, source}
                                  : quenvale::IMAPSessionLogin{peers().host, peers().imapsPort,
                                                               quenvale::MailTransportSecurity::implicitTLS, source};
    session_ = quenvale::makeAccountIMAPSession(service_.io.get_executor(), login,
                                                quenvale::IMAPServerSurroundings{peers().caFile});
    return session_;
  }

  PeerUser user_;
  std::optional<int> plainPort_;
  ServiceThread service_;
  std::shared_ptr<quenvale::AccountIMAPSession> session_;
  std::shared_ptr<quenvale::MailSender> sender_;
};

class ComposeRoads : public MainLoopTest {
 protected:
  /// `store`: the store's folder, when a process to kill shares it; `plainPort`: where the
  /// sender's IMAP sessions go (see SenderServer). A store that holds the account already (made by
  /// the test that started this process) is used as it is, without a pass.
  explicit ComposeRoads(int poolIndex, std::optional<std::filesystem::path> store = std::nullopt,
                        std::optional<int> plainPort = std::nullopt)
      : pool(poolIndex),
        harness(store ? quenvale::AppDatabase::openShared(*store) : quenvale::AppDatabase::inMemory()),
        reused(!harness.db->accounts().empty()),
        account(reused ? harness.db->accounts().front()
                       : harness.addAccount(poolIndex, quenvale::engine_testing::Extensions::qresync)) {
    clock = std::make_shared<FakeClock>(*main_, std::chrono::system_clock::now());
    AppModel::Environment env;
    env.main = main_.get();
    env.clock = clock;
    env.settings = Settings::inMemory();
    model = AppModel::create(harness.db, env);
    model->setServices(std::make_shared<RecordingSync>(), nullptr);
    server = std::make_shared<SenderServer>(harness.db, pool, plainPort);
    model->mailServer = server;
    messages = MessageOps::make(model, nullptr, nullptr);
    ops = ComposeOps::make(model, messages, nullptr, nullptr);
    if (store) ops->keptFolder = *store / "kept";
    if (reused) {
      model->accounts = harness.db->accounts();
      model->mailboxes = harness.db->mailboxes();
    } else {
      syncAccount();
    }
  }
  ~ComposeRoads() override {
    ops.reset();
    messages.reset();
    model.reset();
    runUntilIdle();
  }

  void syncAccount() {
    quenvale::engine_testing::run(harness.io, harness.engine->sync(account));
    model->accounts = harness.db->accounts();
    model->mailboxes = harness.db->mailboxes();
  }
  quenvale::OutgoingMessage outgoing(const std::string& subject) {
    return quenvale::OutgoingMessage(*account.id, {quenvale::EmailAddress("friend@example.test")}, {}, {}, subject,
                                     "Text of " + subject + "\n", {}, std::nullopt, {}, std::nullopt);
  }
  /// How many messages of a server folder have this subject (and the flag, when asked).
  std::int64_t onServer(const std::string& folder, const std::string& subject,
                        std::optional<tarnwick::SearchCriteria> flag = std::nullopt) {
    SecondClient other(harness.io, pool);
    std::int64_t found = 0;
    other.with([&](tarnwick::IMAPServer& imap) -> asio::awaitable<void> {
      co_await imap.examineMailbox(folder);
      const std::optional<tarnwick::MessageIdentifierSet<tarnwick::UID>> everything;
      std::vector<tarnwick::SearchCriteria> criteria = {tarnwick::SearchCriteria::subject(subject),
                                                        tarnwick::SearchCriteria::undeleted()};
      if (flag) criteria.push_back(*flag);
      found = (co_await imap.search(everything, criteria)).count();
    });
    return found;
  }
  /// Moves the clock in the send tasks' steps, letting the main loop run and the server answer.
  void advance(std::chrono::milliseconds by) {
    for (auto step = std::chrono::milliseconds(0); step < by; step += std::chrono::milliseconds(100)) {
      runUntilIdle();
      clock->advance(std::chrono::milliseconds(100));
      runUntilIdle();
    }
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return runOn(model->executor(), std::move(task));
  }
  void run(asio::awaitable<void> task) { runOn(model->executor(), std::move(task)); }

  int pool;
  Harness harness;
  bool reused = false;
  quenvale::Account account;
  std::shared_ptr<FakeClock> clock;
  std::shared_ptr<AppModel> model;
  std::shared_ptr<SenderServer> server;
  std::shared_ptr<MessageOps> messages;
  std::shared_ptr<ComposeOps> ops;
};

class UndoSendRoad : public ComposeRoads {
 protected:
  UndoSendRoad() : ComposeRoads(148) {}
};

TEST_F(UndoSendRoad, AnUndoneSendNeverLeavesAndOneNotUndoneReachesTheSinkAndSent) {
  const std::string undone = uniqueSubject("undone");
  ops->send(outgoing(undone), 5, draftWith("undone"));
  advance(std::chrono::milliseconds(2000));
  ASSERT_TRUE(model->notice.peek());
  model->notice.peek()->action();  // Undo
  advance(std::chrono::milliseconds(4000));
  EXPECT_EQ(server->sends, 0);
  ASSERT_TRUE(model->draftToReopen.peek());
  EXPECT_EQ(model->draftToReopen.peek()->id, "undone");

  const std::string kept = uniqueSubject("kept");
  ops->send(outgoing(kept), 3, draftWith("kept"));
  advance(std::chrono::milliseconds(3100));
  runUntil([&] { return ops->pendingSends.empty(); });
  runUntilIdle();
  EXPECT_EQ(model->notice.peek()->title, "Message sent");
  EXPECT_TRUE(sinkHolds(kept, 100));
  EXPECT_EQ(onServer("Sent", kept), 1);
  EXPECT_FALSE(sinkHolds(undone, 5));
  EXPECT_EQ(onServer("Sent", undone), 0);

  // "Send" on the countdown: "Sending…" at once, without buttons, and the message leaves within
  // one poll of the send task, long before its delay is over.
  const std::string now = uniqueSubject("now");
  ops->send(outgoing(now), 10, draftWith("now"));
  advance(std::chrono::milliseconds(1000));
  ASSERT_TRUE(model->notice.peek());
  const auto due = clock->now() + std::chrono::seconds(9);
  model->notice.peek()->secondaryAction();  // Send
  ASSERT_TRUE(model->notice.peek());
  EXPECT_EQ(model->notice.peek()->title, "Sending…");
  EXPECT_FALSE(model->notice.peek()->action);
  EXPECT_FALSE(model->notice.peek()->secondaryAction);
  advance(std::chrono::milliseconds(100));
  runUntil([&] { return ops->pendingSends.empty(); });
  runUntilIdle();
  EXPECT_LT(clock->now(), due);
  EXPECT_EQ(model->notice.peek()->title, "Message sent");
  EXPECT_TRUE(sinkHolds(now, 100));
  EXPECT_EQ(onServer("Sent", now), 1);
}

class ReplyRoad : public ComposeRoads {
 protected:
  ReplyRoad() : ComposeRoads(149) {}
};

TEST_F(ReplyRoad, AQuickReplyMarksTheOriginalAnsweredOnTheServer) {
  const std::string subject = uniqueSubject("question");
  {
    SecondClient other(harness.io, pool);
    other.appendToInbox(subject);
  }
  syncAccount();
  std::optional<std::int64_t> messageId;
  for (const auto& m : model->mailboxes.peek()) {
    if (m.role != MailboxRole::inbox) continue;
    for (const auto& row : harness.db->messages(quenvale::MailboxScope::mailbox(*m.id), std::nullopt, false, false,
                                                std::nullopt, quenvale::MessageSort::date, false, {}, std::nullopt, -1))
      if (row.subject == subject) messageId = row.messageId;
  }
  ASSERT_TRUE(messageId);
  run([](std::shared_ptr<ComposeOps> compose, std::int64_t id) -> asio::awaitable<bool> {
    co_await compose->quickReply(id, "Yes, see you then.");
    co_return true;
  }(ops, *messageId));
  ASSERT_TRUE(model->notice.peek());
  EXPECT_EQ(model->notice.peek()->title, "Reply sent");
  EXPECT_TRUE(sinkHolds("Re: " + subject, 100));
  EXPECT_EQ(onServer("INBOX", subject, tarnwick::SearchCriteria::answered()), 1);
  EXPECT_TRUE(harness.db->locations(*messageId).at(0).isSeen);
}

class DraftRoad : public ComposeRoads {
 protected:
  DraftRoad() : ComposeRoads(150) {}
};

TEST_F(DraftRoad, ADraftSavedTwiceIsOneDraftAndSendingItRemovesIt) {
  const std::string subject = uniqueSubject("draft");
  const auto first = run(ops->saveDraft(outgoing(subject), std::nullopt));
  ASSERT_TRUE(first);
  auto changed = outgoing(subject);
  changed.textBody = "Changed text\n";
  const auto second = run(ops->saveDraft(changed, first));
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(onServer("Drafts", subject), 1);

  // Reopened from the store and sent: the stored draft goes away.
  syncAccount();
  std::optional<std::int64_t> messageId, location;
  for (const auto& m : model->mailboxes.peek()) {
    if (m.role != MailboxRole::drafts) continue;
    for (const auto& row : harness.db->messages(quenvale::MailboxScope::mailbox(*m.id), std::nullopt, false, false,
                                                std::nullopt, quenvale::MessageSort::date, false, {}, std::nullopt, -1))
      if (row.subject == subject) {
        messageId = row.messageId;
        location = row.id;
      }
  }
  ASSERT_TRUE(messageId && location);
  quenvale::engine_testing::run(harness.io, harness.engine->loadBody(*messageId));
  const auto draft = run(ops->openDraft(*messageId, *location));
  ASSERT_TRUE(draft) << model->errorMessage.peek().value_or("");
  EXPECT_EQ(draft->draftUID, *second);
  EXPECT_EQ(draft->body.rfind("Changed text", 0), 0u);
  ops->send(outgoing(subject), 0, *draft);
  // The outcome shows once the superseded draft is gone too.
  runUntil([&] { return model->notice.peek() && !model->notice.peek()->countdown; });
  runUntilIdle();
  EXPECT_EQ(model->notice.peek()->title, "Message sent");
  EXPECT_TRUE(sinkHolds(subject, 100));
  EXPECT_EQ(onServer("Drafts", subject), 0);
  EXPECT_EQ(onServer("Sent", subject), 1);
}

// Copies of a draft stored under its own Message-ID whose UIDs the window never learnt (a save
// whose answer was lost, a failed send kept in Drafts) go when the draft is sent.
TEST_F(DraftRoad, SendingADraftRemovesTheCopiesStoredUnderItsMessageID) {
  const auto withId = [&](const std::string& subject, const std::string& id) {
    return onServer("Drafts", subject, tarnwick::SearchCriteria::header("Message-ID", id));
  };
  // A save whose answer never came: the copy is there, the window knows only the Message-ID.
  const std::string lost = uniqueSubject("draft-lost");
  auto interrupted = outgoing(lost);
  interrupted.messageId = newDraftMessageId(*model, *account.id);
  ASSERT_TRUE(run(ops->saveDraft(interrupted, std::nullopt)));
  ASSERT_EQ(withId(lost, *interrupted.messageId), 1);
  ComposeDraft unsaved;
  unsaved.id = quenvale::randomUUIDString();
  unsaved.accountId = *account.id;
  unsaved.subject = lost;
  unsaved.draftMessageId = interrupted.messageId;

  // A send that fails (no recipient) keeps the message in Drafts under the draft's Message-ID.
  auto unsendable = outgoing(lost);
  unsendable.to.clear();
  ops->send(unsendable, 0, unsaved);
  runUntil([&] { return model->notice.peek() && !model->notice.peek()->countdown; });
  runUntilIdle();
  ASSERT_EQ(model->notice.peek()->title, "The message could not be sent. It's in Drafts.");
  model->notice.peek()->action();  // Open Message
  ASSERT_TRUE(model->draftToReopen.peek());
  const ComposeDraft reopened = *model->draftToReopen.peek();
  EXPECT_EQ(reopened.draftMessageId, interrupted.messageId);
  EXPECT_EQ(onServer("Drafts", lost), 1) << "the failed send's copy replaced the lost save's";
  EXPECT_EQ(withId(lost, *interrupted.messageId), 1);

  // Sent: neither the copy at its UID nor any other under its Message-ID stays.
  model->draftToReopen = std::nullopt;
  {  // another copy whose answer was lost, beside the one at the window's UID
    SecondClient other(harness.io, pool);
    other.with([&](tarnwick::IMAPServer& imap) -> asio::awaitable<void> {
      const std::string raw = "From: <" + account.email + ">\r\nMessage-ID: " + *interrupted.messageId +
                              "\r\nSubject: " + lost + "\r\n\r\nAn earlier copy\r\n";
      const std::vector<tarnwick::Flag> flags{tarnwick::Flag::draft, tarnwick::Flag::seen};
      co_await imap.append(raw, "Drafts", flags, std::nullopt);
    });
  }
  ASSERT_EQ(withId(lost, *interrupted.messageId), 2);
  model->notice = std::nullopt;
  ops->send(outgoing(lost), 0, reopened);
  runUntil([&] { return model->notice.peek() && model->notice.peek()->title == "Message sent"; });
  runUntilIdle();
  EXPECT_TRUE(sinkHolds(lost, 100));
  EXPECT_EQ(onServer("Drafts", lost), 0);

  // A draft never saved, sent with no Message-ID of its own: nothing else in Drafts is touched.
  const std::string other = uniqueSubject("draft-other");
  ASSERT_TRUE(run(ops->saveDraft(outgoing(other), std::nullopt)));
  ComposeDraft fresh;
  fresh.id = quenvale::randomUUIDString();
  fresh.accountId = *account.id;
  model->notice = std::nullopt;
  ops->send(outgoing(uniqueSubject("draft-fresh")), 0, fresh);
  runUntil([&] { return model->notice.peek() && model->notice.peek()->title == "Message sent"; });
  runUntilIdle();
  EXPECT_EQ(onServer("Drafts", other), 1);
}

// MARK: Killed while saving a draft

namespace {

const char* const draftKillFolder = "KESTOVAR_DRAFT_KILL_FOLDER";
const char* const draftKillPort = "KESTOVAR_DRAFT_KILL_PORT";
const char* const draftKillSubject = "KESTOVAR_DRAFT_KILL_SUBJECT";

/// The store's folder: the one the killing test handed down, or a fresh one of this run.
std::filesystem::path draftKillStore() {
  if (const char* handed = std::getenv(draftKillFolder)) return handed;
  const auto folder = std::filesystem::temp_directory_path() / ("kestovar-draft-kill-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

std::optional<int> draftKillRelay() {
  if (const char* port = std::getenv(draftKillPort)) return std::stoi(port);
  return std::nullopt;
}

}  // namespace

// The process to kill shares the store and the kept folder with the test, and its IMAP sessions
// go through the test's relay.
class DraftKillRoad : public ComposeRoads {
 protected:
  DraftKillRoad() : ComposeRoads(189, draftKillStore(), draftKillRelay()) {}
  ~DraftKillRoad() override {
    std::error_code error;
    if (!std::getenv(draftKillFolder)) std::filesystem::remove_all(ops->keptFolder.parent_path(), error);
  }
  /// A window on the draft whose page holds `text`.
  std::shared_ptr<ComposeSession> window(ComposeDraft draft, const std::string& text) {
    auto session = ComposeSession::make(model, ops, std::move(draft));
    const ComposeSession::Content page{"", text};
    session->editor.readContent = [page]() -> asio::awaitable<std::optional<ComposeSession::Content>> {
      co_return page;
    };
    session->editor.lastReportedContent = [page]() -> std::optional<ComposeSession::Content> { return page; };
    session->contentChanged(page);
    return session;
  }
};

TEST_F(DraftKillRoad, DISABLED_SaveToKill) {
  const char* subject = std::getenv(draftKillSubject);
  if (!subject) GTEST_SKIP() << "run by the kill test only";
  ComposeDraft draft;
  draft.id = quenvale::randomUUIDString();
  draft.accountId = *account.id;
  draft.to = "friend@example.test";
  draft.subject = subject;
  auto session = window(draft, "Written before the kill");
  // Typed a while ago: the window's local copy is on disk before the save.
  advance(ComposeOps::localCopyMaxWait);
  asio::co_spawn(asio::any_io_executor(model->executor()), session->saveNow(), asio::detached);
  runUntil([] { return false; });  // until killed
}

// A "Save Draft" whose process dies once Dovecot stored the draft, while the APPEND's answer is
// held by the relay: the next start offers the kept local copy, and its next save replaces what
// the interrupted save stored (the draft kept its Message-ID): one draft on the server.
TEST_F(DraftKillRoad, ASaveAfterAKillDuringADraftSaveLeavesOneDraft) {
  const std::filesystem::path store = ops->keptFolder.parent_path();
  const std::string subject = uniqueSubject("draft-kill");
  tarnwick::testing::LoopbackProxy relay(peers().imapPort);
  relay.holdRepliesAfter(" APPEND ");
  ProcessToKill killedAtEnd(
      "DraftKillRoad.DISABLED_SaveToKill",
      {{draftKillFolder, store.string()}, {draftKillPort, std::to_string(relay.port())}, {draftKillSubject, subject}},
      (store / "child.log").string());
  ASSERT_GT(killedAtEnd.pid, 0);
  // The kill falls once the draft is stored and its answer held: waited for, not timed.
  ASSERT_TRUE(killedAtEnd.runsUntil([&] { return relay.holding() > 0 && onServer("Drafts", subject) == 1; }))
      << "the process to kill ended by itself";
  ASSERT_GT(relay.holding(), 0) << "the draft's APPEND was never held";
  ASSERT_EQ(onServer("Drafts", subject), 1) << "the draft never reached the server";
  ASSERT_TRUE(killedAtEnd.kill());
  relay.release();

  // The next start offers what was being written; opened and saved, it replaces the stored copy.
  EXPECT_EQ(ops->resumeAtStart().offered, 1);
  ASSERT_TRUE(model->notice.peek() && model->notice.peek()->action);
  EXPECT_EQ(model->notice.peek()->title, "1 message you were writing was kept");
  model->notice.peek()->action();  // Open
  ASSERT_TRUE(model->draftToReopen.peek());
  const ComposeDraft reopened = *model->draftToReopen.peek();
  EXPECT_EQ(reopened.subject, subject);
  EXPECT_TRUE(reopened.draftMessageId);
  auto session = window(reopened, "Written after the kill");
  EXPECT_TRUE(run(session->saveNow())) << session->saveError.value_or("");
  EXPECT_EQ(onServer("Drafts", subject), 1);
}

// MARK: Killed while filing the Sent copy

namespace {

const char* const sentKillFolder = "KESTOVAR_SENT_KILL_FOLDER";
const char* const sentKillPort = "KESTOVAR_SENT_KILL_PORT";
const char* const sentKillSubject = "KESTOVAR_SENT_KILL_SUBJECT";

/// How many messages the sink took holding the marker.
int sinkCount(const std::string& marker) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(peers().smtpOutDir)) {
    if (entry.path().extension() != ".eml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (bytes.str().find(marker) != std::string::npos) ++count;
  }
  return count;
}

/// The store's folder: the one the killing test handed down, or a fresh one of this run.
std::filesystem::path sentKillStore() {
  if (const char* handed = std::getenv(sentKillFolder)) return handed;
  const auto folder = std::filesystem::temp_directory_path() / ("kestovar-sent-kill-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

std::optional<int> sentKillRelay() {
  if (const char* port = std::getenv(sentKillPort)) return std::stoi(port);
  return std::nullopt;
}

bool sendRecordLeft(const std::filesystem::path& kept) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kept, error))
    if (entry.path().filename().string().rfind("send-", 0) == 0) return true;
  return false;
}

}  // namespace

// The process to kill shares the store and the kept folder with the test, and its IMAP sessions
// go through the test's relay.
class SentCopyRoad : public ComposeRoads {
 protected:
  SentCopyRoad() : ComposeRoads(183, sentKillStore(), sentKillRelay()) {}
  ~SentCopyRoad() override {
    std::error_code error;
    if (!std::getenv(sentKillFolder)) std::filesystem::remove_all(ops->keptFolder.parent_path(), error);
  }
};

TEST_F(SentCopyRoad, DISABLED_SendToKill) {
  const char* subject = std::getenv(sentKillSubject);
  if (!subject) GTEST_SKIP() << "run by the kill test only";
  ops->send(outgoing(subject), 0, draftWith("sent-kill"));
  runUntil([] { return false; });  // until killed
}

// A send whose process dies once the server took the message (its 250), while the Sent copy's
// APPEND waits for its answer (held by the relay): the next start says it was sent, files the
// copy once (a copy the server finished appending is found by its Message-ID, not filed again)
// and opens nothing to send again.
TEST_F(SentCopyRoad, AKillWhileTheSentCopyIsFiledFilesItOnceAndSaysTheMessageWasSent) {
  const std::filesystem::path store = ops->keptFolder.parent_path();
  const std::string subject = uniqueSubject("sent-kill");
  tarnwick::testing::LoopbackProxy relay(peers().imapPort);
  relay.holdRepliesAfter(" APPEND ");
  // What the process to kill says goes to a file of its own, shown if it never gets as far as the
  // APPEND; it is killed before the relay waits for its connections to close if a check fails first.
  ProcessToKill killedAtEnd(
      "SentCopyRoad.DISABLED_SendToKill",
      {{sentKillFolder, store.string()}, {sentKillPort, std::to_string(relay.port())}, {sentKillSubject, subject}},
      (store / "child.log").string());
  ASSERT_GT(killedAtEnd.pid, 0);
  // Waits for the held APPEND, not for a time.
  ASSERT_TRUE(killedAtEnd.runsUntil([&] { return relay.holding() > 0; })) << "the process to kill ended by itself";
  if (relay.holding() == 0)
    FAIL() << "the Sent copy's APPEND never came (" << sinkCount(subject) << " sent); the process said:\n"
           << killedAtEnd.said();
  ASSERT_TRUE(killedAtEnd.kill());
  EXPECT_EQ(sinkCount(subject), 1);
  const auto filedBefore = onServer("Sent", subject);
  std::printf("killed with the APPEND's answer held; %lld copy in Sent at the kill\n",
              static_cast<long long>(filedBefore));

  // The next start.
  const auto resumed = ops->resumeAtStart();
  EXPECT_EQ(resumed.delivered, 1);
  EXPECT_EQ(resumed.reopened, 0);
  EXPECT_EQ(resumed.waiting, 0);
  ASSERT_TRUE(model->notice.peek());
  EXPECT_EQ(model->notice.peek()->title, "Message sent");
  EXPECT_FALSE(model->draftToReopen.peek());
  for (int i = 0; i < 600 && sendRecordLeft(ops->keptFolder); ++i) {
    runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(sendRecordLeft(ops->keptFolder));
  EXPECT_EQ(onServer("Sent", subject), 1);
  // A later start finds nothing left to do, and nothing went out twice.
  auto later = ComposeOps::make(model, messages, nullptr, nullptr);
  later->keptFolder = ops->keptFolder;
  const auto again = later->resumeAtStart();
  EXPECT_EQ(again.delivered + again.waiting + again.reopened, 0);
  EXPECT_EQ(sinkCount(subject), 1);
  EXPECT_EQ(onServer("Sent", subject), 1);
}

// MARK: Killed during the submission

namespace {

const char* const submitKillRecipient = "KESTOVAR_SUBMIT_KILL_RECIPIENT";

/// The sink's hold files (see smtp-sink.py) present now.
std::set<std::string> heldFiles() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(peers().smtpOutDir))
    if (entry.path().extension() == ".held") names.insert(entry.path().filename().string());
  return names;
}

/// Whether the sink holds a RCPT TO for `recipient` now, in a file not among `before`.
bool sinkHoldsRecipient(const std::string& recipient, const std::set<std::string>& before) {
  for (const auto& name : heldFiles()) {
    if (before.count(name)) continue;
    std::ifstream in(peers().smtpOutDir / name);
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().find(recipient) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// The process to kill shares the store and the kept folder with the test.
class SubmissionKillRoad : public ComposeRoads {
 protected:
  SubmissionKillRoad() : ComposeRoads(207, sentKillStore()) {}
  ~SubmissionKillRoad() override {
    std::error_code error;
    if (!std::getenv(sentKillFolder)) std::filesystem::remove_all(ops->keptFolder.parent_path(), error);
  }
  quenvale::OutgoingMessage outgoingTo(const std::string& subject, const std::string& recipient) {
    auto message = outgoing(subject);
    message.to.push_back(quenvale::EmailAddress(recipient));
    return message;
  }
};

TEST_F(SubmissionKillRoad, DISABLED_SubmitToKill) {
  const char* subject = std::getenv(sentKillSubject);
  const char* recipient = std::getenv(submitKillRecipient);
  if (!subject || !recipient) GTEST_SKIP() << "run by the kill test only";
  ops->send(outgoingTo(subject, recipient), 0, draftWith("submit-kill"));
  runUntil([] { return false; });  // until killed
}

// A send whose process dies while the sink holds an answer. Held after storing the message (its
// 250): the next start reopens it, saying it may have been delivered and that Sent has no copy
// (that copy is filed only once the server confirms), and sends nothing. Held at a recipient,
// before any of the content went out: the next start sends it, once.
TEST_F(SubmissionKillRoad, AKillDuringTheSubmissionIsFollowedByWhatIsTrueOfTheMessage) {
  const std::filesystem::path store = ops->keptFolder.parent_path();
  struct Case {
    std::string hold;  // the sink's hold (smtp-sink.py), as the recipient's local part
    std::string title;
    std::optional<std::string> message;  // with "%s" for the subject
    int reopened, resent;
  };
  for (const auto& c : std::vector<Case>{
           {"hold-250", "A message may have been sent",
            "Pelwyn ended before the server confirmed “%s”. It may have been delivered, but Sent has no copy of it.", 1,
            0},
           {"hold-rcpt", "Message sent", std::nullopt, 0, 1},
       }) {
    SCOPED_TRACE(c.hold);
    const std::string subject = uniqueSubject("submit-kill");
    // Each hold address is held once: the send after the restart goes through.
    const std::string recipient = c.hold + "+" + std::to_string(std::hash<std::string>{}(subject)) + "@example.test";
    const auto heldBefore = heldFiles();
    ProcessToKill killed(
        "SubmissionKillRoad.DISABLED_SubmitToKill",
        {{sentKillFolder, store.string()}, {sentKillSubject, subject}, {submitKillRecipient, recipient}},
        (store / "child.log").string());
    ASSERT_GT(killed.pid, 0);
    // Waits for the hold, not for a time: the bound only keeps a broken child from holding the suite.
    auto holding = [&] {
      return c.hold == "hold-250" ? sinkCount(subject) > 0 : sinkHoldsRecipient(recipient, heldBefore);
    };
    const bool running = killed.runsUntil(holding);
    if (!holding()) FAIL() << "the sink never held the send; the process said:\n" << killed.said();
    ASSERT_TRUE(running) << "the process to kill ended by itself";
    ASSERT_TRUE(killed.kill());
    const int storedAtKill = sinkCount(subject);

    // The next start.
    model->notice = std::nullopt;
    model->draftToReopen = std::nullopt;
    const int sendsBefore = server->sends;
    const auto resumed = ops->resumeAtStart();
    EXPECT_EQ(resumed.reopened, c.reopened);
    EXPECT_EQ(resumed.resent, c.resent);
    EXPECT_EQ(resumed.delivered, 0);
    runUntil([&] { return ops->pendingSends.empty(); });
    runUntilIdle();
    ASSERT_TRUE(model->notice.peek());
    EXPECT_EQ(model->notice.peek()->title, c.title);
    if (c.message) {
      std::string expected = *c.message;
      expected.replace(expected.find("%s"), 2, subject);
      EXPECT_EQ(model->notice.peek()->message, expected);
    }
    EXPECT_EQ(model->draftToReopen.peek().has_value(), c.reopened == 1);
    EXPECT_EQ(server->sends - sendsBefore, c.resent);
    // Delivered once in all: by the killed process, or after the restart when nothing went out.
    EXPECT_EQ(storedAtKill, c.resent == 1 ? 0 : 1);
    EXPECT_TRUE(sinkHolds(subject, 100));
    EXPECT_EQ(sinkCount(subject), 1);
    EXPECT_FALSE(sendRecordLeft(ops->keptFolder));
  }
}

}  // namespace compose_dovecot_test
}  // namespace kestovar::testing
