#pragma once
// What the engine's tests against the test Dovecot share: an engine over a store, a second
// client that changes the server behind the engine's back, mail dropped straight into a user's
// Maildir (as a delivery would), and the comparison of a synced account with its server.

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/accounts/secret_backend.hpp"
#include "core/sync/pull_server_step.hpp"
#include "core/sync/sync_engine.hpp"
#include "mailproto/server/imap_server.hpp"
#include "testing/peers/peers.hpp"

namespace quenvale::engine_testing {

using kestovar::testing::peers;

/// Runs `task` on `io` until it ends, waiting (not spinning) for work done on other threads.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto guard = asio::make_work_guard(io);
  std::optional<T> result;
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    failure = error;
    if (!error) result = std::move(value);
    done = true;
  });
  io.restart();
  while (!done) io.run_one();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline void run(asio::io_context& io, asio::awaitable<void> task) {
  run(io, [](asio::awaitable<void> inner) -> asio::awaitable<bool> {
    co_await std::move(inner);
    co_return true;
  }(std::move(task)));
}

/// The Dovecot listeners: all serve the same users and mail, with different extensions.
enum class Extensions { qresync, condstoreOnly, neither };

struct Endpoint {
  std::string host;
  int port = 0;
};

inline Endpoint endpoint(Extensions extensions) {
  const auto& p = peers();
  switch (extensions) {
    case Extensions::condstoreOnly:
      return {p.imapCondstoreHost, p.imapCondstorePort};
    case Extensions::neither:
      return {p.imapBasicHost, p.imapBasicPort};
    default:
      return {p.host, p.imapPort};
  }
}

/// Keeps the commands a server object sends (its outbound wire log); with an echo descriptor
/// set, also writes each one there as a line as it is sent (a parent process follows a pass so).
/// While a timeline runs (startTimeline), every wire log line of either direction is also kept
/// with the time it was written: a command's line when it is sent, and the answers to it in one
/// line when the command ends.
class CommandLog : public tarnwick::LogHandler {
 public:
  struct TimedLine {
    std::chrono::steady_clock::time_point at;
    bool outbound = false;
    /// The connection, as the line's prefix names it ("conn=..."), empty when it names none.
    std::string connection;
    /// The line after its prefix, at most 120 bytes of it.
    std::string text;
  };

  void write(const std::string& label, tarnwick::LogLevel, std::string_view message) override {
    const bool outbound = label.find("IMAP_OUT") != std::string::npos;
    if (!outbound && label.find("IMAP_IN") == std::string::npos) return;
    std::lock_guard guard(mutex_);
    if (timeline_) timeline_->push_back(timed(outbound, message));
    if (!outbound) return;
    lines_.emplace_back(message);
    if (echoFd >= 0) {
      std::string line(message.substr(0, 100));
      for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
      line += '\n';
      (void)::write(echoFd, line.data(), line.size());
    }
  }
  std::vector<std::string> lines() const {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard guard(mutex_);
    lines_.clear();
  }
  /// Starts keeping timed lines (those of an earlier timeline are dropped).
  void startTimeline() {
    std::lock_guard guard(mutex_);
    timeline_.emplace();
  }
  /// Ends the timeline and returns its lines in the order they were written.
  std::vector<TimedLine> stopTimeline() {
    std::lock_guard guard(mutex_);
    std::vector<TimedLine> taken = timeline_ ? std::move(*timeline_) : std::vector<TimedLine>{};
    timeline_.reset();
    return taken;
  }

  int echoFd = -1;

