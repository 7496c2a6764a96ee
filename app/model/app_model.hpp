#pragma once
// AppModel: the application's one state object. Every window reads its fields and calls its
// operations; nothing in the interface talks to the store or the network itself.
//
// It lives on the main thread (the GLib main context of MainContext) and is owned by a
// shared_ptr: services and background tasks hold it weakly and come back to the main thread
// before they touch it. Observed fields are Observed<T> members (observation.hpp); plain fields
// are ordinary members.
//
// This header holds the state, the settings readers, the change callbacks and coalesced
// reloads, the notice and draft queues, the network reaction and the small derived values.
// The list, message, calendar, account and API-server operations are added by their own files
// as they are built; where a step here needs one that is not built yet, it calls the matching
// entry of Hooks.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/model/clock.hpp"
#include "app/model/compose/compose_draft.hpp"
#include "app/model/held_values.hpp"
#include "app/model/lists/message_list.hpp"
#include "app/model/main_context.hpp"
#include "app/model/main_task.hpp"
#include "app/model/model_types.hpp"
#include "app/model/notice.hpp"
#include "app/model/observation.hpp"
#include "app/model/services.hpp"
#include "app/model/start/launch_services.hpp"
#include "app/model/start/settings.hpp"
#include "app/model/start/shell_services.hpp"
#include "core/icalendar/calendar_store.hpp"
#include "core/icalendar/invitation.hpp"
#include "core/model/account.hpp"
#include "core/model/mailbox.hpp"
#include "core/model/mailbox_scope.hpp"
#include "core/model/message.hpp"
#include "core/model/message_summary.hpp"
#include "core/rules/classification.hpp"
#include "core/rules/mail_rule.hpp"
#include "core/rules/smart_mailbox.hpp"
#include "core/store/api_client.hpp"
#include "core/store/app_database.hpp"
#include "core/store/audit_entry.hpp"
#include "core/store/download_progress.hpp"
#include "core/store/signature.hpp"
#include "core/sync/account_issue.hpp"
#include "core/sync/sync_errors.hpp"

namespace quenvale {
class SmartSearchModel;
}  // namespace quenvale

namespace kestovar {

struct StartRecords;
class StoreWriteChain;

class NetworkPathSource;
class CalendarModel;
class MessageOps;
class AttachmentOps;
class MailActions;
class ListChangeSink;
class MailReminders;
class ListFilter;
class VIPList;
class ConversationAlerts;
class ChatPanel;

/// The local API server's state as the settings show it.
struct APIState {
  enum class Kind { running, failed, stopped };
  Kind kind = Kind::stopped;
  int port = 0;
  std::string message;
  static APIState running(int port) { return {Kind::running, port, {}}; }
  static APIState failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }
  static APIState stopped() { return {}; }
  bool operator==(const APIState&) const = default;
};

/// Equality of optional values: they differ when exactly one is absent, or both are present and
/// differ (std::optional's own equality, named for clarity at the field declarations).
template <class T>
using Opt = std::optional<T>;

/// The signatures, the accounts' defaults and the accounts each is for, as stored.
struct SignatureRecords {
  std::vector<quenvale::Signature> signatures;
  std::map<std::int64_t, std::int64_t> defaults;
  std::map<std::int64_t, std::set<std::int64_t>> accounts;
};

class AppModel : public std::enable_shared_from_this<AppModel> {
 private:
  Registrar registrar_;  // first: every observed field refers to it

 public:
  /// Where the model runs and what it reads besides the store.
  struct Environment {
    MainContext* main = nullptr;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Settings> settings;
    /// Store reads that must not hold up the main thread run here.
    asio::any_io_executor background;
    /// The launch arguments (without the executable's path).
    std::vector<std::string> arguments;
    bool screenshotMode = false;
  };

  /// Operations of other parts that the steps here call. Empty entries do nothing.
  /// refreshCountsAndList is no longer called by the model (AppModel::refreshCountsAndList reads
  /// the counts and the list itself); the sidebar still fills it when it is empty.
  /// TODO(accounts): linkSyncedCalendars; TODO(shell): the new-mail notification post.
  struct Hooks {
    std::function<void()> refreshCountsAndList;
    std::function<void()> reloadVisibleEvents;
    std::function<void()> linkSyncedCalendars;
  };

  /// Step one of the initialiser: every field takes its first value, reading the settings.
  static std::shared_ptr<AppModel> create(std::shared_ptr<quenvale::AppDatabase> db, Environment environment);

  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;
  ~AppModel();

  /// The live instance (set at the end of the initialiser, never in screenshot mode).
  static std::shared_ptr<AppModel> current() { return current_.lock(); }
  static void setCurrent(const std::shared_ptr<AppModel>& model) { current_ = model; }

  // MARK: Store, services and environment

  const std::shared_ptr<quenvale::AppDatabase>& db() const { return db_; }
  Settings& settings() const { return *env_.settings; }
  Clock& clock() const { return *env_.clock; }
  MainExecutor executor() const { return env_.main->executor(); }
  const Environment& environment() const { return env_; }
  Hooks hooks;

  /// Sets the services (the initialiser's steps 6 and 8).
  void setServices(std::shared_ptr<SyncService> sync, std::shared_ptr<AccountListService> accountSync);
  Observed<std::shared_ptr<SyncService>, NeverEqual> sync{registrar_};
  Observed<std::shared_ptr<AccountListService>, NeverEqual> accountSync{registrar_};

  // MARK: Observation

  Registrar& registrar() { return registrar_; }

  // MARK: Sync status and background work

  Observed<bool> isSyncing{registrar_, false};
  std::int64_t syncsRunning = 0;
  /// The user asked for mail (`getMail`): the end of the running syncs answers with a notice.
  bool getMailAnswerDue = false;
  Observed<std::vector<quenvale::AccountIssue>> accountIssues{registrar_};
  bool reloadPending = false;
  /// When the last reload after sync changes started; none (the distant past) at first, so the
  /// first change reloads at once.
  std::optional<Clock::Monotonic> lastSyncReload;
  Observed<std::int64_t> pendingChanges{registrar_, 0};
  /// Whether a replay has published the number of queued changes (newer than the start's count).
  bool queuedChangesPublished = false;
  /// The store's records read ahead by the factory, for the initialiser to assign (taken by it).
  std::shared_ptr<StartRecords> startRecords;
  Observed<std::int64_t> mailChanges{registrar_, 0};
  Observed<bool> wasOffline{registrar_, false};
  /// Whether an older-mail backfill pass is running (its handle, reduced to what the release
  /// rule needs).
  bool backfillRunning = false;
  /// How far the download of older mail has come; none when nothing is left or nothing is known
  /// (the sidebar's footer).
  Observed<Opt<quenvale::DownloadProgress>> downloadProgress{registrar_};

  // MARK: Accounts, mailboxes and counts

