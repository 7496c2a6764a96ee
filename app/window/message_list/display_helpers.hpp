#pragma once
// Texts many screens show for a message: a mailbox role's name, a sender's initials, a full date
// and a date relative to now. Pure functions of their arguments and the user's locale (the
// process's default ICU locale and time zone, unless given); safe on any thread.

#include <optional>
#include <string>

#include "core/model/date.hpp"
#include "core/model/mailbox.hpp"

namespace kestovar {

/// Where the dates are shown: a locale ("en_US", "de_DE"; empty: the user's) and a time zone
/// (an IANA name; empty: the user's).
struct DatePlace {
  std::string locale;
  std::string timeZone;
  /// The clock of shown times: true for 24 hours, false for 12; none: the shown clock
  /// (`setShownClock`).
  std::optional<bool> twentyFourHours{};
};

/// The clock of every shown time whose place chooses none: true for 24 hours, false for 12; none:
/// the locale's own. The application sets the calendar's time format here, whose "System
/// setting" is the desktop's clock (GNOME's clock-format), so the list, the reader and the
/// calendar write times alike. Any thread may read it.
void setShownClock(std::optional<bool> twentyFourHours);
std::optional<bool> shownClock();

/// "Inbox", "Drafts", "Sent", "Junk", "Trash", "Archive", "All Mail".
std::string roleDisplayName(quenvale::MailboxRole role);

/// The first characters of the first two space-separated words of the name (or of `fallback`
/// when the name is absent or empty), upper-cased; "?" when there is no word.
std::string initials(const std::optional<std::string>& name, const std::string& fallback);

/// The day, the month's full name, the year, the hour (with AM/PM where the locale has it) and
/// the minute, in the locale's order.
std::string longDateText(quenvale::Date date, const DatePlace& place = {});

/// The time for a date today (the short 12-hour time where the clock has AM/PM, else "HH:mm"); "Yesterday"; the
/// weekday's name within six days; the short numeric date from seven days on. A date after today
/// counts as within the week.
std::string relativeDateText(quenvale::Date date, quenvale::Date now, const DatePlace& place = {});

/// Whether the place's clock writes times with an AM/PM marker.
bool usesTwelveHourClock(const DatePlace& place = {});

/// A date with the abbreviated date style and the short time style ("Mar 10, 2026, 9:41 PM").
std::string shortDateTimeText(quenvale::Date date, const DatePlace& place = {});
/// A date with day, abbreviated month and year ("10 Mar 2026" in the locale's order).
std::string dayMonthYearText(quenvale::Date date, const DatePlace& place = {});
/// A date in the abbreviated date style without time ("Mar 10, 2026").
std::string abbreviatedDateText(quenvale::Date date, const DatePlace& place = {});

/// A count with the locale's grouping ("1,234").
std::string groupedNumber(long long value, const DatePlace& place = {});

}  // namespace kestovar
