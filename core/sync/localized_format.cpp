#include "core/sync/localized_format.hpp"

#include <vector>

#include "core/support/localized.hpp"

namespace quenvale {

std::string localizedFormat(const char* english, std::initializer_list<std::string_view> values) {
  const std::string text = localized(english);
  const std::vector<std::string_view> list(values);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    // "%N$s" with N of one or two digits.
    if (text[at] == '%') {
      std::size_t digits = at + 1;
      std::size_t number = 0;
      while (digits < text.size() && digits - at <= 2 && text[digits] >= '0' && text[digits] <= '9') {
        number = number * 10 + static_cast<std::size_t>(text[digits] - '0');
        ++digits;
      }
      if (digits > at + 1 && digits + 1 < text.size() && text[digits] == '$' && text[digits + 1] == 's' &&
          number >= 1 && number <= list.size()) {
        out += list[number - 1];
        at = digits + 2;
        continue;
      }
    }
    out += text[at];
    ++at;
  }
  return out;
}

namespace {

/// `text` with each `mark`, in order, taken by the next value, in one pass: text inside a value is
/// never read as a mark, and marks beyond the values stay as they stand.
template <class Value>
std::string takenInOrder(std::string_view text, std::string_view mark, Value value, Value end) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (value != end && text.compare(at, mark.size(), mark) == 0) {
      out += *value++;
      at += mark.size();
      continue;
    }
    out += text[at];
    ++at;
  }
  return out;
}

}  // namespace

std::string filledPlaceholders(std::string_view text, std::initializer_list<std::string_view> values) {
  return takenInOrder(text, "%@", values.begin(), values.end());
}

std::string localizedNumbers(const char* english, std::initializer_list<long long> numbers) {
  std::vector<std::string> digits;
  digits.reserve(numbers.size());
  for (long long n : numbers) digits.push_back(std::to_string(n));
  return takenInOrder(localized(english), "%lld", digits.cbegin(), digits.cend());
}

}  // namespace quenvale
