#pragma once
// A sequence set as it appears on the wire (RFC 3501 section 9, sequence-set), kept exactly as
// written: ranges in wire order, bounds unsorted. "*" is held as 4294967295, the largest
// message number or UID, which is also how the encoder writes that value back ("*").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::imap {

inline constexpr std::uint32_t kSequenceStar = 4294967295u;

struct SequenceRange {
  std::uint32_t first = 0;  ///< as written; may be greater than last ("5:2")
  std::uint32_t last = 0;   ///< equal to first for a single number
  friend bool operator==(const SequenceRange&, const SequenceRange&) = default;
};

struct SequenceSet {
  std::vector<SequenceRange> ranges;

  bool empty() const { return ranges.empty(); }

  /// The wire text: ranges joined by ",", a range written "a:b" (or "a" when a == b), and
  /// 4294967295 written "*" (Dovecot refuses "1:4294967295"). An empty set gives "".
  std::string toWire() const;

  /// Reads a sequence-set ("1,3:5,7:*"); nothing for anything else (empty text, "0", junk,
  /// numbers over 32 bits).
  static std::optional<SequenceSet> parse(std::string_view text);

  friend bool operator==(const SequenceSet&, const SequenceSet&) = default;
};

}  // namespace tarnwick::imap
