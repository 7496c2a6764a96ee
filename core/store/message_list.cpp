// The message list, threaded (one row per conversation, headed by its newest scoped location) or
// flat (one row per location). Lists in another order are one statement. Threaded lists newest
// first of a mailbox, a role or everywhere, with nothing else asked, are read from the kept
// conversation summaries (conversation_summary.hpp) in their heads' order; the others are
// gathered from the scoped locations in one pass, and the first page of a large scope
// from the conversations a newest-first walk of the scope finds. When only unread or kept
// conversations are listed, only those holding an unread or a kept location are gathered.
// Unread conversations first, newest first, is the newest-first list of the unread ones
// followed by the read ones of the newest-first list; flat lists of unread locations first,
// newest first, are read the same way, one location at a time.

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/store/app_database.hpp"
#include "core/store/condition_text.hpp"
#include "core/store/date_text.hpp"
#include "core/store/full_text_terms.hpp"
#include "core/store/id_groups.hpp"

namespace quenvale {

namespace {

using store::jsonIntegers;

// The common list (threaded, newest first, no search, no trash/junk inclusion) groups the scope
// once without window functions and limits the conversations before anything is joined back.
constexpr std::string_view headsBeforeWhere =
    "WITH scoped AS (\n"
    "    SELECT l.id, l.messageId, l.mailboxId, l.isSeen, l.isFlagged, l.flagColor, l.isAnswered,\n"
    "           m.date, m.hasAttachments, COALESCE(m.threadId, m.id) AS threadId,\n"
    "           COALESCE(NULLIF(m.fromName, ''), m.fromAddress) AS sender\n"
    "    FROM ";
// The join of the scoped rows: the plain form, and the form that starts from the messages, for
// conditions that pick a few conversations by their thread ids.
constexpr std::string_view locationsFirst = "messageLocation l JOIN message m ON m.id = l.messageId";
constexpr std::string_view messagesFirst =
    "message m CROSS JOIN messageLocation l INDEXED BY index_messageLocation_on_messageId ON l.messageId = m.id";
// The form that walks every message newest first, for a flat list newest first of a scope
// holding a good share of the store: its page lies among the newest messages.
constexpr std::string_view datesFirst =
    "message m INDEXED BY message_on_date CROSS JOIN messageLocation l INDEXED BY index_messageLocation_on_messageId\n"
    "    ON l.messageId = m.id";

constexpr std::string_view headsBeforeKept =
    "\n"
    "), heads AS (\n"
    "    SELECT threadId, MAX(date || printf('%020d', id)) AS headKey, MIN(isSeen) AS allSeen,\n"
    "           MAX(isFlagged) AS anyFlagged,\n"
    "           MAX(CASE WHEN isFlagged = 1 THEN flagColor ELSE 0 END) AS threadFlagColor,\n"
    "           MAX(hasAttachments) AS anyAttachments\n"
    "    FROM scoped GROUP BY threadId";
constexpr std::string_view headsRest =
    "\n"
    "    ORDER BY headKey DESC LIMIT ?\n"
    "), page AS (\n"
    "    SELECT l.id, l.messageId, l.mailboxId, h.allSeen AS isSeen, h.anyFlagged AS isFlagged,\n"
    "           h.threadFlagColor AS flagColor, l.isAnswered, m.subject, m.fromName, m.fromAddress,\n"
    "           m.date, m.snippet, h.anyAttachments AS hasAttachments, h.threadId,\n"
    "           CASE WHEN l.mailboxId IN (SELECT id FROM mailbox WHERE role IN ('sent', 'drafts')) THEN m.toAddresses "
    "END AS recipients\n"
    "    FROM heads h JOIN messageLocation l ON l.id = CAST(substr(h.headKey, -20) AS INTEGER)\n"
    "    JOIN message m ON m.id = l.messageId\n"
    "), counts AS (\n"
    "    SELECT threadId AS tid, COUNT(DISTINCT messageId) AS n\n"
    "    FROM scoped WHERE threadId IN (SELECT threadId FROM page) GROUP BY threadId\n"
    "), senders AS (\n"
    "    SELECT tid, group_concat(sender, char(31)) AS participants FROM (\n"
    "        SELECT threadId AS tid, sender, MAX(date) AS latest FROM scoped\n"
    "        WHERE threadId IN (SELECT threadId FROM page) GROUP BY threadId, sender ORDER BY latest DESC\n"
    "    ) GROUP BY tid\n"
    ")\n"
    "SELECT page.id, page.messageId, page.mailboxId, page.isSeen, page.isFlagged, page.flagColor,\n"
    "       page.isAnswered, page.subject, page.fromName, page.fromAddress, page.date, page.snippet,\n"
    "       page.hasAttachments, page.threadId, page.recipients, COALESCE(counts.n, 1) AS threadCount,\n"
    "       senders.participants\n"
    "FROM page LEFT JOIN counts ON counts.tid = page.threadId LEFT JOIN senders ON senders.tid = page.threadId\n"
    "ORDER BY page.date DESC, page.id DESC";

// The columns shared by the ranked and the flat statement.
constexpr std::string_view listColumns =
    "l.id, l.messageId, l.mailboxId, l.isSeen, l.isFlagged, l.flagColor, l.isAnswered,\n"
    "m.subject, m.fromName, m.fromAddress, m.date, m.snippet, m.hasAttachments,\n"
    "COALESCE(m.threadId, m.id) AS threadId,\n"
    "CASE WHEN l.mailboxId IN (SELECT id FROM mailbox WHERE role IN ('sent', 'drafts')) THEN m.toAddresses END AS "
    "recipients";

using conditions::joined;

/// The kept location ids as integer literals; "-1" (no location) for the empty set.
std::string keptList(const std::set<std::int64_t>& ids) {
  if (ids.empty()) return "-1";
  std::string out;
  for (std::int64_t id : ids) {
    if (!out.empty()) out += ",";
    out += std::to_string(id);
  }
  return out;
}

/// The statement of a list (the heads, ranked or flat form), with `w` as its WHERE text and
/// `from` as the join of its scoped rows. A flat list not `ordered` yields its rows in any order
/// (for a caller that knows the order already).
std::string listStatement(bool heads, bool threaded, bool unreadFirst, MessageSort sort, bool ascending,
                          const std::optional<std::set<std::int64_t>>& unreadOrKept, const std::string& w,
                          std::string_view from, bool ordered = true) {
  const std::string kept = unreadOrKept ? keptList(*unreadOrKept) : std::string();
  const SortDirection direction = ascending ? SortDirection::ascending : SortDirection::descending;

  std::string sql;
  if (heads) {
    sql.append(headsBeforeWhere).append(from).append("\n    WHERE ").append(w).append(headsBeforeKept);
    if (unreadOrKept) sql.append(" HAVING MIN(isSeen) = 0 OR MAX(id IN (").append(kept).append(")) = 1");
    sql.append(headsRest);
  } else if (threaded) {
    sql.append("WITH scoped AS (\n    SELECT ").append(listColumns);
    sql.append(" FROM ").append(from).append("\n    WHERE ").append(w);
    sql.append(
        "\n"
        "), ranked AS (\n"
        "    SELECT *, ROW_NUMBER() OVER (PARTITION BY threadId ORDER BY date DESC, id DESC) AS rn,\n"
        "           MIN(isSeen) OVER (PARTITION BY threadId) AS allSeen,\n"
        "           MAX(isFlagged) OVER (PARTITION BY threadId) AS anyFlagged,\n"
        "           MAX(CASE WHEN isFlagged = 1 THEN flagColor ELSE 0 END) OVER (PARTITION BY threadId) AS "
        "threadFlagColor,\n"
        "           MAX(hasAttachments) OVER (PARTITION BY threadId) AS anyAttachments\n"
        "    FROM scoped\n"
        "), page AS (\n"
        "    SELECT id, messageId, mailboxId, allSeen AS isSeen, anyFlagged AS isFlagged,\n"
        "           threadFlagColor AS flagColor, isAnswered,\n"
        "           subject, fromName, fromAddress, date, snippet, anyAttachments AS hasAttachments, threadId,\n"
        "           recipients\n"
        "    FROM ranked WHERE rn = 1");
    if (unreadOrKept) sql.append(" AND (allSeen = 0 OR id IN (").append(kept).append("))");
    sql.append("\n    ORDER BY ");
    if (unreadFirst) sql.append("allSeen ASC, ");
    sql.append(orderClause(sort, "", direction));
    sql.append(
        "\n"
        "    LIMIT ?\n"
        "), counts AS (\n"
        "    SELECT threadId AS tid, COUNT(DISTINCT messageId) AS n\n"
        "    FROM scoped WHERE threadId IN (SELECT threadId FROM page) GROUP BY threadId\n"
        "), senders AS (\n"
        "    SELECT tid, group_concat(sender, char(31)) AS participants FROM (\n"
        "        SELECT threadId AS tid, COALESCE(NULLIF(fromName, ''), fromAddress) AS sender, MAX(date) AS latest\n"
        "        FROM scoped WHERE threadId IN (SELECT threadId FROM page)\n"
        "        GROUP BY threadId, sender ORDER BY latest DESC\n"
        "    ) GROUP BY tid\n"
        ")\n"
        "SELECT page.*, COALESCE(counts.n, 1) AS threadCount, senders.participants\n"
        "FROM page LEFT JOIN counts ON counts.tid = page.threadId LEFT JOIN senders ON senders.tid = page.threadId\n"
        "ORDER BY ");
    if (unreadFirst) sql.append("page.isSeen ASC, ");
    sql.append(orderClause(sort, "page.", direction));
  } else {
    sql.append("SELECT ").append(listColumns).append(", 1 AS threadCount\n");
    sql.append("FROM ").append(from).append("\nWHERE ").append(w);
    if (unreadOrKept) sql.append(" AND (l.isSeen = 0 OR l.id IN (").append(kept).append("))");
    if (ordered) {
      sql.append("\nORDER BY ");
      if (unreadFirst) sql.append("l.isSeen ASC, ");
      // The locations of one message follow each other by id.
      sql.append(orderClause(sort, "m.", direction)).append(ascending ? ", l.id ASC" : ", l.id DESC");
    }
    sql.append("\nLIMIT ?");
  }
  return sql;
}

/// A test on a message id; an empty one passes every message.
using MessageFilter = std::function<bool(std::int64_t)>;

using ScopedLocations = AppDatabase::ScopedLocations;

/// One scoped location as its conversation is gathered from it, with its date and sender.
struct GatheredLocation : ScopedLocations::Location {
  std::string_view date, sender;

  static GatheredLocation of(const Row& row) {
    GatheredLocation g;
    static_cast<ScopedLocations::Location&>(g) = ScopedLocations::Location::of(row);
    g.date = row.textView(ScopedLocations::dateColumn);
    g.sender = row.textView(ScopedLocations::senderColumn);
    return g;
  }
};

/// The scoped locations of messages a walk has passed, with the columns a list row and its
/// conversation take of a location, kept past their statement: of their messages, the columns a
/// conversation takes are read through the thread index, and those of a row's head by message.
class KeptLocations {
 public:
  struct Located {
    std::int64_t id = 0, messageId = 0, mailboxId = 0;
    std::int64_t isSeen = 0, isFlagged = 0, flagColor = 0;
    std::optional<bool> isAnswered;  // nothing when the stored value reads otherwise in a list row
  };

  /// Keeps the location of a row holding a message id at `at`, then the location's id,
  /// mailboxId, isSeen, isFlagged, flagColor and isAnswered (a location kept already is kept once).
  void add(const Row& row, int at) {
    Located l;
    l.messageId = row.int64(at);
    l.id = row.int64(at + 1);
    l.mailboxId = row.int64(at + 2);
    l.isSeen = row.int64(at + 3);
    l.isFlagged = row.int64(at + 4);
    l.flagColor = l.isFlagged == 1 ? row.int64(at + 5) : 0;
    const SQLValue answered = row.value(at + 6);
    if (const auto* i = std::get_if<std::int64_t>(&answered))
      l.isAnswered = *i != 0;
    else if (const auto* d = std::get_if<double>(&answered))
      l.isAnswered = *d != 0.0;
    all_.push_back(l);
    sorted_ = false;
  }

