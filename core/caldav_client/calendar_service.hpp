#pragma once
// CalDAVService: the remote calendars of the user's mail accounts. It links a mail account to its
// calendar server (found by discovery), keeps a copy of the calendars and of the raw iCalendar text
// of their events in the store, lists those events for the calendar views without asking any
// server, and writes events back (server first, then the stored row).
//
// An actor: its operations run one at a time on its own strand and are awaited from coroutines.
// While an operation waits for the network (requests run on a small pool of worker threads) other
// operations of the service run; no lock is held across a wait.
//
//   asio::co_spawn(service.executor(), service.syncAll(), asio::detached);
//
// Identifiers handed out: calendar accounts "caldav-account:ID", calendars "caldav:ID", event
// occurrences "caldav:ROWID:STARTSECONDS". Everything without the "caldav:" prefix belongs to
// the system calendar store, not to this service.
//
// Google and Microsoft calendar accounts are recognised by their stored server (the web APIs' base
// addresses) and reached through their web clients with the account's OAuth access token: Google's
// from the credential resolver, Microsoft Graph's obtained here from the account's refresh token
// and kept in memory (`graphTokens`). A client is made for each use and dropped afterwards.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/accounts/oauth.hpp"
#include "core/caldav_client/caldav_client.hpp"
#include "core/calendar_web/google_calendar_client.hpp"
#include "core/calendar_web/microsoft_calendar_client.hpp"
#include "core/icalendar/calendar_object.hpp"
#include "core/model/account.hpp"
#include "core/store/app_database.hpp"

namespace quenvale {

/// How one calendar account is reached: a CalDAV server, Google Calendar or Microsoft Graph.
struct CalendarConnection {
  enum class Kind { calDAV, google, microsoft };
  Kind kind = Kind::calDAV;
  /// The client of a CalDAV account.
  std::optional<CalDAVClient> client;
  /// The calendar home collection of a CalDAV account.
  std::string home;
  /// The client of a Google account.
  std::optional<GoogleCalendarClient> google;
  /// The client of a Microsoft account.
  std::optional<MicrosoftCalendarClient> microsoft;

  bool isWebAPI() const { return kind != Kind::calDAV; }

  // Reads (blocking), through whichever client the account has.

  /// The account's calendars (for CalDAV, those of the home collection).
  std::vector<CalDAVCalendar> calendars() const;
  /// The events of a calendar overlapping [from, to).
  std::vector<CalDAVObject> objects(std::string_view calendarURL, Instant from, Instant to) const;

  // The write primitives (blocking). They throw the client's errors unchanged.

  /// Stores a new event in the calendar at `calendarURL`: a fresh lower-case UUID as UID and as
  /// resource name, written only if no such resource exists.
  CalDAVObject create(const CalendarStore::NewEvent& event, std::string_view calendarURL,
                      const Calendar& calendar) const;
  /// Rewrites the stored text for an edit (sequence raised by one) and stores it only while the
  /// server still holds the stored entity tag.
  CalDAVObject update(const CalendarStore::NewEvent& event, const CalDAVObject& stored, std::string_view calendarURL,
                      const Calendar& calendar) const;
  void remove(std::string_view url, const std::optional<std::string>& ifMatch) const;
};

class CalDAVService {
 public:
  /// The secret stored under a key (a mail password, a calendar password), or nothing. A failure
  /// of the secret store is thrown.
  using SecretReader = std::function<std::optional<std::string>(const std::string& key)>;

  /// What the service needs to reach Google and Microsoft calendars.
  struct WebAccess {
    /// The account's current OAuth tokens: the credential resolver's step (stored tokens loaded,
    /// refreshed near expiry); nothing for an account without. Failures are thrown.
    std::function<std::optional<OAuthTokens>(const Account&)> tokens;
    /// Drops the resolver's cached tokens under an account key.
    std::function<void(const std::string& accountKey)> forgetTokens;
    /// The Microsoft registration Graph tokens are obtained from; none without a client identifier.
    std::optional<OAuthProvider> microsoftProvider;
    /// The APIs' base addresses (tests point them at their loopback server).
    std::string googleBase = GoogleCalendarClient::defaultBase;
    std::string graphBase = MicrosoftCalendarClient::defaultBase;
    webcal::Limits limits;
    NowFunction now = systemNow;
  };

  struct Options {
    /// DNS resolver and confirmed hosts for discovery and for noticing a moved server.
    CalDAVClient::DiscoveryOptions discovery;
    /// The calendar of the user: time zone for floating times and all-day events.
    Calendar calendar = Calendar::current();
    WebAccess web{};
  };

