/*
 * Runs AccountSync against in-memory databases, with a scripted engine in place of the cloud for
 * most tests. A test starts the sync, which makes the engine through the fixture's factory, and
 * then queues events on that engine. fetchNow() leads to the engine's fetchChanges(), which hands
 * the events to the sync as its delegate. The outcome is read from the account rows, from the
 * engine's pending changes and from the lists of added accounts the sync reports. Events can be
 * delivered only after start(), because there is no engine before it. The final test instead joins
 * two syncs through a shared folder.
 */
#include "core/accounts/account_sync.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "core/accounts/cloud_records.hpp"
#include "core/accounts/folder_cloud_engine.hpp"
#include "core/support/logger.hpp"

namespace quenvale {
namespace {

using cloud::PendingRecordZoneChange;
using Kind = cloud::PendingRecordZoneChange::Kind;

// An engine that hands the test every batch it asks for and delivers the events the test queues.
class ScriptedEngine final : public cloud::Engine {
 public:
  // The state is kept only so that it can be inspected. The delegate is held by reference and must
  // outlive the engine's last fetch.
  ScriptedEngine(std::optional<std::string> state, cloud::EngineDelegate& delegate)
      : state(std::move(state)), delegate(delegate) {}

  // Appends without removing duplicates, so tests can compare the exact order and number of what
  // the sync queued.
  void addPendingRecordZoneChanges(const std::vector<PendingRecordZoneChange>& changes) override {
    pending.insert(pending.end(), changes.begin(), changes.end());
  }
  void addPendingDatabaseChanges(const std::vector<cloud::PendingDatabaseChange>& changes) override {
    database.insert(database.end(), changes.begin(), changes.end());
  }
  std::vector<PendingRecordZoneChange> pendingRecordZoneChanges() const override { return pending; }
  // Uploads first if that is switched on, then delivers the queued events in order. Changes queued
  // by an event handler therefore stay in pending until a later fetch.
  asio::awaitable<void> fetchChanges() override {
    if (sendOnFetch && !pending.empty()) {
      // The delegate is handed the engine itself and can read the pending list while it builds the
      // batch, so the list may be cleared only afterwards. Without a batch the changes stay
      // pending. No result is reported for the upload: a test that wants one delivers
      // SentRecordZoneChanges itself.
      auto batch = co_await delegate.nextRecordZoneChangeBatch(*this);
      if (batch) {
        batches.push_back(*batch);
        pending.clear();
      }
    }
    // The queue is emptied before the first handler runs. Each event is thus delivered once, and
    // one queued during delivery waits for the next fetch instead of disturbing this loop.
    auto events = std::move(queued);
    queued.clear();
    for (const auto& event : events) co_await delegate.handleEvent(event, *this);
  }

