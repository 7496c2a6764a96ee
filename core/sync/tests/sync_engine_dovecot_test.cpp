// The engine against the test Dovecot: a synced account matches its server after the first pass
// and after each change a second client makes, with QRESYNC, with CONDSTORE only and with
// neither; the pass's own rules (no id, a pass already running, one failing account among
// several); new mail in batches; the new-mail road of the inbox.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <thread>

#include "core/sync/pull_server_step.hpp"
#include "core/sync/tests/engine_support.hpp"
#include "testing/peers/closed_port.hpp"

namespace quenvale {
namespace sync_engine_dovecot_test {

using namespace engine_testing;
using tarnwick::Flag;
using tarnwick::MessageIdentifierSet;
using tarnwick::StoreData;
using tarnwick::UID;

struct Variant {
  const char* name;
  Extensions extensions;
  int user;  // index into the pool: test67 and up belong to these tests
  // How a later pass learns the flag changes (with QRESYNC: the inbox it kept selected, and the
  // folder it selects).
  std::set<std::string> flagReads;
  friend void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }
};

class SyncEngineMatchesServer : public ::testing::TestWithParam<Variant> {};

std::int64_t scalar(AppDatabase& db, const std::string& sql, const Arguments& arguments = {}) {
  return db.dbWriter().read([&](Database& reader) { return reader.fetchInt64(sql, arguments).value_or(-1); });
}

TEST_P(SyncEngineMatchesServer, AfterTheFirstPassAndEveryChange) {
  const Variant variant = GetParam();
  Harness harness;
  Maildir maildir(variant.user);
  SecondClient other(harness.io, variant.user);
  other.create("Work");
  other.create("Lists");
  for (int n = 1; n <= 5; ++n) maildir.deliver("", n, n % 2 == 0);
  for (int n = 101; n <= 103; ++n) maildir.deliver("Work", n);
  for (int n = 201; n <= 202; ++n) maildir.deliver("Lists", n, true);
  const Account account = harness.addAccount(variant.user, variant.extensions);

  auto expectInStep = [&](const char* step) {
    run(harness.io, harness.engine->sync(account));
    EXPECT_EQ(storedSnapshot(*harness.db, *account.id), other.snapshot()) << step;
    // Every message once: no message without a place, no two places at one UID.
    EXPECT_EQ(
        scalar(*harness.db, "SELECT COUNT(*) FROM message WHERE id NOT IN (SELECT messageId FROM messageLocation)"), 0)
        << step;
    EXPECT_EQ(
        scalar(*harness.db,
               "SELECT COUNT(*) FROM (SELECT 1 FROM messageLocation GROUP BY mailboxId, uid HAVING COUNT(*) > 1)"),
        0)
        << step;
  };

  expectInStep("first pass");
  EXPECT_EQ(scalar(*harness.db, "SELECT COUNT(*) FROM messageLocation"), 10);

  maildir.deliver("", 6);
  maildir.deliver("", 7, true);
  expectInStep("new mail");

  other.store("INBOX", 1, 1, {Flag::flagged, Flag::answered}, StoreData::StoreType::add);
  other.store("INBOX", 2, 2, {Flag::seen}, StoreData::StoreType::remove);
  other.store("Work", 1, 1, {Flag::seen}, StoreData::StoreType::add);
  harness.commands->clear();
  expectInStep("flag changes");
  std::set<std::string> flagReads;
  for (const std::string& line : harness.commands->lines()) {
    if (line.find("(QRESYNC (") != std::string::npos) flagReads.insert("(QRESYNC (");
    if (line.find(" VANISHED)") != std::string::npos) {
      flagReads.insert("CHANGEDSINCE n VANISHED");
    } else if (line.find("CHANGEDSINCE") != std::string::npos) {
      flagReads.insert("CHANGEDSINCE");
    } else if (line.find("UID FETCH 1:* (UID FLAGS)") != std::string::npos) {
      flagReads.insert("UID FETCH 1:* (UID FLAGS)");
    }
  }
  EXPECT_EQ(flagReads, variant.flagReads);

  other.store("INBOX", 3, 3, {Flag::deleted}, StoreData::StoreType::add);
  other.expunge("INBOX");
  // Marked deleted but still there: gone for the store.
  other.store("INBOX", 4, 4, {Flag::deleted}, StoreData::StoreType::add);
  expectInStep("expunge");
  EXPECT_EQ(scalar(*harness.db,
                   "SELECT COUNT(*) FROM message WHERE messageIdHeader IN ('<msg3@example.test>', "
                   "'<msg4@example.test>')"),
            0);

  other.rename("Work", "Projects");
  expectInStep("folder renamed");

  other.remove("Projects");
  expectInStep("folder deleted");

  const std::int64_t before =
      scalar(*harness.db, "SELECT uidValidity FROM mailbox WHERE path = 'Lists' AND accountId = ?", {*account.id});
  other.remove("Lists");
  other.create("Lists");
  maildir.deliver("Lists", 301);
  expectInStep("mailbox recreated");
  EXPECT_NE(
      scalar(*harness.db, "SELECT uidValidity FROM mailbox WHERE path = 'Lists' AND accountId = ?", {*account.id}),
      before);
  EXPECT_EQ(scalar(*harness.db, "SELECT COUNT(*) FROM message WHERE messageIdHeader = '<msg201@example.test>'"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    SyncEngine, SyncEngineMatchesServer,
    ::testing::Values(Variant{"qresync", Extensions::qresync, 66, {"CHANGEDSINCE n VANISHED", "(QRESYNC ("}},
                      Variant{"condstoreOnly", Extensions::condstoreOnly, 67, {"CHANGEDSINCE"}},
                      Variant{"neither", Extensions::neither, 68, {"UID FETCH 1:* (UID FLAGS)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The pass's own rules

/// Runs two tasks side by side on `io` until both ended.
void runBoth(asio::io_context& io, asio::awaitable<void> first, asio::awaitable<void> second) {
  auto guard = asio::make_work_guard(io);
  int done = 0;
  std::exception_ptr failure;
  auto finish = [&](std::exception_ptr error) {
    if (error) failure = error;
    ++done;
  };
  asio::co_spawn(io, std::move(first), finish);
  asio::co_spawn(io, std::move(second), finish);
  io.restart();
  while (done < 2) io.run_one();
  if (failure) std::rethrow_exception(failure);
}

TEST(SyncEngine, PassRules) {
  Harness harness;
  Maildir(70).deliver("", 1);
  SyncEngine& engine = *harness.engine;

  // An account without id: nothing happens, and it has no session.
  Account unsaved = harness.addAccount(70, Extensions::qresync);
  unsaved.id.reset();
  run(harness.io, engine.sync(unsaved));
  run(harness.io, engine.syncMailboxNow(Mailbox::make(1, 1, "INBOX"), unsaved));
  EXPECT_EQ(harness.changes, 0);
  EXPECT_THROW(engine.session(unsaved), SyncError);

  // A pass asked for while one runs returns at once: one pass happens.
  const Account account = harness.db->realAccounts().front();
  runBoth(harness.io, engine.sync(account), engine.sync(account));
  std::vector<Mailbox> stored;
  for (const Mailbox& box : harness.db->mailboxes())
    if (box.accountId == *account.id) stored.push_back(box);
  const int onePass = 1 + static_cast<int>(mailbox_pull::mailboxesToPull(stored, 200).size());
  EXPECT_GE(onePass, 6);  // the folder list, then the inbox and the special folders
  EXPECT_EQ(harness.changes, onePass);

  // A pass asked for "after the current one" waits for it and then runs.
  harness.changes = 0;
  runBoth(harness.io, engine.sync(account), engine.syncAfterCurrent(account));
  EXPECT_EQ(harness.changes, 2 * onePass);

  // All accounts: the queue first, then each account; one that cannot sign in becomes an issue
  // and the next one is still synced.
  Account refused = harness.addAccount(71, Extensions::qresync);
  CredentialStore::accounts(harness.secrets).save("not the password", refused.credentialKey());
  Maildir(71).deliver("", 1);
  harness.changes = 0;
  harness.queue->drains = 0;
  // Forget the first account's stored mail: its pass must bring it back.
  harness.db->dbWriter().write([&](Database& writer) { writer.execute("DELETE FROM messageLocation"); });
  const std::vector<AccountIssue> issues = run(harness.io, engine.syncAll());
  EXPECT_EQ(harness.queue->drains, 1);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].account.id, refused.id);
  EXPECT_EQ(issues[0].kind, AccountIssue::Kind::authenticationFailed);
  EXPECT_EQ(harness.changes, onePass);
  EXPECT_EQ(scalar(*harness.db, "SELECT COUNT(*) FROM messageLocation"), 1);
}

// A mailbox pulled at once while a pass of its account runs (or another such pull) waits for it:
// side by side, both pulls took the same arrivals for new, announced each twice and ran the
// arrival rules on them twice.
TEST(SyncEngine, AMailboxPulledNowTakesItsTurnWithThePassesOfItsAccount) {
  const int user = 113;
  Harness harness;
  Maildir maildir(user);
  maildir.deliver("", 1);
  const Account account = harness.addAccount(user, Extensions::qresync);
  std::vector<std::string> announced;
  harness.engine->setNewMailHandler([&](std::vector<NewMailNotice> batch) -> asio::awaitable<void> {
    for (const auto& notice : batch) announced.push_back(notice.subject);
    co_return;
  });
  SyncEngine& engine = *harness.engine;
  run(harness.io, engine.sync(account));
  auto storedInbox = [&] {
    return *harness.db->dbWriter().read([&](Database& reader) {
      return fetchRecord<Mailbox>(reader, "SELECT * FROM mailbox WHERE accountId = ? AND path = 'INBOX'",
                                  {*account.id});
    });
  };
  const Mailbox before = storedInbox();

  struct Order {
    const char* name;
    bool passFirst;
    bool twoPulls;
  };
  int next = 2;
  for (const Order order : {Order{"pass, then pull", true, false}, Order{"pull, then pass", false, false},
                            Order{"two pulls", false, true}}) {
    announced.clear();
    harness.queue->drains = 0;
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i, ++next) {
      maildir.deliver("", next);
      expected.push_back("Message " + std::to_string(next));
    }
    const Mailbox inbox = storedInbox();
    if (order.twoPulls)
      runBoth(harness.io, engine.syncMailboxNow(inbox, account), engine.syncMailboxNow(inbox, account));
    else if (order.passFirst)
      runBoth(harness.io, engine.sync(account), engine.syncMailboxNow(inbox, account));
    else
      runBoth(harness.io, engine.syncMailboxNow(inbox, account), engine.sync(account));
    harness.io.restart();
    harness.io.poll();
    std::sort(announced.begin(), announced.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(announced, expected) << order.name;
    // The arrival rules ran once over the three (each run that gets through starts one replay).
    EXPECT_EQ(harness.queue->drains, 1) << order.name;
  }

  // A record from before those passes: the pull goes by what the store holds now, and nothing
  // it stored meanwhile is new again.
  announced.clear();
  run(harness.io, engine.syncMailboxNow(before, account));
  EXPECT_TRUE(announced.empty());
}

// --- Unchanged mailboxes

/// The commands of a pass that contain `word` (" SELECT ", " STATUS ", ...), in order. The IDLE
/// connection keeps INBOX selected on its own schedule and is no part of a pass.
std::vector<std::string> sent(const CommandLog& log, const std::string& word) {
  std::vector<std::string> found;
  for (const std::string& line : log.lines())
    if (line.find(word) != std::string::npos && line.find(" role=idle:") == std::string::npos)
      found.push_back(line.substr(0, line.find('\r')));
  return found;
}

/// The user's inbox of `inboxMessages` and a folder "Work" of one message, synced once by the
/// harness's engine over QRESYNC; returns the account.
Account syncedInboxAndWork(Harness& harness, Maildir& maildir, SecondClient& other, int user, int inboxMessages) {
  other.create("Work");
  for (int n = 1; n <= inboxMessages; ++n) maildir.deliver("", n);
  maildir.deliver("Work", 101);
  const Account account = harness.addAccount(user, Extensions::qresync);
  run(harness.io, harness.engine->sync(account));
  return account;
}

// With QRESYNC a mailbox nobody touched is asked STATUS and not selected; each kind of change
// (including one made while the engine's connection still has the mailbox selected, where a
// server may answer STATUS from its older view) is still selected and pulled. The inbox, which
// the pass's connection keeps selected, is asked neither: its changes are fetched without a
// selection. The changes are made twice: with the mailboxes
// kept selected, then with the inbox's connection given an EXAMINE of it before each pass (the
// inbox may still be open, and the record of a selection is gone).
TEST(MailboxPull, AnUnchangedMailboxIsNotSelectedAndEveryChangeStillIs) {
  const int user = 118;
  Harness harness;
  Maildir maildir(user);
  SecondClient other(harness.io, user);
  const Account account = syncedInboxAndWork(harness, maildir, other, user, 4);
  ASSERT_EQ(storedSnapshot(*harness.db, *account.id), other.snapshot());
  const auto inboxServer = harness.serverSelecting("INBOX");
  ASSERT_TRUE(inboxServer);

  bool examineFirst = false;
  auto pass = [&] {
    if (examineFirst)
      run(harness.io, [](std::shared_ptr<tarnwick::IMAPServer> s) -> asio::awaitable<void> {
        const std::string inbox = "INBOX";
        try {
          (void)co_await s->examineMailbox(inbox);
        } catch (const tarnwick::IMAPError&) {
        }
      }(inboxServer));
    harness.commands->clear();
    run(harness.io, harness.engine->sync(account));
  };
  // Each mailbox is asked STATUS, or, kept selected, NOOP and what changed.
  auto expectEveryMailboxAsked = [&](const std::string& step) {
    EXPECT_EQ(sent(*harness.commands, " SELECT "), std::vector<std::string>{}) << step;
    const auto statuses = static_cast<std::int64_t>(sent(*harness.commands, " STATUS ").size());
    const auto kept = static_cast<std::int64_t>(sent(*harness.commands, " VANISHED)").size());
    EXPECT_EQ(statuses + kept, scalar(*harness.db, "SELECT COUNT(*) FROM mailbox")) << step;
    EXPECT_EQ(kept, examineFirst ? 0 : 1) << step;
  };
  // The store step still runs: the mailboxes' last sync time is written as after a selection.
  harness.db->dbWriter().write([&](Database& writer) {
    writer.execute("UPDATE mailbox SET lastSyncAt = NULL WHERE accountId = ?", {*account.id});
  });
  pass();
  expectEveryMailboxAsked("kept, unchanged");
  EXPECT_EQ(
      scalar(*harness.db, "SELECT COUNT(*) FROM mailbox WHERE accountId = ? AND lastSyncAt IS NULL", {*account.id}), 0);

  struct Change {
    const char* name;
    std::function<void(int round)> make;
    std::string selected;  // the one mailbox the pass selects
    bool selectedWhenKept;
  };
  // In this order: the first change leaves the inbox selected on the engine's connection, so the
  // next two are made behind a selection.
  const Change changes[] = {
      {"new message", [&](int round) { maildir.deliver("", 5 + round); }, "INBOX", false},
      {"flag change",
       [&](int round) {
         other.store("INBOX", 2 + 2 * round, 2 + 2 * round, {Flag::flagged}, StoreData::StoreType::add);
       },
       "INBOX", false},
      {"expunge",
       [&](int round) {
         other.store("INBOX", 3 - 2 * round, 3 - 2 * round, {Flag::deleted}, StoreData::StoreType::add);
         other.expunge("INBOX");
       },
       "INBOX", false},
      {"new UIDVALIDITY",
       [&](int round) {
         other.remove("Work");
         other.create("Work");
         maildir.deliver("Work", 102 + round);
       },
       "Work", true},
  };
  for (const int round : {0, 1}) {
    examineFirst = round == 1;
    for (const Change& change : changes) {
      const std::string step = std::string(change.name) + (examineFirst ? ", after EXAMINE" : ", kept");
      change.make(round);
      pass();
      EXPECT_EQ(storedSnapshot(*harness.db, *account.id), other.snapshot()) << step;
      const auto selects = sent(*harness.commands, " SELECT ");
      if (!examineFirst && !change.selectedWhenKept) {
        EXPECT_EQ(selects, std::vector<std::string>{}) << step;
        EXPECT_EQ(sent(*harness.commands, " STATUS INBOX "), std::vector<std::string>{}) << step;
        continue;
      }
      ASSERT_EQ(selects.size(), 1u) << step;
      EXPECT_NE(selects.front().find(" SELECT " + change.selected + " "), std::string::npos)
          << step << ": " << selects.front();
      // STATUS is never asked of a mailbox the connection may still have selected.
      std::string open = examineFirst ? "INBOX" : "";
      for (const std::string& line : harness.commands->lines()) {
        if (line.find(" role=idle:") != std::string::npos) continue;
        if (line.find(" UNSELECT") != std::string::npos) open.clear();
        if (const auto at = line.find(" SELECT "); at != std::string::npos)
          open = line.substr(at + 8, line.find(' ', at + 8) - at - 8);
        if (const auto at = line.find(" STATUS "); at != std::string::npos)
          EXPECT_NE(line.substr(at + 8, line.find(' ', at + 8) - at - 8), open) << step << ": " << line;
      }
    }
    pass();
    expectEveryMailboxAsked(examineFirst ? "unchanged, after EXAMINE" : "unchanged, kept");
    EXPECT_EQ(storedSnapshot(*harness.db, *account.id), other.snapshot());
  }
}

// The inbox's history backfill follows the pass on the connection that pulled the inbox: the
// other folders are pulled on a connection of their own, so the backfill need not select the
// inbox again (a new selection of a large mailbox makes the server read its index again), and
// the folders pulled after the inbox are still stored.
TEST(MailboxPull, TheInboxBackfillFollowsThePassWithoutSelectingTheInboxAgain) {
  const int user = 193;
  SyncEngine::Window window;
  window.inbox = 2;
  window.other = 1;
  Harness harness(AppDatabase::inMemory(), window);
  Maildir maildir(user);
  SecondClient other(harness.io, user);
  const Account account = syncedInboxAndWork(harness, maildir, other, user, 5);
  const auto inboxSelects = [&] {
    std::vector<std::string> found;
    for (const std::string& line : sent(*harness.commands, " SELECT "))
      if (line.find(" SELECT INBOX") != std::string::npos) found.push_back(line);
    return found;
  };
  EXPECT_EQ(inboxSelects().size(), 1u);
  EXPECT_EQ(sent(*harness.commands, " SELECT Work").size(), 1u);
  EXPECT_EQ(scalar(*harness.db, "SELECT COUNT(*) FROM messageLocation"), 3);

  harness.commands->clear();
  EXPECT_TRUE(run(harness.io, harness.engine->backfill(account, 2)));
  EXPECT_EQ(inboxSelects(), std::vector<std::string>{});
  EXPECT_EQ(scalar(*harness.db, "SELECT COUNT(*) FROM messageLocation"), 5);
  EXPECT_TRUE(run(harness.io, harness.engine->backfill(account, 2)));
  EXPECT_EQ(storedSnapshot(*harness.db, *account.id), other.snapshot());

  // The other folders' backfill runs on their own connection too: the inbox stays selected on
  // its own, and the next pass asks it what changed without selecting it or asking STATUS.
  while (run(harness.io, harness.engine->backfill(account, 2))) {
  }
  maildir.deliver("", 6);
  harness.commands->clear();
  run(harness.io, harness.engine->sync(account));
  EXPECT_EQ(inboxSelects(), std::vector<std::string>{});
  EXPECT_EQ(sent(*harness.commands, " STATUS INBOX "), std::vector<std::string>{});
  EXPECT_EQ(storedSnapshot(*harness.db, *account.id), other.snapshot());
}

// A server that refuses the second connection still has its other folders pulled, on the
// account's own connection; the pass asks for the second connection once, not once a folder.
TEST(MailboxPull, FoldersArePulledOnTheAccountsConnectionWhenASecondOneIsRefused) {
  const int user = 194;
  Harness harness;
  harness.refusedFrom = 2;
  Maildir maildir(user);
  SecondClient other(harness.io, user);
  for (const char* folder : {"Lists", "Receipts"}) {
    other.create(folder);
    maildir.deliver(folder, 201);
  }
  const Account account = syncedInboxAndWork(harness, maildir, other, user, 1);
  EXPECT_GE(harness.serversMade.load(), 2);
  // The account's connection, the refused one, and at most the IDLE task's.
  EXPECT_LE(harness.serversMade.load(), 3);
  EXPECT_EQ(sent(*harness.commands, " SELECT Work").size(), 1u);
  EXPECT_EQ(sent(*harness.commands, " SELECT Receipts").size(), 1u);
  EXPECT_EQ(storedSnapshot(*harness.db, *account.id), other.snapshot());
}

// Without QRESYNC nothing shows an expunge without a selection: every pass selects.
TEST(MailboxPull, WithoutQresyncEveryPassSelects) {
  const int user = 119;
  Maildir(user).deliver("", 1);
  for (const Extensions extensions : {Extensions::condstoreOnly, Extensions::neither}) {
    Harness harness;
    const Account account = harness.addAccount(user, extensions);
    run(harness.io, harness.engine->sync(account));
    harness.commands->clear();
    run(harness.io, harness.engine->sync(account));
    EXPECT_FALSE(sent(*harness.commands, " SELECT INBOX").empty());
    EXPECT_EQ(sent(*harness.commands, " STATUS "), std::vector<std::string>{});
  }
}

// --- Mailboxes kept selected

/// Each mailbox's stored UIDVALIDITY, UIDNEXT and modification sequence, by path.
std::map<std::string, std::string> storedStates(AppDatabase& db, std::int64_t accountId) {
  std::map<std::string, std::string> states;
  db.dbWriter().read([&](Database& reader) {
    reader.forEach("SELECT path, uidValidity, uidNext, highestModSeq FROM mailbox WHERE accountId = ?", {accountId},
                   [&](const Row& row) {
                     std::string state;
                     for (int column = 1; column <= 3; ++column)
                       state += (row.isNull(column) ? std::string("-") : std::to_string(row.int64(column))) + " ";
                     states[row.text(0)] = state;
                   });
  });
  return states;
}

/// A copy of the harness's store in `folder`, as it is now.
void copyStore(Harness& harness, const std::filesystem::path& folder) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string file = (folder / AppDatabase::fileName).string();
  harness.db->dbWriter().writeWithoutTransaction([&](Database& db) { db.execute("VACUUM INTO '" + file + "'"); });
}

/// A second engine over a copy of the store with the account's password: nothing is selected on
/// its connections, so it pulls as after a restart, with STATUS and a QRESYNC selection.
struct Oracle {
  Harness harness;
  Oracle(const std::filesystem::path& folder, const Account& account, int user)
      : harness(AppDatabase::openShared(folder)) {
    CredentialStore::accounts(harness.secrets).save(peers().pool.at(user).password, account.credentialKey());
  }
};

// After another client's changes, a pass asks the inbox its connection kept selected NOOP and
// what changed since its modification sequence, neither selects it nor asks it STATUS, and the
// store ends exactly as after a pass with STATUS and a QRESYNC selection from the same stored
// state (an engine of its own over a copy of the store): flags, UIDs, UIDNEXT, modification
// sequence, of the inbox and of the other folders.
TEST(MailboxPull, AKeptSelectionStoresWhatAQresyncSelectionWould) {
  const int user = 151;
  using T = StoreData::StoreType;
  Harness harness;
  Maildir maildir(user);
  SecondClient other(harness.io, user);
  const Account account = syncedInboxAndWork(harness, maildir, other, user, 12);
  const auto folder =
      std::filesystem::temp_directory_path() / ("kestovar-kept-selection-" + std::to_string(::getpid()));
  struct Step {
    const char* name;
    std::function<void()> change;
    std::size_t changedMailboxes;
  };
  const Step steps[] = {
      {"flags, expunges and new mail",
       [&] {
         other.store("INBOX", 2, 4, {Flag::flagged}, T::add);
         other.store("INBOX", 5, 5, {Flag::seen, Flag::answered}, T::add);
         other.store("INBOX", 6, 7, {Flag::deleted}, T::add);
         other.expunge("INBOX");
         other.store("INBOX", 8, 8, {Flag::deleted}, T::add);  // marked, still there
         maildir.deliver("", 13);
         maildir.deliver("", 14, true);
         other.store("Work", 1, 1, {Flag::answered}, T::add);
       },
       2},
      {"nothing", [] {}, 0},
      {"an expunge alone",
       [&] {
         other.store("INBOX", 9, 9, {Flag::deleted}, T::add);
         other.expunge("INBOX");
       },
       1},
      {"new mail alone", [&] { maildir.deliver("", 15); }, 1},
      {"a flag taken away", [&] { other.store("INBOX", 2, 3, {Flag::flagged}, T::remove); }, 1},
  };
  for (const Step& step : steps) {
    step.change();
    copyStore(harness, folder);
    harness.commands->clear();
    run(harness.io, harness.engine->sync(account));
    EXPECT_EQ(sent(*harness.commands, " SELECT INBOX"), std::vector<std::string>{}) << step.name;
    EXPECT_EQ(sent(*harness.commands, " STATUS INBOX "), std::vector<std::string>{}) << step.name;
    EXPECT_EQ(sent(*harness.commands, " NOOP").size(), 1u) << step.name;
    EXPECT_EQ(sent(*harness.commands, " VANISHED)").size(), 1u) << step.name;
    EXPECT_EQ(storedSnapshot(*harness.db, *account.id), other.snapshot()) << step.name;

    Oracle oracle(folder, account, user);
    run(oracle.harness.io, oracle.harness.engine->sync(account));
    EXPECT_EQ(sent(*oracle.harness.commands, " (QRESYNC (").size(), step.changedMailboxes) << step.name;
    EXPECT_EQ(storedSnapshot(*harness.db, *account.id), storedSnapshot(*oracle.harness.db, *account.id)) << step.name;
    EXPECT_EQ(storedStates(*harness.db, *account.id), storedStates(*oracle.harness.db, *account.id)) << step.name;
  }
  std::filesystem::remove_all(folder);
}

// The pass asks STATUS and selects the inbox as it did before whenever the connection may not
// show it as the store knows it: another mailbox selected on it, the connection lost, a stored
// UIDVALIDITY that is not the one selected, or a server without QRESYNC. Another folder made
// again meanwhile is selected as always. What another client changed is pulled all the same.
TEST(MailboxPull, WithoutAKeptSelectionThePassSelectsAsBefore) {
  using T = StoreData::StoreType;
  struct Case {
    const char* name;
    int user;
    Extensions extensions;
    std::function<void(Harness&)> disturb;  // between the passes, on the engine's connections
    bool recreateWork;                      // another client deletes Work and makes it again
    std::vector<std::string> selected;      // the mailboxes the second pass selects
  };
  const auto onInboxServer = [](std::function<asio::awaitable<void>(tarnwick::IMAPServer&)> act) {
    return [act](Harness& harness) {
      const auto server = harness.serverSelecting("INBOX");
      ASSERT_TRUE(server);
      run(harness.io, act(*server));
    };
  };
  const std::vector<Case> cases{
      {"another mailbox selected",
       155,
       Extensions::qresync,
       onInboxServer([](tarnwick::IMAPServer& s) -> asio::awaitable<void> {
         const std::string work = "Work";
         (void)co_await s.selectMailbox(work);
       }),
       false,
       {"INBOX"}},
      {"the connection lost",
       158,
       Extensions::qresync,
       onInboxServer([](tarnwick::IMAPServer& s) -> asio::awaitable<void> { co_await s.disconnect(); }),
       false,
       {"INBOX"}},
      {"another UIDVALIDITY stored",
       159,
       Extensions::qresync,
       [](Harness& harness) {
         harness.db->dbWriter().write([](Database& writer) {
           writer.execute("UPDATE mailbox SET uidValidity = uidValidity + 1 WHERE path = 'INBOX'");
         });
       },
       false,
       {"INBOX"}},
      {"another folder made again", 161, Extensions::qresync, [](Harness&) {}, true, {"Work"}},
      {"no QRESYNC",
       163,
       Extensions::condstoreOnly,
       [](Harness&) {},
       false,
       {"INBOX", "Drafts", "Sent", "Junk", "Trash", "Archive", "Work"}},
  };
  for (const Case& c : cases) {
    Harness harness;
    Maildir maildir(c.user);
    SecondClient other(harness.io, c.user);
    other.create("Work");
    for (int n = 1; n <= 4; ++n) maildir.deliver("", n);
    maildir.deliver("Work", 101);
    const Account account = harness.addAccount(c.user, c.extensions);
    run(harness.io, harness.engine->sync(account));
    other.store("INBOX", 2, 2, {Flag::flagged}, T::add);
    other.store("INBOX", 3, 3, {Flag::deleted}, T::add);
    other.expunge("INBOX");
    maildir.deliver("", 5);
    if (c.recreateWork) {
      other.remove("Work");
      other.create("Work");
      maildir.deliver("Work", 102);
    }
    c.disturb(harness);
    harness.commands->clear();
    run(harness.io, harness.engine->sync(account));
    std::vector<std::string> selected;
    for (const std::string& line : sent(*harness.commands, " SELECT ")) {
      const auto at = line.find(" SELECT ") + 8;
      selected.push_back(line.substr(at, line.find(' ', at) - at));
    }
    EXPECT_EQ(selected, c.selected) << c.name;
    EXPECT_EQ(storedSnapshot(*harness.db, *account.id), other.snapshot()) << c.name;
    // The pass after it finds the inbox kept selected (with QRESYNC) and still matches.
    maildir.deliver("", 6);
    harness.commands->clear();
    run(harness.io, harness.engine->sync(account));
    EXPECT_EQ(sent(*harness.commands, " VANISHED)").size(), c.extensions == Extensions::qresync ? 1u : 0u) << c.name;
    EXPECT_EQ(storedSnapshot(*harness.db, *account.id), other.snapshot()) << c.name;
  }
}

// --- New mail in bounded batches

std::int64_t countOfSet(const std::string& line) {
  const auto at = line.find("UID FETCH ");
  if (at == std::string::npos) return 0;
  const auto start = at + 10;
  std::stringstream text(line.substr(start, line.find(' ', start) - start));
  std::int64_t count = 0;
  for (std::string item; std::getline(text, item, ',');) {
    const auto colon = item.find(':');
    count +=
        colon == std::string::npos ? 1 : std::stoll(item.substr(colon + 1)) - std::stoll(item.substr(0, colon)) + 1;
  }
  return count;
}

TEST(MailboxPull, ManyNewMessagesArriveInBoundedBatches) {
  const int user = 72;
  Harness harness;
  Maildir maildir(user);
  maildir.deliver("", 1);
  const Account account = harness.addAccount(user, Extensions::qresync);
  run(harness.io, harness.engine->sync(account));

  maildir.deliverMany("", 2, 2501);
  harness.commands->clear();
  run(harness.io, harness.engine->sync(account));

  SecondClient other(harness.io, user);
  EXPECT_EQ(storedSnapshot(*harness.db, *account.id).at("INBOX"), other.snapshot().at("INBOX"));
  EXPECT_EQ(storedSnapshot(*harness.db, *account.id).at("INBOX").size(), 2501u);
  std::vector<std::int64_t> headerFetches;
  for (const std::string& line : harness.commands->lines())
    if (line.find("BODY.PEEK[HEADER]") != std::string::npos) headerFetches.push_back(countOfSet(line));
  EXPECT_EQ(headerFetches, (std::vector<std::int64_t>{1000, 1000, 500}));
  // Bodies were fetched ahead for the newest 40 of them only (and the first pass's one message).
  EXPECT_EQ(scalar(*harness.db, "SELECT COUNT(*) FROM message WHERE isBodyLoaded = 1"), 41);
  EXPECT_EQ(scalar(*harness.db,
                   "SELECT MIN(l.uid) FROM messageLocation l JOIN message m ON m.id = l.messageId "
                   "WHERE m.isBodyLoaded = 1 AND l.uid > 1"),
            2501 - 39);
  const Mailbox inbox = *harness.db->dbWriter().read([&](Database& reader) {
    return fetchRecord<Mailbox>(reader, "SELECT * FROM mailbox WHERE accountId = ? AND path = 'INBOX'", {*account.id});
  });
  EXPECT_EQ(inbox.uidNext, 2502);
  EXPECT_TRUE(inbox.highestModSeq);
}

// --- The new-mail road of the inbox

TEST(MailboxPull, InboxNewMailIsFilteredAndAnnouncedOnce) {
  const int user = 73;
  Harness harness;
  Maildir maildir(user);
  maildir.deliver("", 1);
  const Account account = harness.addAccount(user, Extensions::qresync);
  std::vector<NewMailNotice> notices;
  harness.engine->setNewMailHandler([&](std::vector<NewMailNotice> batch) -> asio::awaitable<void> {
    notices.insert(notices.end(), batch.begin(), batch.end());
    co_return;
  });
  run(harness.io, harness.engine->sync(account));
  EXPECT_TRUE(notices.empty()) << "the first pull of an inbox announces nothing";

  maildir.deliver("", 2);
  maildir.deliver("", 3, true);
  maildir.deliver("", 4, false, "List-Unsubscribe: <mailto:leave@example.test>\r\n");
  maildir.deliver("", 5, false, "X-Spam-Flag: YES\r\n");
  maildir.deliver("Junk", 6);
  run(harness.io, harness.engine->sync(account));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].subject, "Message 2");
  EXPECT_EQ(notices[0].sender, "Sender 2");
  EXPECT_EQ(notices[0].accountName, "Test 73");
  // The message with the spam verdict went to Junk in the store, and its move was queued.
  const std::string role = harness.db->dbWriter().read([&](Database& reader) {
    std::string text;
    reader.forEach(
        "SELECT b.role FROM messageLocation l JOIN mailbox b ON b.id = l.mailboxId JOIN message m ON "
        "m.id = l.messageId WHERE m.messageIdHeader = '<msg5@example.test>'",
        {}, [&](const Row& row) { text = row.text(0); });
    return text;
  });
  EXPECT_EQ(role, "junk");
  EXPECT_FALSE(harness.queue->actions.empty());

  // A message another client moves from Junk back to the inbox: remembered when the Junk pull
  // sees it go, then neither filtered nor announced, and its sender is learned as not junk.
  SecondClient other(harness.io, user);
  other.moveAll("Junk", "INBOX");
  auto mailboxAt = [&](const std::string& path) {
    return *harness.db->dbWriter().read([&](Database& reader) {
      return fetchRecord<Mailbox>(reader, "SELECT * FROM mailbox WHERE accountId = ? AND path = ?",
                                  {*account.id, path});
    });
  };
  notices.clear();
  run(harness.io, harness.engine->syncMailboxNow(mailboxAt("Junk"), account));
  run(harness.io, harness.engine->syncMailboxNow(mailboxAt("INBOX"), account));
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(harness.db->learnedSenders().at("sender6@example.test"), false);
}

// --- An inbox the store holds nothing of

/// Expunges every message of a folder, as another client would.
void emptyOnServer(SecondClient& other, const std::string& folder) {
  other.store(folder, 1, 4294967295, {Flag::deleted}, StoreData::StoreType::add);
  other.expunge(folder);
}

std::vector<std::int64_t> inboxUIDs(AppDatabase& db, const Account& account) {
  return db.dbWriter().read([&](Database& reader) {
    return reader.fetchInt64s(
        "SELECT l.uid FROM messageLocation l JOIN mailbox b ON b.id = l.mailboxId "
        "WHERE b.accountId = ? AND b.path = 'INBOX' AND l.uid IS NOT NULL ORDER BY l.uid",
        {*account.id});
  });
}

/// The roles of the mailboxes the message with this subject lies in.
std::vector<std::string> rolesOf(AppDatabase& db, const std::string& subject) {
  std::vector<std::string> roles;
  db.dbWriter().read([&](Database& reader) {
    reader.forEach(
        "SELECT COALESCE(b.role, '') FROM messageLocation l JOIN mailbox b ON b.id = l.mailboxId "
        "JOIN message m ON m.id = l.messageId WHERE m.subject = ?",
        {subject}, [&](const Row& row) { roles.push_back(row.text(0)); });
  });
  return roles;
}

/// An engine over the pool user's account whose announcements the test reads; the user's inbox
/// on the server is emptied first (a repeated run finds the last one's mail there).
struct InboxRoad {
  Harness harness;
  Maildir maildir;
  SecondClient other;
  Account account;
  std::vector<std::string> announced;

  InboxRoad(int user, Extensions extensions) : maildir(user), other(harness.io, user) {
    emptyOnServer(other, "INBOX");
    account = harness.addAccount(user, extensions);
    harness.engine->setNewMailHandler([this](std::vector<NewMailNotice> batch) -> asio::awaitable<void> {
      for (const auto& notice : batch) announced.push_back(notice.subject);
      co_return;
    });
  }
  void pass() { run(harness.io, harness.engine->sync(account)); }
  std::vector<std::int64_t> inbox() { return inboxUIDs(*harness.db, account); }
  /// Two arrivals: Message 4, and Message 5 with a spam verdict (the junk filter moves it).
  void deliverNewMail() {
    maildir.deliver("", 4);
    maildir.deliver("", 5, false, "X-Spam-Flag: YES\r\n");
  }
  /// The arrivals were stored once each, filtered and only the one kept in the inbox announced.
  void expectNewMailHandled() {
    EXPECT_EQ(announced, std::vector<std::string>{"Message 4"});
    EXPECT_EQ(rolesOf(*harness.db, "Message 4"), std::vector<std::string>{"inbox"});
    EXPECT_EQ(rolesOf(*harness.db, "Message 5"), std::vector<std::string>{"junk"});
    EXPECT_FALSE(harness.queue->actions.empty()) << "the junk move was not queued";
  }
};

// Inbox zero: after every message of the inbox went (expunged by another client, then a pass),
// what arrives is new mail: the next pull stores it, runs the arrival filters on it and announces
// it, whichever extensions the server offers. A backfill batch that runs in between stays below
// the stored UIDNEXT, leaving the arrivals to the pull.
TEST(MailboxPull, AfterInboxZeroNewMailIsFilteredAndAnnounced) {
  struct Case {
    const char* name;
    int user;
    Extensions extensions;
  };
  for (const Case& c : {Case{"QRESYNC", 144, Extensions::qresync}, Case{"CONDSTORE", 145, Extensions::condstoreOnly},
                        Case{"neither", 146, Extensions::neither}}) {
    SCOPED_TRACE(c.name);
    InboxRoad road(c.user, c.extensions);
    for (int n = 1; n <= 3; ++n) road.maildir.deliver("", n);
    road.pass();
    ASSERT_EQ(road.inbox().size(), 3u);

    emptyOnServer(road.other, "INBOX");
    road.pass();
    ASSERT_TRUE(road.inbox().empty());

    road.deliverNewMail();
    EXPECT_TRUE(run(road.harness.io, road.harness.engine->backfill(road.account, 100)));
    EXPECT_TRUE(road.inbox().empty()) << "the backfill took new mail";
    road.pass();
    road.expectNewMailHandled();
    EXPECT_EQ(road.inbox().size(), 1u);
  }
}

// An inbox empty at its first pass: what arrives later is new mail. An inbox whose messages the
// store lost while the server kept them: those come back unannounced beside the new mail.
TEST(MailboxPull, AnEmptyInboxTellsNewMailFromMailItLacks) {
  const int user = 147;
  {
    SCOPED_TRACE("empty at the first pass");
    InboxRoad road(user, Extensions::qresync);
    road.pass();
    ASSERT_TRUE(road.inbox().empty());
    road.deliverNewMail();
    road.pass();
    road.expectNewMailHandled();
  }
  {
    SCOPED_TRACE("lost from the store");
    InboxRoad road(user, Extensions::qresync);
    for (int n = 1; n <= 3; ++n) road.maildir.deliver("", n);
    road.pass();
    const std::vector<std::int64_t> old = road.inbox();
    ASSERT_EQ(old.size(), 3u);
    road.harness.db->dbWriter().write([&](Database& writer) {
      writer.execute("DELETE FROM messageLocation");
      writer.execute("DELETE FROM message");
    });
    road.deliverNewMail();
    road.pass();
    road.expectNewMailHandled();
    std::vector<std::int64_t> back = road.inbox();
    ASSERT_EQ(back.size(), 4u);
    back.pop_back();  // Message 4
    EXPECT_EQ(back, old);
  }
}

// --- Messages the store lacks

TEST(MailboxPull, FetchesAgainWhatTheStoreLacksButNotWhatTheQueueStillAddresses) {
  const int user = 74;
  Harness harness;
  Maildir maildir(user);
  for (int n = 1; n <= 6; ++n) maildir.deliver("", n);
  const Account account = harness.addAccount(user, Extensions::neither);
  run(harness.io, harness.engine->sync(account));

  // Two locations lost locally; one of them is still named by a queued action.
  std::int64_t queuedLocation = 0;
  harness.db->dbWriter().write(
      [&](Database& writer) { queuedLocation = *writer.fetchInt64("SELECT id FROM messageLocation WHERE uid = 3"); });
  harness.db->enqueue(PendingAction::seen(true), harness.db->serverLocations({queuedLocation}));
  harness.db->dbWriter().write(
      [&](Database& writer) { writer.execute("DELETE FROM messageLocation WHERE uid IN (2, 3)"); });
  run(harness.io, harness.engine->sync(account));
  std::vector<std::int64_t> uids;
  harness.db->dbWriter().read([&](Database& reader) {
    uids = reader.fetchInt64s(
        "SELECT uid FROM messageLocation l JOIN mailbox b ON b.id = l.mailboxId "
        "WHERE b.path = 'INBOX' ORDER BY uid");
  });
  EXPECT_EQ(uids, (std::vector<std::int64_t>{1, 2, 4, 5, 6}));
}

// After a QRESYNC selection a pull reads only the stored UIDs the server named as vanished or
// changed; it must decide what it decided from every stored UID: the same vanished messages,
// flags, messages fetched again and state.
TEST(MailboxPull, AResyncPullDecidesFromTheNamedUIDsWhatItDecidedFromAll) {
  const int user = 188;
  Harness harness;
  Maildir maildir(user);
  for (int n = 1; n <= 40; ++n) maildir.deliver("", n);
  const Account account = harness.addAccount(user, Extensions::qresync);
  run(harness.io, harness.engine->sync(account));
  {
    SecondClient other(harness.io, user);
    other.store("INBOX", 3, 5, {Flag::flagged}, StoreData::StoreType::add);
    other.store("INBOX", 20, 20, {Flag::seen}, StoreData::StoreType::add);
    other.store("INBOX", 30, 31, {Flag::deleted}, StoreData::StoreType::add);
    other.expunge("INBOX");
    other.store("INBOX", 35, 35, {Flag::deleted}, StoreData::StoreType::add);  // marked, still there
  }
  // Lost locally: one of them changed on the server since (fetched again), one did not.
  harness.db->dbWriter().write(
      [](Database& writer) { writer.execute("DELETE FROM messageLocation WHERE uid IN (4, 12)"); });

  std::optional<Mailbox> inbox;
  for (const Mailbox& box : harness.db->mailboxes())
    if (box.accountId == *account.id && box.path == "INBOX") inbox = box;
  ASSERT_TRUE(inbox && inbox->id);
  mailbox_pull::PullInputs in;
  in.path = inbox->path;
  in.local = mailbox_pull::readLocalState(*harness.db, *inbox, *account.id);
  in.stored = {inbox->uidValidity, inbox->uidNext, inbox->highestModSeq, in.local.hasKnownUIDs};
  in.capabilities = ServerCapabilities(true, true);
  ASSERT_TRUE(mailbox_pull::usesResyncSelection(in.capabilities, in.stored));

  mailbox_pull::PullInputs everything = in;
  everything.local.knownUIDs = mailbox_pull::readKnownUIDs(*harness.db, *inbox->id);
  mailbox_pull::PullInputs named = in;
  std::int64_t looked = 0;
  named.local.knownAmong = [&](const tarnwick::IndexSet& uids) {
    looked += uids.count();
    return mailbox_pull::readKnownUIDsAmong(*harness.db, *inbox->id, uids);
  };
  const auto& peer = peers().pool.at(user);
  auto roundOf = [&](mailbox_pull::PullInputs inputs) {
    auto server = plainServer(peers().host, peers().imapPort);
    return run(harness.io,
               [](std::shared_ptr<tarnwick::IMAPServer> s, std::string name, std::string password,
                  mailbox_pull::PullInputs inputs) -> asio::awaitable<mailbox_pull::PullRound> {
                 co_await s->connect();
                 co_await s->login(name, password);
                 auto round = co_await mailbox_pull::pullFirstRound(*s, inputs);
                 co_await s->disconnect();
                 co_return round;
               }(server, peer.user, peer.password, std::move(inputs)));
  };
  const mailbox_pull::PullRound oracle = roundOf(everything);
  const mailbox_pull::PullRound round = roundOf(named);

  EXPECT_EQ(round.pull.vanished, oracle.pull.vanished);
  EXPECT_EQ(round.pull.vanished, (std::set<std::int64_t>{30, 31, 35}));
  EXPECT_EQ(round.pull.flags, oracle.pull.flags);
  EXPECT_EQ(round.pull.restoreAttempted, oracle.pull.restoreAttempted);
  EXPECT_EQ(round.pull.restoreAttempted, (std::vector<std::int64_t>{4}));
  EXPECT_EQ(round.pull.restored, oracle.pull.restored);
  EXPECT_EQ(round.pull.headers, oracle.pull.headers);
  EXPECT_EQ(round.pull.state, oracle.pull.state);
  EXPECT_EQ(round.pull.fresh, oracle.pull.fresh);
  EXPECT_EQ(round.later.has_value(), oracle.later.has_value());
  // Only what the server named was looked up, not the mailbox's 38 stored UIDs.
  EXPECT_GT(looked, 0);
  EXPECT_LT(looked, 10);
}

// --- Trial logins and new secrets

LoginError::Stage failedStage(asio::io_context& io, asio::awaitable<std::int64_t> trial) {
  try {
    run(io, std::move(trial));
  } catch (const LoginError& error) {
    return error.stage();
  }
  ADD_FAILURE() << "the trial login did not fail";
  return LoginError::Stage::imap;
}

TEST(SyncEngine, TrialLoginAndNewSecrets) {
  const int user = 75;
  Harness harness;
  Maildir(user).deliver("", 1);
  const auto& password = peers().pool.at(user).password;
  const Account account = harness.addAccount(user, Extensions::qresync);
  const auto servers = harness.trials.servers();

  SecondClient other(harness.io, user);
  const std::int64_t listed = other.folderCount();
  EXPECT_EQ(run(harness.io, SyncEngine::testLogin(account, password, servers)), listed);

  EXPECT_EQ(failedStage(harness.io, SyncEngine::testLogin(account, "wrong", servers)), LoginError::Stage::imap);
  Account noSMTP = account;
  noSMTP.smtpPort = kestovar::testing::closedLoopbackPort();
  EXPECT_EQ(failedStage(harness.io, SyncEngine::testLogin(noSMTP, password, servers)), LoginError::Stage::smtp);
  Account noIMAP = account;
  noIMAP.imapPort = kestovar::testing::closedLoopbackPort();
  const int smtpBefore = *harness.trials.smtpMade;
  EXPECT_EQ(failedStage(harness.io, SyncEngine::testLogin(noIMAP, password, servers)), LoginError::Stage::imap);
  EXPECT_EQ(*harness.trials.smtpMade, smtpBefore) << "no SMTP connection after a failed IMAP connect";

  // A new password that the SMTP server refuses is not stored, and no pass runs.
  const CredentialStore store = CredentialStore::accounts(harness.secrets);
  store.save("old", account.credentialKey());
  EXPECT_THROW(run(harness.io, harness.engine->updatePassword(password, noSMTP)), LoginError);
  EXPECT_EQ(store.secret(account.credentialKey()), "old");
  EXPECT_EQ(harness.changes, 0);
  // A working one is stored and the account passed with it.
  run(harness.io, harness.engine->updatePassword(password, account));
  EXPECT_EQ(store.secret(account.credentialKey()), password);
  EXPECT_GT(harness.changes, 0);
  EXPECT_EQ(scalar(*harness.db, "SELECT COUNT(*) FROM messageLocation"), 1);

  // The SMTP server's size limit, announced after its sign-in, is told by the check and by a
  // new secret, so a compose window refuses what it would not take before the first send.
  Account limited = account;
  limited.smtpPort = peers().limitedSubmissionPort;
  limited.smtpSecurity = ConnectionSecurity::startTLS;
  std::vector<std::optional<std::int64_t>> heard;
  run(harness.io, SyncEngine::testLogin(limited, password, servers,
                                        [&](std::optional<std::int64_t> octets) { heard.push_back(octets); }));
  EXPECT_EQ(heard, (std::vector<std::optional<std::int64_t>>{peers().limitedSubmissionSize}));
  harness.sizeLimits.clear();
  run(harness.io, harness.engine->updatePassword(password, limited));
  ASSERT_EQ(harness.sizeLimits.size(), 1u);
  EXPECT_EQ(harness.sizeLimits[0].first, *account.id);
  EXPECT_EQ(harness.sizeLimits[0].second, peers().limitedSubmissionSize);

  // Accounts without a stored secret; demo accounts are not asked about.
  EXPECT_TRUE(harness.engine->accountsMissingCredentials().empty());
  const Account other76 = harness.addAccount(76, Extensions::qresync);
  store.deleteItem(other76.credentialKey());
  const auto missing = harness.engine->accountsMissingCredentials();
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].id, other76.id);
}