  /// Keeps the scoped locations of the messages (ids joined as a JSON array) under the
  /// conditions `where`, from the index of locations by message alone unless a condition names
  /// another column.
  void read(Database& db, const std::string& ids, const AppDatabase::SQLConditions& where) {
    Arguments arguments;
    arguments.append(ids);
    for (const auto& value : where.arguments.values()) arguments.appendValue(value);
    // Every location has its message (a foreign key), so the outer join joins as the inner one
    // and is left out when no condition reads the message.
    db.forEach(std::string("SELECT l.messageId, l.id, l.mailboxId, l.isSeen, l.isFlagged, l.flagColor, l.isAnswered\n"
                           "FROM json_each(?) j\n"
                           "CROSS JOIN messageLocation l INDEXED BY messageLocation_on_message_listed "
                           "ON l.messageId = j.value\n"
                           "LEFT JOIN message m ON m.id = l.messageId\nWHERE ")
                   .append(joined(where.conditions)),
               arguments, [&](const Row& row) { add(row, 0); });
  }

  /// The kept locations of a message (none when it has none kept).
  std::span<const Located> of(std::int64_t messageId) const {
    sort();
    const auto [from, to] = std::equal_range(all_.begin(), all_.end(), messageId, ByMessage{});
    return {all_.data() + (from - all_.begin()), static_cast<std::size_t>(to - from)};
  }
  /// A kept location by its id.
  const Located* location(std::int64_t id) const {
    sort();
    if (byId_.size() != all_.size()) {
      byId_.resize(all_.size());
      for (std::uint32_t i = 0; i < all_.size(); ++i) byId_[i] = i;
      std::sort(byId_.begin(), byId_.end(), [&](std::uint32_t a, std::uint32_t b) { return all_[a].id < all_[b].id; });
    }
    const auto at = std::lower_bound(byId_.begin(), byId_.end(), id,
                                     [&](std::uint32_t i, std::int64_t wanted) { return all_[i].id < wanted; });
    return at != byId_.end() && all_[*at].id == id ? &all_[*at] : nullptr;
  }

 private:
  struct ByMessage {
    bool operator()(const Located& l, std::int64_t id) const { return l.messageId < id; }
    bool operator()(std::int64_t id, const Located& l) const { return id < l.messageId; }
  };
  /// Sorts the locations by message, each once (a date walked again reads some of them twice).
  void sort() const {
    if (sorted_) return;
    std::sort(all_.begin(), all_.end(), [](const Located& a, const Located& b) {
      return std::tie(a.messageId, a.id) < std::tie(b.messageId, b.id);
    });
    all_.erase(std::unique(all_.begin(), all_.end(), [](const Located& a, const Located& b) { return a.id == b.id; }),
               all_.end());
    byId_.clear();
    sorted_ = true;
  }
  mutable std::vector<Located> all_;
  mutable std::vector<std::uint32_t> byId_;
  mutable bool sorted_ = true;
};

/// A scoped location of a conversation: the location's columns as kept with its message's.
GatheredLocation gathered(const KeptLocations::Located& l, std::int64_t thread, std::int64_t hasAttachments,
                          std::string_view date, std::string_view sender) {
  GatheredLocation g;
  g.id = l.id;
  g.messageId = l.messageId;
  g.thread = thread;
  g.isSeen = l.isSeen;
  g.isFlagged = l.isFlagged;
  g.flagColor = l.flagColor;
  g.hasAttachments = hasAttachments;
  g.date = date;
  g.sender = sender;
  return g;
}

/// The conversations of a scope in the order of their newest location, found by walking the
/// messages newest first (through an index on date and thread id, without reading the message
/// rows) and looking at their locations, a chunk at a time. After each step the conversations
/// found are exactly those with a scoped location at or after the last date walked, so every
/// conversation whose head is newer than any conversation left out is among them.
class ConversationWalk {
 public:
  ConversationWalk(Database& db, const AppDatabase::SQLConditions& scope, MessageFilter keep = {})
      : db_(db), scope_(scope), keep_(std::move(keep)) {}
  /// A walk of a scope that is exactly the locations of `mailboxes`: it reads their kept order
  /// alone instead of every message newest first.
  ConversationWalk(Database& db, const AppDatabase::SQLConditions& scope, const std::vector<std::int64_t>& mailboxes)
      : db_(db), scope_(scope), ordered_(true) {
    for (std::int64_t box : mailboxes) {
      Source source;
      source.mailbox = box;
      sources_.push_back(std::move(source));
    }
  }

  /// Which of a batch of conversations the walk has just found can be on the page; the test
  /// adds them to its second argument.
  using CandidateTest = std::function<void(const std::vector<std::int64_t>&, std::set<std::int64_t>&)>;
  /// Makes an ordered walk count only the conversations that pass `test` (checked in walk
  /// order, a batch at a time), and give up once it has found more than `most` conversations.
  void countOnly(CandidateTest test, std::size_t most) {
    candidateTest_ = std::move(test);
    most_ = most;
  }

  /// Walks on until at least `count` conversations are known (or, when only some are
  /// counted, that many of those) or the scope is exhausted.
  void reach(std::size_t count) {
    while (!exhausted_ && counted() < count && threads_.size() <= most_) {
      if (read_ >= maxRead_) {
        gaveUp_ = true;
        return;
      }
      const auto chunk = static_cast<std::int64_t>(3 * (count - counted()) / 2 + 16);
      if (keep_) {
        // At least as many matches as a term's set needs to tell how densely its matches lie
        // (see TermSet::farBelowRead), so that an old message of a conversation found early is
        // looked up rather than read down to.
        stepMatching(count, std::max<std::int64_t>(chunk, 64));
      } else if (ordered_) {
        stepOrdered(count, chunk);
      } else {
        step(count, chunk);
      }
    }
  }
  /// Makes a walk with a filter stop once it has read `most` messages: a filter that passes
  /// many messages of few conversations would otherwise walk the whole store.
  void readAtMost(std::int64_t most) { maxRead_ = most; }
  /// Whether the walk stopped at that limit short of what it was asked to reach.
  bool gaveUp() const { return gaveUp_; }
  bool exhausted() const { return exhausted_; }
  const std::set<std::int64_t>& threads() const { return threads_; }
  /// How many conversations count so far.
  std::size_t counted() const { return candidateTest_ ? candidates_.size() : threads_.size(); }
  /// The conversations found (or, when only some are counted, those counted) since the last
  /// call.
  std::set<std::int64_t> takeNew() {
    const std::set<std::int64_t>& known = candidateTest_ ? candidates_ : threads_;
    std::set<std::int64_t> found;
    std::set_difference(known.begin(), known.end(), taken_.begin(), taken_.end(), std::inserter(found, found.end()));
    taken_.insert(found.begin(), found.end());
    return found;
  }

 private:
  /// Reads up to `chunk` more locations, newest first, and stops at the end of the date at
  /// which `count` conversations are known.
  void step(std::size_t count, std::int64_t chunk) {
    const std::string walked =
        "SELECT COALESCE(m.threadId, m.id), m.date, m.id FROM message m INDEXED BY message_on_date_thread\n"
        "CROSS JOIN messageLocation l INDEXED BY index_messageLocation_on_messageId ON l.messageId = m.id\nWHERE " +
        conditions::joined(scope_.conditions);
    Arguments arguments = scope_.arguments;
    std::string sql = walked;
    if (lastDate_) {
      sql += " AND m.date < ?";
      arguments.appendValue(*lastDate_);
    }
    sql += "\nORDER BY m.date DESC LIMIT ?";
    arguments.append(chunk);
    std::int64_t rows = 0;
    std::optional<SQLValue> last;
    bool enough = false;
    db_.forEach(sql, arguments, [&](const Row& row) {
      ++rows;
      SQLValue date = row.value("date");
      if (enough && date != *last) return;  // past the date at which enough were known
      if (!keep_ || keep_(row.int64(2))) threads_.insert(row.int64(0));
      last = std::move(date);
      if (threads_.size() >= count) enough = true;
    });
    if (rows < chunk && !enough) {
      exhausted_ = true;
      return;
    }
    // The chunk may have ended inside a date: take the rest of that date too.
    Arguments rest = scope_.arguments;
    rest.appendValue(*last);
    db_.forEach(walked + " AND m.date = ?", rest, [&](const Row& row) {
      if (!keep_ || keep_(row.int64(2))) threads_.insert(row.int64(0));
    });
    lastDate_ = *last;
  }

  /// The step of a walk of whole mailboxes: as `step`, through the kept order of each mailbox,
  /// read a page at a time and merged newest first.
  void stepOrdered(std::size_t count, std::int64_t chunk) {
    const std::int64_t page = std::max<std::int64_t>(64, chunk / static_cast<std::int64_t>(sources_.size() + 1) + 16);
    // When only some conversations count, the new ones are tested in batches of about as
    // many as the share of them that counted so far suggests are still to walk, so that the
    // last batch runs little past the page.
    auto batch = [&] {
      const std::size_t missing = count > counted() ? count - counted() : 1;
      return std::clamp<std::size_t>(missing * (threads_.size() + 16) / (candidates_.size() + 16), 32, 512);
    };
    std::size_t nextBatch = batch();
    bool enough = false;
    while (true) {
      Source* newest = nullptr;
      for (Source& source : sources_) {
        if (source.next == source.entries.size()) refill(source, page);
        if (source.next < source.entries.size() &&
            (!newest || dateLess(newest->dateAt(newest->next), source.dateAt(source.next))))
          newest = &source;
      }
      if (!newest) {
        testPending();
        exhausted_ = true;
        return;
      }
      const Date date = newest->dateAt(newest->next);
      if (enough && !dateEqual(date, last_)) {  // past the date at which enough were known
        testPending();
        return;
      }
      const std::int64_t thread = newest->entries[newest->next].thread;
      if (threads_.insert(thread).second && candidateTest_) pending_.push_back(thread);
      last_.assign(date);
      ++newest->next;
      if (pending_.size() >= nextBatch) {
        testPending();
        // A walk past most of the scope is given up (the caller gathers it otherwise).
        if (threads_.size() > most_) return;
        nextBatch = batch();
      }
      if (counted() >= count) enough = true;
    }
  }

  /// Tests the conversations found and not yet tested.
  void testPending() {
    if (pending_.empty()) return;
    candidateTest_(pending_, candidates_);
    pending_.clear();
  }

  /// A date of the ordered walk: its text, or the value when it is not text.
  struct Date {
    std::string_view text;
    const SQLValue* other = nullptr;
    SQLValue value() const { return other ? *other : SQLValue(std::string(text)); }
  };
  /// A date kept across refills (owns its text; reuses its buffer).
  struct OwnedDate {
    std::string text;
    std::optional<SQLValue> other;
    void assign(const Date& date) {
      text.assign(date.text);
      if (date.other)
        other = *date.other;
      else
        other.reset();
    }
    Date view() const { return {text, other ? &*other : nullptr}; }
  };
  static bool dateLess(const Date& a, const Date& b) {
    if (!a.other && !b.other) return a.text < b.text;
    return sqlLess(a.value(), b.value());
  }
  static bool dateEqual(const Date& a, const OwnedDate& b) {
    if (!a.other && !b.other) return a.text == b.text;
    return a.value() == b.view().value();
  }

  struct Entry {
    std::uint32_t at = 0, size = 0;  // the date's text in the source's buffer
    std::int32_t other = -1;         // or its place among the source's other values
    std::int64_t thread = 0;
  };
  /// One mailbox of an ordered walk: the entries read and not yet merged, always whole dates.
  /// The dates' texts lie in one buffer, so that reading an entry allocates nothing.
  struct Source {
    std::int64_t mailbox = 0;
    std::vector<Entry> entries;
    std::string texts;
    std::vector<SQLValue> others;
    std::size_t next = 0;
    std::optional<SQLValue> before;  // the oldest date read
    bool done = false;

