// Header batches written with the store's triggers off against the same batches written through
// them: two stores take the same random batches (new messages, known ones placed again, flag
// changes of known places, conversations joined within a batch, copies in other accounts) and
// must hold the same rows in every table a batch writes, and answer the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/store/full_text_terms.hpp"
#include "core/store/header_batch.hpp"
#include "core/store/tests/reads/kept_tables.hpp"
#include "core/store/tests/sync/sync_fixture.hpp"

namespace quenvale {
namespace {

using namespace testing;
using store::NewRowWrites;

const std::vector<std::string> batchTables = {
    "SELECT * FROM message",
    "SELECT * FROM messageLocation",
    "SELECT * FROM attachment",
    "SELECT * FROM messageReference",
    "SELECT * FROM locationOrder",
    "SELECT * FROM unreadConversation",
    "SELECT * FROM unreadCopy",
    "SELECT * FROM unreadTally",
    "SELECT * FROM unreadSender",
    "SELECT * FROM categoryCount",
    "SELECT * FROM flagCount",
    "SELECT * FROM conversationSummary",
    "SELECT * FROM mailboxRemovals",
    std::string("SELECT term, doc, col, offset FROM temp.") + store::fullTextTermsTable,
    "SELECT rowid FROM attachment_ft WHERE attachment_ft MATCH 'report OR invoice'",
};

struct BatchSide {
  SyncStore s;
  Account me = s.account("me@example.org");
  Account other = s.account("other@example.org");
  std::vector<std::int64_t> mailboxes = {
      s.mailbox(*me.id, "INBOX", MailboxRole::inbox),
      s.mailbox(*me.id, "Archive", MailboxRole::archive),
      s.mailbox(*me.id, "All", MailboxRole::all),
      s.mailbox(*me.id, "Trash", MailboxRole::trash),
      s.mailbox(*me.id, "Work"),
      s.mailbox(*other.id, "INBOX", MailboxRole::inbox),
  };
  std::int64_t accountOf(std::size_t mailbox) const { return mailbox == 5 ? *other.id : *me.id; }
};

/// The Message-ID of message `n` of the pool, now and then in other letter cases (threading
/// compares ids in ASCII without case where they are cited); rarely an id no message has, past
/// ASCII, damaged UTF-8 or holding NUL (stored in the JSON of References otherwise than as it is).
std::string citedId(int n, std::mt19937& rng) {
  std::string id = "<M" + std::to_string(n) + ".Part@Example.org>";
  if (rng() % 5 == 0) std::transform(id.begin(), id.end(), id.begin(), ::tolower);
  static const std::vector<std::string> odd = {"\xC3\xA9", "\xFF", std::string("\0", 1), "/"};
  if (rng() % 15 == 0) id.insert(1, odd[rng() % odd.size()]);
  return id;
}

SyncedHeader randomHeader(std::mt19937& rng, std::int64_t uid, int pool) {
  const int n = static_cast<int>(rng() % pool);
  std::optional<std::string> messageId;
  if (rng() % 10 != 0) messageId = "<M" + std::to_string(n) + ".Part@Example.org>";
  // Mostly one sender a message, so that copies elsewhere are the same message; now and then
  // another one, which makes the same Message-ID a message of its own.
  const std::string from = "s" + std::to_string(rng() % 6 == 0 ? n + 1 : n) + "@example.org";
  SyncedHeader h = header(uid, messageId, from, "Subject " + std::to_string(n % 7) + " report");
  if (n > 0 && rng() % 2 == 0) h.inReplyTo = citedId(static_cast<int>(rng() % pool), rng);
  for (int k = static_cast<int>(rng() % 4); k > 0; --k)
    h.references.push_back(citedId(static_cast<int>(rng() % pool), rng));
  h.flags.seen = rng() % 2 == 0;
  h.flags.flagged = rng() % 4 == 0;
  if (rng() % 3 == 0) h.flags.keywords = {"$MailFlagBit" + std::to_string(rng() % 3)};
  if (rng() % 4 == 0) h.attachments = {part(rng() % 2 ? "invoice.pdf" : "report.pdf")};
  h.hasAttachments = !h.attachments.empty();
  h.isNewsletter = rng() % 8 == 0;
  h.cc = {EmailAddress("cc" + std::to_string(n % 3) + "@example.org")};
  return h;
}

TEST(HeaderBatch, WithoutTriggersWritesWhatTheTriggersWrite) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    BatchSide direct, triggered;
    std::mt19937 rng(seed);
    std::vector<std::int64_t> nextUid(direct.mailboxes.size(), 1);
    for (int batch = 0; batch < 12; ++batch) {
      const std::size_t mailbox = rng() % direct.mailboxes.size();
      std::vector<SyncedHeader> headers;
      for (int i = static_cast<int>(rng() % 30); i >= 0; --i) {
        // A quarter are places the mailbox has already (their flags may change).
        const bool known = nextUid[mailbox] > 1 && rng() % 4 == 0;
        const std::int64_t uid =
            known ? 1 + static_cast<std::int64_t>(rng() % (nextUid[mailbox] - 1)) : nextUid[mailbox]++;
        headers.push_back(randomHeader(rng, uid, 40));
      }
      auto save = [&](BatchSide& side, NewRowWrites writes) {
        return side.s->dbWriter().write([&](Database& db) {
          auto placed = store::saveHeaders(db, headers, side.accountOf(mailbox), side.mailboxes[mailbox], writes);
          EXPECT_TRUE(db.triggersEnabled());
          return placed;
        });
      };
      EXPECT_EQ(save(direct, NewRowWrites::withoutTriggers), save(triggered, NewRowWrites::throughTriggers))
          << "batch " << batch;
      direct.s->dbWriter().read([&](Database& d) {
        triggered.s->dbWriter().read([&](Database& t) {
          for (const std::string& sql : batchTables) EXPECT_EQ(sortedRows(d, sql), sortedRows(t, sql)) << sql;
        });
      });
      // Both sides write the conversation summaries through the batch: their rows are those
      // derived afresh from the locations.
      direct.s->dbWriter().write([](Database& db) { expectSummariesAsDerived(db); });
    }
  }
}

