// The message list and the counts against the statements they were first written with, row by
// row, on generated stores of three shapes: every scope kind that has a faster form, every sort
// and direction, unread first, categories, trash and junk inclusion, kept rows, searches (with
// the attachment-name fall-back), and page sizes small enough that the list walks the scope.
// The counts are compared again after every kind of write that moves a location.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <limits>
#include <tuple>

#include "core/store/conversation_summary.hpp"
#include "core/store/tests/reads/generated_store.hpp"
#include "core/store/tests/reads/kept_tables.hpp"
#include "core/store/tests/reads/reference_forms.hpp"

namespace quenvale::testing {
namespace {

/// Counts the statements of the connection that walk the message list newest first (through
/// every message, or through the kept order of a scope's mailboxes), to make sure the
/// comparisons reach both walks and not only the whole-scope statement.
struct WalkCounter {
  static int callback(unsigned, void* context, void*, void* sql) {
    auto* self = static_cast<WalkCounter*>(context);
    const std::string_view text = sql ? static_cast<const char*>(sql) : "";
    if (text.find("INDEXED BY message_on_date_thread") != std::string_view::npos) ++self->walks;
    if (text.find("FROM locationOrder WHERE mailboxId") != std::string_view::npos) ++self->orderedWalks;
    if (text.find("CROSS JOIN unreadConversation") != std::string_view::npos) ++self->unreadLookUps;
    if (text.find("FROM conversationSummary s ") != std::string_view::npos) ++self->summaryReads;
    return 0;
  }
  int walks = 0;
  int orderedWalks = 0;
  int unreadLookUps = 0;  // walks of unread or kept conversations that tell them by the kept table
  int summaryReads = 0;   // lists read from the kept conversations
};

struct ListCase {
  MailboxScope scope;
  std::optional<SearchQuery> matching;
  bool threaded;
  bool unreadFirst;
  std::optional<MailCategory> category;
  MessageSort sort;
  bool ascending;
  std::set<MailboxRole> including;
  std::optional<std::set<std::int64_t>> kept;
  std::int64_t limit;

  /// The list as the store reads it, and as the statements it was first written with read it.
  std::vector<MessageSummary> run(AppDatabase& store) const {
    return store.messages(scope, matching, threaded, unreadFirst, category, sort, ascending, including, kept, limit);
  }
  std::vector<MessageSummary> expected(AppDatabase& store) const {
    return reference::referenceMessages(store.dbWriter(), scope, matching, threaded, unreadFirst, category, sort,
                                        ascending, including, kept, limit);
  }

  std::string describe() const {
    return "scope " + std::to_string(static_cast<int>(scope.kind())) + " threaded " + std::to_string(threaded) +
           " unreadFirst " + std::to_string(unreadFirst) + " category " +
           (category ? std::string(rawValue(*category)) : "-") + " sort " + std::to_string(static_cast<int>(sort)) +
           " ascending " + std::to_string(ascending) + " including " + std::to_string(including.size()) + " kept " +
           (kept ? std::to_string(kept->size()) : "-") + " search " + (matching ? "yes" : "no") + " limit " +
           std::to_string(limit);
  }
};

/// Traces the statements of the store's reading connection while it lives.
class ConnectionTrace {
 public:
  using Callback = int (*)(unsigned, void*, void*, void*);
  ConnectionTrace(AppDatabase& store, unsigned mask, Callback callback, void* context) : store_(store) {
    store_.dbWriter().read([&](Database& db) { return sqlite3_trace_v2(db.handle(), mask, callback, context); });
  }
  ~ConnectionTrace() {
    store_.dbWriter().read([](Database& db) { return sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr); });
  }
  ConnectionTrace(const ConnectionTrace&) = delete;
  ConnectionTrace& operator=(const ConnectionTrace&) = delete;

