#pragma once
// The application's one door to the desktop's calendar and reminders store: Evolution Data Server
// when its services answer on the session bus, else a local SQLite store of our own (see README.md).
//
// The object keeps no calendar data of its own: every call reads the store afresh, so changes made
// in other programs show at the next call. It only keeps the parsed form of stored objects it read,
// by the exact text they were parsed from, so a range read again parses only what changed. Reads never fail (without
// access they give empty lists or nothing); writes fail with `CalendarStore::CalendarError` or pass the store's own
// failure on as `CalendarStoreFailure`. Every operation runs synchronously on the caller's thread and may be called
// from several threads at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/calendars/calendar_backend.hpp"
#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/calendar_store.hpp"

namespace quenvale {

class SystemCalendarStore {
 public:
  using Event = CalendarStore::Event;
  using NewEvent = CalendarStore::NewEvent;
  using Repeat = CalendarStore::Repeat;
  using DeleteScope = CalendarStore::DeleteScope;
  using Access = CalendarStore::Access;

  /// The store of the process, made on first use: Evolution Data Server when it answers, else the
  /// local store in the application's data folder (the choice is logged).
  static SystemCalendarStore& shared();
  /// How many stored objects, and how many bytes of their text, a store keeps parsed.
  static constexpr std::size_t parsedItemsKept = 20000;
  static constexpr std::size_t parsedBytesKept = 64 << 20;

  /// A store over the given backend; without one, access is denied and every read is empty.
  /// `parsedKept` bounds the parsed objects kept (0 keeps none and parses on every read).
  explicit SystemCalendarStore(std::shared_ptr<CalendarBackend> backend, std::size_t parsedKept = parsedItemsKept);

  /// The backend in use, or null.
  CalendarBackend* backend() const { return backend_.get(); }

  /// What an observer is told of: a write through this store, or a change another program made to
  /// what the store lists (accounts and calendars added, removed, changed, enabled or disabled).
  enum class Change { write, outside };

  /// Calls `changed` after each write through this store that succeeded, on the writer's thread,
  /// and after each change another program made to the store's sources, on a thread of the
  /// backend's (one of its own on Evolution Data Server, or the main thread), until the returned
  /// handle goes. It must not call back into the store.
  std::shared_ptr<void> observe(std::function<void(Change)> changed) const;

  // --- Access, calendars and accounts ---

  Access access() const;
  /// True when the store can be used; there is no one to ask on this desktop.
  bool requestAccess() const { return access() == Access::granted; }
  std::vector<CalendarStore::CalendarInfo> calendars() const;
  std::vector<CalendarStore::CalendarAccount> accounts() const;
  /// The title of the store account that already holds the calendars of a mail account.
  std::optional<std::string> existingAccount(const std::string& email, const std::string& imapHost,
                                             const std::vector<std::string>& calendarTitles) const;
  std::optional<std::string> defaultCalendarId() const;

  // --- Reading events ---

  /// Every event and occurrence overlapping [from, to), by start then title.
  std::vector<Event> events(Instant from, Instant to,
                            const std::optional<std::vector<std::string>>& calendarIds = std::nullopt) const;
  /// An event by its identifier; a series comes as its first occurrence.
  std::optional<Event> event(const std::string& id) const;
  /// The first event with that iCalendar UID.
  std::optional<Event> eventWithUID(const std::string& uid) const;

  // --- Writing events ---

  Event add(const NewEvent& event) const;
  struct Changes {
    std::optional<std::string> title;
    std::optional<Instant> start;
    std::optional<Instant> end;
    std::optional<bool> isAllDay;
    std::optional<std::string> location;  ///< empty text clears it
    std::optional<std::string> notes;     ///< empty text clears it
    /// The start of the occurrence the user moved; with `start`, the whole series follows it.
    std::optional<Instant> occurrence;
    std::optional<Repeat> repeats;
    std::optional<std::vector<int>> alerts;
  };
  Event update(const std::string& id, const Changes& changes) const;
  /// Changes one occurrence of a series only (the one shown at `occurrence`), as a changed
  /// occurrence of its own; the series and its other occurrences stay. `changes` is read as by
  /// update() against the occurrence; its occurrence, repeat and alert fields play no part.
  /// Gives the changed occurrence. Throws notFound when the series shows no occurrence there.
  Event updateOccurrence(const std::string& id, Instant occurrence, const Changes& changes) const;
  void remove(const std::string& id, std::optional<Instant> occurrence, DeleteScope scope) const;
  /// Removes a removable account with its calendars from the store (the server's calendars stay);
  /// throws `CalendarStoreFailure` for one that is not removable, and noAccess without a store.
  void removeAccount(const std::string& accountId) const;

