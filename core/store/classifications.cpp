// Writers of the classification and sender-category tables.

#include "core/store/app_database.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

void AppDatabase::saveClassifications(const std::vector<std::pair<std::int64_t, Classification>>& classifications,
                                      Date now) const {
    if (classifications.empty()) return;
    dbWriter().write([&](Database& db) {
        for (const auto& [messageId, c] : classifications) {
            db.execute(
                "INSERT OR REPLACE INTO classification (messageId, priority, category, reason, model, createdAt, uncertain)\n"
                "VALUES (?, ?, ?, ?, ?, ?, ?)",
                {messageId, toSQL(rawValue(c.priority)), toSQL(rawValue(c.category)), toSQL(c.reason),
                 toSQL(rawValue(c.source)), toSQL(now), toSQL(c.isUncertain)});
        }
    });
}

void AppDatabase::clearRuleClassifications() const {
    dbWriter().write([](Database& db) { db.execute("DELETE FROM classification WHERE model IN ('rules', 'model')"); });
}

void AppDatabase::setSenderCategory(MailCategory category, std::string_view address, Date now) const {
    const std::string sender = unicode::lowercased(address);
    const SQLValue categoryText = toSQL(rawValue(category));
    dbWriter().write([&](Database& db) {
        db.execute("INSERT OR REPLACE INTO senderRule (address, category, createdAt) VALUES (?, ?, ?)",
                   {sender, categoryText, toSQL(now)});
        // The sender's stored mail takes the category at once and keeps its priority.
        db.execute(
            "INSERT OR REPLACE INTO classification (messageId, priority, category, reason, model, createdAt, uncertain)\n"
            "SELECT m.id, COALESCE(c.priority, 'normal'), ?, 'You chose this category for the sender', 'user', ?, 0\n"
            "FROM message m LEFT JOIN classification c ON c.messageId = m.id\n"
            "WHERE lower(m.fromAddress) = ?",
            {categoryText, toSQL(now), sender});
    });
}

std::map<std::string, MailCategory> AppDatabase::senderRules() const {
    return dbWriter().read([](Database& db) {
        std::map<std::string, MailCategory> out;
        db.forEach("SELECT address, category FROM senderRule", {}, [&](const Row& row) {
            if (auto category = mailCategoryFromRawValue(row.text("category"))) out.emplace(row.text("address"), *category);
        });
        return out;
    });
}

}  // namespace quenvale
