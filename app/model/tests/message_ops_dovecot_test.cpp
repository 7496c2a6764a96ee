// The message operations' roads to the test Dovecot: the store changes at once, the server
// change waits in the offline queue and reaches the server through its replay, also when the
// server could not be reached when the change was made. Moves stay inside their account; a
// blocked sender's next message is handled on arrival.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/model/messages/mail_actions.hpp"
#include "app/model/messages/message_content_adapter.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "app/model/tests/replaying_sync.hpp"
#include "core/mailrules/duplicates.hpp"
#include "core/support/crypto.hpp"
#include "core/sync/tests/engine_support.hpp"

namespace kestovar::testing {
namespace message_ops_dovecot_test {

using quenvale::MailboxRole;
using quenvale::MailboxScope;
using quenvale::engine_testing::Harness;
using quenvale::engine_testing::SecondClient;

class AlwaysDelete : public MessagePrompts {
 public:
  asio::awaitable<bool> confirmPermanentDelete(std::int64_t count) override {
    asked.push_back(count);
    co_return true;
  }
  std::vector<std::int64_t> asked;
};

class MessageRoads : public MainLoopTest {
 protected:
  explicit MessageRoads(int poolIndex)
      : pool(poolIndex), account(harness.addAccount(poolIndex, quenvale::engine_testing::Extensions::qresync)) {}

  void start() {
    settings = Settings::inMemory();
    clock = std::make_shared<FakeClock>(*main_, std::chrono::system_clock::now());
    AppModel::Environment env;
    env.main = main_.get();
    env.clock = clock;
    env.settings = settings;
    env.background = background.io.get_executor();
    model = AppModel::create(harness.db, env);
    sync = std::make_shared<ReplayingSync>(harness.db, pool);
    model->setServices(sync, nullptr);
    ops = MessageOps::make(model, nullptr, prompts);
  }
  ~MessageRoads() override {
    ops.reset();
    model.reset();
    // Replays the model started by itself may still be at the server; each would otherwise keep
    // the model and the sync service (its thread too) past the main loop, and hand its result to
    // a main loop that is gone.
    if (sync) {
      drainUntil(background, [this] { return sync->inFlight == 0; });
      EXPECT_EQ(sync.use_count(), 1) << "a task of the model outlived the test";
    } else {
      drain(background);
    }
  }

  /// Delivers messages with these subjects to the server's inbox and syncs the account.
  void deliverAndSync(const std::vector<std::string>& subjects) {
    SecondClient other(harness.io, pool);
    for (const auto& subject : subjects) other.appendToInbox(subject);
    syncAccount();
  }
  void syncAccount() {
    quenvale::engine_testing::run(harness.io, harness.engine->sync(account));
    model->mailboxes = harness.db->mailboxes();
  }
  std::int64_t mailbox(MailboxRole role) {
    for (const auto& m : model->mailboxes.peek())
      if (m.role == role && m.accountId == *account.id) return *m.id;
    throw std::runtime_error("no mailbox of the role");
  }
  /// Shows the rows of a mailbox whose subject is one of these, and selects them.
  void showAndSelect(MailboxRole role, const std::set<std::string>& subjects) {
    auto rows = harness.db->messages(MailboxScope::mailbox(mailbox(role)), std::nullopt, false, false, std::nullopt,
                                     quenvale::MessageSort::date, false, {}, std::nullopt, -1);
    std::erase_if(rows, [&](const auto& row) { return !subjects.contains(row.subject); });
    ASSERT_EQ(rows.size(), subjects.size());
    model->messages = rows;
    std::set<std::int64_t> ids;
    for (const auto& row : rows) ids.insert(row.id);
    model->selectedMessageIds = ids;
  }
  /// Whether a folder on the server holds a message with this subject (asked by a second client).
  bool onServer(const std::string& folder, const std::string& subject, bool seen = false) {
    return countOnServer(harness.io, pool, folder, subject, seen) > 0;
  }
  void run(asio::awaitable<void> task) {
    bool done = false;
    asio::co_spawn(asio::any_io_executor(model->executor()), std::move(task), [&](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
      done = true;
    });
    runUntil([&] { return done; });
  }
  /// Waits for the replays the operations started.
  void awaitReplays(int count) {
    runUntil([&] { return sync->replays >= count; });
    runUntilIdle();
  }