    Date dateAt(std::size_t i) const {
      const Entry& e = entries[i];
      if (e.other >= 0) return {{}, &others[static_cast<std::size_t>(e.other)]};
      return {std::string_view(texts).substr(e.at, e.size), nullptr};
    }
    /// Adds a row of (thread id, date, whether the date is text).
    void add(const Row& row) {
      Entry e;
      e.thread = row.int64(0);
      if (row.int64(2) == 1) {
        const std::string_view text = row.textView(1);
        e.at = static_cast<std::uint32_t>(texts.size());
        e.size = static_cast<std::uint32_t>(text.size());
        texts.append(text);
      } else {
        e.other = static_cast<std::int32_t>(others.size());
        others.push_back(row.value(1));
      }
      entries.push_back(e);
    }
  };

  /// Reads the next `page` entries of a mailbox, newest first, and the rest of the last date.
  void refill(Source& source, std::int64_t page) {
    source.entries.clear();
    source.texts.clear();
    source.others.clear();
    source.next = 0;
    if (source.done) return;
    Arguments arguments{source.mailbox};
    std::string sql = "SELECT threadId, date, typeof(date) = 'text' FROM locationOrder WHERE mailboxId = ?";
    if (source.before) {
      sql += " AND date < ?";
      arguments.appendValue(*source.before);
    }
    sql += " ORDER BY date DESC LIMIT ?";
    arguments.append(page);
    const auto collect = [&](const Row& row) { source.add(row); };
    db_.forEach(sql, arguments, collect);
    if (static_cast<std::int64_t>(source.entries.size()) < page) {
      source.done = true;
      return;
    }
    // The page may have ended inside a date: that date is read whole.
    OwnedDate last;
    last.assign(source.dateAt(source.entries.size() - 1));
    while (!source.entries.empty() && dateEqual(source.dateAt(source.entries.size() - 1), last))
      source.entries.pop_back();
    SQLValue end = last.view().value();
    Arguments rest{source.mailbox};
    rest.appendValue(end);
    db_.forEach("SELECT threadId, date, typeof(date) = 'text' FROM locationOrder WHERE mailboxId = ? AND date = ?",
                rest, collect);
    source.before = std::move(end);
  }

  /// SQLite's order of two values (numbers before text before blobs, text by its bytes).
  static bool sqlLess(const SQLValue& a, const SQLValue& b) {
    auto number = [](const SQLValue& v) -> std::optional<double> {
      if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
      if (const auto* d = std::get_if<double>(&v)) return *d;
      return std::nullopt;
    };
    const auto x = number(a), y = number(b);
    if (x && y) return *x < *y;
    if (a.index() != b.index()) return a.index() < b.index();
    if (const auto* t = std::get_if<std::string>(&a)) return *t < std::get<std::string>(b);
    if (const auto* blob = std::get_if<Blob>(&a)) return *blob < std::get<Blob>(b);
    return false;
  }

  /// The step for a filter on messages (a search): walks the messages alone newest first
  /// (the index holds their dates and thread ids), tests each in the statement, and reads the
  /// scoped locations only of those that pass, from the index of locations by message (kept for
  /// gathering their conversations and reading the page's heads), so that the many messages a
  /// search leaves out cost an index
  /// entry and a test each, and no row of their own in the program. `chunk` counts scoped
  /// locations; a walk past `readAtMost` messages gives up.
  void stepMatching(std::size_t count, std::int64_t chunk) {
    struct GaveUp {};
    const std::function<bool(std::int64_t)> test = [this](std::int64_t id) {
      if (++read_ > maxRead_) throw GaveUp{};
      return keep_(id);
    };
    const Database::KeptIds kept(db_, test);
    const std::string walked =
        "SELECT COALESCE(m.threadId, m.id), m.date, m.id, l.id, l.mailboxId, l.isSeen, l.isFlagged, l.flagColor,\n"
        "       l.isAnswered, typeof(m.date) = 'text'\n"
        "FROM message m INDEXED BY message_on_date_thread\n"
        "CROSS JOIN messageLocation l INDEXED BY messageLocation_on_message_listed ON l.messageId = m.id\n"
        "WHERE pelwyn_kept(m.id) AND " +
        joined(scope_.conditions);
    auto walk = [&](const std::string& sql, const Arguments& arguments, const std::function<void(const Row&)>& use) {
      try {
        db_.forEach(sql, arguments, use);
      } catch (const StoreError&) {
        try {
          kept.rethrowFailure();
        } catch (const GaveUp&) {
          gaveUp_ = true;
          return false;
        }
        throw;
      }
      return true;
    };
    Arguments arguments = scope_.arguments;
    std::string sql = walked;
    if (lastDate_) {
      sql += " AND m.date < ?";
      arguments.appendValue(*lastDate_);
    }
    sql += "\nORDER BY m.date DESC LIMIT ?";
    arguments.append(chunk);
    std::int64_t rows = 0;
    OwnedDate last;
    SQLValue other;
    const auto dateOf = [&](const Row& row) -> Date {
      if (row.int64(9) == 1) return {row.textView(1), nullptr};
      other = row.value(1);
      return {{}, &other};
    };
    bool enough = false;
    const bool walkedOn = walk(sql, arguments, [&](const Row& row) {
      ++rows;
      const Date date = dateOf(row);
      if (enough && !dateEqual(date, last)) return;  // past the date at which enough were known
      threads_.insert(row.int64(0));
      gathered_.add(row, 2);
      last.assign(date);
      if (threads_.size() >= count) enough = true;
    });
    if (!walkedOn) return;
    if (rows < chunk && !enough) {
      exhausted_ = true;
      return;
    }
    // The chunk may have ended inside a date: take the rest of that date too.
    SQLValue end = last.view().value();
    Arguments rest = scope_.arguments;
    rest.appendValue(end);
    if (!walk(walked + " AND m.date = ?", rest, [&](const Row& row) {
          threads_.insert(row.int64(0));
          gathered_.add(row, 2);
        }))
      return;
    lastDate_ = std::move(end);
  }

 public:
  /// The scoped locations of the messages a walk with a filter has read (of those that pass it).
  const KeptLocations& gathered() const { return gathered_; }

 private:
  Database& db_;
  const AppDatabase::SQLConditions& scope_;
  MessageFilter keep_;
  bool ordered_ = false;
  std::vector<Source> sources_;
  OwnedDate last_;  // the last date merged by the ordered walk
  std::int64_t read_ = 0;
  KeptLocations gathered_;
  std::int64_t maxRead_ = std::numeric_limits<std::int64_t>::max();
  bool gaveUp_ = false;
  std::set<std::int64_t> threads_;
  CandidateTest candidateTest_;
  std::size_t most_ = std::numeric_limits<std::size_t>::max();
  std::vector<std::int64_t> pending_;  // found, not yet tested
  std::set<std::int64_t> candidates_;  // found and passed the test
  std::set<std::int64_t> taken_;
  std::optional<SQLValue> lastDate_;
  bool exhausted_ = false;
};

/// The key under which the store keeps the counts and the conversations of a scope that can be
/// walked (a mailbox, a role, or everywhere); nothing for the other scopes.
std::optional<std::string> keptScopeKey(const MailboxScope& scope) {
  switch (scope.kind()) {
    case MailboxScope::Kind::mailbox:
      return "m" + std::to_string(scope.id());
    case MailboxScope::Kind::role:
      return "r" + std::string(rawValue(scope.mailboxRole()));
    case MailboxScope::Kind::everywhere:
      return "e";
    default:
      return std::nullopt;
  }
}

/// The kept counts of a scope whose conversations can be walked (a mailbox, a role, or
/// everywhere); nothing for the other scopes.
std::optional<AppDatabase::TotalAndUnread> walkableScopeCounts(Database& db, const MailboxScope& scope) {
  const auto key = keptScopeKey(scope);
  if (!key) return std::nullopt;
  AppDatabase::TotalAndUnread counts;
  db.forEach("SELECT total, unread FROM scopeCount WHERE scope = ?", {*key}, [&](const Row& row) {
    counts.total = row.int64(0);
    counts.unread = row.int64(1);
  });
  return counts;
}

/// One conversation of a threaded list newest first, gathered from its scoped locations: its
/// head (the newest location: date, then location id) and what the list shows of the rest.
struct Conversation {
  std::int64_t threadId = 0;
  std::string headDate;
  std::int64_t headId = 0;
  std::int64_t allSeen = 0, anyFlagged = 0, flagColor = 0, anyAttachments = 0;
  bool holdsKept = false;
  bool first = true;
  std::vector<std::int64_t> messages;  // one entry per location: a message may repeat
  std::map<std::string, std::string, std::less<>> latestBySender;

