// Threading through the indexes against threading by a search through every message of the
// account (the form it was first written with), on generated arrivals: the same headers, in the
// same order and batches, go into two stores; one is threaded by saveHeaders, the other by the
// reference, and every message must end in the same conversation.

#include <gtest/gtest.h>

#include <random>

#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include "core/store/tests/sync/sync_fixture.hpp"

#include "core/support/store_json.hpp"

namespace quenvale {
namespace {

using namespace testing;

std::string referencePlaceholders(std::size_t count) {
  std::string marks;
  for (std::size_t i = 0; i < count; ++i) marks += i == 0 ? "?" : ",?";
  return marks;
}

std::string referenceLikePattern(const std::string& id) {
  const std::string element = storeJsonText(nlohmann::json(id));
  std::string pattern = "%,";
  for (char c : element) {
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  return pattern + ",%";
}

/// The reference: candidates by Message-ID, then every message of the account that names this
/// one in In-Reply-To or (LIKE, letter case of ASCII ignored) as an element of its References.
void referenceThread(Database& db, Message& message) {
  const std::int64_t id = *message.id;
  std::set<std::int64_t> candidates;
  auto collect = [&](const Row& row) {
    if (auto key = row.optionalInt64(0)) candidates.insert(*key);
  };
  std::vector<std::string> referenced;
  if (message.inReplyTo) referenced.push_back(*message.inReplyTo);
  for (const auto& reference : message.referenceIds)
    if (std::find(referenced.begin(), referenced.end(), reference) == referenced.end()) referenced.push_back(reference);
  for (std::size_t start = 0; start < referenced.size(); start += 500) {
    const std::size_t count = std::min<std::size_t>(500, referenced.size() - start);
    Arguments arguments{message.accountId, id};
    for (std::size_t i = start; i < start + count; ++i) arguments.append(referenced[i]);
    db.forEach("SELECT COALESCE(threadId, id) FROM message\nWHERE accountId = ? AND id != ? AND messageIdHeader IN (" +
                   referencePlaceholders(count) + ")",
               arguments, collect);
  }
  if (message.messageIdHeader) {
    const std::string& header = *message.messageIdHeader;
    const std::string pattern = referenceLikePattern(header);
    if (pattern.size() <= static_cast<std::size_t>(sqlite3_limit(db.handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)))
      db.forEach(
          "SELECT COALESCE(threadId, id) FROM message\n"
          "WHERE accountId = ? AND id != ? AND (inReplyTo = ? OR (',' || trim(referenceIds, '[]') || ',') "
          "LIKE ? ESCAPE '\\')",
          {message.accountId, id, header, pattern}, collect);
    else
      db.forEach("SELECT COALESCE(threadId, id) FROM message\nWHERE accountId = ? AND id != ? AND inReplyTo = ?",
                 {message.accountId, id, header}, collect);
  }
  const std::int64_t key = candidates.empty() ? id : *candidates.begin();
  db.execute("UPDATE message SET threadId = ? WHERE id = ?", {key, id});
  for (std::int64_t other : candidates)
    if (other != key) db.execute("UPDATE message SET threadId = ? WHERE COALESCE(threadId, id) = ?", {key, other});
}

/// The reference store: the message rows saveHeaders would create, in the same order, threaded
/// by the reference.
void referenceSave(SyncStore& s, const std::vector<SyncedHeader>& headers, std::int64_t accountId,
                   std::int64_t mailboxId) {
  s->dbWriter().write([&](Database& db) {
    for (const auto& h : headers) {
      if (db.fetchInt64("SELECT id FROM messageLocation WHERE mailboxId = ? AND uid = ?", {mailboxId, h.uid})) continue;
      std::optional<std::int64_t> messageId;
      if (h.messageIdHeader)
        messageId =
            db.fetchInt64("SELECT id FROM message WHERE accountId = ? AND messageIdHeader = ? AND fromAddress = ?",
                          {accountId, *h.messageIdHeader, h.from.address});
      if (!messageId) {
        Message m = Message::make(std::nullopt, accountId, h.messageIdHeader, h.subject, h.from, h.to, h.cc, h.date,
                                  std::nullopt, h.size, false, false, h.inReplyTo, h.references);
        insertRecord(db, m);
        referenceThread(db, m);
        messageId = m.id;
      }
      MessageLocation place =
          MessageLocation::make(std::nullopt, *messageId, mailboxId, h.uid, false, false, false, {});
      insertRecord(db, place);
    }
  });
}

/// Ids with what makes matching hard: LIKE's wildcards and escape, the characters the JSON writer
/// escapes, letters in both cases, non-ASCII text, invalid UTF-8, NUL, and one id longer than
/// any LIKE pattern may be.
std::string trickyId(std::mt19937& rng, int n) {
  static const std::vector<std::string> parts = {
      "", "%", "_", "\\", "\"", "/", "AbC", "é", ",", "\"]", "\xff", std::string(1, '\0'), "[x]", " "};
  std::string id = "<" + std::to_string(n) + parts[rng() % parts.size()] + "@t.example>";
  if (n == 7) id = "<" + std::string(60'000, 'L') + "@t.example>";
  return id;
}

std::string otherCase(std::string id) {
  for (char& c : id) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return id;
}

TEST(ThreadingByIndex, EndsInTheConversationsOfTheReferenceSearch) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    SyncStore fast, reference;
    std::vector<std::pair<std::int64_t, std::int64_t>> boxes;  // (account, mailbox), same ids in both
    for (SyncStore* s : {&fast, &reference}) {
      boxes.clear();
      for (const char* email : {"a@example.org", "b@example.org"}) {
        const std::int64_t account = *s->account(email).id;
        boxes.push_back({account, s->mailbox(account, "INBOX", MailboxRole::inbox)});
        boxes.push_back({account, s->mailbox(account, "Sent", MailboxRole::sent)});
      }
    }
    // Ids of earlier messages; replies cite them (in either letter case) or ids never stored.
    std::vector<std::string> ids;
    std::vector<SyncedHeader> arrivals;
    for (int n = 0; n < 260; ++n) {
      SyncedHeader h;
      h.uid = n + 1;
      h.messageIdHeader = rng() % 20 == 0 ? std::optional<std::string>() : trickyId(rng, n);
      if (rng() % 15 == 0 && !ids.empty()) h.messageIdHeader = ids[rng() % ids.size()];  // the same id again
      h.from = EmailAddress("", rng() % 10 == 0 ? "other@x.org" : "p@x.org");
      h.subject = "s";
      h.date = at(1'700'000'000 + n);
      // A reply names an earlier id, or one that arrives later (its parent comes after it).
      auto someId = [&]() -> std::string {
        if (rng() % 4 == 0) return "<" + std::to_string(n + 1 + rng() % 20) + "@t.example>";
        if (ids.empty()) return "<none@t.example>";
        std::string id = ids[rng() % ids.size()];
        return rng() % 4 == 0 ? otherCase(id) : id;
      };
      if (rng() % 2 == 0) h.inReplyTo = someId();
      for (int r = static_cast<int>(rng() % 4); r > 0; --r) h.references.push_back(someId());
      if (h.messageIdHeader) ids.push_back(*h.messageIdHeader);
      arrivals.push_back(std::move(h));
    }
    // Batches of every size the sync engine hands over, to both mailboxes of both accounts.
    std::size_t next = 0;
    while (next < arrivals.size()) {
      const std::size_t size =
          std::min<std::size_t>(arrivals.size() - next, std::vector<std::size_t>{1, 2, 3, 9, 40}[rng() % 5]);
      std::vector<SyncedHeader> batch(arrivals.begin() + static_cast<long>(next),
                                      arrivals.begin() + static_cast<long>(next + size));
      const auto [account, mailbox] = boxes[rng() % boxes.size()];
      fast->saveHeaders(batch, account, mailbox);
      referenceSave(reference, batch, account, mailbox);
      next += size;
    }
    const std::string threads = "SELECT id || ':' || COALESCE(threadId, 'null') FROM message ORDER BY id";
    auto rows = [&](SyncStore& s) {
      return s->dbWriter().read([&](Database& db) {
        std::vector<std::string> out;
        db.forEach(threads, {}, [&](const Row& row) { out.push_back(row.text(0)); });
        return out;
      });
    };
    const auto expected = rows(reference);
    ASSERT_GT(expected.size(), 200u);
    EXPECT_EQ(rows(fast), expected);
    // Some conversations were joined: fewer keys than messages.
    EXPECT_LT(fast.scalar<std::int64_t>("SELECT COUNT(DISTINCT threadId) FROM message"),
              fast.scalar<std::int64_t>("SELECT COUNT(*) FROM message"));
    // The side table holds exactly the keys of the ids the stored messages cite (the elements
    // of their References and their In-Reply-To).
    const std::string cited =
        "SELECT pelwyn_reference_key(r.value), m.id FROM message m, json_each(m.referenceIds) r WHERE r.type = 'text'\n"
        "UNION SELECT pelwyn_reference_key(inReplyTo), id FROM message WHERE inReplyTo IS NOT NULL";
    EXPECT_EQ(fast.scalar<std::int64_t>("SELECT COUNT(*) FROM (" + cited + ")"), fast.count("messageReference"));
    EXPECT_EQ(fast.scalar<std::int64_t>("SELECT COUNT(*) FROM (" + cited +
                                        " EXCEPT SELECT referenceKey, messageId FROM messageReference)"),
              0);
  }
}

}  // namespace
}  // namespace quenvale
