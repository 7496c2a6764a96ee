// The stored smart mailboxes: list, save and delete.

#include "core/store/app_database.hpp"
#include "core/store/settings_records.hpp"

namespace quenvale {

// `id` breaks ties, so mailboxes with equal sortOrder keep a stable order.
std::vector<SmartMailbox> AppDatabase::smartMailboxes() const {
  return dbWriter().read(
      [](Database& db) { return fetchRecords<SmartMailbox>(db, "SELECT * FROM smartMailbox ORDER BY sortOrder, id"); });
}

SmartMailbox AppDatabase::saveSmartMailbox(SmartMailbox box) const {
  dbWriter().write([&](Database& db) {
    // An existing mailbox keeps the sortOrder it was passed with; only new ones are given a place.
    if (box.id) {
      updateRecord(db, box);
      return;
    }
    const auto highest = db.fetchInt64("SELECT MAX(sortOrder) FROM smartMailbox");
    // MAX over an empty table is NULL, so the first mailbox gets 1; after 1, 2 and 5 the next gets
    // 6.
    box.sortOrder = highest ? *highest + 1 : 1;
    insertRecord(db, box);
  });
  return box;
}

void AppDatabase::deleteSmartMailbox(std::int64_t id) const {
  dbWriter().write([&](Database& db) { db.execute("DELETE FROM smartMailbox WHERE id = ?", {id}); });
}

}  // namespace quenvale