  std::optional<std::string> state;
  cloud::EngineDelegate& delegate;
  std::vector<PendingRecordZoneChange> pending;
  std::vector<cloud::PendingDatabaseChange> database;
  std::vector<cloud::RecordZoneChangeBatch> batches;
  std::vector<cloud::Event> queued;
  // Off by default, so queued changes remain in pending where a test can look at them.
  bool sendOnFetch = false;
};

// No id is passed, so tests take the id and the sync id from the account that addAccount()
// returns. All accounts made here share the same servers, which makes the address the thing that
// tells them apart.
Account account(std::string email, bool demo = false) {
  auto a = Account::make(std::nullopt, email, std::nullopt, "Name", "Full", "imap.example.test", 993,
                         ConnectionSecurity::tls, "smtp.example.test", 587, ConnectionSecurity::startTLS,
                         AuthType::password, MailProvider::generic, Date(std::chrono::seconds(1'700'000'000)), demo);
  return a;
}

// Builds a sparse record: address and host names, but no ports, security or user name. Tests add
// or erase fields to reach a particular case, and without modifiedAt the record carries no date.
cloud::Record accountRecord(const std::string& syncId, const std::string& email,
                            std::optional<Date> modifiedAt = std::nullopt) {
  cloud::Record record;
  record.id = cloudrecords::recordID(syncId);
  record.recordType = cloudrecords::accountType;
  record.changeTag = "tag-" + syncId;
  record.modifiedAt = modifiedAt;
  record.fields = {{"email", email}, {"imapHost", "imap.example.test"}, {"smtpHost", "smtp.example.test"}};
  return record;
}

// The order of the members matters: sync is declared last because its callbacks use the members
// above it, and it is destroyed first for the same reason.
struct AccountSyncTest : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<AppDatabase> db = AppDatabase::inMemory();
  // Does not own the engine. It is null until start() calls the factory, and it points to a
  // different engine after restartFromScratch().
  ScriptedEngine* engine = nullptr;
  std::optional<std::string> engineState;
  std::vector<std::vector<Account>> changes;
  Date now = Date(std::chrono::seconds(1'800'000'000));
  std::shared_ptr<AccountSync> sync = AccountSync::make(
      io.get_executor(), db,
      [this](std::vector<Account> added) -> asio::awaitable<void> {
        changes.push_back(std::move(added));
        co_return;
      },
      [this](const std::optional<std::string>& state, cloud::EngineDelegate& delegate) {
        // Remembers what the latest factory call was given, which shows whether the sync found a
        // usable stored state.
        engineState = state;
        auto made = std::make_shared<ScriptedEngine>(state, delegate);
        engine = made.get();
        return made;
      },
      [this] { return now; });

  // An exception rethrown in the completion handler leaves io.run() and so fails the test instead
  // of vanishing with the coroutine. The restart() readies the loop for the next call.
  void run(asio::awaitable<void> work) {
    asio::co_spawn(io, std::move(work), [](std::exception_ptr error) {
      if (error) std::rethrow_exception(error);
    });
    io.run();
    io.restart();
  }
  // Needs a started sync, since it goes through the engine pointer. It returns once the loop has
  // no work left, so the effects can be checked right after it.
  void deliver(cloud::Event event) {
    engine->queued.push_back(std::move(event));
    run(sync->fetchNow());
  }
  template <class T>
  T result(asio::awaitable<T> work) {
    // The optional spares T a default constructor. The inner coroutine reaches out and work
    // through the lambda object, a temporary that lives until the end of this full expression;
    // that is long enough because run() finishes the coroutine before it returns.
    std::optional<T> out;
    run([&]() -> asio::awaitable<void> { out = co_await std::move(work); }());
    return std::move(*out);
  }
  std::optional<Account> bySyncId(const std::string& syncId) {
    return db->dbWriter().read([&](Database& d) { return cloudrecords::accountWithSyncId(d, syncId); });
  }
};

TEST_F(AccountSyncTest, AFirstStartQueuesEverythingAndKeepsEarlierMarks) {
  auto first = db->addAccount(account("one@example.test"));
  auto second = db->addAccount(account("two@example.test"));
  // Gives both rows system fields, as if they had been uploaded before, so that the check further
  // down can show that a first start drops them.
  db->dbWriter().write([](Database& d) { d.execute("UPDATE account SET ckSystemFields = x'01'"); });
  db->saveSignature(Signature{std::nullopt, "Sig", "<p>Hi</p>", Date{}});
  run(sync->accountSaved("early"));  // before start: kept, not lost
  run(sync->start());
  ASSERT_TRUE(engine);
  EXPECT_FALSE(engineState);
  EXPECT_EQ(engine->database, std::vector<cloud::PendingDatabaseChange>{{"Kestovar"}});
  // The order is part of the expectation: accounts as they were inserted, then the settings
  // record, then the mark made before the start.
  EXPECT_EQ(engine->pending,
            (std::vector<PendingRecordZoneChange>{{Kind::save, cloudrecords::recordID(first.syncId)},
                                                  {Kind::save, cloudrecords::recordID(second.syncId)},
                                                  {Kind::save, cloudrecords::recordID("filters.signatures")},
                                                  {Kind::save, cloudrecords::recordID("early")}}));
  EXPECT_FALSE(bySyncId(first.syncId)->ckSystemFields);
  run(sync->start());  // a second start changes nothing
  EXPECT_EQ(engine->pending.size(), 4u);
}

TEST_F(AccountSyncTest, AStartWithUnreadableStateQueuesOnlySettingsWithoutSystemFields) {
  db->addAccount(account("one@example.test"));
  db->saveSignature(Signature{std::nullopt, "Sig", "<p>Hi</p>", Date{}});
  // The row exists but its bytes cannot be read as a state. The engine gets none, and yet this
  // does not count as a first start: no database change is queued, and neither is the account.
  // Only the signatures record is, as it has no system fields.
  db->dbWriter().write(
      [](Database& d) { d.execute("INSERT INTO syncState (key, data) VALUES ('accounts.production', x'00ff')"); });
  run(sync->start());
  EXPECT_FALSE(engineState);
  EXPECT_TRUE(engine->database.empty());
  EXPECT_EQ(engine->pending,
            (std::vector<PendingRecordZoneChange>{{Kind::save, cloudrecords::recordID("filters.signatures")}}));
}

TEST_F(AccountSyncTest, DownloadedAccounts) {
  db->addAccount(account("demo@example.test", true));
  auto local = db->addAccount(account("local@example.test"));
  run(sync->start());
  // Drops the saves that start() queued, so the local account counts as having a pending save only
  // once accountSaved() is called for it below.
  engine->pending.clear();

  // A new record creates an account (and retires the demo one); the same address and IMAP host
  // under another name is never applied; a record without an SMTP host is ignored.
  auto fresh = accountRecord("new-id", "New@Example.TEST");
  // A port that arrives as text is still read as a number, giving 993. The unknown security word
  // does not reject the record; the account ends up with startTLS.
  fresh.fields["imapPort"] = std::string("993");
  fresh.fields["smtpSecurity"] = std::string("bogus");
  // Differs from the local account's address only in letter case and names the same IMAP host,
  // which is enough to count as the same mailbox.
  auto twin = accountRecord("twin-id", "LOCAL@example.test");
  auto incomplete = accountRecord("incomplete-id", "x@example.test");
  incomplete.fields.erase("smtpHost");
  deliver(cloud::FetchedRecordZoneChanges{{fresh, twin, incomplete}, {}});
  ASSERT_EQ(changes.size(), 1u);
  ASSERT_EQ(changes[0].size(), 1u);
  EXPECT_EQ(changes[0][0].email, "New@Example.TEST");
  auto created = bySyncId("new-id");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->imapPort, 993);
  EXPECT_EQ(created->smtpSecurity, ConnectionSecurity::startTLS);
  // The record has no user name, so the address stands in for it, with its letter case kept.
  EXPECT_EQ(created->username, "New@Example.TEST");
  EXPECT_FALSE(bySyncId("twin-id"));
  EXPECT_FALSE(bySyncId("incomplete-id"));
  EXPECT_EQ(db->realAccounts().size(), 2u);
  EXPECT_EQ(db->accounts().size(), 2u);  // the demo account is gone

  // Applied twice: the same row, nothing created.
  deliver(cloud::FetchedRecordZoneChanges{{fresh}, {}});
  // The callback ran for this batch too, with an empty list: the entry before it held one account.
  EXPECT_TRUE(changes.back().empty());

  // A pending local save wins: only the system fields change.
  run(sync->accountSaved(local.syncId));
  auto changed = accountRecord(local.syncId, "renamed@example.test");
  deliver(cloud::FetchedRecordZoneChanges{{changed}, {}});
  auto kept = bySyncId(local.syncId);
  EXPECT_EQ(kept->email, "local@example.test");
  // The system fields are taken over although the address is not, so the coming upload builds on
  // the version the server has now.
  EXPECT_EQ(kept->ckSystemFields, changed.archivedSystemFields());

  // A deletion of a settings record changes nothing, and still reports a change.
  auto count = changes.size();
  deliver(cloud::FetchedRecordZoneChanges{{}, {{cloudrecords::recordID("filters.rules"), "MailFilters"}}});
  EXPECT_EQ(changes.size(), count + 1);
  EXPECT_TRUE(changes.back().empty());

  // A deletion of an account record deletes the account.
  deliver(cloud::FetchedRecordZoneChanges{{}, {{cloudrecords::recordID("new-id"), "MailAccount"}}});
  EXPECT_FALSE(bySyncId("new-id"));
}

// The password is kept under the user name and the IMAP host and both connections send it: a
// downloaded record that moves a server or lowers a connection's security does not take it along
// until the user confirms. Until then the account keeps its servers; the rest of the record applies.
TEST_F(AccountSyncTest, AMovedServerWaitsForTheUsersConfirmation) {
  using Fields = std::map<std::string, cloud::FieldValue>;
  // waits tells whether the record's servers are held back as a proposal or applied at once.
  struct Case {
    const char* name;
    Fields fields;
    bool waits;
  };
  // Read these against the values account() sets: IMAP with tls on 993, SMTP with startTLS on 587.
  // The same word can therefore go either way: startTLS lowers the IMAP side, while tls raises the
  // SMTP side. A host that differs only in letter case is no move.
  const Case cases[] = {
      {"SMTP host and no TLS",
       {{"smtpHost", std::string("mx-host.test")}, {"smtpSecurity", std::string("none")}},
       true},
      {"SMTP host only", {{"smtpHost", std::string("smtp2.example.test")}}, true},
      {"SMTP port", {{"smtpPort", std::int64_t{2525}}}, true},
      {"SMTP security lowered", {{"smtpSecurity", std::string("none")}}, true},
      {"IMAP host", {{"imapHost", std::string("imap.other.test")}}, true},
      {"IMAP port", {{"imapPort", std::int64_t{143}}}, true},
      {"IMAP security lowered", {{"imapSecurity", std::string("startTLS")}}, true},
      {"host in other letter case", {{"imapHost", std::string("IMAP.Example.test")}}, false},
      {"security raised", {{"smtpSecurity", std::string("tls")}}, false},
      {"names only", {}, false},
  };
  run(sync->start());
  std::vector<std::string> waiting;
  for (const auto& c : cases) {
    // The position in the array, taken from the pointer difference, gives each case its own
    // address (case0, case1 and so on). With one address for all, the accounts would be twins on
    // the same IMAP host.
    const Account local = db->addAccount(account("case" + std::to_string(&c - cases) + "@example.test"));
    auto record = accountRecord(local.syncId, local.email);
    // Changed in every case, which shows that a held-back server does not hold back the rest of
    // the record.
    record.fields["displayName"] = std::string("Renamed");
    for (const auto& [key, value] : c.fields) record.fields[key] = value;
    deliver(cloud::FetchedRecordZoneChanges{{record}, {}});

    const auto row = bySyncId(local.syncId);
    ASSERT_TRUE(row) << c.name;
    EXPECT_EQ(row->displayName, "Renamed") << c.name;
    // What the record names, read by applying it where no account stands in its way.
    const Account proposed = *cloudrecords::applyAccountRecord(*AppDatabase::inMemory(), record, now);
    if (c.waits) {
      EXPECT_EQ(cloudrecords::ConnectionSettings::of(*row), cloudrecords::ConnectionSettings::of(local)) << c.name;
      waiting.push_back(local.syncId);
    } else {
      EXPECT_EQ(cloudrecords::ConnectionSettings::of(*row), cloudrecords::ConnectionSettings::of(proposed)) << c.name;
    }
    const auto pending = result(sync->pendingConnectionChanges());
    // Both parts must match: the right account, and exactly the settings the record names.
    const bool listed = std::any_of(pending.begin(), pending.end(), [&](const auto& change) {
      return change.syncId == local.syncId && change.proposed == cloudrecords::ConnectionSettings::of(proposed);
    });
    EXPECT_EQ(listed, c.waits) << c.name;
  }
  // Proposals pile up over the loop, one for each waiting case, so the total shows that no case
  // left an extra one or removed an earlier one.
  EXPECT_EQ(result(sync->pendingConnectionChanges()).size(), waiting.size());

  // Confirmed: the account takes the proposed servers. Declined: it keeps its own.
  const auto moved = result(sync->confirmConnectionChange(waiting[0]));
  // waiting[0] is the first case, with a new SMTP host and no TLS, so confirming it changes both
  // values at once.
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->smtpHost, "mx-host.test");
  EXPECT_EQ(moved->smtpSecurity, ConnectionSecurity::none);
  EXPECT_EQ(bySyncId(waiting[0])->smtpHost, "mx-host.test");
  EXPECT_FALSE(result(sync->confirmConnectionChange(waiting[0])));  // nothing pending any more
  // waiting[1] is the case that moves only the SMTP host. Declining also uses up the proposal, so
  // confirming it afterwards yields nothing.
  run(sync->declineConnectionChange(waiting[1]));
  EXPECT_EQ(bySyncId(waiting[1])->smtpHost, "smtp.example.test");
  EXPECT_FALSE(result(sync->confirmConnectionChange(waiting[1])));

  // A later record with the account's own settings withdraws the proposal.
  const auto third = bySyncId(waiting[2]);
  // This record names the original hosts and leaves out ports and security, which is no move, as
  // in the "names only" case. It replaces the proposal for port 2525.
  deliver(cloud::FetchedRecordZoneChanges{{accountRecord(third->syncId, third->email)}, {}});
  const auto left = result(sync->pendingConnectionChanges());
  // Seven cases wait; one was confirmed, one declined and one withdrawn, which leaves four.
  EXPECT_EQ(left.size(), waiting.size() - 3);
  EXPECT_TRUE(std::none_of(left.begin(), left.end(), [&](const auto& c) { return c.syncId == third->syncId; }));

  // A new account that would use the stored credentials of another (the same user name and IMAP
  // host) starts with that account's servers; its own wait for confirmation.
  Account owner = account("owner@example.test");
  // The shared user name and the common IMAP host give both accounts the same credential key,
  // while their different addresses keep the newcomer from being treated as a twin.
  owner.username = "shared-login";
  owner = db->addAccount(owner);
  auto newcomer = accountRecord("newcomer-id", "alias@example.test");
  newcomer.fields["username"] = std::string("shared-login");
  newcomer.fields["smtpHost"] = std::string("mx-host.test");
  newcomer.fields["smtpSecurity"] = std::string("none");
  deliver(cloud::FetchedRecordZoneChanges{{newcomer}, {}});
  const auto created = bySyncId("newcomer-id");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->credentialKey(), owner.credentialKey());
  EXPECT_EQ(cloudrecords::ConnectionSettings::of(*created), cloudrecords::ConnectionSettings::of(owner));
  const auto all = result(sync->pendingConnectionChanges());
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& c) {
    return c.syncId == "newcomer-id" && c.proposed.smtpHost == "mx-host.test";
  }));
}