 private:
  AppDatabase& store_;
};

/// A store large enough that a walk can give up long before its oldest messages.
const StoreShape manyShortConversations{
    "one account, many short conversations", "manyShortConversations", 66, 1, 700, 4, 5, 30, 5, 0, 0, 10, false};

/// The comparisons over generated stores run once per store shape, each a test of its own.
class FastReadsOfShape : public ::testing::TestWithParam<StoreShape> {};
INSTANTIATE_TEST_SUITE_P(Shapes, FastReadsOfShape, ::testing::ValuesIn(storeShapes()), shapeKey);

SearchQuery terms(std::vector<std::string> words, std::vector<std::string> excluded = {}) {
  SearchQuery q;
  for (auto& w : words) q.terms.push_back({w, false});
  for (auto& w : excluded) q.excluded.push_back({w, false});
  return q;
}

std::vector<MailboxScope> scopesOf(const GeneratedStore& g) {
  std::vector<MailboxScope> scopes = {MailboxScope::role(MailboxRole::inbox),
                                      MailboxScope::role(MailboxRole::trash),
                                      MailboxScope::role(MailboxRole::sent),
                                      MailboxScope::everywhere(),
                                      MailboxScope::flagged(),
                                      MailboxScope::unread()};
  for (std::int64_t box : g.mailboxIds()) scopes.push_back(MailboxScope::mailbox(box));
  return scopes;
}

TEST_P(FastReadsOfShape, ListsMatchTheWholeScopeStatementsRowByRow) {
  const StoreShape& shape = GetParam();
  GeneratedStore g(shape);
  AppDatabase& store = *g.store;
  WalkCounter counter;

  // Kept rows as the application passes them: some read locations of the list shown before.
  std::set<std::int64_t> kept;
  const auto locations = g.locationIds();
  for (std::size_t i = 0; i < locations.size(); i += 5) kept.insert(locations[i]);

  std::mt19937 rng(shape.seed);
  std::vector<ListCase> cases;
  // Newest first, threaded: the lists that walk, over every scope, both statements, each
  // kept rule, categories and page sizes from one row to the whole scope.
  for (const MailboxScope& scope : scopesOf(g))
    for (std::set<MailboxRole> including : {std::set<MailboxRole>{}, std::set<MailboxRole>{MailboxRole::trash}})
      for (const auto& keptRows :
           {std::optional<std::set<std::int64_t>>{}, std::optional<std::set<std::int64_t>>{std::set<std::int64_t>{}},
            std::optional<std::set<std::int64_t>>{kept}})
        for (std::int64_t limit : {0, 1, 3, 8, -1})
          cases.push_back({scope, std::nullopt, true, false,
                           rng() % 4 == 0 ? std::optional<MailCategory>(MailCategory::primary) : std::nullopt,
                           MessageSort::date, false, including, keptRows, limit});
  // Searches newest first, threaded and flat, which walk the scope when their matches are many.
  for (const MailboxScope& scope : {MailboxScope::everywhere(), MailboxScope::role(MailboxRole::inbox)})
    for (const auto& search : {terms({GeneratedStore::commonWord}), terms({GeneratedStore::attachmentWord}),
                               terms({"topic"}, {GeneratedStore::commonWord}), terms({}, {"topic"}), terms({"xl"}),
                               terms({"ANNUAL-Budg"}), terms({GeneratedStore::rareWord})})
      for (const auto& keptRows :
           {std::optional<std::set<std::int64_t>>{}, std::optional<std::set<std::int64_t>>{kept}})
        for (bool threaded : {true, false})
          for (std::int64_t limit : {1, 2, 5, 75, -1})
            cases.push_back(
                {scope, search, threaded, false, std::nullopt, MessageSort::date, false, {}, keptRows, limit});
  // Kept rows with unread first, every sort and direction, threaded and flat.
  for (const MailboxScope& scope :
       {MailboxScope::role(MailboxRole::inbox), MailboxScope::mailbox(g.accounts.front().inbox)})
    for (MessageSort sort : allMessageSorts)
      for (bool ascending : {false, true})
        for (bool threaded : {true, false})
          for (std::int64_t limit : {1, 8})
            cases.push_back({scope, std::nullopt, threaded, true, std::nullopt, sort, ascending, {}, kept, limit});
  // Everything else, drawn at random: other sorts and directions, unread first, flat lists,
  // searches, inclusion of trash and junk in everywhere.
  const std::vector<std::optional<SearchQuery>> searches = {std::nullopt,
                                                            SearchQuery{},
                                                            terms({GeneratedStore::commonWord}),
                                                            terms({GeneratedStore::rareWord}),
                                                            terms({GeneratedStore::attachmentWord}),
                                                            terms({"topic"}, {GeneratedStore::commonWord})};
  const std::vector<std::set<MailboxRole>> inclusions = {
      {}, {MailboxRole::trash}, {MailboxRole::junk}, {MailboxRole::trash, MailboxRole::junk}};
  const auto scopes = scopesOf(g);
  for (int i = 0; i < 250; ++i) {
    ListCase c{scopes[rng() % scopes.size()],
               searches[rng() % searches.size()],
               rng() % 4 != 0,
               rng() % 3 == 0,
               rng() % 3 == 0 ? std::optional<MailCategory>(static_cast<MailCategory>(rng() % 4)) : std::nullopt,
               static_cast<MessageSort>(rng() % 3),
               rng() % 3 == 0,
               inclusions[rng() % inclusions.size()],
               rng() % 3 == 0 ? std::optional<std::set<std::int64_t>>(kept) : std::nullopt,
               std::int64_t{1} + static_cast<std::int64_t>(rng() % 30)};
    cases.push_back(c);
  }

  const ConnectionTrace trace(store, SQLITE_TRACE_STMT, &WalkCounter::callback, &counter);
  // Each case from the kept conversations where the scope has them, and again gathered from the
  // locations as before (which reaches both walks).
  for (const bool whole : {false, true}) {
    store.gatherConversationsWhole(whole);
    for (const ListCase& c : cases) {
      auto fast = c.run(store);
      ASSERT_EQ(fast, c.expected(store)) << c.describe() << (whole ? ", gathered" : "");
    }
  }
  store.gatherConversationsWhole(false);
  EXPECT_GT(counter.walks, 50);
  EXPECT_GT(counter.orderedWalks, 50);
  EXPECT_GT(counter.unreadLookUps, 5);
  EXPECT_GT(counter.summaryReads, 50);
}

/// Counts the statements of the connection whose text holds `needle`.
struct StatementCounter {
  const char* needle;
  int seen = 0;
  static int callback(unsigned, void* context, void*, void* sql) {
    auto* self = static_cast<StatementCounter*>(context);
    const char* text = static_cast<const char*>(sql);
    if (text && std::string_view(text).find(self->needle) != std::string_view::npos) ++self->seen;
    return 0;
  }
};

/// A limit far beyond any store (the largest one SQLite takes).
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

TEST_P(FastReadsOfShape, UnreadOrKeptListsOfAMostlyReadStoreMatchRowByRow) {
  GeneratedStore g(GetParam());
  AppDatabase& store = *g.store;
  // A few unread locations spread over a store read otherwise, so that the lists of unread or
  // kept conversations gather only the conversations of those locations.
  const auto locations = g.locationIds();
  std::vector<std::int64_t> read, unread;
  std::set<std::int64_t> fewKept, readKept;
  for (std::size_t i = 0; i < locations.size(); ++i) {
    (i % 31 == 7 ? unread : read).push_back(locations[i]);
    if (i % 53 == 11) fewKept.insert(locations[i]);
    if (i % 17 == 5 && i % 31 != 7) readKept.insert(locations[i]);
  }
  store.setSeen(true, read);
  store.setSeen(false, unread);

  StatementCounter counter{"SELECT l.messageId, COALESCE(m.threadId, m.id) FROM"};
  const ConnectionTrace trace(store, SQLITE_TRACE_STMT, &StatementCounter::callback, &counter);
  for (const MailboxScope& scope : scopesOf(g))
    for (std::set<MailboxRole> including : {std::set<MailboxRole>{}, std::set<MailboxRole>{MailboxRole::trash}})
      for (const auto& kept : {std::set<std::int64_t>{}, fewKept, readKept})
        for (auto category : {std::optional<MailCategory>{}, std::optional<MailCategory>{MailCategory::primary}})
          for (std::int64_t limit : {std::int64_t{1}, std::int64_t{2}, std::int64_t{5}, std::int64_t{13}, kNoLimit}) {
            const ListCase c{scope, std::nullopt, true, false, category, MessageSort::date,
                             false, including,    kept, limit};
            auto fast = c.run(store);
            ASSERT_EQ(fast, c.expected(store)) << c.describe();
          }
  EXPECT_GT(counter.seen, 20);
}

TEST_P(FastReadsOfShape, UnreadFirstListsMatchRowByRowAsTheStoreIsReadAndWritten) {
  const StoreShape& shape = GetParam();
  GeneratedStore g(shape);
  AppDatabase& store = *g.store;
  const auto locations = g.locationIds();
  std::set<std::int64_t> kept;
  for (std::size_t i = 0; i < locations.size(); i += 7) kept.insert(locations[i]);

  // The store's own list must never fall back to ranking the whole scope by read state.
  struct RankedCounter {
    bool on = false;
    int seen = 0;
    static int callback(unsigned, void* context, void*, void* sql) {
      auto* self = static_cast<RankedCounter*>(context);
      const char* text = static_cast<const char*>(sql);
      if (self->on && text &&
          (std::string_view(text).find("allSeen ASC") != std::string_view::npos ||
           std::string_view(text).find("l.isSeen ASC") != std::string_view::npos))
        ++self->seen;
      return 0;
    }
  } ranked;
  const ConnectionTrace trace(store, SQLITE_TRACE_STMT, &RankedCounter::callback, &ranked);
  std::mt19937 rng(shape.seed);
  auto check = [&](const ListCase& c) {
    // The flat list of a scope without kept counts (flagged, unread) is the statement itself.
    ranked.on = c.threaded || c.scope.kind() == MailboxScope::Kind::mailbox ||
                c.scope.kind() == MailboxScope::Kind::role || c.scope.kind() == MailboxScope::Kind::everywhere;
    auto fast = c.run(store);
    ranked.on = false;
    ASSERT_EQ(fast, c.expected(store)) << c.describe();
  };
  auto expectSame = [&](const std::string& after) {
    SCOPED_TRACE(after);
    // Every scope, each kept rule, pages from one row to all; the ranked form (trash included)
    // and categories drawn at random.
    for (const MailboxScope& scope : scopesOf(g))
      for (const auto& keptRows :
           {std::optional<std::set<std::int64_t>>{}, std::optional<std::set<std::int64_t>>{std::set<std::int64_t>{}},
            std::optional<std::set<std::int64_t>>{kept}})
        for (std::int64_t limit : {std::int64_t{1}, std::int64_t{4}, std::int64_t{13}, kNoLimit}) {
          const ListCase c{scope,
                           std::nullopt,
                           true,
                           true,
                           rng() % 4 == 0 ? std::optional<MailCategory>(MailCategory::primary) : std::nullopt,
                           MessageSort::date,
                           false,
                           rng() % 3 == 0 ? std::set<MailboxRole>{MailboxRole::trash} : std::set<MailboxRole>{},
                           keptRows,
                           limit};
          check(c);
          // The flat list, one row per location: copies of one message come by location id.
          check(
              {scope, std::nullopt, false, true, std::nullopt, MessageSort::date, false, c.including, keptRows, limit});
        }
    // Searches, whose matches the newest-first lists read as sets.
    for (const MailboxScope& scope : {MailboxScope::everywhere(), MailboxScope::role(MailboxRole::inbox)})
      for (const auto& search : {terms({GeneratedStore::commonWord}), terms({"topic"}, {GeneratedStore::commonWord}),
                                 terms({GeneratedStore::rareWord})})
        for (const auto& keptRows :
             {std::optional<std::set<std::int64_t>>{}, std::optional<std::set<std::int64_t>>{std::set<std::int64_t>{}},
              std::optional<std::set<std::int64_t>>{kept}})
          for (std::int64_t limit : {1, 5, -1}) {
            check({scope, search, true, true, std::nullopt, MessageSort::date, false, {}, keptRows, limit});
          }
  };
  expectSame("generated");
  // Mostly read: the unread conversations fill only the head of a page, the read ones the rest.
  std::vector<std::int64_t> read, unread;
  for (std::size_t i = 0; i < locations.size(); ++i) (i % 23 == 4 ? unread : read).push_back(locations[i]);
  store.setSeen(true, read);
  store.setSeen(false, unread);
  expectSame("mostly read");
  store.setSeen(true, unread);
  expectSame("all read");
  std::vector<std::int64_t> some;
  for (std::size_t i = 0; i < locations.size(); i += 3) some.push_back(locations[i]);
  store.setSeen(false, some);
  store.move(std::vector<std::int64_t>(some.begin(), some.begin() + static_cast<long>(some.size() / 4)),
             MailboxRole::trash);
  store.dbWriter().write([](Database& db) {
    db.execute("UPDATE message SET date = '2031-01-01 00:00:00.000' WHERE id % 9 = 0");
    db.execute("DELETE FROM message WHERE id IN (SELECT id FROM message ORDER BY id DESC LIMIT 10)");
  });
  expectSame("partly unread, moved, redated and deleted");
  EXPECT_EQ(ranked.seen, 0);
}

TEST(FastReads, AFlatUnreadFirstPageOfARoleWhoseNewestUnreadLieInOneMailboxIsThatMailboxsNewest) {
  // Two inboxes with as many unread locations each: those of the first are the newest of the
  // role, those of the second all older, so the page is the first inbox's alone, more of its rows
  // than its share of the unread ones.
  const StoreShape shape{
      "two accounts, many short conversations", "twoInboxes", 77, 2, 700, 3, 0, 0, 10, 0, 0, 10, false};
  GeneratedStore g(shape);
  AppDatabase& store = *g.store;
  const std::int64_t first = g.accounts[0].inbox, second = g.accounts[1].inbox;
  const auto newestFirst = [&](std::int64_t mailbox, const std::string& before) {
    return store.dbWriter().read([&](Database& db) {
      return db.fetchInt64s(
          "SELECT l.id FROM messageLocation l JOIN message m ON m.id = l.messageId\n"
          "WHERE l.mailboxId = ? AND m.date < ? ORDER BY m.date DESC, l.id DESC",
          {mailbox, before});
    });
  };
  std::vector<std::int64_t> all = newestFirst(first, "9999-12-31");
  const std::vector<std::int64_t> others = newestFirst(second, "9999-12-31");
  all.insert(all.end(), others.begin(), others.end());
  store.setSeen(true, all);
  std::vector<std::int64_t> newest = newestFirst(first, "9999-12-31");
  ASSERT_GE(newest.size(), 160u);
  newest.resize(120);
  const std::string oldestNewDate = store.dbWriter().read([&](Database& db) {
    return *db.fetchText("SELECT m.date FROM messageLocation l JOIN message m ON m.id = l.messageId WHERE l.id = ?",
                         {newest.back()});
  });
  std::vector<std::int64_t> older = newestFirst(second, oldestNewDate);
  ASSERT_GE(older.size(), 120u);
  older.resize(120);
  store.setSeen(false, newest);
  store.setSeen(false, older);
  for (std::int64_t limit : {50, 100, 150, 300}) {
    const ListCase c{MailboxScope::role(MailboxRole::inbox),
                     std::nullopt,
                     false,
                     true,
                     std::nullopt,
                     MessageSort::date,
                     false,
                     {},
                     std::nullopt,
                     limit};
    ASSERT_EQ(c.run(store), c.expected(store)) << c.describe();
  }
}

/// Keeps the text of every statement of the connection that reads a flat list's columns from
/// its scope (not from a search's few matches, which are sorted).
struct FlatListStatements {
  std::set<std::string> seen;
  static int callback(unsigned, void* context, void* statement, void*) {
    const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (text && std::string_view(text).find(", 1 AS threadCount\nFROM ") != std::string_view::npos &&
        std::string_view(text).find("json_each") == std::string_view::npos)
      static_cast<FlatListStatements*>(context)->seen.insert(text);
    return 0;
  }
};

TEST_P(FastReadsOfShape, FlatPagesNewestFirstOfLargeScopesAreNotSortedWholeAndMatchRowByRow) {
  // The store keeps no statistics for SQLite's planner, which then reads a flat page newest
  // first of a large scope by reading every location of its mailboxes and sorting them all.
  GeneratedStore g(GetParam());
  AppDatabase& store = *g.store;
  // As generated, then with every location unread (unread first then walks the unread ones).
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) store.setSeen(false, g.locationIds());
    for (const MailboxScope& scope : scopesOf(g))
      for (const auto& search : {std::optional<SearchQuery>{}, std::optional(terms({GeneratedStore::commonWord}))})
        for (bool unreadFirst : {false, true})
          for (std::int64_t limit : {1, 5, 40}) {
            const ListCase c{scope, search, false,        unreadFirst, std::nullopt, MessageSort::date,
                             false, {},     std::nullopt, limit};
            ASSERT_EQ(c.run(store), c.expected(store)) << c.describe() << " pass " << pass;
          }
  }
  FlatListStatements flat;
  {
    const ConnectionTrace trace(store, SQLITE_TRACE_STMT, &FlatListStatements::callback, &flat);
    for (const MailboxScope& scope : {MailboxScope::role(MailboxRole::inbox), MailboxScope::everywhere()}) {
      for (bool unreadFirst : {false, true})
        store.messages(scope, std::nullopt, false, unreadFirst, std::nullopt, MessageSort::date, false, {},
                       std::nullopt, 5);
      store.messages(scope, terms({GeneratedStore::commonWord}), false, false, std::nullopt, MessageSort::date, false,
                     {}, std::nullopt, 5);
    }
  }
  ASSERT_FALSE(flat.seen.empty());
  store.dbWriter().read([&](Database& db) {
    for (const std::string& sql : flat.seen) {
      // The plan of the statement as written (its parameters unbound).
      sqlite3_stmt* plan = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db.handle(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &plan, nullptr), SQLITE_OK)
          << sql;
      while (sqlite3_step(plan) == SQLITE_ROW) {
        const std::string step = reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
        EXPECT_EQ(step.find("TEMP B-TREE FOR ORDER BY"), std::string::npos) << step << " in: " << sql;
        EXPECT_EQ(step.find("(mailboxId=?)"), std::string::npos) << step << " in: " << sql;
      }
      sqlite3_finalize(plan);
    }
  });
}

