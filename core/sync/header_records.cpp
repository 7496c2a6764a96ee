/*
 * Turns a fetched message's attributes into the header record. The extra header fields are first
 * filtered by name and gathered under lower-cased keys; the newsletter, unsubscribe and spam
 * entries of the record are then read from that one map. Addresses and flags are converted by
 * helpers that keep the order they came in. A message without a UID or already marked deleted
 * gives no record.
 */
#include <chrono>
#include <map>
#include <string_view>

#include "core/rules/filter_planner.hpp"
#include "core/support/unicode_text.hpp"
#include "core/sync/lowered_text.hpp"
#include "core/sync/sync_conversions.hpp"

namespace quenvale {

// 63 is the six lowest bits set (1+2+4+8+16+32), so adding or dropping an option stops the build
// until this check is looked at again.
static_assert(SyncConversions::headerFetchOptions.rawValue == 63, "header fetches ask for all six attribute groups");

namespace {

// The message's extra header fields that the record reads, by lower-cased name. Where one name
// comes in spellings that differ only in case, the spelling already in lower case wins, else the
// first in order.
std::map<std::string, std::string> headerMap(const tarnwick::MessageInfo& info) {
  std::map<std::string, std::string> headers;
  if (!info.additionalFields) return headers;
  for (const auto& [name, value] : *info.additionalFields) {
    if (!SyncConversions::readsHeaderField(name)) continue;
    std::string key = loweredText(name);
    // insert_or_assign replaces a value that another spelling left, while emplace keeps what is
    // there. With both "List-ID" and "list-id" the value of "list-id" stays, whichever comes
    // first.
    if (key == name)
      headers.insert_or_assign(std::move(key), value);
    else
      headers.emplace(std::move(key), value);
  }
  return headers;
}

// The name must be given in lower case, as the keys are. A field that is present but empty gives
// an empty string, not nullopt.
std::optional<std::string> field(const std::map<std::string, std::string>& headers, const std::string& name) {
  const auto found = headers.find(name);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

bool isNewsletter(const std::map<std::string, std::string>& headers) {
  // Presence alone decides here; the value may be empty.
  if (headers.contains("list-unsubscribe") || headers.contains("list-id")) return true;
  const auto precedence = field(headers, "precedence");
  if (!precedence) return false;
  // The whole value is compared after trimming and lowering: " Bulk " counts, "bulk, list" does
  // not.
  const std::string value = loweredText(unicode::trimmedWhiteSpace(*precedence));
  return value == "bulk" || value == "list";
}

EmailAddress synced(const tarnwick::EmailAddress& address) { return EmailAddress(address.name, address.address); }

}  // namespace

// The complete header comes with every fetch (signatures, Received lines, address lists): the
// fields the record does not read are passed over by name, without a lowered copy of name or value.
bool SyncConversions::readsHeaderField(std::string_view name) {
  // Each name looked up in the header map must be listed here in lower case, or headerMap drops
  // the field and the lookup finds nothing.
  static constexpr std::string_view listFields[] = {"list-unsubscribe", "list-unsubscribe-post", "list-id",
                                                    "precedence"};
  for (std::string_view field : listFields)
    if (isLoweredASCIIName(name, field)) return true;
  return FilterPlanner::isSpamHeaderName(name);
}

std::vector<EmailAddress> SyncConversions::addresses(const std::vector<tarnwick::AddressListEntry>& entries) {
  std::vector<EmailAddress> out;
  for (const tarnwick::AddressListEntry& entry : entries) {
    if (const auto* mailbox = entry.asMailbox()) {
      out.push_back(synced(*mailbox));
    } else if (const auto* group = entry.asGroup()) {
      // Groups are flattened: the members take the group's place in order, its own name is lost,
      // and an empty group adds nothing.
      for (const auto& member : group->members) out.push_back(synced(member));
    }
  }
  return out;
}

SyncedFlags SyncConversions::syncedFlags(const std::vector<tarnwick::Flag>& flags) {
  SyncedFlags out;
  for (const tarnwick::Flag& flag : flags) {
    switch (flag.kind()) {
      case tarnwick::Flag::Kind::seen:
        out.seen = true;
        break;
      case tarnwick::Flag::Kind::answered:
        out.answered = true;
        break;
      case tarnwick::Flag::Kind::flagged:
        out.flagged = true;
        break;
      case tarnwick::Flag::Kind::deleted:
        out.deleted = true;
        break;
      // The record has no place for the draft flag, so it is passed over and not kept as a
      // keyword.
      case tarnwick::Flag::Kind::draft:
        break;
      case tarnwick::Flag::Kind::custom:
        out.keywords.push_back(flag.customText());
        break;
    }
  }
  return out;
}

std::optional<SyncedHeader> SyncConversions::syncedHeader(const tarnwick::MessageInfo& info) {
  return syncedHeader(info, std::chrono::system_clock::now());
}

// `now` is used only when the message has neither date, so a fixed moment makes the result
// repeatable.
std::optional<SyncedHeader> SyncConversions::syncedHeader(const tarnwick::MessageInfo& info, Date now) {
  if (!info.uid) return std::nullopt;
  for (const tarnwick::Flag& flag : info.flags)
    if (flag.kind() == tarnwick::Flag::Kind::deleted) return std::nullopt;

  const std::map<std::string, std::string> headers = headerMap(info);
  SyncedHeader header;
  header.uid = static_cast<std::int64_t>(info.uid->value);
  if (info.messageId) header.messageIdHeader = info.messageId->description();
  if (info.inReplyTo) header.inReplyTo = info.inReplyTo->description();
  if (info.references)
    for (const auto& reference : *info.references) header.references.push_back(reference.description());
  header.subject = info.subject.value_or("");
  const std::vector<EmailAddress> from = addresses(info.fromAddresses);
  // Only the first sender is kept; without one the record carries an address with no name and
  // empty text.
  header.from = from.empty() ? EmailAddress(std::nullopt, "") : from.front();
  header.to = addresses(info.toAddresses);
  header.cc = addresses(info.ccAddresses);
  header.replyTo = addresses(info.replyToAddresses);
  // The message's own date comes first, then the server's internal date, then `now`.
  header.date = info.date ? *info.date : info.internalDate ? *info.internalDate : now;
  header.size = info.size.value_or(0);
  header.attachments = attachments(info.parts);
  // Inline parts stay in the list but do not count: a message whose only attachment is an inline
  // image is not marked as having attachments.
  for (const SyncedAttachment& attachment : header.attachments)
    if (!attachment.isInline) header.hasAttachments = true;
  header.isNewsletter = isNewsletter(headers);
  header.listUnsubscribe = field(headers, "list-unsubscribe");
  header.listUnsubscribePost = field(headers, "list-unsubscribe-post");
  header.flags = syncedFlags(info.flags);
  header.hasSpamHeader = FilterPlanner::hasSpamHeader(headers);
  return header;
}

}  // namespace quenvale
