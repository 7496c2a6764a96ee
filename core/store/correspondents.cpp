// Correspondents: the people of the stored mail, ranked by how often they appear. The ranking
// reads the tables the store keeps in step with every message (migration v40-correspondents), so
// a look-up walks the correspondents in rank order instead of every message and recipient list.

#include <algorithm>

#include "core/store/app_database.hpp"
#include "core/store/correspondent.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

const std::vector<std::string_view>& automatedLocalParts() {
    static const std::vector<std::string_view> parts = {
        "noreply",   "no-reply", "donotreply", "do-not-reply", "notifications", "notification",
        "mailer-daemon", "postmaster", "bounce", "bounces", "newsletter", "news", "info", "support", "hello", "team"};
    return parts;
}

bool Correspondent::isAutomated() const {
    std::string local;
    std::size_t start = 0;
    while (start <= address.size()) {
        const std::size_t at = std::min(address.find('@', start), address.size());
        if (at > start) {
            local = unicode::lowercased(std::string_view(address).substr(start, at - start));
            break;
        }
        start = at + 1;
    }
    for (std::string_view part : automatedLocalParts()) {
        if (local == part) return true;
        if (local.size() > part.size() && local.compare(0, part.size(), part) == 0) {
            const char next = local[part.size()];
            if (next == '+' || next == '-' || next == '.') return true;
        }
    }
    return false;
}

std::vector<Correspondent> AppDatabase::correspondents(const std::optional<std::string>& matching,
                                                       std::int64_t limit) const {
    return dbWriter_->read([&](Database& db) {
        const std::vector<std::string> own = db.fetchAll<std::string>(
            "SELECT lower(email) FROM account", {}, [](const Row& row) { return row.text(0); });
        std::string sql =
            "SELECT c.address, c.n, c.last,\n"
            "       (SELECT cn.name FROM correspondentName cn WHERE cn.address = c.address\n"
            "        ORDER BY cn.n DESC LIMIT 1) AS name\n"
            "  FROM correspondent c\n"
            " WHERE 1";
        Arguments arguments;
        if (!own.empty()) {
            sql += " AND c.address NOT IN (";
            for (std::size_t i = 0; i < own.size(); ++i) {
                sql += i == 0 ? "?" : ",?";
                arguments.append(own[i]);
            }
            sql += ")";
        }
        // The text goes into the pattern as typed (its "%" and "_" match like LIKE's own); it is
        // bound, never part of the statement.
        const auto first = matching ? matching->find_first_not_of(" \t") : std::string::npos;
        if (first != std::string::npos) {
            sql +=
                " AND (c.address LIKE ? OR EXISTS (SELECT 1 FROM correspondentName cn\n"
                "      WHERE cn.address = c.address AND cn.name LIKE ?))";
            const std::string pattern = "%" + *matching + "%";
            arguments.append(pattern);
            arguments.append(pattern);
        }
        sql += " ORDER BY c.n DESC, c.last DESC LIMIT ?";
        arguments.append(limit);
        return db.fetchAll<Correspondent>(sql, arguments, [](const Row& row) {
            Correspondent c;
            c.address = row.text("address");
            c.name = row.optionalText("name");
            c.messages = row.int64("n");
            c.lastSeen = row.date("last");
            return c;
        });
    });
}

}  // namespace quenvale