  Observed<std::vector<quenvale::Account>> accounts{registrar_};
  Observed<std::vector<quenvale::Mailbox>> mailboxes{registrar_};
  Observed<std::vector<quenvale::SmartMailbox>> smartMailboxes{registrar_};
  Observed<std::vector<quenvale::FlagColor>> flagColorsInUse{registrar_};
  Observed<std::map<std::int64_t, std::int64_t>> unreadCounts{registrar_};
  Observed<std::unordered_map<quenvale::MailboxScope, std::int64_t>> smartCounts{registrar_};
  Observed<std::map<std::string, std::vector<std::int64_t>>> folderOrder{registrar_};
  std::int64_t countsGeneration = 0;
  std::int64_t baseGeneration = 0;
  std::int64_t listGeneration = 0;

  // MARK: Scope, search and list

  Observed<Opt<quenvale::MailboxScope>> selectedScope{registrar_,
                                                      quenvale::MailboxScope::role(quenvale::MailboxRole::inbox)};
  Observed<Opt<quenvale::MailboxScope>> mailScope{registrar_,
                                                  quenvale::MailboxScope::role(quenvale::MailboxRole::inbox)};
  Opt<quenvale::MailboxScope> listedScope;
  Observed<std::string> searchText{registrar_};
  Observed<std::vector<quenvale::MessageSummary>> messages{registrar_};
  Observed<std::int64_t> listRowsShown{registrar_, 200};
  Observed<std::set<std::int64_t>> expandedThreads{registrar_};
  Observed<std::map<std::int64_t, std::vector<quenvale::MessageSummary>>> threadRows{registrar_};
  Observed<std::int64_t> listTotal{registrar_, 0};
  Observed<std::int64_t> listUnread{registrar_, 0};
  Observed<quenvale::MessageSort> sortBy{registrar_, quenvale::MessageSort::date};
  Observed<bool> sortAscending{registrar_, false};
  Observed<bool> filterUnread{registrar_, false};
  Observed<quenvale::MailCategory> inboxCategory{registrar_, quenvale::MailCategory::primary};
  Observed<std::map<quenvale::MailCategory, std::int64_t>> categoryUnread{registrar_};
  Observed<bool> organizeByConversation{registrar_, true};
  Observed<bool> isLoadingList{registrar_, false};

  // MARK: Selection and reading

  Observed<std::set<std::int64_t>> selectedMessageIds{registrar_};
  Observed<Opt<std::int64_t>> selectedMessageId{registrar_};
  Observed<Opt<quenvale::Message>> selectedMessage{registrar_};
  Observed<Opt<std::int64_t>> loadedSelection{registrar_};
  Observed<std::vector<quenvale::Message>> threadMessages{registrar_};
  /// The file shown in the quick preview; the preview closes by setting it to none.
  Observed<Opt<std::filesystem::path>> previewURL{registrar_};

  // MARK: Message list, selection and counts (message_list_model.cpp, list_reload.cpp, counts.cpp)

  /// One entry per row of `messages`, reassigned only when ids, order or conversations change.
  Observed<std::vector<ListEntry>> listEntries{registrar_};
  /// The holder of each top-level row's summary (kept while the row stays listed).
  std::unordered_map<std::int64_t, std::shared_ptr<RowModel>> rowModels;
  /// The everyday-language reading of the search text, when one was adopted.
  Observed<Opt<quenvale::SearchQuery>> smartQuery{registrar_};
  Observed<std::vector<quenvale::Attachment>> selectedAttachments{registrar_};
  /// Quick-filter choices and VIP senders as the list requests carry them (kept in step with
  /// `quickFilter` and `vipList`).
  ListFilterChoice listFilter;
  std::set<std::string> vipAddresses;
  /// The quick filter's stored choices, the VIP senders and the muted or notified
  /// conversations (made with the model, living as long as it).
  std::shared_ptr<ListFilter> quickFilter;
  std::shared_ptr<VIPList> vipList;
  std::shared_ptr<ConversationAlerts> conversationAlerts;
  /// Flag writes not stored yet, by row id (conversation writes by head row id).
  std::map<std::int64_t, PendingFlag> pendingFlags;
  std::map<std::int64_t, PendingFlag> pendingConversationFlags;
  /// Shows the All Inboxes count on the desktop's launcher (none: no badge).
  std::function<void(std::int64_t)> setDockBadge;
  ListCache listCache;
  Opt<ListKey> shownListKey;
  Opt<std::string> shownContext;
  Opt<std::string> shownPlace;
  std::set<std::int64_t> filterShownIds;
  std::map<std::int64_t, std::optional<quenvale::FlagColor>> ownFlagsCache;
  bool listLoadRunning = false;
  bool listLoadPending = false;
  bool listResorts = false;
  Clock::Duration staleRetryDelay = std::chrono::seconds(1);
  std::vector<std::function<void()>> afterListLoad;
  /// The list a counts-and-list pass will read, while that read has not begun: a reload asking
  /// for the same list meanwhile takes it instead of reading the list a second time.
  struct ListReadWithCounts {
    std::int64_t generation = 0;
    ListRequest request;
    std::shared_ptr<std::atomic<bool>> started;
  };
  std::optional<ListReadWithCounts> listReadWithCounts;
  /// A counts-and-list pass as asked for: what it reads, and the generations it applies under.
  struct CountsRefresh {
    CountsRequest counts;
    ListRequest list;
    quenvale::Date now;
    std::shared_ptr<std::atomic<bool>> listStarted;
    std::int64_t countsAt = 0;
    std::int64_t listAt = 0;
  };
  /// One counts-and-list pass reads at a time; the passes asked for meanwhile wait as one, the
  /// last one asked for (the generations move with every request, so only it would be applied).
  bool countsRefreshRunning = false;
  std::optional<CountsRefresh> queuedCountsRefresh;
  bool selectAllSent = false;
  std::int64_t selectionLoad = 0;
  /// How many rows the shown list reads, and how many rows of it the quick filter may look at
  /// in one load; both start again with another list.
  std::int64_t listReach = list_query::firstPage;
  std::int64_t filterScan = list_query::lastPage;
  /// The store holds rows (or matches of the quick filter) past those of the list shown.
  Observed<bool> listHasMore{registrar_, false};
  /// A longer read of the shown list is under way: the user reached its end, or the quick
  /// filter looks further down the list for matches to fill what is shown.
  Observed<bool> readingMore{registrar_, false};
  /// Every row read was shown when the list asked for more: its next step of rows is shown as
  /// soon as the longer read arrives (the list asks no more while nothing new comes into view).
  bool rowsAwaitRead = false;
  /// Queries of the list pipeline so far (tests and the performance figures).
  std::int64_t listQueries = 0;
  /// When the last reload of the list was asked for, and what is told of each list load
  /// applied (the benchmarks' breakdown of a list shown).
  std::chrono::steady_clock::time_point listAskedAt;
  std::function<void(const ListLoadTimes&)> listLoadTimed;
  /// The list reads that loads and counts passes of the same list share.
  std::shared_ptr<list_query::SharedReads> sharedListReads = std::make_shared<list_query::SharedReads>();

