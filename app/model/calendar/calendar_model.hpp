#pragma once
// CalendarModel: the calendar side of the state object. It keeps the calendar window's state that
// is loaded rather than chosen (the visible range and its events, today's count, the store's
// access), reads events from the system calendar store and the calendar service, saves new
// events, writes and sends invitation and cancellation mail (iMIP, RFC 6047) and answers
// invitations.
//
// It is made with the state object and lives on its main thread: its observed fields register
// with the state object's registrar, and it holds the state object weakly (the state object keeps
// it). The calendar service runs on its own strand; every call into it is awaited from the main
// thread and resumes there.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app_model.hpp"
#include "core/caldav_client/calendar_service.hpp"
#include "core/calendars/system_calendar_store.hpp"
#include "core/outgoing/outgoing_message.hpp"

namespace kestovar {

/// A span of time [start, end).
struct DateInterval {
  quenvale::Instant start{};
  quenvale::Instant end{};
  bool operator==(const DateInterval&) const = default;
};

class CalendarModel : public std::enable_shared_from_this<CalendarModel> {
 public:
  using Event = quenvale::CalendarStore::Event;
  using NewEvent = quenvale::CalendarStore::NewEvent;
  using CalendarInfo = quenvale::CalendarStore::CalendarInfo;
  using CalendarAccount = quenvale::CalendarStore::CalendarAccount;
  using Access = quenvale::CalendarStore::Access;
  using CalendarStore = quenvale::CalendarStore;
  using Delivery = quenvale::CalDAVService::InvitationDelivery;
  /// The sync engine's send path: submits the message and files it in Sent; throws its failure.
  using Send = std::function<asio::awaitable<void>(quenvale::OutgoingMessage)>;

  struct Services {
    std::shared_ptr<quenvale::SystemCalendarStore> calendar;
    /// The linked CalDAV, Google and Microsoft calendars; none shows no remote calendar.
    std::shared_ptr<quenvale::CalDAVService> calDAV;
    Send send;
    /// The user's calendar: days, weeks and months, and the zone of dates shown in mail.
    quenvale::Calendar userCalendar = quenvale::Calendar::current();
    /// Tells the cloud sync of settings that a settings key was saved ("calendars"); may be empty.
    std::function<void(std::string key)> settingsSaved;
    /// Opens the desktop's online-accounts settings; may be empty.
    std::function<void()> openOnlineAccounts;
  };

  /// Makes the calendar side of `model`, stores it in the state object and installs its reactions
  /// (the visible-events reload and the day's reaction). Call on the main thread.
  static std::shared_ptr<CalendarModel> attach(const std::shared_ptr<AppModel>& model, Services services);

  const Services& services() const { return services_; }

  // MARK: Loaded state

  Observed<DateInterval> visibleRange;
  Observed<std::vector<Event>> visibleEvents;
  Observed<std::int64_t> todayEventCount;
  Observed<Access> calendarAccess;
  /// The occurrence selected in the calendar window (`AppModel::occurrenceKey`).
  Observed<std::optional<std::string>> selectedEventKey;

  // MARK: View state

  /// Moves the centred day by `steps` units of the mode (days, weeks, months).
  void moveCalendar(std::int64_t steps);
  /// The start of each day of the visible range.
  std::vector<quenvale::Instant> visibleDays() const;
  /// The calendars whose events are shown; none means all.
  std::optional<std::vector<std::string>> shownCalendarIds() const;
  /// The events of both stores in [from, to), by start then title; reads stored data only.
  asio::awaitable<std::vector<Event>> loadEvents(quenvale::Instant from, quenvale::Instant to,
                                                 std::optional<std::vector<std::string>> calendarIds);
  std::vector<CalendarInfo> writableCalendars() const;
  /// The writable calendars grouped by account for pickers; accounts of one title are told apart.
  std::vector<CalendarGroup> orderedCalendarAccounts() const;
  std::optional<CalendarGroup> calendarGroup(std::string_view calendarId) const;

  void hideCalendarAccount(const CalendarAccount& account);
  void showCalendarAccount(const std::string& accountId);
  void hideCalendar(const CalendarInfo& calendar);
  void showCalendar(bool shown, const CalendarInfo& calendar);
  void setCalendarShown(const std::string& calendarId, bool visible);