TEST_P(FastReadsOfShape, WalksThroughLongRunsOfEqualDatesMatchRowByRow) {
  GeneratedStore g(GetParam());
  AppDatabase& store = *g.store;
  // Runs of a hundred messages and more with one date, longer than the steps of a walk, so that steps
  // end inside a run.
  store.dbWriter().write([](Database& db) {
    db.execute(
        "UPDATE message SET date = (SELECT MIN(date) FROM message o WHERE o.id / 120 = message.id / 120) "
        "WHERE id % 7 != 0");
  });
  for (const MailboxScope& scope : {MailboxScope::everywhere(), MailboxScope::role(MailboxRole::inbox)})
    for (const auto& search : {std::optional<SearchQuery>{}, std::optional<SearchQuery>{terms({"topic"})},
                               std::optional<SearchQuery>{terms({GeneratedStore::commonWord})}})
      for (const auto& kept :
           {std::optional<std::set<std::int64_t>>{}, std::optional<std::set<std::int64_t>>{std::set<std::int64_t>{}}})
        for (std::int64_t limit : {1, 2, 4, 9}) {
          const ListCase c{scope, search, true, false, std::nullopt, MessageSort::date, false, {}, kept, limit};
          auto fast = c.run(store);
          ASSERT_EQ(fast, c.expected(store)) << c.describe();
        }
}