  // Lookups.
  std::optional<std::int64_t> threadId(std::int64_t rowId);
  std::shared_ptr<RowModel> rowModel(std::int64_t rowId) const;
  std::optional<quenvale::Mailbox> mailbox(std::int64_t id);
  bool isSearching();
  bool isDraftsScope(const quenvale::MailboxScope& scope);
  quenvale::SearchQuery searchQuery();
  /// Shows 200 more rows; at the end of the rows read, reads a longer list when the store has
  /// more.
  void showMoreRows();
  /// Shows the step of rows asked for while a longer read was under way, once it has arrived.
  void showAwaitedRows();
  /// Reads the shown list again twice as long (the quick filter also looking four times as far).
  void loadMoreRows();
  void resetListRowsShown(std::optional<std::int64_t> keeping);
  void revealRow(std::int64_t id);
  /// The member rows of a conversation (one indexed read on the main thread).
  std::vector<quenvale::MessageSummary> loadThreadRows(const quenvale::MessageSummary& head);
  // Requests.
  ListRequest makeListRequest();
  static std::optional<ListKey> listKey(const ListRequest& request);
  static std::string listContext(const ListRequest& request);
  static std::string listPlace(const ListRequest& request);
  bool showsCategories();
  bool isInboxScope(const quenvale::MailboxScope& scope);
  // Reload and application.
  void reloadList(bool keepOrder, std::function<void()> then = {});
  void applyListContent(const ListContent& content, const ListRequest& request, bool keepOrder, bool fresh);
  /// Shows `rows` as the list, as an assignment of `messages` does, with the rows and holders it
  /// lets go of freed on the background executor.
  void replaceListRows(std::vector<quenvale::MessageSummary> rows);
  void refreshThreadRows();
  std::vector<quenvale::MessageSummary> applyPendingFlags(std::vector<quenvale::MessageSummary> rows,
                                                          bool conversations) const;
  std::vector<quenvale::MessageSummary> keepingShownOrder(std::vector<quenvale::MessageSummary> rows) const;
  // Selection.
  void selectedMessageIdsDidChange(const std::set<std::int64_t>& previous);
  void selectionDidChange(const Opt<std::int64_t>& previous);
  void loadSelection();
  Opt<quenvale::Message> loadedMessage();
  // Counts.
  /// Every count of the request; without `slowSmart`, all but those of its slow smart mailboxes.
  static Counts loadCounts(const quenvale::AppDatabase& db, const CountsRequest& request, bool slowSmart = true);
  /// Applies counts read without the slow smart mailboxes, whose shown counts stay until
  /// countSlowSmart replaces them.
  void applyCounts(const Counts& counts);
  /// Counts the slow smart mailboxes one by one off the main thread, showing each count as it
  /// comes while the counts generation `countsAt` is current.
  void countSlowSmart(std::int64_t countsAt, std::vector<std::int64_t> ids);
  /// The background reload after changes the interface did not make; `unread` hears why the
  /// accounts and mailboxes could not be read, when they could not.
  asio::awaitable<void> reloadAfterChanges(std::function<void(const std::exception&)> unread = {});
  // List settings, conversations and folder order (list_state.cpp).
  void toggleThread(const quenvale::MessageSummary& head);
  std::optional<quenvale::Mailbox> mailbox(quenvale::MailboxRole role, std::int64_t accountId);
  /// The number beside a scope in the sidebar.
  std::int64_t messageCount(const quenvale::MailboxScope& scope);
  bool moveFolder(std::int64_t dragged, std::int64_t onto);
  std::optional<std::vector<std::int64_t>> siblingFolderIds(std::int64_t dragged, std::int64_t onto);
  std::optional<int> folderMoveDirection(std::int64_t dragged, std::int64_t onto);
  void pruneFolderOrder();
  // The shown scope (list_state.cpp).
  void selectedScopeDidChange(const Opt<quenvale::MailboxScope>& previous);
  void refreshShownMailboxes();
  /// Pulls one mailbox from the server now (the sync engine's); none: nothing is pulled.
  std::function<void(const quenvale::Mailbox&, const quenvale::Account&)> pullMailboxNow;
  /// Rereads the contact lists (the contacts side); none: nothing to reread.
  std::function<void()> reloadContacts;

  // MARK: Drafts to reopen

  Observed<Opt<ComposeDraft>> draftToReopen{registrar_};
  std::vector<ComposeDraft> draftsToReopen;

  // MARK: Filters and signatures

  Observed<std::vector<quenvale::MailRule>> mailRules{registrar_};
  Observed<quenvale::JunkSettings> junkSettings{registrar_};
  Observed<quenvale::BlockedSettings> blockedSettings{registrar_};
  Observed<std::vector<quenvale::Signature>> signatures{registrar_};
  Observed<std::map<std::int64_t, std::int64_t>> defaultSignatureIds{registrar_};
  Observed<std::map<std::int64_t, std::set<std::int64_t>>> signatureAccountIds{registrar_};

  // MARK: Favourites and sidebar requests

  Observed<std::vector<quenvale::MailboxScope>> favorites{registrar_};
  Observed<std::set<std::string>> hiddenFavorites{registrar_};
  Observed<bool> showAddFavorite{registrar_, false};
  Observed<bool> requestNewSmartMailbox{registrar_, false};
  Observed<bool> requestContacts{registrar_, false};
  Observed<bool> showDuplicateCleaner{registrar_, false};

  // MARK: Addresses seen in mail (known_addresses.cpp)

  /// The people of the stored mail that the address fields complete from, most frequent first
  /// (each address lower-cased, with the name seen most often). Every successful read announces a
  /// change, equal list or not: the address fields listen for it to offer completions as soon as
  /// the addresses arrive.
  Observed<std::vector<quenvale::EmailAddress>> mailAddresses{registrar_};
  /// When the last successful read finished, and whether a read runs now.
  std::optional<quenvale::Date> addressesReadAt;
  bool readingAddresses = false;
  /// A read at most this often, of at most this many correspondents.
  static constexpr Clock::Duration addressesRefreshAge = std::chrono::seconds(300);
  static constexpr std::int64_t knownAddressLimit = 5000;
  /// Called when an address field begins editing: starts a read unless one runs or the last one
  /// finished at most addressesRefreshAge ago. Returns at once.
  void loadKnownAddressesIfNeeded();
  /// Reads the correspondents of the store off the main thread, automated senders left out, and
  /// publishes them on the main thread. A failed read changes nothing but `readingAddresses`, so
  /// the next request reads again.
  static asio::awaitable<void> loadKnownAddresses(std::weak_ptr<AppModel> weak);

  // MARK: Calendar

  Observed<CalendarMode> calendarMode{registrar_, CalendarMode::month};
  Observed<quenvale::Date> calendarDay{registrar_};
  Observed<std::vector<quenvale::CalendarStore::CalendarAccount>> calendarAccounts{registrar_};
  Observed<std::vector<std::string>> calendarAccountOrder{registrar_};
  Observed<std::set<std::string>> hiddenCalendarIds{registrar_};
  Observed<std::set<std::string>> sidebarHiddenCalendars{registrar_};
  Observed<std::map<std::string, quenvale::Invitation::Response>> invitationAnswers{registrar_};
  /// The calendar side (calendar_model.hpp): loaded events, saving, invitations and answers.
  std::shared_ptr<CalendarModel> calendarModel;

