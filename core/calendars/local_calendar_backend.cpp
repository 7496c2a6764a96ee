/*
 * Keeps sources, calendars and iCalendar objects as rows of one SQLite file. Each write of an
 * object's text goes through store(), where span() works out the outer time limits of its
 * occurrences, and items() compares a range with those two numbers without reading the text. Edits
 * of a series fetch the stored text with item(), let icstext or CalendarObject produce the changed
 * text, and write the whole object back. Methods that read or write rows lock mutex_ themselves,
 * while store() and execute() take no lock and rely on their callers. A failed prepare, step or
 * execute leaves as CalendarStoreFailure.
 */
#include "core/calendars/local_calendar_backend.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/calendars/ics_text.hpp"
#include "core/icalendar/calendar_object.hpp"

namespace quenvale {

namespace {

// Runs on every open, so each statement must do nothing when its object is already there, and
// revision gets its single row just once. The triggers raise that number inside the database, so a
// row changed through another connection to the file counts too. In item, lastEnd is NULL for a
// series without a known end, and both times are seconds that span() has already widened.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS source (id TEXT PRIMARY KEY, title TEXT NOT NULL, kind INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS calendar (
  id TEXT PRIMARY KEY, sourceId TEXT NOT NULL, title TEXT NOT NULL, color TEXT,
  writable INTEGER NOT NULL, kind INTEGER NOT NULL, isDefault INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS item (
  calendarId TEXT NOT NULL, uid TEXT NOT NULL, ics TEXT NOT NULL,
  firstStart REAL NOT NULL, lastEnd REAL, PRIMARY KEY (calendarId, uid));
CREATE INDEX IF NOT EXISTS itemStart ON item (calendarId, firstStart);
CREATE INDEX IF NOT EXISTS itemUid ON item (uid);
CREATE TABLE IF NOT EXISTS revision (value INTEGER NOT NULL);
INSERT INTO revision (value) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM revision);
CREATE TRIGGER IF NOT EXISTS itemAdded AFTER INSERT ON item BEGIN UPDATE revision SET value = value + 1; END;
CREATE TRIGGER IF NOT EXISTS itemChanged AFTER UPDATE ON item BEGIN UPDATE revision SET value = value + 1; END;
CREATE TRIGGER IF NOT EXISTS itemRemoved AFTER DELETE ON item BEGIN UPDATE revision SET value = value + 1; END;
CREATE TRIGGER IF NOT EXISTS calendarAdded AFTER INSERT ON calendar BEGIN UPDATE revision SET value = value + 1; END;
CREATE TRIGGER IF NOT EXISTS calendarChanged AFTER UPDATE ON calendar BEGIN UPDATE revision SET value = value + 1; END;
CREATE TRIGGER IF NOT EXISTS calendarRemoved AFTER DELETE ON calendar BEGIN UPDATE revision SET value = value + 1; END;
CREATE TRIGGER IF NOT EXISTS sourceAdded AFTER INSERT ON source BEGIN UPDATE revision SET value = value + 1; END;
CREATE TRIGGER IF NOT EXISTS sourceChanged AFTER UPDATE ON source BEGIN UPDATE revision SET value = value + 1; END;
CREATE TRIGGER IF NOT EXISTS sourceRemoved AFTER DELETE ON source BEGIN UPDATE revision SET value = value + 1; END;
)";

// A day of margin each side: all-day events are stored as dates and land at the midnights of
// whichever zone reads them.
constexpr double kZoneMargin = 2 * 86400.0;

