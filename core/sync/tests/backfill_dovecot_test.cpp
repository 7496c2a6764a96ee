#include <gtest/gtest.h>

#include "core/sync/engine_backfill.hpp"
#include "core/sync/tests/dovecot_host.hpp"

namespace quenvale {
namespace backfill_dovecot_test {

using sync_testing::DovecotHost;
using sync_testing::uniqueName;

TEST(BackfillDovecotTest, OlderMailArrivesBatchByBatchNewestFirst) {
  DovecotHost host(96);
  const std::string folder = uniqueName("History");
  host.createFolder(folder);
  for (int i = 1; i <= 12; ++i) host.append(folder, sync_testing::message(uniqueName("old" + std::to_string(i))));
  const std::int64_t mailbox = host.storedMailbox(folder);
  const auto stored = [&] {
    return host.db->dbWriter().read([&](Database& d) {
      return d.fetchInt64s("SELECT uid FROM messageLocation WHERE mailboxId = ? ORDER BY uid", {mailbox});
    });
  };

  struct Step {
    std::vector<std::int64_t> uids;
    bool done;
  };
  const std::vector<Step> steps{
      {{8, 9, 10, 11, 12}, false},
      {{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true},
  };
  for (const auto& step : steps) {
    EXPECT_TRUE(host.run(backfill(host, host.account, 5)));
    EXPECT_EQ(stored(), step.uids);
    EXPECT_EQ(host.db->backfillDone(mailbox), step.done);
  }
  EXPECT_EQ(host.db->downloadProgress(), (DownloadProgress{12, 12, 0}));
  EXPECT_EQ(host.changes, 3);
  // Nothing left: no server contact, no change.
  EXPECT_FALSE(host.run(backfill(host, host.account, 5)));
  EXPECT_EQ(host.changes, 3);
}

TEST(BackfillDovecotTest, AMailboxKnownDownToItsFirstMessageIsClosedAtOnce) {
  DovecotHost host(96);
  const std::string folder = uniqueName("Known");
  host.createFolder(folder);
  for (int i = 1; i <= 3; ++i) host.append(folder, sync_testing::message(uniqueName("known")));
  const std::int64_t mailbox = host.storedMailbox(folder);
  host.pullHeaders(folder, mailbox);
  EXPECT_TRUE(host.run(backfill(host, host.account, 500)));
  EXPECT_TRUE(host.db->backfillDone(mailbox));
  EXPECT_EQ(host.db->downloadProgress(), (DownloadProgress{3, 3, 0}));
  Account demo = host.account;
  demo.isDemo = true;
  EXPECT_FALSE(host.run(backfill(host, demo, 500)));
}

}  // namespace backfill_dovecot_test
}  // namespace quenvale