TEST_F(AccountSyncTest, AnAccountDeletedHereIsNotBroughtBackByAnOlderRecord) {
  auto local = db->addAccount(account("gone@example.test"));
  run(sync->start());
  db->deleteAccount(*local.id);
  // Deleting the row does not inform the sync; this call does, and it takes the sync id because
  // the row is already gone.
  run(sync->accountDeleted(local.syncId));
  // With nothing pending any more, a refusal below has to come from the deletion the sync itself
  // remembers.
  engine->pending.clear();  // the deletion was uploaded

  // The deletion happened at the fixture's now, so a record changed an hour earlier is older than
  // it. One without a date cannot show that it is newer and is refused as well.
  deliver(cloud::FetchedRecordZoneChanges{
      {accountRecord(local.syncId, "gone@example.test", now - std::chrono::hours(1))}, {}});
  EXPECT_FALSE(bySyncId(local.syncId));
  deliver(cloud::FetchedRecordZoneChanges{{accountRecord(local.syncId, "gone@example.test")}, {}});  // no date
  EXPECT_FALSE(bySyncId(local.syncId));
  // Changed elsewhere after the deletion: that is a newer account.
  deliver(cloud::FetchedRecordZoneChanges{
      {accountRecord(local.syncId, "gone@example.test", now + std::chrono::hours(1))}, {}});
  EXPECT_TRUE(bySyncId(local.syncId));
}

