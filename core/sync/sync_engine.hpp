#pragma once
// SyncEngine: the one object that keeps every mail account in step with its IMAP server. It
// lists an account's folders, pulls its mailboxes (new headers, flags, vanished messages, bodies
// fetched ahead), hands new inbox mail to the filters and the new-mail handler, and reports
// account-level failures as AccountIssue values. It never holds the application model: it
// reports through the callbacks given to it.
//
// The engine is an actor: its operations run on a strand of the executor it is given, one at a
// time between suspension points; while one waits for the store, a session, the server or a
// callback, others run. Every server operation of an account goes through that account's
// IMAPSession, which runs them one after another on its connection; only the pulls of the
// mailboxes other than the inbox go through a second session of the account, on a connection of
// its own (see pullSession).
//
// The stateless conversions (header records, MIME roles, the body fetch plan) come from
// SyncConversions; the pull's decisions from core/sync/mailbox_pull.hpp.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/accounts/credential_resolver.hpp"
#include "core/accounts/credential_store.hpp"
#include "core/accounts/imap_server_session.hpp"
#include "core/mailrules/new_mail_filter.hpp"
#include "core/mailrules/server_actions.hpp"
#include "core/model/account.hpp"
#include "core/model/mailbox.hpp"
#include "core/store/app_database.hpp"
#include "core/support/http_client.hpp"
#include "core/sync/account_issue.hpp"
#include "core/sync/attachment_files.hpp"
#include "core/sync/engine_bodies.hpp"
#include "core/sync/engine_idle.hpp"
#include "core/sync/folder_error.hpp"
#include "core/sync/mailbox_pull.hpp"
#include "core/sync/sync_conversions.hpp"
#include "core/sync/sync_errors.hpp"
#include "mailproto/server/imap_server.hpp"
#include "mailproto/smtp/smtp_server.hpp"

namespace quenvale {

namespace engine_backfill {
struct Ahead;
}

class SyncEngine : public SyncConversions, public std::enable_shared_from_this<SyncEngine> {
 public:
  /// How much of each mailbox the engine fetches.
  struct Window {
    /// The header window of an Inbox's first pull.
    std::int64_t inbox = 300;
    /// The same for every other mailbox.
    std::int64_t other = 100;
    /// How many of a pull's new messages, newest first, get their bodies fetched ahead.
    std::int64_t bodiesPerMailbox = 40;
    /// How many folders without a role one account pass pulls at most.
    std::int64_t maxCustomFolders = 200;
  };

  using Session = AccountIMAPSession;
  using OnChange = std::function<asio::awaitable<void>()>;
  using NewMailHandler = std::function<asio::awaitable<void>(std::vector<NewMailNotice>)>;
  using ContactAddressProvider = NewMailFilter::ContactAddressProvider;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  /// How a trial login makes its own servers (they are never the engine's sessions).
  struct TrialServers {
    std::function<std::shared_ptr<tarnwick::IMAPServer>(const IMAPServerSettings&)> imap;
    std::function<std::shared_ptr<tarnwick::SMTPServer>(const Account&)> smtp;
    /// The servers an account's settings name, with full certificate checks.
    static TrialServers standard();
  };

  /// Where the engine runs and what it works with besides the store and the secrets.
  struct Environment {
    /// The engine's operations run on a strand of it.
    asio::any_io_executor executor;
    /// Credential look-ups run here: they block on the secret store and on token requests.
    asio::any_io_executor blockingExecutor;
    /// Makes the IMAP server object of each account session.
    Session::ServerFactory serverFactory;
    /// Token refreshes of OAuth accounts.
    HTTPSession http;
    /// The queue of server actions made locally: replayed first by syncAll(), and fed by the
    /// filters on new mail. May be null (nothing is replayed, the filters queue nothing).
    std::shared_ptr<ServerActionQueue> queue;
    /// The time of the junk departures; the system clock when empty.
    Clock now;
    /// The servers of the trial login before a new secret is stored; standard() when empty.
    TrialServers trialServers;
    /// Told, after a trial login of an account with an id, the largest message its SMTP server
    /// takes (its SIZE, RFC 1870; none when it names none). Called on the engine's strand.
    std::function<void(std::int64_t accountId, std::optional<std::int64_t> octets)> smtpSizeLimitLearned;
    /// The waits of the IDLE tasks (the debounce of a pull, the pause after a failure); the
    /// monotonic clock when empty.
    std::shared_ptr<IdleClock> idleClock;
  };

