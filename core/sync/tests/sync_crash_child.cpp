// One account pass of a pool user into an on-disk store, in a process of its own, so that a test
// can kill it at any point. Usage: sync_crash_child STORE_FOLDER POOL_INDEX
// Exits 0 after a pass that got through, 1 after a failed one.

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/sync/tests/engine_support.hpp"

int main(int argc, char** argv) {
  using namespace quenvale;
  using namespace quenvale::engine_testing;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s STORE_FOLDER POOL_INDEX\n", argv[0]);
    return 2;
  }
  try {
    const int poolIndex = std::atoi(argv[2]);
    Harness harness(AppDatabase::openShared(argv[1]));
    std::optional<Account> account;
    for (const Account& stored : harness.db->realAccounts()) account = stored;
    if (!account) {
      account = harness.addAccount(poolIndex, Extensions::neither);
    } else {
      CredentialStore::accounts(harness.secrets).save(peers().pool.at(poolIndex).password, account->credentialKey());
    }
    run(harness.io, harness.engine->sync(*account));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pass failed: %s\n", error.what());
    return 1;
  }
}
