#pragma once
// The system calendar store through Evolution Data Server: sources from the source registry
// (a calendar's parent collection is its account), events and reminder lists through libecal.

#include <map>
#include <memory>
#include <mutex>

#include "core/calendars/calendar_backend.hpp"

namespace quenvale {

class EdsCalendarBackend final : public CalendarBackend {
 public:
  /// Connects to the source registry on the session bus; absent when it does not answer.
  static std::unique_ptr<EdsCalendarBackend> connect();
  ~EdsCalendarBackend() override;

  std::string_view name() const override { return "Evolution Data Server"; }
  std::vector<Source> sources() override;
  std::vector<Calendar> calendars(ItemKind kind) override;
  std::optional<std::string> defaultCalendar(ItemKind kind) override;
  bool canModify(const std::string& calendarId) override;
  std::vector<Item> items(Instant from, Instant to, const std::vector<std::string>& calendarIds) override;
  std::optional<Item> item(const std::string& calendarId, const std::string& uid) override;
  std::vector<Item> itemsWithUid(const std::string& uid) override;
  void create(const std::string& calendarId, const std::string& ics) override;
  void replaceMaster(const std::string& calendarId, const std::string& uid, const std::string& ics) override;
  void replaceOccurrence(const std::string& calendarId, const std::string& uid, const std::string& ics) override;
  void remove(const std::string& calendarId, const std::string& uid) override;
  void removeOccurrence(const std::string& calendarId, const std::string& uid, Instant recurrenceId,
                        bool andFuture) override;
  void removeSource(const std::string& sourceId) override;
  std::shared_ptr<void> watchOutsideChanges(std::function<void()> changed) override;
  /// How many times reads on the calling thread listed every series of a calendar (tests read its
  /// differences).
  static std::int64_t seriesListingsOnThisThread();

  /// An open connection to a calendar (eds_calendar_backend.cpp).
  struct Client;

 private:
  struct Registry;
  struct Watchers;
  explicit EdsCalendarBackend(std::unique_ptr<Registry> registry);
  /// The open connection to a calendar or reminder list; connections are kept, their data is not.
  std::shared_ptr<Client> client(const std::string& calendarId);

  std::unique_ptr<Registry> registry_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Client>> clients_;
};

}  // namespace quenvale
