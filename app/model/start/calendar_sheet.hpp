#pragma once
// The add-calendar sheet without widgets: the mail accounts it offers, whether each one's
// calendars are added already, and its two actions. Everything is read from the state object
// each time the sheet is drawn (through the observed fields, so a drawing view redraws when the
// accounts or the calendar links change).

#include <vector>

#include "core/model/account.hpp"

namespace kestovar {

class AppModel;

struct CalendarSheetRow {
  quenvale::Account account;
  /// The account's calendars are linked (its id is in AppModel::calendarLinks).
  bool added = false;
  bool operator==(const CalendarSheetRow&) const = default;
};

/// The real accounts in the model's order (no demo account), each with whether it is added.
std::vector<CalendarSheetRow> calendarSheetRows(const AppModel& model);

/// "Add Calendars": starts adding the account's calendars (every outcome reported as a notice,
/// a calendar sign-in asked for where needed) and returns at once; the work goes on when the
/// sheet has closed.
void addCalendarsFromSheet(AppModel& model, const quenvale::Account& account);

}  // namespace kestovar