 private:
  static TimedLine timed(bool outbound, std::string_view message) {
    TimedLine line{std::chrono::steady_clock::now(), outbound, {}, {}};
    // "[imap HOST:PORT role=... conn=NAME] TEXT"
    if (message.starts_with("[")) {
      const auto close = message.find("] ");
      if (close != std::string_view::npos) {
        const std::string_view prefix = message.substr(0, close);
        if (const auto at = prefix.find("conn="); at != std::string_view::npos) line.connection = prefix.substr(at + 5);
        message.remove_prefix(close + 2);
      }
    }
    line.text = message.substr(0, 120);
    for (char& c : line.text)
      if (c == '\r' || c == '\n') c = ' ';
    return line;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::optional<std::vector<TimedLine>> timeline_;
};

/// A plain-text IMAP server object (every listener is on loopback, where Dovecot allows it).
inline std::shared_ptr<tarnwick::IMAPServer> plainServer(const std::string& host, int port,
                                                         std::shared_ptr<CommandLog> log = nullptr) {
  tarnwick::IMAPServerEnvironment environment;
  if (log) {
    environment.logHandler = log;
    environment.wireLogLevel = tarnwick::LogLevel::trace;
  }
  return std::make_shared<tarnwick::IMAPServer>(
      host, port, tarnwick::MailTransportSecurity::plainText,
      tarnwick::MailCertificateVerificationPolicy::fullVerification, tarnwick::MailTLSMinimumVersion::tlsv12, 1,
      tarnwick::IMAPServer::defaultResponseBufferLimit, tarnwick::IMAPParserLimits{}, environment);
}

/// Queued server actions, only recorded (the tests here make none).
struct RecordingQueue : ServerActionQueue {
  std::vector<ServerAction> actions;
  int drains = 0;
  void enqueue(const ServerAction& action, const std::vector<ServerLocation>&) override { actions.push_back(action); }
  asio::awaitable<void> drainQueue() override {
    ++drains;
    co_return;
  }
};

/// Trial logins on plain-text IMAP and on the SMTP sink, over implicit TLS or STARTTLS as the
/// account says (trusting the peers' CA); counts the servers made.
struct CountingTrialServers {
  std::shared_ptr<int> imapMade = std::make_shared<int>(0);
  std::shared_ptr<int> smtpMade = std::make_shared<int>(0);

  SyncEngine::TrialServers servers() const {
    SyncEngine::TrialServers made;
    made.imap = [count = imapMade](const IMAPServerSettings& settings) {
      ++*count;
      return plainServer(settings.host, static_cast<int>(settings.port));
    };
    made.smtp = [count = smtpMade](const Account& account) {
      ++*count;
      tarnwick::SMTPServerEnvironment environment;
      environment.trustAnchorsFile = peers().caFile;
      return std::make_shared<tarnwick::SMTPServer>(
          account.smtpHost, account.smtpPort,
          account.smtpSecurity == ConnectionSecurity::startTLS ? tarnwick::MailTransportSecurity::startTLS
                                                               : tarnwick::MailTransportSecurity::implicitTLS,
          tarnwick::MailCertificateVerificationPolicy::fullVerification, tarnwick::MailTLSMinimumVersion::tlsv12, 1,
          tarnwick::SMTPSubmissionTimeouts::standard(), tarnwick::SMTPServer::defaultClientIdentity, environment);
    };
    return made;
  }
};

/// IDLE waits that do not end by themselves: under it an engine's IDLE tasks watch their inbox,
/// but no debounced pull and no retry ever runs, so a test sees only the passes it asks for.
/// release() ends every wait, now and later, as a cancellation would. Use on one thread.
class HeldIdleClock final : public IdleClock {
 public:
  asio::awaitable<void> sleep(std::chrono::milliseconds) override {
    if (!released_) {
      auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                        asio::steady_timer::time_point::max());
      timers_.push_back(timer);
      std::error_code ignored;
      co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    throw std::system_error(asio::error::operation_aborted);
  }
  void release() {
    released_ = true;
    for (const auto& held : timers_)
      if (auto timer = held.lock()) timer->cancel();
    timers_.clear();
  }

 private:
  bool released_ = false;
  std::vector<std::weak_ptr<asio::steady_timer>> timers_;
};

/// An engine over a store, talking plain text to one Dovecot listener. Its IDLE tasks wait on a
/// HeldIdleClock unless the test gives a clock of its own.
struct Harness {
  asio::io_context io;
  asio::thread_pool blocking{1};
  std::shared_ptr<AppDatabase> db;
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  std::shared_ptr<RecordingQueue> queue = std::make_shared<RecordingQueue>();
  std::shared_ptr<CommandLog> commands = std::make_shared<CommandLog>();
  CountingTrialServers trials;
  std::shared_ptr<SyncEngine> engine;
  std::shared_ptr<HeldIdleClock> heldClock = std::make_shared<HeldIdleClock>();
  std::atomic<int> changes{0};
  /// The SMTP size limits the engine's trial logins reported, with the account's id.
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> sizeLimits;
  /// The servers the engine made so far; from the one of this number on (1 is the first), each
  /// connects to a closed port instead, as a server that takes no more connections of the user.
  std::atomic<int> serversMade{0};
  int refusedFrom = 0;
  /// The servers the engine made, in order, for a test that acts on the engine's connections.
  std::vector<std::shared_ptr<tarnwick::IMAPServer>> madeServers;
  std::mutex madeServersLock;

