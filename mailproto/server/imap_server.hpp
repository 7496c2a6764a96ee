#pragma once
// IMAPServer: the one object through which the rest of the system uses an IMAP account. It owns
// the account's primary IMAPConnection, the further connections opened under a name and the
// connections kept in IDLE; it remembers how it authenticated, so that any of these connections
// is authenticated again after its session was lost; and it offers the mailbox, message and fetch
// operations.
//
// The object is an actor: its operations run one at a time on its own executor (one thread of
// its own) and interleave only where they wait. A public operation called from any coroutine
// hops onto that executor for its body (see onActor) and the caller resumes on its own executor
// with the result. Bodies that run on the actor (the internal routines, and the members added by
// the files imap_server_*.cpp) call each other directly.
//
// The rule before every command: an operation that sends a command on the primary connection
// first awaits ensurePrimaryConnectionAuthenticated(), which restores a lost session with one
// re-authentication shared by every operation that arrives meanwhile, and then runs the command
// through the primary connection's command queue (executeOnPrimaryConnection). Operations of
// several commands take the queue once per command, so other operations may run between them;
// they act on whatever mailbox is selected when each command runs.
//
// A task that holds the primary connection's command queue must not call a public operation:
// the operation runs as a task of its own and would wait for the queue forever.
//
// Coroutine operations take their arguments by reference: callers co_await them at once (GCC 12
// destroys by-value arguments of a coroutine called inside a co_await expression twice).

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "mailproto/connection/imap_connection.hpp"
#include "mailproto/connection/imap_idle_session.hpp"
#include "mailproto/connection/imap_named_connection.hpp"
#include "mailproto/connection/imap_response_limit_guard.hpp"
#include "mailproto/imapcmd/changes_commands.hpp"
#include "mailproto/imapcmd/namespace_quota_commands.hpp"
#include "mailproto/mime/email.hpp"
#include "mailproto/server/imap_idle_runner.hpp"
#include "mailproto/server/imap_selected_mailbox.hpp"
#include "mailproto/smtp/transport_security.hpp"
#include "mailproto/types/message.hpp"

namespace tarnwick {

class SMTPServer;

/// One element of a fetch stream: a value, or the error that ended the stream (the last element).
template <class T>
struct IMAPStreamElement {
  std::optional<T> value;
  std::exception_ptr error;
};
template <class T>
using IMAPFetchStream = net::EventStream<IMAPStreamElement<T>>;

/// A background task that returns nothing and never fails: cancel() asks it to end, and
/// `finished` completes once it has ended.
struct IMAPBackgroundTask {
  std::function<void()> cancel;
  net::Future<void> finished;
};

/// Makes the stop sequence of one IDLE session run once, whichever of the session's end and the
/// server's stop reaches it first. It holds neither the connection nor the task; they are passed
/// to stop().
class IMAPIdleSessionLifecycle {
 public:
  bool isStopped() const;
  /// Unless already stopped: marks it stopped, cancels the task, ends IDLE (DONE, 15 seconds) and
  /// disconnects the connection, waits for the task, disconnects again and shuts the group down.
  /// Errors on the way are ignored.
  asio::awaitable<void> stop(const IMAPBackgroundTask& cycleTask, const std::shared_ptr<IMAPConnection>& connection,
                             const std::shared_ptr<net::EventLoopGroup>& idleGroup);

 private:
  mutable std::mutex mutex_;
  bool isStopped_ = false;
};

/// The start of an IDLE session while it opens its connection (connect, authenticate, select).
/// A close of that connection (the server's disconnect) marks it closed, and the start then ends
/// with a "connection closed" error instead of going on, or waiting, on a connection that is gone.
class IMAPIdleOpening {
 public:
  void close() { closed_ = true; }
  bool isClosed() const { return closed_; }
  /// Called by the start when it has ended, either way, its clean-up done.
  void finish() const { ended_.succeed(); }
  net::Future<void> ended() const { return ended_.future(); }