  static std::shared_ptr<SyncEngine> make(std::shared_ptr<AppDatabase> db, CredentialStore credentials, Window window,
                                          OnChange onChange, Environment environment);

  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;
  /// Ends the IDLE tasks (on the engine's strand, soon after).
  ~SyncEngine();

  // --- Set-up

  void setContactAddressProvider(ContactAddressProvider provider);
  /// Replaces the handler of new-mail notices; an empty one removes it.
  void setNewMailHandler(NewMailHandler handler);

  // --- Passes

  /// Stops the account's IDLE task, closes and drops its session, and starts the restore walk of
  /// every mailbox over. Never fails.
  asio::awaitable<void> forget(std::int64_t accountId);
  /// Replays the queued server actions, then passes every account that is not a demo account,
  /// one after another; returns the issues of the accounts whose pass failed. Never fails.
  asio::awaitable<std::vector<AccountIssue>> syncAll();
  /// Waits (looking every 0.3 seconds) until no pass of the account runs, then passes it.
  asio::awaitable<void> syncAfterCurrent(Account account);
  /// One pass of the account: folders, then the mailboxes in order, then IDLE. Returns at once
  /// when the account has no id or a pass of it runs already. Throws the first failure.
  asio::awaitable<void> sync(Account account);
  /// Pulls one mailbox (no folder list, no IDLE) once no pass of the account and no other such
  /// pull of it runs; a pass or IDLE pull asked for meanwhile waits for it.
  asio::awaitable<void> syncMailboxNow(Mailbox mailbox, Account account);

  // --- Credentials

  /// The accounts (not demo accounts) with no secret stored under their credential key.
  std::vector<Account> accountsMissingCredentials() const;
  /// Tries the password on both servers, stores it only when that worked, forgets the account's
  /// session and passes the account. Throws LoginError, the store's or the pass's failure.
  asio::awaitable<void> updatePassword(std::string password, Account account);
  /// The same with OAuth tokens (XOAUTH2).
  asio::awaitable<void> updateTokens(OAuthTokens tokens, Account account);

  /// What the SMTP server of a trial login announced after the sign-in: the largest message it
  /// takes (its SIZE, RFC 1870), none when it names none.
  using SizeLimitHeard = std::function<void(std::optional<std::int64_t> octets)>;
  /// Logs in to the account's IMAP server (and lists its folders) and to its SMTP server with
  /// fresh connections; returns the number of folders listed. Throws LoginError. `heard` is told
  /// the SMTP server's size limit once its sign-in worked.
  static asio::awaitable<std::int64_t> testLogin(Account account, std::string password,
                                                 TrialServers servers = TrialServers::standard(),
                                                 SizeLimitHeard heard = {});
  static asio::awaitable<std::int64_t> testLogin(Account account, OAuthTokens tokens,
                                                 TrialServers servers = TrialServers::standard(),
                                                 SizeLimitHeard heard = {});

  // --- The mailbox pull

  /// Brings one mailbox up to date: selection, new headers (in batches), flags, vanished and
  /// restored messages, bodies fetched ahead; for a later pull of the inbox the filters and the
  /// new-mail notices. Each round's server state is stored in the transaction of the messages it
  /// covers.
  asio::awaitable<void> pullMailbox(Mailbox mailbox, std::shared_ptr<Session> session, std::int64_t accountId,
                                    ServerCapabilities capabilities);

  /// The account's session, made and kept on first use. Throws SyncError::missingAccount for an
  /// account without id.
  std::shared_ptr<Session> session(const Account& account);
  /// The session that pulls `mailbox`: the account's own for its inbox, a second one (its own
  /// connection, made and kept on first use) for every other mailbox. The inbox then stays
  /// selected on the account's connection from its pull to the history backfill that follows,
  /// whichever folders the pass visits after it (and a backfill batch keeps its mailbox selected
  /// through the pulls of other folders): a new selection of a large mailbox costs the server a
  /// new reading of its index and files. A server that refuses the second connection (a limit of
  /// connections a user, say) has every mailbox pulled on the account's connection, as before.
  asio::awaitable<std::shared_ptr<Session>> pullSession(const Account& account, const Mailbox& mailbox);