  // --- Reminders ---

  Access reminderAccess() const { return access(); }
  bool requestReminderAccess() const { return requestAccess(); }
  std::vector<CalendarStore::ReminderList> reminderLists() const;
  void addReminder(const std::string& title, std::optional<Instant> due, bool allDay,
                   const std::optional<std::string>& notes, const std::optional<std::string>& listId) const;

  // --- Free time ---

  /// The free stretches of working hours between `from` and `to` that are at least `duration`
  /// seconds long (a negative duration counts as zero).
  std::vector<std::pair<Instant, Instant>> freeSlots(Instant from, Instant to, double duration, int dayStartHour,
                                                     int dayEndHour, const quenvale::Calendar& calendar) const;

  // --- Conversions, shared with tests ---

  /// "#RRGGBB" of a colour the store writes as "#rgb", "#rrggbb" or "#rrrrggggbbbb"; the default
  /// colour for anything else.
  static std::string colorHex(const std::optional<std::string>& color);
  /// The RRULE value of a parsed rule in a fixed order of parts.
  static std::string ruleText(const std::map<std::string, std::string>& rule, bool isAllDay, const TimeZone& ruleZone,
                              const TimeZone& currentZone);
  /// The simple repeat choice of a rule, or absent for a richer one.
  static std::optional<Repeat> simpleRepeat(const std::map<std::string, std::string>& rule);
  /// The exclusive end day of an all-day event: the midnight nearest its end when that lies within
  /// an hour (a day lengthened or shortened by a clock change), else the next one; never before
  /// the day after its first day.
  static Instant allDayEnd(Instant start, Instant end, const quenvale::Calendar& calendar);
  /// The identifier of an event: its calendar and UID.
  static std::string eventId(const std::string& calendarId, const std::string& uid);
  static std::optional<std::pair<std::string, std::string>> splitEventId(const std::string& id);

  /// What reads on this thread have cost so far: stored objects parsed and occurrences made.
  struct ReadCost {
    std::int64_t itemsRead = 0;
    std::int64_t occurrences = 0;
    std::int64_t busyIntervalsVisited = 0;
  };
  static ReadCost readCostOnThisThread();

 private:
  std::vector<Event> eventsOfItems(const std::vector<CalendarBackend::Item>& items, Instant from, Instant to) const;
  std::optional<Event> firstOccurrence(const CalendarBackend::Item& item) const;
  std::vector<CalendarBackend::Calendar> storeCalendars(CalendarBackend::ItemKind kind) const;
  void requireAccess() const;
  /// The stored object of an event that may be changed; throws notFound or noWritableCalendar.
  std::optional<CalendarBackend::Item> writableItem(const std::string& id) const;

  struct ParsedCache;
  struct Observers;
  class WriteNotice;
  std::shared_ptr<CalendarBackend> backend_;
  std::shared_ptr<ParsedCache> parsed_;
  std::shared_ptr<Observers> observers_;
  // The backend's watch of other programs' changes; it goes first.
  std::shared_ptr<void> outsideWatch_;
};

/// The free-slot walk on its own: `busy` holds (start, end) pairs in any order.
std::vector<std::pair<Instant, Instant>> freeSlotsAmong(std::vector<std::pair<Instant, Instant>> busy, Instant from,
                                                        Instant to, double duration, int dayStartHour, int dayEndHour,
                                                        const quenvale::Calendar& calendar,
                                                        std::int64_t* intervalsVisited = nullptr);

}  // namespace quenvale