  /// Starts a reload of the range, the accounts and the events; a later reload supersedes it.
  void reloadVisibleEvents();
  /// The reload itself; its result is dropped when a newer one started meanwhile.
  asio::awaitable<void> reloadVisibleEventsNow();
  /// How many reloads have applied their result (tests).
  std::int64_t reloadsApplied() const { return reloadsApplied_; }

  // MARK: Saving events

  /// Writes a new event into its calendar (or the default one) and says who tells the attendees.
  /// Throws InvitationSenderError, CalendarStore::CalendarError and the calendar service's errors.
  asio::awaitable<Delivery> saveEvent(NewEvent event);
  std::optional<std::string> defaultCalendarId() const;
  /// The mail account that sends invitations for events of the calendar; throws
  /// InvitationSenderError when none can be told.
  std::int64_t invitationSender(const std::optional<std::string>& calendarId) const;
  /// Whether `address` appears in `text` as a whole address, not inside a longer one
  /// ("bob@x.test" is not in "jimbob@x.test"); ASCII case ignored.
  static bool containsWholeAddress(std::string_view text, std::string_view address);

  // MARK: Invitation and cancellation mail

  /// Writes the iMIP mail of the stored event text and sends it from the account. Throws
  /// InvitationSenderError (no such account), CalDAVService::WriteError notFound (the text holds no
  /// event to rewrite) and the send path's failure.
  asio::awaitable<void> sendInvitationMail(quenvale::Invitation::Method method, std::string ics, std::string title,
                                           EventDraft draft, std::vector<quenvale::EmailAddress> to,
                                           std::int64_t accountId, quenvale::Invitation::CancelKind cancel);
  /// The message `sendInvitationMail` sends, given the iMIP text already written.
  quenvale::OutgoingMessage invitationMessage(quenvale::Invitation::Method method, std::string imip,
                                              const std::string& title, const EventDraft& draft,
                                              std::vector<quenvale::EmailAddress> to,
                                              const quenvale::Account& account) const;
  /// One row of the details table; empty for an empty value.
  static std::string invitationRow(std::string_view label, std::string_view value);
  /// Text for HTML element content: & < > escaped, line feeds as <br>.
  static std::string escapeHTML(std::string_view text);
  /// The date of a draft as mail shows it: full date, short time unless all day.
  std::string invitationDateText(quenvale::Instant start, bool isAllDay) const;
  /// "Invitations sent" or "Cancellation sent", "Emailed from <address>.".
  void postDeliveryNotice(bool invitationsSent, std::int64_t accountId);

  // MARK: Event drafts (calendar_drafts.cpp)

  /// The visible events that take place on the day of `date`: all-day events first, then by start.
  std::vector<Event> eventsOn(quenvale::Instant date) const;
  /// Which occurrences of a repeating event a change applies to.
  enum class EditScope { thisEvent, all };
  /// The edited draft of one occurrence of a repeating event, while the calendar window asks
  /// whether the change is for that event only or for all of them.
  Observed<std::optional<EventDraft>> editScopeDraft;
  /// Whether saving the draft changes an occurrence of a repeating event that keeps its repetition:
  /// such a change waits for the user's choice of scope.
  static bool asksEditScope(const EventDraft& draft);
  /// The editor's save: a reminder, a new event or a change, then the invitation and cancellation
  /// mail and the notice. False when nothing was saved or an error was shown. Never throws. A
  /// change that asksEditScope without a scope is not saved yet: it waits in editScopeDraft.
  asio::awaitable<bool> saveEventDraft(EventDraft draft, std::optional<EditScope> scope = std::nullopt);
  /// Applies a change to an event of either store and says who tells the attendees; with
  /// `thisEvent`, to the occurrence that starts at the event's occurrence start only.
  asio::awaitable<Delivery> updateEvent(std::string id, NewEvent event, EditScope scope = EditScope::all);
  /// The notes as a web address (http or https) when they are exactly one, else nothing.
  static std::optional<std::string> webLink(std::string_view notes);
  /// The event a draft describes, with these invitees.
  static NewEvent newEvent(const EventDraft& draft, const std::vector<quenvale::EmailAddress>& invitees);

  // MARK: Deleting, moving and duplicating (calendar_events.cpp)

