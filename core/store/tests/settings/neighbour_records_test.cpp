/*
 * Inserts a record, reads it back by id and compares the two, then changes the stored data with
 * plain SQL. Broken conditions must make the read fail, and a deleted account must take its
 * pending operation along. Both tests rely on insertRecord writing the new id into the record it
 * is given.
 */
#include <gtest/gtest.h>

#include "core/store/settings_records.hpp"
#include "core/store/tests/settings/fixture.hpp"

namespace quenvale {
namespace {

using namespace quenvale::testing;

TEST(NeighbourRecords, SmartMailboxRowsRoundTripAndFailOnBadConditions) {
  auto store = AppDatabase::inMemory();
  SmartMailbox box = SmartMailbox::make(
      std::nullopt, "VIP", false,
      {SmartCondition::make(SmartCondition::Field::from, SmartCondition::Operator::contains, "boss@example.org")}, 3);
  // A fixed whole-second time keeps the equality check below independent of how finely dates are
  // stored.
  box.createdAt = at(1'700'000'000);
  store->dbWriter().write([&](Database& db) { insertRecord(db, box); });
  ASSERT_TRUE(box.id);
  EXPECT_EQ(store->dbWriter().read([&](Database& db) { return fetchRecordById<SmartMailbox>(db, *box.id); }), box);

  // This is valid JSON, but the condition has a field and nothing else, so it is the decoding that
  // fails, not the parsing.
  store->dbWriter().write(
      [](Database& db) { db.execute("UPDATE smartMailbox SET conditions = '[{\"field\":\"from\"}]'"); });
  // Written out because EXPECT_THROW would check the type of the error but not its kind.
  try {
    store->dbWriter().read([&](Database& db) { return fetchRecordById<SmartMailbox>(db, *box.id); });
    ADD_FAILURE() << "undecodable conditions must fail the read";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::decoding);
  }
}

TEST(NeighbourRecords, PendingOpRowsRoundTripAndGoWithTheirAccount) {
  auto store = AppDatabase::inMemory();
  const auto account = *addAccount(*store, "ann@example.org").id;
  PendingOp op{std::nullopt,
               account,
               "move",
               PendingPayload{PendingAction::move(MailboxRole::trash), {{7, account, "INBOX", 12, 99}}},
               2,
               at(1'700'000'000)};
  store->dbWriter().write([&](Database& db) { insertRecord(db, op); });
  ASSERT_TRUE(op.id);
  EXPECT_EQ(store->dbWriter().read([&](Database& db) { return fetchRecordById<PendingOp>(db, *op.id); }), op);
  // No store method is involved, so the database itself has to remove the operation.
  store->dbWriter().write([&](Database& db) { db.execute("DELETE FROM account WHERE id = ?", {account}); });
  EXPECT_FALSE(store->dbWriter().read([&](Database& db) { return fetchRecordById<PendingOp>(db, *op.id); }));
}

}  // namespace
}  // namespace quenvale