TEST_F(AccountSyncTest, UploadsAndFailedSaves) {
  auto demo = db->addAccount(account("demo@example.test", true));
  auto local = db->addAccount(account("up@example.test"));
  run(sync->start());
  engine->sendOnFetch = true;
  // Marks the demo account explicitly, so its absence from the batch shows that it is filtered out
  // even when a save was asked for.
  run(sync->accountSaved(demo.syncId));
  run(sync->fetchNow());
  ASSERT_EQ(engine->batches.size(), 1u);
  // Refers into engine->batches, where a further batch could move the elements. Taking the batch
  // emptied pending, and the deliveries below start with nothing pending, so no other batch is
  // added while the reference is in use.
  const auto& batch = engine->batches[0];
  EXPECT_TRUE(batch.records.contains(cloudrecords::recordID(local.syncId)));
  EXPECT_FALSE(batch.records.contains(cloudrecords::recordID(demo.syncId)));  // demo accounts never go up
  const auto& record = batch.records.at(cloudrecords::recordID(local.syncId));
  EXPECT_EQ(*record.text("email"), "up@example.test");
  EXPECT_EQ(*record.integer("smtpPort"), 587);
  EXPECT_EQ(*record.text("imapSecurity"), "tls");
  EXPECT_FALSE(record.fields.contains("password"));

  auto saved = record;
  // Stands for the version the server assigns on saving. The sync must store its system fields, so
  // that the next record for this account starts from "v1".
  saved.changeTag = "v1";
  deliver(cloud::SentRecordZoneChanges{{saved}, {}, {}});
  EXPECT_EQ(bySyncId(local.syncId)->ckSystemFields, saved.archivedSystemFields());
  // The restored record keeps its name and type, and goes up as that version.
  EXPECT_EQ(cloudrecords::record(*db, saved.id)->changeTag, "v1");

  engine->sendOnFetch = false;
  // The second list holds failed saves. Neither failure carries a server record, so both lead to a
  // plain retry.
  deliver(cloud::SentRecordZoneChanges{{},
                                       {{record, cloud::errorcode::serverRecordChanged, "changed", std::nullopt},
                                        {record, cloud::errorcode::unknownItem, "unknown", std::nullopt}},
                                       {}});
  // Two equal entries, one for each failure, because the scripted engine keeps duplicates.
  EXPECT_EQ(engine->pending, (std::vector<PendingRecordZoneChange>{{Kind::save, record.id}, {Kind::save, record.id}}));
  EXPECT_FALSE(bySyncId(local.syncId)->ckSystemFields);  // unknown item: the next upload creates it afresh
}

