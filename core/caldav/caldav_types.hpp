#pragma once
// The values the calendar service hands to the store when it links an account and fetches
// calendars and events. Addresses are kept as their absolute URL text; the store never parses them.

#include <optional>
#include <string>
#include <vector>

namespace quenvale {

/// One remote calendar collection.
struct CalDAVCalendar {
  std::string href;  ///< absolute address of the collection
  std::string title;
  std::optional<std::string> colorHex;  ///< the colour as the server gave it
  std::optional<std::string> ctag;      ///< the collection's change tag
  bool isWritable = false;

  bool operator==(const CalDAVCalendar&) const;
};

/// What discovery found for an account (RFC 6764 / RFC 4791). For accounts served through the
/// Google Calendar or Microsoft Graph web APIs, `server` is the API's base address (the values in
/// core/store/migrations.hpp, which a migration also binds).
struct CalDAVDiscovery {
  std::string server;
  std::string principal;  ///< the user's principal resource
  std::string home;       ///< the calendar home collection
  std::vector<CalDAVCalendar> calendars;

  bool operator==(const CalDAVDiscovery&) const;
};

/// One remote calendar resource with its iCalendar text.
struct CalDAVObject {
  std::string href;
  std::optional<std::string> etag;
  std::string ics;

  bool operator==(const CalDAVObject&) const;
};

}  // namespace quenvale
