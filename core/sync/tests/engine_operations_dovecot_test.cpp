/*
 * Takes one folder through the engine from creation to deletion: mail is dropped into its Maildir,
 * then pulled, exported to an mbox file and backfilled. The order matters, as each step works on
 * the folder, and the pull on the mail, that earlier steps left.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/sync/sync_engine.hpp"
#include "core/sync/tests/dovecot_host.hpp"
#include "core/sync/tests/engine_support.hpp"

namespace quenvale {
namespace engine_operations_dovecot_test {

TEST(FolderOpsEngineTest, TheEngineRunsFolderExportAndBackfillOperations) {
  engine_testing::Harness harness;
  const Account account = harness.addAccount(98, engine_testing::Extensions::qresync);
  SyncEngine& engine = *harness.engine;
  const std::string name = sync_testing::uniqueName("Engine");
  const Mailbox folder = engine_testing::run(harness.io, engine.createMailbox(name, *account.id, std::nullopt));
  EXPECT_EQ(folder.path, name);
  engine_testing::Maildir maildir(98);
  for (int n = 1; n <= 3; ++n) maildir.deliver(name, n);
  engine_testing::run(harness.io, engine.syncMailboxNow(*harness.db->mailbox(*folder.id), account));

  const auto file = std::filesystem::temp_directory_path() / (name + ".mbox");
  std::vector<std::int64_t> done;
  engine_testing::run(harness.io, engine.exportMailbox(*folder.id, file, [&](std::int64_t written, std::int64_t) {
    done.push_back(written);
  }));
  // Progress starts with a report of 0 before any message is counted, so three messages give four
  // calls.
  EXPECT_EQ(done, (std::vector<std::int64_t>{0, 1, 2, 3}));
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A search from position 0 can match only at the very start, so 0 means the file opens with an
  // mbox separator line.
  EXPECT_EQ(text.str().rfind("From MAILER-DAEMON ", 0), 0u);
  // The checks above do not stop the test when they fail, so the file is still removed then.
  std::filesystem::remove(file);

  // The pull stored all three: backfill closes the folder without fetching.
  while (engine_testing::run(harness.io, engine.backfill(account, 500))) {
  }
  EXPECT_TRUE(harness.db->backfillDone(*folder.id));

  engine_testing::run(harness.io, engine.deleteMailbox(*folder.id));
  EXPECT_FALSE(harness.db->mailbox(*folder.id));
}

}  // namespace engine_operations_dovecot_test
}  // namespace quenvale
