// The mail actions over a real in-memory store: filter settings and rule actions, what follows a
// loaded selection and a refresh, the conversation view switch, importance, smart mailboxes,
// duplicate cleaning and synchronising, and the operations the initialiser makes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>

#include "app/model/messages/attachment_ops.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/start/launch_services.hpp"
#include "app/model/tests/fakes.hpp"
#include "app/model/tests/launch_fixture.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "app/model/tests/store_rows.hpp"
#include "core/mailrules/duplicates.hpp"
#include "core/store/tests/sync/sync_fixture.hpp"
#include "core/support/crypto.hpp"

namespace kestovar::testing {
namespace mail_actions_test {

using namespace std::chrono_literals;
using quenvale::MailboxRole;
using quenvale::MailboxScope;
using quenvale::MessageSummary;
using quenvale::PendingAction;
using quenvale::testing::header;
using quenvale::testing::reply;

/// The engine's message content: bodies and attachments answer at once or throw; rules answer
/// with a count, or throw.
class FakeContent : public MessageContentService {
 public:
  // The order of steps matters to the tests. The id is recorded before the gate, so a held
  // download can be seen to have started. The store is written before the failure is thrown, so
  // one call can both store a body and fail.
  asio::awaitable<void> loadBody(std::int64_t messageId) override {
    bodies.push_back(messageId);
    if (gate) {
      // The coroutine keeps its own reference to the gate while it waits. A test may put another
      // gate in `gate`, or clear it, while this download is held, and the download still waits on
      // the one it began with. `bodyFailure` is read only after the gate opens, so a test can
      // decide late how a held download ends.
      auto held = gate;
      co_await held->pass();
    }
    if (stores) stores(messageId);
    if (bodyFailure) throw std::runtime_error(*bodyFailure);
  }
  asio::awaitable<void> ensureAttachments(std::int64_t messageId) override {
    attachmentRefreshes.push_back(messageId);
    co_return;
  }
  // As a coroutine, it throws when its result is awaited. The run is recorded first, so `ruleRuns`
  // also holds the runs that failed.
  asio::awaitable<std::int64_t> applyRules(std::vector<std::int64_t> messageIds) override {
    ruleRuns.push_back(messageIds);
    if (rulesFailure) throw std::runtime_error(*rulesFailure);
    co_return rulesCount;
  }
  asio::awaitable<std::optional<std::string>> rawSource(std::int64_t messageId) override {
    sourceReads.push_back(messageId);
    if (sourceFailure) throw std::runtime_error(*sourceFailure);
    co_return source;
  }
  // These are message ids, not the ids of list rows. `bodies` lists downloads in the order they
  // started, whether or not they ended well.
  std::vector<std::int64_t> bodies;
  std::vector<std::int64_t> sourceReads;
  std::optional<std::string> sourceFailure;
  std::optional<std::string> source;
  std::vector<std::int64_t> attachmentRefreshes;
  std::vector<std::vector<std::int64_t>> ruleRuns;
  std::optional<std::string> bodyFailure;
  /// What the download writes to the store before it ends (or fails); nothing when unset.
  std::function<void(std::int64_t)> stores;
  std::optional<std::string> rulesFailure;
  // The answer does not depend on how many ids were passed in, so a test can let three selected
  // messages yield a count of 0 or 1.
  std::int64_t rulesCount = 0;
  std::shared_ptr<Gate> gate;
};

class FakeReminders : public MailReminderStore {
 public:
  // The list is handed out as a copy, so a caller can walk through it while `remove` erases from
  // `stored`.
  std::vector<MailReminder> reminders() const override { return stored; }
  void remove(const MailReminder& reminder) override {
    std::erase(stored, reminder);
    withdrawn.push_back(reminder.messageId);
  }
  std::vector<MailReminder> stored;
  std::vector<std::int64_t> withdrawn;
};

class MailActionsTest : public ModelTest {
 protected:
  MailActionsTest() {
    // The model, the actions and the helpers of `s` all work on this one store. What a test writes
    // through `s` or `db_` is therefore what the model reads.
    db_ = s.store;
    // Server places need the mailbox's UIDVALIDITY.
    for (auto [mailbox, validity] : {std::pair{inbox, 11}, {sent, 12}, {trash, 13}})
      db_->dbWriter().write([&](quenvale::Database& db) {
        quenvale::AppDatabase::saveMailboxState(db, mailbox, {validity, 100, std::nullopt});
      });
    AppModel::Environment env = environment();
    // Store work that the model takes off the main thread runs on the fixture's own thread. A test
    // can block that thread with `background.hold()` and look at the state between asking for a
    // write and its end.
    env.background = background.io.get_executor();
    model_ = AppModel::create(db_, env);
    model_->setServices(sync, accountList);
    model_->mailboxes = db_->mailboxes();
    // The operations write to the list through the model's own sink, so a change they make shows
    // in `model().messages`. The actions are attached last, because they take the finished
    // operations.
    ops = MessageOps::make(model_, model_->listSink(), nullptr);
    actions = MailActions::attach(model_, ops, content, reminders);
  }

