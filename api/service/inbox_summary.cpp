// The inbox overview: eight aggregate statements in one read.

#include "api/service/mail_service.hpp"
#include "core/store/app_database.hpp"
#include "core/store/store_error.hpp"

namespace mailapi {

using quenvale::Database;
using quenvale::Row;

namespace {
constexpr const char* inboxCondition = "l.mailboxId IN (SELECT id FROM mailbox WHERE role = 'inbox')";
constexpr const char* notTrashOrJunk = "l.mailboxId NOT IN (SELECT id FROM mailbox WHERE role IN ('trash', 'junk'))";

std::string requiredText(const Row& row, const char* column) {
  auto text = row.optionalText(column);
  if (!text) throw quenvale::StoreError(quenvale::StoreError::Kind::decoding, 0, std::string("Missing ") + column);
  return *text;
}
}  // namespace

InboxSummary MailService::inboxSummary(quenvale::Date now) const {
  const auto startOfDay = quenvale::AppDatabase::startOfLocalDay(now);
  return db_->dbWriter().read([&](Database& db) {
    InboxSummary summary;
    auto count = [&](const std::string& sql, const quenvale::Arguments& arguments = {}) {
      return db.fetchInt64(sql, arguments).value_or(0);
    };
    summary.unreadInInboxes =
        count(std::string("SELECT COUNT(*) FROM messageLocation l WHERE l.isSeen = 0 AND ") + inboxCondition);
    summary.receivedToday =
        count(std::string("SELECT COUNT(DISTINCT m.id) FROM message m JOIN messageLocation l ON l.messageId = m.id\n"
                          "WHERE m.date >= ? AND ") +
                  notTrashOrJunk,
              {quenvale::toSQL(startOfDay)});
    summary.flagged =
        count(std::string("SELECT COUNT(*) FROM messageLocation l WHERE l.isFlagged = 1 AND ") + notTrashOrJunk);
    summary.unreadNewsletters =
        count(std::string("SELECT COUNT(*) FROM messageLocation l JOIN message m ON m.id = l.messageId\n"
                          "WHERE l.isSeen = 0 AND m.isNewsletter = 1 AND ") +
              inboxCondition);
    db.forEach(
        "SELECT a.displayName AS name, COUNT(l.id) AS n FROM account a\n"
        "LEFT JOIN mailbox b ON b.accountId = a.id AND b.role = 'inbox'\n"
        "LEFT JOIN messageLocation l ON l.mailboxId = b.id AND l.isSeen = 0\n"
        "WHERE a.isDemo = 0 GROUP BY a.id ORDER BY a.id",
        {}, [&](const Row& row) {
          summary.accounts.push_back({requiredText(row, "name"), row.int64("n")});
        });
    db.forEach(
        std::string("SELECT m.fromAddress AS address, MAX(m.fromName) AS name, COUNT(*) AS n\n"
                    "FROM messageLocation l JOIN message m ON m.id = l.messageId\n"
                    "WHERE l.isSeen = 0 AND ") +
            inboxCondition + "\nGROUP BY lower(m.fromAddress) ORDER BY n DESC LIMIT 10",
        {}, [&](const Row& row) {
          summary.topUnreadSenders.push_back({requiredText(row, "address"), row.optionalText("name"), row.int64("n")});
        });
    db.forEach(std::string("SELECT COALESCE(c.category, 'primary') AS category, COUNT(*) AS n\n"
                           "FROM messageLocation l LEFT JOIN classification c ON c.messageId = l.messageId\n"
                           "WHERE l.isSeen = 0 AND ") +
                   inboxCondition + " GROUP BY 1",
               {}, [&](const Row& row) { summary.unreadByCategory[requiredText(row, "category")] = row.int64("n"); });
    summary.unreadImportant =
        count(std::string("SELECT COUNT(*) FROM messageLocation l JOIN classification c ON c.messageId = l.messageId\n"
                          "WHERE l.isSeen = 0 AND c.priority = 'important' AND ") +
              notTrashOrJunk);
    return summary;
  });
}

}  // namespace mailapi