/// A header of randomHeader, now and then with a Message-ID too long for a LIKE pattern (matched
/// by In-Reply-To only), cited by others as the pool's ids are.
SyncedHeader headerWithLongIds(std::mt19937& rng, std::int64_t uid, int pool) {
  auto longId = [](int n) { return "<" + std::string(60'000, 'L') + std::to_string(n % 3) + "@example.org>"; };
  SyncedHeader h = randomHeader(rng, uid, pool);
  if (rng() % 12 == 0) h.messageIdHeader = longId(static_cast<int>(rng()));
  if (rng() % 12 == 0) h.inReplyTo = longId(static_cast<int>(rng()));
  if (rng() % 12 == 0) h.references.push_back(longId(static_cast<int>(rng())));
  return h;
}

/// Saves `headers` into the mailbox at `mailbox` of both sides, looked up for the whole batch on
/// one and message by message on the other, and expects the same answer and the same rows.
void expectSameLookups(BatchSide& batched, BatchSide& single, const std::vector<SyncedHeader>& headers,
                       std::size_t mailbox, NewRowWrites writes, int batch) {
  auto save = [&](BatchSide& side, store::ConversationLookup lookup) {
    return side.s->dbWriter().write([&](Database& db) {
      return store::saveHeaders(db, headers, side.accountOf(mailbox), side.mailboxes[mailbox], writes, lookup);
    });
  };
  EXPECT_EQ(save(batched, store::ConversationLookup::wholeBatch), save(single, store::ConversationLookup::eachMessage))
      << "batch " << batch;
  batched.s->dbWriter().read([&](Database& b) {
    single.s->dbWriter().read([&](Database& e) {
      for (const std::string& sql : batchTables) EXPECT_EQ(sortedRows(b, sql), sortedRows(e, sql)) << sql;
    });
  });
}

// The batch's lookup of copies and conversations in two statements against the lookup of each
// message by its own statements, on the same random batches: replies and References citing
// messages stored before the batch, earlier and later in the same batch (in other letter cases,
// ids past ASCII, damaged or holding NUL, ids too long for a pattern), the same Message-ID from
// the same sender (a copy) and from another one (a message of its own), subjects shared by
// messages that cite nothing, conversations joined within a batch, and the same ids in another
// account. Both ways of writing new rows.
TEST(HeaderBatch, WholeBatchLookupFindsWhatEachMessageFinds) {
  for (NewRowWrites writes : {NewRowWrites::withoutTriggers, NewRowWrites::throughTriggers}) {
    for (unsigned seed : {5u, 6u, 7u, 8u}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (writes == NewRowWrites::withoutTriggers ? "" : ", triggers"));
      BatchSide batched, single;
      std::mt19937 rng(seed);
      std::vector<std::int64_t> nextUid(batched.mailboxes.size(), 1);
      for (int batch = 0; batch < 14; ++batch) {
        const std::size_t mailbox = rng() % batched.mailboxes.size();
        std::vector<SyncedHeader> headers;
        for (int i = static_cast<int>(rng() % 40); i >= 0; --i) {
          const bool known = nextUid[mailbox] > 1 && rng() % 5 == 0;
          const std::int64_t uid =
              known ? 1 + static_cast<std::int64_t>(rng() % (nextUid[mailbox] - 1)) : nextUid[mailbox]++;
          headers.push_back(headerWithLongIds(rng, uid, 60));
        }
        expectSameLookups(batched, single, headers, mailbox, writes, batch);
      }
      // The batches did thread and join conversations, and placed copies of one message.
      EXPECT_LT(batched.s.scalar<std::int64_t>("SELECT COUNT(DISTINCT threadId) FROM message"),
                batched.s.scalar<std::int64_t>("SELECT COUNT(*) FROM message"));
      EXPECT_LT(batched.s.scalar<std::int64_t>("SELECT COUNT(DISTINCT messageId) FROM messageLocation"),
                batched.s.count("messageLocation"));
    }
  }
}

// Many messages of one Message-ID (a sender that gives every message the same one, or a
// hostile mailbox): copies are found by sender in any letter case, ASCII or not, replies and
// citations of the shared id join every conversation of it (also of an id holding NUL, whose
// citations are found through the key SQLite files them under), and the messages of the id that
// come after are checked only against what is new, across batches and within one.
TEST(HeaderBatch, WholeBatchLookupOfManyMessagesOfOneIdFindsWhatEachMessageFinds) {
  const std::vector<std::string> senders = {"a@example.org",           "A@Example.ORG",           "b@example.org",
                                            "jos\xC3\xA9@example.org", "JOS\xC3\x89@EXAMPLE.ORG", "c@example.org"};
  using namespace std::string_literals;
  const std::vector<std::string> ids = {"<same@example.org>", "<SAME@example.org>", "<other@example.org>",
                                        "<n\0ul@example.org>"s};
  // Cited in another letter case than any message has: found only as the messages of the id
  // look for what cites them, never by the citing message itself. (The one holding NUL is read
  // by SQLite's JSON functions up to the NUL only.)
  const std::vector<std::string> citedAs = {"<SAME@EXAMPLE.ORG>", "<Other@Example.Org>", "<N\0UL@example.org>"s,
                                            "<n\0ul@example.org>"s, "<n\0other@example.org>"s};
  std::mt19937 rng(11);
  BatchSide batched, single;
  std::int64_t uid = 1;
  for (int batch = 0; batch < 6; ++batch) {
    std::vector<SyncedHeader> headers;
    for (int i = 0; i < 60; ++i) {
      // Most senders are new ones, so that most messages of the id are messages of their own.
      const std::string from =
          rng() % 3 == 0 ? senders[rng() % senders.size()] : "s" + std::to_string(rng() % 500) + "@example.org";
      SyncedHeader h =
          header(uid, ids[rng() % 2 == 0 ? 0 : rng() % ids.size()], from, "Subject " + std::to_string(uid));
      ++uid;
      if (rng() % 20 == 0) h.inReplyTo = ids[rng() % ids.size()];
      if (rng() % 4 == 0) {
        // A message of its own that cites the shared id: the later messages of the id find it.
        h.messageIdHeader = "<c" + std::to_string(uid) + "@example.org>";
        h.references = {citedAs[rng() % citedAs.size()]};
      }
      headers.push_back(std::move(h));
    }
    expectSameLookups(batched, single, headers, 0, NewRowWrites::withoutTriggers, batch);
  }
  // Copies were found (fewer messages than places) and conversations joined.
  EXPECT_LT(batched.s.count("message"), batched.s.count("messageLocation"));
  EXPECT_LT(batched.s.scalar<std::int64_t>("SELECT COUNT(DISTINCT threadId) FROM message"), batched.s.count("message"));
}

TEST(HeaderBatch, TriggersAreOnAgainAfterAFailedBatch) {
  SyncStore s;
  Account me = s.account("me@example.org");
  std::vector<SyncedHeader> headers = {header(1, "<a@x>"), header(2, "<b@x>")};
  // A mailbox that does not exist fails the first location's foreign key.
  EXPECT_ANY_THROW(s->dbWriter().write(
      [&](Database& db) { store::saveHeaders(db, headers, *me.id, 999, NewRowWrites::withoutTriggers); }));
  s->dbWriter().write([&](Database& db) { EXPECT_TRUE(db.triggersEnabled()); });
}

}  // namespace
}  // namespace quenvale