  explicit Harness(std::shared_ptr<AppDatabase> store = AppDatabase::inMemory(), SyncEngine::Window window = {},
                   std::shared_ptr<IdleClock> idleClock = nullptr)
      : db(std::move(store)) {
    SyncEngine::Environment environment;
    environment.executor = io.get_executor();
    environment.blockingExecutor = blocking.get_executor();
    environment.serverFactory = [this, log = commands](const IMAPServerSettings& settings) {
      const int made = ++serversMade;
      auto server =
          plainServer(settings.host, refusedFrom > 0 && made >= refusedFrom ? 1 : static_cast<int>(settings.port), log);
      std::lock_guard guard(madeServersLock);
      madeServers.push_back(server);
      return server;
    };
    environment.queue = queue;
    environment.trialServers = trials.servers();
    environment.smtpSizeLimitLearned = [this](std::int64_t id, std::optional<std::int64_t> octets) {
      sizeLimits.emplace_back(id, octets);
    };
    environment.idleClock = idleClock ? idleClock : heldClock;
    engine = SyncEngine::make(
        db, CredentialStore::accounts(secrets), window,
        [this]() -> asio::awaitable<void> {
          ++changes;
          co_return;
        },
        std::move(environment));
  }
  /// Forgets every account, releases the engine and runs what is left of its tasks to their end.
  ~Harness() {
    if (engine)
      for (const Account& account : db->accounts())
        if (account.id) run(io, engine->forget(*account.id));
    engine.reset();
    heldClock->release();
    io.restart();
    io.run();
    blocking.join();
  }

  /// The server the engine made whose primary connection has `path` selected, if any.
  std::shared_ptr<tarnwick::IMAPServer> serverSelecting(const std::string& path) {
    std::lock_guard guard(madeServersLock);
    for (const auto& server : madeServers)
      if (server->selectedMailbox(path)) return server;
    return nullptr;
  }

  /// A stored account of a pool user on the given listener, its password in the secret store.
  Account addAccount(int poolIndex, Extensions extensions) {
    const auto& user = peers().pool.at(poolIndex);
    const Endpoint at = endpoint(extensions);
    Account account =
        Account::make(std::nullopt, user.user, user.user, "Test " + std::to_string(poolIndex), "", at.host, at.port,
                      ConnectionSecurity::none, peers().host, peers().smtpsPort, ConnectionSecurity::tls,
                      AuthType::password, MailProvider::generic, std::chrono::system_clock::now(), false);
    account = db->addAccount(account);
    CredentialStore::accounts(secrets).save(user.password, account.credentialKey());
    return account;
  }
};

/// Runs the harness's io_context on a thread of its own, as an application would, so that the
/// engine's IDLE tasks go on between the test's calls. Forgets the accounts before it stops.
class LoopThread {
 public:
  explicit LoopThread(Harness& harness) : harness_(harness), work_(asio::make_work_guard(harness.io)) {
    harness_.io.restart();
    thread_ = std::thread([this] { harness_.io.run(); });
  }
  ~LoopThread() {
    if (harness_.engine)
      for (const Account& account : harness_.db->accounts())
        if (account.id) call(harness_.engine->forget(*account.id));
    // A pull that an IDLE report scheduled before the forget outlives its task and waits on the
    // held clock; its wait would keep the loop from running dry, and so the join below from ever
    // returning (the harness releases the clock only after this). Ended here, on the loop's
    // thread, as a cancellation would.
    call(releaseTask(harness_.heldClock));
    work_.reset();
    thread_.join();
  }

  template <class T>
  T call(asio::awaitable<T> operation) {
    return asio::co_spawn(harness_.io, std::move(operation), asio::use_future).get();
  }

 private:
  static asio::awaitable<void> releaseTask(std::shared_ptr<HeldIdleClock> clock) {
    clock->release();
    co_return;
  }

  Harness& harness_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

/// A folder's messages (UIDs) and those of them with each flag.
struct FlagSets {
  tarnwick::IndexSet all, seen, flagged, answered;
  friend bool operator==(const FlagSets&, const FlagSets&) = default;
};

/// A second client of the same user, to change the server behind the engine's back.
struct SecondClient {
  asio::io_context& io;
  std::shared_ptr<tarnwick::IMAPServer> server;

