#pragma once
// Row mapping of the settings-side records: API clients, audit entries, signatures and the
// CalDAV account, calendar and event records, smart mailboxes and queued server operations.

#include "core/offline/pending_op.hpp"
#include "core/rules/smart_mailbox.hpp"
#include "core/store/api_client.hpp"
#include "core/store/audit_entry.hpp"
#include "core/store/caldav_records.hpp"
#include "core/store/record_mapping.hpp"
#include "core/store/signature.hpp"

namespace quenvale {

template <>
struct RecordTraits<APIClient> {
  static constexpr std::string_view table = "apiClient";
  /// `scopes` must be a JSON array of known scope names, or the read fails.
  static APIClient decode(const Row& row);
  static void encode(const APIClient& record, Columns& out);
  static std::optional<std::int64_t>& id(APIClient& record) { return record.id; }
};

template <>
struct RecordTraits<AuditEntry> {
  static constexpr std::string_view table = "auditLog";
  static AuditEntry decode(const Row& row);
  static void encode(const AuditEntry& record, Columns& out);
  static std::optional<std::int64_t>& id(AuditEntry& record) { return record.id; }
};

template <>
struct RecordTraits<Signature> {
  static constexpr std::string_view table = "signature";
  static Signature decode(const Row& row);
  static void encode(const Signature& record, Columns& out);
  static std::optional<std::int64_t>& id(Signature& record) { return record.id; }
};

template <>
struct RecordTraits<CalDAVAccountRecord> {
  static constexpr std::string_view table = "calDAVAccount";
  static CalDAVAccountRecord decode(const Row& row);
  static void encode(const CalDAVAccountRecord& record, Columns& out);
  static std::optional<std::int64_t>& id(CalDAVAccountRecord& record) { return record.id; }
};

template <>
struct RecordTraits<CalDAVCalendarRecord> {
  static constexpr std::string_view table = "calDAVCalendar";
  static CalDAVCalendarRecord decode(const Row& row);
  static void encode(const CalDAVCalendarRecord& record, Columns& out);
  static std::optional<std::int64_t>& id(CalDAVCalendarRecord& record) { return record.id; }
};

template <>
struct RecordTraits<CalDAVEventRecord> {
  static constexpr std::string_view table = "calDAVEvent";
  static CalDAVEventRecord decode(const Row& row);
  static void encode(const CalDAVEventRecord& record, Columns& out);
  static std::optional<std::int64_t>& id(CalDAVEventRecord& record) { return record.id; }
};

template <>
struct RecordTraits<SmartMailbox> {
  static constexpr std::string_view table = "smartMailbox";
  /// `conditions` must be a JSON array of conditions, or the read fails.
  static SmartMailbox decode(const Row& row);
  static void encode(const SmartMailbox& record, Columns& out);
  static std::optional<std::int64_t>& id(SmartMailbox& record) { return record.id; }
};

template <>
struct RecordTraits<PendingOp> {
  static constexpr std::string_view table = "pendingOp";
  static PendingOp decode(const Row& row);
  static void encode(const PendingOp& record, Columns& out);
  static std::optional<std::int64_t>& id(PendingOp& record) { return record.id; }
};

/// Inserts `record` with the conflict policy REPLACE (a row with the same unique key or id is
/// replaced) and writes the new id into it.
template <class R>
void insertOrReplaceRecord(Database& db, R& record) {
  Columns columns;
  RecordTraits<R>::encode(record, columns);
  std::string sql = records::insertStatement(RecordTraits<R>::table, columns.names());
  sql.replace(0, sizeof("INSERT") - 1, "INSERT OR REPLACE");
  db.execute(sql, columns.values());
  RecordTraits<R>::id(record) = db.lastInsertedRowId();
}

}  // namespace quenvale
