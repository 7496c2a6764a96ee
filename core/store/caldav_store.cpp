// The store's copy of linked remote calendars. Change tags: a calendar's ctag is set only by a
// full replacement of its events and cleared whenever one of its events is written on its own,
// so a stored tag always describes exactly the stored events.

#include "core/store/app_database.hpp"
#include "core/store/settings_records.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace quenvale {

// Keeps accounts, calendars and events of remote calendars in three tables linked by row ids.
// Linking stores the account and its calendars without change tags; updateCalDAVCalendars later
// merges the calendar list by href, and replaceCalDAVEvents brings one calendar's events in line
// and sets its tag. insertCalDAVEvent and updateCalDAVEvent clear that tag in the same write as
// the event. The remaining methods are lookups, each in a read of its own.
CalDAVAccountRecord AppDatabase::saveCalDAV(std::int64_t accountId, std::string_view title,
                                            const CalDAVDiscovery& discovery) const {
  return dbWriter().write([&](Database& db) {
    // Linking again replaces the former account row, which keeps the table at one row per mail
    // account.
    db.execute("DELETE FROM calDAVAccount WHERE accountId = ?", {accountId});
    CalDAVAccountRecord account{std::nullopt,   accountId,          discovery.server, discovery.principal,
                                discovery.home, std::string(title), std::nullopt};
    // This insert must precede the loop: it fills in account.id, which each calendar row refers
    // to.
    insertRecord(db, account);
    for (const CalDAVCalendar& calendar : discovery.calendars) {
      // Discovery's change tag is not kept: the events are not stored yet.
      CalDAVCalendarRecord record{std::nullopt,      *account.id,  calendar.href,      calendar.title,
                                  calendar.colorHex, std::nullopt, calendar.isWritable};
      insertRecord(db, record);
    }
    return account;
  });
}

void AppDatabase::deleteCalDAV(std::int64_t accountId) const {
  dbWriter().write([&](Database& db) { db.execute("DELETE FROM calDAVAccount WHERE accountId = ?", {accountId}); });
}

// Merges a freshly fetched list into the stored one, matching by href: missing calendars are
// deleted, known ones updated in place and new ones inserted without a change tag.
void AppDatabase::updateCalDAVCalendars(std::int64_t calDAVAccountId, const std::vector<CalDAVCalendar>& calendars,
                                        Date now) const {
  dbWriter().write([&](Database& db) {
    auto stored = fetchRecords<CalDAVCalendarRecord>(db, "SELECT * FROM calDAVCalendar WHERE calDAVAccountId = ?",
                                                     {calDAVAccountId});
    std::unordered_set<std::string> fetched;
    for (const auto& calendar : calendars) fetched.insert(calendar.href);
    for (const auto& record : stored) {
      // The list is taken as complete, so an empty one deletes every stored calendar of the
      // account.
      if (!fetched.contains(record.href)) db.execute("DELETE FROM calDAVCalendar WHERE id = ?", {*record.id});
    }
    for (const CalDAVCalendar& calendar : calendars) {
      auto match = std::find_if(stored.begin(), stored.end(), [&](const auto& r) { return r.href == calendar.href; });
      if (match != stored.end()) {
        // Starting from the stored record keeps its id and change tag. The tag still holds,
        // because this merge leaves the calendar's events alone.
        CalDAVCalendarRecord record = *match;
        record.title = calendar.title;
        record.isWritable = calendar.isWritable;
        // A list that gives no colour leaves the stored one in place, whereas title and write
        // access are always overwritten.
        if (calendar.colorHex) record.colorHex = calendar.colorHex;
        updateRecord(db, record);
      } else {
        CalDAVCalendarRecord record{std::nullopt,      calDAVAccountId, calendar.href,      calendar.title,
                                    calendar.colorHex, std::nullopt,    calendar.isWritable};
        insertRecord(db, record);
      }
    }
    // Set in the same write as the merge, so the time cannot move forward without the list it
    // stands for.
    db.execute("UPDATE calDAVAccount SET lastSyncAt = ? WHERE id = ?", {toSQL(now), calDAVAccountId});
  });
}