  /// The outcome of linking a mail account's calendars.
  struct LinkResult {
    enum class Kind { added, alreadyOnDevice, notFound, needsAccess, unsupported };
    Kind kind = Kind::notFound;
    int calendarCount = 0;  ///< `added`
    std::string existing;   ///< `alreadyOnDevice`: the caller's text
    bool operator==(const LinkResult&) const = default;
  };

  /// The error of the write operations.
  class WriteError : public std::runtime_error {
   public:
    enum class Kind { readOnly, notFound, occurrenceNotFound, meetingCantMove, changedWhileMoving };
    explicit WriteError(Kind kind);
    Kind kind() const { return kind_; }
    /// The description shown to the user, in the user's language.
    std::string userDescription() const;
    static const char* englishText(Kind kind);
    bool operator==(const WriteError& other) const { return kind_ == other.kind_; }

   private:
    Kind kind_;
  };

  /// How the attendees of an added or changed event are told.
  struct InvitationDelivery {
    enum class Kind { mail, none, server };
    Kind kind = Kind::none;
    /// `mail`: the account to send from, the event text to send, the addresses to send a cancellation.
    std::int64_t accountId = 0;
    std::optional<std::string> ics;
    std::vector<EmailAddress> removed;
    bool operator==(const InvitationDelivery&) const = default;
  };

  /// A cancellation the application must mail to the attendees.
  struct Cancellation {
    std::int64_t accountId = 0;
    std::string ics;
    std::vector<EmailAddress> attendees;
    Invitation::CancelKind kind;
    bool operator==(const Cancellation&) const = default;
  };

  /// What a write works on.
  struct Target {
    CalendarConnection backend;
    std::string base;  ///< the calendar collection
    std::int64_t rowId = 0;
    Account account;
    bool isGoogleOrMicrosoft = false;
  };

  static constexpr std::string_view calendarPrefix = "caldav:";
  static constexpr std::string_view accountPrefix = "caldav-account:";
  /// True for calendar and event identifiers of this service (exact, case-sensitive prefix).
  static bool isCalDAV(std::string_view identifier);
  /// The secret-store key of a calendar password kept apart from the mail password.
  static std::string calendarCredentialKey(const Account& account);
  /// The OAuth scopes an account needs for its calendars (Google or Microsoft); empty for others.
  static std::vector<std::string> calendarScopes(const Account& account);
  /// The row id of a calendar identifier.
  static std::optional<std::int64_t> calendarRowId(std::string_view identifier);
  /// The row id and, for an occurrence, its start in seconds since 1970, of an event identifier.
  struct EventReference {
    std::int64_t rowId = 0;
    std::optional<double> occurrenceStart;
  };
  static std::optional<EventReference> eventReference(std::string_view identifier);
  /// From one year before `date` to two years after it.
  static std::pair<Instant, Instant> syncWindow(Instant date, const Calendar& calendar);

  /// `session` carries every request of the clients the service makes (a session of its own, keeping
  /// bodies up to 64 MB, when null); `executor` runs the service's strand.
  CalDAVService(std::shared_ptr<AppDatabase> db, SecretReader secrets, std::shared_ptr<const HTTPSession> session,
                asio::any_io_executor executor, Options options);
  CalDAVService(std::shared_ptr<AppDatabase> db, SecretReader secrets, std::shared_ptr<const HTTPSession> session,
                asio::any_io_executor executor);
  ~CalDAVService();
  CalDAVService(const CalDAVService&) = delete;
  CalDAVService& operator=(const CalDAVService&) = delete;

  /// The strand on which the operations run.
  const asio::strand<asio::any_io_executor>& executor() const { return strand_; }

  // MARK: Clients and backends

  /// The CalDAV client of a password account: the calendar password, else the mail password.
  std::optional<CalDAVClient> client(const Account& account) const;
  /// The Google client of an OAuth Gmail account whose tokens grant the calendar scope.
  asio::awaitable<std::optional<GoogleCalendarClient>> googleClient(Account account);
  /// The Graph client of an OAuth Outlook account: a Graph token for the calendar scope, reused
  /// while it has two minutes left, else obtained with the account's refresh token. Nothing when
  /// calendar consent is missing or the grant is no longer valid.
  asio::awaitable<std::optional<MicrosoftCalendarClient>> microsoftClient(Account account);
  /// The backend of a stored calendar account; nothing when it cannot be reached.
  asio::awaitable<std::optional<CalendarConnection>> backend(CalDAVAccountRecord record, Account account);
  /// Forget the account's cached tokens (after the user granted calendar access again).
  asio::awaitable<void> tokensChanged(Account account);
  /// The Graph tokens obtained so far, by account key.
  const std::map<std::string, OAuthTokens>& graphTokens() const { return graphTokens_; }