// Owns one prepared statement and finalizes it on every way out, exceptions included. It cannot be
// copied, since two owners would finalize the same handle. Parameters count from 1 and columns
// from 0, as in SQLite. Nothing runs before step(), so a write chain without its final step()
// changes nothing.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) throw CalendarStoreFailure(sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary string may be bound.
  Statement& bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int index, double value) {
    sqlite3_bind_double(stmt_, index, value);
    return *this;
  }
  // An absent number becomes SQL NULL, which items() reads as a series without end.
  Statement& bind(int index, std::optional<double> value) {
    if (value) return bind(index, *value);
    sqlite3_bind_null(stmt_, index);
    return *this;
  }
  Statement& bind(int index, int value) {
    sqlite3_bind_int(stmt_, index, value);
    return *this;
  }
  // True means that a row is ready to be read, false that the statement has finished, which is the
  // normal result of a write. Anything else throws, for example a duplicate primary key or a file
  // still locked after the busy timeout.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw CalendarStoreFailure(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
  }
  // NULL reads as empty text; where the difference counts, as for a colour, optionalText() asks
  // for the type first. The byte count is taken after the text, so that it measures the UTF-8 form
  // just produced.
  std::string text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
  }
  std::optional<std::string> optionalText(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
  }
  int integer(int column) const { return sqlite3_column_int(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// The span that the occurrences of an object can cover: from its earliest start to its latest end,
// or without end for a rule that has no UNTIL.
std::pair<double, std::optional<double>> span(const std::string& ics) {
  const auto object = CalendarObject::parse(ics, quenvale::Calendar::current());
  // Text that cannot be parsed gets the widest span, so every range read of its calendar still
  // returns it.
  if (!object) return {-std::numeric_limits<double>::infinity(), std::nullopt};
  double first = std::numeric_limits<double>::infinity();
  std::optional<double> last = -std::numeric_limits<double>::infinity();
  for (const auto& each : object->components) {
    const auto& c = *each;
    const double start = secondsOf(c.start);
    const double length = secondsOf(c.end) - start;
    first = std::min(first, start);
    // A changed occurrence counts at its new start and at the place it had in the series: one
    // moved from 6 May to 9 May makes the span begin no later than 6 May.
    if (c.recurrenceId) first = std::min(first, secondsOf(*c.recurrenceId));
    double end = start + length;
    if (c.rrule) {
      const auto until = c.rrule->find("UNTIL");
      const auto read =
          until == c.rrule->end()
              ? std::nullopt
              : CalendarObject::date(until->second, {},
                                     quenvale::Calendar::current().withTimeZone(c.timeZone.value_or(TimeZone::utc())));
      // No UNTIL, or one that cannot be read, leaves the object without an end; a rule limited by
      // COUNT is treated the same way. Once last is empty, the test at the end of the loop keeps
      // later components from filling it again.
      if (!read) {
        last.reset();
        continue;
      }
      // UNTIL limits the start of the last occurrence, so the length is added: UNTIL at 30 May
      // 09:00 with a one-hour event gives an end at 10:00 that day.
      end = std::max(end, secondsOf(*read) + length);
    }
    for (const Instant rdate : c.rdates) end = std::max(end, secondsOf(rdate) + length);
    for (const auto& [at, periodLength] : c.rdateLengths) end = std::max(end, secondsOf(at) + periodLength);
    if (last) last = std::max(*last, end);
  }
  if (!std::isfinite(first)) first = -std::numeric_limits<double>::infinity();
  // The margin is two days on each side, so an event on 10 May from 09:00 to 10:00 is indexed from
  // 8 May 09:00 to 12 May 10:00. A range read may therefore return objects with nothing in the
  // range, and the caller has to expand and filter them.
  return {first - kZoneMargin, last ? std::optional<double>(*last + kZoneMargin) : std::nullopt};
}

}  // namespace

LocalCalendarBackend::LocalCalendarBackend(const std::filesystem::path& path) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // SQLite can hand out a handle even when opening fails, so it is closed here. The message
    // belongs to that handle and is copied first.
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw CalendarStoreFailure(message);
  }
  // Lets a statement wait up to 5000 milliseconds for a lock held by another connection before it
  // fails.
  sqlite3_busy_timeout(db_, 5000);
  execute("PRAGMA journal_mode=WAL");
  // With a write-ahead log this keeps the file whole through a crash; only the last writes before
  // a power cut may be lost.
  execute("PRAGMA synchronous=NORMAL");
  execute(kSchema);
  Statement count(db_, "SELECT count(*) FROM source");
  // A store without any source is taken as new. The last update marks both calendars as default,
  // which works because there is one of each kind and defaultCalendar() asks by kind. addSource()
  // and addCalendar() lock mutex_, so it must not be held here.
  if (count.step() && count.integer(0) == 0) {
    addSource({"local-stub", "On This Computer", SourceKind::local});
    addCalendar({"system-calendar", "Personal", "local-stub", "", "#62A0EA", true}, ItemKind::events);
    addCalendar({"system-task-list", "Personal", "local-stub", "", "#62A0EA", true}, ItemKind::reminders);
    execute("UPDATE calendar SET isDefault = 1");
  }
}

// Each Statement is local to a method and finalized by now, which sqlite3_close needs to release
// the connection.
LocalCalendarBackend::~LocalCalendarBackend() { sqlite3_close(db_); }

void LocalCalendarBackend::execute(const char* sql) {
  char* error = nullptr;
  // The error text is allocated by SQLite, so it is copied and then freed before the throw.
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "SQLite error";
    sqlite3_free(error);
    throw CalendarStoreFailure(message);
  }
}