  // MARK: AI panel, local API and AI clients

  Observed<bool> aiPanelShown{registrar_, false};
  /// Release notes waiting to be shown (after an update, or asked for from the menu).
  Observed<std::vector<WhatsNew>> whatsNew{registrar_};
  Observed<bool> showAIPanel{registrar_, false};
  Observed<APIState> apiState{registrar_};
  Observed<std::set<std::string>> brokenConnections{registrar_};
  Observed<std::set<std::string>> awaitingFirstUse{registrar_};
  Observed<std::vector<quenvale::APIClient>> apiClients{registrar_};
  Observed<std::vector<quenvale::AuditEntry>> auditEntries{registrar_};
  Observed<std::map<std::string, quenvale::Date>> pairingRefused{registrar_};

  // MARK: Notices, errors and sheets

  Observed<Opt<std::string>> errorMessage{registrar_};
  Observed<Opt<Notice>> notice{registrar_};
  std::vector<Notice> waitingNotices;
  bool reshowingNotice = false;
  Observed<bool> showAddAccount{registrar_, false};
  Observed<bool> addSeveralAccounts{registrar_, false};
  Observed<bool> showWelcome{registrar_, false};

  // MARK: Screenshot presentation

  Observed<bool> screenshotSettings{registrar_, false};
  Observed<bool> screenshotSignatureEditor{registrar_, false};
  Observed<Opt<ComposeDraft>> screenshotCompose{registrar_};

  // MARK: Settings readers (model_settings.cpp)

  /// The stored Boolean; true when the key is missing or holds another kind.
  static bool boolSetting(const Settings& settings, std::string_view key);
  bool boolSetting(std::string_view key) const { return boolSetting(settings(), key); }
  bool aiPanelTools() const { return boolSetting("aiPanelTools"); }
  bool includeRelatedMessages() const { return boolSetting("includeRelatedMessages"); }
  /// Trash unless "searchIncludesTrash" is the Boolean false; junk when "searchIncludesJunk" is
  /// the Boolean true.
  std::set<quenvale::MailboxRole> searchRoles() const;
  CountsRequest countsRequest();
  std::vector<quenvale::MailboxScope> loadFavorites() const;
  void saveFavorites(const std::vector<quenvale::MailboxScope>& favorites);
  /// One stored favourite ("mailbox:12", "smart:3"), or nothing.
  static std::optional<quenvale::MailboxScope> parseFavorite(std::string_view text);
  /// http://127.0.0.1:<apiPort, 8765 below 1>/mcp
  std::string mcpEndpoint() const;
  /// Opens the desktop's online-accounts settings (GNOME Settings' "online-accounts" panel);
  /// false when the settings program is not there (`onlineAccountsMissing` says so).
  static bool openInternetAccounts();
  /// The notice shown when the desktop has no GNOME Settings to open.
  static Notice onlineAccountsMissing();
  int apiPort() const;
  /// Whether a cached list recorded against these removal versions is still valid.
  bool checkMailboxRemovals(const std::map<std::int64_t, std::int64_t>& removals) const;
  static std::vector<quenvale::CalendarStore::CalendarAccount> sortCalendarAccounts(
      std::vector<quenvale::CalendarStore::CalendarAccount> accounts, const std::vector<std::string>& order);
  /// The nesting depth of a folder without a role (0 with a role or without a delimiter).
  static std::int64_t depth(const quenvale::Mailbox& mailbox);

  // Reading, discarding and composing settings (no state of the model is used).
  static bool showPreviewPane(const Settings& s) { return boolSetting(s, "showPreviewPane"); }
  static MarkReadMode markReadMode(const Settings& s);
  static bool selectNextAfterDiscard(const Settings& s) { return boolSetting(s, "selectNextAfterDiscard"); }
  /// True: discarded mail goes to the archive; false: to the trash.
  static bool discardTo(const Settings& s);
  /// True for plain text, false for rich text.
  static bool composeFormatIsPlain(const Settings& s);
  static bool composeSpellcheck(const Settings& s) { return boolSetting(s, "composeSpellcheck"); }
  /// "" when the own address is not copied, else the field ("cc", "bcc" or as stored).
  static std::string composeCopySelf(const Settings& s);
  /// The marked-domain list: "@"-prefixed lower-cased entries; empty while marking is off.
  static std::vector<std::string> composeDomains(const Settings& s);
  static std::int64_t undoSendDelay(const Settings& s);
  static bool quoteOriginal(const Settings& s) { return boolSetting(s, "quoteOriginal"); }
  /// The default alerts of a new event: {60} when "calendarDefaultAlert" is missing or not a
  /// whole number, {} when it is negative, else {value}.
  static std::vector<int> defaultAlerts(const Settings& s);

  // Invitation sequence numbers and calendar helpers.
  /// The SEQUENCE of the next invitation of the event; 0 without an identifier (nothing stored).
  static std::int64_t nextInvitationSequence(Settings& s, const std::optional<std::string>& externalId);
  static std::string occurrenceKey(std::string_view eventId, quenvale::Instant start);
  using CalendarPair =
      std::pair<quenvale::CalendarStore::CalendarAccount, std::vector<quenvale::CalendarStore::CalendarInfo>>;
  static std::map<std::string, std::vector<CalendarPair>> calendarAccountsByTitle(
      const std::vector<CalendarPair>& pairs);

  // MARK: Locations drag text (location_drag.cpp)

  static constexpr std::string_view locationsPrefix = "kestovar-locations:";
  static std::string locationsText(const std::vector<std::int64_t>& locationIds);
  static std::vector<std::int64_t> draggedLocationIds(const std::vector<std::string>& texts);
  /// The question of the permanent-delete alert for `count` messages, and its explanation. The
  /// alert itself (buttons "Delete", destructive and without the Return key, and "Cancel" on
  /// Escape) belongs to the window code.
  static std::string permanentDeleteQuestion(std::int64_t count);
  static std::string permanentDeleteExplanation();

  // MARK: Change callbacks and coalesced reloads (reloads.cpp)