 private:
  std::atomic<bool> closed_{false};
  net::Promise<void> ended_;
};

/// Settings of the environment rather than of the account: extra trust anchors for a server
/// signed by a private CA, the log handler and levels, and the fixed waits that tests shorten.
struct IMAPServerEnvironment {
  std::optional<std::filesystem::path> trustAnchorsFile;
  std::shared_ptr<LogHandler> logHandler;
  LogLevel logLevel = LogLevel::info;
  LogLevel wireLogLevel = LogLevel::info;
  int greetingTimeoutSeconds = 5;
  int authenticationTimeoutSeconds = 10;
};

class IMAPServer {
 public:
  using AccessTokenProvider = std::function<asio::awaitable<std::string>()>;

  /// How the server authenticated: LOGIN, AUTHENTICATE PLAIN or AUTHENTICATE XOAUTH2 with a
  /// provider of access tokens (asked each time a connection is authenticated).
  struct AuthenticationMethod {
    struct Login {
      std::string username;
      std::string password;
    };
    struct Plain {
      std::string username;
      std::string password;
    };
    struct XOAuth2 {
      std::string email;
      AccessTokenProvider accessTokenProvider;  ///< shared by copies
    };
    std::variant<Login, Plain, XOAuth2> value;

    static AuthenticationMethod login(std::string username, std::string password);
    static AuthenticationMethod plain(std::string username, std::string password);
    static AuthenticationMethod xoauth2(std::string email, AccessTokenProvider accessTokenProvider);
  };

  /// Everything needed to authenticate a fresh connection the same way again.
  struct Authentication {
    AuthenticationMethod method;
    std::optional<Identification> identification;
  };

  struct NamedConnection {
    std::shared_ptr<IMAPConnection> connection;
    std::shared_ptr<IMAPNamedConnection> handle;
  };

  /// A connection kept in IDLE, on an event-loop group of its own. Entries are made and removed
  /// by the IDLE sessions; stopIdleConnection() and disconnect() stop them.
  struct IdleConnection {
    std::string mailbox;
    std::shared_ptr<IMAPConnection> connection;
    std::shared_ptr<net::EventLoopGroup> idleGroup;
    std::shared_ptr<IMAPIdleSessionLifecycle> lifecycle;
    std::optional<IMAPBackgroundTask> cycleTask;
    /// Set while the session is still opening (no lifecycle yet).
    std::shared_ptr<IMAPIdleOpening> opening;
  };

  using Environment = IMAPServerEnvironment;

  static constexpr std::size_t defaultResponseBufferLimit = 1024 * 1024;
  /// The wait for a pending IDLE to end (DONE) before a connection is closed.
  static constexpr double doneTimeoutSeconds = 15;

  /// `responseBufferLimit` must be greater than 0 (the program stops otherwise).
  IMAPServer(std::string host, int port, MailTransportSecurity transportSecurity,
             MailCertificateVerificationPolicy certificateVerificationPolicy, MailTLSMinimumVersion minimumTLSVersion,
             int numberOfThreads = 1, std::size_t responseBufferLimit = defaultResponseBufferLimit,
             IMAPParserLimits parserLimits = IMAPParserLimits{}, Environment environment = {});
  /// The older form: no `useTLS` is automatic security; false is plain text; true is STARTTLS on
  /// port 143 and implicit TLS on any other port. Full verification, TLS 1.2, default limits.
  static std::shared_ptr<IMAPServer> withTLSChoice(std::string host, int port, std::optional<bool> useTLS,
                                                   int numberOfThreads = 1,
                                                   std::size_t responseBufferLimit = defaultResponseBufferLimit,
                                                   Environment environment = {});
  static MailTransportSecurity transportSecurityFor(int port, std::optional<bool> useTLS);
  ~IMAPServer();
  IMAPServer(const IMAPServer&) = delete;
  IMAPServer& operator=(const IMAPServer&) = delete;

  // ---- settings ----
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  MailTransportSecurity transportSecurity() const { return transportSecurity_; }
  MailCertificateVerificationPolicy certificateVerificationPolicy() const { return certificateVerificationPolicy_; }
  MailTLSMinimumVersion minimumTLSVersion() const { return minimumTLSVersion_; }
  std::size_t responseBufferLimit() const { return responseBufferLimit_; }
  const IMAPParserLimits& parserLimits() const { return parserLimits_; }
  const Environment& environment() const { return environment_; }
  net::EventLoopGroup& group() { return *group_; }
  const std::shared_ptr<IMAPConnection>& primaryConnection() const { return primaryConnection_; }
  const Logger& logger() const { return logger_; }
  /// The actor's executor.
  asio::io_context::executor_type executor() { return actorContext_->get_executor(); }