  // MARK: Linking

  using AlreadyOnDevice = std::function<std::optional<std::string>(const std::vector<std::string>& titles)>;
  asio::awaitable<LinkResult> link(Account account, AlreadyOnDevice alreadyOnDevice);
  void unlink(std::int64_t accountId) const;
  bool isLinked(std::int64_t accountId) const;
  /// Links the account again when the DNS of its mail domain names another server host; once per
  /// account while the service lives. Never throws.
  asio::awaitable<std::optional<CalDAVAccountRecord>> relinkIfMoved(CalDAVAccountRecord record, Account account);
  /// Whether `stored`'s host is none of the candidates' hosts (false without candidates).
  static bool serverMoved(std::string_view stored, const std::vector<std::string>& candidates);

  // MARK: Sync and listing

  bool syncing() const { return syncing_; }
  /// Refreshes one calendar account: its calendar list, then the events of every calendar whose
  /// change tag moved. True when something was stored. Never throws.
  asio::awaitable<bool> sync(CalDAVAccountRecord record);
  /// `sync` for every calendar account; false at once while a pass runs.
  asio::awaitable<bool> syncAll();
  /// The calendar accounts with their calendars, for the sidebar.
  std::vector<CalendarStore::CalendarAccount> calendarAccounts() const;
  /// The occurrences in [from, to) of the stored events of the given calendars (all when absent),
  /// sorted by start, then title. Reads only the store.
  asio::awaitable<std::vector<CalendarStore::Event>> events(Instant from, Instant to,
                                                            std::optional<std::vector<std::string>> calendarIds);
  /// The events of one stored row's occurrences in [from, to), as `events` makes them.
  static std::vector<CalendarStore::Event> occurrenceEvents(const CalDAVEventRecord& row, const CalendarObject& object,
                                                            const CalendarStore::CalendarInfo& calendar, Instant from,
                                                            Instant to, const Calendar& userCalendar);
  /// Sorts as `events` does: by start, then title, stable.
  static void sortEvents(std::vector<CalendarStore::Event>& events);

  // MARK: Writes (server first, then the stored row)

  asio::awaitable<Target> target(std::int64_t calendarRowId);
  /// Decides how the attendees are told; may set the event's `clientSchedules`.
  asio::awaitable<InvitationDelivery> invitationDelivery(CalendarStore::NewEvent& event, const Target& target,
                                                         std::vector<EmailAddress> removed);
  asio::awaitable<InvitationDelivery> add(CalendarStore::NewEvent event, std::string calendarId);
  asio::awaitable<InvitationDelivery> update(std::string eventId, CalendarStore::NewEvent event);
  /// Moves one occurrence of a series on its CalDAV server to [start, end): a changed occurrence
  /// (RECURRENCE-ID, RFC 5545 3.8.4.4) is written beside the series, which keeps its other
  /// occurrences. For a meeting the delivery's text holds that occurrence alone, to be mailed as
  /// its REQUEST. Throws WriteError (notFound, occurrenceNotFound for a single event or an
  /// all-day series, readOnly).
  asio::awaitable<InvitationDelivery> moveOccurrence(std::string eventId, Instant start, Instant end);
  /// Changes one occurrence of a series only, as moveOccurrence does, to the event's start and end
  /// with its title, location and notes (an absent location or notes text leaves none); the
  /// series and its other occurrences stay. Throws as moveOccurrence.
  asio::awaitable<InvitationDelivery> updateOccurrence(std::string eventId, CalendarStore::NewEvent event);
  /// The text of a changed occurrence that replaces the series' own values for it.
  struct OccurrenceText {
    std::string title;
    std::optional<std::string> location;
    std::optional<std::string> notes;
  };
  /// Moves an event within one CalDAV account on the server; false when the caller must copy and
  /// delete instead. Throws WriteError::meetingCantMove for a meeting that cannot be moved so.
  asio::awaitable<bool> move(std::string eventId, std::string destinationCalendarId, std::set<std::string> addresses);
  /// Records the user's answer in a stored invitation; true when the server tells the organizer.
  asio::awaitable<bool> respond(std::string eventId, Invitation::Response response, std::set<std::string> addresses);
  /// Records an attendee's answer received by mail (an iTIP REPLY, RFC 5546 3.2.3) in the stored
  /// event it answers and on its server. Only a meeting that one of `addresses` organises takes
  /// it, only from one of its attendees, only with ACCEPTED, TENTATIVE or DECLINED, and only when
  /// the answer is not older than the event (its SEQUENCE). True when the event changed.
  asio::awaitable<bool> applyReply(std::string replyText, std::set<std::string> addresses);
  /// Deletes one occurrence, it and the following ones, or the whole event; gives the cancellation
  /// the application must mail, if any.
  asio::awaitable<std::optional<Cancellation>> deleteEvent(std::string eventId, CalendarStore::DeleteScope scope,
                                                           bool notify, std::set<std::string> addresses,
                                                           bool keepingMeetings);