void LocalCalendarBackend::addSource(const Source& source) {
  std::lock_guard lock(mutex_);
  Statement(db_, "INSERT OR REPLACE INTO source (id, title, kind) VALUES (?, ?, ?)")
      .bind(1, source.id)
      .bind(2, source.title)
      .bind(3, static_cast<int>(source.kind))
      .step();
}

void LocalCalendarBackend::addCalendar(const Calendar& calendar, ItemKind kind) {
  std::lock_guard lock(mutex_);
  Statement insert(db_,
                   "INSERT OR REPLACE INTO calendar (id, sourceId, title, color, writable, kind) "
                   "VALUES (?, ?, ?, ?, ?, ?)");
  insert.bind(1, calendar.id).bind(2, calendar.sourceId).bind(3, calendar.title);
  // A parameter left unbound is NULL in SQLite, so a calendar without a colour comes back from
  // calendars() with the colour absent.
  if (calendar.color) insert.bind(4, *calendar.color);
  insert.bind(5, calendar.isWritable ? 1 : 0).bind(6, static_cast<int>(kind)).step();
}

std::optional<std::string> LocalCalendarBackend::revision() {
  std::lock_guard lock(mutex_);
  Statement select(db_, "SELECT value FROM revision");
  if (!select.step()) return std::nullopt;
  return std::to_string(select.integer(0));
}

std::vector<CalendarBackend::Source> LocalCalendarBackend::sources() {
  std::lock_guard lock(mutex_);
  std::vector<Source> out;
  Statement select(db_, "SELECT id, title, kind FROM source ORDER BY rowid");
  while (select.step()) out.push_back({select.text(0), select.text(1), static_cast<SourceKind>(select.integer(2))});
  return out;
}

std::vector<CalendarBackend::Calendar> LocalCalendarBackend::calendars(ItemKind kind) {
  std::lock_guard lock(mutex_);
  std::vector<Calendar> out;
  // The left join keeps a calendar whose source row is missing and gives it an empty source title.
  Statement select(db_,
                   "SELECT c.id, c.title, c.sourceId, coalesce(s.title, ''), c.color, c.writable FROM calendar c "
                   "LEFT JOIN source s ON s.id = c.sourceId WHERE c.kind = ? ORDER BY c.rowid");
  select.bind(1, static_cast<int>(kind));
  while (select.step()) {
    out.push_back({select.text(0), select.text(1), select.text(2), select.text(3), select.optionalText(4),
                   select.integer(5) != 0});
  }
  return out;
}

std::optional<std::string> LocalCalendarBackend::defaultCalendar(ItemKind kind) {
  std::lock_guard lock(mutex_);
  Statement select(db_, "SELECT id FROM calendar WHERE kind = ? AND isDefault = 1 ORDER BY rowid LIMIT 1");
  select.bind(1, static_cast<int>(kind));
  if (select.step()) return select.text(0);
  return std::nullopt;
}

bool LocalCalendarBackend::canModify(const std::string& calendarId) {
  std::lock_guard lock(mutex_);
  Statement select(db_, "SELECT writable FROM calendar WHERE id = ?");
  select.bind(1, calendarId);
  return select.step() && select.integer(0) != 0;
}

std::vector<CalendarBackend::Item> LocalCalendarBackend::items(Instant from, Instant to,
                                                               const std::vector<std::string>& calendarIds) {
  std::lock_guard lock(mutex_);
  std::vector<Item> out;
  for (const std::string& calendarId : calendarIds) {
    // An object is read when its widened span starts before `to` and ends at or after `from`, or
    // has no end. The statement runs once per calendar, so the order by start holds within one
    // calendar and not across the whole result.
    Statement one(db_,
                  "SELECT calendarId, uid, ics FROM item WHERE calendarId = ? AND firstStart < ? "
                  "AND (lastEnd IS NULL OR lastEnd >= ?) ORDER BY firstStart");
    one.bind(1, calendarId).bind(2, secondsOf(to)).bind(3, secondsOf(from));
    while (one.step()) out.push_back({one.text(0), one.text(1), one.text(2)});
  }
  return out;
}

std::optional<CalendarBackend::Item> LocalCalendarBackend::item(const std::string& calendarId, const std::string& uid) {
  std::lock_guard lock(mutex_);
  Statement select(db_, "SELECT calendarId, uid, ics FROM item WHERE calendarId = ? AND uid = ?");
  select.bind(1, calendarId).bind(2, uid);
  if (select.step()) return Item{select.text(0), select.text(1), select.text(2)};
  return std::nullopt;
}