  // ---- session ----
  /// Opens the primary connection (greeting, TLS or STARTTLS, capabilities, namespaces); does not
  /// authenticate.
  asio::awaitable<void> connect();
  asio::awaitable<std::vector<Capability>> fetchCapabilities();
  bool isConnected() const;
  asio::awaitable<void> login(const std::string& username, const std::string& password);
  asio::awaitable<void> authenticatePlain(const std::string& username, const std::string& password);
  asio::awaitable<void> authenticateXOAUTH2(const std::string& email, const std::string& accessToken);
  /// Stores XOAUTH2 with the provider as the authentication; sends nothing.
  void setXOAUTH2AccessTokenProvider(const std::string& email, AccessTokenProvider provider);
  void setClientIdentification(const Identification& identification);
  asio::awaitable<Identification> id(const Identification& identification);
  asio::awaitable<std::vector<Capability>> enable(const std::vector<Capability>& capabilities);
  bool supportsUIDPlus() const;
  bool supportsMove() const;
  /// Brings every connection down; the stored authentication stays for a later connect().
  asio::awaitable<void> disconnect();
  asio::awaitable<void> logout();

  // ---- read-only state ----
  std::vector<Mailbox::Info> mailboxes() const;
  std::vector<Mailbox::Info> specialMailboxes() const;
  std::optional<NamespaceResponse> namespaces() const;
  std::optional<Authentication> authentication() const;
  std::optional<Identification> clientIdentification() const;

  // ---- named connections ----
  asio::awaitable<std::shared_ptr<IMAPNamedConnection>> connection(const std::string& name);
  /// The identity texts of a named connection: safe name, connection id and role.
  struct NamedConnectionIdentity {
    std::string safeName;
    std::string connectionID;
    std::string connectionRole;
  };
  static NamedConnectionIdentity namedConnectionIdentity(const std::string& trimmedName);

  // ---- mailboxes ----
  asio::awaitable<void> createMailbox(const std::string& name);
  asio::awaitable<void> renameMailbox(const std::string& name, const std::string& newName);
  asio::awaitable<void> deleteMailbox(const std::string& name);
  asio::awaitable<Mailbox::Selection> selectMailbox(const std::string& name);
  /// SELECT with QRESYNC; a highest mod-sequence above 2^63-1 is refused before anything is sent.
  asio::awaitable<Mailbox::ResyncSelection> selectMailbox(const std::string& name, const UIDValidity& uidValidity,
                                                          const std::uint64_t& highestModSeq);
  asio::awaitable<Mailbox::Selection> examineMailbox(const std::string& name);
  asio::awaitable<void> closeMailbox();
  asio::awaitable<void> unselectMailbox();
  asio::awaitable<Mailbox::Status> mailboxStatus(const std::string& name);
  /// STATUS asking for exactly these items: a caller that compares a few values does not pay for
  /// others (SIZE may make a server read every message of the mailbox).
  asio::awaitable<Mailbox::Status> mailboxStatus(const std::string& name, std::vector<StatusAttribute> attributes);
  /// The mailbox `name` (resolved as selectMailbox resolves it) when it is still the one the
  /// primary connection selected with SELECT (QRESYNC or not), with its UIDVALIDITY, its message
  /// count as the server's EXISTS, EXPUNGE and VANISHED responses have moved it since, and whether
  /// QRESYNC is enabled on the connection. Nothing after EXAMINE, CLOSE, UNSELECT, a failed
  /// SELECT, any DELETE or RENAME, a SELECT of another mailbox, or once the connection was lost.
  /// Nothing is sent.
  std::optional<SelectedMailbox> selectedMailbox(const std::string& name) const;
  /// Whether `name` may be the mailbox selected on the primary connection by any SELECT or
  /// EXAMINE (QRESYNC included): what a caller checks before asking STATUS of it, since a server
  /// may answer STATUS of the selected mailbox from the session's own, older view (RFC 3501
  /// section 6.3.10). Nothing is sent.
  bool mayHaveSelected(const std::string& name) const;
  asio::awaitable<NamespaceResponse> fetchNamespaces();
  asio::awaitable<std::vector<Mailbox::Info>> listMailboxes(const std::string& wildcard);
  asio::awaitable<Quota> getQuota(const std::string& quotaRoot);
  asio::awaitable<Quota> getQuotaRoot(const std::optional<std::string>& mailboxName);
  /// The STATUS items asked for with these capabilities.
  static std::vector<StatusAttribute> statusAttributes(const std::vector<Capability>& capabilities);

