#pragma once
// AppDatabase: the application's one SQLite store (kestovar.sqlite in the Kestovar data
// folder, or a private in-memory database).
//
// Every public operation is synchronous, may be called from any thread, may throw StoreError,
// and runs its whole body in exactly one transaction: a read transaction for queries, a write
// transaction for anything that changes data (rolled back whole when it fails). Results are
// value copies. Operations marked "in the caller's transaction" take the Database& of a
// transaction the caller already runs (through dbWriter().read/write) so that several steps
// can share one transaction.
//
// The operations of each area live in their own .cpp file of this folder; this header keeps
// one section per area.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/database.hpp"
#include "core/store/database_writer.hpp"
#include "core/store/migrator.hpp"
#include "core/store/record_mapping.hpp"
#include "core/store/records.hpp"
// Settings side (filter settings, cloud copies, API clients, audit, CalDAV, signatures).
#include "core/caldav/caldav_types.hpp"
#include "core/rules/classification.hpp"
#include "core/rules/filter_input.hpp"
#include "core/rules/mail_rule.hpp"
#include "core/rules/message_classifier.hpp"
#include "core/rules/smart_mailbox.hpp"
#include "core/store/api_client.hpp"
#include "core/store/audit_entry.hpp"
#include "core/store/caldav_records.hpp"
#include "core/store/cloud_signatures.hpp"
#include "core/store/correspondent.hpp"
#include "core/store/signature.hpp"
// Mail side written by the sync engine and by local user actions.
#include <stdexcept>

#include "core/store/download_progress.hpp"
#include "core/store/sync_values.hpp"
// Queued server actions and the server locations they carry.
#include "core/offline/pending_op.hpp"
#include "core/offline/server_location.hpp"
// Mail side read by the application model, the tool service and the rules subsystem.
#include "core/model/mailbox_scope.hpp"
#include "core/rules/search_query.hpp"

namespace quenvale {

class Regex;

class AppDatabase {
 public:
  // MARK: Opening and access (app_database.cpp)

  /// The file name of the on-disk store.
  static constexpr const char* fileName = "kestovar.sqlite";
  /// The data folder's name under the user's data home.
  static constexpr const char* folderName = "Kestovar";

  /// Opens, creating when needed, the on-disk store in the Kestovar data folder (created with
  /// mode 0700; the database files get mode 0600) and migrates it.
  static std::shared_ptr<AppDatabase> openShared();
  /// The same in a given folder (created with mode 0700 when missing).
  static std::shared_ptr<AppDatabase> openShared(const std::filesystem::path& folder);
  /// A fresh, empty in-memory store with all migrations applied.
  static std::shared_ptr<AppDatabase> inMemory();

  /// Wraps `writer` and runs the migrator on it.
  explicit AppDatabase(std::unique_ptr<DatabaseWriter> writer);

  AppDatabase(const AppDatabase&) = delete;
  AppDatabase& operator=(const AppDatabase&) = delete;

  /// The owner of the connections, for code that runs its own transactions.
  DatabaseWriter& dbWriter() const { return *dbWriter_; }

  /// The named migrations in registration order.
  static const Migrator& migrator();

  /// Case folding then width folding, no locale; the same routine as SQL `pelwyn_fold`.
  static std::string folded(std::string_view text);

  /// True when the account table has no row (demo accounts count as rows).
  bool isEmpty() const;

  // MARK: Stored text repairs and body patterns (body_patterns.cpp)

  /// True when `text`, after leading white space, begins with "<!doctype" or "<html" (any case).
  static bool looksLikeHTMLDocument(std::string_view text);
  /// The five rules of the markup test, in order.
  static bool passesMarkupTest(std::string_view text);
  /// The first three rules of the markup test (tag patterns only).
  static bool passesShortMarkupTest(std::string_view text);
  /// Removes CSS at-rules, then CSS rules, each match becoming one space.
  static std::string cssCleanUp(std::string_view text);
  /// HTMLReader::readableText of `text`, followed by the CSS clean-up when the result holds "{".
  static std::string readableBodyText(std::string_view text, bool plainTextSource);
  static const Regex& formattingTagPattern();
  static const Regex& attributeTagPattern();
  static const Regex& documentTagPattern();

  // MARK: Filter settings (filter_settings_store.cpp)
  // Documents of table filterConfig ("rules", "junk", "blocked", "calendars") and the learned
  // junk verdicts of table junkSender. A missing or undecodable document reads as its default
  // and is left as it is until the next save.

  std::vector<MailRule> mailRules() const;
  /// Stamps every condition and action with the syncId of the account its accountId names (or
  /// clears it), then stores the list under "rules". The caller's list is not changed.
  void saveMailRules(const std::vector<MailRule>& rules) const;
  JunkSettings junkSettings() const;
  void saveJunkSettings(const JunkSettings& settings) const;
  BlockedSettings blockedSettings() const;
  void saveBlockedSettings(const BlockedSettings& settings) const;
  /// The account syncIds received under "calendars"; empty when missing or undecodable.
  std::vector<std::string> cloudCalendarSyncIds() const;
  /// The document under `key` read in the caller's transaction; nothing when there is no row
  /// or the document does not decode.
  static std::optional<std::vector<MailRule>> mailRules(Database& db, std::string_view key = "rules");
  static std::optional<JunkSettings> junkSettings(Database& db, std::string_view key = "junk");
  static std::optional<BlockedSettings> blockedSettings(Database& db, std::string_view key = "blocked");