TEST_F(AccountSyncTest, SignOutClearsBookkeepingAndSignInQueuesEverything) {
  auto local = db->addAccount(account("me@example.test"));
  run(sync->start());
  engine->pending.clear();
  // Gives the sync a state to store, so that the empty syncState table after signing out means
  // something was removed.
  deliver(cloud::StateUpdate{"{\"opaque\":1}"});
  db->dbWriter().write([](Database& d) { d.execute("UPDATE account SET ckSystemFields = x'01'"); });
  deliver(cloud::AccountChange{cloud::AccountChange::Kind::signOut});
  EXPECT_FALSE(bySyncId(local.syncId)->ckSystemFields);
  EXPECT_EQ(db->dbWriter().read([](Database& d) { return d.fetchInt64("SELECT count(*) FROM syncState"); }), 0);
  // Signing out drops the bookkeeping only; the account itself stays on this machine.
  EXPECT_EQ(db->realAccounts().size(), 1u);
  deliver(cloud::AccountChange{cloud::AccountChange::Kind::signIn});
  EXPECT_EQ(engine->pending,
            (std::vector<PendingRecordZoneChange>{{Kind::save, cloudrecords::recordID(local.syncId)}}));
}

TEST_F(AccountSyncTest, RestartingFromScratchForgetsTheBookkeepingAndQueuesEverything) {
  auto local = db->addAccount(account("me@example.test"));
  db->dbWriter().write([](Database& d) {
    // The state is stored as JSON, so the blob holds the quoted text "s" and the factory receives
    // s. The cast makes it a blob like the column's other values.
    d.execute("INSERT INTO syncState (key, data) VALUES ('accounts.production', CAST('\"s\"' AS BLOB))");
    d.execute("UPDATE account SET ckSystemFields = x'01'");
  });
  run(sync->start());
  EXPECT_EQ(engineState, "s");
  // With a readable state and system fields on the row, a start has nothing to queue.
  EXPECT_TRUE(engine->pending.empty());
  run(sync->restartFromScratch());
  EXPECT_FALSE(engineState);  // a new engine, without state
  EXPECT_FALSE(bySyncId(local.syncId)->ckSystemFields);
  // The engine pointer now names the engine made by the restart, so this list holds only what was
  // queued after it.
  EXPECT_EQ(engine->pending,
            (std::vector<PendingRecordZoneChange>{{Kind::save, cloudrecords::recordID(local.syncId)}}));
}

