#pragma once
// The message that leaves the application: built by compose, the calendar (invitation answers
// and cancellations), the shortcut intents and the tools' mail service, then handed to the sync
// engine, which submits it over SMTP or stores it as a draft. Lives only in memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/model/account.hpp"
#include "core/model/email_address.hpp"
#include "mailproto/mime/email.hpp"

namespace quenvale {

/// An image the HTML body refers to as "cid:" + contentId.
struct InlineAttachment {
  std::string contentId;  ///< without angle brackets
  std::string mimeType;   ///< for example image/png
  std::string data;       ///< the image's octets

  bool operator==(const InlineAttachment&) const = default;
};

struct OutgoingMessage {
  /// An iCalendar object sent as the invitation part.
  struct CalendarPart {
    std::string method;  ///< the iTIP method (REPLY, CANCEL, ...) written into the content type
    std::string ics;
    bool operator==(const CalendarPart&) const = default;
  };

  std::int64_t accountId = 0;
  std::vector<EmailAddress> to;
  std::vector<EmailAddress> cc;
  std::vector<EmailAddress> bcc;
  std::string subject;
  std::string textBody;
  std::optional<std::string> htmlBody;
  std::vector<InlineAttachment> inlineParts;
  std::vector<std::filesystem::path> attachments;  ///< local files, sent in order
  std::optional<std::string> inReplyTo;            ///< written verbatim into In-Reply-To
  std::vector<std::string> references;             ///< the answered message's reference chain
  std::optional<std::int64_t> replyToMessageId;    ///< marked answered after a submission
  std::optional<CalendarPart> calendarPart;
  /// The Message-ID to carry ("<local@domain>"), for a draft that keeps its own across saves; a
  /// new one is made when absent (or not of that form).
  std::optional<std::string> messageId;

  OutgoingMessage(std::int64_t accountId, std::vector<EmailAddress> to, std::vector<EmailAddress> cc,
                  std::vector<EmailAddress> bcc, std::string subject, std::string textBody,
                  std::vector<std::filesystem::path> attachments, std::optional<std::string> inReplyTo,
                  std::vector<std::string> references, std::optional<std::int64_t> replyToMessageId);

  /// The entries of a recipient field, split at commas and semicolons outside double quotes
  /// and angle brackets (a backslash inside quotes escapes the next character); each entry
  /// trimmed of white space, empty ones dropped.
  static std::vector<std::string> recipientEntries(std::string_view field);
  /// The addresses of a recipient field, in order; entries without "@" are left out, duplicates
  /// are kept. Never fails.
  static std::vector<EmailAddress> addresses(std::string_view field);
  /// One entry: the address alone, `name <address>`, or a quoted name when it holds one of
  /// , ; < > " @ ( ) [ ] : and backslash.
  static std::string entry(const std::optional<std::string>& name, std::string_view address);

  bool operator==(const OutgoingMessage&) const = default;
};

/// An attachment file that could not be read: nothing is sent or saved.
class AttachmentReadError : public std::runtime_error {
 public:
  AttachmentReadError(std::filesystem::path file, std::error_code code);
  const std::filesystem::path& file() const { return file_; }
  std::error_code code() const { return code_; }
  /// For the user: "The attachment “<file name>” could not be read: <reason>."
  std::string description() const { return what(); }

 private:
  std::filesystem::path file_;
  std::error_code code_;
};

/// What the MIME message is for. A draft kept on the server keeps its Bcc recipients in a Bcc
/// header (RFC 5322 section 3.6.3 allows it); a submitted message never carries one.
enum class EmailPurpose { submission, draft };

/// The protocol library's message for `message` sent from `account`. Reads every attachment file
/// now (throws AttachmentReadError), so a missing file stops sending before any network step.
/// The Message-ID is fixed here, once (the message's own, or a new one): every serialisation of the
/// result carries the same one.
tarnwick::Email makeEmail(const OutgoingMessage& message, const Account& account,
                          EmailPurpose purpose = EmailPurpose::submission);

/// One serialisation of a message, to be used whole for the SMTP submission and for the copy filed
/// in Sent, so that both hold the same octets (the same Date, Message-ID and MIME boundaries).
struct SerializedEmail {
  std::string bytes;      ///< CR LF line ends
  std::string messageId;  ///< "<local@domain>", as in the Message-Id header
};
/// Serialises `email` once; `email.messageID` must be set (makeEmail sets it).
SerializedEmail serializeOnce(const tarnwick::Email& email, bool use8BitMIME);

}  // namespace quenvale