  /// Records each address containing "@", lower-cased, as junk or not junk (now). Opens no
  /// transaction when nothing remains.
  void learnSenders(const std::vector<std::string>& addresses, bool isJunk,
                    Date now = std::chrono::system_clock::now()) const;
  std::map<std::string, bool> learnedSenders() const;
  void forgetLearnedSenders() const;

  /// Lower-cased To and Cc addresses of every message in a sent mailbox.
  std::set<std::string> previousRecipients() const;
  /// Distinct lower-cased senders of the messages at these locations (one statement, not split).
  std::vector<std::string> senderAddressesForLocationIds(const std::vector<std::int64_t>& locationIds) const;
  std::vector<std::string> senderAddressesForMessageIds(const std::vector<std::int64_t>& messageIds) const;
  /// One FilterInput per stored message of `messageIds`; `spam` marks the headers' spam verdicts.
  std::vector<FilterInput> filterInputs(const std::vector<std::int64_t>& messageIds,
                                        const std::set<std::int64_t>& spam) const;
  /// The message's locations in inboxes only, or in every mailbox but trash and junk.
  std::vector<std::int64_t> filterLocationIds(std::int64_t messageId, bool inboxOnly) const;
  std::optional<std::int64_t> mailboxId(std::int64_t accountId, std::string_view path) const;

  // MARK: Cloud-synced settings (cloud_settings.cpp)
  // The texts of the synced keys "rules", "junk", "blocked", "learned", "signatures" and
  // "calendars", and each cloud record's system fields in filterConfig.ckSystemFields.

  using CloudSignatures = quenvale::CloudSignatures;

  /// The key's text; nothing only for a key read from filterConfig that has no row.
  std::optional<std::string> exportSyncedSettings(std::string_view key) const;
  /// Whether the store holds content for the key (the cloud sync uploads only such keys).
  bool hasSyncedSettings(std::string_view key) const;
  /// The syncId of every non-demo account with a CalDAV account row, ascending.
  std::vector<std::string> calendarAccountSyncIds() const;
  /// Applies a record received from the cloud. A "signatures", "learned" or "rules" text that
  /// does not decode is ignored (nothing written, not even the system fields).
  void importSyncedSettings(std::string_view key, std::string_view text, const Blob& systemFields,
                            Date now = std::chrono::system_clock::now()) const;
  /// In the caller's transaction.
  static std::optional<Blob> filterSystemFields(Database& db, std::string_view key);
  /// In the caller's write transaction: creates the key's row (json '') when missing and sets
  /// its system fields (NULL when absent), leaving its document alone.
  static void saveFilterSystemFields(Database& db, std::string_view key, const std::optional<Blob>& systemFields);

  // MARK: API clients (api_clients.cpp)

  struct CreatedAPIClient {
    APIClient client;
    std::string token;  ///< shown once; the store keeps only its hash and prefix
  };
  CreatedAPIClient createAPIClient(std::string name, std::vector<APIScope> scopes,
                                   Date now = std::chrono::system_clock::now()) const;
  /// Every client, oldest first.
  std::vector<APIClient> apiClients() const;
  /// Writes every column of the client's row; throws when it has no id or its row is gone.
  void updateAPIClient(const APIClient& client) const;
  void deleteAPIClient(std::int64_t id) const;
  /// The client of a presented token, or nothing. Refuses a token without the marker before any
  /// database access; records the use in lastUsedAt when the last one is more than 60 s old.
  std::optional<APIClient> authenticateAPIClient(std::string_view token,
                                                 Date now = std::chrono::system_clock::now()) const;
  static bool isToken(std::string_view token, const APIClient& client) { return APIClient::isToken(token, client); }
  /// The client whose token hashes to `tokenHash`, or the one with `id`, from the clients this
  /// store keeps in memory for the API server's checks. Each call asks the store's commit count
  /// (one statement, no transaction); only after a commit, by any connection or process, does it
  /// read the clients' change counter, and the clients only when that moved. So a change is seen
  /// by the first call that begins after its commit.
  std::optional<APIClient> apiClientWithTokenHash(std::string_view tokenHash) const;
  std::optional<APIClient> apiClientWithId(std::int64_t id) const;
  /// The client whose token hashes to `tokenHash` among the clients as last kept, without asking
  /// whether anything was committed since (no statement): for a first look at a request whose
  /// full check follows once it has been read. Nothing when none are kept or the token is not
  /// among them.
  std::optional<APIClient> lastKeptAPIClientWithTokenHash(std::string_view tokenHash) const;

  // MARK: Audit log (audit_log.cpp)

  /// Records one entry (detail cut to 300 characters) and deletes entries older than 90 days.
  void recordAudit(const std::optional<APIClient>& client, const std::optional<std::string>& name,
                   std::string_view action, std::string_view detail, bool succeeded,
                   Date now = std::chrono::system_clock::now()) const;
  /// The newest `limit` entries, newest first.
  std::vector<AuditEntry> auditLog(std::int64_t limit) const;

  // MARK: CalDAV records (caldav_store.cpp)