void AppDatabase::replaceCalDAVEvents(std::int64_t calendarId, const std::optional<std::string>& ctag,
                                      const std::vector<CalDAVObject>& objects) const {
  // An object still on the server keeps its row, and so its id: an event the user has selected or
  // opened is named by that id, and a sync between two of their steps must not make it unknown.
  dbWriter().write([&](Database& db) {
    // Two objects with one href: the later one is kept.
    std::unordered_map<std::string, const CalDAVObject*> fetched;
    // The map points into `objects`, which outlives the write. A later object with the same href
    // overwrites the earlier pointer, and the insert loop below relies on that.
    for (const CalDAVObject& object : objects) fetched[object.href] = &object;
    const auto stored =
        fetchRecords<CalDAVEventRecord>(db, "SELECT * FROM calDAVEvent WHERE calDAVCalendarId = ?", {calendarId});
    std::unordered_set<std::string> kept;
    for (const CalDAVEventRecord& record : stored) {
      const auto found = fetched.find(record.href);
      // The objects are the calendar's full content: a stored event whose href is not among them
      // is deleted, and an empty list deletes them all.
      if (found == fetched.end()) {
        db.execute("DELETE FROM calDAVEvent WHERE id = ?", {*record.id});
        continue;
      }
      kept.insert(record.href);
      const CalDAVObject& object = *found->second;
      // The text is written only when it differs, since every write of it gives the row a new
      // change stamp and forgets its span. A changed etag alone is therefore saved without
      // touching the text, and a row equal in both is not written at all.
      if (record.ics != object.ics) {
        db.execute("UPDATE calDAVEvent SET etag = ?, ics = ? WHERE id = ?",
                   {toSQL(object.etag), toSQL(object.ics), *record.id});
      } else if (record.etag != object.etag) {
        db.execute("UPDATE calDAVEvent SET etag = ? WHERE id = ?", {toSQL(object.etag), *record.id});
      }
    }
    for (const CalDAVObject& object : objects) {
      // Skips hrefs that already have a row, and all but the last of several new objects sharing
      // an href. If objects 0 and 3 share one, the map points to object 3, so object 0 fails the
      // address comparison and only object 3 is inserted.
      if (kept.contains(object.href) || fetched[object.href] != &object) continue;
      CalDAVEventRecord record{std::nullopt, calendarId, object.href, object.etag, object.ics};
      insertRecord(db, record);
    }
    // The tag changes in the same write as the events, so no reader sees the new tag with the old
    // events. An absent ctag is stored as NULL, which marks the copy as possibly out of date.
    db.execute("UPDATE calDAVCalendar SET ctag = ? WHERE id = ?", {toSQL(ctag), calendarId});
  });
}

CalDAVEventRecord AppDatabase::insertCalDAVEvent(CalDAVEventRecord event) const {
  dbWriter().write([&](Database& db) {
    insertOrReplaceRecord(db, event);
    // The stored events no longer match the state the tag was taken from, so it goes in the same
    // write as the event.
    db.execute("UPDATE calDAVCalendar SET ctag = NULL WHERE id = ?", {event.calDAVCalendarId});
  });
  return event;
}

void AppDatabase::updateCalDAVEvent(std::int64_t id, std::string_view href, const std::optional<std::string>& etag,
                                    std::string_view ics) const {
  dbWriter().write([&](Database& db) {
    db.execute("UPDATE calDAVEvent SET href = ?, etag = ?, ics = ? WHERE id = ?",
               {toSQL(href), toSQL(etag), toSQL(ics), id});
    // The calendar is looked up through the event row, whose calDAVCalendarId the update above
    // leaves unchanged. For an unknown id the subquery gives NULL, which equals no id, so neither
    // statement changes a row.
    db.execute(
        "UPDATE calDAVCalendar SET ctag = NULL WHERE id = (SELECT calDAVCalendarId FROM calDAVEvent WHERE id = ?)",
        {id});
  });
}

