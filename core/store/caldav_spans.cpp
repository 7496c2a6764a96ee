// Where stored calendar events lie in time, for listings that read only the rows of their range.

#include "core/store/caldav_spans.hpp"

#include <algorithm>

#include "core/store/settings_records.hpp"

namespace quenvale {

std::vector<CalDAVListedEvent> calDAVEventsMeeting(const AppDatabase& store,
                                                   const std::vector<std::int64_t>& calendarIds, double from, double to,
                                                   const std::function<bool(const CalDAVEventStamp&)>& wantsRow) {
  return store.dbWriter().read([&](Database& db) {
    std::vector<CalDAVListedEvent> out;
    // One calendar a statement: each walks its own stretch of the span index.
    std::vector<std::int64_t> ids = calendarIds;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (std::int64_t calendarId : ids) {
      // Two stretches of the span index: the rows not yet given a span, and those starting
      // before the range ends (one condition with OR walks all of the calendar's entries).
      db.forEach(
          "SELECT id, calDAVCalendarId, changeStamp, 0 FROM calDAVEvent "
          "WHERE calDAVCalendarId = ?1 AND firstStart IS NULL "
          "UNION ALL SELECT id, calDAVCalendarId, changeStamp, 1 FROM calDAVEvent "
          "WHERE calDAVCalendarId = ?1 AND firstStart < ?2 AND (lastEnd IS NULL OR lastEnd > ?3)",
          {calendarId, to, from}, [&](const Row& row) {
            out.push_back({{row.int64(0), row.int64(1), row.int64(2), row.int64(3) != 0}, std::nullopt});
          });
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.stamp.id < b.stamp.id; });
    for (auto& listed : out) {
      if (wantsRow(listed.stamp)) listed.row = fetchRecordById<CalDAVEventRecord>(db, listed.stamp.id);
    }
    return out;
  });
}

void setCalDAVEventSpans(const AppDatabase& store, const std::vector<CalDAVEventSpan>& spans) {
  if (spans.empty()) return;
  store.dbWriter().write([&](Database& db) {
    for (const auto& span : spans) {
      db.execute("UPDATE calDAVEvent SET firstStart = ?, lastEnd = ? WHERE id = ? AND changeStamp = ?",
                 {span.firstStart, toSQL(span.lastEnd), span.id, span.changeStamp});
    }
  });
}

}  // namespace quenvale
