#pragma once
// The plain values the sync engine hands to the store (or gets back from it) when it mirrors a
// server mailbox: fetched headers with their flags and attachment parts, a mailbox's server
// state, and where a message's raw form can be fetched.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/date.hpp"
#include "core/model/email_address.hpp"

namespace quenvale {

/// The server flags of one message.
struct SyncedFlags {
  bool seen = false;
  bool flagged = false;
  bool answered = false;
  /// Keywords as listed by the server (for example the flag-colour bit keywords).
  std::vector<std::string> keywords;
  /// \Deleted; carried for the sync engine, never read by the store.
  bool deleted = false;

  bool operator==(const SyncedFlags&) const = default;
};

/// One attachment part found in a message's body structure.
struct SyncedAttachment {
  /// A part without a file name of its own arrives with a made-up name beginning "part_".
  std::string filename;
  std::string mimeType;
  std::int64_t size = 0;
  std::optional<std::string> contentId;
  bool isInline = false;
  /// The body section on the server, used to fetch the part later.
  std::string section;
  std::optional<std::string> encoding;

  bool operator==(const SyncedAttachment&) const = default;
};

/// The header of one server message of the mailbox being synced.
struct SyncedHeader {
  std::int64_t uid = 0;
  /// As extracted by the sync engine; the store neither trims nor lower-cases it.
  std::optional<std::string> messageIdHeader;
  std::string subject;
  EmailAddress from;
  std::vector<EmailAddress> to;
  std::vector<EmailAddress> cc;
  std::vector<EmailAddress> replyTo;
  Date date{};
  std::int64_t size = 0;
  bool hasAttachments = false;
  bool isNewsletter = false;
  /// Absent when not fetched or not present.
  std::optional<std::string> listUnsubscribe;
  std::optional<std::string> listUnsubscribePost;
  SyncedFlags flags;
  std::vector<SyncedAttachment> attachments;
  std::optional<std::string> inReplyTo;
  /// The References header's message ids, in header order.
  std::vector<std::string> references;
  /// Carried for the sync engine's filters; the store never reads it.
  bool hasSpamHeader = false;

  bool operator==(const SyncedHeader&) const = default;
};

/// A mailbox's server state as read when it was selected.
struct SyncedMailboxState {
  std::int64_t uidValidity = 0;
  std::int64_t uidNext = 0;
  /// Absent when the server reports no HIGHESTMODSEQ.
  std::optional<std::int64_t> highestModSeq;

  bool operator==(const SyncedMailboxState&) const = default;
};

/// Where the raw form of a stored message can be fetched.
struct MessageSource {
  std::int64_t accountId = 0;
  std::string mailboxPath;
  std::int64_t uid = 0;

  bool operator==(const MessageSource&) const = default;
};

}  // namespace quenvale