  /// Whether the list keeps it: any unread location, or (heads statement) any kept location,
  /// or (ranked statement) a kept head.
  bool qualifies(bool heads, const std::optional<std::set<std::int64_t>>& unreadOrKept) const {
    return !unreadOrKept || allSeen == 0 || (heads ? holdsKept : unreadOrKept->contains(headId));
  }
  bool newerThan(const Conversation& other) const {
    return std::tie(headDate, headId) > std::tie(other.headDate, other.headId);
  }
};
using Conversations = std::unordered_map<std::int64_t, Conversation>;

/// Adds one scoped location to its conversation.
void addLocation(Conversations& conversations, const GatheredLocation& g,
                 const std::optional<std::set<std::int64_t>>& unreadOrKept) {
  Conversation& c = conversations[g.thread];
  if (c.first) {
    c.first = false;
    c.threadId = g.thread;
    c.allSeen = g.isSeen;
    c.anyFlagged = g.isFlagged;
    c.flagColor = g.flagColor;
    c.anyAttachments = g.hasAttachments;
  } else {
    c.allSeen = std::min(c.allSeen, g.isSeen);
    c.anyFlagged = std::max(c.anyFlagged, g.isFlagged);
    c.flagColor = std::max(c.flagColor, g.flagColor);
    c.anyAttachments = std::max(c.anyAttachments, g.hasAttachments);
  }
  if (unreadOrKept && unreadOrKept->contains(g.id)) c.holdsKept = true;
  c.messages.push_back(g.messageId);
  if (auto it = c.latestBySender.find(g.sender); it == c.latestBySender.end())
    c.latestBySender.emplace(std::string(g.sender), std::string(g.date));
  else if (std::string_view(it->second) < g.date)
    it->second.assign(g.date);
  if (const int order = g.date.compare(c.headDate); order > 0 || (order == 0 && g.id > c.headId)) {
    c.headDate.assign(g.date);
    c.headId = g.id;
  }
}

/// Adds the scoped locations of `where` (joined as `from`) to their conversations.
/// Only the rows whose message passes `keep` count, when it is given.
/// `seen`, when given, is shown every location added.
void gatherConversations(Database& db, const AppDatabase::SQLConditions& where, std::string_view from,
                         const std::optional<std::set<std::int64_t>>& unreadOrKept, Conversations& conversations,
                         const MessageFilter& keep = {},
                         const std::function<void(const GatheredLocation&)>& seen = {}) {
  db.forEach(std::string("SELECT ")
                 .append(ScopedLocations::columns)
                 .append("\nFROM ")
                 .append(from)
                 .append("\nWHERE ")
                 .append(joined(where.conditions)),
             where.arguments, [&](const Row& row) {
               if (keep && !keep(row.int64(1))) return;
               const GatheredLocation g = GatheredLocation::of(row);
               addLocation(conversations, g, unreadOrKept);
               if (seen) seen(g);
             });
}

/// Whether some message has no thread id (its conversation is then keyed by its own id).
bool anyThreadless(Database& db) {
  return db.fetchInt64(
               "SELECT EXISTS (SELECT 1 FROM message INDEXED BY message_on_thread_summary WHERE threadId IS NULL)")
             .value_or(0) != 0;
}

/// Adds the scoped locations of the conversations `threads` to `conversations`: the messages
/// of each thread id through the index that holds what the list needs of them, and the message
/// whose own id it is when that message has no thread id.
void gatherThreads(Database& db, const AppDatabase::SQLConditions& where, const std::set<std::int64_t>& threads,
                   const std::optional<std::set<std::int64_t>>& unreadOrKept, Conversations& conversations,
                   const MessageFilter& keep, const KeptLocations* known = nullptr) {
  if (threads.empty()) return;
  if (keep) {
    // The members that pass the filter are read with what their conversation takes of them
    // through the thread index alone; the scoped locations of those a walk has passed are kept
    // already, and only the others' are read.
    const std::string ids = jsonIntegers(threads);
    struct Member {
      std::int64_t id = 0, thread = 0, hasAttachments = 0;
      std::uint32_t dateAt = 0, dateSize = 0, senderAt = 0, senderSize = 0;
    };
    std::vector<Member> members;
    std::string texts;
    const auto collect = [&](const Row& row) {
      Member m;
      m.id = row.int64(0);
      m.thread = row.int64(1);
      const std::string_view date = row.textView(2), sender = row.textView(4);
      m.hasAttachments = row.int64(3);
      m.dateAt = static_cast<std::uint32_t>(texts.size());
      m.dateSize = static_cast<std::uint32_t>(date.size());
      texts.append(date);
      m.senderAt = static_cast<std::uint32_t>(texts.size());
      m.senderSize = static_cast<std::uint32_t>(sender.size());
      texts.append(sender);
      members.push_back(m);
    };
    constexpr std::string_view memberColumns =
        "SELECT m.id, COALESCE(m.threadId, m.id), m.date, m.hasAttachments, COALESCE(NULLIF(m.fromName, ''), "
        "m.fromAddress)\nFROM json_each(?) j\n";
    {
      // Only the members that pass the filter (tested in the statement) are read whole.
      const Database::KeptIds passing(db, keep);
      try {
        db.forEach(std::string(memberColumns) +
                       "CROSS JOIN message m INDEXED BY message_on_thread_summary ON m.threadId = j.value\n"
                       "WHERE pelwyn_kept(m.id)",
                   {ids}, collect);
        if (anyThreadless(db))
          db.forEach(std::string(memberColumns) +
                         "CROSS JOIN message m NOT INDEXED\n    ON m.threadId IS NULL AND m.id = j.value\n"
                         "WHERE pelwyn_kept(m.id)",
                     {ids}, collect);
      } catch (const StoreError&) {
        passing.rethrowFailure();
        throw;
      }
    }
    // Each member once, in the order of their ids.
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.id < b.id; });
    members.erase(
        std::unique(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.id == b.id; }),
        members.end());
    const std::string_view all(texts);
    const auto add = [&](const Member& m, const KeptLocations::Located& l) {
      addLocation(conversations,
                  gathered(l, m.thread, m.hasAttachments, all.substr(m.dateAt, m.dateSize),
                           all.substr(m.senderAt, m.senderSize)),
                  unreadOrKept);
    };
    std::unordered_map<std::int64_t, const Member*> unread;  // passing, their locations not kept
    std::string unknown = "[";
    for (const Member& m : members) {
      if (const auto locations = known ? known->of(m.id) : std::span<const KeptLocations::Located>{};
          !locations.empty()) {
        for (const auto& l : locations) add(m, l);
        continue;
      }
      unread.emplace(m.id, &m);
      if (unknown.size() > 1) unknown += ",";
      unknown += std::to_string(m.id);
    }
    unknown += "]";
    if (unread.empty()) return;
    KeptLocations read;
    read.read(db, unknown, where);
    for (const auto& [id, m] : unread)
      for (const auto& l : read.of(id)) add(*m, l);
    return;
  }
  AppDatabase::SQLConditions restricted;
  restricted.conditions = where.conditions;
  restricted.arguments.append(jsonIntegers(threads));
  for (const auto& value : where.arguments.values()) restricted.arguments.appendValue(value);
  gatherConversations(
      db, restricted,
      "json_each(?) j CROSS JOIN message m INDEXED BY message_on_thread_summary ON m.threadId = j.value\n"
      "CROSS JOIN messageLocation l INDEXED BY index_messageLocation_on_messageId ON l.messageId = m.id",
      unreadOrKept, conversations, keep);
  if (!anyThreadless(db)) return;
  gatherConversations(
      db, restricted,
      "json_each(?) j CROSS JOIN message m NOT INDEXED\n"
      "    ON m.threadId IS NULL AND m.id = j.value\n"
      "CROSS JOIN messageLocation l INDEXED BY index_messageLocation_on_messageId ON l.messageId = m.id",
      unreadOrKept, conversations, keep);
}

/// Those of the conversations `threads` with an unread scoped location, found through the index
/// of unread locations.
std::set<std::int64_t> threadsWithUnread(Database& db, const AppDatabase::SQLConditions& where,
                                         const std::set<std::int64_t>& threads) {
  std::set<std::int64_t> found;
  if (threads.empty()) return found;
  Arguments arguments;
  arguments.append(jsonIntegers(threads));
  for (const auto& value : where.arguments.values()) arguments.appendValue(value);
  const std::string unread =
      "CROSS JOIN messageLocation l INDEXED BY messageLocation_unread ON l.messageId = m.id\n"
      "WHERE l.isSeen = 0 AND " +
      joined(where.conditions);
  const auto collect = [&](const Row& row) { found.insert(row.int64(0)); };
  db.forEach(
      "SELECT DISTINCT j.value FROM json_each(?) j\n"
      "CROSS JOIN message m INDEXED BY message_on_thread_summary ON m.threadId = j.value\n" +
          unread,
      arguments, collect);
  if (!anyThreadless(db)) return found;
  db.forEach(
      "SELECT DISTINCT j.value FROM json_each(?) j\n"
      "CROSS JOIN message m NOT INDEXED ON m.threadId IS NULL AND m.id = j.value\n" +
          unread,
      arguments, collect);
  return found;
}

/// The conversations of the scoped locations of `where` whose message passes `keep`.
void addThreadsOf(Database& db, const AppDatabase::SQLConditions& where, const MessageFilter& keep,
                  std::set<std::int64_t>& threads) {
  db.forEach("SELECT l.messageId, COALESCE(m.threadId, m.id) FROM " + std::string(locationsFirst) + "\nWHERE " +
                 joined(where.conditions),
             where.arguments, [&](const Row& row) {
               if (!keep || keep(row.int64(0))) threads.insert(row.int64(1));
             });
}

/// What a row of a threaded list shows of its conversation beside its head location's own
/// columns.
struct ConversationHead {
  std::int64_t threadId = 0, headId = 0;
  std::int64_t allSeen = 0, anyFlagged = 0, flagColor = 0, anyAttachments = 0;
  std::int64_t messages = 0;
  std::string participants;  // newest first, separated by U+001F
};

/// The list rows of head locations kept by a walk, the message's columns read by message id;
/// nothing for a head whose kept or read values would not decode as the row statement's do.
std::vector<std::optional<MessageSummary>> keptHeadRows(Database& db, const KeptLocations& known,
                                                        const std::vector<ConversationHead>& heads) {
  std::vector<std::optional<MessageSummary>> rows(heads.size());
  std::vector<const KeptLocations::Located*> located(heads.size());
  std::unordered_map<std::int64_t, std::size_t> byMessage;
  std::string ids = "[";
  for (std::size_t i = 0; i < heads.size(); ++i) {
    const auto* l = known.location(heads[i].headId);
    if (!l || !l->isAnswered) continue;
    located[i] = l;
    byMessage.emplace(l->messageId, i);
    if (ids.size() > 1) ids += ",";
    ids += std::to_string(l->messageId);
  }
  ids += "]";
  if (byMessage.empty()) return rows;
  std::set<std::int64_t> listingRecipients;
  db.forEach("SELECT id FROM mailbox WHERE role IN ('sent', 'drafts')", {},
             [&](const Row& row) { listingRecipients.insert(row.int64(0)); });
  db.forEach(
      "SELECT m.id, m.subject, m.fromName, m.fromAddress, m.date, m.snippet, m.toAddresses, typeof(m.date) = 'text'\n"
      "FROM json_each(?) j CROSS JOIN message m ON m.id = j.value",
      {ids}, [&](const Row& row) {
        const auto at = byMessage.find(row.int64(0));
        if (at == byMessage.end() || row.int64(7) != 1) return;
        const KeptLocations::Located& l = *located[at->second];
        MessageSummary r;
        try {
          const auto date = parseStoreDate(row.textView(4));
          if (!date) return;
          r.id = l.id;
          r.messageId = l.messageId;
          r.mailboxId = l.mailboxId;
          r.isAnswered = *l.isAnswered;
          r.subject = std::string(row.textView(1));
          if (!row.isNull(2)) r.fromName = std::string(row.textView(2));
          r.fromAddress = std::string(row.textView(3));
          r.date = *date;
          r.snippet = std::string(row.textView(5));
          if (listingRecipients.contains(l.mailboxId) && !row.isNull(6)) r.recipients = std::string(row.textView(6));
        } catch (const StoreError&) {
          return;  // the row's statement tells how it fails
        }
        rows[at->second] = std::move(r);
      });
  return rows;
}

