#pragma once
// The stores that can stand behind `SystemCalendarStore`: Evolution Data Server, or a local SQLite
// store of our own on a desktop without it. A backend knows sources (accounts), calendars and
// reminder lists, and holds iCalendar objects (a series' master with its changed occurrences) by
// calendar and UID. It reads nothing ahead and keeps no copies: every call asks the store.
// Everything above that (occurrences, records, sorting, editing rules) is common and lives in
// `SystemCalendarStore`, so both backends behave alike.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/icalendar/time_zone.hpp"

namespace quenvale {

/// A failure of the store itself (it refused a write, or went away), with the store's own text.
class CalendarStoreFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CalendarBackend {
 public:
  enum class ItemKind { events, reminders };
  /// Where a source's calendars come from; decides its title, description and symbol.
  enum class SourceKind { local, exchange, caldav, subscribed, birthdays, other };

  struct Source {
    std::string id;
    std::string title;
    SourceKind kind = SourceKind::other;
    /// Whether this program may remove the source from the store (one the user added in a
    /// calendar program); sources of the desktop's online accounts are removed there.
    bool removable = false;
  };

  struct Calendar {
    std::string id;
    std::string title;
    std::string sourceId;
    std::string sourceTitle;
    std::optional<std::string> color;  ///< as the store writes it (#rrggbb, #rgb...), or absent
    bool isWritable = false;
  };

  /// One stored object: a VCALENDAR text with the master and changed occurrences of one UID, and
  /// the VTIMEZONE blocks they refer to.
  struct Item {
    std::string calendarId;
    std::string uid;
    std::string ics;
  };

  virtual ~CalendarBackend() = default;

  /// The store's name for the log ("Evolution Data Server", "local calendar store").
  virtual std::string_view name() const = 0;

  virtual std::vector<Source> sources() = 0;
  /// The calendars (events) or reminder lists (to-dos), in the store's order.
  virtual std::vector<Calendar> calendars(ItemKind kind) = 0;
  /// The store's default calendar or reminder list, whether writable or not.
  virtual std::optional<std::string> defaultCalendar(ItemKind kind) = 0;

  /// Calls `changed` when another program changed what the store lists (a source or calendar
  /// added, removed, changed, enabled or disabled), on a thread of the backend's choosing, until the
  /// returned handle goes; null where no one else writes. It must not call back into the backend.
  virtual std::shared_ptr<void> watchOutsideChanges(std::function<void()> changed) {
    (void)changed;
    return nullptr;
  }

  /// A mark that changes whenever anything stored changes, by any writer; absent when the store
  /// keeps none, so that every read must be made afresh.
  virtual std::optional<std::string> revision() { return std::nullopt; }

  /// Whether the events of a calendar can be changed; asks the calendar's own store where the
  /// listing only guesses.
  virtual bool canModify(const std::string& calendarId) = 0;

  /// The events of the given calendars that may have an occurrence overlapping [from, to): every
  /// one that does, and possibly a few that do not (the caller expands and filters).
  virtual std::vector<Item> items(Instant from, Instant to, const std::vector<std::string>& calendarIds) = 0;
  virtual std::optional<Item> item(const std::string& calendarId, const std::string& uid) = 0;
  /// The items with that UID in any calendar, events first.
  virtual std::vector<Item> itemsWithUid(const std::string& uid) = 0;

  /// Stores a new object: `ics` is a VCALENDAR with one VEVENT or VTODO and its VTIMEZONE blocks.
  virtual void create(const std::string& calendarId, const std::string& ics) = 0;
  /// Replaces the master of an event (a VCALENDAR with one VEVENT without RECURRENCE-ID and its
  /// VTIMEZONE blocks); the changed occurrences stay.
  virtual void replaceMaster(const std::string& calendarId, const std::string& uid, const std::string& ics) = 0;
  /// Stores one changed occurrence of a series: `ics` is a VCALENDAR with one VEVENT carrying a
  /// RECURRENCE-ID and its VTIMEZONE blocks. It replaces a changed occurrence stored for the same
  /// RECURRENCE-ID; the master and the other occurrences stay.
  virtual void replaceOccurrence(const std::string& calendarId, const std::string& uid, const std::string& ics) = 0;
  /// Removes an event with all its occurrences.
  virtual void remove(const std::string& calendarId, const std::string& uid) = 0;
  /// Removes the occurrence whose start in the series is `recurrenceId`, and with `andFuture` all
  /// later ones too (the series ends before it).
  virtual void removeOccurrence(const std::string& calendarId, const std::string& uid, Instant recurrenceId,
                                bool andFuture) = 0;
  /// Removes a removable source and every calendar under it from the store (what a server holds
  /// stays there). A source that is gone already is no failure; one that is not removable throws
  /// `CalendarStoreFailure`.
  virtual void removeSource(const std::string& sourceId) {
    (void)sourceId;
    throw CalendarStoreFailure("This calendar account can't be removed here.");
  }
};

}  // namespace quenvale