  /// The filters on newly arrived inbox mail; returns the messages they moved.
  asio::awaitable<std::set<std::int64_t>> filterNewMail(std::vector<std::int64_t> messageIds,
                                                        std::set<std::int64_t> spamIds);

  /// The message stored at a UID of a mailbox.
  std::optional<std::int64_t> messageId(std::int64_t mailboxId, std::int64_t uid) const;

  // --- IDLE (every successful pass starts an account's task, forget() stops it)

  /// Starts the account's IDLE task: one IDLE session after another on its inbox, each report of
  /// a change leading to an inbox pull one second after the last one. Nothing happens for an
  /// account without id or with a task already (the running task stays).
  asio::awaitable<void> startIdle(Account account);
  /// Cancels the account's IDLE task, if any: its session ends (and with it the IDLE connection),
  /// or its pause after a failure.
  asio::awaitable<void> stopIdle(std::int64_t accountId);
  /// The inbox pull an IDLE report leads to. Returns at once while a pass (or another such pull)
  /// of the account runs, and when the account has no id or no stored inbox.
  asio::awaitable<void> syncInbox(Account account);

  const std::shared_ptr<AppDatabase>& database() const { return db; }
  const Window& windows() const { return window; }
  /// The executor strand the engine's operations run on.
  const asio::strand<asio::any_io_executor>& strand() const { return strand_; }

 protected:
  SyncEngine(std::shared_ptr<AppDatabase> db, CredentialStore credentials, Window window, OnChange onChange,
             Environment environment);

  /// Runs `body` on the engine's strand; the caller waits for its outcome.
  template <class T, class Body>
  asio::awaitable<T> onEngine(Body body);

  asio::awaitable<void> syncOnEngine(Account account);
  asio::awaitable<void> syncInboxOnEngine(Account account);
  /// Passes what a trial login of the account hears of its SMTP server's limit on to the
  /// environment's smtpSizeLimitLearned (nothing for an account without id).
  SizeLimitHeard sizeLimitHeard(const Account& account) const;
  void startIdleOnEngine(const Account& account);
  /// Cancels the account's IDLE task and hands it back (to wait for its end), if it had one.
  std::optional<IdleTask> stopIdleOnEngine(std::int64_t accountId);
  /// Marks an account's pass as running for as long as it lives.
  struct PassMark {
    std::set<std::int64_t>& syncing;
    std::int64_t id;
    PassMark(std::set<std::int64_t>& syncing, std::int64_t id) : syncing(syncing), id(id) { syncing.insert(id); }
    PassMark(const PassMark&) = delete;
    PassMark& operator=(const PassMark&) = delete;
    ~PassMark() { syncing.erase(id); }
  };
  /// Returns once `busy` no longer holds, looking every 0.3 seconds.
  asio::awaitable<void> waitOnEngineWhile(std::function<bool()> busy);
  /// Waits until no syncMailboxNow pull of the account runs.
  asio::awaitable<void> waitForMailboxPull(std::int64_t accountId);
  asio::awaitable<void> forgetOnEngine(std::int64_t accountId);
  /// A new session of the account (nothing connected until its first operation).
  std::shared_ptr<Session> makeSession(const Account& account) const;
  asio::awaitable<void> pullOnEngine(Mailbox mailbox, std::shared_ptr<Session> session, std::int64_t accountId,
                                     ServerCapabilities capabilities);
  /// Stores one round of a pull and handles the new mail it brought.
  asio::awaitable<void> storePull(const Mailbox& mailbox, std::int64_t accountId, const MailboxPull& pull,
                                  const std::set<std::int64_t>& pendingUIDs);
  asio::awaitable<void> announceNewMail(const Mailbox& mailbox, std::int64_t accountId, const MailboxPull& pull,
                                        std::set<std::int64_t> elsewhere);
  std::chrono::system_clock::time_point now() const;
  asio::awaitable<void> notifyChange();