/// The rows of conversations in the order given: the head location's own columns taken from
/// `known` when it holds them, else read by id; the rest from `heads`.
std::vector<MessageSummary> headRows(Database& db, std::vector<ConversationHead> heads,
                                     const KeptLocations* known = nullptr) {
  if (heads.empty()) return {};
  std::vector<MessageSummary> rows;  // empty while no head is known
  std::vector<std::size_t> unknown;  // the places of the heads to read
  std::vector<std::optional<MessageSummary>> kept;
  if (known) kept = keptHeadRows(db, *known, heads);
  for (std::size_t i = 0; i < heads.size(); ++i) {
    if (known && kept[i]) {
      rows.resize(heads.size());
      rows[i] = std::move(*kept[i]);
    } else {
      unknown.push_back(i);
    }
  }
  if (!unknown.empty()) {
    std::string headIds = "[";
    for (std::size_t i : unknown) {
      if (headIds.size() > 1) headIds += ",";
      headIds += std::to_string(heads[i].headId);
    }
    headIds += "]";
    auto read = fetchRecords<MessageSummary>(
        db,
        "SELECT l.id, l.messageId, l.mailboxId, 0 AS isSeen, 0 AS isFlagged, 0 AS flagColor, l.isAnswered, m.subject,\n"
        "       m.fromName, m.fromAddress, m.date, m.snippet, 0 AS hasAttachments, 0 AS threadId,\n"
        "       CASE WHEN l.mailboxId IN (SELECT id FROM mailbox WHERE role IN ('sent', 'drafts')) THEN m.toAddresses "
        "END AS recipients,\n"
        "       1 AS threadCount\n"
        "FROM json_each(?) j CROSS JOIN messageLocation l ON l.id = j.value CROSS JOIN message m ON m.id = "
        "l.messageId",
        {headIds});
    if (read.size() != unknown.size())
      throw StoreError(StoreError::Kind::misuse, 0, "A conversation's head location could not be read");
    // The ids are walked in their order, so the rows come in it; put them in it should they not
    // (sorting the wide rows in the statement would cost more than the look-up).
    bool inOrder = true;
    for (std::size_t k = 0; k < read.size() && inOrder; ++k) inOrder = read[k].id == heads[unknown[k]].headId;
    if (inOrder && rows.empty()) {
      rows = std::move(read);
    } else if (inOrder) {
      for (std::size_t k = 0; k < read.size(); ++k) rows[unknown[k]] = std::move(read[k]);
    } else {
      rows.resize(heads.size());
      std::unordered_map<std::int64_t, std::size_t> at;
      for (std::size_t i : unknown) at.emplace(heads[i].headId, i);
      for (MessageSummary& row : read) rows[at.at(row.id)] = std::move(row);
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ConversationHead& c = heads[i];
    MessageSummary& row = rows[i];
    row.isSeen = c.allSeen != 0;
    row.isFlagged = c.anyFlagged != 0;
    row.flagColor = c.flagColor;
    row.hasAttachments = c.anyAttachments != 0;
    row.threadId = c.threadId;
    row.threadCount = c.messages;
    row.participants = std::move(c.participants);
  }
  return rows;
}

/// What the list shows of a gathered conversation beside its head location's own columns.
ConversationHead headOf(const Conversation& c) {
  ConversationHead head{c.threadId, c.headId, c.allSeen, c.anyFlagged, c.flagColor, c.anyAttachments, 0, {}};
  std::vector<std::int64_t> messages = c.messages;
  std::sort(messages.begin(), messages.end());
  head.messages = std::unique(messages.begin(), messages.end()) - messages.begin();
  std::vector<std::pair<const std::string*, const std::string*>> senders;
  for (const auto& [sender, latest] : c.latestBySender) senders.push_back({&latest, &sender});
  std::stable_sort(senders.begin(), senders.end(), [](const auto& a, const auto& b) { return *a.first > *b.first; });
  for (std::size_t k = 0; k < senders.size(); ++k) {
    if (k) head.participants += '\x1f';
    head.participants += *senders[k].second;
  }
  return head;
}

/// The rows of the first `limit` (all when negative) qualifying conversations, newest head
/// first, from the gathering. Senders are newest first and, at the same date, in binary order
/// of their names, as the statements' grouping yields them. The heads' own columns are taken
/// from `known` where it holds them.
std::vector<MessageSummary> conversationRows(Database& db, const Conversations& conversations, bool heads,
                                             const std::optional<std::set<std::int64_t>>& unreadOrKept,
                                             std::int64_t limit, const KeptLocations* known = nullptr) {
  std::vector<const Conversation*> page;
  for (const auto& [thread, c] : conversations)
    if (c.qualifies(heads, unreadOrKept)) page.push_back(&c);
  auto newer = [](const Conversation* a, const Conversation* b) { return a->newerThan(*b); };
  if (limit >= 0 && static_cast<std::size_t>(limit) < page.size()) {
    std::partial_sort(page.begin(), page.begin() + limit, page.end(), newer);
    page.resize(static_cast<std::size_t>(limit));
  } else {
    std::sort(page.begin(), page.end(), newer);
  }
  std::vector<ConversationHead> shown;
  shown.reserve(page.size());
  for (const Conversation* c : page) shown.push_back(headOf(*c));
  return headRows(db, std::move(shown), known);
}

/// One row of conversationSummary: a conversation in one mailbox.
struct SummaryRow {
  std::string headKey;
  std::int64_t mailboxId = 0;
  std::int64_t shared = 0;  // how far its conversation is shared (conversation_summary.hpp)
  ConversationHead c;

  static constexpr std::string_view columns =
      "s.headKey, s.mailboxId, s.shared, s.threadId, s.headId, s.allSeen, s.anyFlagged, s.flagColor, "
      "s.anyAttachments, s.messages, s.participants";
  static SummaryRow of(const Row& row) {
    return {row.text(0),
            row.int64(1),
            row.int64(2),
            {row.int64(3), row.int64(4), row.int64(5), row.int64(6), row.int64(7), row.int64(8), row.int64(9),
             row.text(10)}};
  }
};

/// The summary rows of one mailbox newest head first, the open ones (those that can qualify for
/// a list of unread or kept conversations of a mailbox or a role: the unread ones and those of
/// conversations shared within the mailbox's role) or the others, as `open` tells, read a chunk
/// at a time; or rows given in that order.
class MailboxSummaries {
 public:
  MailboxSummaries(std::int64_t mailboxId, bool open, std::int64_t chunk)
      : mailboxId_(mailboxId), open_(open), chunk_(chunk) {}
  explicit MailboxSummaries(std::vector<SummaryRow> rows) : rows_(std::move(rows)), exhausted_(true) {}

  /// The next row, read when needed; nothing past the last.
  SummaryRow* front(Database& db) {
    if (next_ == rows_.size() && !exhausted_) read(db);
    return next_ < rows_.size() ? &rows_[next_] : nullptr;
  }
  SummaryRow take() { return std::move(rows_[next_++]); }

 private:
  void read(Database& db) {
    std::string sql = std::string("SELECT ").append(SummaryRow::columns).append(" FROM conversationSummary s ");
    sql += "WHERE s.mailboxId = ?1 AND s.open = ?3";
    if (read_) sql += " AND s.headKey < ?4";
    sql += " ORDER BY s.headKey DESC LIMIT ?2";
    Arguments arguments{mailboxId_, chunk_, open_ ? 1 : 0};
    if (read_) arguments.append(lastKey_);
    rows_.clear();
    db.forEach(sql, arguments, [&](const Row& row) { rows_.push_back(SummaryRow::of(row)); });
    exhausted_ = chunk_ < 0 || static_cast<std::int64_t>(rows_.size()) < chunk_;
    read_ = true;
    if (!rows_.empty()) lastKey_ = rows_.back().headKey;
    next_ = 0;
    if (chunk_ > 0) chunk_ = std::min<std::int64_t>(chunk_ * 2, std::int64_t{1} << 20);
  }

  std::int64_t mailboxId_ = 0;
  bool open_ = false;
  std::int64_t chunk_ = -1;
  std::vector<SummaryRow> rows_;
  std::size_t next_ = 0;
  bool exhausted_ = false;
  bool read_ = false;
  std::string lastKey_;  // of the last row read
};

/// The mailboxes whose locations make up a scope kept summed up (a mailbox, a role, or
/// everywhere; of a list of unread or kept conversations, a mailbox or a role); nothing for the
/// other scopes.
std::optional<std::vector<std::int64_t>> summarizedMailboxes(Database& db, const MailboxScope& scope,
                                                             bool unreadOrKept) {
  switch (scope.kind()) {
    case MailboxScope::Kind::mailbox:
      return std::vector<std::int64_t>{scope.id()};
    case MailboxScope::Kind::role:
      return db.fetchInt64s("SELECT id FROM mailbox WHERE role = ? ORDER BY id",
                            {toSQL(std::string(rawValue(scope.mailboxRole())))});
    case MailboxScope::Kind::everywhere:
      // Its unread or kept conversations would have to be read with the rows of every
      // conversation shared by two mailboxes, which no index picks out.
      if (unreadOrKept) return std::nullopt;
      return db.fetchInt64s("SELECT id FROM mailbox WHERE role IS NULL OR role NOT IN ('trash', 'junk') ORDER BY id");
    default:
      return std::nullopt;
  }
}

/// The rows of a threaded list newest first of the mailboxes `mailboxes` (`scope` their
/// conditions), read from their summaries in their heads' order: the rows of the mailboxes merged
/// newest head first, each conversation where it first comes. A conversation of one mailbox is its
/// row there; one shared at least as far as `sharedWithin` (2 within a role, 1 everywhere) is
/// looked up in the others, and gathered from its scoped locations when more than one of its rows
/// lies in the scope. When only unread or kept conversations are listed (of a mailbox or a role),
/// the rows read are those that can qualify (unread, or of a conversation shared within the role,
/// whose head may lie in another of its mailboxes) and those of the conversations of the kept
/// locations.
std::vector<MessageSummary> summarizedRows(Database& db, const std::vector<std::int64_t>& mailboxes,
                                           std::int64_t sharedWithin, const AppDatabase::SQLConditions& scope,
                                           bool heads, const std::optional<std::set<std::int64_t>>& unreadOrKept,
                                           std::int64_t limit) {
  if (limit == 0 || mailboxes.empty()) return {};
  const std::set<std::int64_t> inScope(mailboxes.begin(), mailboxes.end());
  const bool several = mailboxes.size() > 1;
  // The rows of the conversations `threads` that lie in the scope, by conversation.
  const auto rowsOf = [&](const std::vector<std::int64_t>& threads) {
    std::unordered_map<std::int64_t, std::vector<SummaryRow>> found;
    if (threads.empty()) return found;
    db.forEach(std::string("SELECT ")
                   .append(SummaryRow::columns)
                   .append(" FROM json_each(?) j\n"
                           "CROSS JOIN conversationSummary s INDEXED BY conversationSummary_thread ON s.threadId = "
                           "j.value"),
               {jsonIntegers(threads)}, [&](const Row& row) {
                 SummaryRow r = SummaryRow::of(row);
                 if (inScope.contains(r.mailboxId)) found[r.c.threadId].push_back(std::move(r));
               });
    return found;
  };

  // The first chunk of each mailbox: its share of the page, and a few rows more.
  constexpr std::int64_t largestChunk = std::int64_t{1} << 20;
  const std::int64_t chunk =
      limit < 0 ? -1 : std::min(largestChunk, limit / static_cast<std::int64_t>(mailboxes.size())) + 16;
  std::vector<MailboxSummaries> sources;
  sources.reserve(mailboxes.size() * 2 + 1);
  for (std::int64_t box : mailboxes) {
    sources.emplace_back(box, true, chunk);
    if (!unreadOrKept) sources.emplace_back(box, false, chunk);
  }
  // The conversations holding a kept location in the scope, and their rows there.
  std::set<std::int64_t> keptThreads;
  if (unreadOrKept && !unreadOrKept->empty()) {
    Arguments arguments;
    arguments.append(jsonIntegers(*unreadOrKept));
    for (const auto& value : scope.arguments.values()) arguments.appendValue(value);
    db.forEach(std::string("SELECT DISTINCT COALESCE(m.threadId, m.id)\n"
                           "FROM json_each(?) j CROSS JOIN messageLocation l ON l.id = j.value\n"
                           "CROSS JOIN message m ON m.id = l.messageId WHERE ")
                   .append(joined(scope.conditions)),
               arguments, [&](const Row& row) { keptThreads.insert(row.int64(0)); });
    std::vector<SummaryRow> rows;
    for (auto& [thread, ofThread] : rowsOf({keptThreads.begin(), keptThreads.end()}))
      for (SummaryRow& row : ofThread) rows.push_back(std::move(row));
    std::sort(rows.begin(), rows.end(), [](const SummaryRow& a, const SummaryRow& b) { return a.headKey > b.headKey; });
    sources.emplace_back(std::move(rows));
  }
  // The next row of the merge, newest head first; nothing past the last.
  const auto next = [&]() -> std::optional<SummaryRow> {
    MailboxSummaries* newest = nullptr;
    const SummaryRow* newestRow = nullptr;
    for (MailboxSummaries& source : sources)
      if (const SummaryRow* row = source.front(db); row && (!newestRow || row->headKey > newestRow->headKey)) {
        newest = &source;
        newestRow = row;
      }
    if (!newest) return std::nullopt;
    return newest->take();
  };

  const auto qualifies = [&](const ConversationHead& c) {
    return !unreadOrKept || c.allSeen == 0 ||
           (heads ? keptThreads.contains(c.threadId) : unreadOrKept->contains(c.headId));
  };
  std::vector<ConversationHead> page;
  std::unordered_set<std::int64_t> met;
  bool exhausted = false;
  while (!exhausted && (limit < 0 || static_cast<std::int64_t>(page.size()) < limit)) {
    // The next conversations in the merge, as many as the page still lacks.
    std::vector<SummaryRow> candidates;
    const std::size_t wanted =
        limit < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(limit) - page.size();
    while (candidates.size() < wanted) {
      std::optional<SummaryRow> row = next();
      if (!row) {
        exhausted = true;
        break;
      }
      if (met.insert(row->c.threadId).second) candidates.push_back(std::move(*row));
    }
    // A shared conversation's rows in the other mailboxes of the scope.
    std::vector<std::int64_t> shared;
    if (several)
      for (const SummaryRow& row : candidates)
        if (row.shared >= sharedWithin) shared.push_back(row.c.threadId);
    const auto sharedRows = rowsOf(shared);
    std::set<std::int64_t> spread;
    for (const auto& [thread, rows] : sharedRows)
      if (rows.size() > 1) spread.insert(thread);
    Conversations gathered;
    gatherThreads(db, scope, spread, unreadOrKept, gathered, {});
    for (SummaryRow& row : candidates) {
      if (!spread.contains(row.c.threadId)) {
        if (qualifies(row.c)) page.push_back(std::move(row.c));
        continue;
      }
      const Conversation& c = gathered.at(row.c.threadId);
      if (c.qualifies(heads, unreadOrKept)) page.push_back(headOf(c));
    }
  }
  return headRows(db, std::move(page));
}

/// Characters (code points) of UTF-8 text.
std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

/// The text as one full-text phrase: between double quotes, each double quote doubled.
std::string quotedPhrase(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

/// The free terms of a search as sets of message ids: a term's set is what its condition
/// selects (the full-text matches and the messages with an attachment whose folded name holds
/// the folded term, as the term condition's file-name fall-back reads them). A message matches
/// when it lies in every set of a term and in none of an excluded term.
///
/// A term's full-text matches are read newest id first, only as far as a question needs: a
/// common word's hundreds of thousands of matches are not all read when the page is filled by
/// the newest messages. The attachment matches are few and read whole.
class TermSet {
 public:
  using Ids = std::vector<std::int64_t>;

  TermSet(Database& db, std::string pattern, const SearchQuery::Term& term) : db_(db) {
    const std::string& text = term.text;
    // The attachment names holding the folded term: through the trigram index for a term
    // of three characters or more (checked again exactly), else by reading the folded names.
    // A long term is looked for by reading the names too: its phrase of trigrams would cost more
    // than they do (the full-text module grows the phrase's buffer a page at a time, so a term of
    // megabytes took time growing with its square), and no name holds a term longer than itself.
    const std::string folded = AppDatabase::folded(text);
    constexpr std::size_t longestIndexedTerm = 256;
    const std::size_t characters = characterCount(folded);
    if (characters >= 3 && characters <= longestIndexedTerm)
      db.appendInt64s(
          "SELECT a.messageId FROM attachment_ft f CROSS JOIN attachment a ON a.id = f.rowid\n"
          "WHERE attachment_ft MATCH ? AND instr(f.foldedName, ?) > 0",
          {quotedPhrase(folded), folded}, attachments_);
    else
      db.appendInt64s(
          "SELECT a.messageId FROM attachment_ft f CROSS JOIN attachment a ON a.id = f.rowid\n"
          "WHERE instr(f.foldedName, ?) > 0",
          {folded}, attachments_);
    std::sort(attachments_.begin(), attachments_.end());
    attachments_.erase(std::unique(attachments_.begin(), attachments_.end()), attachments_.end());
    // A word searched as a prefix is read as the union of the terms that begin with it, each
    // read lazily; the prefix query would first merge their whole lists.
    constexpr const char* matches = "SELECT rowid FROM message_ft WHERE message_ft MATCH ? ORDER BY rowid DESC";
    const auto terms = term.isPhrase ? std::nullopt : prefixTerms(db, text);
    if (terms) {
      for (const std::string& each : *terms) {
        std::string exact = quotedPhrase(each);
        fullText_.push_back({db.int64Cursor(matches, {exact}), std::nullopt, std::move(exact)});
      }
    } else {
      // A prefix query is looked up no faster than it is read; a phrase is.
      if (!term.isPhrase) lookUps_ = false;
      fullText_.push_back({db.int64Cursor(matches, {pattern}), std::nullopt, pattern});
    }
    for (Source& source : fullText_) source.advance();
    std::erase_if(fullText_, [](const Source& source) { return !source.head; });
  }

  bool contains(std::int64_t id) {
    if (std::binary_search(attachments_.begin(), attachments_.end(), id)) return true;
    // The full-text matches are read until one at or below the id is known; a message far
    // below them (an old message of a long conversation) is looked up instead.
    if (!fullText_.empty() && (read_.empty() || read_.back() > id)) {
      if (farBelowRead(id)) return lookUp(id);
      while (!fullText_.empty() && (read_.empty() || read_.back() > id)) readOne();
    }
    return std::binary_search(read_.begin(), read_.end(), id, std::greater<>());
  }
  /// Reads on until more than `most` full-text matches are known; the set's size when it has
  /// at most that many messages, else nothing.
  std::optional<std::size_t> sizeUpTo(std::size_t most) {
    while (!fullText_.empty() && read_.size() <= most) readOne();
    if (!fullText_.empty()) return std::nullopt;
    const std::size_t size = all().size();
    return size <= most ? std::optional<std::size_t>(size) : std::nullopt;
  }
  /// Whether the set's newest `count` full-text matches (read already) lie among fewer than
  /// `spread` times as many message ids.
  bool denseAmongNewest(std::size_t count, std::int64_t spread) const {
    if (count == 0 || read_.size() < count) return false;
    return read_.front() - read_[count - 1] < spread * static_cast<std::int64_t>(count);
  }
  /// Every message of the set, ascending.
  const Ids& all() {
    if (!whole_) {
      while (!fullText_.empty()) readOne();
      Ids ids(read_.rbegin(), read_.rend());
      if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
      Ids merged;
      merged.reserve(ids.size() + attachments_.size());
      std::set_union(ids.begin(), ids.end(), attachments_.begin(), attachments_.end(), std::back_inserter(merged));
      merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
      whole_ = std::move(merged);
    }
    return *whole_;
  }

 private:
  /// More terms than this are left to the prefix query, whose cost grows with the matches
  /// rather than with the terms.
  static constexpr std::size_t maxPrefixTerms = 16;

  /// The index's terms that begin with any spelling of the word (see dotlessIVariants), or
  /// nothing when the prefix query must answer for one of them or more than 16 match in all.
  static std::optional<std::vector<std::string>> prefixTerms(Database& db, const std::string& text) {
    std::vector<std::string> all;
    for (const std::string& spelling : SearchQuery::dotlessIVariants(text)) {
      auto terms = store::fullTextPrefixTerms(db, spelling, maxPrefixTerms);
      if (!terms) return std::nullopt;
      for (std::string& each : *terms)
        if (std::find(all.begin(), all.end(), each) == all.end()) all.push_back(std::move(each));
      if (all.size() > maxPrefixTerms) return std::nullopt;
    }
    return all;
  }

  /// One term's matches, newest first, and the next one not yet taken.
  struct Source {
    std::unique_ptr<Database::Int64Cursor> cursor;
    std::optional<std::int64_t> head;
    std::string pattern;
    void advance() { head = cursor->next(); }
  };

  /// Whether reading on to `id` would read more matches than have been read so far (and more
  /// than 512), by the density of those: then the message is looked up instead. A look-up
  /// seeks each term's list, about as long as reading a thousand matches of a large store, so
  /// a search looks up at most 16 messages and reads on for the rest.
  bool farBelowRead(std::int64_t id) const {
    if (!lookUps_ || read_.size() < 32 || lookedUp_.size() >= 16) return false;
    const double perId = static_cast<double>(read_.size()) / static_cast<double>(read_.front() - read_.back() + 1);
    return perId * static_cast<double>(read_.back() - id) > std::max(512.0, static_cast<double>(read_.size()));
  }

  /// Whether a message below the matches read holds one of the terms still being read (the
  /// others are read to their end, so their matches are all known).
  bool lookUp(std::int64_t id) {
    if (const auto known = lookedUp_.find(id); known != lookedUp_.end()) return known->second;
    bool found = false;
    for (const Source& source : fullText_) {
      constexpr const char* match = "SELECT 1 FROM message_ft WHERE message_ft MATCH ? AND rowid = ?";
      if (source.head == id || db_.fetchInt64(match, {source.pattern, id})) {
        found = true;
        break;
      }
    }
    lookedUp_.emplace(id, found);
    return found;
  }

  /// The next match of the union of the terms (each message once).
  std::optional<std::int64_t> nextMatch() {
    if (fullText_.size() == 1) {
      const auto id = fullText_.front().head;
      fullText_.front().advance();
      if (!fullText_.front().head) fullText_.clear();
      return id;
    }
    std::optional<std::int64_t> newest;
    for (const Source& source : fullText_)
      if (!newest || *source.head > *newest) newest = source.head;
    for (Source& source : fullText_)
      while (source.head && *source.head == *newest) source.advance();
    std::erase_if(fullText_, [](const Source& source) { return !source.head; });
    return newest;
  }

  void readOne() {
    const auto id = nextMatch();
    if (!id) return;
    // The index yields its matches newest id first; should it not, the id goes in its place.
    if (!read_.empty() && *id >= read_.back()) {
      const auto at = std::lower_bound(read_.begin(), read_.end(), *id, std::greater<>());
      if (at == read_.end() || *at != *id) read_.insert(at, *id);
      return;
    }
    read_.push_back(*id);
  }

  Database& db_;
  std::vector<Source> fullText_;  // the terms with matches still to read
  bool lookUps_ = true;           // whether a match can be looked up by id
  std::unordered_map<std::int64_t, bool> lookedUp_;
  Ids read_;  // the full-text matches read so far, descending
  Ids attachments_;
  std::optional<Ids> whole_;
};

struct TermMatches {
  using Ids = std::vector<std::int64_t>;
  std::vector<std::unique_ptr<TermSet>> required;
  std::vector<std::unique_ptr<TermSet>> excluded;

  static TermMatches read(Database& db, const SearchQuery& query) {
    TermMatches matches;
    auto matching = [&](const SearchQuery::Term& term) -> std::unique_ptr<TermSet> {
      auto pattern = SearchQuery::ftsPattern({term}, " ");
      if (!pattern) return nullptr;
      return std::make_unique<TermSet>(db, std::move(*pattern), term);
    };
    for (const auto& term : query.terms)
      if (auto set = matching(term)) matches.required.push_back(std::move(set));
    for (const auto& term : query.excluded)
      if (auto set = matching(term)) matches.excluded.push_back(std::move(set));
    return matches;
  }
  bool contains(std::int64_t id) {
    for (const auto& set : required)
      if (!set->contains(id)) return false;
    for (const auto& set : excluded)
      if (set->contains(id)) return false;
    return true;
  }
  /// How many messages match at most (the size of the smallest set of a required term), when
  /// that is at most `most`; else nothing.
  std::optional<std::size_t> boundUpTo(std::size_t most) {
    std::optional<std::size_t> smallest;
    for (const auto& set : required)
      if (const auto size = set->sizeUpTo(most); size && (!smallest || *size < *smallest)) smallest = size;
    return smallest;
  }
  /// Whether every required term's newest `count` matches (read by `boundUpTo(count)`) are
  /// dense among the newest messages (see `TermSet::denseAmongNewest`).
  bool denseAmongNewest(std::size_t count, std::int64_t spread) const {
    for (const auto& set : required)
      if (!set->denseAmongNewest(count, spread)) return false;
    return true;
  }
  /// Whether a page of `limit` rows is best read from the matches' own places: fewer than 8
  /// matches per row of the page, or fewer than one message in 32. The matches are read only as
  /// far as telling that: when the newest 2 per row (about what a walk reads to fill the page)
  /// or the newest 8 per row are dense among the newest messages, a walk finds the page among
  /// few messages whatever the total.
  bool fewForPage(std::int64_t limit, std::int64_t messageCount) {
    const auto walked = static_cast<std::size_t>(2 * limit);
    if (const auto bound = boundUpTo(walked); bound && *bound < walked) return true;
    if (denseAmongNewest(walked, 32)) return false;
    const auto few = static_cast<std::size_t>(8 * limit);
    if (const auto bound = boundUpTo(few); bound && *bound < few) return true;
    if (denseAmongNewest(few, 32)) return false;
    const auto most = std::max<std::int64_t>(8 * limit, (messageCount + 31) / 32);
    const auto bound = boundUpTo(static_cast<std::size_t>(most));
    return bound && static_cast<std::int64_t>(*bound) * 32 < messageCount;
  }
  /// Every matching message, ascending, when some term is required.
  std::optional<Ids> all() {
    if (required.empty()) return std::nullopt;
    TermSet* smallest = nullptr;
    for (const auto& set : required)
      if (!smallest || set->all().size() < smallest->all().size()) smallest = set.get();
    if (required.size() == 1 && excluded.empty()) return smallest->all();
    Ids ids;
    for (std::int64_t id : smallest->all())
      if (contains(id)) ids.push_back(id);
    return ids;
  }
};

/// A flat list newest first with a search's terms read as sets: the matches' own locations when
/// they are few (fewer than 8 per row of the page, or fewer than one message in 32), else the
/// scope in the list's order, in pages growing fourfold, until the page is full. The rows and
/// their order are those of the statement with the terms as conditions.
std::vector<MessageSummary> flatSearch(Database& db, const AppDatabase::SQLConditions& where, TermMatches& terms,
                                       const std::optional<std::set<std::int64_t>>& unreadOrKept, std::int64_t limit,
                                       std::string_view pagesFrom) {
  auto read = [&](const AppDatabase::SQLConditions& w, std::int64_t count, std::string_view from = locationsFirst) {
    Arguments arguments = w.arguments;
    arguments.append(count);
    return fetchRecords<MessageSummary>(
        db, listStatement(false, false, false, MessageSort::date, false, unreadOrKept, joined(w.conditions), from),
        arguments);
  };
  auto matchesOnly = [&](const std::vector<std::int64_t>& ids) {
    AppDatabase::SQLConditions restricted = where;
    restricted.conditions.emplace_back("m.id IN (SELECT value FROM json_each(?))");
    restricted.arguments.append(jsonIntegers(ids));
    return read(restricted, limit);
  };
  auto kept = [&](std::vector<MessageSummary> rows) {
    std::erase_if(rows, [&](const MessageSummary& row) { return !terms.contains(row.messageId); });
    return rows;
  };
  if (limit < 0) {
    if (const auto all = terms.all()) return matchesOnly(*all);
    return kept(read(where, -1));
  }
  if (limit == 0) return {};
  const std::int64_t messageCount = db.fetchInt64("SELECT MAX(id) FROM message").value_or(0);
  if (terms.fewForPage(limit, messageCount))
    if (const auto all = terms.all()) return matchesOnly(*all);
  for (std::int64_t page = std::max<std::int64_t>(4 * limit, 64);; page = page > messageCount ? -1 : page * 4) {
    auto rows = read(where, page, pagesFrom);
    const bool wholeScope = page < 0 || static_cast<std::int64_t>(rows.size()) < page;
    rows = kept(std::move(rows));
    if (static_cast<std::int64_t>(rows.size()) >= limit || wholeScope) {
      if (static_cast<std::int64_t>(rows.size()) > limit) rows.resize(static_cast<std::size_t>(limit));
      return rows;
    }
  }
}

/// The first `limit` unread locations of a mailbox or a role newest first, found through the
/// kept order of its mailboxes: each mailbox gives its newest unread entries there, about its
/// share of the page, which passes its read locations by their entries and location rows alone
/// instead of walking every message of the store. `list` reads the rows of a condition on
/// locations. Nothing when a candidate falls outside the scope's conditions, or when the
/// mailboxes' shares stay too small after a few tries.
template <typename List>
std::optional<std::vector<MessageSummary>> unreadThroughOrder(Database& db, const MailboxScope& in, std::int64_t limit,
                                                              List& list) {
  std::vector<std::int64_t> mailboxes;
  if (in.kind() == MailboxScope::Kind::mailbox)
    mailboxes.push_back(in.id());
  else if (in.kind() == MailboxScope::Kind::role)
    mailboxes = db.fetchInt64s("SELECT id FROM mailbox WHERE role = ? ORDER BY id",
                               {toSQL(std::string(rawValue(in.mailboxRole())))});
  else
    return std::nullopt;
  // Each mailbox's share of the page by its unread locations, with a little to spare; a share
  // found short grows, and only its further candidates are read.
  struct Share {
    std::int64_t mailbox = 0, wanted = 0;
    std::int64_t taken = 0;  // candidates read, every unread location of the last date among them
    bool cut = false;        // more unread locations than the candidates taken
    std::string last;        // the date of the last candidate taken
  };
  std::vector<Share> shares;
  std::int64_t unread = 0;
  for (std::int64_t mailbox : mailboxes) {
    const auto counts = walkableScopeCounts(db, MailboxScope::mailbox(mailbox));
    const std::int64_t n = counts ? counts->unread : limit;
    if (n == 0) continue;
    shares.push_back({mailbox, n, 0, false, {}});
    unread += n;
  }
  const std::int64_t filled = std::min(limit, unread);  // a page holds at most every unread location
  for (Share& share : shares)
    share.wanted = std::min(limit, share.wanted * filled / std::max<std::int64_t>(unread, 1) * 9 / 8 + 16);
  // The list orders locations of one date by message, the kept order by location: every unread
  // location of a mailbox's last candidate date is a candidate too. A date that is not text takes
  // the walk instead.
  struct Candidate {
    std::string date;
    std::int64_t messageId = 0, id = 0;
  };
  std::map<std::int64_t, Candidate> candidates;
  bool text = true;
  const auto add = [&](const Row& row) -> const Candidate& {
    if (row.int64(3) != 1) text = false;
    const std::int64_t id = row.int64(0);
    return candidates.insert_or_assign(id, Candidate{row.text(1), row.int64(2), id}).first->second;
  };
  // Bounded by the page: a mailbox of many unread messages of one date (mail imported without
  // dates) takes the walk instead.
  const std::int64_t most = std::min(limit, std::numeric_limits<std::int64_t>::max() - 1);
  // Reads a share's candidates up to what it wants, below those it has; false when it cannot.
  const auto readShare = [&](Share& share) {
    const std::int64_t count = share.wanted - share.taken;
    Arguments arguments{share.mailbox};
    std::string below;
    if (share.taken > 0) {
      below = " AND o.date < ?";
      arguments.append(share.last);
    }
    arguments.append(count);
    std::int64_t found = 0;
    db.forEach(
        "SELECT o.locationId, o.date, l.messageId, typeof(o.date) = 'text' FROM locationOrder o\n"
        "CROSS JOIN messageLocation l ON l.id = o.locationId\n"
        "WHERE o.mailboxId = ?" +
            below + " AND l.isSeen = 0 ORDER BY o.date DESC LIMIT ?",
        arguments, [&](const Row& row) {
          const Candidate& c = add(row);
          if (++found == count) share.last = c.date;
        });
    if (!text) return false;
    share.taken += found;
    share.cut = found == count;
    if (!share.cut) return true;
    Arguments tied{share.mailbox};
    tied.append(share.last);
    tied.appendValue(SQLValue(most + 1));
    std::int64_t ties = 0;
    db.forEach(
        "SELECT o.locationId, o.date, l.messageId, typeof(o.date) = 'text' FROM locationOrder o\n"
        "CROSS JOIN messageLocation l ON l.id = o.locationId\n"
        "WHERE o.mailboxId = ? AND o.date = ? AND l.isSeen = 0 LIMIT ?",
        tied, [&](const Row& row) {
          // Those of the date read before are read again; they count once.
          if (!candidates.contains(row.int64(0))) ++share.taken;
          add(row);
          ++ties;
        });
    return ties <= most;
  };
  for (Share& share : shares)
    if (!readShare(share)) return std::nullopt;
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (candidates.empty()) return std::vector<MessageSummary>{};
    // The candidates in the list's order (newest first, then by message and location, highest
    // first; dates compare as SQLite compares text), the page the first of them.
    std::vector<const Candidate*> order;
    order.reserve(candidates.size());
    for (const auto& [id, c] : candidates) order.push_back(&c);
    const std::size_t page = std::min(order.size(), static_cast<std::size_t>(limit));
    const auto newer = [](const Candidate* a, const Candidate* b) {
      return std::tie(a->date, a->messageId, a->id) > std::tie(b->date, b->messageId, b->id);
    };
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(page), order.end(), newer);
    const std::string end = order[page - 1]->date;
    // A cut mailbox's other unread locations are older than its candidates: they lie past the
    // page when its last candidate's date is the page's last date or older, or when it gave a
    // whole page. Else its share grows.
    bool whole = true;
    for (Share& share : shares)
      if (share.cut && share.taken < limit && (order.size() < static_cast<std::size_t>(limit) || share.last > end)) {
        whole = false;
        share.wanted = std::min(limit, std::max(share.wanted, share.taken) * 3 / 2 + 16);
        if (!readShare(share)) return std::nullopt;
      }
    if (!whole) continue;
    // Only the page's rows are read, in any order (sorting the wide rows in the statement would
    // cost more than putting them in order here).
    order.resize(page);
    std::vector<std::int64_t> ids;
    ids.reserve(page);
    std::unordered_map<std::int64_t, std::size_t> at;
    for (std::size_t i = 0; i < page; ++i) {
      ids.push_back(order[i]->id);
      at.emplace(order[i]->id, i);
    }
    std::vector<MessageSummary> read =
        list(db, false, std::nullopt, static_cast<std::int64_t>(page),
             "l.id IN (SELECT value FROM json_each('" + jsonIntegers(ids) + "'))", false);
    if (read.size() != page) return std::nullopt;
    std::vector<MessageSummary> rows(page);
    for (MessageSummary& row : read) rows[at.at(row.id)] = std::move(row);
    return rows;
  }
  return std::nullopt;
}

}  // namespace