  /// Replaces the mail account's CalDAV account (and its calendars and events) with a new one.
  CalDAVAccountRecord saveCalDAV(std::int64_t accountId, std::string_view title,
                                 const CalDAVDiscovery& discovery) const;
  void deleteCalDAV(std::int64_t accountId) const;
  /// Merges a fetched calendar list: drops calendars it lacks, keeps ids and change tags of the
  /// others, inserts new ones without a tag, and stamps the account's lastSyncAt.
  void updateCalDAVCalendars(std::int64_t calDAVAccountId, const std::vector<CalDAVCalendar>& calendars,
                             Date now = std::chrono::system_clock::now()) const;
  /// Replaces every event of the calendar and stores its change tag.
  void replaceCalDAVEvents(std::int64_t calendarId, const std::optional<std::string>& ctag,
                           const std::vector<CalDAVObject>& objects) const;
  /// Inserts (replacing the same href) and clears the calendar's change tag.
  CalDAVEventRecord insertCalDAVEvent(CalDAVEventRecord event) const;
  void updateCalDAVEvent(std::int64_t id, std::string_view href, const std::optional<std::string>& etag,
                         std::string_view ics) const;
  void deleteCalDAVEvent(std::int64_t id) const;
  std::optional<CalDAVAccountRecord> calDAVAccount(std::int64_t accountId) const;
  std::vector<CalDAVAccountRecord> calDAVAccounts() const;
  std::vector<CalDAVCalendarRecord> calDAVCalendars() const;
  std::optional<CalDAVCalendarRecord> calDAVCalendar(std::int64_t id) const;
  /// The events of these calendars, or of every calendar when `calendarIds` is absent.
  std::vector<CalDAVEventRecord> calDAVEvents(const std::optional<std::vector<std::int64_t>>& calendarIds) const;
  std::optional<CalDAVEventRecord> calDAVEvent(std::int64_t id) const;
  /// The events of writable calendars whose text holds `text` (a meeting's UID), at most `limit`.
  std::vector<CalDAVEventRecord> writableCalDAVEventsHolding(std::string_view text, int limit) const;

  // MARK: Signatures (signatures.cpp)

  /// All signatures by name (binary order).
  std::vector<Signature> signatures() const;
  /// Account id to its default signature id.
  std::map<std::int64_t, std::int64_t> defaultSignatures() const;
  /// Account id to the ids of the signatures used with it.
  std::map<std::int64_t, std::set<std::int64_t>> signatureAccounts() const;
  /// Updates the row of the signature's id, or inserts it (under that id when it has one).
  Signature saveSignature(Signature signature) const;
  void deleteSignature(std::int64_t id) const;
  /// Uses (or stops using) a signature with an account, keeping the account's default one of
  /// the signatures used with it.
  void setSignature(std::int64_t signatureId, bool assigned, std::int64_t accountId) const;
  /// Makes the signature the account's default (and used with it), or clears the default.
  void setDefaultSignature(std::optional<std::int64_t> signatureId, std::int64_t accountId) const;

  // MARK: Classifications and sender categories (classifications.cpp)

  void saveClassifications(const std::vector<std::pair<std::int64_t, Classification>>& classifications,
                           Date now = std::chrono::system_clock::now()) const;
  /// Removes the automatic verdicts (sources rules and model); the user's and tools' stay.
  void clearRuleClassifications() const;
  /// Remembers the category for the sender (lower-cased) and gives it to the sender's stored mail.
  void setSenderCategory(MailCategory category, std::string_view address,
                         Date now = std::chrono::system_clock::now()) const;
  /// Lower-case address to category; rows with an unknown category are left out.
  std::map<std::string, MailCategory> senderRules() const;
  /// Inbox messages without a classification, newest first, with what the classifier needs.
  /// Only inbox places with an id above `afterLocationId` are looked at, so a caller that
  /// remembers `scannedThrough` reads only what arrived since; the sender facts (sent-to,
  /// answered, message and seen counts) are gathered for the senders of the batch alone.
  struct UnclassifiedBatch {
    std::vector<std::pair<std::int64_t, ClassifierInput>> inputs;
    /// The highest inbox place id when the batch was read (0 for none): every inbox place up
    /// to it was looked at, unless the batch was cut at the limit.
    std::int64_t scannedThrough = 0;
  };
  UnclassifiedBatch unclassifiedInputs(std::int64_t limit, std::int64_t afterLocationId) const;
  std::vector<std::pair<std::int64_t, ClassifierInput>> unclassifiedInputs(std::int64_t limit) const {
    return unclassifiedInputs(limit, 0).inputs;
  }
  /// The stored classification of a message; unknown texts read as primary, normal, rules.
  std::optional<Classification> classification(std::int64_t messageId) const;
  struct UncertainCandidate {
    std::int64_t messageId = 0;
    std::string subject;
    std::string sender;  ///< "Name <address>", or the bare address without a name
    std::string text;    ///< at most 800 characters
    bool operator==(const UncertainCandidate&) const = default;
  };
  /// Uncertain results of the rules, newest message first.
  std::vector<UncertainCandidate> uncertainClassifications(std::int64_t limit) const;
  /// Unread locations of the scope per category (unclassified mail counts as primary);
  /// categories without unread mail are absent.
  std::map<MailCategory, std::int64_t> unreadCountsByCategory(const MailboxScope& in,
                                                              Date now = std::chrono::system_clock::now()) const;

  // MARK: Smart mailboxes (smart_mailboxes.cpp)