  /// The repeating event whose deletion scope the calendar window asks for.
  Observed<std::optional<Event>> deleteScopeEvent;
  /// Removes the event (all of it without a scope) and mails the cancellation the server leaves
  /// to us; errors go to the error message. Never throws.
  asio::awaitable<void> deleteEvent(Event event, std::optional<CalendarStore::DeleteScope> scope);
  /// Moves the event to another calendar: on its server when it can, else as a copy and a removal
  /// that never cancels a meeting. Never throws.
  asio::awaitable<void> moveEvent(Event event, std::string calendarId);
  /// Moves one occurrence of a series on its calendar server to [start, end), the rest of the
  /// series staying, and mails the invitees that occurrence's new time when the server leaves it
  /// to us. Errors go to the error message. Never throws.
  asio::awaitable<void> moveOccurrence(Event occurrence, quenvale::Instant start, quenvale::Instant end);
  /// A copy at the same times in the same calendar, without repetition, alerts or attendees.
  asio::awaitable<void> duplicateEvent(Event event);
  asio::awaitable<void> removeEvent(Event event, CalendarStore::DeleteScope scope, bool notify, bool keepingMeetings);
  asio::awaitable<void> mailCancellation(quenvale::CalDAVService::Cancellation cancellation, Event event);
  bool eventHasInvitees(const Event& event) const;

  // MARK: Export (calendar_export.cpp)

  /// Writes the event as an iCalendar file for a new message, in this user's private temporary
  /// folder (PrivateFiles); nothing when it cannot be written. The event keeps
  /// its UID, except an occurrence of a series, which leaves as a one-off copy with a fresh UID.
  std::optional<std::filesystem::path> exportEvent(const Event& event);

  // MARK: Occurrences and related mail (calendar_clipboard.cpp)

  /// The shown event whose occurrence key is `selectedEventKey`.
  std::optional<Event> selectedEvent() const;
  /// The next (or previous) occurrence of the event's series within three years, in its calendar.
  asio::awaitable<std::optional<Event>> occurrence(Event event, bool next);
  /// Shows the day of that occurrence with it selected; nothing when there is none.
  asio::awaitable<void> goToOccurrence(Event event, bool next);
  /// Up to three messages whose subject holds the event's title, one per subject and sender, read
  /// off the main thread.
  asio::awaitable<std::vector<quenvale::MessageSummary>> relatedMessages(Event event) const;
  /// The part of an event id that all occurrences of its series share.
  static std::string_view seriesPart(std::string_view eventId);

  // MARK: Clipboard (calendar_clipboard.cpp)

  /// A cut waiting for its paste: the copy is saved first, then the source removed.
  struct PendingCut {
    std::string id;
    Event event;
    bool removing = false;  ///< the removal of the source has started and not failed
    bool pasted = false;    ///< the copy has been saved
    bool operator==(const PendingCut&) const = default;
  };
  Observed<std::optional<Event>> copiedEvent;
  Observed<std::optional<PendingCut>> cut;
  static constexpr const char* meetingCantBeCutText =
      "A meeting with invitees can\u2019t be cut and pasted: they would be told it was cancelled. Change its time "
      "in the event instead.";

  void copyEvent(const Event& event);
  void cutEvent(const Event& event);
  /// Pastes the copied event on the day of `day` at its own time of day; starts the save and
  /// returns at once.
  void pasteEvent(quenvale::Instant day);
  /// The paste's work: saves the copy unless this cut's copy exists already, then removes a cut's
  /// source once. Errors go to the error message. Never throws.
  asio::awaitable<void> finishPaste(NewEvent copy, std::optional<std::string> cutId);
  /// The copy of an event that a move, duplicate or paste saves: no repetition, alerts or attendees.
  static NewEvent copyOf(const Event& event, std::string calendarId);

  // MARK: Linked calendar accounts and access (calendar_links.cpp)

  /// Asks the calendar window for a separate calendar password of this account.
  Observed<std::optional<quenvale::Account>> calendarPasswordAccount;
  /// Asks the main window for the web sign-in that grants this account's calendar access.
  Observed<std::optional<quenvale::Account>> calendarAccessAccount;
  /// Asks the window for the add-calendar sheet.
  Observed<bool> showAddCalendar;