/// Sums the rows the walks through every message newest first ask for (their bound LIMIT).
struct WalkedRows {
  std::int64_t asked = 0;
  int walks = 0;
  int matchesGathered = 0;  // statements that gather the locations of every match
  static int callback(unsigned, void* context, void* statement, void* sql) {
    auto* self = static_cast<WalkedRows*>(context);
    const std::string_view text = sql ? static_cast<const char*>(sql) : "";
    if (text.starts_with("SELECT l.id, l.messageId, l.isSeen") &&
        text.find("m.id IN (SELECT value FROM json_each(?))") != std::string_view::npos)
      ++self->matchesGathered;
    if (text.find("INDEXED BY message_on_date_thread") == std::string_view::npos ||
        text.find("ORDER BY m.date DESC LIMIT ?") == std::string_view::npos)
      return 0;
    char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    const std::string_view full = expanded ? expanded : "";
    const auto at = full.rfind("LIMIT ");
    if (at != std::string_view::npos) self->asked += std::stoll(std::string(full.substr(at + 6)));
    ++self->walks;
    sqlite3_free(expanded);
    return 0;
  }
};

TEST(FastReads, ASearchWhoseMatchesCrowdIntoOneConversationStopsWalkingEarly) {
  GeneratedStore g(manyShortConversations);
  AppDatabase& store = *g.store;
  // The newest 300 messages join one conversation and hold a word; besides them only the 40
  // oldest messages hold it, so a walk newest first finds a second conversation only at the end.
  store.dbWriter().write([](Database& db) {
    db.execute(
        "UPDATE message SET subject = subject || ' zebra',\n"
        "    threadId = (SELECT COALESCE(threadId, id) FROM message ORDER BY date DESC, id DESC LIMIT 1)\n"
        "WHERE id IN (SELECT id FROM message ORDER BY date DESC, id DESC LIMIT 300)");
    db.execute(
        "UPDATE message SET subject = subject || ' zebra' WHERE id IN (SELECT id FROM message ORDER BY date, id LIMIT "
        "40)");
  });
  const std::int64_t messages =
      store.dbWriter().read([](Database& db) { return *db.fetchInt64("SELECT COUNT(*) FROM message"); });
  WalkedRows walked;
  const ConnectionTrace trace(store, SQLITE_TRACE_STMT, &WalkedRows::callback, &walked);
  for (std::int64_t limit : {2, 3}) {
    SCOPED_TRACE(limit);
    walked = {};
    const ListCase c{MailboxScope::everywhere(),
                     terms({"zebra"}),
                     true,
                     false,
                     std::nullopt,
                     MessageSort::date,
                     false,
                     {},
                     std::nullopt,
                     limit};
    auto fast = c.run(store);
    ASSERT_EQ(fast, c.expected(store)) << c.describe();
    ASSERT_EQ(fast.size(), static_cast<std::size_t>(limit));
    // The walk was tried, and gave up well before the end of the store for the matches
    // gathered whole.
    EXPECT_GT(walked.walks, 0);
    EXPECT_LE(walked.asked, 64 * limit + 1024);
    EXPECT_LT(walked.asked, messages - 40);
    EXPECT_GT(walked.matchesGathered, 0);
  }
}

TEST(FastReads, AWalkedSearchsHeadsKeepTheirSendersNamesMissingEmptyOrGiven) {
  GeneratedStore g(manyShortConversations);
  AppDatabase& store = *g.store;
  // Every other message holds a word; of those, a third have no sender's name and a third an
  // empty one, and some of their locations are answered.
  store.dbWriter().write([](Database& db) {
    db.execute("UPDATE message SET subject = subject || ' zebra' WHERE id % 2 = 0");
    db.execute("UPDATE message SET fromName = NULL WHERE id % 3 = 0");
    db.execute("UPDATE message SET fromName = '' WHERE id % 3 = 1");
    db.execute("UPDATE messageLocation SET isAnswered = 1 WHERE id % 4 = 0");
  });
  WalkedRows walked;
  const ConnectionTrace trace(store, SQLITE_TRACE_STMT, &WalkedRows::callback, &walked);
  for (std::int64_t limit : {1, 5, 20}) {
    walked = {};
    const ListCase c{MailboxScope::everywhere(),
                     terms({"zebra"}),
                     true,
                     false,
                     std::nullopt,
                     MessageSort::date,
                     false,
                     {},
                     std::nullopt,
                     limit};
    auto fast = c.run(store);
    ASSERT_EQ(fast, c.expected(store)) << c.describe();
    EXPECT_GT(walked.walks, 0) << c.describe();
  }
}