std::vector<CalendarBackend::Item> LocalCalendarBackend::itemsWithUid(const std::string& uid) {
  std::lock_guard lock(mutex_);
  std::vector<Item> out;
  // The inner join leaves out an object whose calendar row is gone.
  Statement select(db_,
                   "SELECT i.calendarId, i.uid, i.ics FROM item i JOIN calendar c ON c.id = i.calendarId "
                   "WHERE i.uid = ? ORDER BY c.kind, c.rowid");
  select.bind(1, uid);
  while (select.step()) out.push_back({select.text(0), select.text(1), select.text(2)});
  return out;
}

void LocalCalendarBackend::store(const std::string& calendarId, const std::string& uid, const std::string& ics,
                                 bool replace) {
  // The caller must hold mutex_. The span is worked out from the text on every write, so the
  // indexed times cannot fall behind it. Both statements number their parameters alike, so one
  // chain of binds serves them. An insert of a UID already in the calendar fails on the primary
  // key, while an update that matches no row ends quietly.
  const auto [first, last] = span(ics);
  Statement write(db_,
                  replace ? "UPDATE item SET ics = ?3, firstStart = ?4, lastEnd = ?5 WHERE calendarId = ?1 AND uid = ?2"
                          : "INSERT INTO item (calendarId, uid, ics, firstStart, lastEnd) VALUES (?1, ?2, ?3, ?4, ?5)");
  write.bind(1, calendarId).bind(2, uid).bind(3, ics).bind(4, first).bind(5, last).step();
}

void LocalCalendarBackend::create(const std::string& calendarId, const std::string& ics) {
  const auto uid = icstext::propertyValue(ics, "UID");
  if (!uid) throw CalendarStoreFailure("The event has no UID.");
  std::lock_guard lock(mutex_);
  // The schema has no foreign key, so the calendar is looked up by hand; otherwise an object could
  // be stored under an id that no calendar has.
  Statement exists(db_, "SELECT writable FROM calendar WHERE id = ?");
  exists.bind(1, calendarId);
  if (!exists.step()) throw CalendarStoreFailure("No such calendar.");
  if (exists.integer(0) == 0) throw CalendarStoreFailure("The calendar is read-only.");
  store(calendarId, *uid, ics, false);
}

void LocalCalendarBackend::replaceMaster(const std::string& calendarId, const std::string& uid,
                                         const std::string& ics) {
  // item() locks mutex_ itself, and one thread may not lock a std::mutex twice, so it is called
  // before the guard is taken.
  auto stored = item(calendarId, uid);
  if (!stored) throw CalendarStoreFailure("No such event.");
  std::lock_guard lock(mutex_);
  store(calendarId, uid, icstext::replacingMaster(stored->ics, ics), true);
}

void LocalCalendarBackend::replaceOccurrence(const std::string& calendarId, const std::string& uid,
                                             const std::string& ics) {
  auto stored = item(calendarId, uid);
  if (!stored) throw CalendarStoreFailure("No such event.");
  const auto changed = icstext::replacingOccurrence(stored->ics, ics);
  if (!changed) throw CalendarStoreFailure("The changed occurrence has no RECURRENCE-ID.");
  std::lock_guard lock(mutex_);
  // The text written is the whole series again, so an occurrence moved beyond the old end also
  // widens the indexed span.
  store(calendarId, uid, *changed, true);
}

void LocalCalendarBackend::remove(const std::string& calendarId, const std::string& uid) {
  std::lock_guard lock(mutex_);
  // Deleting a UID that is not there is no error: the statement matches no row and ends normally.
  Statement(db_, "DELETE FROM item WHERE calendarId = ? AND uid = ?").bind(1, calendarId).bind(2, uid).step();
}

void LocalCalendarBackend::removeOccurrence(const std::string& calendarId, const std::string& uid, Instant recurrenceId,
                                            bool andFuture) {
  auto stored = item(calendarId, uid);
  if (!stored) throw CalendarStoreFailure("No such event.");
  std::optional<std::string> changed;
  // An EditError is passed on as CalendarStoreFailure, the type the other methods throw. The row
  // is written only after the edit has succeeded, so a failed one leaves the stored object as it
  // was.
  try {
    changed = CalendarObject::removingOccurrences(stored->ics, recurrenceId, !andFuture,
                                                  std::chrono::system_clock::now(), quenvale::Calendar::current());
  } catch (const CalendarObject::EditError& error) {
    throw CalendarStoreFailure(error.errorDescription());
  }
  if (!changed) throw CalendarStoreFailure("The event does not repeat.");
  std::lock_guard lock(mutex_);
  store(calendarId, uid, *changed, true);
}

}  // namespace quenvale
