#pragma once
// Messages put straight into a test store, and the rows the list query gives for a scope.

#include <cstdint>
#include <vector>

#include "core/store/tests/sync/sync_fixture.hpp"

namespace kestovar::testing {

/// Stores headers in a mailbox of the account; their location ids in the given order.
inline std::vector<std::int64_t> deliverHeaders(quenvale::testing::SyncStore& store, std::int64_t account,
                                                std::int64_t mailbox,
                                                const std::vector<quenvale::SyncedHeader>& headers) {
  store->saveHeaders(headers, account, mailbox);
  std::vector<std::int64_t> ids;
  for (const auto& h : headers) ids.push_back(*store.place(mailbox, h.uid)->id);
  return ids;
}

/// Every row of the scope, oldest first.
inline std::vector<quenvale::MessageSummary> rowsOfScope(const quenvale::AppDatabase& db,
                                                         const quenvale::MailboxScope& scope, bool threaded = false) {
  return db.messages(scope, std::nullopt, threaded, false, std::nullopt, quenvale::MessageSort::date, true, {},
                     std::nullopt, -1);
}

}  // namespace kestovar::testing
