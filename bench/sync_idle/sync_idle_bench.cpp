// New-mail latency through the engine's IDLE path, against a Dovecot of its own (start one with
// `testing/peers/peers-up.sh /tmp/NAME` and point KESTOVAR_PEERS_ENV at /tmp/NAME/peers.env).
// Usage: sync_idle_bench [COUNT]
//
// An account is passed once into an on-disk store; the engine then watches its inbox with IDLE
// on an event loop of its own thread, as in the application. Another client APPENDs COUNT
// messages, one at a time; each latency runs from the APPEND's tagged OK to the moment the
// message is readable from the store (looked for every millisecond). The figures hold the
// engine's one-second debounce after the server's report. Printed: p50, p90 and max.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/sync/tests/engine_support.hpp"
#include "mailproto/imapcmd/message_commands.hpp"

namespace {

using namespace quenvale;
using namespace quenvale::engine_testing;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100;
  const int user = 103;
  const auto& peer = peers().pool.at(user);
  std::filesystem::remove_all(peers().maildirRoot / peer.user);  // a fresh mailbox each run
  const auto folder = std::filesystem::temp_directory_path() / "kestovar-sync-idle-bench";
  std::filesystem::remove_all(folder);

  Maildir(user).deliver("", 1);
  Harness harness(AppDatabase::openShared(folder), {}, std::make_shared<SteadyIdleClock>());
  const Account account = harness.addAccount(user, Extensions::qresync);
  run(harness.io, harness.engine->sync(account));

  asio::io_context otherIo;
  SecondClient other(otherIo, user);
  std::vector<double> latencies;
  int missed = 0;
  {
    LoopThread loop(harness);
    // Watching once the IDLE command has gone out.
    const auto started = Clock::now();
    for (;;) {
      bool sent = false;
      for (const std::string& line : harness.commands->lines())
        if (line.find(" IDLE") != std::string::npos) sent = true;
      if (sent) break;
      if (Clock::now() - started > std::chrono::seconds(30)) {
        std::fprintf(stderr, "the engine did not start IDLE\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int n = 0; n < count; ++n) {
      const std::string subject = "latency-" + std::to_string(n);
      other.appendToInbox(subject);
      const auto appended = Clock::now();
      while (!storedOnce(*harness.db, subject)) {
        if (Clock::now() - appended > std::chrono::seconds(30)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!storedOnce(*harness.db, subject)) {
        ++missed;
        continue;
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - appended).count());
    }
  }
  if (latencies.empty()) {
    std::fprintf(stderr, "no message arrived\n");
    return 1;
  }
  std::printf("new-mail latency over %zu messages (APPEND to readable in the store, 1 s debounce included):\n",
              latencies.size());
  std::printf("  p50 %.0f ms, p90 %.0f ms, max %.0f ms, min %.0f ms; %d not stored within 30 s\n",
              percentile(latencies, 0.5), percentile(latencies, 0.9),
              *std::max_element(latencies.begin(), latencies.end()),
              *std::min_element(latencies.begin(), latencies.end()), missed);
  std::filesystem::remove_all(folder);
  return missed == 0 ? 0 : 1;
}
