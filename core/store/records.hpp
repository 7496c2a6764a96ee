/*
 * Gives the generic record code one uniform way into each mail struct: the specialization of
 * RecordTraits names the table, converts in both directions and exposes the id. The conversions
 * are defined in records.cpp, so including this header does not pull in the column tuples or the
 * JSON code.
 */
#pragma once
// Row mapping of the mail records (tables account, mailbox, message, messageLocation and
// attachment; MessageSummary is read from list query rows and never written).

#include "core/model/account.hpp"
#include "core/model/attachment.hpp"
#include "core/model/mailbox.hpp"
#include "core/model/message.hpp"
#include "core/model/message_location.hpp"
#include "core/model/message_summary.hpp"
#include "core/store/record_mapping.hpp"

namespace quenvale {

template <>
struct RecordTraits<Account> {
  // Goes into the SQL text between quotes and has to equal the name in the migrations.
  static constexpr std::string_view table = "account";
  static Account decode(const Row& row);
  static void encode(const Account& record, Columns& out);
  // Returns a reference to the field itself, so a caller can also store a newly assigned key in
  // the record. An empty optional means the record has no row id yet.
  static std::optional<std::int64_t>& id(Account& record) { return record.id; }
};

template <>
struct RecordTraits<Mailbox> {
  static constexpr std::string_view table = "mailbox";
  static Mailbox decode(const Row& row);
  static void encode(const Mailbox& record, Columns& out);
  static std::optional<std::int64_t>& id(Mailbox& record) { return record.id; }
};

template <>
struct RecordTraits<Message> {
  static constexpr std::string_view table = "message";
  static Message decode(const Row& row);
  static void encode(const Message& record, Columns& out);
  static std::optional<std::int64_t>& id(Message& record) { return record.id; }
};

template <>
struct RecordTraits<MessageLocation> {
  static constexpr std::string_view table = "messageLocation";
  static MessageLocation decode(const Row& row);
  static void encode(const MessageLocation& record, Columns& out);
  static std::optional<std::int64_t>& id(MessageLocation& record) { return record.id; }
};

template <>
struct RecordTraits<Attachment> {
  static constexpr std::string_view table = "attachment";
  static Attachment decode(const Row& row);
  static void encode(const Attachment& record, Columns& out);
  static std::optional<std::int64_t>& id(Attachment& record) { return record.id; }
};

/// Reads a list row; see MessageSummary for the column contract.
MessageSummary decodeMessageSummary(const Row& row);

// Without table, encode and id, code that uses those members does not compile for a summary, which
// keeps it read only.
template <>
struct RecordTraits<MessageSummary> {
  static MessageSummary decode(const Row& row) { return decodeMessageSummary(row); }
};

}  // namespace quenvale
