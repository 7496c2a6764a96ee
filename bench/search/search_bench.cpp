// What the search field costs per keystroke: the query language, the test whether the text is a
// plain-language request, and the rule-based reading of such a request. Each benchmark walks
// every prefix of a typed text, as the field sees it while the user types, and reports the
// time per call.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/rules/natural_search.hpp"
#include "core/rules/search_query.hpp"

namespace {

using namespace quenvale;

std::vector<std::string> keystrokes(const std::string& text) {
  std::vector<std::string> prefixes;
  for (std::size_t i = 1; i <= text.size(); ++i) {
    // Whole UTF-8 characters only.
    if (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    prefixes.push_back(text.substr(0, i));
  }
  return prefixes;
}

const std::string queryText = R"(report from:"sales team" -draft is:unread before:5.3.2024 has:pdf kimden:muhasebe)";
const std::string englishRequest = "PDFs from accounting last month about the quarterly budget";
const std::string turkishRequest = "geçen hafta Amazon’dan gelen okunmamış faturalar";

void perKeystroke(benchmark::State& state, const std::string& text, auto&& call) {
  const auto prefixes = keystrokes(text);
  std::size_t calls = 0;
  for (auto _ : state) {
    for (const auto& prefix : prefixes) {
      call(prefix);
      ++calls;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(calls));
  state.counters["us_per_keystroke"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}

void QueryParsing(benchmark::State& state) {
  const SearchCalendar calendar = SearchCalendar::current();
  perKeystroke(state, queryText,
               [&](const std::string& text) { benchmark::DoNotOptimize(SearchQuery::parsing(text, calendar)); });
}

void LooksNaturalEnglish(benchmark::State& state) {
  perKeystroke(state, englishRequest,
               [](const std::string& text) { benchmark::DoNotOptimize(NaturalSearch::looksNatural(text)); });
}

void LooksNaturalTurkish(benchmark::State& state) {
  perKeystroke(state, turkishRequest,
               [](const std::string& text) { benchmark::DoNotOptimize(NaturalSearch::looksNatural(text)); });
}

void InterpretEnglish(benchmark::State& state) {
  const SearchCalendar calendar = SearchCalendar::current();
  const auto now = std::chrono::system_clock::now();
  perKeystroke(state, englishRequest, [&](const std::string& text) {
    benchmark::DoNotOptimize(NaturalSearch::interpret(text, now, calendar));
  });
}

void InterpretTurkish(benchmark::State& state) {
  const SearchCalendar calendar = SearchCalendar::current();
  const auto now = std::chrono::system_clock::now();
  perKeystroke(state, turkishRequest, [&](const std::string& text) {
    benchmark::DoNotOptimize(NaturalSearch::interpret(text, now, calendar));
  });
}

/// What the field does on each keystroke: decide, then read the request when it is one.
void FieldKeystrokeTurkish(benchmark::State& state) {
  perKeystroke(state, turkishRequest, [](const std::string& text) {
    if (NaturalSearch::looksNatural(text)) {
      benchmark::DoNotOptimize(
          NaturalSearch::interpret(text, std::chrono::system_clock::now(), SearchCalendar::current()));
    }
  });
}

BENCHMARK(QueryParsing);
BENCHMARK(LooksNaturalEnglish);
BENCHMARK(LooksNaturalTurkish);
BENCHMARK(InterpretEnglish);
BENCHMARK(InterpretTurkish);
BENCHMARK(FieldKeystrokeTurkish);

}  // namespace

BENCHMARK_MAIN();
