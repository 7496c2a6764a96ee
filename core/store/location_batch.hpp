#pragma once
// The side rows of the locations a batch of headers inserts, written for the whole batch at once.
//
// Five triggers keep side tables in step with every new location: its entry in locationOrder, its
// unread conversation and unread copy, and the category and flag counts of its scopes. Run once a
// row they cost more than the row itself; while a LocationBatch is alive they leave their work to
// it (Database::setLocationsDeferred), and write() does the same work for every location inserted
// since the last write in a few statements. The result is the one the triggers would have left:
// the rows of the new locations, and counts raised once per message and scope that the batch
// brings into the scope.
//
// The statements read the new locations' messages, mailboxes and classifications as they are when
// write() runs, and count the locations below the batch as those already counted. So write() must
// run before anything else changes those rows or reads the side tables: before a location is
// updated or deleted, before messages change conversation, and at the end of the batch.
//
// The category counts of the messages the batch itself inserted, none of whose locations a write
// has counted yet (in a first sync, every message), need no look-up of other locations: each is
// new to every scope it lands in. The batch counts those in memory from what inserted() tells it
// and adds them to the counts in a few rows; the statements count the rest.

#include <cstdint>
#include <set>
#include <vector>

#include "core/store/conversation_summary.hpp"
#include "core/store/database.hpp"

namespace quenvale::store {

class LocationBatch {
 public:
  /// Starts deferring the side rows of new locations on `db`, inside the caller's write
  /// transaction. Batches do not nest (StoreError of kind misuse).
  explicit LocationBatch(Database& db);
  ~LocationBatch();
  LocationBatch(const LocationBatch&) = delete;
  LocationBatch& operator=(const LocationBatch&) = delete;

  /// Notes a location inserted while the batch defers (ids rise with every insert). Every
  /// location inserted while it defers is noted, those of the messages inserted meanwhile above all.
  void inserted(std::int64_t locationId, std::int64_t messageId, std::int64_t mailboxId, bool isSeen);
  /// The same, with what the conversation summaries read of the location and its message (as
  /// they stand when write() runs), so that write() need not read them again when every location
  /// since the last write came so.
  void inserted(SummarizedLocation location);
  /// Writes the side rows of the locations inserted since the last write; nothing when there
  /// are none.
  void write();

 private:
  struct NewPlace {
    std::int64_t messageId;
    std::int64_t mailboxId;
    bool isSeen;
  };

  void note(std::int64_t locationId, std::int64_t messageId, std::int64_t mailboxId, bool isSeen);
  void writeNewMessageCounts();

  Database& db_;
  /// The locations above this id are the batch's and their side rows are not written yet.
  std::int64_t written_ = 0;
  std::int64_t last_ = 0;
  /// The messages at or above this id were inserted while the batch was alive.
  std::int64_t firstNewMessage_ = 0;
  /// The locations noted since the last write of messages inserted while the batch was alive.
  std::vector<NewPlace> newPlaces_;
  /// The messages inserted while the batch was alive that a write has counted already.
  std::set<std::int64_t> counted_;
  /// The locations noted since the last write as the summaries read them, while every one of
  /// them came so.
  std::vector<SummarizedLocation> summarized_;
  bool allSummarized_ = true;
};

}  // namespace quenvale::store