  // ---- messages ----
  template <MessageIdentifier Id>
  asio::awaitable<void> store(const std::vector<Flag>& flags, const MessageIdentifierSet<Id>& messages,
                              const StoreData::StoreType& operation);
  template <MessageIdentifier Id>
  asio::awaitable<std::optional<CopyUID>> copy(const MessageIdentifierSet<Id>& messages,
                                               const std::string& destination);
  template <MessageIdentifier Id>
  asio::awaitable<std::optional<CopyUID>> move(const MessageIdentifierSet<Id>& messages, const std::string& destination,
                                               const MoveFallback& fallback = MoveFallback::copyStoreExpunge);
  template <MessageIdentifier Id>
  asio::awaitable<std::optional<CopyUID>> move(const Id& message, const std::string& destination,
                                               const MoveFallback& fallback = MoveFallback::copyStoreExpunge);
  asio::awaitable<std::optional<CopyUID>> move(const MessageInfo& header, const std::string& destination,
                                               const MoveFallback& fallback = MoveFallback::copyStoreExpunge);
  asio::awaitable<void> expunge();
  asio::awaitable<void> expunge(const MessageIdentifierSet<UID>& messages);
  template <MessageIdentifier Id>
  asio::awaitable<MessageIdentifierSet<Id>> search(const std::optional<MessageIdentifierSet<Id>>& identifierSet,
                                                   const std::vector<SearchCriteria>& criteria);
  template <MessageIdentifier Id>
  asio::awaitable<std::vector<Id>> search(const std::optional<MessageIdentifierSet<Id>>& identifierSet,
                                          const std::vector<SearchCriteria>& criteria,
                                          const std::vector<SearchSortCriterion>& sortCriteria,
                                          const std::string& sortCharset);
  template <MessageIdentifier Id>
  asio::awaitable<ExtendedSearchResult<Id>> extendedSearch(const std::optional<MessageIdentifierSet<Id>>& identifierSet,
                                                           const std::vector<SearchCriteria>& criteria,
                                                           const std::vector<SearchSortCriterion>& sortCriteria,
                                                           const std::string& sortCharset,
                                                           const std::optional<SearchPartialRange>& partialRange);
  template <MessageIdentifier Id>
  asio::awaitable<ExtendedSearchResult<Id>> searchCount(const std::optional<MessageIdentifierSet<Id>>& identifierSet,
                                                        const std::vector<SearchCriteria>& criteria);

  /// How a search is sent with these capabilities (refusals as IMAPError::commandNotSupported).
  struct SearchPlan {
    bool useSort = false;
    bool useEsearch = false;
    std::optional<SearchPartialRange> partialRange;
  };
  static SearchPlan planSearch(const std::vector<SearchSortCriterion>& sortCriteria,
                               const std::optional<SearchPartialRange>& partialRange,
                               const std::vector<Capability>& capabilities);
  /// Refuses OLDER and YOUNGER without WITHIN.
  static void requireWithinIfUsed(const std::vector<SearchCriteria>& criteria,
                                  const std::vector<Capability>& capabilities);