  int pool;
  Harness harness;
  quenvale::Account account;
  ServiceThread background;
  std::shared_ptr<Settings> settings;
  std::shared_ptr<FakeClock> clock;
  std::shared_ptr<AppModel> model;
  std::shared_ptr<ReplayingSync> sync;
  std::shared_ptr<AlwaysDelete> prompts = std::make_shared<AlwaysDelete>();
  std::shared_ptr<MessageOps> ops;
};

struct DeleteRoad : MessageRoads {
  DeleteRoad() : MessageRoads(123) {}
};

// Delete moves the message to Trash on the server; once a sync has seen it there, deleting it
// again erases it from the server after the confirmation.
TEST_F(DeleteRoad, ADeleteReachesTheServerAndASecondDeleteErasesIt) {
  start();
  const std::string gone = uniqueSubject("Delete");
  const std::string kept = uniqueSubject("Keep");
  deliverAndSync({gone, kept});
  showAndSelect(MailboxRole::inbox, {gone});

  run(ops->deleteSelectedRows());
  EXPECT_TRUE(model->messages.peek().empty());  // the list changed before the server did
  awaitReplays(1);
  EXPECT_EQ(model->pendingChanges.peek(), 0);
  EXPECT_FALSE(onServer("INBOX", gone));
  EXPECT_TRUE(onServer("INBOX", kept));
  EXPECT_TRUE(onServer("Trash", gone));

  syncAccount();
  showAndSelect(MailboxRole::trash, {gone});
  run(ops->deleteSelectedRows());
  EXPECT_EQ(prompts->asked, std::vector<std::int64_t>{1});
  awaitReplays(2);
  EXPECT_FALSE(onServer("Trash", gone));
}

struct OfflineRoad : MessageRoads {
  OfflineRoad() : MessageRoads(124) {}
};

// The same delete made while the server is stopped: the store and the list change at once, the
// move waits in the queue, and the replay once the server is back carries it out.
TEST_F(OfflineRoad, ADeleteMadeWhileTheServerIsStoppedIsReplayedWhenItIsBack) {
  start();
  const std::string gone = uniqueSubject("Offline");
  deliverAndSync({gone});
  showAndSelect(MailboxRole::inbox, {gone});
  sync->serverStopped = true;

  run(ops->deleteSelectedRows());
  awaitReplays(1);
  EXPECT_TRUE(model->messages.peek().empty());
  EXPECT_EQ(model->pendingChanges.peek(), 1);
  EXPECT_TRUE(onServer("INBOX", gone));

  sync->startServer();
  run(model->replayQueuedChanges());
  EXPECT_EQ(model->pendingChanges.peek(), 0);
  EXPECT_FALSE(onServer("INBOX", gone));
  EXPECT_TRUE(onServer("Trash", gone));
}

struct ReadAndJunkRoad : MessageRoads {
  ReadAndJunkRoad() : MessageRoads(125) {}
};

// Read state reaches the server as \Seen; Junk moves the message to the server's Junk folder and
// records its sender.
TEST_F(ReadAndJunkRoad, ReadStateAndJunkReachTheServer) {
  start();
  const std::string read = uniqueSubject("Read");
  const std::string spam = uniqueSubject("Spam");
  deliverAndSync({read, spam});

  showAndSelect(MailboxRole::inbox, {read});
  run(ops->toggleSeenOfSelection());
  EXPECT_TRUE(model->messages.peek()[0].isSeen);
  awaitReplays(1);
  EXPECT_TRUE(onServer("INBOX", read, true));
  EXPECT_FALSE(onServer("INBOX", spam, true));

  showAndSelect(MailboxRole::inbox, {spam});
  run(ops->moveRows(ops->selectedSummaries(), MailboxRole::junk));
  awaitReplays(2);
  EXPECT_TRUE(onServer("Junk", spam));
  EXPECT_EQ(harness.db->learnedSenders().at("ann@example.test"), true);
}

struct DuplicateRoad : MessageRoads {
  DuplicateRoad() : MessageRoads(156) {}

