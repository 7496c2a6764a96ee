#pragma once
// Conversions between the value types and the IMAP codec's response and command values.
// Only the codec's plain data types are used here, so this library does not link the codec.

#include <optional>
#include <string>
#include <vector>

#include "mailproto/imap/response.hpp"
#include "mailproto/imap/sequence_set.hpp"
#include "mailproto/types/command_results.hpp"
#include "mailproto/types/imap_server_event.hpp"
#include "mailproto/types/mailbox.hpp"
#include "mailproto/types/message_identifier_set.hpp"
#include "mailproto/types/namespace_response.hpp"

namespace tarnwick {

/// Unsolicited server events with the codec's FETCH attributes.
using IMAPServerEvent = BasicIMAPServerEvent<imap::FetchAttribute>;

/// The codec's set (ranges ascending, "*" for 4294967295), or nothing for an empty set.
/// Precondition: every member lies in 0...4294967295 (std::out_of_range otherwise).
std::optional<imap::SequenceSet> protocolSequenceSet(const IndexSet& set);

template <MessageIdentifier Id>
std::optional<imap::SequenceSet> protocolSet(const MessageIdentifierSet<Id>& set) {
  return protocolSequenceSet(set.indexSet);
}
inline std::optional<imap::SequenceSet> uidSetForProtocol(const MessageIdentifierSet<UID>& set) {
  return protocolSequenceSet(set.indexSet);
}
inline std::optional<imap::SequenceSet> sequenceSetForProtocol(const MessageIdentifierSet<SequenceNumber>& set) {
  return protocolSequenceSet(set.indexSet);
}

/// Every range of the codec's set (a reversed range "5:2" counts as 2:5, RFC 3501 section 9).
template <MessageIdentifier Id>
MessageIdentifierSet<Id> identifierSet(const imap::SequenceSet& set) {
  std::vector<IndexSet::Range> ranges;
  ranges.reserve(set.ranges.size());
  for (const auto& r : set.ranges)
    ranges.push_back({std::min<std::int64_t>(r.first, r.last), std::max<std::int64_t>(r.first, r.last)});
  MessageIdentifierSet<Id> out;
  out.indexSet.insertRanges(std::move(ranges));
  return out;
}

/// CopyUID::validate over the COPYUID code's two sets as the codec parsed them.
CopyUID validateCopyUID(UIDValidity destinationUIDValidity, const imap::SequenceSet& source,
                        const imap::SequenceSet& destination);

/// The items of a STATUS response; items without a field (APPENDLIMIT, MAILBOXID) are dropped.
Mailbox::Status mailboxStatus(const imap::StatusData& status);

/// The NAMESPACE answer: prefixes read as UTF-8 with invalid sequences replaced by U+FFFD.
NamespaceResponse namespaceResponse(const imap::NamespaceData& data);

}  // namespace tarnwick
