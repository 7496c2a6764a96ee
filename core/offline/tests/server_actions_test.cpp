// The server side of queued actions and of sending, against Dovecot on loopback: flags and
// colours, the UIDVALIDITY check, moves that rewrite local UIDs from COPYUID, erasure, a server
// that offers neither MOVE nor UIDPLUS, the replay across two accounts of which one cannot run,
// sending with its Sent copy, and drafts.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "core/accounts/account_errors.hpp"
#include "core/offline/imap_append.hpp"
#include "core/offline/mail_sender.hpp"
#include "core/offline/queue_replay.hpp"
#include "core/offline/server_side_actions.hpp"
#include "mailproto/server/tests/loopback_proxy.hpp"
#include "testing/peers/closed_port.hpp"
#include "testing/peers/peers.hpp"

namespace quenvale {
namespace server_actions_test {

using kestovar::testing::peers;
using tarnwick::IMAPServer;
using tarnwick::UID;
using Flags = std::set<std::string>;

std::string uniqueActionMarker() {
  std::random_device device;
  return "marker-" + std::to_string(device()) + "-" + std::to_string(device());
}

std::string readActionFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

/// One account of a Dovecot pool user in an in-memory store, with its session and actions.
class DovecotAccount {
 public:
  std::shared_ptr<asio::io_context> context;
  asio::io_context& io;
  std::shared_ptr<AppDatabase> store;
  Account account;
  std::shared_ptr<AccountIMAPSession> session;
  std::shared_ptr<ServerSideActions> actions;
  std::function<LoginCredential()> credential;

