// Identifier sets are kept as ranges: building, querying and converting a large mailbox's UID
// set must cost in proportion to its ranges, not its members.
#include <benchmark/benchmark.h>

#include <vector>

#include "mailproto/types/message_identifier_set.hpp"
#include "mailproto/types/search_criteria.hpp"

namespace {

using tarnwick::MessageIdentifierSet;
using tarnwick::UID;

// Every other UID of 1..2n: n single-member ranges, the worst case for range storage.
void BM_InsertAlternatingUIDs(benchmark::State& state) {
  const auto n = state.range(0);
  for (auto _ : state) {
    MessageIdentifierSet<UID> set;
    for (std::int64_t i = 0; i < n; ++i) set.insert(UID(static_cast<std::uint32_t>(2 * i + 1)));
    benchmark::DoNotOptimize(set.count());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_InsertAlternatingUIDs)->Arg(1000)->Arg(50000);

// Ascending inserts merge into one range, as when a sync gathers consecutive UIDs.
void BM_InsertConsecutiveUIDs(benchmark::State& state) {
  const auto n = state.range(0);
  for (auto _ : state) {
    MessageIdentifierSet<UID> set;
    for (std::int64_t i = 1; i <= n; ++i) set.insert(UID(static_cast<std::uint32_t>(i)));
    benchmark::DoNotOptimize(set.ranges().size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_InsertConsecutiveUIDs)->Arg(100000);

// A UID SORT (REVERSE ARRIVAL) answer: n separate UIDs in descending order, made into a set
// in one go. Doubling n should a little more than double the time (one sort), not quadruple it.
void BM_SetFromDescendingSortAnswer(benchmark::State& state) {
  const auto n = state.range(0);
  std::vector<UID> answer;
  for (std::int64_t i = n; i >= 1; --i) answer.push_back(UID(static_cast<std::uint32_t>(2 * i)));
  for (auto _ : state) {
    MessageIdentifierSet<UID> set(answer);
    benchmark::DoNotOptimize(set.ranges().size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SetFromDescendingSortAnswer)->Arg(70000)->Arg(140000)->Arg(280000);

void BM_OpenRangeCountAndText(benchmark::State& state) {
  for (auto _ : state) {
    auto set = MessageIdentifierSet<UID>::startingAt(UID(1));
    benchmark::DoNotOptimize(set.count());
    benchmark::DoNotOptimize(set.imapText());
    benchmark::DoNotOptimize(set.contains(UID(4000000000u)));
  }
}
BENCHMARK(BM_OpenRangeCountAndText);

void BM_ChunkForFetch(benchmark::State& state) {
  auto set = MessageIdentifierSet<UID>::range(1, state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(set.chunked(500));
}
BENCHMARK(BM_ChunkForFetch)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
