/*
 * Translates between the library's value types and the plain data of the IMAP codec. Identifier
 * sets go outwards with a range check before they are narrowed to 32 bits; COPYUID, STATUS and
 * NAMESPACE data come inwards. Incoming numbers are clamped or dropped when they do not fit, while
 * an outgoing member that does not fit throws.
 */
#include "mailproto/types/protocol_conversions.hpp"

#include <stdexcept>

#include "mailproto/types/detail/unicode.hpp"

namespace tarnwick {
namespace {

std::vector<CopyUID::Range> copyUIDRanges(const imap::SequenceSet& set) {
  std::vector<CopyUID::Range> ranges;
  ranges.reserve(set.ranges.size());
  // Kept as written: a reversed range is refused by the validation, "*" arrives as 4294967295.
  for (const auto& r : set.ranges) ranges.push_back({UID(r.first), UID(r.last)});
  return ranges;
}

}  // namespace

// The empty set has no written form in IMAP, so callers get nullopt and must decide themselves
// what to do without a set.
std::optional<imap::SequenceSet> protocolSequenceSet(const IndexSet& set) {
  if (set.isEmpty()) return std::nullopt;
  imap::SequenceSet out;
  for (const auto& r : set.ranges()) {
    // Checked while the bounds are still 64-bit: after the cast, 4294967296 would silently become
    // 0 and name another message.
    if (r.lower < 0 || r.upper > 4294967295LL || r.lower > r.upper)
      throw std::out_of_range("identifier set member outside 0...4294967295");
    out.ranges.push_back({static_cast<std::uint32_t>(r.lower), static_cast<std::uint32_t>(r.upper)});
  }
  return out;
}

CopyUID validateCopyUID(UIDValidity destinationUIDValidity, const imap::SequenceSet& source,
                        const imap::SequenceSet& destination) {
  return CopyUID::validate(destinationUIDValidity, copyUIDRanges(source), copyUIDRanges(destination));
}

Mailbox::Status mailboxStatus(const imap::StatusData& status) {
  Mailbox::Status out;
  // Caps at INT64_MAX, since a larger unsigned value would turn negative in the signed field.
  auto clamp = [](std::uint64_t v) { return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)); };
  // A UIDNEXT or UIDVALIDITY above 32 bits matches no branch and leaves its field untouched,
  // because a clamped identifier would be a wrong one. If an item appears twice, the later usable
  // value wins.
  for (const auto& item : status.items) {
    if (item.name == "MESSAGES")
      out.messageCount = clamp(item.value);
    else if (item.name == "RECENT")
      out.recentCount = clamp(item.value);
    else if (item.name == "UNSEEN")
      out.unseenCount = clamp(item.value);
    else if (item.name == "UIDNEXT" && item.value <= 4294967295ULL)
      out.uidNext = UID(static_cast<std::uint32_t>(item.value));
    else if (item.name == "UIDVALIDITY" && item.value <= 4294967295ULL)
      out.uidValidity = UIDValidity(static_cast<std::uint32_t>(item.value));
    else if (item.name == "SIZE")
      out.size = clamp(item.value);
    else if (item.name == "HIGHESTMODSEQ")
      out.highestModSequence = clamp(item.value);
  }
  return out;
}

NamespaceResponse namespaceResponse(const imap::NamespaceData& data) {
  // The delimiter arrives as a single byte and is repaired like the prefix, so a lone byte of 0x80
  // or above becomes U+FFFD. An absent delimiter stays absent rather than becoming an empty
  // string.
  auto convert = [](const std::vector<imap::NamespaceData::Description>& list) {
    std::vector<Namespace> out;
    for (const auto& d : list)
      out.push_back(Namespace{
          detail::repairedUtf8(d.prefix),
          d.delimiter ? std::optional<std::string>(detail::repairedUtf8(std::string(1, *d.delimiter))) : std::nullopt});
    return out;
  };
  return NamespaceResponse{convert(data.personal), convert(data.otherUsers), convert(data.shared)};
}

}  // namespace tarnwick
