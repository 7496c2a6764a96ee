// Duplicate groups as tools list and clean them, on a real store: which kinds are listed and
// chosen, exact group ids, the kept copy taking the extras' state, and the server actions queued.

#include <gtest/gtest.h>

#include "api/service/tests/service_store.hpp"

namespace mailapi::testing {
namespace {

class DuplicatesTest : public ::testing::Test, public ServiceStore {
 protected:
  std::int64_t copyOfPlan = 0, copyOfRoadmap = 0;
  DuplicatesTest() {
    // Another message with the plan's sender, recipients, second and subject in the Inbox: an
    // extra copy, read and flagged, while the plan's Inbox copy is unread and not flagged.
    store->saveHeaders({header(4, "<copy@x>", EmailAddress("Ann", "ann@x.org"), "Project plan", 100, true, true)},
                       accountA, inbox);
    copyOfPlan = messageAt(inbox, 4);
    // The roadmap again, in the Archive: the same message in two mailboxes.
    store->saveHeaders({header(1, "<road2@x>", EmailAddress("Fay", "fay@x.org"), "Roadmap", 500, true)}, accountA,
                       archive);
    copyOfRoadmap = messageAt(archive, 1);
  }
  std::int64_t pending() const { return store->pendingOpCount(); }
};

TEST_F(DuplicatesTest, ListingByKind) {
  const auto same = service.duplicates(false);
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].kind, "sameMailbox");
  EXPECT_EQ(same[0].subject, "Project plan");
  EXPECT_EQ(same[0].from, "Ann");
  EXPECT_EQ(same[0].account, "a@example.org");
  EXPECT_EQ(same[0].keeps, "Inbox");
  EXPECT_EQ(same[0].moves, std::vector<std::string>{"Inbox"});
  EXPECT_NE(same[0].group.find('\x1f'), std::string::npos);

  const auto all = service.duplicates(true);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].kind, "otherMailboxes");  // the roadmap is newer
  EXPECT_EQ(all[1], same[0]);
  const auto json = nlohmann::json(all[0]);
  EXPECT_EQ(json.size(), 8u);
  EXPECT_EQ(json["date"], isoDateText(at(t0 + 500)));
}

TEST_F(DuplicatesTest, CleaningChoosesGroups) {
  const auto all = service.duplicates(true);
  const std::string other = all[0].group, same = all[1].group;
  std::string changed = same;
  changed.back() = changed.back() == 'x' ? 'y' : 'x';
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> groups;
    bool includeOther;
    std::int64_t moved;
  };
  const Case cases[] = {
      {"empty list", std::vector<std::string>{}, true, 0},
      {"an id with one character changed", std::vector<std::string>{changed}, false, 0},
      {"no list, no flag: same mailbox only", std::nullopt, false, 1},
      {"the other group by id, without the flag", std::vector<std::string>{other}, false, 1},
  };
  // Each case on the state the case before left: the groups it cleaned are gone.
  for (const auto& c : cases) {
    const auto drainsBefore = engine->drains;
    EXPECT_EQ(await(service.cleanDuplicates(c.groups, c.includeOther)), c.moved) << c.name;
    EXPECT_EQ(engine->drains - drainsBefore, c.moved > 0 ? 1 : 0) << c.name;
  }
  EXPECT_TRUE(service.duplicates(true).empty());
}

TEST_F(DuplicatesTest, TheKeptCopyTakesTheExtrasState) {
  const auto before = pending();
  ASSERT_EQ(await(service.cleanDuplicates(std::nullopt, false)), 1);
  const auto group = service.locationRows(plan);
  const auto copy = service.locationRows(copyOfPlan);
  bool keptFlagged = false, copyInTrash = false;
  for (const auto& row : group)
    if (row.role == "inbox") keptFlagged = row.isFlagged && row.isSeen;
  for (const auto& row : copy)
    if (row.role == "trash") copyInTrash = true;
  EXPECT_TRUE(keptFlagged);
  EXPECT_TRUE(copyInTrash);
  // Flagged and seen for the kept copy, the move for the extra one.
  EXPECT_EQ(pending() - before, 3);
}

}  // namespace
}  // namespace mailapi::testing
