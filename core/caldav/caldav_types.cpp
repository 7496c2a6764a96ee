/*
 * Defines memberwise equality for the calendar values, so two compare equal only when all fields
 * do.
 */
#include "core/caldav/caldav_types.hpp"

namespace quenvale {

bool CalDAVCalendar::operator==(const CalDAVCalendar&) const = default;
bool CalDAVDiscovery::operator==(const CalDAVDiscovery&) const = default;
bool CalDAVObject::operator==(const CalDAVObject&) const = default;

}  // namespace quenvale
