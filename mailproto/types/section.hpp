#pragma once
// A body-part path (the section-part of RFC 3501 section 6.4.5): 1, 1.2, 2.1.3 ...

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct Section {
  /// Part numbers from the outermost level inwards, 1-based. Only a section read from JSON can
  /// hold an empty list; every constructor turns an empty list into the list 1.
  std::vector<std::int64_t> numbers{1};

  Section() = default;
  explicit Section(std::vector<std::int64_t> list);
  Section(std::initializer_list<std::int64_t> list) : Section(std::vector<std::int64_t>(list)) {}
  /// Reads dotted text: empty pieces and pieces that are not whole decimal integers are
  /// dropped; no number at all gives the list 1.
  explicit Section(std::string_view dottedText);

  /// The numbers in decimal joined by "."; empty for an empty list. Also the section-part of
  /// a BODY.PEEK[...] fetch item.
  std::string description() const;

  friend bool operator==(const Section&, const Section&) = default;
  /// Document order: element by element, a prefix before its extensions (1 < 1.1 < 1.2 < 2 < 10).
  friend bool operator<(const Section& a, const Section& b) { return a.numbers < b.numbers; }
  friend bool operator>(const Section& a, const Section& b) { return b < a; }
  friend bool operator<=(const Section& a, const Section& b) { return !(b < a); }
  friend bool operator>=(const Section& a, const Section& b) { return !(a < b); }
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::Section> {
  std::size_t operator()(const tarnwick::Section& s) const noexcept {
    std::size_t h = std::hash<std::size_t>{}(s.numbers.size());
    for (auto n : s.numbers) h = h * 1000003u ^ std::hash<std::int64_t>{}(n);
    return h;
  }
};
