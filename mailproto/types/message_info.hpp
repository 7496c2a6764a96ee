#pragma once
// What the library knows about one message without its body: numbers, envelope fields, dates,
// threading identifiers, flags, size, the flattened MIME structure and extra header fields.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mailproto/mime/email_address.hpp"
#include "mailproto/mime/message_id.hpp"
#include "mailproto/types/flag.hpp"
#include "mailproto/types/header_field.hpp"
#include "mailproto/types/message_identifier.hpp"
#include "mailproto/types/message_part.hpp"

namespace tarnwick {

struct MessageInfo {
  using TimePoint = std::chrono::system_clock::time_point;

  /// Of the FETCH response that produced the value; 0 for the summary of an embedded message.
  SequenceNumber sequenceNumber;
  std::optional<UID> uid;
  /// RFC 2047 encoded words decoded.
  std::optional<std::string> subject;
  std::vector<AddressListEntry> fromAddresses;
  std::vector<AddressListEntry> replyToAddresses;
  std::vector<AddressListEntry> toAddresses;
  std::vector<AddressListEntry> ccAddresses;
  std::vector<AddressListEntry> bccAddresses;
  std::optional<TimePoint> date;
  std::optional<TimePoint> internalDate;
  std::optional<MessageID> messageId;
  std::optional<MessageID> inReplyTo;
  /// In header order; absent when the header is missing or names no identifier.
  std::optional<std::vector<MessageID>> references;
  std::vector<Flag> flags;
  std::vector<MessagePart> parts;
  /// Further fetched header fields by lower-cased name, the last occurrence winning.
  std::optional<std::map<std::string, std::string>> additionalFields;
  /// The same fields in order, repeats kept.
  std::optional<std::vector<HeaderField>> additionalHeaderFields;
  /// RFC822.SIZE in octets.
  std::optional<std::int64_t> size;

  MessageInfo() = default;
  explicit MessageInfo(SequenceNumber sequenceNumber) : sequenceNumber(sequenceNumber) {}

  // Text views of the address lists, rendered and parsed on every access.
  /// Nothing when fromAddresses is empty, else the rendered entries joined by ", ".
  std::optional<std::string> from() const;
  /// Nothing empties the list; a text is parsed as an address list.
  void setFrom(const std::optional<std::string>& text);
  std::vector<std::string> replyTo() const { return renderAddressStrings(replyToAddresses); }
  void setReplyTo(const std::vector<std::string>& texts) { replyToAddresses = parseAddressStrings(texts); }
  std::vector<std::string> to() const { return renderAddressStrings(toAddresses); }
  void setTo(const std::vector<std::string>& texts) { toAddresses = parseAddressStrings(texts); }
  std::vector<std::string> cc() const { return renderAddressStrings(ccAddresses); }
  void setCc(const std::vector<std::string>& texts) { ccAddresses = parseAddressStrings(texts); }
  std::vector<std::string> bcc() const { return renderAddressStrings(bccAddresses); }
  void setBcc(const std::vector<std::string>& texts) { bccAddresses = parseAddressStrings(texts); }

  /// One header text per entry, non-ASCII characters kept (headerText with UTF-8 allowed).
  static std::vector<std::string> renderAddressStrings(const std::vector<AddressListEntry>& entries);
  /// Each text parsed as an RFC 5322 address list, the entries appended in order; what cannot
  /// be read becomes an invalid entry.
  static std::vector<AddressListEntry> parseAddressStrings(const std::vector<std::string>& texts);

  /// "From: ...\nSubject: ...\nDate: ...\n\nParts:\n- 1: text/plain (name)", each piece only when
  /// the message has it; the date in the current locale's long style.
  std::string description() const;
};

/// Display texts of an address list: mailboxes as mailboxText (UTF-8 allowed), groups and
/// invalid entries as their header text with UTF-8 allowed.
std::vector<std::string> displayTexts(const std::vector<AddressListEntry>& entries);

}  // namespace tarnwick