void AppDatabase::deleteCalDAVEvent(std::int64_t id) const {
  dbWriter().write([&](Database& db) { db.execute("DELETE FROM calDAVEvent WHERE id = ?", {id}); });
}

std::optional<CalDAVAccountRecord> AppDatabase::calDAVAccount(std::int64_t accountId) const {
  return dbWriter().read([&](Database& db) {
    return fetchRecord<CalDAVAccountRecord>(db, "SELECT * FROM calDAVAccount WHERE accountId = ?", {accountId});
  });
}

std::vector<CalDAVAccountRecord> AppDatabase::calDAVAccounts() const {
  return dbWriter().read(
      [](Database& db) { return fetchRecords<CalDAVAccountRecord>(db, "SELECT * FROM calDAVAccount ORDER BY title"); });
}

std::vector<CalDAVCalendarRecord> AppDatabase::calDAVCalendars() const {
  return dbWriter().read([](Database& db) {
    return fetchRecords<CalDAVCalendarRecord>(db, "SELECT * FROM calDAVCalendar ORDER BY title");
  });
}

std::optional<CalDAVCalendarRecord> AppDatabase::calDAVCalendar(std::int64_t id) const {
  return dbWriter().read([&](Database& db) { return fetchRecordById<CalDAVCalendarRecord>(db, id); });
}

// An absent list means all calendars, while an empty list means none and returns no events. The
// rows come in no promised order.
std::vector<CalDAVEventRecord> AppDatabase::calDAVEvents(
    const std::optional<std::vector<std::int64_t>>& calendarIds) const {
  return dbWriter().read([&](Database& db) {
    if (!calendarIds) return fetchRecords<CalDAVEventRecord>(db, "SELECT * FROM calDAVEvent");
    // For example, 1,200 ids run as three statements of 500, 500 and 200, all in one read, so the
    // parts agree. An id repeated within a group has no effect, but one repeated in a later group
    // brings its events again, so callers should pass distinct ids.
    std::vector<CalDAVEventRecord> out;
    // At most 500 ids per statement keeps well inside SQLite's parameter limit.
    for (std::size_t start = 0; start < calendarIds->size(); start += 500) {
      const std::size_t end = std::min(calendarIds->size(), start + 500);
      std::string sql = "SELECT * FROM calDAVEvent WHERE calDAVCalendarId IN (";
      Arguments arguments;
      for (std::size_t i = start; i < end; ++i) {
        // Placeholders and arguments grow together, one of each per id: three ids give "?,?,?".
        sql += i == start ? "?" : ",?";
        arguments.append((*calendarIds)[i]);
      }
      auto part = fetchRecords<CalDAVEventRecord>(db, sql + ")", arguments);
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  });
}

std::vector<CalDAVEventRecord> AppDatabase::writableCalDAVEventsHolding(std::string_view text, int limit) const {
  // SQLite's instr finds an empty text at position 1 of any string, so without this check every
  // writable event would match.
  if (text.empty()) return {};
  return dbWriter().read([&](Database& db) {
    Arguments arguments;
    arguments.append(std::string(text));
    arguments.append(static_cast<std::int64_t>(limit));
    // instr compares literally and with case, so % and _ in the text have no special meaning.
    // Ordering by id makes the limit keep the same lowest-numbered rows on each call.
    return fetchRecords<CalDAVEventRecord>(
        db,
        "SELECT e.* FROM calDAVEvent e JOIN calDAVCalendar c ON c.id = e.calDAVCalendarId\n"
        "WHERE c.isWritable AND instr(e.ics, ?) > 0 ORDER BY e.id LIMIT ?",
        arguments);
  });
}

std::optional<CalDAVEventRecord> AppDatabase::calDAVEvent(std::int64_t id) const {
  return dbWriter().read([&](Database& db) { return fetchRecordById<CalDAVEventRecord>(db, id); });
}

}  // namespace quenvale