  /// Every smart mailbox by sortOrder, then id. Fails with a decoding error for a row whose
  /// conditions cannot be read.
  std::vector<SmartMailbox> smartMailboxes() const;
  /// Inserts a record without id (sortOrder = highest + 1, or 1) or updates the row of its id
  /// with every field; returns the record as saved.
  SmartMailbox saveSmartMailbox(SmartMailbox box) const;
  /// Deleting a missing id is not an error.
  void deleteSmartMailbox(std::int64_t id) const;

  // MARK: Server locations (server_locations.cpp)
  // Where local message locations live on the server. Locations without a UID (made locally,
  // not yet seen on the server), those of demo accounts and unknown ids yield nothing; the
  // order of the result is not defined and an id given twice yields its location once.

  /// In its own read transaction; an empty list returns at once without reading.
  std::vector<ServerLocation> serverLocations(const std::vector<std::int64_t>& locationIds) const;
  /// In the caller's transaction.
  static std::vector<ServerLocation> serverLocations(Database& db, const std::vector<std::int64_t>& locationIds);
  /// In the caller's write transaction: the location's new UID after a server move. An unknown
  /// location id changes nothing.
  static void setLocationUID(Database& db, std::int64_t uid, std::int64_t locationId);

  // MARK: Queued server actions (pending_ops.cpp)
  // One pendingOp row per account and action, replayed in id order. The reads that walk the
  // whole queue (pendingOps, pendingUIDs, revertDropped) set aside a row whose payload does not
  // decode: they skip it with a log line and leave it in the table; pendingOp(id) of such a row
  // throws the decoding StoreError. pendingOpCount leaves it out: it is no queued work.

  /// Writes the rows for one action (one per account among the locations, each with that
  /// account's locations in the given order) in one write transaction; nothing for an empty list.
  void enqueue(const PendingAction& action, const std::vector<ServerLocation>& locations) const;
  /// The same body in the caller's write transaction (the rules on arriving mail); `now` gives
  /// each row's createdAt (the system clock when empty).
  static void writePendingOps(Database& db, const PendingAction& action, const std::vector<ServerLocation>& locations,
                              const std::function<Date()>& now = {});
  /// Rows of all accounts that decode: the queued work.
  std::int64_t pendingOpCount() const;
  /// Rows of all accounts by id, undecodable rows left out.
  std::vector<PendingOp> pendingOps() const;
  std::optional<PendingOp> pendingOp(std::int64_t id) const;
  /// True when a row was deleted.
  bool deletePendingOp(std::int64_t id) const;
  /// One more failure the replay waited on; an unknown id changes nothing.
  void countAttempt(std::int64_t id) const;
  /// Removes the moved locations (by location id) from the row's payload; the row stays, even
  /// when empty. An unknown id changes nothing.
  void removeMovedLocations(const std::vector<ServerLocation>& moved, std::int64_t pendingOpId) const;
  /// Notes in the row's payload, before a move sends its copy, that the copy of these locations
  /// may have run (`PendingPayload::copying`). An unknown row changes nothing.
  void noteCopying(const std::vector<ServerLocation>& copied, std::int64_t pendingOpId) const;
  /// After a row was dropped: deletes the local-only (uid NULL) locations among `locations`
  /// that no queued row still names, and forgets the highest mod-sequence of every mailbox of
  /// each account involved so that their next sync reads the flags afresh.
  void revertDropped(const std::vector<ServerLocation>& locations) const;
  /// The UIDs of the account's queued locations in this mailbox path (compared exactly).
  std::set<std::int64_t> pendingUIDs(std::int64_t accountId, std::string_view mailboxPath) const;

  // MARK: Accounts and mailboxes (account_store.cpp, mailbox_store.cpp)

  /// Thrown by addAccount when a real account with the same e-mail and IMAP host (ASCII case
  /// ignored) is stored already. what() is the localised "<email> is already in Pelwyn."
  struct DuplicateAccountError : std::runtime_error {
    explicit DuplicateAccountError(std::string email);
    /// The e-mail of the account being added, as it was passed in.
    std::string email;
  };

  /// Every non-demo account, by id.
  std::vector<Account> realAccounts() const;
  /// Every account, demo accounts included, by id.
  std::vector<Account> accounts() const;
  std::optional<Account> account(std::int64_t id) const;
  /// In the caller's transaction.
  static std::optional<Account> account(Database& db, std::int64_t id);
  /// The oldest real account with this e-mail and IMAP host (ASCII case ignored), or nothing.
  std::optional<Account> existingAccount(std::string_view email, std::string_view imapHost) const;
  /// Every real account that repeats the e-mail and IMAP host of an older real account.
  std::vector<Account> duplicateAccounts() const;
  /// Inserts the account (throws DuplicateAccountError first when it repeats a real one),
  /// deleting every demo account in the same transaction; returns it with its new id.
  Account addAccount(Account account) const;
  void updateAccountNames(std::int64_t id, std::string_view fullName, std::string_view displayName) const;
  /// Deletes the account with everything that belongs to it (cascades).
  void deleteAccount(std::int64_t id) const;