// A server with a certificate authority of its own (the peers' CA is not among this computer's
// trusted certificates): the trial says the certificate is not trusted, naming the server and what
// the check found, instead of that the server could not be reached.
TEST(SyncEngine, ATrialLoginToAServerWhoseCertificateIsNotTrustedSaysSo) {
  const int user = 75;
  Harness harness;
  const auto& password = peers().pool.at(user).password;
  Account account = harness.addAccount(user, Extensions::qresync);
  const auto expectUntrusted = [&](const Account& tried, SyncEngine::TrialServers servers, LoginError::Stage stage,
                                   const std::string& server) {
    try {
      run(harness.io, SyncEngine::testLogin(tried, password, std::move(servers)));
      ADD_FAILURE() << "the trial login did not fail";
    } catch (const LoginError& error) {
      EXPECT_EQ(error.stage(), stage);
      EXPECT_TRUE(error.isCertificate()) << error.what();
      EXPECT_TRUE(error.isConnection()) << "still a connection that failed";
      const std::string text = error.what();
      EXPECT_NE(text.find("is not trusted by this computer"), std::string::npos) << text;
      EXPECT_NE(text.find("“" + peers().host + "”"), std::string::npos) << text;
      EXPECT_TRUE(text.find("(self-signed certificate in certificate chain)") != std::string::npos ||
                  text.find("(unable to get local issuer certificate)") != std::string::npos)
          << "what the check found: " << text;
      EXPECT_NE(text.find(server), std::string::npos) << text;
    }
  };
  Account overTLS = account;
  overTLS.imapPort = peers().imapsPort;
  overTLS.imapSecurity = ConnectionSecurity::tls;
  expectUntrusted(overTLS, SyncEngine::TrialServers::standard(), LoginError::Stage::imap, "incoming (IMAP)");
  Account withSTARTTLS = account;
  withSTARTTLS.imapPort = peers().imapPort;
  withSTARTTLS.imapSecurity = ConnectionSecurity::startTLS;
  expectUntrusted(withSTARTTLS, SyncEngine::TrialServers::standard(), LoginError::Stage::imap, "incoming (IMAP)");
  // The SMTP server's, behind an IMAP server that is trusted.
  SyncEngine::TrialServers smtpUntrusted = harness.trials.servers();
  smtpUntrusted.smtp = SyncEngine::TrialServers::standard().smtp;
  expectUntrusted(account, smtpUntrusted, LoginError::Stage::smtp, "outgoing (SMTP)");
  Account submission = account;
  submission.smtpPort = peers().submissionPort;
  submission.smtpSecurity = ConnectionSecurity::startTLS;
  expectUntrusted(submission, smtpUntrusted, LoginError::Stage::smtp, "outgoing (SMTP)");
}