  /// APPENDs a copy of one message (same sender, recipients, date and subject; its own
  /// Message-ID) to the server's inbox.
  void appendCopy(const std::string& subject, int copy) {
    const std::string message = "From: Ann <ann@example.test>\r\nTo: Me <me@example.test>\r\nSubject: " + subject +
                                "\r\nDate: Mon, 1 Jun 2026 10:00:00 +0000\r\nMessage-ID: <" + subject + "-" +
                                std::to_string(copy) + "@example.test>\r\n\r\nHello.\r\n";
    SecondClient other(harness.io, pool);
    other.with([message](tarnwick::IMAPServer& server) -> asio::awaitable<void> {
      tarnwick::AppendCommand command;
      command.mailboxName = "INBOX";
      command.message = message;
      co_await server.executeOnPrimaryConnection(command);
    });
  }
};

// The cleaner's choice reaches the server: the extra copy goes to the server's Trash, the kept
// copy stays in the inbox and takes the extra's \Seen.
TEST_F(DuplicateRoad, CleaningDuplicatesMovesTheExtraCopyToTheServersTrash) {
  start();
  auto actions = MailActions::attach(model, ops, nullptr, nullptr);
  const std::string subject = uniqueSubject("Twice");
  appendCopy(subject, 1);
  appendCopy(subject, 2);
  syncAccount();
  auto groups = quenvale::findDuplicates(*harness.db);
  std::erase_if(groups, [&](const quenvale::DuplicateGroup& group) { return group.subject != subject; });
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].extras.size(), 1u);
  groups[0].extras[0].isSeen = true;

  std::optional<std::int64_t> removed;
  actions->cleanDuplicates(groups, [&](std::int64_t moved, const std::optional<std::string>&) { removed = moved; });
  runUntil([&] { return removed.has_value(); });
  EXPECT_EQ(removed, 1);
  awaitReplays(1);
  EXPECT_EQ(model->pendingChanges.peek(), 0);
  EXPECT_EQ(countOnServer(harness.io, pool, "INBOX", subject), 1);
  EXPECT_EQ(countOnServer(harness.io, pool, "Trash", subject), 1);
  EXPECT_TRUE(onServer("INBOX", subject, true));
}

struct RulesRoad : MessageRoads {
  RulesRoad() : MessageRoads(157) {}
};

// Apply Rules on chosen messages: the rule's move reaches the server, the other message stays.
TEST_F(RulesRoad, ApplyingRulesByHandMovesTheMatchingMessageOnTheServer) {
  start();
  ServiceThread rulesThread;
  auto rules = std::make_shared<quenvale::NewMailFilter>(harness.db, sync->queue(), rulesThread.io.get_executor());
  auto services = engineMessageServices(harness.engine, rules, rulesThread.io.get_executor());
  auto actions = MailActions::attach(model, ops, services.content, nullptr);
  const std::string receipt = uniqueSubject("Receipt");
  const std::string note = uniqueSubject("Note");
  quenvale::RuleCondition condition;
  condition.id = quenvale::randomUUIDString();
  condition.field = quenvale::RuleCondition::Field::subject;
  condition.value = receipt;
  quenvale::RuleAction action;
  action.id = quenvale::randomUUIDString();
  action.kind = quenvale::RuleAction::Kind::moveToTrash;
  quenvale::MailRule rule;
  rule.id = quenvale::randomUUIDString();
  rule.name = "Receipts";
  rule.conditions = {condition};
  rule.actions = {action};
  {
    std::optional<bool> saved;
    actions->saveRules({rule}, [&](bool ok) { saved = ok; });
    runUntil([&] { return saved.has_value(); });
    ASSERT_TRUE(*saved);
  }
  deliverAndSync({receipt, note});
  showAndSelect(MailboxRole::inbox, {receipt, note});

  run(actions->applyRulesToSelection());
  ASSERT_TRUE(model->notice.peek());
  EXPECT_EQ(model->notice.peek()->title, "Rules applied to 1 message");
  EXPECT_FALSE(onServer("INBOX", receipt));
  EXPECT_TRUE(onServer("Trash", receipt));
  EXPECT_TRUE(onServer("INBOX", note));
  // The list comes back from the background read with the note alone selected; opening it marks
  // it read, and that change goes to the server while the test ends.
  drain(background);
}