  /// The calendar accounts that come from the calendar service, in the user's order.
  std::vector<CalendarAccount> linkedCalendarAccounts() const;
  /// The linked calendar account of a mail account, when its link is stored and still listed.
  std::optional<CalendarAccount> calendarAccount(std::optional<std::int64_t> mailAccountId) const;
  /// Unlinks the account's calendars (the server's are untouched) and reloads. Never throws.
  void removeLinkedCalendars(const quenvale::Account& account);
  /// Removes an account of the system calendar store that the store lets us remove (one added in
  /// a calendar program), with its calendars, from the store: the desktop's other calendar
  /// programs stop showing it too, and a server's calendars stay. Its ids leave the hidden sets.
  /// Failures go to the error message; reloads in every case. Never throws.
  void removeSystemCalendarAccount(const CalendarAccount& account);
  /// Syncs every linked calendar and reloads when something changed.
  asio::awaitable<void> refreshLinkedCalendars();
  /// Links the mail account's calendars and tells the outcome in one notice (quiet: only what the
  /// user must act on). Reloads the events in every case. Never throws.
  asio::awaitable<void> addCalendars(quenvale::Account account, bool quiet, bool afterSignIn);
  /// Keeps a calendar password of its own for the account and links its calendars with it.
  void saveCalendarPassword(const std::string& password, const quenvale::Account& account);
  /// After a web sign-in for calendar access: checks the grant and the address, then links.
  asio::awaitable<void> finishCalendarSignIn(quenvale::Account account, quenvale::OAuthTokens tokens);
  asio::awaitable<void> requestSystemCalendarAccess();
  /// Posts the notice of a linking's result (or, for a first missing grant, asks for the sign-in).
  void postLinkNotice(const quenvale::CalDAVService::LinkResult& result, const quenvale::Account& account, bool quiet,
                      bool afterSignIn);

  // MARK: Typed event text (calendar_text.cpp)

  struct TypedEvent {
    std::string title;
    quenvale::Instant date{};
    std::optional<double> duration;  ///< seconds, when the phrase names a span
    bool hasTime = false;
    bool operator==(const TypedEvent&) const = default;
  };
  /// Splits a typed line into a title and the first date phrase in it, resolved against `now` in
  /// `calendar`; nothing when the line names no date.
  static std::optional<TypedEvent> parseEventText(std::string_view text, quenvale::Instant now,
                                                  const quenvale::Calendar& calendar);

  // MARK: Answering invitations

