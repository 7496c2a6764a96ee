#pragma once
// One fetched message: its header summary and the flat list of its body parts (those of
// attached messages included), with the views readers need.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mailproto/types/message_info.hpp"
#include "mailproto/types/message_part.hpp"

namespace tarnwick {

struct Message {
 public:
  Message(MessageInfo header, std::vector<MessagePart> parts) : header_(std::move(header)), parts_(std::move(parts)) {}

  const MessageInfo& header() const { return header_; }
  /// All body parts in fetch order, those of attached messages included.
  const std::vector<MessagePart>& parts() const { return parts_; }

  std::optional<MessageInfo::TimePoint> date() const { return header_.date; }
  std::optional<UID> uid() const { return header_.uid; }
  const std::vector<Flag>& flags() const { return header_.flags; }
  /// Nothing without From entries, else their display texts joined by ", ".
  std::optional<std::string> from() const;
  std::vector<std::string> to() const { return displayTexts(header_.toAddresses); }
  std::vector<std::string> cc() const { return displayTexts(header_.ccAddresses); }
  std::vector<std::string> bcc() const { return displayTexts(header_.bccAddresses); }

  /// The message's own parts: the parts inside an attached message (below a message/rfc822
  /// part) are left out; the message/rfc822 part itself stays.
  std::vector<MessagePart> ownParts() const;
  /// Own text/plain and text/html parts not marked as attachment.
  std::vector<MessagePart> bodies() const;
  /// Own parts judged to be attachments.
  std::vector<MessagePart> attachments() const;
  /// Own parts with a Content-ID (even an empty one).
  std::vector<MessagePart> cids() const;
  std::optional<MessagePart> findTextBodyPart() const;
  std::optional<MessagePart> findHtmlBodyPart() const;
  std::optional<std::string> textBody() const { return bodyText("text/plain"); }
  std::optional<std::string> htmlBody() const { return bodyText("text/html"); }
  /// The text of the first body whose content type starts with the prefix; no later body is tried.
  std::optional<std::string> bodyText(const std::string& contentTypePrefix) const;
  /// The plain text (else the HTML without tags) trimmed and cut to maxLength characters plus
  /// "..."; "No preview available" without either. A negative maxLength counts as 0.
  std::string preview(std::int64_t maxLength) const;
  /// "Email #7 | Subject | From: sender".
  std::string description() const;
  std::string debugDescription() const;

  /// The attachment rule for one part (calendar invitations always count).
  static bool isAttachmentPart(const MessagePart& part);

 private:
  MessageInfo header_;
  std::vector<MessagePart> parts_;
};

}  // namespace tarnwick
