#pragma once
// Small value types of the application model that cross between its operations, or between the
// main thread and background reads: count requests and results, attachments fetched for a
// forward, the outcome of an undo-able send, the draft of an event being edited, the calendar
// picker's sections, and the model's own errors.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/icalendar/calendar_store.hpp"
#include "core/model/email_address.hpp"
#include "core/model/mailbox_scope.hpp"
#include "core/model/message_location.hpp"

namespace kestovar {

/// What a count reload reads, snapshotted on the main thread.
struct CountsRequest {
  std::vector<std::int64_t> accountIds;
  /// Smart mailboxes counted among the unread copies (quick reads).
  std::vector<std::int64_t> smartIds;
  /// Smart mailboxes whose conditions read what the unread copies do not hold (recipients, flags,
  /// attachments, dates): counted location by location, after the rest.
  std::vector<std::int64_t> slowSmartIds;
  std::vector<std::int64_t> inboxIds;
  bool primaryOnly = true;
};

/// The result of one count reload, applied on the main thread.
struct Counts {
  std::map<std::int64_t, std::int64_t> unread;
  std::vector<quenvale::FlagColor> flagColors;
  std::unordered_map<quenvale::MailboxScope, std::int64_t> smart;
  /// The slow smart mailboxes left out of `smart`, counted after the rest.
  std::vector<std::int64_t> slowSmartIds;
};

/// The attachments of an original message copied for a forward, and those that could not be.
struct OriginalAttachments {
  std::int64_t messageId = 0;
  std::vector<std::filesystem::path> files;
  /// Record ids of the attachments not obtained; -1 for a record without an id.
  std::vector<std::int64_t> failed;
  /// Their file names, position by position.
  std::vector<std::string> failedNames;

  bool operator==(const OriginalAttachments&) const = default;
};

enum class SendOutcome { sent, savedToDrafts, undone, notSaved };

enum class CalendarMode { day, week, month };
std::string_view rawValue(CalendarMode mode);
/// "day", "week" or "month" exactly; anything else gives nothing.
std::optional<CalendarMode> calendarModeFromRaw(std::string_view text);

enum class MarkReadMode { whenOpened, afterDelay, manually };

/// The quick filters of the message list; each is stored and requested under its name.
enum class ListFilterCriterion { unread, flagged, toMe, ccMe, vip, attachments, today };
std::string_view rawValue(ListFilterCriterion criterion);
/// The criterion whose name is exactly `text`, or nothing.
std::optional<ListFilterCriterion> listFilterCriterionFromRaw(std::string_view text);

/// The editable form of an event or reminder.
struct EventDraft {
  enum class Kind { event, reminder };
  static std::string_view rawValue(Kind kind);
  /// "event" or "reminder" exactly; anything else gives nothing.
  static std::optional<Kind> kindFromRaw(std::string_view text);

  Kind kind = Kind::event;
  std::string title;
  quenvale::Instant start{};
  quenvale::Instant end{};
  bool isAllDay = false;
  std::optional<std::vector<int>> alerts;
  quenvale::CalendarStore::Repeat repeats = quenvale::CalendarStore::Repeat::never;
  std::string location;
  std::string invitees;
  std::optional<std::string> calendarId;
  std::optional<std::string> reminderListId;
  std::string notes;
  bool hasDueDate = true;
  std::optional<std::string> editingId;
  bool sendInvitations = false;
  std::vector<quenvale::EmailAddress> existingAttendees;
  std::optional<std::string> repeatRule;
  std::optional<quenvale::CalendarStore::Repeat> originalRepeats;
  std::optional<quenvale::Instant> occurrenceStart;

  /// A new draft for a chosen time: `alerts` is the default alert list of the calendar settings.
  static EventDraft newDraft(quenvale::Instant start, quenvale::Instant end, bool isAllDay, std::vector<int> alerts);
  /// The draft of an existing event (or of the occurrence of it that starts at `event.start`).
  static EventDraft fromEvent(const quenvale::CalendarStore::Event& event);
  /// Whether an edited draft shows the same event as `other`: title, start, end, all-day flag,
  /// location, invitees, calendar, notes, repetition and alerts. The other fields do not count.
  bool sameContent(const EventDraft& other) const;

  bool operator==(const EventDraft&) const = default;
};

/// The calendar's sending account could not be chosen.
struct InvitationSenderError : std::runtime_error {
  InvitationSenderError();
};

/// An account with the same address and IMAP host is already in the application.
struct AccountAlreadyAdded : std::runtime_error {
  explicit AccountAlreadyAdded(std::string email);
  std::string email;
};

/// One section of the calendar picker.
struct CalendarGroup {
  std::string id;
  std::string title;
  std::string icon;
  std::vector<quenvale::CalendarStore::CalendarInfo> calendars;
};

/// The members of a list kept as one text setting: the text split at line feeds, empty lines dropped.
std::vector<std::string> splitLines(std::string_view text);

}  // namespace kestovar

template <>
struct std::hash<kestovar::OriginalAttachments> {
  std::size_t operator()(const kestovar::OriginalAttachments& value) const noexcept;
};