  /// In the caller's write transaction: mirrors the server's folder list of an account.
  /// Folders whose path is no longer listed go (with their places, then orphaned messages);
  /// listed ones are inserted or get their name, delimiter and role updated, keeping their id
  /// and server state. An empty list changes nothing. Returns every mailbox of the account.
  static std::vector<Mailbox> saveMailboxes(Database& db, const std::vector<Mailbox>& mailboxes,
                                            std::int64_t accountId);
  /// In the caller's write transaction: stores a mailbox's server state. A changed UIDVALIDITY
  /// first deletes every place of the mailbox (the messages stay, to be found again by
  /// Message-ID). Nothing happens for an unknown mailbox.
  static void saveMailboxState(Database& db, std::int64_t mailboxId, const SyncedMailboxState& state,
                               Date now = std::chrono::system_clock::now());
  /// In the caller's transaction: the lowest UID stored for the mailbox, or nothing.
  static std::optional<std::int64_t> lowestUID(Database& db, std::int64_t mailboxId);
  /// In the caller's write transaction: deletes every message that lies in no mailbox.
  static void deleteOrphanMessages(Database& db);
  /// In the caller's write transaction: deletes those of these messages that lie in no mailbox
  /// (their dependent rows go with them). No other message of the store is looked at.
  static void deletePlacelessMessages(Database& db, std::vector<std::int64_t> messageIds);

  // MARK: Header upsert and threading (header_sync.cpp)

  /// Stores a batch of fetched headers of one mailbox in one write transaction: refreshes the
  /// flags of known places, gives a stored message of the account with the same Message-ID
  /// and sender one more place, or inserts a new message (threaded, with its attachment rows).
  /// Returns the already-stored messages placed here that lay in a mailbox other than the
  /// "all" one.
  std::set<std::int64_t> saveHeaders(const std::vector<SyncedHeader>& headers, std::int64_t accountId,
                                     std::int64_t mailboxId) const;
  /// The same in the caller's write transaction (the sync engine stores a mailbox's server
  /// state in the transaction of the headers it covers).
  static std::set<std::int64_t> saveHeaders(Database& db, const std::vector<SyncedHeader>& headers,
                                            std::int64_t accountId, std::int64_t mailboxId);
  /// In the caller's transaction: the stored UIDs of a mailbox.
  static std::vector<std::int64_t> knownUIDs(Database& db, std::int64_t mailboxId);
  /// In the caller's transaction: the Message-IDs of the messages at these UIDs (one per place).
  static std::vector<std::string> messageIdHeaders(Database& db, const std::vector<std::int64_t>& uids,
                                                   std::int64_t mailboxId);
  /// In the caller's write transaction: threads a freshly inserted message, merging the
  /// conversations it connects under the smallest thread key; sets `message.threadId`.
  static void assignThread(Database& db, Message& message);
  /// In the caller's write transaction: one attachment row per part, in order.
  static void insertAttachments(Database& db, const std::vector<SyncedAttachment>& attachments, std::int64_t messageId);

  // MARK: Flags, vanished messages, bodies and attachments from sync (sync_updates.cpp)

  /// In the caller's write transaction: deletes the places of vanished UIDs, then those of their
  /// messages left in no mailbox. Unknown UIDs are skipped; an empty list changes nothing.
  static void deleteVanished(Database& db, const std::vector<std::int64_t>& uids, std::int64_t mailboxId);
  /// In the caller's write transaction: writes the server flags of known UIDs, rewriting a place
  /// only when something changed. UIDs without a place are skipped.
  static void applyFlags(Database& db, const std::map<std::int64_t, SyncedFlags>& flags, std::int64_t mailboxId);
  /// In the caller's transaction: whether the message's attachment rows must be (re)built.
  static bool needsAttachmentRows(Database& db, std::int64_t messageId);
  /// In the caller's transaction: a place with a UID to fetch the message from (inbox first,
  /// the "all" mailbox last), or nothing.
  static std::optional<MessageSource> sourceLocation(Database& db, std::int64_t messageId);
  /// In the caller's write transaction: the List-Unsubscribe headers fetched later.
  static void saveListUnsubscribe(Database& db, std::string_view listUnsubscribe,
                                  const std::optional<std::string>& listUnsubscribePost, std::int64_t messageId);
  /// Stores a fetched body (text and/or HTML part), recomputing snippet and content hash.
  /// Nothing happens for an unknown message.
  void saveBody(std::int64_t messageId, const std::optional<std::string>& textPart,
                const std::optional<std::string>& htmlPart) const;
  /// Rebuilds the message's attachment rows and its hasAttachments flag.
  void replaceAttachments(const std::vector<SyncedAttachment>& attachments, std::int64_t messageId) const;
  std::optional<Attachment> attachment(std::int64_t id) const;
  /// In the caller's transaction.
  static std::optional<Attachment> attachment(Database& db, std::int64_t id);

  // MARK: Local flag and move writes (local_writes.cpp)

  void setSeen(bool seen, const std::vector<std::int64_t>& locationIds) const;
  void setFlagged(bool flagged, const std::vector<std::int64_t>& locationIds) const;
  /// Flags the locations with the colour (there is no colour without a flag).
  void setFlagColor(FlagColor color, const std::vector<std::int64_t>& locationIds) const;
  /// Moves locations to a mailbox of their own account (uid cleared); returns how many moved.
  std::int64_t move(const std::vector<std::int64_t>& locationIds, std::int64_t toMailbox) const;
  /// Moves each location to its own account's mailbox of the role; returns how many moved.
  std::int64_t move(const std::vector<std::int64_t>& locationIds, MailboxRole toRole) const;
  /// In the caller's write transaction; `column` is "isSeen" or "isFlagged" (anything else
  /// throws StoreError of kind misuse).
  static void setLocationColumn(Database& db, const std::vector<std::int64_t>& locationIds, bool value,
                                std::string_view column);
  static void setFlagColor(Database& db, FlagColor color, const std::vector<std::int64_t>& locationIds);
  static std::int64_t move(Database& db, const std::vector<std::int64_t>& locationIds, std::int64_t toMailbox);
  static std::int64_t move(Database& db, const std::vector<std::int64_t>& locationIds, MailboxRole toRole);

