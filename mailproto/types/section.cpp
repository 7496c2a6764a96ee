/*
 * Converts between dotted part paths and number lists; pieces it cannot read are skipped rather
 * than reported, so "1.x.+3" gives the numbers 1 and 3 and prints back as "1.3".
 */
#include "mailproto/types/section.hpp"

#include <charconv>

namespace tarnwick {

Section::Section(std::vector<std::int64_t> list) {
  if (list.empty()) list.push_back(1);
  numbers = std::move(list);
}

Section::Section(std::string_view text) {
  std::vector<std::int64_t> read;
  std::size_t start = 0;
  // The last piece sets start to size + 1, which is what ends the loop.
  while (start <= text.size()) {
    auto dot = text.find('.', start);
    if (dot == std::string_view::npos) dot = text.size();
    std::string_view piece = text.substr(start, dot - start);
    start = dot + 1;
    if (piece.empty()) continue;
    if (piece.front() == '+') {  // from_chars takes "-" but not "+"
      piece.remove_prefix(1);
      // The sign is tested again because "+-3" would otherwise be read as -3.
      if (piece.empty() || piece.front() == '+' || piece.front() == '-') continue;
    }
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    // The ptr test drops "2a" and the ec test a value beyond 64 bits; zero and negative numbers
    // pass.
    if (ec == std::errc() && ptr == piece.data() + piece.size()) read.push_back(v);
  }
  if (read.empty()) read.push_back(1);
  numbers = std::move(read);
}

std::string Section::description() const {
  std::string out;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(numbers[i]);
  }
  return out;
}

}  // namespace tarnwick
