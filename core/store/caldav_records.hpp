#pragma once
// The store's copy of linked remote calendars: one account row per linked mail account, one
// calendar row per remote calendar with its change tag, one event row per calendar resource.
// Addresses are absolute URL texts that the store never parses.

#include <cstdint>
#include <optional>
#include <string>

#include "core/model/date.hpp"

namespace quenvale {

struct CalDAVAccountRecord {
  std::optional<std::int64_t> id;
  std::int64_t accountId = 0;  ///< the mail account; at most one row each
  std::string server;
  std::string principal;
  std::string home;
  std::string title;
  std::optional<Date> lastSyncAt;  ///< when the calendar list was last merged

  bool operator==(const CalDAVAccountRecord&) const = default;
};

struct CalDAVCalendarRecord {
  std::optional<std::int64_t> id;
  std::int64_t calDAVAccountId = 0;
  std::string href;  ///< unique within its account
  std::string title;
  std::optional<std::string> colorHex;
  /// The change tag as of the last full replacement of the events; absent when the stored
  /// events may differ from the server's.
  std::optional<std::string> ctag;
  bool isWritable = false;

  bool operator==(const CalDAVCalendarRecord&) const = default;
};

struct CalDAVEventRecord {
  std::optional<std::int64_t> id;
  std::int64_t calDAVCalendarId = 0;
  std::string href;  ///< unique within its calendar
  std::optional<std::string> etag;
  std::string ics;

  bool operator==(const CalDAVEventRecord&) const = default;
};

}  // namespace quenvale