  // MARK: Unsubscribe records and recipient look-up (unsubscribe_records.cpp)

  /// Remembers (replacing) how and when the user left the sender's list; the address is
  /// stored lower-cased. Methods in use: "oneClick", "email", "website".
  void markUnsubscribed(std::string_view address, std::string_view method, Date at) const;
  std::optional<Date> unsubscribedAt(std::string_view address) const;
  struct AddressedTo {
    std::set<std::int64_t> to;
    std::set<std::int64_t> cc;
    bool operator==(const AddressedTo&) const = default;
  };
  /// Which of the messages name one of `addresses` (lower-cased by the caller) in To, and in Cc.
  AddressedTo addressedTo(const std::set<std::string>& addresses, const std::vector<std::int64_t>& messageIds) const;

  // MARK: Record reads and whole-message insert (record_reads.cpp)

  /// Every mailbox, in table order.
  std::vector<Mailbox> mailboxes() const;
  /// The message with this id, or nothing.
  std::optional<Message> message(std::int64_t id) const;
  /// The message's attachments that are not inline, in table order.
  std::vector<Attachment> attachments(std::int64_t messageId) const;
  std::vector<MessageLocation> locations(std::int64_t messageId) const;
  std::vector<std::int64_t> locationIds(std::int64_t messageId) const;
  /// The locations a move acts on: those outside the "all", trash and junk mailboxes, or every
  /// location when the message lies only there.
  std::vector<std::int64_t> movableLocationIds(std::int64_t messageId) const;
  /// Location id to its flag colour (nothing when unflagged; red for a number outside 0 to 6).
  /// Ids without a row are absent.
  std::map<std::int64_t, std::optional<FlagColor>> ownFlags(const std::vector<std::int64_t>& locationIds) const;
  /// The messages of `among` that have a location in the mailbox.
  std::set<std::int64_t> messageIds(std::int64_t inMailbox, const std::vector<std::int64_t>& among) const;
  /// Stores a message the application made itself with one location (not answered, no
  /// keywords, colour 0) and its attachments, in one write transaction; returns the message
  /// with its new id. `message.id` is ignored.
  Message insert(Message message, std::int64_t into, std::optional<std::int64_t> uid, bool isSeen, bool isFlagged,
                 const std::vector<Attachment>& attachments) const;

  // MARK: Scope and search conditions (scope_clause.cpp, full_text_search.cpp)

  /// SQL conditions (each a complete boolean expression) and their arguments in placeholder
  /// order, written for "messageLocation l JOIN message m ON m.id = l.messageId".
  struct SQLConditions {
    std::vector<std::string> conditions;
    Arguments arguments;
    /// Whether the conditions admit unread locations only (the unread scope, a smart
    /// mailbox that requires every condition and has one on unread mail).
    bool unreadOnly = false;
  };
  /// The condition that drops locations in trash and junk mailboxes.
  static constexpr const char* trashAndJunkExclusion =
      "l.mailboxId NOT IN (SELECT id FROM mailbox WHERE role IN ('trash', 'junk'))";
  /// The same for a row of table unreadCopy.
  static constexpr const char* unreadCopyTrashAndJunkExclusion =
      "mailboxId NOT IN (SELECT id FROM mailbox WHERE role IN ('trash', 'junk'))";
  /// In the caller's transaction: the conditions of a scope (never empty; "0" for scopes that
  /// show no mail). Reads the database only for a smart scope; `today` and relative smart
  /// conditions are measured from `now` in the local time zone.
  static SQLConditions scopeClause(Database& db, const MailboxScope& scope,
                                   Date now = std::chrono::system_clock::now());
  /// For a scope whose counts are kept (a mailbox, a role, everywhere): the condition on the
  /// `mailboxId` column of a kept table (unreadCopy, unreadTally) that selects its mailboxes.
  static std::optional<SQLConditions> keptMailboxesClause(const MailboxScope& scope);
  /// In the caller's transaction: for a smart scope whose conditions read only what the unread
  /// copies hold, the conditions on table unreadCopy that select the scope's unread locations
  /// (trash and junk left out). Nothing for other scopes and other smart mailboxes.
  static std::optional<SQLConditions> unreadCopyClause(Database& db, const MailboxScope& scope,
                                                       Date now = std::chrono::system_clock::now());
  /// The conditions of a search; every text of the query is bound. Touches no database.
  static SQLConditions searchClause(const SearchQuery& query);
  /// The first moment of the local calendar day holding `now`.
  static Date startOfLocalDay(Date now);

  // MARK: Threaded message list (message_list.cpp)

