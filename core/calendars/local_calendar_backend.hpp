#pragma once
// The calendar store of our own, used on a desktop without Evolution Data Server: one SQLite file
// with sources, calendars, reminder lists and iCalendar objects, each object indexed by the span
// its occurrences can cover so that a range read touches only the objects that may fall in it.

#include <filesystem>
#include <memory>
#include <mutex>

#include "core/calendars/calendar_backend.hpp"

struct sqlite3;

namespace quenvale {

class LocalCalendarBackend final : public CalendarBackend {
 public:
  /// Opens (creating when missing) the store at `path`; ":memory:" keeps it in memory. A new store
  /// holds one local source with a "Personal" calendar and a "Personal" reminder list.
  /// Throws CalendarStoreFailure when the file cannot be opened.
  explicit LocalCalendarBackend(const std::filesystem::path& path);
  ~LocalCalendarBackend() override;

  std::string_view name() const override { return "local calendar store"; }
  std::vector<Source> sources() override;
  std::vector<Calendar> calendars(ItemKind kind) override;
  std::optional<std::string> defaultCalendar(ItemKind kind) override;
  bool canModify(const std::string& calendarId) override;
  /// Counted by the file itself on every change of its sources, calendars and events.
  std::optional<std::string> revision() override;
  std::vector<Item> items(Instant from, Instant to, const std::vector<std::string>& calendarIds) override;
  std::optional<Item> item(const std::string& calendarId, const std::string& uid) override;
  std::vector<Item> itemsWithUid(const std::string& uid) override;
  void create(const std::string& calendarId, const std::string& ics) override;
  void replaceMaster(const std::string& calendarId, const std::string& uid, const std::string& ics) override;
  void replaceOccurrence(const std::string& calendarId, const std::string& uid, const std::string& ics) override;
  void remove(const std::string& calendarId, const std::string& uid) override;
  void removeOccurrence(const std::string& calendarId, const std::string& uid, Instant recurrenceId,
                        bool andFuture) override;

  /// Adds a source, or a calendar or reminder list to one (the local store's own settings).
  void addSource(const Source& source);
  void addCalendar(const Calendar& calendar, ItemKind kind);

 private:
  void execute(const char* sql);
  void store(const std::string& calendarId, const std::string& uid, const std::string& ics, bool replace);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace quenvale
