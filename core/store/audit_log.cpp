// The local API's audit log: one entry per action of an outside client, kept for 90 days and
// within a number of entries.

#include "core/store/app_database.hpp"
#include "core/store/audit_pruning.hpp"
#include "core/store/settings_records.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {
constexpr std::chrono::seconds auditRetention{7'776'000};  // 90 days of 86,400 seconds
}

void AppDatabase::recordAudit(const std::optional<APIClient>& client, const std::optional<std::string>& name,
                              std::string_view action, std::string_view detail, bool succeeded, Date now) const {
  AuditEntry entry;
  if (client) {
    entry.clientId = client->id;
    entry.clientName = client->name;
  } else {
    entry.clientName = name ? *name : AuditEntry::anonymousName;
  }
  entry.action = std::string(action);
  entry.detail = unicode::prefixCharacters(detail, AuditEntry::maxDetailCharacters);
  entry.succeeded = succeeded;
  entry.at = now;
  // The insert and the pruning commit together: the table never holds more than 90 days of
  // activity, nor much more than its number of entries, and needs no background task.
  dbWriter().write([&](Database& db) {
    insertRecord(db, entry);
    pruneAuditLog(db, now - auditRetention, AuditLimits{});
  });
}

std::int64_t pruneAuditLog(Database& db, Date before, const AuditLimits& limits) {
  db.execute("DELETE FROM auditLog WHERE at < ?", {toSQL(before)});
  // Entries get increasing ids as they are recorded and only the oldest are deleted, so the
  // entries beyond the newest `keep` are those whose id lies more than `keep` below the newest
  // one: found by the primary key, without counting the table.
  db.execute(
      "DELETE FROM auditLog WHERE id IN (SELECT id FROM auditLog WHERE id <= "
      "(SELECT max(id) FROM auditLog) - ? ORDER BY id LIMIT ?)",
      {limits.keep, limits.batch});
  return db.changesCount();
}

std::string AuditEntry::shownDetail(std::string_view detail) {
  static constexpr std::string_view key = "confirmation=\"";
  std::string shown;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = detail.find(key, from);
    while (at != std::string_view::npos && at > 0 && detail[at - 1] != ' ') at = detail.find(key, at + 1);
    if (at == std::string_view::npos) break;
    shown.append(detail.substr(from, at - from)).append(givenConfirmation);
    // The quoted text ends at a quote before the next argument or the end; it may hold quotes.
    std::size_t end = at + key.size();
    for (;;) {
      end = detail.find('"', end);
      if (end == std::string_view::npos || end + 1 == detail.size() || detail[end + 1] == ' ') break;
      ++end;
    }
    from = end == std::string_view::npos ? detail.size() : end + 1;
  }
  shown.append(detail.substr(from));
  return shown;
}

std::vector<AuditEntry> AppDatabase::auditLog(std::int64_t limit) const {
  return dbWriter().read([&](Database& db) {
    return fetchRecords<AuditEntry>(db, "SELECT * FROM auditLog ORDER BY at DESC LIMIT ?", {limit});
  });
}

}  // namespace quenvale