  /// The first `limit` rows of a list: one per conversation (its newest scoped location, with
  /// the conversation's flags) when `threaded`, else one per location. `including` names which
  /// of trash and junk the `everywhere` scope shows; `unreadOrKept` keeps only unread rows plus
  /// those holding one of these location ids. A negative limit means no limit. There is no
  /// offset: a caller wanting more rows asks again with a larger limit.
  std::vector<MessageSummary> messages(const MailboxScope& in, const std::optional<SearchQuery>& matching,
                                       bool threaded, bool unreadFirst, std::optional<MailCategory> category,
                                       MessageSort sort, bool ascending, const std::set<MailboxRole>& including,
                                       const std::optional<std::set<std::int64_t>>& unreadOrKept,
                                       std::int64_t limit) const;
  /// Makes messages() gather every threaded list newest first from the scoped locations, as it
  /// did before the conversations of a mailbox, a role and everywhere were kept summed up: the
  /// checks of the kept summaries compare the two.
  void gatherConversationsWhole(bool whole) { gathersWhole_ = whole; }

  // MARK: Counts and conversation reads (counts.cpp, conversation.cpp)

  /// Mailbox id to its number of unread locations (trash and junk included).
  std::map<std::int64_t, std::int64_t> unreadCounts() const;
  /// The unread locations of a scope.
  std::vector<std::int64_t> unreadLocationIds(const MailboxScope& in) const;
  /// Distinct messages of a scope (with `unreadOnly`: those with an unread location there).
  std::int64_t count(const MailboxScope& in, bool unreadOnly = false,
                     std::optional<MailCategory> category = std::nullopt) const;
  struct TotalAndUnread {
    std::int64_t total = 0;
    std::int64_t unread = 0;
    bool operator==(const TotalAndUnread&) const = default;
  };
  /// Distinct messages of a scope, and those of them with an unread location there.
  TotalAndUnread totalAndUnread(const MailboxScope& in, std::optional<MailCategory> category = std::nullopt) const;
  /// Whether any location matches the search; trash and junk count only when in `including`.
  bool hasMessages(const SearchQuery& matching, const std::set<MailboxRole>& including = {}) const;
  /// The colours of flagged locations outside trash and junk, ascending, each once.
  std::vector<FlagColor> flagColorsInUse() const;
  /// What the sidebar counts of the flagged locations outside trash and junk, in one read:
  /// distinct messages in all, by raw flag colour and by account, and the colours in use.
  struct FlagCounts {
    std::int64_t flagged = 0;
    std::map<std::int64_t, std::int64_t> byColor;
    std::map<std::int64_t, std::int64_t> byAccount;
    std::vector<FlagColor> colorsInUse;
  };
  FlagCounts flagCounts() const;
  /// Mailbox id to the number of times a location has left it.
  std::map<std::int64_t, std::int64_t> mailboxRemovals() const;
  /// The locations of a conversation within a scope.
  std::vector<std::int64_t> threadLocationIds(std::int64_t threadId, const MailboxScope& in) const;
  /// One row per message of a conversation outside trash and junk, newest first, each shown
  /// by its location in `preferring` (lowest id there), else its lowest-id location. With
  /// `onlyThere` only locations in `preferring` count.
  std::vector<MessageSummary> threadSummaries(std::int64_t threadId, std::optional<std::int64_t> preferring,
                                              bool onlyThere, const std::optional<MailboxScope>& in) const;
  /// The messages of a conversation, oldest first: those outside trash and junk, or, when there
  /// are none, all of them.
  std::vector<Message> threadMessages(std::int64_t threadId) const;

  // MARK: Correspondents (correspondents.cpp)

  /// The people of the stored mail of real accounts (senders, To and Cc entries; the user's own
  /// addresses left out), most appearances first, then the most recently seen; at most `limit`
  /// (a negative limit means no limit). A search text that is not empty after trimming spaces
  /// and tabs keeps those whose address, or any name seen with it, holds the text as a LIKE
  /// pattern (ASCII letter case ignored; "%" and "_" in it match as in LIKE). Own addresses
  /// and ranking are read in one transaction. `contactId` and `contactName` are left absent.
  /// The ranking is brought up to date first when mail was stored, changed or deleted since.
  std::vector<Correspondent> correspondents(const std::optional<std::string>& matching, std::int64_t limit) const;
  /// Brings the kept ranking of correspondents up to date, in bulk: the messages stored since
  /// the last refresh are counted, and those changed or deleted since are counted again. Cheap
  /// when nothing changed. The second form runs inside the caller's write transaction.
  void refreshCorrespondents() const;
  static void refreshCorrespondents(Database& db);

  // MARK: History backfill and erasing Trash (backfill_state.cpp, trash_erase.cpp)
  // The backfill walks the mailboxes of real accounts that were pulled once (uidValidity set),
  // apart from the "all", trash and junk ones.

  std::optional<Mailbox> mailbox(std::int64_t id) const;
  /// The account's next mailbox to backfill: inbox, sent, archive, drafts, then by path.
  std::optional<Mailbox> nextBackfillMailbox(std::int64_t accountId) const;
  /// False also for a missing mailbox.
  bool backfillDone(std::int64_t mailboxId) const;
  static bool backfillDone(Database& db, std::int64_t mailboxId);
  void setBackfillState(std::int64_t mailboxId, std::int64_t serverCount, bool done) const;
  static void setBackfillState(Database& db, std::int64_t mailboxId, std::int64_t serverCount, bool done);
  /// One backfill batch: its headers (as saveHeaders stores them) and the mailbox's server
  /// count and done flag, in one write transaction, so that the state never covers headers
  /// that were not stored.
  void saveBackfillBatch(const std::vector<SyncedHeader>& headers, std::int64_t accountId, std::int64_t mailboxId,
                         std::int64_t serverCount, bool done) const;
  std::optional<std::int64_t> lowestUID(std::int64_t mailboxId) const;
  DownloadProgress downloadProgress() const;

