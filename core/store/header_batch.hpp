#pragma once
// How a batch of fetched headers writes its new rows (AppDatabase::saveHeaders).
//
// A row inserted while a trigger of its table would fire makes SQLite keep every page the
// statement changes in a statement journal (so that the trigger's failure could undo the row),
// and run each trigger's program only to find that its work is deferred to the batch. A batch
// therefore inserts its new messages, attachments and locations with the store's triggers off,
// and writes the one row set that no trigger defers, the Message-IDs a new message cites, itself
// (at the batch's end when it looks conversations up for the whole batch, each message as it
// goes in otherwise). Everything else it writes (flag changes, conversations joined, the batch's
// side rows) runs with them on.

#include <cstdint>
#include <set>
#include <vector>

#include "core/store/app_database.hpp"

namespace quenvale::store {

enum class NewRowWrites {
  /// Triggers off for the inserts, the cited Message-IDs written by the batch.
  withoutTriggers,
  /// Every insert through the triggers, as single rows are written elsewhere.
  throughTriggers,
};

/// How a batch finds the stored messages its headers are copies of and the conversations its new
/// messages join.
enum class ConversationLookup {
  /// Two statements for the whole batch, the rest in memory.
  wholeBatch,
  /// Statements for each message, against the rows as they are at that point.
  eachMessage,
};

std::set<std::int64_t> saveHeaders(Database& db, const std::vector<SyncedHeader>& headers, std::int64_t accountId,
                                   std::int64_t mailboxId, NewRowWrites writes,
                                   ConversationLookup lookup = ConversationLookup::wholeBatch);

}  // namespace quenvale::store
