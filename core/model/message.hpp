#pragma once
// A stored message, independent of the mailboxes it lies in (those are MessageLocation rows).
// Stored as one row of table `message`; address and reference lists are JSON text columns.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/model/date.hpp"
#include "core/model/email_address.hpp"
#include "core/text/unsubscribe.hpp"

namespace quenvale {

struct Message {
  std::optional<std::int64_t> id;
  std::int64_t accountId = 0;
  std::optional<std::string> messageIdHeader;
  std::optional<std::int64_t> threadId;
  std::optional<std::string> inReplyTo;
  std::vector<std::string> referenceIds;
  std::string subject;
  std::optional<std::string> fromName;
  std::string fromAddress;
  std::vector<EmailAddress> toAddresses;
  std::vector<EmailAddress> ccAddresses;
  /// Absent when no Reply-To list was recorded; an empty list is a different value.
  std::optional<std::vector<EmailAddress>> replyToAddresses;
  Date date{};
  std::string snippet;
  std::int64_t size = 0;
  bool hasAttachments = false;
  std::optional<std::string> bodyText;
  std::optional<std::string> bodyHTML;
  bool isBodyLoaded = false;
  /// 64 lower-case hexadecimal characters (ContentHash).
  std::string contentHash;
  bool isNewsletter = false;
  std::optional<std::string> listUnsubscribe;
  std::optional<std::string> listUnsubscribePost;

  /// Builds a message from header fields and an optional plain-text body, deriving
  /// `isBodyLoaded`, `snippet` (limit 600) and `contentHash`.
  static Message make(std::optional<std::int64_t> id, std::int64_t accountId,
                      std::optional<std::string> messageIdHeader, std::string subject, const EmailAddress& from,
                      std::vector<EmailAddress> to, std::vector<EmailAddress> cc, Date date,
                      std::optional<std::string> bodyText, std::int64_t size, bool hasAttachments, bool isNewsletter,
                      std::optional<std::string> inReplyTo = std::nullopt, std::vector<std::string> referenceIds = {});

  /// The preview of a body: cleaned, white space collapsed to single spaces, at most `limit`
  /// user-perceived characters.
  static std::string makeSnippet(std::string_view text, std::size_t limit);

  /// The sender as an address value.
  EmailAddress from() const { return EmailAddress(fromName, fromAddress); }

  /// The ways to leave the mailing list, read from `listUnsubscribe` and `listUnsubscribePost`.
  std::optional<Unsubscribe> unsubscribe() const;

  struct ReplyRecipients {
    std::vector<EmailAddress> to;
    std::vector<EmailAddress> cc;
    bool operator==(const ReplyRecipients&) const = default;
  };
  /// Recipients of a reply (`all` false) or reply-all. `own` holds the user's addresses;
  /// they are compared lower-cased.
  ReplyRecipients replyRecipients(const std::unordered_set<std::string>& own, bool all) const;

  bool operator==(const Message&) const = default;
};

}  // namespace quenvale

template <>
struct std::hash<quenvale::Message> {
  std::size_t operator()(const quenvale::Message& m) const noexcept;
};