  SecondClient(asio::io_context& io, int poolIndex) : io(io), server(plainServer(peers().host, peers().imapPort)) {
    const auto& user = peers().pool.at(poolIndex);
    run(io,
        [](std::shared_ptr<tarnwick::IMAPServer> s, std::string name, std::string password) -> asio::awaitable<void> {
          co_await s->connect();
          co_await s->login(name, password);
        }(server, user.user, user.password));
  }
  ~SecondClient() {
    try {
      run(io, server->disconnect());
    } catch (...) {
    }
  }

  template <class Body>
  void with(Body body) {
    run(io, body(*server));
  }

  void create(std::string name) { run(io, createTask(server, std::move(name))); }
  void rename(std::string from, std::string to) { run(io, renameTask(server, std::move(from), std::move(to))); }
  void remove(std::string name) { run(io, removeTask(server, std::move(name))); }
  /// STORE on one UID range of a folder.
  void store(std::string folder, std::int64_t first, std::int64_t last, std::vector<tarnwick::Flag> flags,
             tarnwick::StoreData::StoreType type) {
    run(io, storeTask(server, std::move(folder), first, last, std::move(flags), type));
  }
  void expunge(std::string folder) { run(io, expungeTask(server, std::move(folder))); }
  /// Moves every message of one folder into another.
  void moveAll(std::string from, std::string to) { run(io, moveAllTask(server, std::move(from), std::move(to))); }
  std::int64_t folderCount() { return run(io, folderCountTask(server)); }
  /// One folder's messages and flags as UID sets, from four searches (cheaper than fetching the
  /// flags of a large folder); \Deleted messages left out.
  FlagSets flagSets(std::string folder) { return run(io, flagSetsTask(server, std::move(folder))); }
  /// APPEND to the inbox of a small message whose subject (and Message-ID) is `subject`.
  void appendToInbox(const std::string& subject) {
    const std::string message = "From: Ann <ann@example.test>\r\nTo: Me <me@example.test>\r\nSubject: " + subject +
                                "\r\nMessage-ID: <" + subject + "@example.test>\r\n\r\nHello.\r\n";
    with([message](tarnwick::IMAPServer& s) -> asio::awaitable<void> {
      tarnwick::AppendCommand command;
      command.mailboxName = "INBOX";
      command.message = message;
      co_await s.executeOnPrimaryConnection(command);
    });
  }

 private:
  using Server = std::shared_ptr<tarnwick::IMAPServer>;
  // Every argument is a named object of the coroutine (no temporaries inside co_await).
  static asio::awaitable<void> createTask(Server s, std::string name) { co_await s->createMailbox(name); }
  static asio::awaitable<void> renameTask(Server s, std::string from, std::string to) {
    co_await s->renameMailbox(from, to);
  }
  static asio::awaitable<void> removeTask(Server s, std::string name) { co_await s->deleteMailbox(name); }
  static asio::awaitable<void> storeTask(Server s, std::string folder, std::int64_t first, std::int64_t last,
                                         std::vector<tarnwick::Flag> flags, tarnwick::StoreData::StoreType type) {
    co_await s->selectMailbox(folder);
    const auto set = tarnwick::MessageIdentifierSet<tarnwick::UID>::range(first, last);
    co_await s->store(flags, set, type);
  }
  static asio::awaitable<void> expungeTask(Server s, std::string folder) {
    co_await s->selectMailbox(folder);
    co_await s->expunge();
  }
  static asio::awaitable<void> moveAllTask(Server s, std::string from, std::string to) {
    co_await s->selectMailbox(from);
    const std::optional<tarnwick::MessageIdentifierSet<tarnwick::UID>> everything;
    const std::vector<tarnwick::SearchCriteria> criteria = {tarnwick::SearchCriteria::all()};
    const auto found = co_await s->search(everything, criteria);
    co_await s->move(found, to);
  }
  static asio::awaitable<FlagSets> flagSetsTask(Server s, std::string folder) {
    co_await s->examineMailbox(folder);
    const std::optional<tarnwick::MessageIdentifierSet<tarnwick::UID>> everything;
    FlagSets sets;
    using Criteria = tarnwick::SearchCriteria;
    const std::vector<Criteria> all = {Criteria::undeleted()};
    const auto allFound = co_await s->search(everything, all);
    sets.all = allFound.indexSet;
    const std::vector<Criteria> seen = {Criteria::seen(), Criteria::undeleted()};
    const auto seenFound = co_await s->search(everything, seen);
    sets.seen = seenFound.indexSet;
    const std::vector<Criteria> flagged = {Criteria::flagged(), Criteria::undeleted()};
    const auto flaggedFound = co_await s->search(everything, flagged);
    sets.flagged = flaggedFound.indexSet;
    const std::vector<Criteria> answered = {Criteria::answered(), Criteria::undeleted()};
    const auto answeredFound = co_await s->search(everything, answered);
    sets.answered = answeredFound.indexSet;
    co_return sets;
  }
  static asio::awaitable<std::int64_t> folderCountTask(Server s) {
    const std::string pattern = "*";
    co_return static_cast<std::int64_t>((co_await s->listMailboxes(pattern)).size());
  }

