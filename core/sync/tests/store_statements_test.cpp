// The statements a sync runs for each message it stores (new headers with their threading,
// attachment and full-text rows, further places of known messages, flag changes, expunges, a
// backfill batch) and the triggers they fire, read from the store's own connection while the
// pull's and the backfill's store steps run: none may walk a table or a mailbox where an index
// should find its rows. Checked twice: by the plan SQLite gives each statement, and by the
// virtual-machine steps each one takes (its triggers' included) on a store of 750 and of 1,500
// messages; a walk costs steps in proportion to the rows it passes, a look-up does not.

#include <gtest/gtest.h>

#include <algorithm>

#include <sqlite3.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/store/tests/sync/sync_fixture.hpp"
#include "core/sync/mailbox_pull.hpp"

namespace quenvale {
namespace store_statements_test {

using testing::at;
using testing::part;
using testing::SyncStore;

/// What the store's connection ran: for each statement text, the most steps one run of it took
/// and the triggers its runs fired.
class StatementLog {
 public:
  struct Cost {
    std::int64_t steps = 0;
    std::set<std::string> triggers;
  };

  explicit StatementLog(SyncStore& s) : s_(s) {
    s_->dbWriter().write([&](Database& db) {
      // Counters of statements run before: cleared, so that the first run read holds only itself.
      for (sqlite3_stmt* st = sqlite3_next_stmt(db.handle(), nullptr); st; st = sqlite3_next_stmt(db.handle(), st))
        sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 1);
      sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, &StatementLog::traced, this);
    });
  }
  ~StatementLog() {
    s_->dbWriter().write([](Database& db) { sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr); });
  }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  const std::map<std::string, Cost>& costs() const { return costs_; }

 private:
  static int traced(unsigned type, void* context, void* statement, void* detail) {
    auto* self = static_cast<StatementLog*>(context);
    auto* st = static_cast<sqlite3_stmt*>(statement);
    if (type == SQLITE_TRACE_STMT) {
      const std::string_view text = static_cast<const char*>(detail);
      if (text.starts_with("-- TRIGGER ")) self->firing_[st].insert(std::string(text.substr(11)));
      return 0;
    }
    // One run ended: its steps, trigger programs included, and the counter cleared for the next.
    const char* sql = sqlite3_sql(st);
    if (!sql || std::string_view(sql).starts_with("EXPLAIN")) return 0;
    Cost& cost = self->costs_[sql];
    cost.steps = std::max<std::int64_t>(cost.steps, sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 1));
    auto fired = self->firing_.find(st);
    if (fired != self->firing_.end()) {
      cost.triggers.insert(fired->second.begin(), fired->second.end());
      self->firing_.erase(fired);
    }
    return 0;
  }

  SyncStore& s_;
  std::map<sqlite3_stmt*, std::set<std::string>> firing_;
  std::map<std::string, Cost> costs_;
};

std::string messageId(const std::string& name, std::int64_t n) {
  return "<" + name + std::to_string(n) + "@example.org>";
}