struct JunkRoad : MessageRoads {
  JunkRoad() : MessageRoads(140) {}
  // The engine holds the replay, whose strand lives on the sync service's thread: the engine
  // goes first, with what is left of its tasks.
  ~JunkRoad() override {
    for (const auto& known : harness.db->accounts())
      if (known.id) quenvale::engine_testing::run(harness.io, harness.engine->forget(*known.id));
    harness.engine.reset();
    harness.io.restart();
    harness.io.poll();
  }

  /// The engine again, its filters on arriving mail handing their server changes to the real
  /// replay (as the application's engine does) rather than to the harness's recording queue.
  void filterIntoTheReplay() {
    quenvale::SyncEngine::Environment environment;
    environment.executor = harness.io.get_executor();
    environment.blockingExecutor = harness.blocking.get_executor();
    environment.serverFactory = [log = harness.commands](const quenvale::IMAPServerSettings& settings) {
      return quenvale::engine_testing::plainServer(settings.host, static_cast<int>(settings.port), log);
    };
    environment.queue = sync->queue();
    environment.trialServers = harness.trials.servers();
    environment.idleClock = harness.heldClock;
    harness.engine = quenvale::SyncEngine::make(
        harness.db, quenvale::CredentialStore::accounts(harness.secrets), {},
        []() -> asio::awaitable<void> { co_return; }, std::move(environment));
  }
  /// Lets the filters' replay run until the queue is empty.
  void awaitEmptyQueue() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      harness.io.restart();
      harness.io.poll();
      if (harness.db->pendingOps().empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the queue was never replayed";
  }
};

// Junk moves the message to the server's Junk folder and learns its sender. Blocking the sender
// stores the address; the next message from it goes to the server's Trash on arrival, ahead of
// the Junk folder its learned sender points to. Blocked mail that is only marked read stays
// unmoved by the block, read on the server (and the learned sender still sends it to Junk).
TEST_F(JunkRoad, AJunkMarkAndABlockedSenderReachTheServer) {
  start();
  filterIntoTheReplay();
  auto actions = MailActions::attach(model, ops, nullptr, nullptr);
  const std::string spam = uniqueSubject("Spam");
  // The inbox keeps a message: the pull of an inbox the store holds nothing of starts afresh,
  // and a fresh pull takes what it finds as the mailbox's contents, not as new mail.
  deliverAndSync({spam, uniqueSubject("Kept")});
  showAndSelect(MailboxRole::inbox, {spam});
  run(ops->moveRows(ops->selectedSummaries(), MailboxRole::junk));
  awaitReplays(1);
  EXPECT_TRUE(onServer("Junk", spam));
  EXPECT_FALSE(onServer("INBOX", spam));
  EXPECT_EQ(harness.db->learnedSenders().at("ann@example.test"), true);

  model->notice = std::nullopt;
  actions->blockSender("Ann@Example.test ");
  runUntil([&] { return model->notice.peek() || model->errorMessage.peek(); });
  EXPECT_FALSE(model->errorMessage.peek());
  EXPECT_EQ(harness.db->blockedSettings().senders, std::vector<std::string>{"ann@example.test"});
  ASSERT_TRUE(model->notice.peek());
  EXPECT_EQ(model->notice.peek()->message, "New mail from this sender goes to the Trash.");

  const std::string next = uniqueSubject("Next");
  deliverAndSync({next});
  awaitEmptyQueue();
  EXPECT_TRUE(onServer("Trash", next));
  EXPECT_FALSE(onServer("INBOX", next));
  EXPECT_FALSE(onServer("Junk", next));

  auto marking = harness.db->blockedSettings();
  marking.arrival = quenvale::BlockedSettings::Arrival::markRead;
  {
    std::optional<bool> saved;
    actions->saveBlockedSettings(marking, [&](bool ok) { saved = ok; });
    runUntil([&] { return saved.has_value(); });
    ASSERT_TRUE(*saved);
  }
  const std::string read = uniqueSubject("Read");
  deliverAndSync({read});
  awaitEmptyQueue();
  EXPECT_TRUE(onServer("Junk", read, true));
  EXPECT_FALSE(onServer("Trash", read));
}