  // ---- fetches ----
  template <MessageIdentifier Id>
  asio::awaitable<std::vector<MessagePart>> fetchStructure(const Id& identifier);
  template <MessageIdentifier Id>
  asio::awaitable<std::string> fetchPart(const Section& section, const Id& identifier);
  /// `count` bytes from `offset` (both within 32 bits, count at least 1).
  template <MessageIdentifier Id>
  asio::awaitable<std::string> fetchPart(const Section& section, const Id& identifier, const std::int64_t& offset,
                                         const std::int64_t& count);
  template <MessageIdentifier Id>
  asio::awaitable<std::string> fetchRawMessage(const Id& identifier);
  asio::awaitable<std::map<UID, std::vector<std::pair<Section, std::string>>>> fetchPartsPipelined(
      const std::vector<std::pair<UID, Section>>& parts, const std::optional<int>& timeoutSeconds = {});
  template <MessageIdentifier Id>
  asio::awaitable<std::vector<MessagePart>> fetchAllMessageParts(const Id& identifier);
  asio::awaitable<Message> fetchMessage(const MessageInfo& info);
  asio::awaitable<std::string> fetchAndDecodeMessagePartData(const MessageInfo& info, const MessagePart& part);
  /// With `keptFields`, the summaries keep only the extra header fields it accepts (see
  /// mergeFetchedHeader): a caller that reads a few of a full header's fields spares copying the rest.
  template <MessageIdentifier Id>
  asio::awaitable<std::vector<MessageInfo>> fetchMessageInfosBulk(
      const MessageIdentifierSet<Id>& identifiers, const FetchMessageInfoOptions& options,
      const std::optional<std::vector<std::string>>& headerFields = {}, HeaderFieldFilter keptFields = nullptr);
  /// Every identifier from `lower` to `upper`, both included; no upper bound: up to 4294967295.
  template <MessageIdentifier Id>
  asio::awaitable<std::vector<MessageInfo>> fetchMessageInfos(
      const Id& lower, const std::optional<Id>& upper, const FetchMessageInfoOptions& options,
      const std::optional<std::vector<std::string>>& headerFields = {});
  /// UIDs from `lower` up, changed since the mod-sequence.
  asio::awaitable<std::vector<MessageInfo>> fetchMessageInfos(const UID& lower, const std::uint64_t& changedSince,
                                                              const FetchMessageInfoOptions& options);
  /// What a mailbox kept selected reports of its changes (see fetchChangesOfSelected).
  struct SelectedChanges {
    /// The messages from `lower` up changed since the mod-sequence (new ones included), in
    /// arrival order; none of a vanished UID.
    std::vector<MessageInfo> infos;
    /// What NOOP and the fetch reported besides, in that order.
    MailboxChanges changes;
    /// The mailbox's message count after both.
    std::int64_t messageCount = 0;
  };
  /// The changes of `name` since `changedSince` without selecting it again, when the primary
  /// connection still has it selected under `uidValidity` with QRESYNC enabled (see
  /// selectedMailbox): under one hold of the connection's command queue, NOOP (without it a
  /// server may answer from the session's older view), then UID FETCH lower:* (options)
  /// (CHANGEDSINCE changedSince VANISHED) (RFC 7162 section 3.2.6). Nothing, and nothing sent,
  /// when the mailbox is not kept so; nothing either when the server cast doubt on the session's
  /// view (MailboxChanges::doubtful), and the connection is then closed, so that the next command
  /// (the caller's selection) opens a new session.
  asio::awaitable<std::optional<SelectedChanges>> fetchChangesOfSelected(const std::string& name,
                                                                         const UIDValidity& uidValidity,
                                                                         const UID& lower,
                                                                         const std::uint64_t& changedSince,
                                                                         const FetchMessageInfoOptions& options);
  template <MessageIdentifier Id>
  asio::awaitable<std::optional<MessageInfo>> fetchMessageInfo(
      const Id& identifier, const FetchMessageInfoOptions& options,
      const std::optional<std::vector<std::string>>& headerFields = {});
  /// Message information in chunks, as a stream (the work runs as a task of its own; dropping the
  /// stream cancels it).
  template <MessageIdentifier Id>
  IMAPFetchStream<MessageInfo> fetchMessageInfos(const MessageIdentifierSet<Id>& identifiers,
                                                 const FetchMessageInfoOptions& options,
                                                 const std::optional<std::vector<std::string>>& headerFields,
                                                 const std::optional<std::size_t>& chunkSize);
  template <MessageIdentifier Id>
  IMAPFetchStream<Message> fetchMessages(const MessageIdentifierSet<Id>& identifiers);
  /// The chunk size of a stream of message information when the caller gives none.
  static std::size_t defaultInfoChunkSize(const FetchMessageInfoOptions& options);
  bool supportsGmailExtensions() const;
  asio::awaitable<std::unordered_map<UID, GmailMessageAttributes>> fetchGmailAttributes(
      const MessageIdentifierSet<UID>& uids);