/// Message `i` of the generated mail: conversations of five (each answering the one before and
/// citing all earlier ones), an attachment on every seventh, every other one read.
SyncedHeader generated(std::int64_t uid, std::int64_t i) {
  SyncedHeader h;
  h.uid = uid;
  h.messageIdHeader = messageId("m", i);
  h.subject = "Quarterly figures " + std::to_string(i / 5);
  h.from = EmailAddress("Sender " + std::to_string(i % 37), "sender" + std::to_string(i % 37) + "@example.org");
  h.to = {EmailAddress("ann@example.org"), EmailAddress("team" + std::to_string(i % 11) + "@example.org")};
  h.date = at(1'600'000'000 + i * 60);
  h.size = 4000 + i % 997;
  h.flags.seen = i % 2 == 0;
  if (i % 5 != 0) {
    h.inReplyTo = messageId("m", i - 1);
    for (std::int64_t r = i - i % 5; r < i; ++r) h.references.push_back(messageId("m", r));
  }
  if (i % 7 == 0) {
    h.hasAttachments = true;
    h.attachments = {part("report-" + std::to_string(i) + ".pdf")};
  }
  return h;
}

struct Mail {
  SyncStore s;
  std::int64_t accountId = 0;
  std::int64_t inbox = 0;
  std::int64_t archive = 0;
  std::int64_t size = 0;

  /// The inbox at UIDs 1001 to 1000 + `size`, every third message also in the archive.
  explicit Mail(std::int64_t messages) : size(messages) {
    accountId = *s.account("ann@example.org").id;
    inbox = s.mailbox(accountId, "INBOX", MailboxRole::inbox);
    archive = s.mailbox(accountId, "Archive", MailboxRole::archive);
    for (std::int64_t first = 1; first <= size; first += 500) {
      MailboxPull pull;
      MailboxPull archived;
      for (std::int64_t i = first; i < first + 500 && i <= size; ++i) {
        pull.headers.push_back(generated(1000 + i, i));
        if (i % 3 == 0) archived.headers.push_back(generated(i, i));
      }
      pull.state = {7, 1001 + size, 1};
      archived.state = {9, 1 + size, 1};
      mailbox_pull::commitPull(*s.store, inbox, accountId, pull, {}, false);
      mailbox_pull::commitPull(*s.store, archive, accountId, archived, {}, false);
    }
  }

  /// What a sync stores for a few tens of messages near the top of the inbox, the same at every
  /// size: new mail answering and joining stored conversations, flag changes, expunged messages
  /// (some still in the archive), known messages found in the archive, and a backfill batch.
  void sync() {
    MailboxPull pull;
    pull.state = {7, 1000 + size + 31, 2};
    for (std::int64_t k = 1; k <= 30; ++k) {
      SyncedHeader h = generated(1000 + size + k, size + 1000 + k);
      h.references.clear();
      h.inReplyTo.reset();
      if (k % 3 == 0) {
        h.inReplyTo = messageId("m", size - k);
        h.references = {messageId("m", size - k - 1), messageId("m", size - k)};
      } else if (k % 3 == 1) {
        // Cites two stored conversations: they become one.
        h.references = {messageId("m", size - 100 - 5 * k), messageId("m", size - 200 - 5 * k)};
      }
      pull.headers.push_back(std::move(h));
    }
    for (std::int64_t i = size - 100; i < size - 70; ++i) {
      SyncedFlags flags;
      flags.seen = i % 2 != 0;
      flags.flagged = i % 4 == 0;
      if (i % 5 == 0) flags.keywords = {"$MailFlagBit0"};
      pull.flags.emplace(1000 + i, flags);
    }
    for (std::int64_t i = size - 300; i < size - 280; ++i) pull.vanished.insert(1000 + i);
    mailbox_pull::commitPull(*s.store, inbox, accountId, pull, {}, true);

    MailboxPull archived;
    archived.state = {9, size + 11, 2};
    for (std::int64_t k = 1; k <= 10; ++k) archived.headers.push_back(generated(size + k, size - 50 + k));
    mailbox_pull::commitPull(*s.store, archive, accountId, archived, {}, false);

    std::vector<SyncedHeader> older;
    for (std::int64_t k = 1; k <= 20; ++k) {
      SyncedHeader h = generated(980 + k, size + 2000 + k);
      h.references = {messageId("m", 10 * k)};
      older.push_back(std::move(h));
    }
    s->saveBackfillBatch(older, accountId, inbox, size + 1000, false);
  }
};

/// The plan lines of a statement that walk a table or a whole index. The rows a statement made
/// itself (a grouped subquery's, those of its VALUES list), the elements of one row's JSON column (json_each), the
/// folder list and the id counters (tens of rows, however much mail) are not walks of the mail; the step counts below
/// still catch a walk hidden behind them.
std::vector<std::string> walks(SyncStore& s, const std::string& sql) {
  std::vector<std::string> found;
  s->dbWriter().write([&](Database& db) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.handle(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &st, nullptr), SQLITE_OK)
        << sql;
    while (sqlite3_step(st) == SQLITE_ROW) {
      const std::string line = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
      const bool valuesList =
          line.starts_with("SCAN ") && line.ends_with(" CONSTANT ROWS") &&
          std::all_of(line.begin() + 5, line.end() - 14, [](char c) { return c >= '0' && c <= '9'; });
      if (!line.starts_with("SCAN ") || line == "SCAN CONSTANT ROW" || valuesList ||
          line.starts_with("SCAN (subquery-") || line == "SCAN mailbox" || line == "SCAN sqlite_sequence" ||
          (sql.find("json_each(") != std::string::npos && line.find(" VIRTUAL TABLE INDEX ") != std::string::npos))
        continue;
      found.push_back(line);
    }
    sqlite3_finalize(st);
  });
  return found;
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

TEST(StoreStatements, NoStatementOfASyncWalksAMailboxOrATable) {
  Mail small(750);
  Mail large(1500);
  std::map<std::string, StatementLog::Cost> smallCosts, largeCosts;
  {
    StatementLog log(small.s);
    small.sync();
    smallCosts = log.costs();
  }
  {
    StatementLog log(large.s);
    large.sync();
    largeCosts = log.costs();
  }
  // The scenario reached every kind of write and the triggers behind it (a batch of headers
  // inserts its rows with triggers off and writes what their insert triggers would).
  std::set<std::string> fired;
  for (const auto& [sql, cost] : largeCosts) fired.insert(cost.triggers.begin(), cost.triggers.end());
  for (const char* trigger :
       {"locationOrder_ad", "locationOrder_message_bd", "locationOrder_message_au", "unreadConversation_ad",
        "unreadConversation_au", "unreadConversation_message_bd", "categoryCount_au", "messageReference_ad"})
    EXPECT_TRUE(fired.contains(trigger)) << trigger << " never fired; fired: " << joined(fired);
  EXPECT_TRUE(std::any_of(largeCosts.begin(), largeCosts.end(), [](const auto& entry) {
    return entry.first.starts_with("INSERT OR IGNORE INTO messageReference");
  })) << "no batch filed the ids its messages cite";
  EXPECT_GT(largeCosts.size(), 20u);

  // A walk of the extra 750 messages (or of the extra locations of a mailbox) costs more than
  // one step per row; a look-up costs the same at both sizes.
  const std::int64_t allowance = (large.size - small.size) / 10;
  for (const auto& [sql, cost] : largeCosts) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(walks(large.s, sql), std::vector<std::string>{});
    auto before = smallCosts.find(sql);
    ASSERT_NE(before, smallCosts.end()) << "not run on the smaller store";
    EXPECT_LE(cost.steps, before->second.steps + allowance)
        << cost.steps << " steps at " << large.size << " messages, " << before->second.steps << " at " << small.size
        << "; triggers fired: " << joined(cost.triggers);
  }
}

}  // namespace store_statements_test
}  // namespace quenvale