/// Counts the rows read from the full-text index newest first.
struct TermRowsRead {
  std::int64_t rows = 0;
  static int callback(unsigned, void* context, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql && std::string_view(sql).find("MATCH ? ORDER BY rowid DESC") != std::string_view::npos)
      ++static_cast<TermRowsRead*>(context)->rows;
    return 0;
  }
};

TEST(FastReads, AnOldMessageOfANewConversationIsLookedUpInsteadOfReadingDownToIt) {
  GeneratedStore g(manyShortConversations);
  AppDatabase& store = *g.store;
  // Every other message holds a word, and the oldest of them joins the newest conversation.
  store.dbWriter().write([](Database& db) {
    db.execute("UPDATE message SET subject = subject || ' zebra' WHERE id % 2 = 0");
    db.execute(
        "UPDATE message SET threadId = (SELECT COALESCE(threadId, id) FROM message ORDER BY date DESC, id DESC LIMIT "
        "1)\n"
        "WHERE id = (SELECT MIN(id) FROM message WHERE id % 2 = 0)");
  });
  const std::int64_t matches = store.dbWriter().read(
      [](Database& db) { return *db.fetchInt64("SELECT COUNT(*) FROM message WHERE id % 2 = 0"); });
  TermRowsRead read;
  const ConnectionTrace trace(store, SQLITE_TRACE_ROW, &TermRowsRead::callback, &read);
  const std::vector<std::pair<SearchQuery, std::int64_t>> searches = {
      {terms({"zebra"}), 1}, {terms({"zebra"}), 5}, {terms({"zebra"}, {"topic"}), 5}, {terms({"topic", "zebra"}), 5}};
  for (const auto& [search, limit] : searches) {
    read = {};
    const ListCase c{MailboxScope::everywhere(), search, true, false,        std::nullopt,
                     MessageSort::date,          false,  {},   std::nullopt, limit};
    auto fast = c.run(store);
    ASSERT_EQ(fast, c.expected(store)) << c.describe();
    if (search.excluded.empty() && search.terms.size() == 1) {
      // The newest conversation is on the page with its oldest message.
      ASSERT_FALSE(fast.empty());
      EXPECT_LT(read.rows, matches / 2) << c.describe();
    }
  }
}

/// Counts the statements of the connection that read every location of a scope by its
/// conditions (the list's gathering of a whole scope, the counts' reading of one).
struct WholeScopeReads {
  int seen = 0;
  static int callback(unsigned, void* context, void*, void* sql) {
    const std::string_view text = sql ? static_cast<const char*>(sql) : "";
    if (text.starts_with("SELECT l.id, l.messageId, l.isSeen, l.isFlagged, l.flagColor, m.date") &&
        (text.find("FROM messageLocation l JOIN message m") != std::string_view::npos ||
         text.find("FROM message m INDEXED BY message_on_date CROSS JOIN") != std::string_view::npos))
      ++static_cast<WholeScopeReads*>(context)->seen;
    return 0;
  }
};

TEST_P(FastReadsOfShape, ScopesReadWholeAreKeptUntilTheNextWriteAndMatchRowByRow) {
  GeneratedStore g(GetParam());
  AppDatabase& store = *g.store;
  using Condition = SmartCondition;
  // Smart mailboxes of unread mail only (counted whole by their unread count), of either of
  // two conditions, and of a subject word.
  for (const auto& [name, matchAll, conditions] :
       std::vector<std::tuple<std::string, bool, std::vector<SmartCondition>>>{
           {"Unread with an e",
            true,
            {Condition::make(Condition::Field::isUnread, Condition::Operator::contains, ""),
             Condition::make(Condition::Field::subject, Condition::Operator::contains, "e")}},
           {"Flagged or with attachments",
            false,
            {Condition::make(Condition::Field::isFlagged, Condition::Operator::contains, ""),
             Condition::make(Condition::Field::hasAttachment, Condition::Operator::contains, "")}},
           {"With an a", true, {Condition::make(Condition::Field::subject, Condition::Operator::contains, "a")}}})
    store.saveSmartMailbox(SmartMailbox::make(std::nullopt, name, matchAll, conditions, 0));
  std::vector<MailboxScope> scopes = {MailboxScope::today(),
                                      MailboxScope::attachments(),
                                      MailboxScope::important(),
                                      MailboxScope::flagged(),
                                      MailboxScope::unread(),
                                      MailboxScope::flagColor(FlagColor::red),
                                      MailboxScope::accountFlagged(g.accounts.front().account)};
  for (const auto& smart : store.smartMailboxes()) scopes.push_back(MailboxScope::smart(*smart.id));
  std::set<std::int64_t> kept;
  const auto locations = g.locationIds();
  for (std::size_t i = 0; i < locations.size(); i += 4) kept.insert(locations[i]);

  WholeScopeReads reads;
  const ConnectionTrace trace(store, SQLITE_TRACE_STMT, &WholeScopeReads::callback, &reads);
  // Every list of every scope (newest first as conversations, which gathers the scope whole,
  // and the other statements beside it), its totals and its counts; the second round reads
  // what the first one kept.
  auto expectSame = [&](const std::string& after) {
    SCOPED_TRACE(after);
    for (int round = 0; round < 2; ++round) {
      const int before = reads.seen;
      for (const MailboxScope& scope : scopes) {
        std::vector<ListCase> cases;
        for (std::int64_t limit : {1, 8, -1})
          cases.push_back(
              {scope, std::nullopt, true, false, std::nullopt, MessageSort::date, false, {}, std::nullopt, limit});
        cases.push_back({scope, std::nullopt, true, false, std::nullopt, MessageSort::date, false, {}, kept, 8});
        for (bool threaded : {true, false})
          cases.push_back(
              {scope, std::nullopt, threaded, threaded, std::nullopt, MessageSort::date, false, {}, kept, 8});
        for (const ListCase& c : cases)
          ASSERT_EQ(c.run(store), c.expected(store)) << c.describe() << " round " << round;
        const auto expected = reference::totalAndUnread(store.dbWriter(), scope);
        ASSERT_EQ(store.totalAndUnread(scope), expected) << static_cast<int>(scope.kind());
        ASSERT_EQ(store.count(scope, false), expected.total) << static_cast<int>(scope.kind());
        ASSERT_EQ(store.count(scope, true), expected.unread) << static_cast<int>(scope.kind());
      }
      if (round == 0)
        EXPECT_GT(reads.seen, before);
      else
        EXPECT_EQ(reads.seen, before) << "a scope kept since the last write was read whole again";
    }
  };
  expectSame("generated");
  std::vector<std::int64_t> some, others;
  for (std::size_t i = 0; i < locations.size(); ++i) (i % 3 == 0 ? some : others).push_back(locations[i]);
  store.setSeen(false, some);
  expectSame("marked unread");
  store.setFlagged(true, others);
  expectSame("flagged");
  store.move(std::vector<std::int64_t>(others.begin(), others.begin() + static_cast<long>(others.size() / 3)),
             MailboxRole::junk);
  expectSame("moved to junk");
  store.dbWriter().write([](Database& db) {
    db.execute("UPDATE message SET subject = subject || ' e' WHERE id % 4 = 1");
    db.execute("UPDATE message SET date = '2031-01-01 00:00:00.000' WHERE id % 9 = 0");
  });
  expectSame("subjects and dates changed");
  store.dbWriter().write([](Database& db) {
    db.execute("DELETE FROM message WHERE id IN (SELECT id FROM message ORDER BY id DESC LIMIT 10)");
  });
  expectSame("messages deleted");
}

