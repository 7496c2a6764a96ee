/*
 * Converts eight record types to and from database rows. Each type has one function that pairs
 * column names with member pointers, and both its decode and its encode use that list, so a column
 * added there is read and written alike. Fields kept as JSON text go through one of three
 * converter structs, which report content they cannot decode as a StoreError of kind `decoding`
 * that names the column. Nothing here runs SQL: decode takes a row already fetched, and encode
 * fills a Columns object for the caller's statement.
 */
#include "core/store/settings_records.hpp"

#include <nlohmann/json.hpp>

#include "core/store/record_columns.hpp"
#include "core/support/store_json.hpp"

namespace quenvale {

namespace {

/// The scopes as a JSON array of their raw values; any other JSON, or an unknown scope, fails
/// the read.
struct ScopeList {
  static void read(const Row& row, std::string_view name, std::vector<APIScope>& value) {
    // With exceptions switched off, malformed text parses to a discarded value. That is not an
    // array either, so the check below covers both cases and no library exception leaves this
    // function.
    const nlohmann::json scopes = nlohmann::json::parse(row.text(name), nullptr, false);
    if (!scopes.is_array()) throw StoreError::decoding("Column \"" + std::string(name) + "\" is not a JSON array");
    value.clear();
    for (const auto& item : scopes) {
      // The type is tested before get, which would throw the JSON library's own error on a number.
      // For an array holding 5, the item becomes nullopt and the message below ends in "5".
      std::optional<APIScope> scope = item.is_string() ? apiScopeFromRawValue(item.get<std::string>()) : std::nullopt;
      if (!scope)
        throw StoreError::decoding("Column \"" + std::string(name) + "\" holds an unknown scope: " + item.dump());
      value.push_back(*scope);
    }
  }
  static void write(Columns& out, std::string_view name, const std::vector<APIScope>& value) {
    // Starts as an explicit array because a default json value is null. An empty scope list is
    // therefore stored as [], which read accepts, and not as null, which it refuses.
    nlohmann::json scopes = nlohmann::json::array();
    for (APIScope scope : value) scopes.push_back(rawValue(scope));
    out.set(name, storeJsonText(scopes));
  }
};

/// A smart mailbox's conditions in their JSON form.
struct ConditionsJson {
  static void read(const Row& row, std::string_view name, std::vector<SmartCondition>& value) {
    // Only the decoder's own error is translated, to add the column name; an error thrown by the
    // row access passes through as it is.
    try {
      value = decodeSmartConditions(row.text(name));
    } catch (const SmartMailboxDecodingError& error) {
      throw StoreError::decoding("Column \"" + std::string(name) + "\": " + error.what());
    }
  }
  // The encoder's output has to stay readable by decodeSmartConditions, also for rows written
  // earlier: a change of format on one side makes stored mailboxes fail to load.
  static void write(Columns& out, std::string_view name, const std::vector<SmartCondition>& value) {
    out.set(name, encodeSmartConditions(value));
  }
};

/// A pending operation's payload in its JSON form.
struct PayloadJson {
  static void read(const Row& row, std::string_view name, PendingPayload& value) {
    // Turns the payload decoder's error into a StoreError, so code that loads queued operations
    // has one error type to handle for bad content.
    try {
      value = decodePendingPayload(row.text(name));
    } catch (const PendingDecodingError& error) {
      throw StoreError::decoding("Column \"" + std::string(name) + "\": " + error.what());
    }
  }
  static void write(Columns& out, std::string_view name, const PendingPayload& value) {
    out.set(name, encodePendingPayload(value));
  }
};

// The strings must match the column names of the table in RecordTraits. A converter given as
// template argument, as for `scopes`, replaces the default conversion of that field.
auto apiClientColumns() {
  using R = APIClient;
  return std::tuple{column("id", &R::id),
                    column("name", &R::name),
                    column("tokenHash", &R::tokenHash),
                    column("tokenPrefix", &R::tokenPrefix),
                    column<ScopeList>("scopes", &R::scopes),
                    column("createdAt", &R::createdAt),
                    column("lastUsedAt", &R::lastUsedAt)};
}

// The client's name is a column of the entry itself, next to its id, so reading the log needs no
// join with the clients.
auto auditEntryColumns() {
  using R = AuditEntry;
  return std::tuple{
      column("id", &R::id),         column("clientId", &R::clientId), column("clientName", &R::clientName),
      column("action", &R::action), column("detail", &R::detail),     column("succeeded", &R::succeeded),
      column("at", &R::at)};
}

// The links to accounts are not part of this mapping. They live in signatureAccount and
// accountSignature, so writing a signature record does not set them.
auto signatureColumns() {
  using R = Signature;
  return std::tuple{column("id", &R::id), column("name", &R::name), column("html", &R::html),
                    column("createdAt", &R::createdAt)};
}

auto calDAVAccountColumns() {
  using R = CalDAVAccountRecord;
  return std::tuple{column("id", &R::id),
                    column("accountId", &R::accountId),
                    column("server", &R::server),
                    column("principal", &R::principal),
                    column("home", &R::home),
                    column("title", &R::title),
                    column("lastSyncAt", &R::lastSyncAt)};
}

// `calDAVAccountId` is a different key from the `accountId` of the CalDAV account record; the two
// must not be mixed up in joins.
auto calDAVCalendarColumns() {
  using R = CalDAVCalendarRecord;
  return std::tuple{column("id", &R::id),
                    column("calDAVAccountId", &R::calDAVAccountId),
                    column("href", &R::href),
                    column("title", &R::title),
                    column("colorHex", &R::colorHex),
                    column("ctag", &R::ctag),
                    column("isWritable", &R::isWritable)};
}

// `ics` is mapped as it stands: the calendar text is not parsed here, so malformed content does
// not show up when the row is read.
auto calDAVEventColumns() {
  using R = CalDAVEventRecord;
  return std::tuple{column("id", &R::id), column("calDAVCalendarId", &R::calDAVCalendarId), column("href", &R::href),
                    column("etag", &R::etag), column("ics", &R::ics)};
}

// `matchAll` and `conditions` only have meaning together, as scopeClause shows when it decides
// whether a mailbox is unread only.
auto smartMailboxColumns() {
  using R = SmartMailbox;
  return std::tuple{column("id", &R::id),
                    column("syncId", &R::syncId),
                    column("name", &R::name),
                    column("matchAll", &R::matchAll),
                    column<ConditionsJson>("conditions", &R::conditions),
                    column("sortOrder", &R::sortOrder),
                    column("createdAt", &R::createdAt)};
}

// The payload is decoded from its own column without looking at `kind`, so whoever builds an
// operation must set the two to agree.
auto pendingOpColumns() {
  using R = PendingOp;
  return std::tuple{column("id", &R::id),
                    column("accountId", &R::accountId),
                    column("kind", &R::kind),
                    column<PayloadJson>("payload", &R::payload),
                    column("attempts", &R::attempts),
                    column("createdAt", &R::createdAt)};
}

}  // namespace

// Throws when the stored scopes cannot be decoded, so a client is not returned with part of its
// scopes.
APIClient RecordTraits<APIClient>::decode(const Row& row) { return readRecord<APIClient>(row, apiClientColumns()); }
// insertOrReplaceRecord builds its statement from the names and values collected here, so both
// follow the order of the column list.
void RecordTraits<APIClient>::encode(const APIClient& c, Columns& out) { writeColumns(c, out, apiClientColumns()); }

AuditEntry RecordTraits<AuditEntry>::decode(const Row& row) { return readRecord<AuditEntry>(row, auditEntryColumns()); }
void RecordTraits<AuditEntry>::encode(const AuditEntry& e, Columns& out) { writeColumns(e, out, auditEntryColumns()); }

Signature RecordTraits<Signature>::decode(const Row& row) { return readRecord<Signature>(row, signatureColumns()); }
void RecordTraits<Signature>::encode(const Signature& s, Columns& out) { writeColumns(s, out, signatureColumns()); }

CalDAVAccountRecord RecordTraits<CalDAVAccountRecord>::decode(const Row& row) {
  return readRecord<CalDAVAccountRecord>(row, calDAVAccountColumns());
}
void RecordTraits<CalDAVAccountRecord>::encode(const CalDAVAccountRecord& r, Columns& out) {
  writeColumns(r, out, calDAVAccountColumns());
}

CalDAVCalendarRecord RecordTraits<CalDAVCalendarRecord>::decode(const Row& row) {
  return readRecord<CalDAVCalendarRecord>(row, calDAVCalendarColumns());
}
void RecordTraits<CalDAVCalendarRecord>::encode(const CalDAVCalendarRecord& r, Columns& out) {
  writeColumns(r, out, calDAVCalendarColumns());
}

CalDAVEventRecord RecordTraits<CalDAVEventRecord>::decode(const Row& row) {
  return readRecord<CalDAVEventRecord>(row, calDAVEventColumns());
}
void RecordTraits<CalDAVEventRecord>::encode(const CalDAVEventRecord& r, Columns& out) {
  writeColumns(r, out, calDAVEventColumns());
}

// scopeClause loads its mailbox through this mapping. Undecodable conditions throw, whereas a row
// that does not exist leads to a scope that matches nothing.
SmartMailbox RecordTraits<SmartMailbox>::decode(const Row& row) {
  return readRecord<SmartMailbox>(row, smartMailboxColumns());
}
void RecordTraits<SmartMailbox>::encode(const SmartMailbox& box, Columns& out) {
  writeColumns(box, out, smartMailboxColumns());
}

// An unreadable payload makes the decode throw; the operation is not returned with an empty
// payload.
PendingOp RecordTraits<PendingOp>::decode(const Row& row) { return readRecord<PendingOp>(row, pendingOpColumns()); }
void RecordTraits<PendingOp>::encode(const PendingOp& op, Columns& out) { writeColumns(op, out, pendingOpColumns()); }

}  // namespace quenvale