  std::vector<std::int64_t> deliver(std::int64_t mailbox, std::vector<quenvale::SyncedHeader> headers) {
    return deliverHeaders(s, *a.id, mailbox, headers);
  }
  /// Shows a mailbox (no conversations) and lets the list settle.
  void show(std::int64_t mailbox) {
    // Both assignments make the model read its list, even when the value stays the same. The wait
    // for `listLoadRunning` covers the load, and the idle run after it covers what that load sets
    // off on the main loop.
    model().organizeByConversation = false;
    model().selectedScope = MailboxScope::mailbox(mailbox);
    runUntil([&] { return !model().listLoadRunning; });
    runUntilIdle();
  }
  // Takes the id of a list row, which is the id of a message's place in a mailbox, and not a
  // message id. It returns once the row's selection is loaded, which can be before its body has
  // arrived: a download held by a gate does not hold up this helper.
  void select(std::int64_t rowId) {
    model().selectedMessageId = rowId;
    runUntil([&] { return model().loadedSelection.peek() == rowId; });
    runUntilIdle();
  }
  // Gives the server changes still waiting, in the order the store returns them, reduced to their
  // actions so that a test can compare the whole queue at once.
  std::vector<PendingAction> queued() {
    std::vector<PendingAction> out;
    for (const auto& op : db_->pendingOps()) out.push_back(op.payload.action);
    return out;
  }
  bool seenRow(std::int64_t locationId) {
    return db_->dbWriter().read([&](quenvale::Database& db) {
      // A place that no longer exists reads as not seen, so a false answer alone does not prove
      // that the row is there.
      return db.fetchInt64("SELECT isSeen FROM messageLocation WHERE id = ?", {locationId}).value_or(0) != 0;
    });
  }
  // Makes the database itself refuse inserts, so the real error path runs from SQLite up to the
  // model. `when` is an SQL condition on the new row: "1" refuses every insert, while a test on
  // NEW.payload refuses only some. The trigger is named after the table, so one test can call this
  // once for each table.
  void failWrites(const std::string& table, const std::string& when = "1") {
    db_->dbWriter().write([&](quenvale::Database& db) {
      db.execute("CREATE TRIGGER failing_" + table + " BEFORE INSERT ON " + table + " WHEN " + when +
                 " BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
    });
  }

  ~MailActionsTest() override {
    // Work of the model still under way hops to the background thread: it ends before that does.
    actions.reset();
    ops.reset();
    model_.reset();
    drain(background);
  }

  // Members are initialised in the order they are declared. The store must come first, then the
  // account, then the mailboxes, which need the account's id. The constructor's body relies on all
  // of them.
  quenvale::testing::SyncStore s;
  quenvale::Account a = s.account("me@example.org");
  std::int64_t inbox = s.mailbox(*a.id, "INBOX", MailboxRole::inbox);
  std::int64_t sent = s.mailbox(*a.id, "Sent", MailboxRole::sent);
  std::int64_t trash = s.mailbox(*a.id, "Trash", MailboxRole::trash);
  // Declared after the store, so it is destroyed before it: members go in reverse order, and the
  // thread's work uses that store.
  ServiceThread background;
  std::shared_ptr<RecordingSync> sync = std::make_shared<RecordingSync>();
  std::shared_ptr<RecordingAccountList> accountList = std::make_shared<RecordingAccountList>();
  std::shared_ptr<FakeContent> content = std::make_shared<FakeContent>();
  std::shared_ptr<FakeReminders> reminders = std::make_shared<FakeReminders>();
  std::shared_ptr<MessageOps> ops;
  std::shared_ptr<MailActions> actions;
};

// MARK: Filter settings and rule actions

TEST_F(MailActionsTest, BlockingAndUnblockingSenders) {
  // The mixed case and the trailing space are deliberate. The stored address is lower-cased and
  // trimmed, while the banner repeats the text exactly as it was given.
  actions->blockSender("Spam@Example.COM ");
  runUntil([&] { return model().notice.peek().has_value(); });
  runUntilIdle();
  EXPECT_EQ(model().blockedSettings.peek().senders, std::vector<std::string>{"spam@example.com"});
  EXPECT_EQ(db_->blockedSettings().senders, std::vector<std::string>{"spam@example.com"});
  ASSERT_TRUE(model().notice.peek());
  EXPECT_EQ(model().notice.peek()->title, "Blocked Spam@Example.COM ");
  EXPECT_EQ(model().notice.peek()->message, "New mail from this sender goes to the Trash.");
  EXPECT_EQ(accountList->filters, std::vector<std::string>{"blocked"});

  // Listed already, or no address: the list stays, is saved again and the banner still shows.
  auto marking = model().blockedSettings.peek();
  // The banner's second sentence follows the arrival setting. With `markRead` it says that mail is
  // marked as read instead of going to the Trash, which also shows that the saved setting is the
  // one in use.
  marking.arrival = quenvale::BlockedSettings::Arrival::markRead;
  bool saved = false;
  actions->saveBlockedSettings(marking, [&](bool ok) { saved = ok; });
  runUntil([&] { return saved; });
  for (std::string again : {"spam@example.com", "no address"}) {
    // Cleared before each round. Otherwise the banner of the round before would satisfy the wait
    // at once and the test would prove nothing about this call.
    model().notice = std::nullopt;
    actions->blockSender(again);
    runUntil([&] { return model().notice.peek().has_value(); });
    EXPECT_EQ(model().blockedSettings.peek().senders, std::vector<std::string>{"spam@example.com"});
    ASSERT_TRUE(model().notice.peek());
    EXPECT_EQ(model().notice.peek()->message, "New mail from this sender is marked as read.");
  }

  // Unblocking lower-cases but does not trim.
  actions->unblockSender(" spam@example.com ");
  // The spaces make this text differ from the stored address, so nothing is removed. The next call
  // differs only in case and does remove the entry.
  EXPECT_EQ(model().blockedSettings.peek().senders.size(), 1u);
  actions->unblockSender("SPAM@example.com");
  // The model's list changes within the call, so it is checked without waiting. The store follows
  // from the background thread, hence the wait after it.
  EXPECT_TRUE(model().blockedSettings.peek().senders.empty());
  runUntil([&] { return db_->blockedSettings().senders.empty(); });
}

TEST_F(MailActionsTest, AFailedSaveShowsItsErrorKeepsTheSettingAndClaimsNothing) {
  // The filter settings are rows of `filterConfig`, so this refuses the saving of blocked senders,
  // junk settings and rules alike.
  failWrites("filterConfig");
  model().notice = std::nullopt;
  actions->blockSender("spam@example.com");
  runUntil([&] { return model().errorMessage.peek().has_value(); });
  runUntilIdle();
  // No "Blocked" banner for a sender that is not blocked.
  EXPECT_FALSE(model().notice.peek());
  ASSERT_TRUE(model().errorMessage.peek());
  EXPECT_NE(model().errorMessage.peek()->find("the disk is full"), std::string::npos);
  // A change shows in the model before it is written. An empty list here means that the failed
  // write also took the address out of the model again, so model and store agree.
  EXPECT_TRUE(model().blockedSettings.peek().senders.empty());

  quenvale::JunkSettings junk;
  // Junk filtering is on by default, so switching it off is a real change. Finding it on again
  // further down proves that the failed save was undone.
  junk.isEnabled = false;
  std::vector<bool> answers;
  actions->saveJunkSettings(junk, [&](bool saved) { answers.push_back(saved); });
  actions->saveRules({quenvale::MailRule{}}, [&](bool saved) { answers.push_back(saved); });
  // Each callback must be called for a failed save too. A caller that waits for its answer, such
  // as a settings window, would otherwise wait for ever.
  runUntil([&] { return answers.size() == 2; });
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
  EXPECT_TRUE(model().junkSettings.peek().isEnabled);
  EXPECT_TRUE(model().mailRules.peek().empty());
  runUntilIdle();
  EXPECT_TRUE(accountList->filters.empty()) << "nothing that was not saved is announced";

  // Forgetting the learned senders announces "learned" even when the delete failed.
  db_->dbWriter().write([](quenvale::Database& db) {
    db.execute("CREATE TRIGGER keep_learned BEFORE DELETE ON junkSender BEGIN SELECT RAISE(ABORT, 'locked'); END");
    // A row trigger fires once for each row deleted. Without a row in the table the delete would
    // succeed and there would be no failure to test.
    db.execute("INSERT INTO junkSender (address, isJunk, updatedAt) VALUES ('x@y.z', 1, '2026-01-01')");
  });
  model().errorMessage = std::nullopt;
  actions->forgetLearnedJunkSenders();
  runUntil([&] { return model().errorMessage.peek().has_value(); });
  runUntilIdle();
  EXPECT_TRUE(model().errorMessage.peek());
  EXPECT_EQ(accountList->filters, std::vector<std::string>{"learned"});
}

TEST_F(MailActionsTest, UnreadableSettingsLoadAsTheirDefaultsAndSavesWithoutCloudSyncAnnounceNothing) {
  db_->dbWriter().write([](quenvale::Database& db) {
    // One value is broken JSON and the other two are valid JSON of the wrong shape. None of them
    // may stop the load or spoil the settings beside it.
    db.execute("INSERT INTO filterConfig (key, json) VALUES ('junk', '{not json'), ('blocked', '[]'), ('rules', '7')");
  });
  // Set to values that differ from the defaults first, so that the check after the load shows they
  // were replaced and not merely left alone.
  model().junkSettings =
      quenvale::JunkSettings{false, quenvale::JunkSettings::Arrival::markRead, false, false, false, false, true};
  model().loadFilters();
  EXPECT_EQ(model().junkSettings.peek(), quenvale::JunkSettings{});
  // Comparing with a default-made `JunkSettings` would hold whatever the defaults are. These two
  // lines pin the values themselves: the filter is on, and it does not run before the rules.
  EXPECT_TRUE(model().junkSettings.peek().isEnabled);
  EXPECT_FALSE(model().junkSettings.peek().filterBeforeRules);
  EXPECT_EQ(model().blockedSettings.peek(), quenvale::BlockedSettings{});
  EXPECT_TRUE(model().mailRules.peek().empty());

  // The account list may be null. Saving must still write the store and call back with true, and
  // only the announcement is left out. The fixture's `accountList` is no longer connected, so its
  // list has to stay empty.
  model().setServices(sync, nullptr);
  quenvale::MailRule rule;
  rule.id = quenvale::randomUUIDString();
  rule.name = "Receipts";
  bool saved = false;
  actions->saveRules({rule}, [&](bool ok) { saved = ok; });
  runUntil([&] { return saved; });
  runUntilIdle();
  EXPECT_EQ(db_->mailRules().size(), 1u);
  EXPECT_TRUE(accountList->filters.empty());
}

TEST_F(MailActionsTest, FilterSettingsAreWrittenOffTheMainThreadEachChangeOnTheLast) {
  // The background executor busy: each change shows at once and builds on the one before, the
  // store is not written yet and nothing is announced.
  std::promise<void> free = background.hold();
  auto junk = model().junkSettings.peek();
  junk.isEnabled = false;
  actions->saveJunkSettings(junk);
  // Read back from the model, not reused from above. It already holds `isEnabled` false although
  // nothing is stored yet, so the second save carries both changes. If the model waited for the
  // store, this second save would switch the filter on again.
  junk = model().junkSettings.peek();
  junk.trustHeaders = !junk.trustHeaders;
  actions->saveJunkSettings(junk);
  actions->blockSender("spam@example.com");
  runUntilIdle();
  EXPECT_FALSE(model().junkSettings.peek().isEnabled);
  EXPECT_EQ(model().blockedSettings.peek().senders, std::vector<std::string>{"spam@example.com"});
  // The store is read directly here and still has the old values, which shows that the three calls
  // above did not write on the main thread.
  EXPECT_TRUE(db_->junkSettings().isEnabled);
  EXPECT_TRUE(db_->blockedSettings().senders.empty());
  EXPECT_FALSE(model().notice.peek()) << "not blocked before it is stored";
  EXPECT_TRUE(accountList->filters.empty());
  free.set_value();
  // Once free: both changes stored, in order, each announced once, and the banner.
  runUntil([&] { return model().notice.peek().has_value(); });
  runUntilIdle();
  EXPECT_EQ(db_->junkSettings(), junk);
  EXPECT_EQ(model().junkSettings.peek(), junk);
  EXPECT_EQ(db_->blockedSettings().senders, std::vector<std::string>{"spam@example.com"});
  // There is one announcement for each save, not one for each kind of setting: two junk saves give
  // "junk" twice, and the order is that of the calls.
  EXPECT_EQ(accountList->filters, (std::vector<std::string>{"junk", "junk", "blocked"}));
}

TEST_F(MailActionsTest, SettingsAskedJustBeforeTheQuitAreStoredInTheOrderAsked) {
  // As at the quit: the writes wait behind busy background work while the actions and the model
  // go, then the pool's work is let finish.
  asio::thread_pool pool(1);
  std::promise<void> free;
  asio::post(pool, [freed = free.get_future().share()] { freed.wait(); });
  AppModel::Environment env = environment();
  env.background = pool.get_executor();
  auto quitting = AppModel::create(db_, env);
  auto quittingActions =
      MailActions::attach(quitting, MessageOps::make(quitting, quitting->listSink(), nullptr), content, reminders);
  auto rule = [](std::string name) {
    quenvale::MailRule rule;
    rule.id = quenvale::randomUUIDString();
    rule.name = std::move(name);
    return std::vector<quenvale::MailRule>{rule};
  };
  quittingActions->saveRules(rule("First"));
  quittingActions->blockSender("spam@example.com");
  quittingActions->saveRules(rule("Second"));
  // Watches the model without owning it. The test must let go of its actions and its model before
  // the pool is freed, or it would not show writes outliving them.
  std::weak_ptr<AppModel> gone = quitting;
  quittingActions.reset();
  quitting.reset();
  runUntilIdle();
  // All three writes are still queued at this point and must not keep the model alive. They
  // therefore have to carry what they need to write, as there is no model left to ask.
  ASSERT_TRUE(gone.expired());
  EXPECT_TRUE(db_->mailRules().empty());
  free.set_value();
  // Joining waits for the queued work to finish, where stopping the pool could drop it. The store
  // is read only afterwards, so no wait loop is needed.
  pool.join();
  const auto rules = db_->mailRules();
  // A save replaces the whole list of rules, so one rule remains and its name tells which write
  // came last. Had the writes swapped places, "First" would be left.
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].name, "Second");
  EXPECT_EQ(db_->blockedSettings().senders, std::vector<std::string>{"spam@example.com"});
}

TEST_F(MailActionsTest, ApplyingRulesReportsHowManyMessagesTheyActedOn) {
  deliver(inbox, {header(1, "<a@x>"), header(2, "<b@x>"), header(3, "<c@x>")});
  show(inbox);
  const auto rows = model().messages.peek();
  ASSERT_EQ(rows.size(), 3u);

  // With an empty selection the action ends before it asks the content service, so not even an
  // empty list of ids is passed on.
  run(actions->applyRulesToSelection());
  EXPECT_TRUE(content->ruleRuns.empty()) << "nothing selected";

  // The selection is held as row ids. It stays the same for all the runs below, so only the
  // service's answer changes the banner.
  model().selectedMessageIds = {rows[0].id, rows[1].id, rows[2].id};
  struct Case {
    std::int64_t count;
    Notice::Kind kind;
    std::string title;
  };
  // The title counts the messages the rules acted on, not those selected. Three are selected
  // throughout, yet an answer of 1 gives "1 message" in the singular, and 0 gives a neutral notice
  // in place of a success.
  for (const auto& [count, kind, title] :
       {Case{1, Notice::Kind::success, "Rules applied to 1 message"}, Case{0, Notice::Kind::info, "No rule matched"},
        Case{3, Notice::Kind::success, "Rules applied to 3 messages"}}) {
    content->rulesCount = count;
    run(actions->applyRulesToSelection());
    ASSERT_TRUE(model().notice.peek());
    EXPECT_EQ(model().notice.peek()->kind, kind);
    EXPECT_EQ(model().notice.peek()->title, title);
  }
  EXPECT_EQ(content->ruleRuns.back().size(), 3u);

  // Removes the success banner of the last round, so that the check below can tell that a failed
  // run shows none.
  model().notice = std::nullopt;
  content->rulesFailure = "the store is locked";
  run(actions->applyRulesToSelection());
  EXPECT_FALSE(model().notice.peek());
  EXPECT_EQ(model().errorMessage.peek(), "the store is locked");
}

// MARK: Saving a message as a file

TEST_F(MailActionsTest, SaveAsWritesTheServersBytesUnchangedAndReportsAFailedReadOrWrite) {
  auto source = [&](std::int64_t id) { return run(actions->messageSource(id)); };
  // The server's bytes, line ends and 8-bit text included, are what is written.
  const std::string raw = "From: a@example.org\r\nSubject: caf\xc3\xa9\r\n\r\nbody\n\0tail";
  content->source = raw;
  EXPECT_EQ(source(7), raw);
  EXPECT_EQ(content->sourceReads, (std::vector<std::int64_t>{7}));
  // The process id keeps test programs that run side by side out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("save-as-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "Re- Q1-Q2 plan.eml";
  ASSERT_TRUE(actions->writeMessageSource(file, raw));
  // Read in binary mode so that line ends are compared byte for byte.
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), raw);
  EXPECT_FALSE(model().errorMessage.peek());

  // Gone from the server: nothing to save, nothing said.
  content->source = std::nullopt;
  EXPECT_EQ(source(8), std::nullopt);
  EXPECT_FALSE(model().errorMessage.peek());

  content->sourceFailure = "the demo account has no server";
  // To the caller a failed read looks the same as a message that is gone: both give no source.
  // Only the error message set in the model tells them apart.
  EXPECT_EQ(source(9), std::nullopt);
  EXPECT_EQ(model().errorMessage.peek(),
            "The message could not be read from the server: the demo account has no server");

  model().errorMessage = std::nullopt;
  // The parent folder does not exist and is not created, so the write fails. The caller gets false
  // and the model carries the error.
  EXPECT_FALSE(actions->writeMessageSource(folder / "missing" / "x.eml", raw));
  EXPECT_TRUE(model().errorMessage.peek());
  std::filesystem::remove_all(folder);
}

