#pragma once
// How far the history backfill has come over every mailbox it fills in.

#include <algorithm>
#include <cstdint>

namespace quenvale {

struct DownloadProgress {
  /// Per mailbox the smaller of its stored locations and the server's count, summed.
  std::int64_t downloaded = 0;
  /// The server counts summed.
  std::int64_t total = 0;
  /// Mailboxes not yet complete.
  std::int64_t remainingMailboxes = 0;

  /// 1 when there is nothing to count, else downloaded / total, at most 1.
  double fraction() const {
    if (total <= 0) return 1.0;
    return std::min(1.0, static_cast<double>(downloaded) / static_cast<double>(total));
  }
  bool isComplete() const { return remainingMailboxes == 0; }

  bool operator==(const DownloadProgress&) const = default;
};

}  // namespace quenvale