  // State, in this order.
  std::shared_ptr<AppDatabase> db;
  CredentialStore credentials;
  Window window;
  OnChange onChange;
  std::map<std::int64_t, std::shared_ptr<Session>> sessions;
  /// Per account, the session that pulls the mailboxes other than the inbox.
  std::map<std::int64_t, std::shared_ptr<Session>> folderSessions;
  /// Accounts whose second connection could not open in their present pass (or since it).
  std::set<std::int64_t> folderConnectionRefused;
  /// Accounts whose pass (or IDLE pull) runs.
  std::set<std::int64_t> syncing;
  /// Accounts with a syncMailboxNow pull running.
  std::set<std::int64_t> mailboxPulls;
  /// The IDLE task of each account.
  std::map<std::int64_t, IdleTask> idleTasks;
  std::shared_ptr<CredentialResolver> resolver;
  /// The restore walk of each mailbox: the next restore looks below this UID first.
  std::map<std::int64_t, std::int64_t> restoreBelow;
  /// Per mailbox, UIDs the restore asked for and the server did not return.
  std::map<std::int64_t, std::set<std::int64_t>> restoreFailed;
  NewMailHandler newMailHandler;
  /// Messages recently seen leaving the Junk mailbox: "<account id> <Message-ID>" to when.
  std::map<std::string, std::chrono::system_clock::time_point> leftJunk;
  ContactAddressProvider contactAddresses;
  Environment environment_;
  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<NewMailFilter> filter_;
  /// What the IDLE tasks see of the engine; they hold it weakly, and it holds the engine weakly.
  struct IdleHost;
  std::shared_ptr<IdleHost> idleHost_;

  // --- On-demand fetches, attachments, backfill, folders and mbox export (sync_engine_bodies.cpp,
  // sync_engine_attachments.cpp, sync_engine_backfill.cpp, sync_engine_folders.cpp; the work
  // itself lives in engine_*.hpp, written against any host with the engine's store, sessions and
  // change report)
 public:
  using DownloadProgress = quenvale::DownloadProgress;
  using FolderError = quenvale::FolderError;

  asio::awaitable<void> loadBody(std::int64_t messageId);
  asio::awaitable<std::optional<std::string>> rawSource(std::int64_t messageId);
  asio::awaitable<void> loadListHeaders(std::int64_t messageId);
  asio::awaitable<std::optional<InlinePart>> inlinePart(std::int64_t messageId, std::string contentId);
  /// The accepted parts with a Content-ID, decoded, by Content-ID (see quenvale::inlineParts for
  /// callers that turn each part into a value of their own).
  asio::awaitable<std::map<std::string, InlinePart>> inlineParts(std::int64_t messageId,
                                                                 std::function<bool(const std::string&, bool)> accept);
  asio::awaitable<void> ensureAttachments(std::int64_t messageId);
  asio::awaitable<std::filesystem::path> downloadAttachment(std::int64_t id, std::function<void(double)> progress);
  static std::optional<std::filesystem::path> downloadedAttachment(const Attachment& attachment) {
    return AttachmentFiles::downloadedAttachment(attachment);
  }
  static std::filesystem::path attachmentsFolder() { return AttachmentFiles::attachmentsFolder(); }
  static std::filesystem::path attachmentFileURL(const Attachment& attachment, std::int64_t id) {
    return AttachmentFiles::attachmentFileURL(attachment, id);
  }
  asio::awaitable<bool> backfill(Account account, std::int64_t batch);
  asio::awaitable<Mailbox> createMailbox(std::string named, std::int64_t accountId,
                                         std::optional<std::int64_t> parentId);
  asio::awaitable<void> renameMailbox(std::int64_t id, std::string to);
  asio::awaitable<void> deleteMailbox(std::int64_t id);
  asio::awaitable<void> erase(MailboxRole role, std::vector<std::int64_t> accountIds);
  asio::awaitable<void> exportMailbox(std::int64_t id, std::filesystem::path to,
                                      std::function<void(std::int64_t, std::int64_t)> progress);

 protected:
  /// What the engine's operations in engine_*.hpp see of the engine.
  struct OperationsHost;
  /// The attachment files being written now.
  std::set<std::filesystem::path> activePartials;
  /// Per account, the backfill batch being fetched while the one before it is stored.
  std::map<std::int64_t, std::shared_ptr<engine_backfill::Ahead>> backfillAhead;
};

template <class T, class Body>
asio::awaitable<T> SyncEngine::onEngine(Body body) {
  co_return co_await asio::co_spawn(strand_, std::move(body), asio::use_awaitable);
}

}  // namespace quenvale
