// The add-calendar sheet's rows and its add.
#include "app/model/start/calendar_sheet.hpp"

#include "app/model/app_model.hpp"

namespace kestovar {

std::vector<CalendarSheetRow> calendarSheetRows(const AppModel& model) {
  const auto& links = model.calendarLinks.get();
  std::vector<CalendarSheetRow> rows;
  for (const auto& account : model.accounts.get()) {
    if (account.isDemo) continue;
    rows.push_back({account, account.id && links.contains(*account.id)});
  }
  return rows;
}

void addCalendarsFromSheet(AppModel& model, const quenvale::Account& account) {
  auto add = model.addCalendars;
  if (!add) return;
  // The task holds the model: closing the sheet does not end it.
  model.spawn([self = model.shared_from_this(), add, account]() -> asio::awaitable<void> {
    co_await add(account, false, false);
  });
}

}  // namespace kestovar