  // ---- shared routines (run on the actor) ----
  /// The rule before every command: restores a lost session of the primary connection, one
  /// attempt for every operation that finds it gone.
  asio::awaitable<void> ensurePrimaryConnectionAuthenticated();
  template <class Command>
  asio::awaitable<typename Command::ResultType> executeOnPrimaryConnection(const Command& command);
  /// A command after which another mailbox (or none) may be selected on the primary connection:
  /// under one hold of its queue the selected-mailbox record is cleared before the command and,
  /// after a successful SELECT (QRESYNC or not), made anew, so the record follows the order on
  /// the wire.
  template <class Command>
  asio::awaitable<typename Command::ResultType> executeChangingSelection(const Command& command);
  /// Authenticates one connection, taking its command queue for each command.
  static asio::awaitable<void> authenticate(const std::shared_ptr<IMAPConnection>& connection,
                                            const Authentication& authentication);
  /// The same for a caller that holds the connection's command queue.
  static asio::awaitable<void> authenticateHoldingQueue(IMAPConnection& connection,
                                                        const Authentication& authentication);
  static asio::awaitable<void> sendIdentificationIfSupported(IMAPConnection& connection,
                                                             const Identification& identification, bool holdingQueue);
  /// Stops one IDLE connection; never fails.
  asio::awaitable<void> stopIdleConnection(const IdleConnection& idleConnection);
  /// Waits for the graceful shutdown of an event-loop group.
  static asio::awaitable<void> shutdownGracefully(net::EventLoopGroup& group);
  /// The APPEND date of a point in time, in the current time zone.
  static std::optional<imap::InternalDate> internalDate(std::chrono::system_clock::time_point date);
  /// Creates a connection of this server with its settings and the given identity.
  std::shared_ptr<IMAPConnection> makeConnection(net::EventLoopGroup& group, const std::string& connectionID,
                                                 const std::string& connectionRole,
                                                 const std::string& labelSuffix) const;

  /// Runs `body` as a task of its own on the actor and waits for it from the calling coroutine,
  /// which resumes on its own executor.
  template <class T>
  asio::awaitable<T> onActor(std::function<asio::awaitable<T>()> body);
  /// Starts `work` as a task of its own on the actor (it must not fail).
  void spawnActorTask(std::function<asio::awaitable<void>()> work);

 private:
  /// Sets the stored authentication and installs the matching reconnect hook on every connection.
  void setAuthentication(std::optional<Authentication> authentication);
  void installReauthenticationHook(IMAPConnection& connection) const;
  asio::awaitable<void> afterLogin(const Authentication& authentication);
  asio::awaitable<void> disconnectBody();
  std::string resolvedName(const std::string& name) const;
  void setMailboxes(std::vector<Mailbox::Info> mailboxes);
  void setNamespaces(std::optional<NamespaceResponse> namespaces);
  template <MessageIdentifier Id>
  asio::awaitable<std::optional<CopyUID>> moveBody(const MessageIdentifierSet<Id>& messages,
                                                   const std::string& destination, const MoveFallback& fallback);
  template <MessageIdentifier Id>
  asio::awaitable<std::vector<MessagePart>> fetchStructureBody(const Id& identifier);
  template <MessageIdentifier Id>
  asio::awaitable<std::vector<MessageInfo>> fetchInfoChunk(FetchMessageInfoCommand<Id> command);
  template <MessageIdentifier Id>
  asio::awaitable<std::vector<MessagePart>> fetchAllMessagePartsBody(const Id& identifier);
  asio::awaitable<void> streamInfos(const std::function<asio::awaitable<std::vector<MessageInfo>>(std::size_t)>& chunk,
                                    const std::size_t& chunks, const IMAPFetchStream<MessageInfo>::Continuation& out,
                                    const std::shared_ptr<std::atomic<bool>>& cancelled);