  // MARK: Meetings kept as their organiser sent them

  /// A stored event of a CalDAV server's calendar that can be changed.
  struct StoredObject {
    std::string eventId;     ///< "caldav:ROWID"
    std::string calendarId;  ///< "caldav:ID"
    std::string ics;
    bool operator==(const StoredObject&) const = default;
  };
  /// Stores a whole iCalendar object as it stands (its UID, repetition and changed occurrences
  /// kept, so that later mail about it finds it) as a new resource of the calendar; the new
  /// event's id. Nothing for a Google or Microsoft calendar, which take no text of ours: the
  /// caller saves a plain event there. Throws WriteError (notFound, readOnly) and the client's
  /// errors.
  asio::awaitable<std::optional<std::string>> addObject(std::string calendarId, std::string ics);
  /// The event whose series has this UID in a writable calendar of a CalDAV server (Google and
  /// Microsoft keep their own copies of the meetings mailed to the user); the first stored.
  std::optional<StoredObject> objectWithUID(std::string_view uid) const;
  /// Whether the calendar is one whose events objectWithUID finds: a writable calendar of a
  /// CalDAV server (not Google's or Microsoft's).
  bool keepsMeetingTexts(std::string_view calendarId) const;
  /// Writes a whole new text of a stored event on its CalDAV server, while the server still holds
  /// the stored entity tag, then into the store. Throws WriteError and the client's errors.
  asio::awaitable<void> replaceObject(std::string eventId, std::string ics);
  /// Deletes a stored event of a CalDAV server (one still holding the stored entity tag) and its row.
  asio::awaitable<void> removeObject(std::string eventId);

  // MARK: Questions about stored events (any thread)

  std::optional<std::string> ics(std::string_view eventId) const;
  std::optional<std::int64_t> accountId(std::string_view calendarId) const;
  bool hasInvitees(std::string_view eventId) const;

 private:
  asio::awaitable<InvitationDelivery> writeOccurrence(std::string eventId, Instant start, Instant end,
                                                      std::optional<OccurrenceText> own);
  struct ParsedEvent;
  static std::shared_ptr<ParsedEvent> parseRow(const CalDAVEventRecord& row, const Calendar& calendar);
  std::optional<std::string> calendarSecret(const Account& account) const;
  GoogleCalendarClient::Options googleOptions() const;
  MicrosoftCalendarClient::Options graphOptions() const;
  /// Forgets a Graph token the API refused (revoked before its expiry), so the next use gets another.
  void noteFailure(const std::exception_ptr& failure, const Account& account);
  template <class F>
  auto blocking(F work) -> asio::awaitable<decltype(work())>;
  /// A stored event of a CalDAV server and the client that writes its calendar (on the strand).
  struct WritableObject {
    CalDAVEventRecord row;
    std::int64_t rowId = 0;
    CalDAVClient client;
  };
  asio::awaitable<WritableObject> writableObject(const std::string& eventId);

  std::shared_ptr<AppDatabase> db_;
  SecretReader secrets_;
  std::shared_ptr<const HTTPSession> session_;
  Options options_;
  asio::strand<asio::any_io_executor> strand_;
  std::unique_ptr<asio::thread_pool> workers_;
  bool syncing_ = false;
  std::set<std::int64_t> serverChecked_;
  std::map<std::string, OAuthTokens> graphTokens_;
  /// Parsed stored events by row id, reused while the row's entity tag and text are unchanged,
  /// with the events of the range last listed.
  std::map<std::int64_t, std::shared_ptr<ParsedEvent>> parsed_;
};

}  // namespace quenvale