/// Every kept count against its statement: each mailbox, each role, everywhere, with and without
/// category, and the unread-only count.
/// The threaded lists newest first of every scope whose conversations the store keeps summed up
/// (everywhere, every role and mailbox; whole and a few rows at a time, of the unread or kept ones,
/// in the heads and the ranked form) against the same lists gathered from the locations; and the
/// kept rows against those the store would derive afresh from its locations.
void expectConversationsMatch(AppDatabase& store) {
  std::vector<MailboxScope> scopes = {MailboxScope::everywhere()};
  for (MailboxRole role : allMailboxRoles) scopes.push_back(MailboxScope::role(role));
  const auto [boxes, kept] = store.dbWriter().read([](Database& db) {
    const auto ids = db.fetchInt64s("SELECT id FROM messageLocation WHERE id % 4 = 1");
    return std::pair(db.fetchInt64s("SELECT id FROM mailbox"), std::set<std::int64_t>(ids.begin(), ids.end()));
  });
  for (std::int64_t box : boxes) scopes.push_back(MailboxScope::mailbox(box));
  for (const MailboxScope& scope : scopes)
    for (const auto& unreadOrKept : {std::optional<std::set<std::int64_t>>{}, std::optional(kept)})
      for (const std::set<MailboxRole>& including :
           {std::set<MailboxRole>{}, std::set<MailboxRole>{MailboxRole::trash}})
        for (const bool unreadFirst : {false, true})
          for (const std::int64_t limit : {-1, 1, 3, 20}) {
            const auto list = [&](bool whole) {
              store.gatherConversationsWhole(whole);
              return store.messages(scope, std::nullopt, true, unreadFirst, std::nullopt, MessageSort::date, false,
                                    including, unreadOrKept, limit);
            };
            const auto summed = list(false);
            ASSERT_EQ(summed, list(true))
                << "scope " << static_cast<int>(scope.kind()) << " kept " << unreadOrKept.has_value() << " including "
                << including.size() << " unread first " << unreadFirst << " limit " << limit;
            store.gatherConversationsWhole(false);
          }
  store.dbWriter().write([](Database& db) { expectSummariesAsDerived(db); });
}

void expectCountsMatch(const GeneratedStore& g, const std::string& after) {
  SCOPED_TRACE(after);
  AppDatabase& store = *g.store;
  expectConversationsMatch(store);
  std::vector<MailboxScope> scopes = {MailboxScope::everywhere(), MailboxScope::mailbox(99999)};
  for (MailboxRole role : {MailboxRole::inbox, MailboxRole::sent, MailboxRole::drafts, MailboxRole::trash,
                           MailboxRole::junk, MailboxRole::archive, MailboxRole::all})
    scopes.push_back(MailboxScope::role(role));
  for (std::int64_t box : g.mailboxIds()) scopes.push_back(MailboxScope::mailbox(box));
  // The sidebar's other scopes, read from other kept tables or by other paths.
  for (const MailboxScope& scope :
       {MailboxScope::unread(), MailboxScope::important(), MailboxScope::today(), MailboxScope::flagged()})
    scopes.push_back(scope);
  for (FlagColor colour : allFlagColors) scopes.push_back(MailboxScope::flagColor(colour));
  for (const auto& account : g.accounts) scopes.push_back(MailboxScope::accountFlagged(account.account));
  // Counted by their conditions, and read again only after a write: each is read twice here.
  for (const auto& smart : store.smartMailboxes()) scopes.push_back(MailboxScope::smart(*smart.id));
  const AppDatabase::FlagCounts flags = store.flagCounts();
  for (const MailboxScope& scope : scopes) {
    std::int64_t total = 0;  // of every category
    // The primary category holds the unclassified messages besides.
    for (auto category : {std::optional<MailCategory>{}, std::optional<MailCategory>{MailCategory::updates},
                          std::optional<MailCategory>{MailCategory::primary}}) {
      const auto expected = reference::totalAndUnread(store.dbWriter(), scope, category);
      ASSERT_EQ(store.totalAndUnread(scope, category), expected) << static_cast<int>(scope.kind());
      ASSERT_EQ(store.count(scope, false, category), expected.total) << static_cast<int>(scope.kind());
      ASSERT_EQ(store.count(scope, true, category), expected.unread) << static_cast<int>(scope.kind());
      if (!category) total = expected.total;
    }
    const auto flaggedOf = [](const std::map<std::int64_t, std::int64_t>& counts, std::int64_t key) {
      const auto found = counts.find(key);
      return found == counts.end() ? std::int64_t{0} : found->second;
    };
    if (scope.kind() == MailboxScope::Kind::flagged) EXPECT_EQ(flags.flagged, total);
    if (scope.kind() == MailboxScope::Kind::flagColor)
      EXPECT_EQ(flaggedOf(flags.byColor, rawValue(scope.color())), total) << rawValue(scope.color());
    if (scope.kind() == MailboxScope::Kind::accountFlagged)
      EXPECT_EQ(flaggedOf(flags.byAccount, scope.id()), total) << scope.id();
  }
  EXPECT_EQ(flags.colorsInUse, store.flagColorsInUse());
  // The unread locations per category, against the statement that counts them by joining.
  for (const MailboxScope& scope : scopes) {
    std::map<MailCategory, std::int64_t> expected;
    store.dbWriter().read([&](Database& db) {
      AppDatabase::SQLConditions where = AppDatabase::scopeClause(db, scope);
      db.forEach(
          "SELECT COALESCE(c.category, 'primary'), COUNT(*) FROM messageLocation l JOIN message m ON m.id = "
          "l.messageId\nLEFT JOIN classification c ON c.messageId = m.id\nWHERE l.isSeen = 0 AND " +
              conditions::joined(where.conditions) + "\nGROUP BY 1",
          where.arguments, [&](const Row& row) {
            if (auto category = mailCategoryFromRawValue(row.text(0))) expected[*category] = row.int64(1);
          });
      return 0;
    });
    EXPECT_EQ(store.unreadCountsByCategory(scope, std::chrono::system_clock::now()), expected)
        << static_cast<int>(scope.kind());
  }
  // The unread locations per mailbox, against the statement that counts them.
  store.dbWriter().read([&](Database& db) {
    std::map<std::int64_t, std::int64_t> expected;
    db.forEach("SELECT mailboxId, COUNT(*) FROM messageLocation WHERE isSeen = 0 GROUP BY mailboxId", {},
               [&](const Row& row) { expected[row.int64(0)] = row.int64(1); });
    EXPECT_EQ(store.unreadCounts(), expected);
    return 0;
  });
  // The kept order of the locations holds exactly what it is derived from.
  store.dbWriter().read([](Database& db) {
    const std::string derived =
        "SELECT l.mailboxId, m.date, l.id, COALESCE(m.threadId, m.id) FROM messageLocation l JOIN message m ON m.id = "
        "l.messageId";
    expectSameRows(db, derived, "SELECT mailboxId, date, locationId, threadId FROM locationOrder");
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM locationOrder"),
              db.fetchInt64("SELECT COUNT(*) FROM messageLocation"));
    // So do the unread locations counted per conversation and mailbox.
    expectSameRows(db, unreadConversationsDerived, unreadConversationsKept);
    // And the unread locations with what the inbox overview counts of them.
    expectSameRows(db, unreadCopiesDerived, unreadCopiesKept);
    // And those copies counted per mailbox by category and by sender.
    expectSameRows(db, unreadTalliesDerived, unreadTalliesKept);
    expectSameRows(db, unreadSendersDerived, unreadSendersKept);
    // And the messages per scope and category.
    expectSameRows(db, categoryCountsDerived, categoryCountsKept);
    // And the flagged messages per flag scope.
    expectSameRows(db, flagCountsDerived, flagCountsKept);
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM unreadCopy"),
              db.fetchInt64("SELECT COUNT(*) FROM messageLocation WHERE isSeen = 0"));
    return 0;
  });
}