 public:
  /// The current folders: path to (UID to flags), \Deleted messages left out.
  std::map<std::string, std::map<std::int64_t, SyncedFlags>> snapshot() {
    std::map<std::string, std::map<std::int64_t, SyncedFlags>> result;
    run(io, [](tarnwick::IMAPServer& s, auto& out) -> asio::awaitable<void> {
      const std::string pattern = "*";
      for (const auto& folder : co_await s.listMailboxes(pattern)) {
        if (!folder.isSelectable()) continue;
        auto& messages = out[folder.name()];
        const std::string name = folder.name();
        const auto selection = co_await s.examineMailbox(name);
        if (selection.messageCount == 0) continue;
        const tarnwick::FetchMessageInfoOptions flags{tarnwick::FetchMessageInfoOptions::flags};
        const tarnwick::UID first(1);
        const std::optional<tarnwick::UID> open;
        const auto infos = co_await s.fetchMessageInfos(first, open, flags);
        for (const auto& info : infos) {
          if (!info.uid) continue;
          SyncedFlags value = SyncConversions::syncedFlags(info.flags);
          if (value.deleted) continue;
          value.keywords.clear();
          messages[info.uid->value] = value;
        }
      }
    }(*server, result));
    return result;
  }
};

/// The same view of what the store holds for the account.
inline std::map<std::string, std::map<std::int64_t, SyncedFlags>> storedSnapshot(AppDatabase& db,
                                                                                 std::int64_t accountId) {
  std::map<std::string, std::map<std::int64_t, SyncedFlags>> result;
  db.dbWriter().read([&](Database& reader) {
    reader.forEach("SELECT path FROM mailbox WHERE accountId = ?", {accountId},
                   [&](const Row& row) { result[row.text(0)]; });
    reader.forEach(
        "SELECT b.path, l.uid, l.isSeen, l.isFlagged, l.isAnswered FROM messageLocation l "
        "JOIN mailbox b ON b.id = l.mailboxId WHERE b.accountId = ? AND l.uid IS NOT NULL",
        {accountId}, [&](const Row& row) {
          SyncedFlags flags;
          flags.seen = row.int64(2) != 0;
          flags.flagged = row.int64(3) != 0;
          flags.answered = row.int64(4) != 0;
          result[row.text(0)][row.int64(1)] = flags;
        });
  });
  return result;
}

/// Whether the store holds exactly one message with this subject.
inline bool storedOnce(AppDatabase& db, const std::string& subject) {
  return db.dbWriter().read([&](Database& reader) {
    return reader.fetchInt64("SELECT COUNT(*) FROM message WHERE subject = ?", {subject}).value_or(0) == 1;
  });
}

/// The same sets of what the store holds in one folder of the account.
inline FlagSets storedFlagSets(AppDatabase& db, std::int64_t accountId, const std::string& path) {
  std::vector<std::int64_t> all, seen, flagged, answered;
  db.dbWriter().read([&](Database& reader) {
    reader.forEach(
        "SELECT l.uid, l.isSeen, l.isFlagged, l.isAnswered FROM messageLocation l "
        "JOIN mailbox b ON b.id = l.mailboxId WHERE b.accountId = ? AND b.path = ? AND l.uid IS NOT NULL",
        {accountId, path}, [&](const Row& row) {
          const std::int64_t uid = row.int64(0);
          all.push_back(uid);
          if (row.int64(1) != 0) seen.push_back(uid);
          if (row.int64(2) != 0) flagged.push_back(uid);
          if (row.int64(3) != 0) answered.push_back(uid);
        });
  });
  FlagSets sets;
  sets.all.insertValues(std::move(all));
  sets.seen.insertValues(std::move(seen));
  sets.flagged.insertValues(std::move(flagged));
  sets.answered.insertValues(std::move(answered));
  return sets;
}

/// Writes messages straight into a folder of the user's Maildir, as a delivery would; Dovecot
/// finds them at its next look. `folder` "" is the inbox. The files belong to Dovecot's user.
class Maildir {
 public:
  explicit Maildir(int poolIndex) : root_(peers().maildirRoot / peers().pool.at(poolIndex).user / "Maildir") {}

