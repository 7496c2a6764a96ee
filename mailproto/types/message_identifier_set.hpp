#pragma once
// A set of message identifiers of one kind (UIDs or sequence numbers), stored as ranges so that
// an open-ended range such as 100:* stays small.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mailproto/types/index_set.hpp"
#include "mailproto/types/message_identifier.hpp"

namespace tarnwick {

/// Reads the set's text form: comma-separated items, each one decimal number or two joined by
/// a hyphen ("1-5,7, 9 - 12"). Spaces and tabs around numbers are allowed, line ends are not.
/// Gives nothing for any malformed item (no partial set). No "*", no colon ranges.
std::optional<IndexSet> parseIdentifierSetText(std::string_view text);

/// The IMAP sequence-set text of the ranges (RFC 3501 section 9, sequence-set): "1:3,10".
/// A range end of 4294967295 is written "*", since some servers (Dovecot) refuse the number
/// itself. Precondition: the set is not empty.
std::string imapSequenceSetText(const IndexSet& set);

template <MessageIdentifier Id>
class MessageIdentifierSet {
 public:
  using Identifier = Id;
  static constexpr std::int64_t maxValue = 4294967295LL;

  /// The members, as the identifiers' values widened to 64 bits.
  IndexSet indexSet;

  MessageIdentifierSet() = default;
  explicit MessageIdentifierSet(Id id) { indexSet.insert(id.value); }
  /// Every identifier of the list once; any order, duplicates allowed.
  explicit MessageIdentifierSet(const std::vector<Id>& ids) {
    std::vector<std::int64_t> values;
    values.reserve(ids.size());
    for (Id id : ids) values.push_back(id.value);
    indexSet.insertValues(std::move(values));
  }
  /// The closed range a...b.
  MessageIdentifierSet(Id a, Id b) { indexSet.insert(a.value, b.value); }
  /// The open-ended range a... (through 4294967295).
  static MessageIdentifierSet startingAt(Id a) { return range(a.value, maxValue); }
  /// One integer, taken as an identifier value.
  static MessageIdentifierSet integer(std::int64_t n) {
    MessageIdentifierSet s;
    s.indexSet.insert(n);
    return s;
  }
  /// The closed integer range a...b.
  static MessageIdentifierSet range(std::int64_t a, std::int64_t b) {
    MessageIdentifierSet s;
    s.indexSet.insert(a, b);
    return s;
  }
  /// The open-ended integer range a...4294967295. Precondition: a <= 4294967295.
  static MessageIdentifierSet integersStartingAt(std::int64_t a) {
    if (a > maxValue) throw std::out_of_range("open-ended range starts above 4294967295");
    return range(a, maxValue);
  }
  /// The union of the ranges.
  static MessageIdentifierSet fromRanges(const std::vector<IndexSet::Range>& ranges) {
    MessageIdentifierSet s;
    s.insertRanges(ranges);
    return s;
  }
  /// The parsed text form (see parseIdentifierSetText), or nothing.
  static std::optional<MessageIdentifierSet> fromString(std::string_view text) {
    auto parsed = parseIdentifierSetText(text);
    if (!parsed) return std::nullopt;
    MessageIdentifierSet s;
    s.indexSet = std::move(*parsed);
    return s;
  }

  bool isEmpty() const { return indexSet.isEmpty(); }
  std::int64_t count() const { return indexSet.count(); }
  bool contains(Id id) const { return indexSet.contains(id.value); }
  bool contains(std::int64_t n) const { return indexSet.contains(n); }
  /// Maximal closed ranges, ascending.
  const std::vector<IndexSet::Range>& ranges() const { return indexSet.ranges(); }

  /// The members as identifiers, ascending. Precondition: every member lies in 0...4294967295.
  std::vector<Id> toArray() const {
    std::vector<Id> out;
    for (const auto& r : indexSet.ranges())
      for (std::int64_t v = r.lower; v <= r.upper; ++v) out.push_back(Id::fromInteger(v));
    return out;
  }

  void insert(Id id) { indexSet.insert(id.value); }
  void insert(std::int64_t n) { indexSet.insert(n); }
  void insertRange(Id a, Id b) { indexSet.insert(a.value, b.value); }
  void insertRange(std::int64_t a, std::int64_t b) { indexSet.insert(a, b); }
  void insertStartingAt(Id a) { indexSet.insert(a.value, maxValue); }
  void insertStartingAt(std::int64_t a) { indexSet.insert(a, maxValue); }
  void insertRanges(const std::vector<IndexSet::Range>& ranges) { indexSet.insertRanges(ranges); }

  /// Consecutive runs of at most n members, ascending (a chunk may span a gap). An empty set
  /// gives no chunk; n <= 0 or n >= count gives the set itself as the only chunk.
  std::vector<MessageIdentifierSet> chunked(std::int64_t n) const {
    std::vector<MessageIdentifierSet> chunks;
    if (isEmpty()) return chunks;
    if (n <= 0 || n >= count()) {
      chunks.push_back(*this);
      return chunks;
    }
    MessageIdentifierSet current;
    std::int64_t inCurrent = 0;
    for (const auto& r : indexSet.ranges()) {
      std::int64_t v = r.lower;
      while (v <= r.upper) {
        // Take as much of this range as fits in the current chunk.
        const std::int64_t take = std::min(n - inCurrent, r.upper - v + 1);
        current.indexSet.insert(v, v + take - 1);
        inCurrent += take;
        v += take;
        if (inCurrent == n) {
          chunks.push_back(std::move(current));
          current = MessageIdentifierSet();
          inCurrent = 0;
        }
      }
    }
    if (inCurrent > 0) chunks.push_back(std::move(current));
    return chunks;
  }

  /// The IMAP sequence-set text, or nothing for an empty set (see imapSequenceSetText).
  std::optional<std::string> imapText() const {
    if (isEmpty()) return std::nullopt;
    return imapSequenceSetText(indexSet);
  }
};

}  // namespace tarnwick
