#pragma once
// Dates of Internet messages (RFC 5322 section 3.3) and ISO 8601 internet date-times.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

using TimePoint = std::chrono::system_clock::time_point;

/// Reads a Date field: the RFC 5322 forms with and without weekday, one- or two-digit day, two-
/// or four-digit year, with or without seconds, a numeric or "GMT+hh:mm" offset, and an ignored
/// trailing comment such as "(UTC)"; then ISO 8601 ("2024-01-02T03:04:05Z"). None otherwise.
std::optional<TimePoint> parseMessageDate(std::string_view text);

/// "EEE, dd MMM yyyy HH:mm:ss Z" in en_US_POSIX and the system's current time zone.
std::string formatMessageDate(TimePoint time);

/// ISO 8601 internet date and time: "YYYY-MM-DDTHH:MM:SS" with "Z" or "+hh:mm"/"-hh:mm", optional
/// fractional seconds.
std::optional<TimePoint> parseISO8601(std::string_view text);

}  // namespace tarnwick