struct AccountsRoad : MessageRoads {
  AccountsRoad() : MessageRoads(141), second(harness.addAccount(142, quenvale::engine_testing::Extensions::qresync)) {}

  void syncSecond() {
    quenvale::engine_testing::run(harness.io, harness.engine->sync(second));
    model->mailboxes = harness.db->mailboxes();
  }
  std::int64_t mailboxOf(std::int64_t accountId, const std::string& path) {
    for (const auto& m : model->mailboxes.peek())
      if (m.accountId == accountId && m.path == path) return *m.id;
    throw std::runtime_error("no mailbox " + path);
  }
  /// The inbox rows of both accounts with these subjects.
  std::vector<quenvale::MessageSummary> inboxRows(const std::set<std::string>& subjects) {
    auto rows = harness.db->messages(MailboxScope::role(MailboxRole::inbox), std::nullopt, false, false, std::nullopt,
                                     quenvale::MessageSort::date, false, {}, std::nullopt, -1);
    std::erase_if(rows, [&](const auto& row) { return !subjects.contains(row.subject); });
    return rows;
  }
  bool moveTo(std::int64_t messageId, std::int64_t mailboxId) {
    auto moved = std::make_shared<bool>(false);
    run([](std::shared_ptr<MessageOps> operations, std::int64_t id, std::int64_t target,
           std::shared_ptr<bool> result) -> asio::awaitable<void> {
      *result = co_await operations->moveMessage(id, target);
    }(ops, messageId, mailboxId, moved));
    return *moved;
  }

  quenvale::Account second;
};

// A message never moves into another account's mailbox: that move is refused, nothing is
// queued and neither server changes. Inside its account it reaches the chosen folder on the
// server; one Delete over rows of both accounts sends each to its own account's Trash.
TEST_F(AccountsRoad, MovesReachTheServerInsideEachAccountAndNeverAcross) {
  start();
  sync->logInAs(*second.id, 142);
  const std::string folder = uniqueSubject("Kept");
  const std::string moving = uniqueSubject("Moving");
  const std::string gone = uniqueSubject("Gone");
  const std::string theirs = uniqueSubject("Theirs");
  {
    SecondClient other(harness.io, pool);
    other.create(folder);
  }
  {
    SecondClient other(harness.io, 142);
    other.appendToInbox(theirs);
  }
  deliverAndSync({moving, gone});
  syncSecond();
  const auto rows = inboxRows({moving});
  ASSERT_EQ(rows.size(), 1u);
  const std::int64_t messageId = rows[0].messageId;

  EXPECT_FALSE(moveTo(messageId, mailboxOf(*second.id, "INBOX")));
  EXPECT_TRUE(harness.db->pendingOps().empty());
  EXPECT_FALSE(model->errorMessage.peek());
  EXPECT_TRUE(onServer("INBOX", moving));
  EXPECT_EQ(countOnServer(harness.io, 142, "INBOX", moving), 0);

  EXPECT_TRUE(moveTo(messageId, mailboxOf(*account.id, folder)));
  awaitReplays(1);
  EXPECT_TRUE(onServer(folder, moving));
  EXPECT_FALSE(onServer("INBOX", moving));

  model->organizeByConversation = false;
  const auto both = inboxRows({gone, theirs});
  ASSERT_EQ(both.size(), 2u);
  model->messages = both;
  model->selectedMessageIds = std::set<std::int64_t>{both[0].id, both[1].id};
  run(ops->deleteSelectedRows());
  awaitReplays(2);
  EXPECT_EQ(model->pendingChanges.peek(), 0);
  EXPECT_TRUE(onServer("Trash", gone));
  EXPECT_FALSE(onServer("INBOX", gone));
  EXPECT_EQ(countOnServer(harness.io, 142, "Trash", theirs), 1);
  EXPECT_EQ(countOnServer(harness.io, 142, "INBOX", theirs), 0);
  EXPECT_EQ(countOnServer(harness.io, 142, "Trash", gone), 0);
}

}  // namespace message_ops_dovecot_test
}  // namespace kestovar::testing
