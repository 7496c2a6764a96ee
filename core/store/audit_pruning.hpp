#pragma once
// Bounds on the local API's audit log: 90 days, and at most a number of entries, the oldest
// giving way first. Deleting many entries is done a batch at a time, so that one pruning never
// holds the store's writer for long.

#include <cstdint>

#include "core/model/date.hpp"

namespace quenvale {

class Database;

struct AuditLimits {
  /// Entries kept at most: about 100-170 bytes each with the index, some 35 MB.
  std::int64_t keep = 250'000;
  /// Entries beyond `keep` deleted by one pruning at most.
  std::int64_t batch = 10'000;
};

/// In the caller's write transaction: deletes the entries older than `before` and, oldest (first
/// recorded) first, at most `limits.batch` of those beyond the newest `limits.keep`. Returns how
/// many of the latter it deleted: `limits.batch` when more may be left.
std::int64_t pruneAuditLog(Database& db, Date before, const AuditLimits& limits);

}  // namespace quenvale