  /// What became of a reply mail.
  enum class ReplyOutcome { sent, noOrganizer, notInvited, noAccount, unreadable };
  /// Records the answer (on the calendar server or by a REPLY mail) and says what happened in a
  /// notice or the error message; reloads the events in every case. Never throws.
  asio::awaitable<void> answerInvitation(Event event, quenvale::Invitation::Response response);
  /// Mails the REPLY to the organizer; the outcome says why nothing was sent. Throws the send
  /// path's failure.
  asio::awaitable<ReplyOutcome> mailInvitationReply(Event event, quenvale::Invitation::Response response);
  /// The answers given to invitations by mail, by invitation UID; kept across launches.
  Observed<std::map<std::string, quenvale::Invitation::Response>> invitationAnswers;
  static std::map<std::string, quenvale::Invitation::Response> loadInvitationAnswers(const Settings& settings);
  /// Whether the invitation's meeting is in one of the user's calendars already: its UID in the
  /// system store or in a CalDAV server's writable calendar (wherever its occurrences lie), else
  /// an event of its title less than a minute from its start, unless that event is kept on a
  /// CalDAV server (its UID is another).
  asio::awaitable<bool> isInCalendar(quenvale::Invitation invitation);
  /// Answers an invitation that came in the account's message (`ics` its calendar text): an
  /// accepted or tentative meeting is added to the calendar, then the REPLY is mailed to the
  /// organiser. The status text to show, if any. Never throws.
  asio::awaitable<std::optional<std::string>> replyToInvitation(quenvale::Invitation invitation, std::string ics,
                                                                quenvale::Invitation::Response response,
                                                                std::int64_t accountId);
  /// Takes an organiser's later mail about a meeting already in the user's calendar (the system
  /// store's, or a CalDAV server's through the calendar service) into it, as the message's
  /// invitation bar does for an update: a REQUEST changes the meeting, or the one occurrence it
  /// names; a CANCEL removes the meeting, or that occurrence (and later ones for a range). Only
  /// mail from the meeting's own organiser naming that organiser is followed, and a version older
  /// (lower SEQUENCE) than the one kept changes nothing. `sender` is the message's From address.
  /// Reloads the events after a change. The status text to show; nothing when the text is no
  /// update of a kept meeting. Never throws.
  asio::awaitable<std::optional<std::string>> followInvitation(std::string ics, std::string sender);
  /// The invitation a message carries in its first calendar attachment (a MIME type beginning
  /// "text/calendar" or a name ending ".ics", in attachment order), fetched through the attachment
  /// cache and parsed in the user's calendar; read once per message and kept. None, and nothing
  /// kept, when that attachment has no id or could not be fetched or read as UTF-8 (tried again
  /// next time); none, kept, when its text holds no invitation or is longer than
  /// `invitationTextLimit`. Never throws.
  asio::awaitable<std::optional<quenvale::Invitation>> invitation(std::int64_t messageId,
                                                                  std::vector<quenvale::Attachment> attachments);
  /// The calendar text of a message's kept invitation, as `replyToInvitation` takes it.
  std::optional<std::string> invitationText(std::int64_t messageId) const;
  /// The longest calendar text read for an invitation: a meeting's text is a few kilobytes.
  static constexpr std::uintmax_t invitationTextLimit = 1 << 20;
  /// At most this many messages' invitations, holding at most this many bytes of calendar text,
  /// are kept; the ones read first go first.
  static constexpr std::size_t invitationsKept = 500;
  static constexpr std::size_t invitationBytesKept = 8 << 20;
  /// Takes an attendee's answer received by mail into the organiser's meeting on its calendar
  /// server and reloads the events when it changed something. Errors go to the error message.
  asio::awaitable<bool> applyInvitationReply(std::string replyText);
  /// The REPLY mail of an answer: "Accepted: <title>" to the organiser, its text part naming the
  /// sender, `replyText` as its calendar part.
  static quenvale::OutgoingMessage replyMessage(const quenvale::Account& account, quenvale::EmailAddress organizer,
                                                const std::string& title, quenvale::Invitation::Response response,
                                                std::string replyText, const std::string& address);
  /// The text of a notice that no answer was mailed, for an outcome other than `sent`.
  static std::string unsentAnswerText(ReplyOutcome outcome);
  /// The description of a failure as the error message shows it.
  static std::string errorText(const std::exception& error);

 private:
  CalendarModel(const std::shared_ptr<AppModel>& model, Services services);
  AppModel& model() const;
  template <class T>
  asio::awaitable<T> onService(asio::awaitable<T> operation);
  /// The calendar accounts in the user's order, and the stored links of mail accounts to theirs
  /// (none when they cannot be read: the links known so far stay).
  struct CalendarAccountsRead {
    std::vector<CalendarAccount> accounts;
    std::optional<std::map<std::int64_t, std::int64_t>> links;
  };
  /// Read off the main thread.
  asio::awaitable<CalendarAccountsRead> readCalendarAccounts() const;
  static std::optional<std::map<std::int64_t, std::int64_t>> readCalendarLinks(const quenvale::AppDatabase& db);
  std::optional<quenvale::EmailAddress> organizerOf(std::int64_t accountId) const;
  std::function<void()> requestAction(Observed<std::optional<quenvale::Account>> CalendarModel::*field,
                                      const quenvale::Account& account);
  asio::awaitable<void> deliverInvitations(const EventDraft& draft, const NewEvent& event, Delivery delivery,
                                           const std::vector<quenvale::EmailAddress>& invitees);

  /// An invitation read from a message: none when its text held no invitation.
  struct KeptInvitation {
    std::optional<quenvale::Invitation> invitation;
    std::string ics;
  };
  void keepInvitation(std::int64_t messageId, KeptInvitation kept);

  std::weak_ptr<AppModel> model_;
  Services services_;
  std::map<std::int64_t, KeptInvitation> invitations_;
  std::deque<std::int64_t> invitationOrder_;  ///< the kept message ids, first read first
  std::size_t invitationBytes_ = 0;
  /// Our observation of the system store's writes and of other programs' changes to its sources;
  /// goes with this object.
  std::shared_ptr<void> storeWatch_;
  std::uint64_t reloadGeneration_ = 0;
  std::int64_t reloadsApplied_ = 0;
};

}  // namespace kestovar
