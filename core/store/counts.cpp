// Counts of the sidebar and the tool service, the unread locations of a scope, the flag
// colours in use and the removal versions of the mailboxes. Counts of a scope count distinct
// messages: a message lying in an inbox and in the "all" mailbox counts once. The counts of a
// mailbox, a role and everywhere are kept in step by triggers (table scopeCount) and read in
// one look-up; the other scopes and every count by category are counted by their conditions.

#include "core/store/app_database.hpp"
#include "core/store/condition_text.hpp"

namespace quenvale {

namespace {

constexpr const char* categoryCondition =
    "COALESCE((SELECT category FROM classification WHERE messageId = m.id), 'primary') = ?";

using conditions::joined;

/// The key of a scope whose counts the store keeps in step with every location (table
/// scopeCount): a mailbox, a role, or everywhere outside trash and junk. Nothing for the others,
/// which are counted by their conditions.
std::optional<std::string> keptCountScope(const MailboxScope& scope) {
    switch (scope.kind()) {
    case MailboxScope::Kind::mailbox:
        return "m" + std::to_string(scope.id());
    case MailboxScope::Kind::role:
        return "r" + std::string(rawValue(scope.mailboxRole()));
    case MailboxScope::Kind::everywhere:
        return std::string("e");
    default:
        return std::nullopt;
    }
}

/// The kept counts of a scope; (0, 0) when it holds no message.
AppDatabase::TotalAndUnread keptCounts(Database& db, const std::string& scope) {
    AppDatabase::TotalAndUnread result;
    db.forEach("SELECT total, unread FROM scopeCount WHERE scope = ?", {scope}, [&](const Row& row) {
        result.total = row.int64(0);
        result.unread = row.int64(1);
    });
    return result;
}

AppDatabase::SQLConditions scopeAndCategory(Database& db, const MailboxScope& scope,
                                            std::optional<MailCategory> category) {
    AppDatabase::SQLConditions where = AppDatabase::scopeClause(db, scope);
    if (category) {
        where.conditions.emplace_back(categoryCondition);
        where.arguments.append(rawValue(*category));
    }
    return where;
}

}  // namespace

std::map<std::int64_t, std::int64_t> AppDatabase::unreadCounts() const {
    return dbWriter().read([](Database& db) {
        std::map<std::int64_t, std::int64_t> counts;
        db.forEach("SELECT mailboxId, COUNT(*) AS n FROM messageLocation\nWHERE isSeen = 0 GROUP BY mailboxId", {},
                   [&](const Row& row) { counts[row.int64("mailboxId")] = row.int64("n"); });
        return counts;
    });
}

std::vector<std::int64_t> AppDatabase::unreadLocationIds(const MailboxScope& in) const {
    return dbWriter().read([&](Database& db) {
        SQLConditions where = scopeClause(db, in);
        where.conditions.emplace_back("l.isSeen = 0");
        return db.fetchInt64s("SELECT l.id FROM messageLocation l JOIN message m ON m.id = l.messageId\nWHERE " +
                                  joined(where.conditions),
                              where.arguments);
    });
}

std::int64_t AppDatabase::count(const MailboxScope& in, bool unreadOnly, std::optional<MailCategory> category) const {
    return dbWriter().read([&](Database& db) {
        if (auto scope = keptCountScope(in); scope && !category) {
            const TotalAndUnread counts = keptCounts(db, *scope);
            return unreadOnly ? counts.unread : counts.total;
        }
        SQLConditions where = scopeAndCategory(db, in, category);
        if (unreadOnly) where.conditions.emplace_back("l.isSeen = 0");
        return db
            .fetchInt64("SELECT COUNT(DISTINCT l.messageId) FROM messageLocation l JOIN message m ON m.id = l.messageId\nWHERE " +
                            joined(where.conditions),
                        where.arguments)
            .value_or(0);
    });
}

AppDatabase::TotalAndUnread AppDatabase::totalAndUnread(const MailboxScope& in,
                                                        std::optional<MailCategory> category) const {
    return dbWriter().read([&](Database& db) {
        if (auto scope = keptCountScope(in); scope && !category) return keptCounts(db, *scope);
        SQLConditions where = scopeAndCategory(db, in, category);
        TotalAndUnread result;
        db.forEach(
            "SELECT COUNT(DISTINCT l.messageId), COUNT(DISTINCT CASE WHEN l.isSeen = 0 THEN l.messageId END)\n"
            "FROM messageLocation l JOIN message m ON m.id = l.messageId\n"
            "WHERE " + joined(where.conditions),
            where.arguments, [&](const Row& row) {
                result.total = row.optionalInt64(0).value_or(0);
                result.unread = row.optionalInt64(1).value_or(0);
            });
        return result;
    });
}

bool AppDatabase::hasMessages(const SearchQuery& matching, const std::set<MailboxRole>& including) const {
    SQLConditions where;
    if (including.empty()) {
        where.conditions.emplace_back(trashAndJunkExclusion);
    } else {
        where.conditions = conditions::roleExclusion(including);
    }
    SQLConditions search = searchClause(matching);
    for (auto& condition : search.conditions) where.conditions.push_back(std::move(condition));
    for (const auto& value : search.arguments.values()) where.arguments.appendValue(value);
    return dbWriter().read([&](Database& db) {
        return db
                   .fetchInt64("SELECT EXISTS (SELECT 1 FROM messageLocation l JOIN message m ON m.id = l.messageId WHERE " +
                                   joined(where.conditions) + ")",
                               where.arguments)
                   .value_or(0) != 0;
    });
}

std::vector<FlagColor> AppDatabase::flagColorsInUse() const {
    return dbWriter().read([](Database& db) {
        std::vector<FlagColor> colours;
        for (std::int64_t raw : db.fetchInt64s(
                 "SELECT DISTINCT l.flagColor FROM messageLocation l\n"
                 "WHERE l.isFlagged = 1 AND l.mailboxId NOT IN (SELECT id FROM mailbox WHERE role IN ('trash', 'junk')) "
                 "ORDER BY l.flagColor")) {
            if (auto colour = flagColorFromRawValue(raw)) colours.push_back(*colour);
        }
        return colours;
    });
}

std::map<std::int64_t, std::int64_t> AppDatabase::mailboxRemovals() const {
    return dbWriter().read([](Database& db) {
        std::map<std::int64_t, std::int64_t> versions;
        db.forEach("SELECT mailboxId, version FROM mailboxRemovals", {}, [&](const Row& row) {
            if (auto version = row.optionalInt64("version")) versions[row.int64("mailboxId")] = *version;
        });
        return versions;
    });
}

}  // namespace quenvale
