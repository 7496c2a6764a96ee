// One account pass of a pool user (on the QRESYNC listener) into an on-disk store, in a process
// of its own, so that a test can kill it at any point. Usage:
//   sync_crash_child STORE_FOLDER POOL_INDEX [ECHO_FD [BACKFILL_BATCH]]
// With ECHO_FD, every command sent to the server is written there as a line as it goes out, and
// "=done" once the pass got through, so that the parent can pick the point to kill it at and
// tell afterwards whether the pass had ended. With BACKFILL_BATCH, the pass is followed by the
// history backfill in batches of that size until nothing is left, "=pass" written after the pass
// and "=batch" after each batch, and "=done" only at the end.
// Exits 0 after a pass (and backfill) that got through, 1 after a failed one.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "core/sync/tests/engine_support.hpp"

int main(int argc, char** argv) {
  using namespace quenvale;
  using namespace quenvale::engine_testing;
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s STORE_FOLDER POOL_INDEX [ECHO_FD [BACKFILL_BATCH]]\n", argv[0]);
    return 2;
  }
  try {
    const int poolIndex = std::atoi(argv[2]);
    const int echoFd = argc >= 4 ? std::atoi(argv[3]) : -1;
    const long backfillBatch = argc == 5 ? std::atol(argv[4]) : 0;
    auto echo = [echoFd](std::string_view line) {
      if (echoFd >= 0) (void)::write(echoFd, line.data(), line.size());
    };
    // Bodies are fetched ahead for a few new messages only: enough for a kill to land among them,
    // without a round trip for each of forty in every pass of the test.
    SyncEngine::Window window;
    window.bodiesPerMailbox = 5;
    Harness harness(AppDatabase::openShared(argv[1]), window);
    harness.commands->echoFd = echoFd;
    std::optional<Account> account;
    for (const Account& stored : harness.db->realAccounts()) account = stored;
    if (!account) {
      account = harness.addAccount(poolIndex, Extensions::qresync);
    } else {
      CredentialStore::accounts(harness.secrets).save(peers().pool.at(poolIndex).password, account->credentialKey());
    }
    run(harness.io, harness.engine->sync(*account));
    if (backfillBatch > 0) {
      echo("=pass\n");
      while (run(harness.io, harness.engine->backfill(*account, backfillBatch))) echo("=batch\n");
    }
    echo("=done\n");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pass failed: %s\n", error.what());
    return 1;
  }
}