TEST_P(FastReadsOfShape, KeptCountsFollowEveryWrite) {
  GeneratedStore g(GetParam());
  AppDatabase& store = *g.store;
  using Condition = SmartCondition;
  store.saveSmartMailbox(
      SmartMailbox::make(std::nullopt, "Unread with an e", true,
                         {Condition::make(Condition::Field::isUnread, Condition::Operator::contains, ""),
                          Condition::make(Condition::Field::subject, Condition::Operator::contains, "e")},
                         0));
  store.saveSmartMailbox(
      SmartMailbox::make(std::nullopt, "Flagged", true,
                         {Condition::make(Condition::Field::isFlagged, Condition::Operator::contains, "")}, 1));
  expectCountsMatch(g, "building");
  const auto& a = g.accounts.front();
  auto locations = g.locationIds();
  std::vector<std::int64_t> some, others;
  for (std::size_t i = 0; i < locations.size(); ++i) (i % 3 == 0 ? some : others).push_back(locations[i]);

  store.setSeen(false, some);
  expectCountsMatch(g, "marked unread");
  store.setSeen(true, others);
  expectCountsMatch(g, "marked read");
  // Flags: set on locations some of whose messages are flagged elsewhere, recoloured, cleared.
  {
    std::vector<std::int64_t> flag, recolour, clear;
    for (std::size_t i = 0; i < locations.size(); ++i) {
      if (i % 5 == 1) flag.push_back(locations[i]);
      if (i % 7 == 2) recolour.push_back(locations[i]);
      if (i % 4 == 3) clear.push_back(locations[i]);
    }
    store.setFlagged(true, flag);
    expectCountsMatch(g, "flagged");
    store.setFlagColor(FlagColor::purple, recolour);
    expectCountsMatch(g, "recoloured");
    store.setFlagged(false, clear);
    expectCountsMatch(g, "unflagged");
  }
  store.move(std::vector<std::int64_t>(some.begin(), some.begin() + static_cast<long>(some.size() / 2)), a.all);
  expectCountsMatch(g, "moved into the all mailbox");
  store.move(others, MailboxRole::junk);
  expectCountsMatch(g, "moved to junk");
  store.move(others, a.inbox);
  expectCountsMatch(g, "moved back to an inbox");
  // Classifications: new and replaced verdicts (a message with copies in an inbox and the "all"
  // mailbox among them), a sender's category, a category changed in place, rule verdicts
  // cleared.
  {
    std::vector<std::pair<std::int64_t, Classification>> verdicts;
    const std::vector<MailCategory> categories = {MailCategory::updates, MailCategory::primary,
                                                  MailCategory::promotions, MailCategory::transactions};
    std::vector<std::int64_t> messages = store.dbWriter().read(
        [](Database& db) { return db.fetchInt64s("SELECT id FROM message WHERE id % 3 != 0 ORDER BY id"); });
    for (std::size_t i = 0; i < messages.size(); ++i)
      verdicts.emplace_back(messages[i], Classification{categories[i % categories.size()], MailPriority::normal, "",
                                                        Classification::Source::model, false});
    store.saveClassifications(verdicts);
    expectCountsMatch(g, "classified and reclassified");
    const std::string sender = store.dbWriter().read(
        [](Database& db) { return db.fetchText("SELECT fromAddress FROM message ORDER BY id LIMIT 1").value_or(""); });
    store.setSenderCategory(MailCategory::promotions, sender);
    expectCountsMatch(g, "a sender's category");
    store.dbWriter().write([](Database& db) {
      db.execute("UPDATE classification SET category = 'updates' WHERE messageId % 4 = 1");
      db.execute("UPDATE classification SET category = 'unknown-kind' WHERE messageId % 5 = 2");
    });
    expectCountsMatch(g, "categories changed in place");
    store.clearRuleClassifications();
    expectCountsMatch(g, "verdicts cleared");
  }
  // Sync: a flag refresh of known places, vanished UIDs (with their orphaned messages).
  store.dbWriter().write([&](Database& db) {
    std::map<std::int64_t, SyncedFlags> flags;
    for (std::int64_t uid : AppDatabase::knownUIDs(db, a.inbox)) flags[uid].seen = uid % 2 == 0;
    AppDatabase::applyFlags(db, flags, a.inbox);
    auto uids = AppDatabase::knownUIDs(db, a.all);
    uids.resize(uids.size() / 2);
    AppDatabase::deleteVanished(db, uids, a.all);
  });
  expectCountsMatch(g, "flags and vanished messages from sync");
  // A folder that changes its role, and one that disappears from the server.
  store.dbWriter().write([&](Database& db) {
    AppDatabase::saveMailboxes(
        db,
        {Mailbox::make(std::nullopt, a.account, "INBOX", "Inbox", "/", MailboxRole::inbox),
         Mailbox::make(std::nullopt, a.account, "Sent", std::nullopt, "/", MailboxRole::sent),
         Mailbox::make(std::nullopt, a.account, "Trash", std::nullopt, "/", MailboxRole::junk),
         Mailbox::make(std::nullopt, a.account, "Junk", std::nullopt, "/", MailboxRole::trash),
         Mailbox::make(std::nullopt, a.account, "Archive", std::nullopt, "/", MailboxRole::inbox),
         Mailbox::make(std::nullopt, a.account, "All", std::nullopt, "/", MailboxRole::all),
         Mailbox::make(std::nullopt, a.account, "Work", std::nullopt, "/", MailboxRole::archive)},
        a.account);
  });
  expectCountsMatch(g, "roles changed and a folder gone");
  // Threading joins conversations and a message's date is corrected.
  store.dbWriter().write([](Database& db) {
    db.execute("UPDATE message SET threadId = (SELECT MIN(id) FROM message) WHERE id % 7 = 0");
    db.execute("UPDATE message SET date = '2031-01-01 00:00:00.000' WHERE id % 11 = 0");
  });
  expectCountsMatch(g, "threads joined and dates changed");
  if (g.accounts.size() > 1) {
    store.deleteAccount(g.accounts.back().account);
    expectCountsMatch(g, "account deleted");
  }
  store.dbWriter().write([](Database& db) {
    db.execute("DELETE FROM message WHERE id IN (SELECT id FROM message ORDER BY id LIMIT 10)");
  });
  expectCountsMatch(g, "messages deleted");
  // Messages of one Message-ID from three senders, in two mailboxes, some stored as copies of
  // one another, one answering another; then a sender renamed and an attachment noted.
  {
    const auto& first = g.accounts.front();
    std::vector<SyncedHeader> headers;
    for (int i = 0; i < 9; ++i) {
      SyncedHeader h;
      h.uid = 900000 + i;
      h.messageIdHeader = "<one-id@example.org>";
      h.subject = "One id " + std::to_string(i);
      h.from = EmailAddress{"Sender " + std::to_string(i % 3), "sender" + std::to_string(i % 3) + "@example.org"};
      h.date = std::chrono::sys_days{std::chrono::year{2030} / 1 / 1} + std::chrono::hours{i % 4};
      h.flags.seen = i % 2 == 0;
      h.flags.flagged = i == 4;
      if (i == 7) h.inReplyTo = "<one-id@example.org>";
      headers.push_back(h);
    }
    store.saveHeaders(std::vector<SyncedHeader>(headers.begin(), headers.begin() + 5), first.account, first.inbox);
    store.saveHeaders(std::vector<SyncedHeader>(headers.begin() + 3, headers.end()), first.account, first.all);
    expectCountsMatch(g, "messages of one Message-ID");
    store.dbWriter().write([](Database& db) {
      db.execute(
          "UPDATE message SET fromName = 'Renamed', hasAttachments = 1 WHERE messageIdHeader = '<one-id@example.org>' "
          "AND id % 2 = 0");
    });
    expectCountsMatch(g, "a sender renamed");
  }
}