  /// Message number `n` (its Message-ID and subject name it), seen when `seen`.
  void deliver(const std::string& folder, int n, bool seen = false, const std::string& extraHeaders = "") {
    own(folderPath(folder), {write(folder, n, seen, extraHeaders)});
    markChanged(folderPath(folder) / "cur");
  }
  /// Messages `first` to `last`, unseen.
  void deliverMany(const std::string& folder, int first, int last) {
    std::vector<std::filesystem::path> written;
    for (int n = first; n <= last; ++n) written.push_back(write(folder, n, false, ""));
    own(folderPath(folder), written);
    markChanged(folderPath(folder) / "cur");
  }

  /// Removes the user's whole Maildir: its messages, its folders and Dovecot's index of them,
  /// so that the next login finds a new, empty inbox (a new UIDVALIDITY, UIDs from 1 again).
  /// For a test that needs the mailbox as new even when it runs again against the same peers;
  /// only while no session of the user is open.
  void removeAll() const { std::filesystem::remove_all(root_); }

  std::filesystem::path folderPath(const std::string& folder) const {
    return folder.empty() ? root_ : root_ / ("." + folder);
  }

 private:
  std::filesystem::path write(const std::string& folder, int n, bool seen, const std::string& extraHeaders) {
    const auto dir = folderPath(folder);
    for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(dir / sub);
    static std::atomic<int> counter{0};
    const std::string name = "1700000000." + std::to_string(::getpid()) + "_" + std::to_string(counter++) +
                             ".engine-test:2," + (seen ? "S" : "");
    const auto path = dir / "cur" / name;
    {
      std::ofstream out(path, std::ios::binary);
      out << "From: Sender " << n << " <sender" << n << "@example.test>\r\n"
          << "To: Me <me@example.test>\r\nSubject: Message " << n << "\r\n"
          << "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <msg" << n << "@example.test>\r\n"
          << extraHeaders << "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
          << "Body of message " << n << ".\r\n";
    }
    return path;
  }

  /// Gives Dovecot's user the folders up to the root, their cur, new and tmp, and the files
  /// written (only those: a large folder is not walked again for each delivery).
  void own(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& written) const {
    struct stat owner {};
    ::stat(peers().maildirRoot.c_str(), &owner);
    for (auto path = dir; path != peers().maildirRoot && path.has_parent_path(); path = path.parent_path())
      (void)::chown(path.c_str(), owner.st_uid, owner.st_gid);
    for (const char* sub : {"cur", "new", "tmp"}) (void)::chown((dir / sub).c_str(), owner.st_uid, owner.st_gid);
    for (const auto& file : written) (void)::chown(file.c_str(), owner.st_uid, owner.st_gid);
  }

  /// Dovecot finds new files in a folder by its directory's modification time, which the file
  /// system keeps to a clock tick of a few milliseconds: a file written in the tick in which
  /// Dovecot last looked (another client's flag change renames a file there) leaves the time as
  /// Dovecot saw it, and Dovecot then takes the folder as unchanged for up to a second. The time
  /// moved on by a microsecond makes every delivery seen at Dovecot's next look.
  static void markChanged(const std::filesystem::path& dir) {
    struct stat status {};
    if (::stat(dir.c_str(), &status) != 0) return;
    timespec times[2] = {status.st_atim, status.st_mtim};
    times[1].tv_nsec += 1000;
    if (times[1].tv_nsec >= 1'000'000'000) {
      times[1].tv_sec += 1;
      times[1].tv_nsec -= 1'000'000'000;
    }
    (void)::utimensat(AT_FDCWD, dir.c_str(), times, 0);
  }

  std::filesystem::path root_;
};

}  // namespace quenvale::engine_testing
