/*
 * Reads one text form of an identifier set and writes another. The reader takes hyphen ranges and
 * the writer produces IMAP colon ranges, so the output is not valid input: "1-3,10" is written as
 * "1:3,10", which the reader refuses.
 */
#include "mailproto/types/message_identifier_set.hpp"

#include <charconv>

namespace tarnwick {
namespace {

std::string_view trimSpacesAndTabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// An optional sign, then digits only; no overflow.
std::optional<std::int64_t> readDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits must reach the end of the text, so "12a" gives nothing, as does a number too large for
  // 64 bits.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return negative ? -v : v;
}

// Keeps empty pieces, so an empty text gives one piece and "1,,2" gives three. The parser depends
// on this to refuse empty items.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

void appendValue(std::string& out, std::int64_t v) {
  // Applies to either end, so the range from 100 to the maximum becomes "100:*" and the maximum
  // alone becomes "*".
  if (v == 4294967295LL)
    out += '*';
  else
    out += std::to_string(v);
}

}  // namespace

std::optional<IndexSet> parseIdentifierSetText(std::string_view text) {
  std::vector<IndexSet::Range> ranges;
  for (std::string_view item : split(text, ',')) {
    // A minus sign also splits, so "-5" becomes an empty piece and "5" and is refused.
    auto pieces = split(item, '-');
    if (pieces.size() == 2) {
      auto a = readDecimal(trimSpacesAndTabs(pieces[0]));
      auto b = readDecimal(trimSpacesAndTabs(pieces[1]));
      // A reversed range such as "9-5" is refused, not swapped; "5-5" is fine.
      if (!a || !b || *b < *a) return std::nullopt;
      ranges.push_back({*a, *b});
    } else if (pieces.size() == 1) {
      auto trimmed = trimSpacesAndTabs(pieces[0]);
      if (trimmed.empty()) return std::nullopt;
      auto v = readDecimal(trimmed);
      if (!v) return std::nullopt;
      ranges.push_back({*v, *v});
    } else {
      return std::nullopt;
    }
  }
  IndexSet set;
  set.insertRanges(std::move(ranges));
  return set;
}

std::string imapSequenceSetText(const IndexSet& set) {
  std::string out;
  for (const auto& r : set.ranges()) {
    if (!out.empty()) out += ',';
    appendValue(out, r.lower);
    if (r.upper != r.lower) {
      out += ':';
      appendValue(out, r.upper);
    }
  }
  return out;
}

}  // namespace tarnwick
