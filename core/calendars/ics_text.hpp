#pragma once
// Small pieces of iCalendar text handling shared by the calendar backends: the blocks of one kind
// of component, the value of a property, and a stored object with its master replaced.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale::icstext {

/// The unfolded lines of every component named `name` (VTIMEZONE, VEVENT...) at any depth, one
/// entry per component, BEGIN and END lines included; nested components stay inside.
std::vector<std::vector<std::string>> components(std::string_view ics, std::string_view name);
/// The value of the first line named `name` (upper-case) outside nested components of the first
/// VEVENT or VTODO; absent when there is none.
std::optional<std::string> propertyValue(std::string_view ics, std::string_view name);
/// The TZID of a VTIMEZONE block.
std::optional<std::string> zoneId(const std::vector<std::string>& block);
/// `stored` with its master VEVENT replaced by the one of `master`, its changed occurrences kept,
/// and the VTIMEZONE blocks of `master` that `stored` lacks added.
std::string replacingMaster(std::string_view stored, std::string_view master);
/// `stored` with the changed occurrence of `occurrence` (a VEVENT with RECURRENCE-ID) added, in
/// place of one stored for the same RECURRENCE-ID, and the VTIMEZONE blocks it needs; absent when
/// `occurrence` holds no such VEVENT.
std::optional<std::string> replacingOccurrence(std::string_view stored, std::string_view occurrence);
/// A VCALENDAR around the given component blocks.
std::string calendarText(const std::vector<std::vector<std::string>>& blocks);

}  // namespace quenvale::icstext