  const std::string host_;
  const int port_;
  const MailTransportSecurity transportSecurity_;
  const MailCertificateVerificationPolicy certificateVerificationPolicy_;
  const MailTLSMinimumVersion minimumTLSVersion_;
  const std::size_t responseBufferLimit_;
  const IMAPParserLimits parserLimits_;
  const Environment environment_;
  Logger logger_;

  // The actor's executor: one thread of its own, which shares the context: the last reference to
  // the server may go inside one of the actor's own tasks, and the context's loop still runs then.
  std::shared_ptr<asio::io_context> actorContext_ = std::make_shared<asio::io_context>();
  asio::executor_work_guard<asio::io_context::executor_type> actorWork_;
  std::thread actorThread_;

  std::unique_ptr<net::EventLoopGroup> group_;
  std::shared_ptr<IMAPConnection> primaryConnection_;
  // Shared with the primary connection's response observer, which may outlive this object.
  const std::shared_ptr<SelectedMailboxRecord> selected_ = std::make_shared<SelectedMailboxRecord>();

  // Actor state: changed only on the actor (the lock guards the snapshots read from elsewhere).
  mutable std::mutex stateLock_;
  std::map<std::string, IdleConnection> idleConnections_;
  std::map<std::string, NamedConnection> namedConnections_;
  std::map<std::string, std::vector<net::Promise<std::shared_ptr<IMAPNamedConnection>>>> pendingNamedConnectionWaiters_;
  std::optional<Authentication> authentication_;
  std::optional<net::Future<bool>> primaryAuthenticationInFlight_;
  std::optional<Identification> clientIdentification_;
  std::vector<Mailbox::Info> mailboxes_;
  std::vector<Mailbox::Info> specialMailboxes_;
  std::optional<NamespaceResponse> namespaces_;

  // ---- IDLE watches, append and drafts, standard folders ----------------------------------
  // (imap_server_idle.cpp, imap_server_idle_cycle.cpp, imap_server_idle_recovery.cpp,
  // imap_server_append.cpp, imap_server_special.cpp)
 public:
  /// The time and randomness of the IDLE watches (checkpoints, backoff, jitter); tests inject them.
  struct IdleEnvironment {
    std::shared_ptr<net::Clock> clock = net::systemClock();
    IdleRandomSource random = systemIdleRandomSource();
  };
  /// For watches started afterwards.
  void setIdleEnvironment(IdleEnvironment environment);

  /// Watches a mailbox on a connection of its own (opened, authenticated with the stored
  /// authentication and selected here; errors are thrown only by this call). The session's events
  /// flow across renewals and reconnects until session.done() or disconnect().
  asio::awaitable<IMAPIdleSession> idle(const std::string& mailbox, const IMAPIdleConfiguration& configuration);
  /// The standard configuration with the NOOP probe every `cycleInterval` seconds.
  asio::awaitable<IMAPIdleSession> idle(const std::string& mailbox, const double& cycleInterval);
  /// IDLE on the primary connection, without renewal or recovery.
  asio::awaitable<net::EventStream<IMAPServerEvent>> idle();
  /// Ends IDLE on the primary connection (15 seconds).
  asio::awaitable<void> done();
  /// NOOP on the primary connection; the events it brought.
  asio::awaitable<std::vector<IMAPServerEvent>> noop();
  /// Connection id and role of an IDLE connection.
  struct IdleConnectionIdentity {
    std::string connectionID;
    std::string connectionRole;
  };
  static IdleConnectionIdentity idleConnectionIdentity(const std::string& sessionID,
                                                       const std::string& resolvedMailbox);
  /// The sessions registered now (opening or running).
  std::size_t idleConnectionCount() const;
  /// Removes a session's entry (on the actor, for the session's end); nothing when it is gone.
  std::optional<IdleConnection> takeIdleConnection(const std::string& sessionID);