// MARK: The selected message

TEST_F(MailActionsTest, TheReadPolicyDecidesWhenASelectedRowIsMarkedRead) {
  deliver(inbox, {header(1, "<a@x>"), header(2, "<b@x>")});
  show(inbox);
  const auto rows = model().messages.peek();
  ASSERT_EQ(rows.size(), 2u);

  // An unknown mode with the older key false: manually.
  settings_->set("markReadMode", std::string("sometimes"));
  // The older key decides only because "sometimes" is not a known mode. The modes set further down
  // take over although this key stays false.
  settings_->set("markReadOnOpen", false);
  select(rows[0].id);
  EXPECT_FALSE(seenRow(rows[0].id));

  // After a delay: away and back within 3 seconds still marks; away at the end does not.
  settings_->set("markReadMode", std::string("afterDelay"));
  model().selectedMessageId = std::nullopt;
  runUntilIdle();
  // The second delay starts a second after the first, wherever the selection's load ends.
  select(rows[1].id);
  clock_->advance(1s);
  select(rows[0].id);
  // By the test's clock, rows[1] was selected at 0 s and rows[0] at 1 s, and it is now 3 s. The
  // first delay ends with another row selected and marks nothing, while the second runs until 4 s.
  // The later step of 3 s takes the clock past that.
  clock_->advance(2s);
  runUntilIdle();
  // A check that something did not happen is worth little if the work is still under way, so it is
  // allowed to end first.
  runUntil([&] { return actions->running() == 0; });
  runUntilIdle();
  EXPECT_FALSE(seenRow(rows[1].id)) << "left within the delay";
  EXPECT_FALSE(seenRow(rows[0].id)) << "its own delay has not ended";
  clock_->advance(3s);
  // The server change is queued after the store's write, off the main thread as well.
  runUntil([&] { return seenRow(rows[0].id) && !queued().empty(); });
  runUntilIdle();
  // One change only, for rows[0]. The row that was left within its delay sends nothing to the
  // server.
  EXPECT_EQ(queued(), std::vector{PendingAction::seen(true)});

  // Without the reading pane no mode marks.
  settings_->set("markReadMode", std::string("whenOpened"));
  settings_->set("showPreviewPane", false);
  select(rows[1].id);
  EXPECT_FALSE(seenRow(rows[1].id));
  settings_->set("showPreviewPane", true);
  // The selection has to be cleared before the same row is selected again. Otherwise
  // `loadedSelection` would already equal the row and `select` would return without a new load.
  model().selectedMessageId = std::nullopt;
  runUntilIdle();
  select(rows[1].id);
  runUntil([&] { return seenRow(rows[1].id) && queued().size() >= 2; });
  runUntilIdle();
  // One queued change for each of the two rows: neither is marked a second time by the selections
  // made in between.
  EXPECT_EQ(queued().size(), 2u);
  for (const auto& row : model().messages.peek()) EXPECT_TRUE(row.isSeen);
}