  DovecotAccount(std::size_t poolIndex, std::shared_ptr<AppDatabase> db = AppDatabase::inMemory(),
                 std::string host = peers().host, int port = peers().imapPort,
                 ConnectionSecurity security = ConnectionSecurity::startTLS,
                 std::shared_ptr<asio::io_context> shared = std::make_shared<asio::io_context>(),
                 std::optional<Account> stored = std::nullopt)
      : context(std::move(shared)), io(*context), store(std::move(db)) {
    const auto& user = peers().pool.at(poolIndex);
    credential = [user] { return LoginCredential::password(user.user, user.password); };
    if (stored) {
      // The account a store holds already (another process made it), reached at `host` and `port`.
      account = *stored;
      account.imapHost = host;
      account.imapPort = port;
      account.imapSecurity = security;
    } else {
      account = Account::make(std::nullopt, user.user, user.user, user.user, "Pool User", host, port, security,
                              peers().host, peers().submissionPort, ConnectionSecurity::startTLS, AuthType::password,
                              MailProvider::generic, Date(std::chrono::seconds(1'700'000'000)), false);
      store->dbWriter().write([&](Database& db) { insertRecord(db, account); });
    }
    CredentialSource source = [this]() -> asio::awaitable<LoginCredential> { co_return credential(); };
    session = makeAccountIMAPSession(io.get_executor(), IMAPSessionLogin::forAccount(account, source),
                                     IMAPServerSurroundings{peers().caFile});
    actions = std::make_shared<ServerSideActions>(store, [s = session](const Account&) { return s; });
  }
  ~DovecotAccount() { run(session->close()); }

  template <class T>
  T run(asio::awaitable<T> operation) {
    auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
    io.restart();
    io.run();
    return future.get();
  }
  template <class Step>
  auto onServer(Step step) {
    return run(session->withServer(true, std::move(step)));
  }

  /// The mailbox row of a server mailbox, with the server's UIDVALIDITY.
  std::int64_t mailbox(const std::string& path, std::optional<MailboxRole> role = std::nullopt) {
    auto validity = onServer([path](IMAPServer& server) -> asio::awaitable<std::int64_t> {
      auto selection = co_await server.examineMailbox(path);
      co_return static_cast<std::int64_t>(selection.uidValidity.value);
    });
    return storedMailbox(path, role, validity);
  }
  std::int64_t storedMailbox(const std::string& path, std::optional<MailboxRole> role, std::int64_t validity) {
    Mailbox m = Mailbox::make(std::nullopt, *account.id, path, std::nullopt, "/", role);
    m.uidValidity = validity;
    store->dbWriter().write([&](Database& db) { insertRecord(db, m); });
    return *m.id;
  }
  /// Appends a small message to the mailbox; its UID there.
  std::int64_t append(const std::string& path, const std::string& subject, std::vector<tarnwick::Flag> flags = {}) {
    std::string bytes = "From: a@example.test\r\nTo: b@example.test\r\nSubject: " + subject + "\r\nMessage-ID: <" +
                        uniqueActionMarker() + "@example.test>\r\n\r\nHello.\r\n";
    return onServer([path, bytes, flags](IMAPServer& server) -> asio::awaitable<std::int64_t> {
      auto appending = appendMessage(server, path, bytes, flags);
      auto result = co_await std::move(appending);
      co_return static_cast<std::int64_t>(result.firstUID().value().value);
    });
  }
  /// Appends the bytes to the mailbox; their UID there, without needing UIDPLUS (this test's user
  /// is the only writer).
  std::int64_t appendBytes(const std::string& path, const std::string& bytes) {
    return onServer([path, bytes](IMAPServer& server) -> asio::awaitable<std::int64_t> {
      std::vector<tarnwick::Flag> none;
      auto appending = appendMessage(server, path, bytes, none);
      co_await std::move(appending);
      auto selection = co_await server.examineMailbox(path);
      co_return static_cast<std::int64_t>(selection.uidNext.value) - 1;
    });
  }
  /// A stored message with one location in the mailbox; the location id.
  std::int64_t location(std::int64_t mailboxId, std::optional<std::int64_t> uid, std::int64_t* messageId = nullptr,
                        std::optional<std::string> messageIdHeader = std::nullopt) {
    Message message =
        Message::make(std::nullopt, *account.id, messageIdHeader, "Subject", EmailAddress("a@example.test"), {}, {},
                      Date(std::chrono::seconds(1'700'000'000)), std::nullopt, 100, false, false);
    MessageLocation l = MessageLocation::make(std::nullopt, 0, mailboxId, uid, false, false, false, {});
    store->dbWriter().write([&](Database& db) {
      insertRecord(db, message);
      l.messageId = *message.id;
      insertRecord(db, l);
    });
    if (messageId) *messageId = *message.id;
    return *l.id;
  }
  /// Messages appended to the mailbox and stored; their server locations in append order.
  std::vector<ServerLocation> seeded(const std::string& path, std::int64_t mailboxId, int count) {
    std::vector<ServerLocation> result;
    for (int i = 0; i < count; ++i) {
      const auto id = location(mailboxId, append(path, "seeded " + std::to_string(i)));
      result.push_back(store->serverLocations({id}).at(0));
    }
    return result;
  }
  /// The message's flags on the server; nothing when the UID is not in the mailbox.
  std::optional<Flags> flags(const std::string& path, std::int64_t uid) {
    return onServer([path, uid](IMAPServer& server) -> asio::awaitable<std::optional<Flags>> {
      co_await server.examineMailbox(path);
      auto info =
          co_await server.fetchMessageInfo(UID(static_cast<std::uint32_t>(uid)),
                                           tarnwick::FetchMessageInfoOptions(tarnwick::FetchMessageInfoOptions::flags));
      if (!info) co_return std::nullopt;
      Flags result;
      for (const auto& flag : info->flags)
        if (flag.description() != "\\Recent") result.insert(flag.description());
      co_return result;
    });
  }
  std::optional<std::int64_t> storedUID(std::int64_t locationId) {
    return store->dbWriter().read([&](Database& db) -> std::optional<std::int64_t> {
      std::optional<std::int64_t> uid;
      bool found = false;
      db.forEach("SELECT uid FROM messageLocation WHERE id = ?", {locationId}, [&](const Row& row) {
        found = true;
        uid = row.optionalInt64(0);
      });
      return found ? uid : std::optional<std::int64_t>(-1);
    });
  }
};

// MARK: Flags

TEST(ServerActions, FlagsAndColoursReachTheServer) {
  DovecotAccount a(83);
  const auto inbox = a.mailbox("INBOX", MailboxRole::inbox);
  auto places = a.seeded("INBOX", inbox, 3);
  struct Step {
    FlagChange change;
    Flags expected;
  };
  const Step steps[] = {
      {FlagChange::seen(true), {"seen"}},
      {FlagChange::color(FlagColor::green), {"seen", "flagged", "$MailFlagBit0", "$MailFlagBit1"}},
      {FlagChange::color(FlagColor::gray), {"seen", "flagged", "$MailFlagBit1", "$MailFlagBit2"}},
      {FlagChange::color(FlagColor::red), {"seen", "flagged"}},
      {FlagChange::flagged(false), {"seen"}},
      {FlagChange::answered(true), {"seen", "answered"}},
      {FlagChange::seen(false), {"answered"}},
  };
  for (const auto& step : steps) {
    a.run(a.actions->push(step.change, places));
    for (const auto& place : places) EXPECT_EQ(a.flags("INBOX", place.uid), step.expected);
  }
}

TEST(ServerActions, ARenumberedMailboxGetsNothing) {
  DovecotAccount a(83);
  const auto inbox = a.mailbox("INBOX", MailboxRole::inbox);
  a.mailbox("Trash", MailboxRole::trash);
  auto places = a.seeded("INBOX", inbox, 2);
  for (std::optional<std::int64_t> validity :
       {std::optional<std::int64_t>(*places[0].uidValidity + 1), std::optional<std::int64_t>()}) {
    auto group = places;
    group[1].uidValidity = validity;  // one stale location spoils its whole group
    EXPECT_THROW(a.run(a.actions->push(FlagChange::flagged(true), group)), UIDsChanged);
    EXPECT_THROW(a.run(a.actions->pushErase(group)), UIDsChanged);
    EXPECT_THROW(a.run(a.actions->pushMove(group, MailboxRole::trash, nullptr, {})), UIDsChanged);
    for (const auto& place : places) EXPECT_EQ(a.flags("INBOX", place.uid), Flags{});
  }
  // A stored UID no server can have is a corrupt row: its group is treated as renumbered.
  auto corrupt = places;
  corrupt[0].uid = 5'000'000'000;
  EXPECT_THROW(a.run(a.actions->push(FlagChange::seen(true), corrupt)), UIDsChanged);
  EXPECT_EQ(a.flags("INBOX", places[1].uid), Flags{});
}

// MARK: Moves and erasure

TEST(ServerActions, AMoveRewritesTheLocalUIDsFromTheServersAnswer) {
  DovecotAccount a(84);
  const auto inbox = a.mailbox("INBOX", MailboxRole::inbox);
  const auto archive = a.mailbox("Archive", MailboxRole::archive);
  const auto trash = a.mailbox("Trash", MailboxRole::trash);
  auto fromInbox = a.seeded("INBOX", inbox, 3);
  auto fromArchive = a.seeded("Archive", archive, 1);
  auto inTrash = a.seeded("Trash", trash, 1);
  std::vector<ServerLocation> all = fromInbox;
  all.push_back(fromArchive[0]);
  all.push_back(inTrash[0]);
  // The local move comes first, as the application makes it: the rows go to Trash without a UID.
  std::vector<std::int64_t> ids;
  for (const auto& place : all) ids.push_back(place.locationId);
  a.store->move(ids, MailboxRole::trash);
  std::vector<std::vector<std::int64_t>> done;
  a.run(a.actions->pushMove(all, MailboxRole::trash,
                            [&](const std::vector<ServerLocation>& moved) {
                              std::vector<std::int64_t> ids;
                              for (const auto& l : moved) ids.push_back(l.locationId);
                              done.push_back(ids);
                            },
                            {}));
  // Groups in ascending path order ("Archive" before "INBOX"); the group already in Trash is left.
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0], std::vector<std::int64_t>{fromArchive[0].locationId});
  EXPECT_EQ(done[1].size(), 3u);
  for (const auto& place : fromInbox) {
    auto uid = a.storedUID(place.locationId);
    ASSERT_TRUE(uid && *uid > 0);
    EXPECT_TRUE(a.flags("Trash", *uid).has_value());  // the rewritten UID names the moved copy
    EXPECT_FALSE(a.flags("INBOX", place.uid).has_value());
  }
  EXPECT_EQ(a.storedUID(inTrash[0].locationId), inTrash[0].uid);
}

TEST(ServerActions, AMoveToAMailboxOfAnotherAccountOrAMissingRoleDoesNothing) {
  DovecotAccount a(84);
  const auto inbox = a.mailbox("INBOX", MailboxRole::inbox);
  auto places = a.seeded("INBOX", inbox, 1);
  int done = 0;
  a.run(a.actions->pushMove(places, MailboxRole::junk, [&](const auto&) { ++done; }, {}));  // no junk row stored
  a.run(a.actions->pushMove(places, std::int64_t{999'999}, [&](const auto&) { ++done; }, {}));
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(a.flags("INBOX", places[0].uid).has_value());
}

TEST(ServerActions, EraseRemovesExactlyTheGivenMessages) {
  DovecotAccount a(85);
  const auto inbox = a.mailbox("INBOX", MailboxRole::inbox);
  auto places = a.seeded("INBOX", inbox, 3);
  a.run(a.actions->pushErase({places[0], places[2]}));
  EXPECT_FALSE(a.flags("INBOX", places[0].uid).has_value());
  EXPECT_EQ(a.flags("INBOX", places[1].uid), Flags{});
  EXPECT_FALSE(a.flags("INBOX", places[2].uid).has_value());
}

// The same Dovecot on 127.0.0.2 advertises neither MOVE nor UIDPLUS: a move is COPY and \Deleted,
// an erase only \Deleted; nothing is expunged.
TEST(ServerActions, AServerWithoutMoveOrUIDPlusKeepsTheOriginalsMarkedDeleted) {
  DovecotAccount a(86, AppDatabase::inMemory(), peers().imapTrimmedHost, peers().imapTrimmedPort,
                   ConnectionSecurity::none);
  const auto inbox = a.mailbox("INBOX", MailboxRole::inbox);
  a.mailbox("Trash", MailboxRole::trash);
  auto places = a.seeded("INBOX", inbox, 2);
  a.run(a.actions->pushMove({places[0]}, MailboxRole::trash, nullptr, {}));
  EXPECT_EQ(a.flags("INBOX", places[0].uid), Flags{"deleted"});
  a.run(a.actions->pushErase({places[1]}));
  EXPECT_EQ(a.flags("INBOX", places[1].uid), Flags{"deleted"});
}

// MARK: Replay across accounts

/// Server actions of several accounts, each through its own session.
struct Accounts : ServerActionRunner {
  std::map<std::int64_t, DovecotAccount*> byId;
  std::shared_ptr<ServerSideActions> through(const std::vector<ServerLocation>& locations) {
    return byId.at(locations.at(0).accountId)->actions;
  }
  asio::awaitable<void> push(FlagChange change, std::vector<ServerLocation> locations) override {
    auto pending = through(locations)->push(change, locations);
    co_await std::move(pending);
  }
  asio::awaitable<void> pushErase(std::vector<ServerLocation> locations) override {
    auto pending = through(locations)->pushErase(locations);
    co_await std::move(pending);
  }
  asio::awaitable<void> pushMove(std::vector<ServerLocation> locations, MailboxRole role, MoveDone done,
                                 MoveRecord record) override {
    auto pending = through(locations)->pushMove(locations, role, done, record);
    co_await std::move(pending);
  }
  asio::awaitable<void> pushMove(std::vector<ServerLocation> locations, std::int64_t id, MoveDone done,
                                 MoveRecord record) override {
    auto pending = through(locations)->pushMove(locations, id, done, record);
    co_await std::move(pending);
  }
};

// One account cannot run (its server is down, or its password is missing): the other account's
// rows still go through; once the password is back and the back-off has passed, the held rows run.
TEST(QueueReplay, AnAccountThatCannotRunHoldsBackNoOtherAccount) {
  enum class Trouble { serverDown, noPassword };
  for (Trouble trouble : {Trouble::serverDown, Trouble::noPassword}) {
    auto store = AppDatabase::inMemory();
    auto io = std::make_shared<asio::io_context>();
    DovecotAccount stuck(89, store, peers().host,
                         trouble == Trouble::serverDown ? kestovar::testing::closedLoopbackPort() : peers().imapPort,
                         ConnectionSecurity::startTLS, io);
    DovecotAccount live(90, store, peers().host, peers().imapPort, ConnectionSecurity::startTLS, io);
    const auto liveInbox = live.mailbox("INBOX", MailboxRole::inbox);
    auto livePlaces = live.seeded("INBOX", liveInbox, 2);
    ServerLocation stuckPlace;
    if (trouble == Trouble::serverDown) {
      const auto stuckInbox = stuck.storedMailbox("INBOX", MailboxRole::inbox, 1);
      stuckPlace = ServerLocation{stuck.location(stuckInbox, 1), *stuck.account.id, "INBOX", 1, 1};
    } else {
      stuckPlace = stuck.seeded("INBOX", stuck.mailbox("INBOX", MailboxRole::inbox), 1).at(0);
      stuck.run(stuck.session->close());
    }
    const auto password = stuck.credential;
    stuck.credential = [&]() -> LoginCredential { throw SyncError::missingPassword(stuck.account.email); };
    if (trouble == Trouble::serverDown) stuck.credential = password;

    store->enqueue(PendingAction::seen(true), {stuckPlace});
    store->enqueue(PendingAction::seen(true), {livePlaces[0]});
    store->enqueue(PendingAction::flagged(true), {stuckPlace});
    store->enqueue(PendingAction::erase(), {livePlaces[1]});
    auto runner = std::make_shared<Accounts>();
    runner->byId = {{*stuck.account.id, &stuck}, {*live.account.id, &live}};
    auto clock = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    auto replay = QueueReplay::make(live.io.get_executor(), {store, runner, nullptr, nullptr, [&] { return clock; }});

    EXPECT_EQ(live.run(replay->replay()), 2);
    EXPECT_EQ(live.flags("INBOX", livePlaces[0].uid), Flags{"seen"});
    EXPECT_FALSE(live.flags("INBOX", livePlaces[1].uid).has_value());
    auto left = store->pendingOps();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].attempts, 1);
    EXPECT_EQ(left[1].attempts, 0);

    if (trouble == Trouble::noPassword) {
      stuck.credential = password;
      EXPECT_EQ(live.run(replay->replay()), 2);  // still backing off
      clock += QueueReplay::firstBackoff;
      EXPECT_EQ(live.run(replay->replay()), 0);
      EXPECT_EQ(stuck.flags("INBOX", stuckPlace.uid), (Flags{"seen", "flagged"}));
    }
  }
}

// A change queued for a folder that another client has since deleted meets the server's NO, which
// names the folder. Whatever the name says ("Closed deals", "Hosting", "Geoffrey" hold "closed",
// "host", "eof"), that is an answer, not a lost connection: the row is dropped at once, the rows
// behind it go through, and the session keeps its one connection and its one login however often
// it happens.
TEST(QueueReplay, AChangeToAFolderDeletedElsewhereIsDroppedWhateverItsName) {
  for (const std::string name : {"Closed deals", "Hosting", "Geoffrey"}) {
    SCOPED_TRACE(name);
    tarnwick::testing::LoopbackProxy proxy(peers().imapPort, peers().host);
    auto store = AppDatabase::inMemory();
    DovecotAccount account(116, store, peers().host, proxy.port());
    int logins = 0;
    const auto password = account.credential;
    account.credential = [&logins, password] {
      ++logins;
      return password();
    };
    DovecotAccount other(116);  // another client of the same mailboxes
    const std::string folder = name + " " + uniqueActionMarker();
    other.onServer([folder](IMAPServer& server) -> asio::awaitable<int> {
      co_await server.createMailbox(folder);
      co_return 0;
    });
    const auto folderId = account.mailbox(folder);
    const auto inbox = account.mailbox("INBOX", MailboxRole::inbox);
    const auto inFolder = account.seeded(folder, folderId, 1).at(0);
    const auto inInbox = account.seeded("INBOX", inbox, 1).at(0);
    other.onServer([folder](IMAPServer& server) -> asio::awaitable<int> {
      co_await server.deleteMailbox(folder);
      co_return 0;
    });
    auto runner = std::make_shared<Accounts>();
    runner->byId = {{*account.account.id, &account}};
    auto clock = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    auto replay =
        QueueReplay::make(account.io.get_executor(), {store, runner, nullptr, nullptr, [&] { return clock; }});

    const int connections = proxy.accepted();
    ASSERT_EQ(logins, 1);
    for (int round = 0; round < 6; ++round) {
      store->enqueue(PendingAction::seen(true), {inFolder});
      EXPECT_EQ(account.run(replay->replay()), 0) << "round " << round;
    }
    store->enqueue(PendingAction::seen(true), {inFolder});
    store->enqueue(PendingAction::flagged(true), {inInbox});
    EXPECT_EQ(account.run(replay->replay()), 0);
    EXPECT_EQ(account.flags("INBOX", inInbox.uid), Flags{"flagged"});
    EXPECT_EQ(proxy.accepted(), connections);
    EXPECT_EQ(logins, 1);
  }
}

// A queued move to Archive on a server without MOVE (nor UIDPLUS), replayed by a process killed
// once its UID COPY has reached the server and before the answer came back (the relay holds the
// server's replies): the next start's replay finds the copy in Archive by its Message-ID and
// does not copy again. One copy in Archive, the original marked deleted, nothing left queued.
TEST(ServerActions, AMoveKilledBeforeItsCopyWasAnsweredIsNotCopiedAgain) {
  const auto folder = std::filesystem::temp_directory_path() / ("move-kill-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  tarnwick::testing::LoopbackProxy relay(peers().imapTrimmedPort, peers().imapTrimmedHost);
  const std::string messageId = "<" + uniqueActionMarker() + "@example.test>";
  std::int64_t uid = 0;
  {
    auto store = AppDatabase::openShared(folder);
    DovecotAccount a(181, store, peers().host, relay.port(), ConnectionSecurity::none);
    const auto inbox = a.mailbox("INBOX", MailboxRole::inbox);
    a.mailbox("Archive", MailboxRole::archive);
    const std::string bytes =
        "From: a@example.test\r\nTo: b@example.test\r\nSubject: Archived once\r\nMessage-ID: " + messageId +
        "\r\n\r\nHello.\r\n";
    uid = a.onServer([bytes](IMAPServer& server) -> asio::awaitable<std::int64_t> {
      // Named, not temporaries: GCC 12 mishandles temporary arguments of coroutine calls.
      std::string inbox = "INBOX";
      std::vector<tarnwick::Flag> none;
      auto appending = appendMessage(server, inbox, bytes, none);
      co_await std::move(appending);
      // Without UIDPLUS there is no APPENDUID: the new message is the highest UID.
      co_await server.selectMailbox(inbox);
      const std::optional<tarnwick::MessageIdentifierSet<UID>> everywhere;
      const std::vector<tarnwick::SearchCriteria> all{tarnwick::SearchCriteria::all()};
      const auto found = co_await server.search(everywhere, all);
      co_return static_cast<std::int64_t>(found.ranges().back().upper);
    });
    Message message =
        Message::make(std::nullopt, *a.account.id, messageId, "Archived once", EmailAddress("a@example.test"), {}, {},
                      Date(std::chrono::seconds(1'700'000'000)), std::nullopt, 100, false, false);
    MessageLocation l = MessageLocation::make(std::nullopt, 0, inbox, uid, false, false, false, {});
    store->dbWriter().write([&](Database& db) {
      insertRecord(db, message);
      l.messageId = *message.id;
      insertRecord(db, l);
    });
    store->enqueue(PendingAction::move(MailboxRole::archive), store->serverLocations({*l.id}));
  }
  DovecotAccount look(181, AppDatabase::inMemory(), peers().imapTrimmedHost, peers().imapTrimmedPort,
                      ConnectionSecurity::none);
  auto inArchive = [&] {
    return look.onServer([messageId](IMAPServer& server) -> asio::awaitable<std::int64_t> {
      std::string archive = "Archive";
      co_await server.examineMailbox(archive);
      const std::optional<tarnwick::MessageIdentifierSet<UID>> everywhere;
      const std::vector<tarnwick::SearchCriteria> byId{tarnwick::SearchCriteria::header("Message-ID", messageId)};
      co_return (co_await server.search(everywhere, byId)).count();
    });
  };

  relay.holdRepliesAfter("COPY ");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto store = AppDatabase::openShared(folder);
    DovecotAccount a(181, store, peers().host, relay.port(), ConnectionSecurity::none,
                     std::make_shared<asio::io_context>(), store->accounts().at(0));
    auto runner = std::make_shared<Accounts>();
    runner->byId = {{*a.account.id, &a}};
    auto replay = QueueReplay::make(a.io.get_executor(), {store, runner, nullptr, nullptr, nullptr});
    a.run(replay->replay());
    ::_exit(0);
  }
  // The kill falls once the copy is made and its answer held: waited for, not timed.
  int status = 0;
  bool exited = false;
  for (int i = 0; i < 600 && !(relay.holding() > 0 && inArchive() == 1); ++i) {
    if (::waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(exited) << "the replay ended by itself";
  ASSERT_GT(relay.holding(), 0) << "the copy's answer was never held";
  ASSERT_EQ(inArchive(), 1) << "the copy never reached the server";
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  relay.release();

  // The next start replays what is queued, on the same server.
  auto store = AppDatabase::openShared(folder);
  ASSERT_EQ(store->pendingOpCount(), 1);
  DovecotAccount next(181, store, peers().imapTrimmedHost, peers().imapTrimmedPort, ConnectionSecurity::none,
                      std::make_shared<asio::io_context>(), store->accounts().at(0));
  auto runner = std::make_shared<Accounts>();
  runner->byId = {{*next.account.id, &next}};
  auto replay = QueueReplay::make(next.io.get_executor(), {store, runner, nullptr, nullptr, nullptr});
  EXPECT_EQ(next.run(replay->replay()), 0);
  EXPECT_EQ(inArchive(), 1);
  EXPECT_EQ(look.flags("INBOX", uid), Flags{"deleted"});
  std::filesystem::remove_all(folder);
}

// Messages that share a Message-ID are not the same message (the same mail through two lists, a
// copy the user made, a Sent copy filed twice). A move to a mailbox that holds another such
// message copies its own, and both contents stay on the server: on a server without MOVE (nor
// UIDPLUS) and on one with UIDPLUS but no MOVE, on a first attempt, and on a replay whose row
// notes that an earlier attempt sent its copy (which never arrived).
TEST(ServerActions, AMoveNeverTakesAnotherMessageWithTheSameMessageIDForItsCopy) {
  struct Case {
    const char* name;
    std::string host;
    int port;
    bool copyNoted;
  };
  const Case cases[] = {
      {"neither MOVE nor UIDPLUS", peers().imapTrimmedHost, peers().imapTrimmedPort, false},
      {"neither MOVE nor UIDPLUS, replayed", peers().imapTrimmedHost, peers().imapTrimmedPort, true},
      {"UIDPLUS without MOVE", peers().imapUIDPlusHost, peers().imapUIDPlusPort, false},
      {"UIDPLUS without MOVE, replayed", peers().imapUIDPlusHost, peers().imapUIDPlusPort, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DovecotAccount a(195, AppDatabase::inMemory(), c.host, c.port, ConnectionSecurity::none);
    const auto inbox = a.mailbox("INBOX", MailboxRole::inbox);
    a.mailbox("Archive", MailboxRole::archive);
    const std::string messageId = "<" + uniqueActionMarker() + "@example.test>";
    auto bytes = [&](const std::string& text) {
      return "From: a@example.test\r\nTo: b@example.test\r\nSubject: Twice\r\nMessage-ID: " + messageId + "\r\n\r\n" +
             text + "\r\n";
    };
    const std::string there = uniqueActionMarker(), moved = uniqueActionMarker();
    // Another message: received through another list, its size is not the moved one's.
    a.appendBytes("Archive", bytes(there + " (through another list)"));
    const auto uid = a.appendBytes("INBOX", bytes(moved));
    const auto locationId = a.location(inbox, uid, nullptr, messageId);
    const auto places = a.store->serverLocations({locationId});
    a.store->enqueue(PendingAction::move(MailboxRole::archive), places);
    if (c.copyNoted) a.store->noteCopying(places, *a.store->pendingOps().at(0).id);

    auto runner = std::make_shared<Accounts>();
    runner->byId = {{*a.account.id, &a}};
    auto replay = QueueReplay::make(a.io.get_executor(), {a.store, runner, nullptr, nullptr, nullptr});
    EXPECT_EQ(a.run(replay->replay()), 0);

    const auto contents = a.onServer([messageId](IMAPServer& server) -> asio::awaitable<std::vector<std::string>> {
      std::string archive = "Archive";
      co_await server.examineMailbox(archive);
      const std::optional<tarnwick::MessageIdentifierSet<UID>> everywhere;
      const std::vector<tarnwick::SearchCriteria> live{tarnwick::SearchCriteria::header("Message-ID", messageId),
                                                       tarnwick::SearchCriteria::undeleted()};
      std::vector<std::string> raw;
      const auto found = co_await server.search(everywhere, live);
      for (const auto& range : found.ranges())
        for (std::int64_t found = range.lower; found <= range.upper; ++found)
          raw.push_back(co_await server.fetchRawMessage(UID(static_cast<std::uint32_t>(found))));
      co_return raw;
    });
    EXPECT_EQ(contents.size(), 2u);
    for (const auto& marker : {there, moved})
      EXPECT_TRUE(std::any_of(contents.begin(), contents.end(), [&](const std::string& raw) {
        return raw.find(marker) != std::string::npos;
      })) << marker;
  }
}

// MARK: Sending and drafts

/// The message the sink stored whose bytes hold the marker.
std::string sinkReceived(const std::string& marker) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (const auto& entry : std::filesystem::directory_iterator(peers().smtpOutDir)) {
      if (entry.path().extension() != ".eml") continue;
      std::string bytes = readActionFile(entry.path());
      if (bytes.find(marker) != std::string::npos) return bytes;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

struct SendingAccount : DovecotAccount {
  std::vector<std::string> pulled;
  int changes = 0;
  MailSender sender;

  explicit SendingAccount(std::size_t poolIndex, std::string host = peers().host, int port = peers().imapPort,
                          ConnectionSecurity security = ConnectionSecurity::startTLS)
      : DovecotAccount(poolIndex, AppDatabase::inMemory(), std::move(host), port, security),
        sender(MailSender::Environment{store, [s = session](const Account&) { return s; },
                                       [this](Account) -> asio::awaitable<LoginCredential> { co_return credential(); },
                                       actions,
                                       [this](Account, Mailbox box) -> asio::awaitable<void> {
                                         pulled.push_back(box.path);
                                         co_return;
                                       },
                                       [this]() -> asio::awaitable<void> {
                                         ++changes;
                                         co_return;
                                       },
                                       io.get_executor(), SubmissionSettings{peers().caFile}}) {}

  OutgoingMessage message(const std::string& marker) {
    return OutgoingMessage(*account.id, {EmailAddress("to@example.test")}, {}, {EmailAddress("hidden@example.test")},
                           "Reply " + marker, "Text " + marker + "\n", {}, std::nullopt, {}, std::nullopt);
  }
  std::string raw(const std::string& path, std::int64_t uid) {
    return onServer([path, uid](IMAPServer& server) -> asio::awaitable<std::string> {
      co_await server.examineMailbox(path);
      co_return co_await server.fetchRawMessage(UID(static_cast<std::uint32_t>(uid)));
    });
  }
  /// The highest UID in the mailbox.
  std::int64_t lastUID(const std::string& path) {
    return onServer([path](IMAPServer& server) -> asio::awaitable<std::int64_t> {
      auto selection = co_await server.examineMailbox(path);
      co_return static_cast<std::int64_t>(selection.uidNext.value) - 1;
    });
  }
};

TEST(Sending, SentHoldsTheSubmittedBytesAndTheAnsweredMessageIsMarked) {
  SendingAccount a(87);
  const auto inbox = a.mailbox("INBOX", MailboxRole::inbox);
  a.mailbox("Sent", MailboxRole::sent);
  std::int64_t answeredMessage = 0;
  const auto original = a.append("INBOX", "question");
  a.location(inbox, original, &answeredMessage);
  const std::string marker = uniqueActionMarker();
  OutgoingMessage reply = a.message(marker);
  reply.replyToMessageId = answeredMessage;

  a.run(a.sender.send(reply));
  const std::string submitted = sinkReceived(marker);
  ASSERT_FALSE(submitted.empty());
  EXPECT_EQ(submitted.find("\r\nBcc:"), std::string::npos);
  EXPECT_EQ(a.raw("Sent", a.lastUID("Sent")), submitted);
  EXPECT_EQ(a.flags("Sent", a.lastUID("Sent")), Flags{"seen"});
  EXPECT_EQ(a.flags("INBOX", original), Flags{"answered"});
  EXPECT_EQ(a.store->dbWriter().read([&](Database& db) {
    return db.fetchInt64("SELECT isAnswered FROM messageLocation WHERE messageId = ?", {answeredMessage}).value_or(0);
  }),
            1);
  EXPECT_EQ(a.pulled, std::vector<std::string>{"Sent"});
  EXPECT_EQ(a.changes, 1);
}

TEST(Sending, AGmailAccountFilesNoCopyButStillRefreshesSent) {
  // A user of its own: the other sending tests file copies into their user's Sent meanwhile.
  SendingAccount a(89);
  a.store->dbWriter().write(
      [&](Database& db) { db.execute("UPDATE account SET provider = 'gmail' WHERE id = ?", {*a.account.id}); });
  a.mailbox("Sent", MailboxRole::sent);
  const auto before = a.lastUID("Sent");
  const std::string marker = uniqueActionMarker();
  a.run(a.sender.send(a.message(marker)));
  EXPECT_FALSE(sinkReceived(marker).empty());
  EXPECT_EQ(a.lastUID("Sent"), before);
  EXPECT_EQ(a.pulled, std::vector<std::string>{"Sent"});
}

TEST(Sending, NothingIsSentWithoutRecipientsOrWithAMissingAttachment) {
  SendingAccount a(87);
  OutgoingMessage none = a.message(uniqueActionMarker());
  none.to.clear();
  none.bcc.clear();
  try {
    a.run(a.sender.send(none));
    ADD_FAILURE();
  } catch (const SendError& error) {
    EXPECT_EQ(error.kind(), SendError::Kind::noRecipients);
  }
  const std::string marker = uniqueActionMarker();
  OutgoingMessage missing = a.message(marker);
  missing.attachments.push_back("/nonexistent/attachment.pdf");
  EXPECT_THROW(a.run(a.sender.send(missing)), AttachmentReadError);
  EXPECT_FALSE(a.session->currentServer());
}

TEST(Sending, DraftsKeepBccAndAReplacedDraftIsRemoved) {
  SendingAccount a(88);
  OutgoingMessage draft = a.message(uniqueActionMarker());
  try {
    a.run(a.sender.saveDraft(draft, std::nullopt));
    ADD_FAILURE();
  } catch (const SendError& error) {
    EXPECT_EQ(error.kind(), SendError::Kind::noDraftsMailbox);
  }
  a.mailbox("Drafts", MailboxRole::drafts);
  const auto keep = a.append("Drafts", "another draft");
  const auto first = a.run(a.sender.saveDraft(draft, std::nullopt));
  ASSERT_TRUE(first);
  EXPECT_NE(a.raw("Drafts", *first).find("Bcc: hidden@example.test"), std::string::npos);
  EXPECT_EQ(a.flags("Drafts", *first), (Flags{"draft", "seen"}));

  const auto second = a.run(a.sender.saveDraft(draft, first));
  ASSERT_TRUE(second);
  EXPECT_FALSE(a.flags("Drafts", *first).has_value());
  EXPECT_TRUE(a.flags("Drafts", *second).has_value());
  EXPECT_TRUE(a.flags("Drafts", keep).has_value());

  a.run(a.sender.deleteDraft(*second, *a.account.id));
  EXPECT_FALSE(a.flags("Drafts", *second).has_value());
  EXPECT_TRUE(a.flags("Drafts", keep).has_value());
  a.run(a.sender.deleteDraft(*second, 999'999));  // no such account: nothing to do
}

// A draft saved under its own Message-ID replaces every earlier copy stored under it (a save
// whose answer was lost with its process), and only those: a message with that Message-ID that
// is no draft stays. With and without UIDPLUS.
TEST(Sending, ADraftUnderItsOwnMessageIDReplacesItsEarlierCopiesAndNothingElse) {
  struct Case {
    const char* name;
    std::string host;
    int port;
    ConnectionSecurity security;
  };
  const Case cases[] = {
      {"UIDPLUS", peers().host, peers().imapPort, ConnectionSecurity::startTLS},
      {"no UIDPLUS", peers().imapTrimmedHost, peers().imapTrimmedPort, ConnectionSecurity::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SendingAccount a(132, c.host, c.port, c.security);
    a.mailbox("Drafts", MailboxRole::drafts);
    const std::string messageId = "<" + uniqueActionMarker() + "@example.test>";
    auto stored = [&](const std::string& id, const std::string& text, std::vector<tarnwick::Flag> flags) {
      const std::string bytes = "From: a@example.test\r\nTo: b@example.test\r\nSubject: " + text +
                                "\r\nMessage-ID: " + id + "\r\n\r\n" + text + "\r\n";
      return a.onServer([bytes, flags](IMAPServer& server) -> asio::awaitable<std::int64_t> {
        std::string drafts = "Drafts";
        auto appending = appendMessage(server, drafts, bytes, flags);
        co_await std::move(appending);
        auto selection = co_await server.examineMailbox(drafts);
        co_return static_cast<std::int64_t>(selection.uidNext.value) - 1;
      });
    };
    const auto interrupted = stored(messageId, "interrupted save", {tarnwick::Flag::draft, tarnwick::Flag::seen});
    const auto notADraft = stored(messageId, "not a draft", {});

    OutgoingMessage draft = a.message(uniqueActionMarker());
    draft.messageId = messageId;
    const auto saved = a.run(a.sender.saveDraft(draft, std::nullopt));
    ASSERT_TRUE(saved);
    EXPECT_NE(a.raw("Drafts", *saved).find("Message-Id: " + messageId), std::string::npos);
    EXPECT_EQ(a.flags("Drafts", *saved), (Flags{"draft", "seen"}));
    const auto left = a.flags("Drafts", interrupted);
    EXPECT_TRUE(!left || left->contains("deleted")) << "the interrupted save's copy is still live";
    EXPECT_EQ(a.flags("Drafts", notADraft), Flags{});
  }
}

// The same Dovecot on 127.0.0.2 announces no UIDPLUS: there is no UID EXPUNGE, and a plain
// EXPUNGE takes every message marked \Deleted with it.
TEST(Sending, DraftsAreReplacedWithoutUIDPlusAndNothingElseMarkedDeletedIsExpunged) {
  SendingAccount a(114, peers().imapTrimmedHost, peers().imapTrimmedPort, ConnectionSecurity::none);
  a.mailbox("Drafts", MailboxRole::drafts);
  const std::string marker = uniqueActionMarker();
  const OutgoingMessage draft = a.message(marker);
  // Live copies of the draft on the server.
  auto copies = [&] {
    return a.onServer([marker](IMAPServer& server) -> asio::awaitable<std::int64_t> {
      co_await server.examineMailbox("Drafts");
      const std::optional<tarnwick::MessageIdentifierSet<UID>> everywhere;
      const std::vector<tarnwick::SearchCriteria> live{tarnwick::SearchCriteria::undeleted(),
                                                       tarnwick::SearchCriteria::subject(marker)};
      const auto found = co_await server.search(everywhere, live);
      co_return found.count();
    });
  };

  // Without an APPENDUID the new draft is found by its Message-ID.
  const auto first = a.run(a.sender.saveDraft(draft, std::nullopt));
  ASSERT_TRUE(first);
  EXPECT_EQ(a.flags("Drafts", *first), (Flags{"draft", "seen"}));

  // Nothing else is marked deleted: the replaced draft is expunged.
  const auto second = a.run(a.sender.saveDraft(draft, first));
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_FALSE(a.flags("Drafts", *first).has_value());
  EXPECT_EQ(a.flags("Drafts", *second), (Flags{"draft", "seen"}));
  EXPECT_EQ(copies(), 1);

  // Another message is marked deleted but not expunged: it stays, and so does the replaced
  // draft, marked deleted beside it.
  const auto marked = a.append("Drafts", "marked elsewhere", {tarnwick::Flag::deleted});
  const auto third = a.run(a.sender.saveDraft(draft, second));
  ASSERT_TRUE(third);
  EXPECT_EQ(a.flags("Drafts", marked), Flags{"deleted"});
  EXPECT_EQ(a.flags("Drafts", *second), (Flags{"deleted", "draft", "seen"}));
  EXPECT_EQ(a.flags("Drafts", *third), (Flags{"draft", "seen"}));
  EXPECT_EQ(copies(), 1);

  a.run(a.sender.deleteDraft(*third, *a.account.id));
  EXPECT_EQ(copies(), 0);
  EXPECT_EQ(a.flags("Drafts", marked), Flags{"deleted"});
}

}  // namespace server_actions_test
}  // namespace quenvale
