// Counts of the sidebar and the tool service, the unread locations of a scope, the flag
// colours in use and the removal versions of the mailboxes. Counts of a scope count distinct
// messages: a message lying in an inbox and in the "all" mailbox counts once. The counts of a
// mailbox, a role and everywhere are kept in step by triggers (table scopeCount, and per
// category table categoryCount) and read in one look-up; the other scopes are counted by their
// conditions.

#include <algorithm>
#include <set>

#include "core/store/app_database.hpp"
#include "core/store/condition_text.hpp"

namespace quenvale {

namespace {

constexpr const char* categoryCondition =
    "COALESCE((SELECT category FROM classification WHERE messageId = m.id), 'primary') = ?";

using conditions::joined;

constexpr std::string_view scopedLocations = "messageLocation l JOIN message m ON m.id = l.messageId";
constexpr std::string_view scopedByDate =
    "message m INDEXED BY message_on_date CROSS JOIN messageLocation l INDEXED BY index_messageLocation_on_messageId "
    "ON l.messageId = m.id";
/// The trash and junk exclusion for a row of table unreadCopy.
constexpr const char* unreadCopyExclusion = AppDatabase::unreadCopyTrashAndJunkExclusion;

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

/// The key of a flagged scope whose count the store keeps (table flagCount): every flagged
/// message ("f"), those of an account ("a" + id) and those of a colour ("c" + raw colour), all
/// outside trash and junk.
std::optional<std::string> keptFlagScope(const MailboxScope& scope) {
  switch (scope.kind()) {
    case MailboxScope::Kind::flagged:
      return std::string("f");
    case MailboxScope::Kind::accountFlagged:
      return "a" + std::to_string(scope.id());
    case MailboxScope::Kind::flagColor:
      return "c" + std::to_string(rawValue(scope.color()));
    default:
      return std::nullopt;
  }
}

std::int64_t keptFlagCount(Database& db, const std::string& scope) {
  return std::max<std::int64_t>(0, db.fetchInt64("SELECT total FROM flagCount WHERE scope = ?", {scope}).value_or(0));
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

}  // namespace

std::optional<AppDatabase::SQLConditions> AppDatabase::keptMailboxesClause(const MailboxScope& scope) {
  SQLConditions out;
  switch (scope.kind()) {
    case MailboxScope::Kind::mailbox:
      out.conditions = {"mailboxId = ?"};
      out.arguments.append(scope.id());
      return out;
    case MailboxScope::Kind::role:
      out.conditions = {"mailboxId IN (SELECT id FROM mailbox WHERE role = ?)"};
      out.arguments.append(rawValue(scope.mailboxRole()));
      return out;
    case MailboxScope::Kind::everywhere:
      out.conditions = {unreadCopyExclusion};
      return out;
    default:
      return std::nullopt;
  }
}

namespace {

/// The kept counts of a scope in one category (table categoryCount, keyed like scopeCount); (0, 0)
/// when it holds no message of it.
AppDatabase::TotalAndUnread keptCounts(Database& db, const std::string& scope, MailCategory category) {
  AppDatabase::TotalAndUnread result;
  db.forEach("SELECT total, unread FROM categoryCount WHERE scope = ? AND category = ?",
             {scope, std::string(rawValue(category))}, [&](const Row& row) {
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
    // The unread copies are the unread locations, tallied per mailbox by category and
    // newsletter: their sums are the counts without reading the locations.
    db.forEach("SELECT mailboxId, SUM(unread) AS n FROM unreadTally GROUP BY mailboxId HAVING SUM(unread) > 0", {},
               [&](const Row& row) { counts[row.int64("mailboxId")] = row.int64("n"); });
    return counts;
  });
}

std::vector<std::int64_t> AppDatabase::unreadLocationIds(const MailboxScope& in) const {
  return dbWriter().read([&](Database& db) {
    SQLConditions where = scopeClause(db, in);
    where.conditions.emplace_back("l.isSeen = 0");
    return db.fetchInt64s(
        "SELECT l.id FROM messageLocation l JOIN message m ON m.id = l.messageId\nWHERE " + joined(where.conditions),
        where.arguments);
  });
}

std::optional<AppDatabase::TotalAndUnread> AppDatabase::countedBefore(std::uint64_t mark, const std::string& sql,
                                                                      const Arguments& arguments) const {
  if (mark % 2 != 0) return std::nullopt;
  std::lock_guard lock(countedMutex_);
  std::erase_if(counted_, [&](const CountedByConditions& c) { return c.mark != mark; });
  for (const auto& c : counted_)
    if (c.sql == sql && c.arguments == arguments.values()) return c.counts;
  return std::nullopt;
}

void AppDatabase::keepCounted(CountedByConditions counted) const {
  // Kept only when no write began or ended while it was read.
  if (counted.mark % 2 != 0 || dbWriter().writeMark() != counted.mark) return;
  constexpr std::size_t most = 64;
  std::lock_guard lock(countedMutex_);
  std::erase_if(counted_, [&](const CountedByConditions& c) { return c.mark != counted.mark; });
  if (counted_.size() < most) counted_.push_back(std::move(counted));
}

std::shared_ptr<const AppDatabase::ScopedLocations> AppDatabase::scopedBefore(std::uint64_t mark,
                                                                              const SQLConditions& scope) const {
  if (mark % 2 != 0) return nullptr;
  const std::string conditions = joined(scope.conditions);
  std::lock_guard lock(countedMutex_);
  std::erase_if(scoped_, [&](const auto& kept) { return kept->mark != mark; });
  for (const auto& kept : scoped_)
    if (kept->conditions == conditions && kept->arguments == scope.arguments.values()) return kept;
  return nullptr;
}

AppDatabase::ScopedLocations::Location AppDatabase::ScopedLocations::Location::of(const Row& row) {
  Location l;
  l.id = row.int64(0);
  l.messageId = row.int64(1);
  l.isSeen = row.int64(2);
  l.isFlagged = row.int64(3);
  l.flagColor = l.isFlagged == 1 ? row.int64(4) : 0;
  l.hasAttachments = row.int64(6);
  l.thread = row.int64(7);
  return l;
}

void AppDatabase::ScopedLocations::add(const Location& location, std::string_view date, std::string_view sender) {
  Location l = location;
  l.dateAt = static_cast<std::uint32_t>(texts.size());
  l.dateSize = static_cast<std::uint32_t>(date.size());
  texts.append(date);
  l.senderAt = static_cast<std::uint32_t>(texts.size());
  l.senderSize = static_cast<std::uint32_t>(sender.size());
  texts.append(sender);
  locations.push_back(l);
}

void AppDatabase::ScopedLocations::finish() {
  std::vector<std::int64_t> messages, unread;
  messages.reserve(locations.size());
  for (const Location& l : locations) {
    messages.push_back(l.messageId);
    if (l.isSeen == 0) unread.push_back(l.messageId);
  }
  auto distinct = [](std::vector<std::int64_t>& ids) {
    std::sort(ids.begin(), ids.end());
    return static_cast<std::int64_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
  };
  counts = {distinct(messages), distinct(unread)};
}

std::shared_ptr<const AppDatabase::ScopedLocations> AppDatabase::readScoped(Database& db, std::uint64_t mark,
                                                                            const SQLConditions& scope,
                                                                            bool byDate) const {
  auto scoped = std::make_shared<ScopedLocations>();
  scoped->conditions = joined(scope.conditions);
  scoped->arguments = scope.arguments.values();
  scoped->mark = mark;
  db.forEach(std::string("SELECT ")
                 .append(ScopedLocations::columns)
                 .append("\nFROM ")
                 .append(byDate ? scopedByDate : scopedLocations)
                 .append("\nWHERE ")
                 .append(scoped->conditions),
             scope.arguments, [&](const Row& row) {
               scoped->add(ScopedLocations::Location::of(row), row.textView(ScopedLocations::dateColumn),
                           row.textView(ScopedLocations::senderColumn));
             });
  scoped->finish();
  keepScoped(scoped);
  return scoped;
}

void AppDatabase::keepScoped(std::shared_ptr<const ScopedLocations> scoped) const {
  // Kept only when no write began or ended since the mark was taken.
  if (scoped->mark % 2 != 0 || dbWriter().writeMark() != scoped->mark) return;
  if (scoped->locations.size() > mostScopedLocations) return;
  std::lock_guard lock(countedMutex_);
  std::erase_if(scoped_, [&](const auto& kept) {
    return kept->mark != scoped->mark ||
           (kept->conditions == scoped->conditions && kept->arguments == scoped->arguments);
  });
  // The scopes read longest ago make room for it.
  std::size_t total = scoped->locations.size();
  for (const auto& kept : scoped_) total += kept->locations.size();
  constexpr std::size_t mostScopes = 32;
  while (!scoped_.empty() && (total > mostKeptLocations || scoped_.size() >= mostScopes)) {
    total -= scoped_.front()->locations.size();
    scoped_.erase(scoped_.begin());
  }
  scoped_.push_back(std::move(scoped));
}

std::int64_t AppDatabase::count(const MailboxScope& in, bool unreadOnly, std::optional<MailCategory> category) const {
  const std::uint64_t mark = dbWriter().writeMark();
  std::optional<CountedByConditions> counted;
  const std::int64_t result = dbWriter().read([&](Database& db) {
    if (auto scope = keptCountScope(in); scope && !category) {
      const TotalAndUnread counts = keptCounts(db, *scope);
      return unreadOnly ? counts.unread : counts.total;
    }
    if (!category) {
      // The unread messages outside trash and junk are everywhere's kept unread count.
      if (in.kind() == MailboxScope::Kind::unread) return keptCounts(db, "e").unread;
      // The flagged scopes have kept counts of their own.
      if (auto flagScope = keptFlagScope(in); flagScope && !unreadOnly) return keptFlagCount(db, *flagScope);
      // The unread important ones lie among the unread copies, which carry the priority;
      // the count is read again only after a write.
      if (in.kind() == MailboxScope::Kind::important && unreadOnly) {
        std::string sql = std::string(
                              "SELECT COUNT(DISTINCT messageId) FROM unreadCopy INDEXED BY unreadCopy_important\n"
                              "WHERE priority = 'important' AND ") +
                          unreadCopyExclusion;
        if (auto known = countedBefore(mark, sql, {})) return known->total;
        const std::int64_t total = db.fetchInt64(sql).value_or(0);
        counted = CountedByConditions{std::move(sql), {}, mark, {total, 0}};
        return total;
      }
    }
    if (auto scope = keptCountScope(in); scope && category) {
      const TotalAndUnread counts = keptCounts(db, *scope, *category);
      return unreadOnly ? counts.unread : counts.total;
    }
    SQLConditions where = scopeAndCategory(db, in, category);
    if (!category) {
      // A scope read whole since the last write is counted from its locations.
      if (auto scoped = scopedBefore(mark, where)) return unreadOnly ? scoped->counts.unread : scoped->counts.total;
      // A smart mailbox's unread messages (all of them, when it admits unread mail only)
      // are counted among the unread copies when its conditions read only what they hold:
      // no look-up of each unread location's message row.
      if (unreadOnly || where.unreadOnly) {
        if (auto copies = unreadCopyClause(db, in)) {
          std::string sql = "SELECT COUNT(DISTINCT messageId) FROM unreadCopy\nWHERE " + joined(copies->conditions);
          if (auto known = countedBefore(mark, sql, copies->arguments)) return known->total;
          const std::int64_t total = db.fetchInt64(sql, copies->arguments).value_or(0);
          counted = CountedByConditions{std::move(sql), copies->arguments.values(), mark, {total, 0}};
          return total;
        }
      }
      // Another scope that admits unread locations only is read whole by its unread count.
      if (unreadOnly && where.unreadOnly) return readScoped(db, mark, where, false)->counts.unread;
    }
    if (unreadOnly) where.conditions.emplace_back("l.isSeen = 0");
    // Today's messages are few: they are found by date rather than among every (unread)
    // location.
    const std::string_view from = in.kind() == MailboxScope::Kind::today ? scopedByDate : scopedLocations;
    std::string sql = std::string("SELECT COUNT(DISTINCT l.messageId) FROM ").append(from).append("\nWHERE ") +
                      joined(where.conditions);
    if (auto known = countedBefore(mark, sql, where.arguments)) return known->total;
    const std::int64_t total = db.fetchInt64(sql, where.arguments).value_or(0);
    counted = CountedByConditions{std::move(sql), where.arguments.values(), mark, {total, 0}};
    return total;
  });
  if (counted) keepCounted(std::move(*counted));
  return result;
}

AppDatabase::TotalAndUnread AppDatabase::totalAndUnread(const MailboxScope& in,
                                                        std::optional<MailCategory> category) const {
  const std::uint64_t mark = dbWriter().writeMark();
  std::optional<CountedByConditions> counted;
  const TotalAndUnread result = dbWriter().read([&](Database& db) {
    if (auto scope = keptCountScope(in)) return category ? keptCounts(db, *scope, *category) : keptCounts(db, *scope);
    if (in.kind() == MailboxScope::Kind::unread && !category) {
      const std::int64_t unread = keptCounts(db, "e").unread;
      return TotalAndUnread{unread, unread};
    }
    SQLConditions where = scopeAndCategory(db, in, category);
    const bool today = in.kind() == MailboxScope::Kind::today;
    const std::string_view from = today ? scopedByDate : scopedLocations;
    std::string sql =
        "SELECT COUNT(DISTINCT l.messageId), COUNT(DISTINCT CASE WHEN l.isSeen = 0 THEN l.messageId END)\n"
        "FROM " +
        std::string(from) + "\nWHERE " + joined(where.conditions);
    if (!category) {
      // The scope's locations, as read whole since the last write, or read now (and kept
      // when they are not too many).
      if (auto scoped = scopedBefore(mark, where)) return scoped->counts;
      if (auto known = countedBefore(mark, sql, where.arguments)) return *known;
      const TotalAndUnread counts = readScoped(db, mark, where, today)->counts;
      counted = CountedByConditions{std::move(sql), where.arguments.values(), mark, counts};
      return counts;
    }
    if (auto known = countedBefore(mark, sql, where.arguments)) return *known;
    TotalAndUnread result;
    db.forEach(sql, where.arguments, [&](const Row& row) {
      result.total = row.optionalInt64(0).value_or(0);
      result.unread = row.optionalInt64(1).value_or(0);
    });
    counted = CountedByConditions{std::move(sql), where.arguments.values(), mark, result};
    return result;
  });
  if (counted) keepCounted(std::move(*counted));
  return result;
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
    return db.fetchInt64("SELECT EXISTS (SELECT 1 FROM messageLocation l JOIN message m ON m.id = l.messageId WHERE " +
                             joined(where.conditions) + ")",
                         where.arguments)
               .value_or(0) != 0;
  });
}

std::vector<FlagColor> AppDatabase::flagColorsInUse() const { return flagCounts().colorsInUse; }

AppDatabase::FlagCounts AppDatabase::flagCounts() const {
  return dbWriter().read([](Database& db) {
    FlagCounts counts;
    db.forEach("SELECT scope, total FROM flagCount WHERE total > 0 ORDER BY scope", {}, [&](const Row& row) {
      const std::string scope = row.text(0);
      const std::int64_t total = row.int64(1);
      if (scope == "f") {
        counts.flagged = total;
        return;
      }
      const std::int64_t key = std::stoll(scope.substr(1));
      if (scope.front() == 'c') counts.byColor[key] = total;
      if (scope.front() == 'a') counts.byAccount[key] = total;
    });
    for (const auto& [colour, total] : counts.byColor)
      if (auto known = flagColorFromRawValue(colour)) counts.colorsInUse.push_back(*known);
    return counts;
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