// --- A pass killed at random points

/// How a pass in a child process went.
struct ChildPass {
  /// Its exit code, or minus the signal that ended it.
  int status = 0;
  /// It wrote "=done": the pass had got through before the process ended.
  bool passEnded = false;
  /// The commands it had sent.
  int commands = 0;
};

/// Where to kill a pass: once it has sent `afterCommands` commands and `delay` more has passed.
struct KillPoint {
  int afterCommands = 1;
  std::chrono::milliseconds delay{0};
};

/// One pass of the pool user into the store folder, in a child process that reports each
/// command it sends through a pipe; killed with SIGKILL at `kill` when given.
ChildPass runChild(const std::filesystem::path& store, int poolIndex, std::optional<KillPoint> kill) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("no pipe");
  // Everything the child needs is made before fork(): only exec-safe calls follow there.
  const std::string folder = store.string();
  const std::string index = std::to_string(poolIndex);
  const std::string echo = std::to_string(pipeFds[1]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    ::execl(KESTOVAR_SYNC_CRASH_CHILD, KESTOVAR_SYNC_CRASH_CHILD, folder.c_str(), index.c_str(), echo.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  ChildPass outcome;
  std::string output;
  bool killed = false;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      output += buffer[i];
      if (buffer[i] == '\n' && !output.ends_with("=done\n")) ++outcome.commands;
    }
    if (kill && !killed && outcome.commands >= kill->afterCommands) {
      std::this_thread::sleep_for(kill->delay);
      ::kill(pid, SIGKILL);
      killed = true;
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  outcome.passEnded = output.find("=done\n") != std::string::npos;
  return outcome;
}

/// What a store must hold at any moment, even right after a kill: SQLite's structures and the
/// full-text index intact, no UID of a mailbox twice, no message twice.
void expectIntact(AppDatabase& db, const std::string& when) {
  db.dbWriter().read([&](Database& reader) {
    std::string verdict;
    reader.forEach("PRAGMA integrity_check", {}, [&](const Row& row) { verdict += row.text(0); });
    EXPECT_EQ(verdict, "ok") << when;
  });
  EXPECT_NO_THROW(db.dbWriter().write([&](Database& writer) {
    writer.execute("INSERT INTO message_ft(message_ft) VALUES('integrity-check')");
  })) << when;
  EXPECT_EQ(
      scalar(db, "SELECT COUNT(*) FROM (SELECT 1 FROM messageLocation GROUP BY mailboxId, uid HAVING COUNT(*) > 1)"), 0)
      << when;
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) - COUNT(DISTINCT messageIdHeader) FROM message"), 0) << when;
}