  /// The sync engine's change callback: hops to the main thread and runs syncEngineDidChange
  /// while the model exists.
  std::function<asio::awaitable<void>()> syncChangeCallback();
  /// The account-list sync's change callback (accountListDidChange on the main thread).
  std::function<asio::awaitable<void>(std::vector<quenvale::Account>)> accountListChangeCallback();
  /// At most one reload start per second; a burst costs one delayed reload. A reload is not
  /// started while the last one is still reading: it would overtake it, and when each read
  /// takes longer than the spacing, none would ever be shown. It starts once that one ends.
  void syncEngineDidChange();
  /// Reload starts after sync changes (tests and the performance figures).
  std::int64_t syncReloadStarts() const { return syncReloadStarts_; }
  /// The reload after sync changes: store, counts and list, then the shown conversation, the
  /// change counter, classification, and a selected message whose body was not loaded yet.
  asio::awaitable<void> syncReload();
  void accountListDidChange(const std::vector<quenvale::Account>& changed);
  void reloadSignatures();
  /// The same read off the main thread (background executor); applied only while no newer read
  /// began. A failed read shows none, as above.
  asio::awaitable<void> readSignatures();
  /// Reads them from `db` on the calling thread, each part on its own: one that cannot be read
  /// is empty, the others as stored.
  static SignatureRecords signatureRecords(const quenvale::AppDatabase& db);
  /// Shows records read off the main thread just now: a read begun before is older.
  void showSignatureRecords(SignatureRecords records);
  asio::awaitable<void> startAccountSync();
  asio::awaitable<void> removeDuplicateAccounts();
  /// The contact-address provider given to the sync engine: lower-cased addresses of every card,
  /// empty without permission or when the book cannot be read. Runs on the caller's thread.
  static std::set<std::string> contactAddresses(const ContactAddressSource& book);
  asio::awaitable<void> installContactAddresses(std::shared_ptr<ContactAddressSource> book);
  /// Gives the sync engine its new-mail handler: each list of notices is handed to `post` on the
  /// main thread. The handler holds nothing of the state object.
  /// TODO(shell): `post` is the notification service's postNewMail.
  asio::awaitable<void> installNewMailHandler(std::function<void(std::vector<quenvale::NewMailNotice>)> post);

  // Operations of other subsystems used here, in their first form.
  /// Reads accounts, smart mailboxes and mailboxes, assigning only those that changed. Throws the
  /// first read failure having assigned nothing.
  void reloadAccounts();
  /// The same read off the main thread (background executor); applied only while no newer
  /// reload began.
  asio::awaitable<void> reloadStore();
  void refreshCountsAndList();
  /// One counts-and-list pass: its read, then what of it is still current applied.
  asio::awaitable<void> runCountsRefresh(CountsRefresh pass);
  void loadFilters();
  /// The same read off the main thread; applied only while no newer read began.
  asio::awaitable<void> readFilters();
  /// Counts one running sync and starts the account's pass in a main-thread task.
  void syncAccount(const quenvale::Account& account);
  /// "Get Mail": a sync of every account unless a counted sync runs (never in screenshot mode).
  /// Cloud changes of the account list first, then the engine's full pass, whose issues become
  /// `accountIssues`; then the store, counts and list, older mail and the calendars.
  void syncNow();
  /// The user's Get Mail (toolbar, menu, tray): `syncNow`, and once no sync runs any more, the
  /// notice "Mail is up to date" unless an account has an issue (which shows itself). A sync
  /// already running answers when it ends.
  void getMail();
  /// Replays the queued server changes and publishes how many are still queued.
  asio::awaitable<void> replayQueuedChanges();
  /// Pulls a mailbox the user opened from its server; a failure is dropped.
  asio::awaitable<void> pullOpenedMailbox(quenvale::Mailbox mailbox, quenvale::Account account);

  // MARK: Network (network.cpp)

  /// Watches the network for the life of the model; the first state is reported at once.
  void startNetworkMonitor(std::shared_ptr<NetworkPathSource> source);
  void pathDidChange(bool usable);
  std::shared_ptr<NetworkPathSource> networkMonitor;

  // MARK: Notice and draft queues (queues.cpp)

  void noticeDidChange(const Opt<Notice>& previous);
  void draftToReopenDidChange();

  // MARK: Derived values (derived.cpp)

  std::set<std::string> ownAddresses();
  std::map<std::string, std::int64_t> accountIdsByAddress();
  std::vector<quenvale::Mailbox> orderedMailboxes(std::optional<std::int64_t> accountId);
  void setFavoriteHidden(const std::string& key, bool hidden);
  void addFavorite(const quenvale::MailboxScope& scope);
  /// The stored keys of a set of quick-filter criteria.
  static std::vector<std::string> listFilterKeys(const std::set<ListFilterCriterion>& criteria);
  /// The summary a selection id names (a list row, or the negated id of a thread member).
  std::optional<quenvale::MessageSummary> summary(std::int64_t id);
  /// After a list load: a multi-selection keeps only ids that still name a row.
  void repairMultiSelection();
  /// The summaries of the whole selection: list rows in list order, then thread members.
  std::vector<quenvale::MessageSummary> selectionSummaries();

  // MARK: Many list rows changed in place (list_changes.cpp)

  /// Takes the rows and expanded conversation members with these ids out of the list in place:
  /// the rows left keep their holders, and what leaves is freed away from the main thread.
  void removeListRows(const std::set<std::int64_t>& ids);
  /// Applies `change` in place to each top-level row `which` picks; a changed row's holder shows
  /// its new summary. Returns how many rows changed (none: nothing is announced).
  std::size_t changeListRows(const std::function<bool(const quenvale::MessageSummary&)>& which,
                             const std::function<void(quenvale::MessageSummary&)>& change);
  /// The selection in selectionSummaries' order, each row with its ids, mailbox and states but
  /// without its texts: what moving and marking read, cheap to take for a large selection.
  std::vector<quenvale::MessageSummary> selectionKeys();
  /// Whether a row of the selection (a listed row, or an expanded conversation's member) has one
  /// of these ids; costs the smaller of the two sets.
  bool selectionTouches(const std::set<std::int64_t>& ids);
  /// Finds the rows a move of the whole selection takes, without copying them.
  SelectionSurvey surveySelection();
  /// Takes the rows of a survey made in the same dispatch out of the list (and the selected
  /// members out of their conversations): the rows staying keep their holders, and what leaves is
  /// freed away from the main thread. Copies only the smaller of the rows leaving and staying.
  TakenRows takeSelection(const SelectionSurvey& survey);
  /// The expanded conversations' members without those the selection takes (none when no member
  /// leaves), decided before the rows leave.
  std::optional<std::map<std::int64_t, std::vector<quenvale::MessageSummary>>> membersStaying(
      const SelectionSurvey& survey) const;
  /// How a take of the selection from a long list is cut into main-thread steps.
  struct TakeSteps {
    /// Shorter lists are taken in one step.
    std::size_t minRows = 8192;
    /// Rows copied between looks at the clock, and the main thread's time for one step.
    std::size_t rowsPerCheck = 256;
    std::chrono::microseconds budget{2000};
  };
  /// Takes the rows as takeSelection does, leaving the main loop between steps: the rows staying
  /// are copied with their holders into a new list while the list still shows them all, and the
  /// new list then takes the old one's place in one short step. A change of the list between
  /// steps starts the copy over (after a few, the rows are taken in one step).
  asio::awaitable<TakenRows> takeSelectionInSteps(const SelectionSurvey& survey, TakeSteps steps);
  asio::awaitable<TakenRows> takeSelectionInSteps(const SelectionSurvey& survey) {
    return takeSelectionInSteps(survey, TakeSteps{});
  }
  /// The position in the list now of the row that takeSelection leaves at the survey's position
  /// (none: no row is left, or the survey has no position).
  std::optional<std::size_t> rowLeftAtPosition(const SelectionSurvey& survey);
  /// Work of the list model on the main thread (tests and the figures): full row summaries
  /// copied for a selection, holders made, and rows walked by a full rebuild of the holders.
  struct ListWork {
    std::int64_t summariesCopied = 0;
    std::int64_t holdersMade = 0;
    std::int64_t rowsRebuilt = 0;
  };
  ListWork listWork;
  /// Called at every end of a backfill pass: releases the pass's handle on the main thread.
  static void releaseBackfill(std::weak_ptr<AppModel> model, MainExecutor main);