  using Date = std::chrono::system_clock::time_point;
  /// APPEND of a message text as it is; IMAPError::appendLimitExceeded before anything is sent
  /// when it is longer than the server's APPENDLIMIT.
  asio::awaitable<AppendResult> append(const std::string& rawMessage, const std::string& mailbox,
                                       const std::vector<Flag>& flags, const std::optional<Date>& internalDate);
  /// APPEND of a message built from the value, with CR LF line endings.
  asio::awaitable<AppendResult> append(const Email& email, const std::string& mailbox, const std::vector<Flag>& flags,
                                       const std::optional<Date>& internalDate);
  /// Stores a draft (\Draft first, then the given flags; the draft marker header unless the email
  /// has one) in the given mailbox or the drafts folder.
  asio::awaitable<AppendResult> createDraft(const Email& email, const std::optional<std::string>& mailbox,
                                            const std::optional<Date>& date, const std::vector<Flag>& additionalFlags);
  /// Sends a stored draft through `smtp` (connected and signed in by the caller), files the sent
  /// bytes in the sent folder and removes the draft. The removal acts on the drafts mailbox even
  /// when another operation selected another mailbox meanwhile. The UID of the sent copy, if the
  /// server reported one.
  asio::awaitable<std::optional<UID>> sendDraft(const UID& uid, SMTPServer& smtp,
                                                const std::optional<std::string>& draftsMailbox,
                                                const std::optional<std::string>& sentMailbox);

  /// Lists every mailbox and finds the special ones (SPECIAL-USE, or by name without it).
  asio::awaitable<std::vector<Mailbox::Info>> listSpecialUseMailboxes();
  /// The standard folders from the listings as they are (nothing is sent); UndefinedFolderError.
  Mailbox::Info inboxFolder() const;
  Mailbox::Info trashFolder() const;
  Mailbox::Info archiveFolder() const;
  Mailbox::Info sentFolder() const;
  Mailbox::Info draftsFolder() const;
  Mailbox::Info junkFolder() const;
  /// Shortcuts on messages of the selected mailbox (UIDs or sequence numbers).
  template <MessageIdentifier Id>
  asio::awaitable<void> moveToTrash(const MessageIdentifierSet<Id>& messages);
  template <MessageIdentifier Id>
  asio::awaitable<void> archive(const MessageIdentifierSet<Id>& messages);
  template <MessageIdentifier Id>
  asio::awaitable<void> markAsJunk(const MessageIdentifierSet<Id>& messages);
  template <MessageIdentifier Id>
  asio::awaitable<void> saveAsDraft(const MessageIdentifierSet<Id>& messages);

 private:
  struct IdleSessionRequest {
    std::string sessionID;
    std::string mailbox;
    std::string resolvedMailbox;
    std::shared_ptr<IMAPConnection> connection;
    std::shared_ptr<net::EventLoopGroup> idleGroup;
    IMAPIdleConfiguration configuration;
    Authentication authentication;
  };
  asio::awaitable<IMAPIdleSession> idleBody(const std::string& mailbox, const IMAPIdleConfiguration& configuration);
  IMAPIdleSession startIdleRunner(const IdleSessionRequest& request);
  /// Closes the connection of a session that is still opening, without waiting for its command
  /// queue (the start holds it while it waits for the server): the start ends with a "connection
  /// closed" error and cleans up after itself. Returns once the start has ended.
  asio::awaitable<void> closeOpeningIdleConnection(const IdleConnection& entry);
  std::shared_ptr<IMAPConnection> makeIdleConnection(const std::string& sessionID, const std::string& mailbox,
                                                     net::EventLoopGroup& idleGroup) const;
  asio::awaitable<AppendResult> appendBody(const std::string& text, const std::string& mailbox,
                                           const std::vector<Flag>& flags, const std::optional<Date>& internalDate);
  asio::awaitable<std::vector<Mailbox::Info>> listSpecialUseMailboxesBody();
  template <MessageIdentifier Id>
  asio::awaitable<void> moveToStandardFolder(const MessageIdentifierSet<Id>& messages,
                                             UndefinedFolderError::Folder role, bool refresh, std::optional<Flag> flag);

  // Lets an IDLE session's end find out whether the server still exists.
  std::shared_ptr<IMAPServer*> idleSelf_ = std::make_shared<IMAPServer*>(this);
  IdleEnvironment idleEnvironment_;
};

}  // namespace tarnwick

#include "mailproto/server/imap_server_templates.hpp"
