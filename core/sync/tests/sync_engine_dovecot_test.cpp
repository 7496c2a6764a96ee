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

#include <chrono>
#include <random>
#include <sstream>
#include <thread>

#include "core/sync/tests/engine_support.hpp"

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
  int user;              // index into the pool: test67 and up belong to these tests
  const char* flagRead;  // how a later pass learns the flag changes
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
    if (line.find("CHANGEDSINCE") != std::string::npos) {
      flagReads.insert("CHANGEDSINCE");
    } else if (line.find("UID FETCH 1:* (UID FLAGS)") != std::string::npos) {
      flagReads.insert("UID FETCH 1:* (UID FLAGS)");
    }
  }
  EXPECT_EQ(flagReads, std::set<std::string>{variant.flagRead});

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

INSTANTIATE_TEST_SUITE_P(SyncEngine, SyncEngineMatchesServer,
                         ::testing::Values(Variant{"qresync", Extensions::qresync, 66, "(QRESYNC ("},
                                           Variant{"condstoreOnly", Extensions::condstoreOnly, 67, "CHANGEDSINCE"},
                                           Variant{"neither", Extensions::neither, 68, "UID FETCH 1:* (UID FLAGS)"}),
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

// --- Trial logins and new secrets

/// A loopback port with nothing listening on it.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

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
  noSMTP.smtpPort = closedPort();
  EXPECT_EQ(failedStage(harness.io, SyncEngine::testLogin(noSMTP, password, servers)), LoginError::Stage::smtp);
  Account noIMAP = account;
  noIMAP.imapPort = closedPort();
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

  // Accounts without a stored secret; demo accounts are not asked about.
  EXPECT_TRUE(harness.engine->accountsMissingCredentials().empty());
  const Account other76 = harness.addAccount(76, Extensions::qresync);
  store.deleteItem(other76.credentialKey());
  const auto missing = harness.engine->accountsMissingCredentials();
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].id, other76.id);
}

// --- A pass killed at random points

int runChild(const std::filesystem::path& store, int poolIndex, std::optional<std::chrono::milliseconds> killAfter) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string folder = store.string();
    const std::string index = std::to_string(poolIndex);
    ::execl(KESTOVAR_SYNC_CRASH_CHILD, KESTOVAR_SYNC_CRASH_CHILD, folder.c_str(), index.c_str(), nullptr);
    ::_exit(127);
  }
  if (killAfter) {
    std::this_thread::sleep_for(*killAfter);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Mail arrives in rounds; each round's pass is killed at a random point and started again. After
// every restart the pass leaves each server message stored exactly once, with the server's flags,
// in a store whose SQLite and full-text structures are intact.
TEST(SyncEngine, APassKilledAnywhereLosesNothingAndDuplicatesNothing) {
  const int user = 69;
  const auto folder = std::filesystem::temp_directory_path() / ("kestovar-sync-crash-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  Maildir maildir(user);
  maildir.deliver("", 1);
  ASSERT_EQ(runChild(folder, user, std::nullopt), 0);

  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> delay(100, 3000);
  int delivered = 1;
  int killedMidway = 0;
  const int rounds = 5;
  const int perRound = 4000;
  asio::io_context io;
  SecondClient other(io, user);
  for (int round = 0; round < rounds; ++round) {
    maildir.deliverMany("", delivered + 1, delivered + perRound);
    delivered += perRound;
    // Every other message read by another client, so flags differ.
    const int first = delivered - perRound + 1;
    other.store("INBOX", first, first + 1000, {Flag::seen}, StoreData::StoreType::add);
    const int killed = runChild(folder, user, std::chrono::milliseconds(delay(random)));
    EXPECT_NE(killed, 1) << "round " << round;
    if (killed == -SIGKILL) ++killedMidway;
    ASSERT_EQ(runChild(folder, user, std::nullopt), 0) << "round " << round;

    auto db = AppDatabase::openShared(folder);
    const auto server = other.snapshot();
    const auto stored = storedSnapshot(*db, *db->realAccounts().front().id);
    ASSERT_EQ(stored.at("INBOX").size(), static_cast<std::size_t>(delivered)) << "round " << round;
    EXPECT_EQ(stored.at("INBOX"), server.at("INBOX")) << "round " << round;
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM message"), delivered);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(DISTINCT messageIdHeader) FROM message"), delivered);
    db->dbWriter().read([&](Database& reader) {
      std::string verdict;
      reader.forEach("PRAGMA integrity_check", {}, [&](const Row& row) { verdict += row.text(0); });
      EXPECT_EQ(verdict, "ok") << "round " << round;
    });
    db->dbWriter().write(
        [&](Database& writer) { writer.execute("INSERT INTO message_ft(message_ft) VALUES('integrity-check')"); });
  }
  EXPECT_GT(killedMidway, 0) << "no pass was killed before it ended";
  std::filesystem::remove_all(folder);
}

}  // namespace sync_engine_dovecot_test
}  // namespace quenvale