/// What differs between the stored and the server's sets of a folder, or "" when nothing does.
std::string differences(const FlagSets& stored, const FlagSets& server) {
  auto describe = [](const tarnwick::IndexSet& set) {
    std::ostringstream out;
    out << set.count() << " [";
    for (std::size_t i = 0; i < set.ranges().size() && i < 6; ++i)
      out << (i ? "," : "") << set.ranges()[i].lower << ':' << set.ranges()[i].upper;
    out << (set.ranges().size() > 6 ? ",...]" : "]");
    return out.str();
  };
  std::ostringstream out;
  auto compare = [&](const char* what, const tarnwick::IndexSet& ours, const tarnwick::IndexSet& theirs) {
    if (!(ours == theirs)) out << what << ": stored " << describe(ours) << ", server " << describe(theirs) << "; ";
  };
  compare("messages", stored.all, server.all);
  compare("seen", stored.seen, server.seen);
  compare("flagged", stored.flagged, server.flagged);
  compare("answered", stored.answered, server.answered);
  return out.str();
}

/// One draw of the killed passes: its pool user (a mailbox of its own) and the seed of its kill
/// points and server changes.
struct KillDraw {
  const char* name;
  int user;
  unsigned seed;
};

void PrintTo(const KillDraw& draw, std::ostream* out) { *out << draw.name; }

