// Appending messages and handling drafts.

#include "mailproto/server/imap_mail_filing.hpp"
#include "mailproto/types/imap_error.hpp"

namespace tarnwick {

std::string normalizeLineEndingsToCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  return out;
}

namespace {

void appendAddresses(const AddressListEntry& entry, std::vector<EmailAddress>& into) {
  if (const auto* mailbox = entry.asMailbox()) {
    into.push_back(*mailbox);
  } else if (const auto* group = entry.asGroup()) {
    into.insert(into.end(), group->members.begin(), group->members.end());
  }
}

}  // namespace

DraftEnvelope draftEnvelope(const MessageInfo& info) {
  if (info.fromAddresses.empty()) throw IMAPError::invalidArgument("Draft has no sender address");
  std::vector<EmailAddress> senders;
  for (const auto& entry : info.fromAddresses) appendAddresses(entry, senders);
  if (senders.empty()) throw IMAPError::invalidArgument("Draft has invalid sender address");

  std::vector<const AddressListEntry*> entries;
  for (const auto* list : {&info.toAddresses, &info.ccAddresses, &info.bccAddresses}) {
    for (const auto& entry : *list) entries.push_back(&entry);
  }
  if (entries.empty()) throw IMAPError::invalidArgument("Draft has no recipients");
  for (const auto* entry : entries) {
    if (const auto* invalid = entry->asInvalid())
      throw IMAPError::invalidArgument("Draft has an invalid recipient address: " + invalid->text);
  }
  std::vector<EmailAddress> recipients;
  for (const auto* entry : entries) appendAddresses(*entry, recipients);
  if (recipients.empty()) throw IMAPError::invalidArgument("Draft has no valid recipient addresses");
  return DraftEnvelope{senders.front(), std::move(recipients)};
}

}  // namespace tarnwick
