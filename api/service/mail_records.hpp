#pragma once
// The records the mail service answers tools and REST routes with, and their one JSON form:
// keys sorted, "/" never escaped, dates as ISO 8601 UTC date-times with whole seconds and "Z",
// absent optional fields left out (never null), no indentation.
//
// Include this header where records are built or read; the JSON form needs <nlohmann/json.hpp>.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/service/service_error.hpp"
#include "core/contacts/contact_card.hpp"
#include "core/model/date.hpp"
#include "core/store/correspondent.hpp"

namespace mailapi {

using quenvale::Date;

struct MailboxInfo {
  std::int64_t id = 0;
  /// "Inbox", "Sent" ... for a mailbox with a role; else the mailbox's own name.
  std::string name;
  std::string path;
  std::optional<std::string> role;
  std::int64_t unread = 0;
  std::int64_t total = 0;
  bool operator==(const MailboxInfo&) const = default;
};

struct AccountInfo {
  std::int64_t id = 0;
  std::string email;
  std::string name;
  std::vector<MailboxInfo> mailboxes;
  /// True for a demo account (sample mail, no server); absent for the user's own.
  std::optional<bool> demo{};
  bool operator==(const AccountInfo&) const = default;
};

struct MessageItem {
  std::int64_t id = 0;
  std::int64_t threadId = 0;
  Date date{};
  std::string from;
  std::optional<std::string> fromName;
  std::string subject;
  std::string snippet;
  std::string mailbox;
  std::string account;
  bool unread = false;
  std::optional<std::string> flag;
  bool hasAttachments = false;
  std::optional<std::int64_t> threadCount;
  std::optional<std::string> category;
  std::optional<std::string> priority;
  bool operator==(const MessageItem&) const = default;
};

struct AttachmentInfo {
  std::optional<std::int64_t> id;
  std::string filename;
  std::string mimeType;
  std::int64_t size = 0;
  bool operator==(const AttachmentInfo&) const = default;
};

struct MessageDetail {
  std::int64_t id = 0;
  std::int64_t threadId = 0;
  std::string account;
  std::vector<std::string> mailboxes;
  Date date{};
  std::string from;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  std::string body;
  bool bodyTruncated = false;
  std::vector<AttachmentInfo> attachments;
  bool unread = false;
  std::optional<std::string> flag;
  bool isNewsletter = false;
  std::optional<std::string> category;
  std::optional<std::string> priority;
  std::optional<std::string> classificationReason;
  bool operator==(const MessageDetail&) const = default;
};

struct InboxSummary {
  struct AccountCounts {
    std::string account;
    std::int64_t unreadInInbox = 0;
    /// True for a demo account; absent for the user's own.
    std::optional<bool> demo{};
    bool operator==(const AccountCounts&) const = default;
  };
  struct Sender {
    std::string from;
    std::optional<std::string> name;
    std::int64_t unread = 0;
    bool operator==(const Sender&) const = default;
  };
  std::int64_t unreadInInboxes = 0;
  std::int64_t receivedToday = 0;
  std::int64_t flagged = 0;
  std::int64_t unreadNewsletters = 0;
  std::vector<AccountCounts> accounts;
  std::vector<Sender> topUnreadSenders;
  std::map<std::string, std::int64_t> unreadByCategory;
  std::int64_t unreadImportant = 0;
  bool operator==(const InboxSummary&) const = default;
};

/// One stored signature as tools see it.
struct SignatureInfo {
  std::int64_t id = 0;
  std::string name;
  std::string text;  ///< the signature as plain text
  /// The addresses of the accounts whose default it is, ascending.
  std::vector<std::string> defaultFor;
  bool operator==(const SignatureInfo&) const = default;
};

/// One group of duplicate copies as a tool lists it.
struct DuplicateInfo {
  std::string group;  ///< the group's id, passed back to clean it
  std::string kind;   ///< "sameMailbox" or "otherMailboxes"
  std::string subject;
  std::string from;
  Date date{};
  std::string account;  ///< empty when the account is gone
  std::string keeps;    ///< the mailbox whose copy stays
  std::vector<std::string> moves;
  bool operator==(const DuplicateInfo&) const = default;
};

/// What send_email would send (or has sent): the sender's address, the recipients as header
/// entries, the texts and the attachment file names.
struct SendPreview {
  std::string from;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;
  std::string body;
  std::optional<std::string> htmlBody;  ///< only when the caller gave html_body
  std::optional<std::string> signature;
  std::vector<std::string> attachments;
  std::optional<std::string> inReplyTo;   ///< the replied-to message's subject
  std::optional<std::string> forwarding;  ///< the forwarded message's subject
  bool operator==(const SendPreview&) const = default;
};

/// One calendar event (or one occurrence of a repeating one) as tools see it.
struct EventInfo {
  std::string id;  ///< passed back to read, change or delete exactly this event or occurrence
  std::string title;
  Date start{};
  Date end{};
  bool allDay = false;
  std::optional<std::string> location;
  std::string calendar;  ///< the calendar's title
  std::optional<std::string> notes;
  std::vector<std::string> attendees;
  bool operator==(const EventInfo&) const = default;
};

/// One free period of working hours.
struct Slot {
  Date start{};
  Date end{};
  std::int64_t minutes = 0;  ///< whole minutes, a fraction dropped
  bool operator==(const Slot&) const = default;
};

/// One page of contact cards: `total` counts every card that passed the filters.
struct ContactPage {
  std::int64_t total = 0;
  std::int64_t offset = 0;
  std::vector<quenvale::ContactCard> contacts;
  bool operator==(const ContactPage&) const = default;
};

/// One copy of a message as read for message reading and organising; never written as JSON.
struct LocationRow {
  std::int64_t id = 0;
  bool isSeen = false;
  bool isFlagged = false;
  std::int64_t flagColor = 0;
  std::optional<std::string> role;
  std::string mailboxName;
  bool operator==(const LocationRow&) const = default;
};

/// "2026-10-30T11:00:00Z": the date in UTC, cut to whole seconds (towards the past).
std::string isoDateText(Date date);
/// The date of such a text; throws std::invalid_argument for any other text.
Date dateFromIsoText(const std::string& text);
/// The flag colour name of a copy: nothing when not flagged, red for a number outside 0 to 6.
std::optional<std::string> flagName(bool isFlagged, std::int64_t flagColor);

void to_json(nlohmann::json& j, const MailboxInfo& v);
void to_json(nlohmann::json& j, const AccountInfo& v);
void to_json(nlohmann::json& j, const MessageItem& v);
void to_json(nlohmann::json& j, const AttachmentInfo& v);
void to_json(nlohmann::json& j, const MessageDetail& v);
void to_json(nlohmann::json& j, const InboxSummary::AccountCounts& v);
void to_json(nlohmann::json& j, const InboxSummary::Sender& v);
void to_json(nlohmann::json& j, const InboxSummary& v);
void to_json(nlohmann::json& j, const SignatureInfo& v);
void to_json(nlohmann::json& j, const SendPreview& v);
void to_json(nlohmann::json& j, const DuplicateInfo& v);
void to_json(nlohmann::json& j, const EventInfo& v);
void to_json(nlohmann::json& j, const Slot& v);
void to_json(nlohmann::json& j, const ContactPage& v);
/// A correspondent in the records' form ("name", "contactId" and "contactName" only when known).
nlohmann::json correspondentJSON(const quenvale::Correspondent& v);

// Reading the same form back, through the same member tables as the writing: a record read from
// its own JSON form equals it (dates to the second). Throws nlohmann::json's errors, or
// std::invalid_argument for a date of another form.
void from_json(const nlohmann::json& j, MailboxInfo& v);
void from_json(const nlohmann::json& j, AccountInfo& v);
void from_json(const nlohmann::json& j, MessageItem& v);
void from_json(const nlohmann::json& j, AttachmentInfo& v);
void from_json(const nlohmann::json& j, MessageDetail& v);
void from_json(const nlohmann::json& j, InboxSummary::AccountCounts& v);
void from_json(const nlohmann::json& j, InboxSummary::Sender& v);
void from_json(const nlohmann::json& j, InboxSummary& v);
void from_json(const nlohmann::json& j, SignatureInfo& v);
void from_json(const nlohmann::json& j, SendPreview& v);
void from_json(const nlohmann::json& j, DuplicateInfo& v);
void from_json(const nlohmann::json& j, EventInfo& v);
void from_json(const nlohmann::json& j, Slot& v);
void from_json(const nlohmann::json& j, ContactPage& v);
quenvale::Correspondent correspondentFromJSON(const nlohmann::json& j);

/// The record's JSON text. Text that is not valid UTF-8 (mail can carry stray bytes) is written
/// with U+FFFD in place of the bad bytes, so one damaged subject never fails a whole answer.
std::string jsonText(const nlohmann::json& value);
template <class Record>
std::string jsonText(const Record& record) {
  return jsonText(nlohmann::json(record));
}
/// A message's JSON text written straight, without the document: the same bytes as the
/// document's text.
std::string jsonText(const MessageDetail& detail);

}  // namespace mailapi