TEST_F(MailActionsTest, ALateBodyDownloadLeavesANewerSelectionAlone) {
  deliver(inbox, {header(1, "<a@x>"), header(2, "<b@x>")});
  // Keeps marking as read out of this test, so that only the downloads are at work.
  settings_->set("markReadMode", std::string("manually"));
  show(inbox);
  const auto rows = model().messages.peek();
  content->gate = std::make_shared<Gate>(*main_);
  auto first = content->gate;
  select(rows[0].id);
  ASSERT_EQ(content->bodies, std::vector<std::int64_t>{rows[0].messageId});
  // The marker holds the message id, while the selection holds the row id.
  EXPECT_EQ(actions->loadingBodyId.peek(), rows[0].messageId);

  // Gives the second download a gate of its own. The first still waits on the gate it copied, so
  // the test can end the older download while the newer one is running.
  content->gate = std::make_shared<Gate>(*main_);
  auto second = content->gate;
  select(rows[1].id);
  EXPECT_EQ(actions->loadingBodyId.peek(), rows[1].messageId);
  // Set while both downloads are held and read by each only when its gate opens. It is cleared
  // again before the second gate opens, so only the first download fails.
  content->bodyFailure = "the server went away";
  first->open();
  runUntilIdle();
  EXPECT_EQ(actions->loadingBodyId.peek(), rows[1].messageId) << "the newer download keeps its marker";
  ASSERT_TRUE(model().selectedMessage.peek());
  EXPECT_EQ(model().selectedMessage.peek()->id, rows[1].messageId);
  // The failure is reported even though the user has moved on. Only the marker and the shown
  // message belong to the newer selection.
  EXPECT_EQ(model().errorMessage.peek(), "The message could not be loaded: the server went away");

  content->bodyFailure.reset();
  second->open();
  runUntilIdle();
  EXPECT_EQ(actions->loadingBodyId.peek(), std::nullopt);
  EXPECT_EQ(model().selectedMessage.peek()->id, rows[1].messageId);
}

