#pragma once
// Points in time in columns: "yyyy-MM-dd HH:mm:ss.SSS" in UTC, always 23 characters, so text
// order is time order and queries compare dates as text.

#include <optional>
#include <string>
#include <string_view>

#include "core/model/date.hpp"

namespace quenvale {

/// The 23-character UTC text of `date`; the fraction below a millisecond is truncated
/// (towards the past, so text order stays time order).
std::string storeDateText(Date date);

/// Reads the store's date text, also without fraction (any number of fraction digits), without
/// seconds, or a date alone; "T" may stand for the space; each form may end in "Z" or an
/// offset "+HH:MM", "+HHMM" or "+HH". Also a number of seconds since 1970 (integer or decimal).
/// Anything else gives nothing.
std::optional<Date> parseStoreDate(std::string_view text);

/// Seconds since 1970-01-01 00:00:00 UTC as a date (millisecond precision).
Date dateFromSeconds(double seconds);

}  // namespace quenvale