// A mailbox of 1,500 messages is synced by a pass that is killed at a random point; then, round
// after round, the server changes (new mail, flags set and cleared, messages expunged or marked
// deleted) and the pass over those changes is killed at a random point. Right after each kill
// the store is intact; the pass after it ends with every server message stored exactly once,
// with the server's flags. A kill point is a number of commands the pass has sent (up to its last
// batch of new headers) and a random delay after it, so that kills land inside passes on a slow
// machine as on a fast one; a round whose pass ended before its kill does not count. Two draws
// of three kills each, each a test of its own on a mailbox of its own.
class KilledPasses : public ::testing::TestWithParam<KillDraw> {};

INSTANTIATE_TEST_SUITE_P(SyncEngine, KilledPasses,
                         ::testing::Values(KillDraw{"first", 107, 20261216}, KillDraw{"second", 190, 20261218}),
                         [](const ::testing::TestParamInfo<KillDraw>& info) { return std::string(info.param.name); });

TEST_P(KilledPasses, APassKilledAnywhereLosesNothingAndDuplicatesNothing) {
  const int user = GetParam().user;
  const auto folder = std::filesystem::temp_directory_path() /
                      ("kestovar-sync-crash-" + std::to_string(::getpid()) + "-" + GetParam().name);
  std::filesystem::remove_all(folder);
  // The rounds name messages by their UIDs, given from 1 up, and expect the store to hold all
  // of them: a mailbox left by an earlier run against the same peers would have its older
  // messages below the first pass's window (history for the backfill, which these passes do
  // not run), and Message-IDs used twice. So the mailbox starts anew.
  Maildir maildir(user);
  maildir.removeAll();
  maildir.deliver("", 1);
  ASSERT_EQ(runChild(folder, user, std::nullopt).status, 0);

  std::mt19937 random(GetParam().seed);
  auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  asio::io_context io;
  SecondClient other(io, user);
  const tarnwick::IndexSet initial = other.flagSets("INBOX").all;
  ASSERT_TRUE(initial.count() == 1 && initial.contains(1)) << "the inbox was not made anew";
  int delivered = 1;  // UIDs are given in delivery order, and never again
  const int kills = 3;
  int killedMidway = 0;
  for (int round = 0; killedMidway < kills && round < kills + 5; ++round) {
    const std::string name = "round " + std::to_string(round);
    int arriving = 0;
    if (round == 0) {
      arriving = 1499;
    } else {
      arriving = uniform(50, 300);
      // Flags set and cleared on ranges of the mailbox, some messages expunged, a few only marked.
      auto range = [&](int length) {
        const int first = uniform(1, delivered);
        return std::pair<int, int>{first, std::min(delivered, first + uniform(1, length) - 1)};
      };
      const auto [seenFirst, seenLast] = range(400);
      other.store("INBOX", seenFirst, seenLast, {Flag::seen}, StoreData::StoreType::add);
      const auto [unseenFirst, unseenLast] = range(200);
      other.store("INBOX", unseenFirst, unseenLast, {Flag::seen}, StoreData::StoreType::remove);
      const auto [flaggedFirst, flaggedLast] = range(100);
      other.store("INBOX", flaggedFirst, flaggedLast, {Flag::flagged, Flag::answered}, StoreData::StoreType::add);
      const auto [goneFirst, goneLast] = range(100);
      other.store("INBOX", goneFirst, goneLast, {Flag::deleted}, StoreData::StoreType::add);
      other.expunge("INBOX");
      const auto [markedFirst, markedLast] = range(10);
      other.store("INBOX", markedFirst, markedLast, {Flag::deleted}, StoreData::StoreType::add);
    }
    maildir.deliverMany("", delivered + 1, delivered + arriving);
    delivered += arriving;
    // Seconds since the changes, for the log: where the time of a slow run went.
    const auto started = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    double killedAt = 0, nextAt = 0;

    // Before the new headers the pass sends six commands (sign-in, folders, selection), then two
    // for each batch of a thousand.
    const int batches = (arriving + 999) / 1000;
    const KillPoint point{uniform(1, 6 + 2 * batches), std::chrono::milliseconds(uniform(0, 800))};
    const ChildPass killed = runChild(folder, user, point);
    killedAt = seconds();
    EXPECT_NE(killed.status, 1) << name;
    const bool midway = killed.status == -SIGKILL && !killed.passEnded;
    if (midway) ++killedMidway;
    {
      auto db = AppDatabase::openShared(folder);
      expectIntact(*db, name + ", after the kill");
    }

    const ChildPass next = runChild(folder, user, std::nullopt);
    nextAt = seconds();
    ASSERT_EQ(next.status, 0) << name;
    auto db = AppDatabase::openShared(folder);
    const FlagSets server = other.flagSets("INBOX");
    const std::int64_t accountId = *db->realAccounts().front().id;
    EXPECT_EQ(differences(storedFlagSets(*db, accountId, "INBOX"), server), "") << name;
    // Exactly once: as many messages and places in the store as the server has messages (the
    // other folders are empty).
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM message"), server.all.count()) << name;
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM messageLocation"), server.all.count()) << name;
    expectIntact(*db, name);
    std::printf(
        "%s: %d new, %lld on the server; killed after command %d + %lld ms%s; "
        "the kill at %.1f s, the next pass done at %.1f s, the checks at %.1f s\n",
        name.c_str(), arriving, static_cast<long long>(server.all.count()), point.afterCommands,
        static_cast<long long>(point.delay.count()), midway ? "" : " (the pass had ended)", killedAt, nextAt,
        seconds());
  }
  EXPECT_EQ(killedMidway, kills) << "passes killed before they ended";
  std::filesystem::remove_all(folder);
}

}  // namespace sync_engine_dovecot_test
}  // namespace quenvale