// A function-level static lets the sink work without captures, so it never refers to a test's
// locals.
std::vector<std::string>& logged() {
  static std::vector<std::string> lines;
  return lines;
}

TEST_F(AccountSyncTest, LogLinesKeepAddressesPrivate) {
  Logger::setSink([](LogLevel, const std::string&, const std::string&, const std::string& message) {
    logged().push_back(message);
  });
  // The sink is already in place, so lines written while starting are collected too.
  run(sync->start());
  deliver(cloud::FetchedRecordZoneChanges{{accountRecord("x", "secret.person@example.test")}, {}});
  // A failed save after the download, so that messages about both directions are among the lines
  // searched.
  deliver(cloud::SentRecordZoneChanges{
      {}, {{accountRecord("y", "secret.person@example.test"), 99, "no", std::nullopt}}, {}});
  Logger::setSink(nullptr);
  // Without this the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(logged().empty());
  for (const auto& line : logged()) EXPECT_EQ(line.find("secret.person"), std::string::npos) << line;
}

// Two machines, each with its own store, sharing one folder.
TEST(AccountSyncFolderEngine, TwoMachinesConverge) {
  // mkdtemp() writes the generated name over the X characters, so this has to be a writable array,
  // and the path may be read from it only after the call.
  char pattern[] = "/tmp/kestovar-cloud-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::filesystem::path folder = pattern;
  asio::io_context io;
  auto run = [&](asio::awaitable<void> work) {
    asio::co_spawn(io, std::move(work), [](std::exception_ptr error) {
      if (error) std::rethrow_exception(error);
    });
    io.run();
    io.restart();
  };
  // sync comes last so that it is destroyed before the database and the list its callback writes
  // to.
  struct Machine {
    std::shared_ptr<AppDatabase> db = AppDatabase::inMemory();
    std::vector<Account> added;
    std::shared_ptr<AccountSync> sync;
  };
  Machine a, b;
  // The callbacks keep the pointer m, so the machines must stay where they are for as long as
  // their syncs live.
  for (Machine* m : {&a, &b}) {
    m->sync = AccountSync::make(
        io.get_executor(), m->db,
        [m](std::vector<Account> accounts) -> asio::awaitable<void> {
          m->added.insert(m->added.end(), accounts.begin(), accounts.end());
          co_return;
        },
        cloud::FolderCloudEngine::factory(folder));
  }
  auto shared = a.db->addAccount(account("shared@example.test"));
  run(a.sync->start());
  // One fetch on the folder engine also uploads what is pending: the row has system fields
  // afterwards.
  run(a.sync->fetchNow());
  EXPECT_TRUE(a.db->account(*shared.id)->ckSystemFields);

  run(b.sync->start());
  run(b.sync->fetchNow());
  ASSERT_EQ(b.added.size(), 1u);
  // The two rows have the sync id in common. The database id belongs to each machine's own store,
  // so every call below uses the id of its own side.
  EXPECT_EQ(b.added[0].syncId, shared.syncId);

  // B renames it; A, whose version is older, takes B's.
  b.db->updateAccountNames(*b.added[0].id, "New Full", "New Display");
  // Changing the row does not queue an upload by itself; the sync has to be told.
  run(b.sync->accountSaved(shared.syncId));
  run(b.sync->fetchNow());
  run(a.sync->fetchNow());
  EXPECT_EQ(a.db->account(*shared.id)->displayName, "New Display");

  // A stale save from A (its own pending save of an old version) loses to the newer record and
  // is retried on top of it, so both end with the same record.
  run(a.sync->accountSaved(shared.syncId));
  run(a.sync->fetchNow());
  run(b.sync->fetchNow());
  run(a.sync->fetchNow());
  // Compares the two sides with each other and not with a fixed name, since the point is that they
  // agree.
  EXPECT_EQ(a.db->account(*shared.id)->displayName, b.db->realAccounts()[0].displayName);

  // A deletes it; B follows.
  a.db->deleteAccount(*shared.id);
  // shared is a copy taken when the account was added, so its sync id is still at hand after the
  // row is gone.
  run(a.sync->accountDeleted(shared.syncId));
  run(a.sync->fetchNow());
  run(b.sync->fetchNow());
  EXPECT_TRUE(b.db->realAccounts().empty());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quenvale
