// Search text arrives from the search field and from the tool and intent interfaces: reading it
// as query syntax or as a plain-language request, writing it back and merging two readings must
// not crash on any bytes, and the canonical text of a query must read back as a query again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/rules/natural_search.hpp"
#include "core/rules/search_query.hpp"

using namespace quenvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const SearchCalendar calendar = SearchCalendar::gregorian("Europe/Istanbul", 2);
  static const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'710'000'000));
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const SearchQuery query = SearchQuery::parsing(text, calendar);
  const std::string canonical = query.text(calendar);
  const SearchQuery again = SearchQuery::parsing(canonical, calendar);
  // Writing back is stable after one round.
  if (again.text(calendar) != SearchQuery::parsing(again.text(calendar), calendar).text(calendar)) std::abort();
  (void)query.ftsPattern();
  (void)query.excludedFTSPattern();

  const SearchQuery reading = NaturalSearch::interpret(text, now, calendar);
  (void)NaturalSearch::looksNatural(text, now, calendar);
  (void)NaturalSearch::merge(query, reading, std::string(text));
  (void)NaturalSearch::merge(reading, query, std::nullopt);
  return 0;
}