  /// Ends the program when called off the main thread: code of the state object that services
  /// or other threads can reach checks this first.
  void requireMainThread(const char* where) const;

  /// Spawns `body` on the main executor, detached.
  void spawn(std::function<asio::awaitable<void>()> body);

  // MARK: Start-up, API server and AI clients, accounts, background work, crash reports, sending
  // (initialiser.cpp, api_control.cpp, account_lifecycle.cpp, background.cpp, crash_offer.cpp,
  // conversation_send.cpp, screenshot_scenes.cpp)

  /// The initialiser's steps after the first (create()): services in order, first loads, the
  /// long-lived work, then current(). In screenshot mode it stops after the account-list sync
  /// and starts the screenshot scene instead.
  void initialise(LaunchServices services);
  /// The makers kept for what is made on first use (calendar service, classifier, connectors).
  LaunchServices launch;
  std::optional<quenvale::CredentialStore> credentials;
  std::optional<quenvale::CredentialStore> aiKeys;
  std::shared_ptr<quenvale::ContactBook> contactBook;
  std::shared_ptr<MailServerService> mailServer;
  std::shared_ptr<mailapi::PanelTools> panelTools;
  Observed<std::shared_ptr<LocalAPIService>, NeverEqual> apiServer{registrar_};
  Observed<quenvale::CalendarStore::Access> calendarAccess{registrar_, quenvale::CalendarStore::Access::notDetermined};
  /// The periodic check of every account (holds the model weakly).
  static asio::awaitable<void> checkLoop(std::weak_ptr<AppModel> weak);
  std::shared_ptr<MainWork> checkTask;
  void registerCalendarObserver();

  // Local API server control and pairing.
  static constexpr std::int64_t pairingRefusalSeconds = 600;
  static std::vector<quenvale::APIScope> defaultPairingScopes();
  bool apiEnabled() const;
  void setAPIEnabled(bool enabled);
  asio::awaitable<void> setAPIServerRunning(bool running);
  asio::awaitable<void> startAPIServerAtLaunch();
  LaunchServices::APICallbacks apiCallbacks();
  void apiStateDidChange(const APIState& state);
  void apiClientRejected(const std::string& name);
  /// What a pairing request's asker holds: once it stops waiting (the server's time limit), the
  /// request is withdrawn and its question, if open, taken back. Main thread only.
  struct PairingTicket {
    bool withdrawn = false;
    std::weak_ptr<MainTask<std::optional<std::string>>> question;
  };
  asio::awaitable<std::optional<std::string>> pairingRequest(std::string app,
                                                             std::shared_ptr<PairingTicket> ticket = nullptr);
  /// `question`: the task the answer finishes; a question cancelled meanwhile answers nothing
  /// and records no refusal.
  asio::awaitable<std::optional<std::string>> askToPair(
      std::string app, std::shared_ptr<MainTask<std::optional<std::string>>> question = nullptr);
  /// The asker of a pairing request stopped waiting: nothing is issued for it any more.
  void withdrawPairing(PairingTicket& ticket);
  /// The pairing question open now (one at a time); compared by identity.
  Observed<std::shared_ptr<MainTask<std::optional<std::string>>>> pairingQuestion{registrar_};
  void startScreenshotMode();
  /// At most this many refused app names are remembered, each cut to this many bytes.
  static constexpr std::size_t maxRefusedApps = 32;
  static constexpr std::size_t maxAppNameBytes = 80;

  // AI-connection health and client records.
  /// Answers once the connection is checked and whatever it issued is stored.
  asio::awaitable<bool> checkAIConnection(std::string name, bool quiet);
  std::optional<std::string> storedToken(const quenvale::APIClient& client);
  /// The AI-client secret kept under `name`, read off the main thread (none when unreadable).
  asio::awaitable<std::optional<std::string>> keptSecret(std::string name);
  /// Keeps `token` under `name`, off the main thread; a failure is let go.
  asio::awaitable<void> keepSecret(std::string token, std::string name);
  void markConnectionBroken(const std::string& name);
  void markAwaitingFirstUse(const quenvale::APIClient& client);
  /// Reads the clients and the recent activity off the main thread, after the store writes asked
  /// before, and shows them.
  void refreshAPIClients();
  /// A change of the store asked on the main thread: it runs off it, after every one asked before;
  /// what it leaves (may be empty) then runs on the main thread, when the model is still there.
  using StoreWrite = std::function<std::function<void(AppModel&)>(const quenvale::AppDatabase&)>;
  void writeStore(StoreWrite write);
  /// Runs `write` as writeStore() does and resumes with its result (or what it threw) once done
  /// (defined in off_main.hpp).
  template <class R>
  asio::awaitable<R> storeWritten(std::function<R()> write);
  /// writeStore(), and the clients and the recent activity read and shown after `write`, before
  /// what it leaves runs.
  void writeAPIClients(StoreWrite write);
  /// writeAPIClients() and resumes once what `write` left has run (`write` may be empty: a read).
  asio::awaitable<void> apiClientsWritten(StoreWrite write);
  /// True from a store write's asking until what it leaves has run.
  bool storeWritesPending() const;
  /// Assigns client records and audit entries read by refreshAPIClients or ahead of the start.
  void applyAPIClients(std::vector<quenvale::APIClient> clients, std::vector<quenvale::AuditEntry> entries);
  /// The token an outside assistant is to present, once the store holds its client; none when
  /// no client could be stored.
  asio::awaitable<std::optional<std::string>> connectorToken(std::string name, std::vector<quenvale::APIScope> scopes);
  /// Shown at once; stored in turn, then the clients read after the write are shown (a refused
  /// write shows its error and what the store holds).
  void setScope(quenvale::APIScope scope, bool enabled, const quenvale::APIClient& client);

  // Account lifecycle.
  /// The address is in the store already (as a real account with the same IMAP host).
  class AccountAlreadyAdded : public std::runtime_error {
   public:
    explicit AccountAlreadyAdded(std::string email);
    std::string email;
  };
  asio::awaitable<quenvale::Account> addAccount(quenvale::Account account, std::string password);
  asio::awaitable<quenvale::Account> addAccount(quenvale::Account account, quenvale::OAuthTokens tokens);
  /// Throws AccountAlreadyAdded when the store holds the account's address and host already; read
  /// off the main thread.
  asio::awaitable<void> checkNotAlreadyAdded(quenvale::Account account);
  asio::awaitable<std::optional<quenvale::AccountIssue>> retrySync(quenvale::Account account);
  std::map<std::int64_t, std::shared_ptr<MainTask<std::optional<quenvale::AccountIssue>>>> retries;
  asio::awaitable<void> reauthenticate(quenvale::Account account, std::string password);
  asio::awaitable<void> reauthenticate(quenvale::Account account, quenvale::OAuthTokens tokens);
  void renameAccount(const quenvale::Account& account, std::string fullName, std::string displayName);
  void linkSyncedCalendars();
  /// Mail account id → the calendar-service account record linked to it.
  Observed<std::map<std::int64_t, std::int64_t>> calendarLinks{registrar_};
  /// Adds the mail account's calendars (the calendar work; empty: nothing happens).
  std::function<asio::awaitable<void>(quenvale::Account, bool quiet, bool)> addCalendars;
  void clearIssues(std::int64_t accountId);
  void accountRefresh();