TEST_P(FastReadsOfShape, SmartMailboxUnreadCountsFromTheUnreadCopiesMatchTheStatementAfterEveryWrite) {
  using Condition = SmartCondition;
  using Field = Condition::Field;
  const auto contains = Condition::Operator::contains;
  const auto lacks = Condition::Operator::doesNotContain;
  GeneratedStore g(GetParam());
  AppDatabase& store = *g.store;
  const std::string account = std::to_string(g.accounts.front().account);
  // The fields the copies hold, each operator, either join, and beside them smart mailboxes
  // whose unread counts still read the messages (recipients, flags, dates).
  const std::vector<std::tuple<std::string, bool, std::vector<SmartCondition>>> boxes = {
      {"unread about a meeting, in other letters",
       true,
       {Condition::make(Field::isUnread, contains, ""), Condition::make(Field::subject, contains, "MEETING")}},
      {"unread off one topic",
       true,
       {Condition::make(Field::isUnread, contains, ""), Condition::make(Field::subject, lacks, "topic 1")}},
      {"a person or a meeting",
       false,
       {Condition::make(Field::from, contains, "person3"), Condition::make(Field::subject, contains, "meeting")}},
      {"unread or from others",
       false,
       {Condition::make(Field::isUnread, contains, ""), Condition::make(Field::from, contains, "other")}},
      {"senders without a name like Person", true, {Condition::make(Field::from, lacks, "Person")}},
      {"one account's unread mail",
       true,
       {Condition::make(Field::isUnread, contains, ""), Condition::make(Field::account, contains, account)}},
      {"unread with a word anywhere",
       true,
       {Condition::make(Field::isUnread, contains, ""),
        Condition::make(Field::anyText, contains, GeneratedStore::attachmentWord)}},
      {"an unreadable account",
       true,
       {Condition::make(Field::account, contains, "x"), Condition::make(Field::isUnread, contains, "")}},
      {"LIKE's wildcard as a letter", true, {Condition::make(Field::subject, contains, "_")}},
      {"no conditions", true, {}},
      {"unread to someone",
       true,
       {Condition::make(Field::isUnread, contains, ""), Condition::make(Field::to, contains, "x.example")}},
      {"unread and flagged",
       true,
       {Condition::make(Field::isUnread, contains, ""), Condition::make(Field::isFlagged, contains, "")}},
      {"unread this week",
       true,
       {Condition::make(Field::isUnread, contains, ""), Condition::make(Field::receivedWithinDays, contains, "7")}},
  };
  for (const auto& [name, matchAll, conditions] : boxes)
    store.saveSmartMailbox(SmartMailbox::make(std::nullopt, name, matchAll, conditions, 0));

  StatementCounter copies{"FROM unreadCopy\nWHERE"};
  const ConnectionTrace trace(store, SQLITE_TRACE_STMT, &StatementCounter::callback, &copies);
  int writes = 0;
  auto expectSame = [&](const std::string& after) {
    SCOPED_TRACE(after);
    ++writes;
    for (const auto& smart : store.smartMailboxes()) {
      const MailboxScope scope = MailboxScope::smart(*smart.id);
      const auto expected = reference::totalAndUnread(store.dbWriter(), scope);
      // Twice: the second count is the one kept since the last write.
      for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(store.count(scope, true), expected.unread) << smart.name;
        ASSERT_EQ(store.count(scope, false), expected.total) << smart.name;
      }
    }
    store.dbWriter().read([](Database& db) {
      expectSameRows(db, unreadCopiesDerived, unreadCopiesKept);
      return 0;
    });
  };
  expectSame("generated");
  const auto locations = g.locationIds();
  std::vector<std::int64_t> some, others;
  for (std::size_t i = 0; i < locations.size(); ++i) (i % 3 == 0 ? some : others).push_back(locations[i]);
  store.setSeen(false, some);
  expectSame("marked unread");
  store.dbWriter().write([](Database& db) {
    db.execute("UPDATE message SET subject = subject || ' Meeting' WHERE id % 4 = 1");
    db.execute("UPDATE message SET subject = 'topic 12' WHERE id % 9 = 2");
    db.execute("UPDATE message SET fromName = NULL WHERE id % 5 = 3");
    db.execute("UPDATE message SET fromAddress = 'person3@z.example' WHERE id % 7 = 4");
  });
  expectSame("subjects and senders changed");
  store.move(std::vector<std::int64_t>(others.begin(), others.begin() + static_cast<long>(others.size() / 3)),
             MailboxRole::trash);
  store.move(std::vector<std::int64_t>(some.begin(), some.begin() + static_cast<long>(some.size() / 4)),
             MailboxRole::junk);
  expectSame("moved to trash and junk");
  store.dbWriter().write([](Database& db) {
    db.execute("DELETE FROM message WHERE id IN (SELECT id FROM message ORDER BY id DESC LIMIT 10)");
  });
  expectSame("messages deleted");
  if (g.accounts.size() > 1) {
    store.deleteAccount(g.accounts.back().account);
    expectSame("account deleted");
  }
  // The copies counted each smart mailbox whose conditions they hold (ten of them) once after
  // each write: the other counts of it until the next write are the one kept.
  EXPECT_EQ(copies.seen, 10 * writes);
}

}  // namespace
}  // namespace quenvale::testing
