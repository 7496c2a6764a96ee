#pragma once
// How shortcuts and other programs see a message: one value per message record (not per place
// it lies in), with the seven fields a shortcut can read, and the searches that find such values
// in the store. Everything here reads the store given; nothing talks to a mail server.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/date.hpp"
#include "core/model/mailbox_scope.hpp"
#include "core/model/message.hpp"
#include "core/model/message_summary.hpp"
#include "core/rules/search_calendar.hpp"

namespace quenvale {
class AppDatabase;
}

namespace kestovar {

struct MailMessageEntity {
  /// The message record's id (one per message and account), not a place's.
  std::int64_t id = 0;
  /// The subject, or "(No Subject)" when it is empty.
  std::string subject;
  /// The sender's name when there is one, else the address.
  std::string from;
  quenvale::Date date{};
  std::string preview;
  bool isUnread = false;
  bool isFlagged = false;
  bool hasAttachments = false;

  /// From a list row: its snippet as the preview, unread when the row is not seen.
  static MailMessageEntity fromSummary(const quenvale::MessageSummary& row);
  /// From a message record: the first 200 characters of its body as the preview (none while the
  /// body is not loaded), the record's own attachment mark.
  static MailMessageEntity fromMessage(const quenvale::Message& message, bool isUnread, bool isFlagged);

  /// How a picker shows the message: the subject; the sender, " · " and the date in the
  /// locale's abbreviated date and short time; "envelope.badge" while unread, else "envelope".
  struct Display {
    std::string title;
    std::string subtitle;
    std::string image;
    bool operator==(const Display&) const = default;
  };
  Display display() const;
  /// The freedesktop icon the desktop's search shows for `display().image`.
  std::string iconName() const { return isUnread ? "mail-unread-symbolic" : "mail-read-symbolic"; }

  bool operator==(const MailMessageEntity&) const = default;
};

/// "(No Subject)" in the user's language.
std::string noSubjectText();
/// "Email", and "N emails" for a count.
std::string mailEntityTypeName();
std::string mailEntityCountText(std::int64_t count);
/// The locale's abbreviated date with its short time ("Dec 18, 2026, 9:41 AM").
std::string abbreviatedDateTimeText(quenvale::Date date);

/// The searches behind the intents, over the store. Every read failure counts as "nothing there".
namespace mail_query {

/// The most a search returns at once.
inline constexpr std::int64_t maxLimit = 50;
/// The most identifiers resolved at once.
inline constexpr std::size_t maxIdentifiers = 500;

/// The entities of these message ids, in their order, without the ids that name no message (an
/// id given twice yields two equal entities). Unread when any place is unread, flagged when any
/// is flagged.
std::vector<MailMessageEntity> entities(const quenvale::AppDatabase& db, const std::vector<std::int64_t>& ids);
/// Up to `limit` (1 to 50) messages of the scope, newest first, one per message, matching the text
/// (query syntax, or an everyday request read by the word rules; none or blank: everything). Reads
/// the flat list in pages of 4, 16 and 64 times the limit, each from the top, until the page
/// yields enough messages or the list ends.
std::vector<MailMessageEntity> findMessages(const quenvale::AppDatabase& db, const std::optional<std::string>& text,
                                            const quenvale::MailboxScope& scope, std::int64_t limit, quenvale::Date now,
                                            const quenvale::SearchCalendar& calendar);
/// The newest 10 messages of every inbox.
std::vector<MailMessageEntity> suggested(const quenvale::AppDatabase& db, quenvale::Date now,
                                         const quenvale::SearchCalendar& calendar);
/// Up to 20 messages matching the text, from every mailbox but Trash and Junk.
std::vector<MailMessageEntity> matching(const quenvale::AppDatabase& db, const std::string& text, quenvale::Date now,
                                        const quenvale::SearchCalendar& calendar);
}  // namespace mail_query

}  // namespace kestovar
