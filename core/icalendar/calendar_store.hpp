#pragma once
// The calendar values shared by the calendar backends, the calendar service and the calendar
// views: repeat choices, an event to create or the new state of one to change, deletion scopes,
// events as the views show them and calendars as the sidebar lists them. The backends
// themselves (system calendar store, Google, Microsoft) live elsewhere; these are plain values.

#include <concepts>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/icalendar/time_zone.hpp"
#include "core/model/email_address.hpp"

namespace quenvale {

/// A value that is never changed once made and that copies share: copying one copies a pointer.
/// The occurrences of one event carry its title, notes and people this way, so that a listing
/// costs the event's own size once, not once per occurrence. Reads like the value it holds.
template <class T>
class SharedValue {
 public:
  SharedValue() = default;
  /// A value of its own, made from anything `T` is made from (a text, nullopt...).
  template <class U>
  requires(!std::same_as<std::remove_cvref_t<U>, SharedValue>) && std::constructible_from<T, U&&> SharedValue(U&& value)
      : value_(std::make_shared<const T>(std::forward<U>(value))) {}
  /// A value owned by something else, such as a field of a parsed event (an aliasing pointer).
  explicit SharedValue(std::shared_ptr<const T> value) : value_(std::move(value)) {}

  const T& get() const { return value_ ? *value_ : empty(); }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }
  operator const T&() const { return get(); }
  /// Both hold the very same value, not merely equal ones.
  bool sharesWith(const SharedValue& other) const { return value_ == other.value_; }

  friend bool operator==(const SharedValue& a, const SharedValue& b) {
    return a.value_ == b.value_ || a.get() == b.get();
  }
  template <class U>
  requires(!std::same_as<U, SharedValue>) && requires(const T& t, const U& u) {
    { t == u } -> std::convertible_to<bool>;
  }
  friend bool operator==(const SharedValue& a, const U& b) { return a.get() == b; }

 private:
  static const T& empty() {
    static const T value{};
    return value;
  }
  std::shared_ptr<const T> value_;
};

struct CalendarStore {
  /// The plain repeat choices.
  enum class Repeat { never, daily, weekly, monthly, yearly };

  static const char* rawValue(Repeat repeat);
  /// "never", "daily", "weekly", "monthly" or "yearly"; anything else gives no value.
  static std::optional<Repeat> repeatFromRaw(std::string_view raw);

  /// An event to create, or the new state of an event to change.
  struct NewEvent {
    std::string title;
    Instant start{};
    Instant end{};
    bool isAllDay = false;
    std::optional<std::string> location;
    std::optional<std::string> notes;
    std::optional<std::string> url;
    std::optional<std::string> calendarId;
    /// Minutes before the start; absent means "leave the stored alerts as they are".
    std::optional<std::vector<int>> alerts;
    Repeat repeats = Repeat::never;
    std::vector<EmailAddress> attendees;
    std::optional<EmailAddress> organizer;
    /// The attendees are to be told of this change.
    bool notifyAttendees = true;
    /// An edit of a repeating event applies to the whole series and keeps its repetition.
    bool keepsRecurrence = false;
    /// The start, as shown, of the occurrence from which the user made the edit.
    std::optional<Instant> occurrenceStart;
    /// The application, not the server, delivers the invitations.
    bool clientSchedules = false;

    NewEvent() = default;
    /// The first alert, or absent when there is none.
    std::optional<int> alertMinutes() const;
    /// Absent clears `alerts` (absent, not empty); a value makes them that one alert.
    void setAlertMinutes(std::optional<int> minutes);
    /// `alerts` is the given list, or a one-element list of `alertMinutes` when only that is given.
    NewEvent(std::string title, Instant start, Instant end, bool isAllDay, std::optional<std::string> location,
             std::optional<std::string> notes, std::optional<std::string> url, std::optional<std::string> calendarId,
             std::optional<int> alertMinutes, std::optional<std::vector<int>> alerts, Repeat repeats);

    bool operator==(const NewEvent&) const = default;
  };

  /// Which part of a repeating event a deletion removes.
  enum class DeleteScope { thisEvent, futureEvents, all };

  /// An event as the calendar views show it, common to all backends. The texts that come from the
  /// event or its calendar are shared by all occurrences listed from them.
  struct Event {
    std::string id;
    SharedValue<std::string> title;
    Instant start{};
    Instant end{};
    bool isAllDay = false;
    SharedValue<std::optional<std::string>> location;
    SharedValue<std::optional<std::string>> notes;
    SharedValue<std::optional<std::string>> url;
    std::string calendarId;
    SharedValue<std::string> calendarTitle;
    SharedValue<std::string> colorHex;
    SharedValue<std::optional<std::string>> organizer;
    SharedValue<std::vector<std::string>> attendees;
    SharedValue<std::vector<std::string>> attendeeEmails;
    SharedValue<std::optional<std::string>> organizerEmail;
    SharedValue<std::map<std::string, std::string>> attendeeStatuses;  ///< lower-cased address to status
    std::optional<std::string> externalId;
    bool isRecurring = false;
    std::optional<Repeat> repeats;
    std::optional<std::string> repeatRule;
    bool canEndSeries = false;
    std::optional<std::string> myEmail;
    std::optional<TimeZone> timeZone;
    std::optional<std::vector<int>> alerts;

    /// Whether someone else organises the event and one of `ownAddresses` (lower-cased by the
    /// caller; `myEmail` counts too) is invited to it.
    bool isInvitation(const std::set<std::string>& ownAddresses) const;
    /// The participation status of the first own address among the attendees, or absent.
    std::optional<std::string> answer(const std::set<std::string>& ownAddresses) const;

    bool operator==(const Event&) const = default;
  };

  /// One calendar as the views list it.
  struct CalendarInfo {
    std::string id;
    std::string title;
    std::string source;
    std::string sourceId;
    std::string colorHex;
    bool isWritable = false;

    bool operator==(const CalendarInfo&) const = default;
  };

  /// The calendars of one account as the sidebar lists them.
  struct CalendarAccount {
    std::string id;
    std::string title;
    std::vector<CalendarInfo> calendars;
    std::string detail;
    std::string icon;
    std::string systemTitle;
    /// Whether the store lets this program remove the account (one added in a calendar program,
    /// not one of the desktop's online accounts).
    bool removable = false;

    bool operator==(const CalendarAccount&) const = default;
  };

  /// A list that reminders (to-dos) can be added to.
  struct ReminderList {
    std::string id;
    std::string title;
    std::string colorHex;

    bool operator==(const ReminderList&) const = default;
  };

  /// Whether the application may use the system calendar store.
  enum class Access { granted, denied, notDetermined };

  /// The colour of a calendar that has none of its own.
  static constexpr const char* defaultColorHex = "#3478F6";

  /// The failures of writing to the system calendar store that the application words itself.
  class CalendarError : public std::runtime_error {
   public:
    enum class Kind { noAccess, noWritableCalendar, notFound };
    explicit CalendarError(Kind kind);
    static CalendarError noAccess() { return CalendarError(Kind::noAccess); }
    static CalendarError noWritableCalendar() { return CalendarError(Kind::noWritableCalendar); }
    static CalendarError notFound() { return CalendarError(Kind::notFound); }

    Kind kind() const { return kind_; }
    /// The description shown to the user, in the user's language.
    std::string userDescription() const;
    static const char* englishText(Kind kind);

    bool operator==(const CalendarError& other) const { return kind_ == other.kind_; }

   private:
    Kind kind_;
  };
};

}  // namespace quenvale