TEST_F(MailActionsTest, ABodyDownloadRereadsTheListAndCountsOnlyWhenItChangedTheStoredMessage) {
  // The rule behind the table is that the list and counts are read again exactly when the download
  // changed the stored message. Whether it then failed, or whether the user has left the row,
  // makes no difference.
  struct Case {
    const char* name;
    bool storedBefore;  // the body is in the store before the selection: nothing is downloaded
    bool stores;        // the download stores the body
    std::optional<std::string> failure;
    bool movesOn;  // the user selects another row before the download ends
    bool rereads;
  };
  const std::vector<Case> cases{
      {"a body already stored", true, false, std::nullopt, false, false},
      {"a download that stores nothing", false, false, std::nullopt, false, false},
      {"a download that fails", false, false, "offline", false, false},
      {"a newly stored body", false, true, std::nullopt, false, true},
      {"a body stored by a download that then fails", false, true, "no attachments", false, true},
      {"a body stored after the user moved on", false, true, std::nullopt, true, true},
  };
  settings_->set("markReadMode", std::string("manually"));
  const std::string text = "The quarter's figures.";
  std::int64_t uid = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one store, so each takes two new uids: the first uses 1 and 2, the second 3
    // and 4. The Message-IDs are built from the uid and stay distinct as well.
    uid += 2;
    const auto ids = deliver(
        inbox, {header(uid - 1, "<a" + std::to_string(uid) + "@x>"), header(uid, "<b" + std::to_string(uid) + "@x>")});
    ASSERT_EQ(ids.size(), 2u);
    const auto target = s.place(inbox, uid - 1)->messageId;
    const auto other = s.place(inbox, uid)->messageId;
    // The other message has its body already, so moving on to it downloads nothing and
    // `content->bodies` can list only the target.
    db_->saveBody(other, std::string("Elsewhere."), std::nullopt);
    if (c.storedBefore) db_->saveBody(target, text, std::nullopt);
    model().selectedMessageId = std::nullopt;
    show(inbox);
    auto rowOf = [&](std::int64_t messageId) -> std::optional<MessageSummary> {
      for (const auto& row : model().messages.peek())
        if (row.messageId == messageId) return row;
      return std::nullopt;
    };
    ASSERT_TRUE(rowOf(target) && rowOf(other));
    const auto targetRow = rowOf(target)->id;
    const auto otherRow = rowOf(other)->id;

    content->bodies.clear();
    content->bodyFailure = c.failure;
    // This callback refers to the variables of the current round. It is replaced in each round and
    // cleared after the loop, so it is not called once they are gone.
    content->stores = [&](std::int64_t id) {
      if (c.stores) db_->saveBody(id, text, std::nullopt);
    };
    model().errorMessage = std::nullopt;
    std::shared_ptr<Gate> gate;
    // Only the case that moves on needs a held download. In the others no gate is set and the
    // download ends without waiting.
    if (c.movesOn) gate = content->gate = std::make_shared<Gate>(*main_);
    // What the setup's changes still ask for is read before the selection.
    drainUntil(background, [&] { return !model().countsRefreshRunning && !model().listLoadRunning; });
    // The two generations are the baseline for this case. Taken before the setup has settled, they
    // would also count the refreshes that the setup itself caused.
    const auto countsAt = model().countsGeneration;
    const auto listAt = model().listGeneration;
    select(targetRow);
    if (c.movesOn) {
      select(otherRow);
      gate->open();
      // The held download has its own reference to the gate, so clearing it here is harmless to
      // that download and keeps later cases from waiting.
      content->gate.reset();
    }
    // The download's follow-up reads the stored message off the main thread.
    drainUntil(background, [&] { return !model().countsRefreshRunning && !model().listLoadRunning; });

    EXPECT_EQ(content->bodies, c.storedBefore ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{target});
    EXPECT_EQ(model().errorMessage.peek().has_value(), c.failure.has_value());
    // Only whether the generation moved is compared, not by how much, so the test does not depend
    // on how many refreshes one change sets off.
    EXPECT_EQ(model().countsGeneration != countsAt, c.rereads) << "the counts";
    EXPECT_EQ(model().listGeneration != listAt, c.rereads) << "the list";
    // The row shows what is stored now: a stored body's text as its snippet.
    ASSERT_TRUE(rowOf(target));
    EXPECT_EQ(rowOf(target)->snippet == text, c.storedBefore || c.stores);
    const auto& shown = model().selectedMessage.peek();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->id, c.movesOn ? other : target);
    if (!c.movesOn) EXPECT_EQ(shown->isBodyLoaded, c.storedBefore || c.stores);
  }
  content->stores = nullptr;
}

TEST_F(MailActionsTest, OpeningAnUnreadMessageWithItsBodyStoredUpdatesItsRowAndTheUnreadCount) {
  deliver(inbox, {header(1, "<a@x>"), header(2, "<b@x>")});
  const auto opened = s.place(inbox, 1)->messageId;
  db_->saveBody(opened, std::string("Already here."), std::nullopt);
  settings_->set("markReadMode", std::string("whenOpened"));
  show(inbox);
  // Asks for the counts before the message is opened, so that the drop from 2 to 1 can be seen as
  // the effect of opening it.
  model().refreshCountsAndList();
  runUntil([&] { return model().unreadCounts.peek().contains(inbox); });
  runUntilIdle();
  ASSERT_EQ(model().unreadCounts.peek().at(inbox), 2);
  std::optional<std::int64_t> row;
  for (const auto& summary : model().messages.peek())
    if (summary.messageId == opened) row = summary.id;
  ASSERT_TRUE(row);

  select(*row);
  // No download takes place here, so the new count cannot come from a stored body. It has to
  // follow from marking the row as read.
  runUntil([&] { return model().unreadCounts.peek().at(inbox) == 1; });
  EXPECT_TRUE(content->bodies.empty()) << "nothing to download";
  for (const auto& summary : model().messages.peek()) EXPECT_EQ(summary.isSeen, summary.id == *row) << summary.id;
}

// MARK: After a refresh, and the conversation view