  /// Those of the locations that lie in a mailbox of the role (an empty list reads nothing).
  std::vector<std::int64_t> locationIds(const std::vector<std::int64_t>& locationIds, MailboxRole inRole) const;
  /// How many of the locations belong to real accounts (an empty list reads nothing).
  std::int64_t serverBoundCount(const std::vector<std::int64_t>& locationIds) const;
  /// Removes the locations (then orphaned messages) only when every one is still in a trash
  /// mailbox with a known UIDVALIDITY and their server locations equal `confirmed`; false,
  /// with nothing changed, otherwise.
  bool eraseLocations(const std::vector<std::int64_t>& locationIds, const std::vector<ServerLocation>& confirmed) const;

  /// The locations of a scope that no table keeps (a smart mailbox above all), read whole by
  /// its conditions under a write mark: until the next write the scope's counts come from
  /// them, and its list reads only their rows instead of searching every location again.
  struct ScopedLocations {
    /// What the list gathers a conversation from, of one location and its message.
    struct Location {
      std::int64_t id = 0, messageId = 0, thread = 0;
      std::int64_t isSeen = 0, isFlagged = 0, flagColor = 0, hasAttachments = 0;
      std::uint32_t dateAt = 0, dateSize = 0, senderAt = 0, senderSize = 0;  // in `texts`

      /// A row of `columns`, without its texts (at `dateColumn` and `senderColumn`).
      static Location of(const Row& row);
    };
    /// The columns of a location, for "messageLocation l" joined with "message m".
    static constexpr std::string_view columns =
        "l.id, l.messageId, l.isSeen, l.isFlagged, l.flagColor, m.date, m.hasAttachments,\n"
        "       COALESCE(m.threadId, m.id), COALESCE(NULLIF(m.fromName, ''), m.fromAddress)";
    static constexpr int dateColumn = 5, senderColumn = 8;

    std::string conditions;  // the scope's conditions, joined
    std::vector<SQLValue> arguments;
    std::uint64_t mark = 0;
    std::vector<Location> locations;
    std::string texts;      // the dates and senders of the locations
    TotalAndUnread counts;  // distinct messages, and those with an unread location (see finish)

    void add(const Location& location, std::string_view date, std::string_view sender);
    std::string_view date(const Location& l) const { return std::string_view(texts).substr(l.dateAt, l.dateSize); }
    std::string_view sender(const Location& l) const {
      return std::string_view(texts).substr(l.senderAt, l.senderSize);
    }
    /// Counts the messages once every location is added.
    void finish();
  };

 private:
  /// A count made by its conditions (the scopes no table keeps: smart mailboxes above all), with
  /// the write mark it was read under: the sidebar's passes read it again only after a write.
  struct CountedByConditions {
    std::string sql;
    std::vector<SQLValue> arguments;
    std::uint64_t mark = 0;
    TotalAndUnread counts;
  };
  std::optional<TotalAndUnread> countedBefore(std::uint64_t mark, const std::string& sql,
                                              const Arguments& arguments) const;
  void keepCounted(CountedByConditions counted) const;

  /// Scopes with more locations than this are not kept.
  static constexpr std::size_t mostScopedLocations = 100'000;
  /// Nor more than this many in all: the scopes read longest ago go first.
  static constexpr std::size_t mostKeptLocations = 200'000;
  std::shared_ptr<const ScopedLocations> scopedBefore(std::uint64_t mark, const SQLConditions& scope) const;
  /// Reads the locations of `scope` whole in the caller's transaction (`byDate`: through the
  /// messages' dates, for a scope of recent mail), and keeps them when no write began or
  /// ended since `mark` was taken.
  std::shared_ptr<const ScopedLocations> readScoped(Database& db, std::uint64_t mark, const SQLConditions& scope,
                                                    bool byDate) const;
  /// Keeps locations read otherwise (see readScoped).
  void keepScoped(std::shared_ptr<const ScopedLocations> scoped) const;

  std::unique_ptr<DatabaseWriter> dbWriter_;
  mutable std::mutex countedMutex_;
  mutable std::vector<CountedByConditions> counted_;
  mutable std::vector<std::shared_ptr<const ScopedLocations>> scoped_;
  /// The API clients as read at one value of their change counter, by token hash.
  struct KeptAPIClients {
    std::int64_t version = 0;
    std::vector<APIClient> byTokenHash;
  };
  /// Nothing when a client's row does not decode.
  std::shared_ptr<const KeptAPIClients> keptAPIClients() const;

  mutable std::mutex keptAPIClientsMutex_;
  mutable std::shared_ptr<const KeptAPIClients> keptAPIClients_;
  /// The store's commit count taken before the kept clients were last read or found unchanged;
  /// nothing when there was none.
  mutable std::optional<std::uint64_t> keptCommitCount_;
  std::atomic<bool> gathersWhole_ = false;
};

}  // namespace quenvale
