/*
 * Turns the two UID sets of a COPYUID code into source and destination pairs, and compares such a
 * mapping with the UIDs that were requested. Both sets are expanded to single UIDs in the order
 * given and then paired by position, so that order must be kept. Malformed sets throw, while a
 * mismatch with the request comes back as text.
 */
#include "mailproto/types/command_results.hpp"

#include <unordered_set>

#include "mailproto/types/imap_error.hpp"

namespace tarnwick {
namespace {

std::vector<UID> expand(const std::vector<CopyUID::Range>& ranges, const std::string& label) {
  std::vector<UID> out;
  // Shared by all ranges of one set, so overlaps between ranges are caught too: 1:5 followed by
  // 5:7 fails at 5.
  std::unordered_set<std::uint32_t> taken;
  for (const auto& r : ranges) {
    if (r.lower == UID::latest() || r.upper == UID::latest())
      throw IMAPError::commandFailed("COPYUID contains an indistinguishable wildcard or maximum " + label + " UID");
    if (r.upper < r.lower) throw IMAPError::commandFailed("COPYUID contains an invalid UID range");
    // Both ends count, so 3:5 gives 5 - 3 + 1 = 3 and a single UID gives 1.
    const std::int64_t size = static_cast<std::int64_t>(r.upper.value) - r.lower.value + 1;
    // Checked before expanding, so a range such as 1:4000000000 never allocates.
    if (static_cast<std::int64_t>(out.size()) + size > CopyUID::expansionLimit)
      throw IMAPError::commandFailed("COPYUID expansion exceeds " + std::to_string(CopyUID::expansionLimit) + " UIDs");
    for (std::int64_t v = r.lower.value; v <= r.upper.value; ++v) {
      const auto value = static_cast<std::uint32_t>(v);
      if (!taken.insert(value).second)
        throw IMAPError::commandFailed("COPYUID contains duplicate " + label + " UID " + std::to_string(value));
      out.push_back(UID(value));
    }
  }
  return out;
}

}  // namespace

CopyUID CopyUID::validate(UIDValidity destinationUIDValidity, const std::vector<Range>& sourceRanges,
                          const std::vector<Range>& destinationRanges) {
  const auto sources = expand(sourceRanges, "source");
  const auto destinations = expand(destinationRanges, "destination");
  // The pairing loop indexes both lists with one counter, so a shorter destination list would be
  // read past its end.
  if (sources.size() != destinations.size())
    throw IMAPError::commandFailed("COPYUID source/destination cardinality mismatch: " +
                                   std::to_string(sources.size()) + " vs " + std::to_string(destinations.size()));
  CopyUID result;
  result.destinationUIDValidity = destinationUIDValidity;
  result.mapping.reserve(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) result.mapping.push_back({sources[i], destinations[i]});
  return result;
}

std::optional<std::string> CopyUID::verifyAgainstUIDRequest(const CopyUID& copyUID,
                                                            const MessageIdentifierSet<UID>& requested) {
  if (requested.contains(UID::latest())) return "COPYUID source UIDs cannot be verified against a wildcard request";
  // Only one direction is checked. For a request of 1:5, a mapping of 2 and 3 passes, since
  // requested UIDs missing from it are not reported; the first unrequested source ends the search.
  for (const auto& pair : copyUID.mapping)
    if (!requested.contains(pair.source))
      return "COPYUID contains unrequested source UID " + std::to_string(pair.source.value);
  return std::nullopt;
}

}  // namespace tarnwick
