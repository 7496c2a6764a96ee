#pragma once
// One row of a message list (a message in one mailbox, or a whole conversation represented by
// its newest message) and the list orders. Never stored; read from query rows by column name.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/date.hpp"
#include "core/model/message_location.hpp"

namespace quenvale {

enum class MessageSort { date, from, subject };

inline constexpr std::array<MessageSort, 3> allMessageSorts = {MessageSort::date, MessageSort::from,
                                                               MessageSort::subject};
std::string_view rawValue(MessageSort sort);
/// Exactly "date", "from" or "subject" (case-sensitive); anything else gives nothing.
std::optional<MessageSort> messageSortFromRawValue(std::string_view text);

enum class SortDirection { ascending, descending };
/// The ORDER BY list (without the words ORDER BY) for `sort`, with every column prefixed by
/// `prefix` (for example "m." or ""). The direction applies to the primary key only.
std::string orderClause(MessageSort sort, std::string_view prefix, SortDirection direction);

struct MessageSummary {
  /// The id of the row's MessageLocation.
  std::int64_t id = 0;
  std::int64_t messageId = 0;
  std::int64_t mailboxId = 0;
  std::string subject;
  std::optional<std::string> fromName;
  std::string fromAddress;
  Date date{};
  std::string snippet;
  bool hasAttachments = false;
  bool isSeen = false;
  bool isFlagged = false;
  std::int64_t flagColor = 0;
  bool isAnswered = false;
  /// The conversation id (the message's own id when it has none).
  std::int64_t threadId = 0;
  std::int64_t threadCount = 1;
  /// JSON array of the To addresses, filled for rows in sent and drafts mailboxes.
  std::optional<std::string> recipients;
  /// Distinct senders of the conversation, newest first, joined by U+001F.
  std::optional<std::string> participants;
  /// 1: the user is a To recipient; 2: a Cc recipient. Set by the application model.
  std::optional<std::int64_t> addressedToMe;

  /// `fromName` when present and not empty, else `fromAddress`.
  std::string senderDisplayName() const;
  /// Absent when not flagged; red for a number outside 0 to 6.
  std::optional<FlagColor> flag() const;
  /// "A & B" or "A, B & C" from the first names of the participants; absent with fewer than two.
  std::optional<std::string> conversationName() const;
  /// The text of the row's sender column.
  std::string listName() const;
  /// A person's first name from a display name or an address.
  static std::string firstName(std::string_view text);

  bool operator==(const MessageSummary&) const = default;
};

}  // namespace quenvale

template <>
struct std::hash<quenvale::MessageSummary> {
  std::size_t operator()(const quenvale::MessageSummary& s) const noexcept;
};