  // Background starts.
  void startClassifier();
  std::shared_ptr<MainWork> classifyTask;
  void startCalendar();
  void startBackfill();
  std::shared_ptr<CalendarAccountsService> calDAV();
  std::shared_ptr<ClassifierService> classifier();
  static asio::awaitable<void> classifyPass(std::weak_ptr<AppModel> weak, std::shared_ptr<MainWork> task);
  /// The older-mail task: one batch per account and cycle while some account has more, each
  /// account left out for the rest of the task once its batch failed.
  static asio::awaitable<void> runBackfillPass(std::weak_ptr<AppModel> weak);
  /// Older messages asked for per account and cycle. Each stored batch is one commit, which
  /// writes every index page its messages touch; content fingerprints and senders come in no
  /// order, so a batch dirties pages all over those indexes whatever its size. At 500 a call a
  /// first backfill of 100,000 realistic messages wrote eight times the final store's size, at
  /// 4,000 under four times, in less time, with about 100 MB more held while a batch is stored
  /// and the next fetched. Those indexes are written whole at every commit, so their writes
  /// shrink with the number of batches: at 8,000 the same backfill wrote a fifth less again, with
  /// less of the writer's time a message and about 30 MB more held at the peak. The inbox is on
  /// screen from the first pass by then. The engine takes the first calls of a run in smaller
  /// batches, doubling up to this one (engine_backfill::firstBatch).
  static constexpr std::int64_t historyBatch = 8000;
  /// The pause after each account's batch (the longer one while the system saves power).
  static constexpr Clock::Duration backfillPause = std::chrono::milliseconds(150);
  static constexpr Clock::Duration backfillPauseSavingPower = std::chrono::milliseconds(800);
  /// Reads the download progress off the main thread and publishes it; a failed read changes
  /// nothing.
  asio::awaitable<void> updateDownloadProgress();
  /// Classification passes that reached the classifier (tests).
  std::int64_t classifierRuns() const { return classifierRuns_; }

  // Crash-report offer.
  void watchCrashReports();
  void offerCrashReport();
  asio::awaitable<void> sendCrashReport(std::vector<std::filesystem::path> reports);
  void mailCrashReport(const std::vector<std::filesystem::path>& reports);
  std::shared_ptr<CrashReportService> crashReports;

  // Conversation context, sending, drafts and notice updates.
  /// What decides a message's conversation beside the store: whether the list groups
  /// conversations, and the mailbox of the selection's first row when related messages kept
  /// elsewhere are left out.
  struct ConversationScope {
    bool byConversation = false;
    std::optional<std::int64_t> onlyMailbox;
  };
  ConversationScope conversationScope();
  /// The messages of `message`'s conversation in `scope`, read from `db` on the calling thread:
  /// the conversation when it holds two or more, else the message alone.
  static std::vector<quenvale::Message> contextMessages(const quenvale::AppDatabase& db,
                                                        const quenvale::Message& message,
                                                        const ConversationScope& scope);
  std::vector<quenvale::Message> contextMessages(const quenvale::Message& message);
  /// A stored message as a window shows it.
  struct StoredMessage {
    /// None when the store holds none of the messages asked for, or the read failed.
    std::optional<quenvale::Message> message;
    /// Its conversation (as contextMessages), when asked for.
    std::vector<quenvale::Message> conversation;
    /// Its attachment records, when asked for (none when they cannot be read).
    std::vector<quenvale::Attachment> attachments;
  };
  struct StoredParts {
    bool conversation = false;
    bool attachments = false;
  };
  /// The first of `ids` the store holds, with the parts asked for, read off the main thread (in
  /// place without a background executor); the conversation in the scope of the moment of the call.
  asio::awaitable<StoredMessage> readStoredMessage(std::vector<std::int64_t> ids, StoredParts parts);
  /// Sends through the mail server; `progress` hears how far it went.
  asio::awaitable<void> performSend(quenvale::OutgoingMessage message, MailServerService::SendProgress progress = {});
  struct DraftLocation {
    std::optional<std::int64_t> uid;
    std::optional<std::int64_t> accountId;
    bool operator==(const DraftLocation&) const = default;
  };
  asio::awaitable<DraftLocation> saveDraft(quenvale::OutgoingMessage message, DraftLocation previous);
  asio::awaitable<std::optional<std::int64_t>> uploadDraft(quenvale::OutgoingMessage message,
                                                           std::optional<std::int64_t> replacing);
  void refreshDrafts(std::int64_t accountId);
  void reopenDraft(ComposeDraft draft);
  void updateNotice(Notice notice);
  /// Starts and stops access to user-picked files around a send or draft save (the desktop's
  /// document portal grants; empty: every file is usable as it is).
  std::function<bool(const std::filesystem::path&)> startFileAccess;
  std::function<void(const std::filesystem::path&)> stopFileAccess;

  // Message operations (message_ops.hpp, attachment_ops.hpp, mail_actions.hpp): made by the
  // initialiser over the list model's sink; the windows call them.
  std::shared_ptr<MessageOps> messageOps;
  std::shared_ptr<AttachmentOps> attachmentOps;
  std::shared_ptr<MailActions> mailActions;
  /// The list model as message operations change it (ModelListSink over this object).
  std::shared_ptr<ListChangeSink> listSink();
  /// Run after a selection load stored its row's message, with the row; and after every
  /// applied refresh of counts and list.
  std::function<void(const quenvale::MessageSummary&)> selectionDidLoad;
  std::function<void()> afterRefresh;
  /// Makes the operations objects (the initialiser's step once the engine exists).
  void makeMessageOperations();

  // Screenshot scenes.
  asio::awaitable<void> applyScreenshotScene();
  Observed<Opt<std::string>> selectedContactId{registrar_};
  /// The image editor a screenshot scene opens.
  Observed<Opt<EditedAttachment>> screenshotImage{registrar_};

  // MARK: Search text, scope titles, favourites and plain state (smart_search.cpp,
  // scope_titles.cpp, favorites.cpp, plain_state.cpp)

  Observed<bool> isInterpreting{registrar_, false};
  /// The search text for which the user chose to search the words as typed.
  Observed<Opt<std::string>> exactWordsText{registrar_};
  /// The interpretation started for the latest text (cancelled, never cleared).
  std::shared_ptr<MainWork> interpretTask;
  bool modelPrewarmed = false;
  /// The on-device reading of everyday-language searches; none: the rules alone.
  std::shared_ptr<quenvale::SmartSearchModel> smartSearch;
  /// The pause in typing before the model is asked, and the time it is given.
  static constexpr Clock::Duration interpretPause = std::chrono::milliseconds(600);
  static constexpr Clock::Duration interpretLimit = std::chrono::seconds(10);
  void searchTextDidChange(const std::string& previous);
  void updateSmartQuery();
  void useExactWords();
  void editSmartFilters();
  /// Whether the query finds at least one message (read off the main thread; a failed read
  /// counts as found).
  asio::awaitable<bool> searchFindsMessages(quenvale::SearchQuery query);