std::vector<MessageSummary> AppDatabase::messages(const MailboxScope& in, const std::optional<SearchQuery>& matching,
                                                  bool threaded, bool unreadFirst, std::optional<MailCategory> category,
                                                  MessageSort sort, bool ascending,
                                                  const std::set<MailboxRole>& including,
                                                  const std::optional<std::set<std::int64_t>>& unreadOrKept,
                                                  std::int64_t limit) const {
  const bool searching = matching && !matching->isEmpty();
  const std::uint64_t mark = dbWriter().writeMark();
  // One list in one order, read within the transaction of `db`.
  // `also` is one more condition on the rows.
  auto list = [&](Database& db, bool unreadFirst, const std::optional<std::set<std::int64_t>>& unreadOrKept,
                  std::int64_t limit, const std::string& also = {},
                  bool ordered = true) -> std::vector<MessageSummary> {
    const bool heads =
        threaded && sort == MessageSort::date && !ascending && !unreadFirst && !searching && including.empty();
    SQLConditions where = scopeClause(db, in);
    const SQLConditions scope = where;
    if (!heads && in.kind() == MailboxScope::Kind::everywhere && !including.empty()) {
      where.conditions = conditions::roleExclusion(including);
    }
    if (category) {
      where.conditions.emplace_back(
          "COALESCE((SELECT category FROM classification WHERE messageId = m.id), 'primary') = ?");
      where.arguments.append(rawValue(*category));
    }
    if (!also.empty()) where.conditions.push_back(also);
    // Threaded lists newest first are gathered from their scoped locations (below); a search's
    // free terms are then read once as sets of messages instead of as conditions.
    const bool newestFirst = threaded && sort == MessageSort::date && !ascending && !unreadFirst;
    // Flat lists newest first read a search's terms as sets too, and walk the scope in the
    // list's own order while the matches are many.
    const bool flatNewestFirst = !threaded && sort == MessageSort::date && !ascending && !unreadFirst;
    std::optional<TermMatches> terms;
    if (!heads && searching) {
      SearchQuery rest = *matching;
      if (newestFirst || flatNewestFirst) {
        terms = TermMatches::read(db, *matching);
        rest.terms.clear();
        rest.excluded.clear();
      }
      SQLConditions search = searchClause(rest);
      for (auto& condition : search.conditions) where.conditions.push_back(std::move(condition));
      for (const auto& value : search.arguments.values()) where.arguments.appendValue(value);
    }
    // A flat page newest first of a scope holding at least one message in 32 of the store is
    // found by walking the messages newest first. The store keeps no statistics for the
    // planner, which would otherwise read every location of the scope's mailboxes and sort
    // them all for the page (1.6 s for the first 1,000 rows of a unified inbox of 555,000
    // locations, against 5 ms). `narrowed`: the rows are those of a condition more than the
    // scope's (not one marked with a leading +, which reads unread or read locations alike
    // dense), which may be few.
    auto flatFrom = [&](bool narrowed) {
      if (!flatNewestFirst || limit < 0 || category || unreadOrKept || narrowed) return locationsFirst;
      const auto counts = walkableScopeCounts(db, in);
      if (!counts || counts->total * 32 < db.fetchInt64("SELECT MAX(id) FROM message").value_or(0))
        return locationsFirst;
      return datesFirst;
    };
    if (flatNewestFirst && terms)
      return flatSearch(db, where, *terms, unreadOrKept, limit, flatFrom(where.conditions != scope.conditions));
    if (!newestFirst) {
      Arguments arguments = where.arguments;
      arguments.append(limit);
      const std::string_view from = flatFrom(!also.empty() && also.front() != '+');
      return fetchRecords<MessageSummary>(db,
                                          listStatement(heads, threaded, unreadFirst, sort, ascending, unreadOrKept,
                                                        joined(where.conditions), from, ordered || threaded),
                                          arguments);
    }
    // A mailbox, a role or everywhere with nothing else asked reads its kept conversations.
    if (!terms && !category && !gathersWhole_ && where.conditions == scope.conditions &&
        where.arguments.values() == scope.arguments.values())
      if (const auto mailboxes = summarizedMailboxes(db, in, unreadOrKept.has_value()))
        return summarizedRows(db, *mailboxes, in.kind() == MailboxScope::Kind::role ? 2 : 1, scope, heads, unreadOrKept,
                              limit);
    MessageFilter keep;
    if (terms) keep = [&](std::int64_t id) { return terms->contains(id); };
    const std::int64_t messageCount = db.fetchInt64("SELECT MAX(id) FROM message").value_or(0);
    auto whole = [&] {
      Conversations conversations;
      if (const auto matched = terms ? terms->all() : std::nullopt) {
        // Only the matching messages' locations are read.
        SQLConditions restricted = where;
        restricted.conditions.emplace_back("m.id IN (SELECT value FROM json_each(?))");
        restricted.arguments.append(jsonIntegers(*matched));
        gatherConversations(db, restricted, messagesFirst, unreadOrKept, conversations);
      } else if (!terms && !category && !walkableScopeCounts(db, in) && where.conditions == scope.conditions &&
                 where.arguments.values() == scope.arguments.values()) {
        // The locations kept since the last write hold what the conversations are gathered
        // from, when no write began since the mark was taken (this transaction then reads
        // the store as they were read).
        const auto scoped = dbWriter().writeMark() == mark ? scopedBefore(mark, scope) : nullptr;
        if (scoped) {
          for (const ScopedLocations::Location& l : scoped->locations) {
            GatheredLocation g;
            static_cast<ScopedLocations::Location&>(g) = l;
            g.date = scoped->date(l);
            g.sender = scoped->sender(l);
            addLocation(conversations, g, unreadOrKept);
          }
        } else {
          // The whole scope is read: its locations are kept for its counts and later lists.
          auto read = std::make_shared<ScopedLocations>();
          read->conditions = joined(scope.conditions);
          read->arguments = scope.arguments.values();
          read->mark = mark;
          bool tooMany = false;
          gatherConversations(db, where, locationsFirst, unreadOrKept, conversations, {},
                              [&](const GatheredLocation& g) {
                                // A scope too large to keep is not copied.
                                if (tooMany || read->locations.size() == mostScopedLocations) {
                                  tooMany = true;
                                  return;
                                }
                                read->add(g, g.date, g.sender);
                              });
          if (!tooMany) {
            read->finish();
            keepScoped(std::move(read));
          }
        }
      } else {
        gatherConversations(db, where, locationsFirst, unreadOrKept, conversations, keep);
      }
      return conversationRows(db, conversations, heads, unreadOrKept, limit);
    };
    if (limit < 0) return whole();
    // No page holds more conversations than there are messages; the estimates below multiply
    // the limit.
    limit = std::min(limit, messageCount + 1);
    // The matches are gathered whole when they are few.
    if (terms && terms->fewForPage(limit, messageCount)) return whole();

    // The first page of a large scope: the conversations that can be on it are found by
    // walking the scope newest first and gathered as they are found, each from its own
    // locations. Every conversation whose head is newer than the last date walked is among
    // them, so once enough of them qualify (or the walk took the whole scope) the page is the
    // page of the whole scope.
    const auto counts = walkableScopeCounts(db, in);
    const std::optional<std::int64_t> size = counts ? std::optional<std::int64_t>(counts->total) : std::nullopt;
    // The conversations of the scoped kept locations.
    auto keptThreads = [&] {
      std::set<std::int64_t> threads;
      if (!unreadOrKept->empty()) {
        SQLConditions keptRows = where;
        keptRows.conditions.emplace_back("l.id IN (SELECT value FROM json_each(?))");
        keptRows.arguments.append(jsonIntegers(*unreadOrKept));
        addThreadsOf(db, keptRows, keep, threads);
      }
      return threads;
    };
    // When only unread or kept conversations are listed and few locations are unread, the
    // conversations that can qualify are those of the unread and the kept locations: they
    // are gathered alone when that reads fewer rows than the scope whole, or than a walk
    // that would pass over many read conversations to fill the page.
    auto fewCandidates = [&](std::int64_t walked) {
      if (!unreadOrKept || !counts) return false;
      const std::int64_t candidates = counts->unread + static_cast<std::int64_t>(unreadOrKept->size());
      return candidates * 4 < counts->total && candidates * 2 < walked;
    };
    auto candidates = [&] {
      std::set<std::int64_t> threads = keptThreads();
      SQLConditions unread = where;
      unread.conditions.emplace_back("l.isSeen = 0");
      addThreadsOf(db, unread, keep, threads);
      Conversations conversations;
      gatherThreads(db, where, threads, unreadOrKept, conversations, keep);
      return conversationRows(db, conversations, heads, unreadOrKept, limit);
    };
    // The walk passes over about total / unread locations for each qualifying conversation.
    if (counts && fewCandidates(limit * counts->total / std::max<std::int64_t>(counts->unread, 1))) return candidates();
    // A mailbox or a role with nothing else asked is walked through the kept order of its
    // mailboxes, which holds its own locations only.
    std::optional<std::vector<std::int64_t>> mailboxes;
    if (!searching && !category) {
      if (in.kind() == MailboxScope::Kind::mailbox)
        mailboxes = std::vector<std::int64_t>{in.id()};
      else if (in.kind() == MailboxScope::Kind::role)
        mailboxes = db.fetchInt64s("SELECT id FROM mailbox WHERE role = ? ORDER BY id",
                                   {toSQL(std::string(rawValue(in.mailboxRole())))});
    }
    // Small scopes are gathered whole; so are sparse ones walked through every message,
    // where the walk would read many messages of other scopes for each one of its own.
    if (!size || *size < 2 * limit || (!mailboxes && *size * 32 < messageCount)) return whole();
    ConversationWalk walk = mailboxes ? ConversationWalk(db, where, *mailboxes) : ConversationWalk(db, where, keep);
    // A search walks on only as far as its matches, dense among the newest messages, should
    // fill the page; past that they lie in few conversations, and are gathered whole.
    if (keep) walk.readAtMost(64 * limit + 1024);
    Conversations conversations;
    // When only unread or kept conversations are listed (and every scoped location counts),
    // a conversation the walk finds is gathered only when it can qualify: when it holds a
    // kept location or an unread one. A walk of whole mailboxes tells them in walk order by
    // the kept unread conversations of its mailboxes, and counts only them.
    std::optional<std::set<std::int64_t>> kept;
    if (unreadOrKept && !keep) kept = keptThreads();
    const bool countsCandidates = kept && mailboxes;
    if (countsCandidates) {
      std::string boxes;
      for (std::int64_t box : *mailboxes) {
        if (!boxes.empty()) boxes += ',';
        boxes += std::to_string(box);
      }
      const std::string unreadOf =
          "SELECT DISTINCT u.threadId FROM json_each(?) j\n"
          "CROSS JOIN unreadConversation u ON u.threadId = j.value\n"
          "WHERE +u.mailboxId IN (" +
          boxes + ")";
      auto test = [&db, &kept, unreadOf](const std::vector<std::int64_t>& threads, std::set<std::int64_t>& passed) {
        for (std::int64_t thread : threads)
          if (kept->contains(thread)) passed.insert(thread);
        db.forEach(unreadOf, {jsonIntegers(threads)}, [&](const Row& row) { passed.insert(row.int64(0)); });
      };
      walk.countOnly(test, static_cast<std::size_t>(*size) / 2);
    }
    std::size_t wanted = static_cast<std::size_t>(limit);
    while (true) {
      walk.reach(wanted);
      // A walk that took most of the scope costs more than gathering it whole.
      if (walk.gaveUp() || (!walk.exhausted() && walk.threads().size() * 2 > static_cast<std::size_t>(*size)))
        return fewCandidates(*size) ? candidates() : whole();
      std::set<std::int64_t> found = walk.takeNew();
      if (kept && !countsCandidates) {
        // Only the conversations that can qualify.
        std::set<std::int64_t> open;
        for (auto it = found.begin(); it != found.end();) {
          if (kept->contains(*it)) {
            ++it;
          } else {
            open.insert(*it);
            it = found.erase(it);
          }
        }
        found.merge(threadsWithUnread(db, where, open));
      }
      gatherThreads(db, where, found, unreadOrKept, conversations, keep, &walk.gathered());
      std::size_t qualifying = 0;
      for (const auto& [thread, c] : conversations) qualifying += c.qualifies(heads, unreadOrKept) ? 1 : 0;
      if (walk.exhausted() || qualifying >= static_cast<std::size_t>(limit))
        return conversationRows(db, conversations, heads, unreadOrKept, limit, &walk.gathered());
      // Walk on as far as the share of qualifying conversations so far suggests.
      const std::size_t known = walk.counted();
      const std::size_t missing = static_cast<std::size_t>(limit) - qualifying;
      wanted = known + std::min(known * 8, missing * (known + 1) / (qualifying + 1) * 5 / 4 + 16);
      // When that is most of the scope, gathering it whole is cheaper than walking it.
      if (wanted * 2 > static_cast<std::size_t>(*size)) return fewCandidates(*size) ? candidates() : whole();
    }
  };
  return dbWriter().read([&](Database& db) {
    if (!threaded && sort == MessageSort::date && !ascending && unreadFirst && !searching && !category && limit >= 0) {
      // Unread locations first, newest first: the unread ones newest first, then, when they do
      // not fill the page, the read ones (of a list of the unread or kept ones, the kept ones)
      // newest first. The unread ones are found by walking the scope newest first when they are
      // dense enough for the page to be found among few locations, else through the index of
      // unread locations.
      const auto counts = walkableScopeCounts(db, in);
      if (counts) {
        std::vector<MessageSummary> rows;
        if (counts->unread > 0 && limit > 0) {
          const std::int64_t walked = limit >= counts->unread ? counts->total : limit * counts->total / counts->unread;
          const bool dense = walked < 4 * counts->unread;
          std::optional<std::vector<MessageSummary>> kept;
          if (dense && in.kind() != MailboxScope::Kind::everywhere) kept = unreadThroughOrder(db, in, limit, list);
          if (kept)
            rows = std::move(*kept);
          else
            rows = list(db, false, std::nullopt, limit, dense ? "+l.isSeen = 0" : "l.isSeen = 0");
        }
        const std::int64_t missing = limit - static_cast<std::int64_t>(rows.size());
        if (missing == 0 || (unreadOrKept && unreadOrKept->empty())) return rows;
        std::string read = "+l.isSeen <> 0";
        if (unreadOrKept) read = "l.id IN (" + keptList(*unreadOrKept) + ") AND " + read;
        for (MessageSummary& row : list(db, false, std::nullopt, missing, read)) rows.push_back(std::move(row));
        return rows;
      }
    }
    if (!threaded || sort != MessageSort::date || ascending || !unreadFirst)
      return list(db, unreadFirst, unreadOrKept, limit);
    // Unread first, newest first: the unread conversations newest first (the list of only the
    // unread ones, with nothing kept), then, when they do not fill the page, the read ones
    // newest first. A read conversation stays in a list of the unread or kept ones when its
    // head is kept; the newest-first list keeps one holding a kept location anywhere, at most
    // one more conversation for each kept location, so it is asked for that many more rows.
    const std::optional<std::set<std::int64_t>> nothingKept = std::set<std::int64_t>{};
    std::vector<MessageSummary> rows = list(db, false, nothingKept, limit);
    if (limit >= 0 && static_cast<std::int64_t>(rows.size()) >= limit) return rows;
    const auto extra = static_cast<std::int64_t>(unreadOrKept ? unreadOrKept->size() : 0);
    const std::int64_t more =
        limit < 0 || limit > std::numeric_limits<std::int64_t>::max() - extra ? limit : limit + extra;
    for (MessageSummary& row : list(db, false, unreadOrKept, more)) {
      if (limit >= 0 && static_cast<std::int64_t>(rows.size()) >= limit) break;
      if (row.isSeen && (!unreadOrKept || unreadOrKept->contains(row.id))) rows.push_back(std::move(row));
    }
    return rows;
  });
}

}  // namespace quenvale