TEST_F(MailActionsTest, TheShownConversationFollowsTheStoreAndTheRelatedMessagesSetting) {
  // The first message and the newest carry a file each.
  auto first = header(1, "<t1@x>");
  first.attachments = {quenvale::testing::part("invite.ics")};
  first.hasAttachments = true;
  auto newest = reply(3, "<t3@x>", "<t2@x>", {"<t1@x>", "<t2@x>"});
  newest.attachments = {quenvale::testing::part("plan.pdf")};
  newest.hasAttachments = true;
  deliver(inbox, {first});
  deliver(sent, {reply(2, "<t2@x>", "<t1@x>", {"<t1@x>"}, "me@example.org")});
  deliver(inbox, {newest});
  model().selectedScope = MailboxScope::mailbox(inbox);
  model().organizeByConversation = true;
  runUntil([&] { return !model().listLoadRunning && !model().messages.peek().empty(); });
  runUntilIdle();
  const auto head = model().messages.peek().front();
  // The row counts the messages of the conversation in the mailbox shown, which are the first and
  // the third. The conversation itself has three, since the reply in Sent is added when related
  // messages are included.
  ASSERT_EQ(head.threadCount, 2);
  select(head.id);
  ASSERT_EQ(model().threadMessages.peek().size(), 3u) << "the reply filed in Sent is related";

  // Picking an older message of the conversation shows it and fetches its body; a failure on
  // this road is not reported.
  const auto oldest = model().threadMessages.peek().front();
  ASSERT_NE(oldest.id, model().selectedMessage.peek()->id);
  content->bodyFailure = "offline";
  ASSERT_EQ(model().selectedAttachments.peek().size(), 1u);
  EXPECT_EQ(model().selectedAttachments.peek().front().filename, "plan.pdf");
  actions->showConversationMessage(oldest);
  // Checked without running the loop: the message and its loading marker change within the call
  // itself.
  EXPECT_EQ(model().selectedMessage.peek()->id, oldest.id);
  EXPECT_EQ(actions->loadingBodyId.peek(), oldest.id);
  // Its records are read off the main thread; meanwhile the newest message's never stand beside it.
  EXPECT_TRUE(model().selectedAttachments.peek().empty());
  // Two separate things end here in no fixed order, the failed download and the reading of the
  // attachment records, so both are waited for.
  runUntil([&] { return !actions->loadingBodyId.peek() && !model().selectedAttachments.peek().empty(); });
  EXPECT_EQ(content->bodies.back(), *oldest.id);
  EXPECT_FALSE(model().errorMessage.peek());
  ASSERT_EQ(model().selectedAttachments.peek().size(), 1u);
  EXPECT_EQ(model().selectedAttachments.peek().front().filename, "invite.ics");
  EXPECT_EQ(model().selectedAttachments.peek().front().messageId, *oldest.id);
  EXPECT_EQ(content->attachmentRefreshes.back(), *oldest.id);
  content->bodyFailure.reset();

  // The row read again (a change in the store): the message chosen in the conversation stays,
  // with its own records, instead of the row's message coming back.
  bool reread = false;
  // The actions' own handler is kept and called from the wrapper. Replacing it outright would
  // remove the very behaviour under test.
  const auto afterLoad = model().selectionDidLoad;
  model().selectionDidLoad = [&](const MessageSummary& row) {
    reread = true;
    if (afterLoad) afterLoad(row);
  };
  model().loadSelection();
  runUntil([&] { return reread; });
  // Put back at once, because the wrapper refers to local variables of this test.
  model().selectionDidLoad = afterLoad;
  EXPECT_EQ(model().selectedMessage.peek()->id, oldest.id);
  ASSERT_EQ(model().selectedAttachments.peek().size(), 1u);
  EXPECT_EQ(model().selectedAttachments.peek().front().filename, "invite.ics");
  EXPECT_EQ(model().threadMessages.peek().size(), 3u);

  // Without related messages the reply in Sent drops out, and three messages become two.
  settings_->set("includeRelatedMessages", false);
  actions->refreshSelectedConversation();
  runUntil([&] { return model().threadMessages.peek().size() == 2; });

  // A conversation that shrinks to one message shows none.
  db_->dbWriter().write([&](quenvale::Database& db) {
    // Takes away the first message's place in the inbox. With Sent left out, only the newest
    // message remains, and a single message is not shown as a conversation.
    db.execute("DELETE FROM messageLocation WHERE mailboxId = ? AND uid = 1", {inbox});
  });
  actions->refreshSelectedConversation();
  runUntil([&] { return model().threadMessages.peek().empty(); });
}

TEST_F(MailActionsTest, ARemindersMessageMustBeKnownGoneBeforeTheReminderIs) {
  const auto ids = deliver(inbox, {header(1, "<a@x>"), header(2, "<b@x>")});
  const auto kept = s.place(inbox, 1)->messageId;
  const auto gone = s.place(inbox, 2)->messageId;
  reminders->stored = {{kept, 1, quenvale::Date{}}, {gone, 2, quenvale::Date{}}};
  db_->dbWriter().write([&](quenvale::Database& db) {
    db.execute("DELETE FROM messageLocation WHERE messageId = ?", {gone});
    db.execute("DELETE FROM message WHERE id = ?", {gone});
    // A read that fails says nothing about the message.
    db.execute("ALTER TABLE message RENAME TO messageAway");
  });
  // Both reminders have to survive, even the one whose message really is deleted. The lookup ends
  // in an error, and an error is not the answer "no such message".
  run(actions->cleanReminders());
  EXPECT_EQ(reminders->stored.size(), 2u);
  EXPECT_TRUE(reminders->withdrawn.empty());

  db_->dbWriter().write([](quenvale::Database& db) { db.execute("ALTER TABLE messageAway RENAME TO message"); });
  // Every applied refresh cleans the reminders.
  model().refreshCountsAndList();
  runUntil([&] { return reminders->stored.size() == 1; });
  EXPECT_EQ(reminders->stored.front().messageId, kept);
  EXPECT_EQ(reminders->withdrawn, std::vector<std::int64_t>{gone});
  (void)ids;
}

TEST_F(MailActionsTest, SettingTheConversationViewToItsOwnValueStillSavesAndReloads) {
  deliver(inbox, {header(1, "<a@x>")});
  show(inbox);
  const auto queries = model().listQueries;
  ASSERT_FALSE(settings_->object("organizeByConversation") && settings_->boolean("organizeByConversation"));
  // Assigning an equal value is not skipped: the setting is written and the list is read again.
  model().organizeByConversation = false;
  runUntil([&] { return !model().listLoadRunning; });
  EXPECT_TRUE(settings_->object("organizeByConversation"));
  EXPECT_FALSE(settings_->boolean("organizeByConversation"));
  // Compared as greater, not as exactly one more, so an extra read of the list does not break the
  // test.
  EXPECT_GT(model().listQueries, queries);
}

// MARK: Importance

TEST_F(MailActionsTest, ImportanceMarksKeepTheCategoryAndActOnTheClickedRowAlone) {
  deliver(inbox, {header(1, "<a@x>"), header(2, "<b@x>")});
  show(inbox);
  const auto rows = model().messages.peek();
  // Gives only rows[1] a classification. The two rows then cover both cases: one where there is
  // nothing to keep and one with a category that must survive.
  db_->saveClassifications(
      {{rows[1].messageId, quenvale::Classification{quenvale::MailCategory::promotions, quenvale::MailPriority::normal,
                                                    "rules", quenvale::Classification::Source::rules, true}}});
  model().selectedMessageIds = {rows[0].id};
  // Without a row id the mark goes to the selection. rows[0] has no classification yet, so it
  // receives the primary category along with the low priority.
  actions->toggleImportance(false);
  runUntil([&] { return db_->classification(rows[0].messageId).has_value(); });
  EXPECT_EQ(db_->classification(rows[0].messageId),
            (quenvale::Classification{quenvale::MailCategory::primary, quenvale::MailPriority::low,
                                      "You marked this not important", quenvale::Classification::Source::user, false}));
  EXPECT_EQ(db_->classification(rows[1].messageId)->source, quenvale::Classification::Source::rules);

  // A row id overrides the selection: rows[0] is still selected, but only rows[1] may change.
  actions->toggleImportance(true, rows[1].id);
  // rows[1] had a classification before the call, so waiting for one to exist would end at once.
  // The change of its source is what shows that the mark has been stored.
  runUntil([&] { return db_->classification(rows[1].messageId)->source == quenvale::Classification::Source::user; });
  const auto marked = db_->classification(rows[1].messageId);
  EXPECT_EQ(marked->category, quenvale::MailCategory::promotions);
  EXPECT_EQ(marked->priority, quenvale::MailPriority::important);
  EXPECT_EQ(marked->reason, "You marked this important");
  EXPECT_EQ(db_->classification(rows[0].messageId)->priority, quenvale::MailPriority::low);
}