  /// The name of a listed contact container by id (the contacts side fills it); none: unknown.
  std::function<std::optional<std::string>(const std::string&)> contactContainerName;
  /// "Search Results", "Pelwyn" or the title of the selected scope.
  std::string windowTitle();
  std::string title(const quenvale::MailboxScope& scope);
  std::string listSubtitle();
  /// Where a row of a list that mixes mailboxes lies ("Inbox – Work"), or none.
  std::optional<std::string> locationLabel(std::int64_t mailboxId);
  static std::string roleName(quenvale::MailboxRole role);

  /// The built-in favourites in sidebar order: key and English label.
  static const std::vector<std::pair<std::string, std::string>>& builtInFavorites();
  /// What the add-favourite sheet's picker can select.
  struct FavoriteChoice {
    std::optional<std::string> builtIn;
    std::optional<quenvale::MailboxScope> scope;
    bool operator==(const FavoriteChoice&) const = default;
  };
  struct FavoritePickerRow {
    enum class Kind { prompt, divider, header, choice };
    Kind kind = Kind::prompt;
    std::string label;
    std::optional<FavoriteChoice> choice;
    bool operator==(const FavoritePickerRow&) const = default;
  };
  std::vector<FavoritePickerRow> favoritePickerRows();
  /// The sheet's Add: shows a hidden built-in favourite again or adds a mailbox or smart mailbox.
  void addFavoriteChoice(const FavoriteChoice& choice);

  /// The assistant panel's running work and the tool calls waiting for the user's approval, by
  /// the id of their approval card: each waits for its entry to finish with the answer (true:
  /// allowed). Whoever takes an entry out of the map answers it.
  std::shared_ptr<MainWork> aiWork;
  std::map<std::string, std::shared_ptr<MainTask<bool>>> aiApprovalWaiters;
  /// Answers every waiting tool call with a refusal and empties aiApprovalWaiters, then ends every
  /// chat's working last turn (its text so far stays).
  void resumeApprovalWaiters();
  /// The assistant panel's chats and their operations (assistant/panel_chat.hpp); none until the
  /// panel's services are installed.
  std::shared_ptr<ChatPanel> chatPanel;
  /// Ends the running answer at once, network work included (set with chatPanel); without it
  /// aiWork is only asked to stop.
  std::function<void()> stopAIWork;
  /// The panel's chats by chat key (a message id; 0 for the chat about the whole mailbox).
  Observed<std::map<std::int64_t, std::vector<AITurn>>> aiChats{registrar_};
  /// The per-message assistant: its state, its running work, and the message whose question row
  /// is open.
  Observed<Opt<AssistantState>> assistant{registrar_};
  std::shared_ptr<MainWork> assistantWork;
  Observed<Opt<std::int64_t>> assistantAskingId{registrar_};
  void aiPanelShownDidChange(bool previous);
  /// The calendar of the calendar views: `user` with the first weekday of "calendarFirstWeekday"
  /// when that holds 1 to 7.
  quenvale::Calendar viewCalendar(quenvale::Calendar user) const;
  /// What an address field of the compose window shows while empty and names for assistive
  /// technology: no placeholder when it is empty; the label, else the placeholder.
  struct AddressFieldLabels {
    std::optional<std::string> placeholder;
    std::string accessibilityLabel;
    bool operator==(const AddressFieldLabels&) const = default;
  };
  static AddressFieldLabels addressFieldLabels(const std::string& placeholder, const std::string& label);
  /// What an address field's text becomes when its bound text is set: the bound text when the field
  /// shows another one; none when it shows that text already, so the field (its selection, what is
  /// being typed) is left alone.
  static std::optional<std::string> addressFieldUpdate(const std::string& shown, const std::string& bound);
  /// The remind-me reminders (none: no reminders kept).
  std::shared_ptr<MailReminders> reminders;
  /// How often the reminders' clock is renewed (MailReminders::renewal; the interface tests
  /// shorten it).
  Clock::Duration reminderRenewal = std::chrono::seconds(30);
  /// Renews the reminders' clock now and then every `reminderRenewal` while the model lives.
  static asio::awaitable<void> renewReminders(std::weak_ptr<AppModel> weak);

 private:
  static asio::awaitable<void> delayedSyncReload(std::weak_ptr<AppModel> weak, std::weak_ptr<Clock> clock,
                                                 Clock::Monotonic due);
  void startSyncReload();
  asio::awaitable<void> getMailPass();
  /// Counts one running sync down, keeping `isSyncing` equal to `syncsRunning > 0`.
  void syncEnded();
  asio::awaitable<void> deleteLocalDuplicates(std::vector<quenvale::Account> duplicates);

  AppModel(std::shared_ptr<quenvale::AppDatabase> db, Environment environment);
  void readSettings();
  void installAfterActions();

  void installListActions();
  /// Brings the row holders and the entries in step with `messages`; returns the holders of rows
  /// no longer listed.
  std::unordered_map<std::int64_t, std::shared_ptr<RowModel>> rebuildRowModels();
  void startListLoad();
  asio::awaitable<void> runListLoad();
  static asio::awaitable<void> staleRetry(std::weak_ptr<AppModel> weak, Clock::Duration delay, std::int64_t generation);
  template <class R>
  asio::awaitable<R> offMain(std::function<R()> read);
  struct APIClientRecords {
    std::uint64_t read = 0;
    std::vector<quenvale::APIClient> clients;
    std::vector<quenvale::AuditEntry> entries;
  };
  /// `number` is given as the read is asked (on the main thread): a read never replaces one asked
  /// after it, nor a change shown after it was asked.
  static APIClientRecords readAPIClients(const quenvale::AppDatabase& db, std::uint64_t number);
  void showAPIClients(APIClientRecords records);
  static std::weak_ptr<AppModel> current_;
  std::shared_ptr<quenvale::AppDatabase> db_;
  Environment env_;
  std::int64_t syncReloadStarts_ = 0;
  bool syncReloadRunning_ = false;
  bool syncReloadWanted_ = false;
  std::uint64_t reloadStoreGeneration_ = 0;
  std::uint64_t signatureReads_ = 0;
  std::shared_ptr<StoreWriteChain> storeWrites_;
  std::uint64_t apiClientReads_ = 0;
  std::uint64_t apiClientsShown_ = 0;
  std::uint64_t filterReads_ = 0;
  std::int64_t classifierRuns_ = 0;
  std::shared_ptr<CalendarAccountsService> calDAV_;
  std::shared_ptr<ClassifierService> classifier_;
  std::shared_ptr<MainWork> classifierBusy_;
};

}  // namespace kestovar
