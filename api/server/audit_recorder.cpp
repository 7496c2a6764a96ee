// Audit entries of the local API.

#include "api/server/audit_recorder.hpp"

#include "core/store/app_database.hpp"
#include "core/store/settings_records.hpp"
#include "core/support/unicode_text.hpp"

namespace mailapi {

namespace {
constexpr std::chrono::seconds retention{7'776'000};  // 90 days
constexpr std::chrono::seconds pruneInterval{60};
}  // namespace

AuditRecorder::AuditRecorder(std::shared_ptr<quenvale::AppDatabase> db, Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

void AuditRecorder::record(const std::optional<quenvale::APIClient>& client, const std::optional<std::string>& name,
                           std::string_view action, std::string_view detail, bool succeeded) {
  const auto now = clock_();
  quenvale::AuditEntry entry;
  if (client) {
    entry.clientId = client->id;
    entry.clientName = client->name;
  } else {
    entry.clientName = name ? *name : quenvale::AuditEntry::anonymousName;
  }
  entry.action = std::string(action);
  entry.detail = quenvale::unicode::prefixCharacters(detail, quenvale::AuditEntry::maxDetailCharacters);
  entry.succeeded = succeeded;
  entry.at = now;
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::int64_t last = lastPrune_.load();
  const bool prune = seconds - pruneInterval.count() >= last && lastPrune_.compare_exchange_strong(last, seconds);
  try {
    db_->dbWriter().write([&](quenvale::Database& db) {
      quenvale::insertRecord(db, entry);
      if (prune) db.execute("DELETE FROM auditLog WHERE at < ?", {quenvale::toSQL(now - retention)});
    });
    if (prune) ++prunes_;
  } catch (const std::exception&) {
  }
}

}  // namespace mailapi
