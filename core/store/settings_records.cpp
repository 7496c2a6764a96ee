#include "core/store/settings_records.hpp"

#include <nlohmann/json.hpp>

#include "core/support/store_json.hpp"

namespace quenvale {

APIClient RecordTraits<APIClient>::decode(const Row& row) {
  APIClient c;
  c.id = row.optionalInt64("id");
  c.name = row.text("name");
  c.tokenHash = row.text("tokenHash");
  c.tokenPrefix = row.text("tokenPrefix");
  nlohmann::json scopes = nlohmann::json::parse(row.text("scopes"), nullptr, false);
  if (!scopes.is_array()) throw StoreError::decoding("Column \"scopes\" is not a JSON array");
  for (const auto& item : scopes) {
    std::optional<APIScope> scope = item.is_string() ? apiScopeFromRawValue(item.get<std::string>()) : std::nullopt;
    if (!scope) throw StoreError::decoding("Column \"scopes\" holds an unknown scope: " + item.dump());
    c.scopes.push_back(*scope);
  }
  c.createdAt = row.date("createdAt");
  c.lastUsedAt = row.optionalDate("lastUsedAt");
  return c;
}

void RecordTraits<APIClient>::encode(const APIClient& c, Columns& out) {
  nlohmann::json scopes = nlohmann::json::array();
  for (APIScope scope : c.scopes) scopes.push_back(rawValue(scope));
  out.set("id", c.id);
  out.set("name", c.name);
  out.set("tokenHash", c.tokenHash);
  out.set("tokenPrefix", c.tokenPrefix);
  out.set("scopes", storeJsonText(scopes));
  out.set("createdAt", c.createdAt);
  out.set("lastUsedAt", c.lastUsedAt);
}

AuditEntry RecordTraits<AuditEntry>::decode(const Row& row) {
  return {row.optionalInt64("id"), row.optionalInt64("clientId"), row.text("clientName"), row.text("action"),
          row.text("detail"),      row.boolean("succeeded"),      row.date("at")};
}

void RecordTraits<AuditEntry>::encode(const AuditEntry& e, Columns& out) {
  out.set("id", e.id);
  out.set("clientId", e.clientId);
  out.set("clientName", e.clientName);
  out.set("action", e.action);
  out.set("detail", e.detail);
  out.set("succeeded", e.succeeded);
  out.set("at", e.at);
}

Signature RecordTraits<Signature>::decode(const Row& row) {
  return {row.optionalInt64("id"), row.text("name"), row.text("html"), row.date("createdAt")};
}

void RecordTraits<Signature>::encode(const Signature& s, Columns& out) {
  out.set("id", s.id);
  out.set("name", s.name);
  out.set("html", s.html);
  out.set("createdAt", s.createdAt);
}

CalDAVAccountRecord RecordTraits<CalDAVAccountRecord>::decode(const Row& row) {
  return {row.optionalInt64("id"),       row.int64("accountId"), row.text("server"),
          row.text("principal"),         row.text("home"),       row.text("title"),
          row.optionalDate("lastSyncAt")};
}

void RecordTraits<CalDAVAccountRecord>::encode(const CalDAVAccountRecord& r, Columns& out) {
  out.set("id", r.id);
  out.set("accountId", r.accountId);
  out.set("server", r.server);
  out.set("principal", r.principal);
  out.set("home", r.home);
  out.set("title", r.title);
  out.set("lastSyncAt", r.lastSyncAt);
}

CalDAVCalendarRecord RecordTraits<CalDAVCalendarRecord>::decode(const Row& row) {
  return {row.optionalInt64("id"),      row.int64("calDAVAccountId"), row.text("href"),         row.text("title"),
          row.optionalText("colorHex"), row.optionalText("ctag"),     row.boolean("isWritable")};
}

void RecordTraits<CalDAVCalendarRecord>::encode(const CalDAVCalendarRecord& r, Columns& out) {
  out.set("id", r.id);
  out.set("calDAVAccountId", r.calDAVAccountId);
  out.set("href", r.href);
  out.set("title", r.title);
  out.set("colorHex", r.colorHex);
  out.set("ctag", r.ctag);
  out.set("isWritable", r.isWritable);
}

CalDAVEventRecord RecordTraits<CalDAVEventRecord>::decode(const Row& row) {
  return {row.optionalInt64("id"), row.int64("calDAVCalendarId"), row.text("href"), row.optionalText("etag"),
          row.text("ics")};
}

void RecordTraits<CalDAVEventRecord>::encode(const CalDAVEventRecord& r, Columns& out) {
  out.set("id", r.id);
  out.set("calDAVCalendarId", r.calDAVCalendarId);
  out.set("href", r.href);
  out.set("etag", r.etag);
  out.set("ics", r.ics);
}

SmartMailbox RecordTraits<SmartMailbox>::decode(const Row& row) {
  SmartMailbox box;
  box.id = row.optionalInt64("id");
  box.syncId = row.text("syncId");
  box.name = row.text("name");
  box.matchAll = row.boolean("matchAll");
  try {
    box.conditions = decodeSmartConditions(row.text("conditions"));
  } catch (const SmartMailboxDecodingError& error) {
    throw StoreError::decoding(std::string("Column \"conditions\": ") + error.what());
  }
  box.sortOrder = row.int64("sortOrder");
  box.createdAt = row.date("createdAt");
  return box;
}

void RecordTraits<SmartMailbox>::encode(const SmartMailbox& box, Columns& out) {
  out.set("id", box.id);
  out.set("syncId", box.syncId);
  out.set("name", box.name);
  out.set("matchAll", box.matchAll);
  out.set("conditions", encodeSmartConditions(box.conditions));
  out.set("sortOrder", box.sortOrder);
  out.set("createdAt", box.createdAt);
}

PendingOp RecordTraits<PendingOp>::decode(const Row& row) {
  PendingPayload payload;
  try {
    payload = decodePendingPayload(row.text("payload"));
  } catch (const PendingDecodingError& error) {
    throw StoreError::decoding(std::string("Column \"payload\": ") + error.what());
  }
  return {row.optionalInt64("id"), row.int64("accountId"), row.text("kind"),
          std::move(payload),      row.int64("attempts"),  row.date("createdAt")};
}

void RecordTraits<PendingOp>::encode(const PendingOp& op, Columns& out) {
  out.set("id", op.id);
  out.set("accountId", op.accountId);
  out.set("kind", op.kind);
  out.set("payload", encodePendingPayload(op.payload));
  out.set("attempts", op.attempts);
  out.set("createdAt", op.createdAt);
}

}  // namespace quenvale
