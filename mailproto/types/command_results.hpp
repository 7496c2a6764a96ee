#pragma once
// What the server reports for commands that create or find messages: APPENDUID (RFC 4315) for
// APPEND, COPYUID for COPY and MOVE, and ESEARCH (RFC 4731, with PARTIAL of RFC 9394) or plain
// SEARCH/SORT results.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "mailproto/types/message_identifier.hpp"
#include "mailproto/types/message_identifier_set.hpp"

namespace tarnwick {

/// The result of APPEND: the APPENDUID response code, or nothing of it.
struct AppendResult {
  std::optional<UIDValidity> uidValidity;
  /// UIDs given to the appended message(s), ascending; empty without APPENDUID.
  std::vector<UID> uids;

  /// Largest number of UIDs expanded from an APPENDUID set; a larger set fails the command
  /// (checked on the set's ranges, before anything is expanded).
  static constexpr std::int64_t expansionLimit = 1000000;

  std::optional<UID> firstUID() const {
    if (uids.empty()) return std::nullopt;
    return uids.front();
  }
};

/// Where copied or moved messages went (the COPYUID response code).
struct CopyUID {
  struct Pair {
    UID source;
    UID destination;
    friend bool operator==(const Pair&, const Pair&) = default;
  };
  /// One range of a COPYUID UID set, as the server wrote it.
  struct Range {
    UID lower;
    UID upper;
  };

  /// Largest number of UIDs expanded from one side of a COPYUID code.
  static constexpr std::int64_t expansionLimit = 1000000;

  UIDValidity destinationUIDValidity;
  /// Source to destination, in the order of the code's two sets.
  std::vector<Pair> mapping;

  /// Expands and checks the two UID sets of a COPYUID code. Throws IMAPError::commandFailed
  /// for a wildcard or 4294967295 in a set, a reversed range, a duplicate UID, more than
  /// expansionLimit UIDs on one side, or sides of different length.
  static CopyUID validate(UIDValidity destinationUIDValidity, const std::vector<Range>& sourceRanges,
                          const std::vector<Range>& destinationRanges);

  /// A problem text when the mapping names a source the request did not ask for, or when the
  /// UID request ended in "*" (4294967295) so nothing can be checked; nothing when consistent.
  /// Sequence-number requests cannot be checked and always give nothing.
  template <MessageIdentifier Id>
  static std::optional<std::string> verifyAgainstRequest(const CopyUID& copyUID,
                                                         const MessageIdentifierSet<Id>& requested) {
    if constexpr (!Id::isUID) {
      return std::nullopt;
    } else {
      return verifyAgainstUIDRequest(copyUID, requested);
    }
  }

  friend bool operator==(const CopyUID&, const CopyUID&) = default;

 private:
  static std::optional<std::string> verifyAgainstUIDRequest(const CopyUID& copyUID,
                                                            const MessageIdentifierSet<UID>& requested);
};

/// The window of an RFC 9394 PARTIAL request: `first` counts from the first result, `last`
/// from the last; lower and upper are positive positions, lower not above upper.
struct SearchPartialRange {
  enum class From { first, last };
  From from = From::first;
  std::uint32_t lower = 1;
  std::uint32_t upper = 1;
};

template <MessageIdentifier Id>
struct ExtendedSearchResult {
  struct PartialResult {
    /// The window the server answered for.
    SearchPartialRange range;
    /// The identifiers in that window.
    MessageIdentifierSet<Id> results;
  };

  std::optional<std::int64_t> count;
  std::optional<Id> min;
  std::optional<Id> max;
  std::optional<MessageIdentifierSet<Id>> all;
  /// The order of a plain SORT answer.
  std::optional<std::vector<Id>> ordered;
  std::optional<PartialResult> partial;
};

}  // namespace tarnwick