// MARK: Smart mailboxes

TEST_F(MailActionsTest, SmartMailboxesAreStoredCopiedAndDeletedWithoutTheirMessages) {
  deliver(inbox, {header(1, "<a@x>", "shop@example.org", "Receipt")});
  quenvale::SmartMailbox receipts;
  receipts.syncId = quenvale::randomUUIDString();
  receipts.name = "Receipts";
  receipts.conditions = {quenvale::SmartCondition::make(quenvale::SmartCondition::Field::subject,
                                                        quenvale::SmartCondition::Operator::contains, "Receipt"),
                         quenvale::SmartCondition::make(quenvale::SmartCondition::Field::from,
                                                        quenvale::SmartCondition::Operator::contains, "shop")};
  actions->saveSmartMailbox(receipts);
  runUntil([&] { return !model().smartMailboxes.peek().empty(); });
  ASSERT_EQ(model().smartMailboxes.peek().size(), 1u);
  const auto stored = model().smartMailboxes.peek().front();
  // Once stored, the new mailbox is selected. That can only follow the write, because the scope
  // needs the id the store gives.
  runUntil([&] { return model().selectedScope.peek() == MailboxScope::smart(*stored.id); });

  actions->duplicateSmartMailbox(stored);
  runUntil([&] { return model().smartMailboxes.peek().size() == 2; });
  ASSERT_EQ(model().smartMailboxes.peek().size(), 2u);
  const auto copy = *std::find_if(model().smartMailboxes.peek().begin(), model().smartMailboxes.peek().end(),
                                  [&](const auto& box) { return box.id != stored.id; });
  EXPECT_EQ(copy.name, "Receipts copy");
  ASSERT_EQ(copy.conditions.size(), 2u);
  // A copy has an identity of its own: new ids for the mailbox and for each condition, with the
  // same condition values. Shared ids would make the copy and its original impossible to tell
  // apart.
  EXPECT_NE(copy.syncId, stored.syncId);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NE(copy.conditions[i].id, stored.conditions[i].id);
    EXPECT_EQ(copy.conditions[i].value, stored.conditions[i].value);
  }
  runUntil([&] { return model().selectedScope.peek() == MailboxScope::smart(*copy.id); });

  // Makes the copy a favourite so that its deletion can be seen to clear the favourites too.
  model().addFavorite(MailboxScope::smart(*copy.id));
  actions->deleteSmartMailbox(copy);
  // The selection leaves the deleted mailbox within the call, before the store has deleted it, so
  // the list does not go on showing a scope that is about to vanish.
  EXPECT_EQ(model().selectedScope.peek(), MailboxScope::role(MailboxRole::inbox));
  runUntil([&] { return model().smartMailboxes.peek().size() == 1; });
  EXPECT_TRUE(model().favorites.peek().empty() ||
              std::find(model().favorites.peek().begin(), model().favorites.peek().end(),
                        MailboxScope::smart(*copy.id)) == model().favorites.peek().end());
  EXPECT_EQ(model().smartMailboxes.peek().size(), 1u);
  EXPECT_TRUE(s.place(inbox, 1)) << "its messages stay";

  quenvale::SmartMailbox unsaved;
  unsaved.name = "Never stored";
  // A mailbox that was never stored has no id. Deleting it changes nothing.
  actions->deleteSmartMailbox(unsaved);
  runUntilIdle();
  EXPECT_EQ(model().smartMailboxes.peek().size(), 1u);
}

TEST_F(MailActionsTest, SmartMailboxesAreWrittenOffTheMainThreadInTheOrderAsked) {
  quenvale::SmartMailbox old;
  old.syncId = quenvale::randomUUIDString();
  old.name = "Old";
  // The store returns the mailbox with its id, which the delete below needs. The model's list is
  // then set by hand, because this write did not go through the actions.
  old = db_->saveSmartMailbox(old);
  model().smartMailboxes = db_->smartMailboxes();
  quenvale::SmartMailbox fresh;
  fresh.syncId = quenvale::randomUUIDString();
  fresh.name = "First";
  auto stored = [&] {
    std::vector<std::string> names;
    for (const auto& box : db_->smartMailboxes()) names.push_back(box.name);
    return names;
  };
  // The background executor busy: the main loop runs on and the store is not written yet.
  std::promise<void> free = background.hold();
  actions->deleteSmartMailbox(old);
  actions->saveSmartMailbox(fresh);
  runUntilIdle();
  // Neither the delete nor the save has reached the store yet, though the main loop has run until
  // idle.
  EXPECT_EQ(stored(), std::vector<std::string>{"Old"});
  EXPECT_EQ(model().smartMailboxes.peek().size(), 1u);
  free.set_value();
  // Once free: the delete, then the one new mailbox, shown.
  runUntil(
      [&] { return model().smartMailboxes.peek().size() == 1 && model().smartMailboxes.peek()[0].name == "First"; });
  // Selecting the new mailbox is a step of its own after the list changes, so it gets its own
  // wait.
  runUntil([&] {
    const auto scope = model().selectedScope.peek();
    return scope && scope->kind() == MailboxScope::Kind::smart;
  });
  EXPECT_EQ(stored(), std::vector<std::string>{"First"});
  EXPECT_EQ(model().selectedScope.peek(), MailboxScope::smart(*model().smartMailboxes.peek()[0].id));

  // Two edits of one mailbox in a row: the later one is what stays.
  auto first = model().smartMailboxes.peek()[0];
  auto edit = first;
  edit.name = "Third";
  actions->saveSmartMailbox(edit);
  edit.name = "Fourth";
  // Both edits carry the same id and are queued one behind the other. If the later save could
  // overtake the earlier one, "Third" would be what remains.
  actions->saveSmartMailbox(edit);
  runUntil([&] { return stored() == std::vector<std::string>{"Fourth"}; });
  runUntil([&] { return model().smartMailboxes.peek()[0].name == "Fourth"; });
}

// MARK: Duplicates and synchronising

TEST_F(MailActionsTest, CleaningDuplicatesQueuesEveryServerChangeItCanAfterOneIsRefused) {
  auto h1 = header(1, "<a@x>");
  auto h2 = header(2, "<a-copy@x>");
  // The two messages have different Message-IDs. With the sender, subject and date the same they
  // still count as duplicates, so the dates are made equal here and for the second pair.
  h2.date = h1.date;
  auto h3 = header(3, "<b@x>", "other@example.org", "Invoice");
  auto h4 = header(4, "<b-copy@x>", "other@example.org", "Invoice");
  h4.date = h3.date;
  deliver(inbox, {h1, h2, h3, h4});
  auto groups = quenvale::findDuplicates(*db_);
  ASSERT_EQ(groups.size(), 2u);
  // One extra is flagged and read: the kept copies take both states.
  groups[0].extras[0].isFlagged = true;
  groups[0].extras[0].isSeen = true;
  groups[0].keep.isFlagged = false;
  groups[0].keep.isSeen = false;
  // Refuses just the queued change whose payload mentions "flagged". Changes before and after it
  // can still be queued.
  failWrites("pendingOp", "NEW.payload LIKE '%flagged%'");

  std::optional<std::int64_t> removed;
  actions->cleanDuplicates(groups, [&](std::int64_t moved, const std::optional<std::string>&) { removed = moved; });
  runUntil([&] { return removed.has_value(); });
  runUntilIdle();
  EXPECT_EQ(removed, 2);
  ASSERT_TRUE(model().errorMessage.peek());
  // From here on this name hides the fixture's `actions`.
  const auto actions = queued();
  EXPECT_EQ(actions, (std::vector{PendingAction::seen(true), PendingAction::move(MailboxRole::trash)}))
      << "the refused flag did not keep the rest from the queue";
  // The extras of both groups go to the Trash in one queued move with two places, not in one move
  // for each group.
  EXPECT_EQ(db_->pendingOps().back().payload.locations.size(), 2u);
  EXPECT_EQ(s.places(trash).size(), 2u);
  EXPECT_GE(sync->replays, 1);
}

TEST_F(MailActionsTest, ARefusedMoveOfDuplicatesIsToldToTheCallerAndMovesNothing) {
  auto h1 = header(1, "<a@x>");
  auto h2 = header(2, "<a-copy@x>");
  h2.date = h1.date;
  deliver(inbox, {h1, h2});
  const auto groups = quenvale::findDuplicates(*db_);
  ASSERT_EQ(groups.size(), 1u);
  // A move changes the mailbox of an existing place, so it is an update, and the insert triggers
  // made by `failWrites` would not stop it.
  db_->dbWriter().write([](quenvale::Database& db) {
    db.execute(
        "CREATE TRIGGER failing_move BEFORE UPDATE ON messageLocation "
        "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
  });
  std::optional<std::string> refused;
  std::optional<std::int64_t> removed;
  actions->cleanDuplicates(groups, [&](std::int64_t moved, const std::optional<std::string>& failure) {
    removed = moved;
    refused = failure;
  });
  runUntil([&] { return removed.has_value(); });
  runUntilIdle();
  // The callback comes even when nothing was moved, with a count of 0 and the reason beside it.
  EXPECT_EQ(removed, 0);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("the disk is full"), std::string::npos) << *refused;
  EXPECT_FALSE(model().errorMessage.peek()) << "the caller shows it";
  EXPECT_TRUE(s.places(trash).empty());
  EXPECT_EQ(quenvale::findDuplicates(*db_).size(), 1u) << "the copies are still there to clean";
}

TEST_F(MailActionsTest, SynchronisingOneAccountSyncsItAndFetchesTheAccountList) {
  model().accounts = db_->realAccounts();
  // One id that matches a known account takes the narrow road: that account is synchronised and
  // the account list fetched, without a run over all accounts.
  actions->synchroniseAccounts({*a.id});
  runUntilIdle();
  ASSERT_EQ(sync->synced.size(), 1u);
  EXPECT_EQ(sync->synced[0].id, a.id);
  EXPECT_EQ(accountList->fetches, 1);
  EXPECT_EQ(sync->syncAllCalls, 0);

  // Each of these lists ends in one run over all accounts: two ids of which one is unknown, no id
  // at all, and a single unknown id. An id without an account is neither an error nor silently
  // ignored.
  for (const std::vector<std::int64_t>& ids : {std::vector<std::int64_t>{*a.id, 999}, {}, {999}}) {
    const int before = sync->syncAllCalls;
    actions->synchroniseAccounts(ids);
    runUntil([&] { return !model().isSyncing.peek(); });
    runUntilIdle();
    EXPECT_EQ(sync->syncAllCalls, before + 1);
  }
  // Still the one from the first call: the three runs over all accounts did not also synchronise
  // the account on its own.
  EXPECT_EQ(sync->synced.size(), 1u);
}

// MARK: One list model

TEST_F(MailActionsTest, AFlagWriteStillRunningShowsInAListReadMeanwhile) {
  deliver(inbox, {header(1, "<a@x>"), header(2, "<b@x>")});
  show(inbox);
  const auto row = model().messages.peek().front();
  model().selectedMessageIds = {row.id};
  // Returns while the write to the store is still to come. Until it is done the chosen colour is
  // kept as a pending flag by row id.
  ops->flagSelection(quenvale::FlagColor::green);
  ASSERT_EQ(model().pendingFlags.count(row.id), 1u) << "the operations keep their pending flags in the list model";
  // A page read before the write reached the store shows the pending colour all the same.
  const auto request = model().makeListRequest();
  const auto page = list_query::load(*db_, request, clock_->now());
  // Confirms that the page really is older than the write. If it already had the flag, the checks
  // below would pass without the pending colour doing anything.
  ASSERT_FALSE(page.messages.front().isFlagged);
  // Applying the page lays the pending flags over the stored rows. Without that, the colour would
  // vanish and come back when the write ends.
  model().applyListContent(page, request, true, true);
  EXPECT_EQ(model().summary(row.id)->flag(), quenvale::FlagColor::green);
  runUntil([&] { return ops->flagWritesWaiting() == 0; });
  runUntilIdle();
  // The pending entry goes once the write is done. Left behind, it would go on covering later
  // changes to the same row.
  EXPECT_TRUE(model().pendingFlags.empty());
  // The front row may be either message, so its uid is found by comparing row ids: 1 if it is the
  // place with uid 1, otherwise 2.
  EXPECT_EQ(s.place(inbox, row.id == s.place(inbox, 1)->id ? 1 : 2)->flagColor,
            quenvale::rawValue(quenvale::FlagColor::green));
}

}  // namespace mail_actions_test
}  // namespace kestovar::testing

namespace kestovar::testing {
namespace mail_actions_test {

TEST_F(LaunchTest, TheInitialiserMakesTheMessageOperationsOverTheListModel) {
  AppModel& m = started();
  ASSERT_TRUE(m.messageOps);
  ASSERT_TRUE(m.mailActions);
  EXPECT_FALSE(m.attachmentOps) << "without the window's file panels";
  // Both hooks must be set, as the model calls the actions through them after a selection has
  // loaded and after a refresh.
  EXPECT_TRUE(m.selectionDidLoad && m.afterRefresh);
  // The operations must write to the list of this very model. With another sink their changes
  // would not reach what the window shows.
  EXPECT_TRUE(dynamic_cast<ModelListSink*>(m.messageOps->list().get()));
  // A junk decision's learned senders reach the account list's upload.
  m.messageOps->filtersSaved("learned");
  runUntilIdle();
  EXPECT_EQ(accountList_->filters, std::vector<std::string>{"learned"});
}

TEST_F(LaunchTest, AModelGoneDuringTheClassifierPauseRunsNoPass) {
  started();
  runUntilIdle();
  // Once the fixture's own reference is dropped, the weak pointer shows whether waiting work still
  // holds the model.
  std::weak_ptr<AppModel> weak = model_;
  model_.reset();
  runUntilIdle();
  ASSERT_TRUE(weak.expired()) << "the pass holds the model weakly";
  // The clock moves only after the model is gone, so the pause ends with no model left to classify
  // for. The pass must notice this and not start.
  clock_->advance(2s);
  runUntilIdle();
  EXPECT_TRUE(classifier_->runs.empty());
}

}  // namespace mail_actions_test
}  // namespace kestovar::testing
