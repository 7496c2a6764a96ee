// Correspondents: what is counted, and the ranking against a plain statement over every message
// through inserts, changes and deletions of mail.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/store/app_database.hpp"
#include "core/store/date_text.hpp"

namespace quenvale {
namespace {

Date at(std::int64_t seconds) { return Date(std::chrono::seconds(seconds)); }
constexpr std::int64_t t0 = 1'700'000'000;

/// The ranking as one plain statement over all stored messages (recipient lists all valid JSON).
std::vector<Correspondent> rankedByScan(AppDatabase& store, const std::optional<std::string>& matching,
                                        std::int64_t limit) {
  return store.dbWriter().read([&](Database& db) {
    const auto own =
        db.fetchAll<std::string>("SELECT lower(email) FROM account", {}, [](const Row& row) { return row.text(0); });
    std::string sql =
        "WITH seen(address, name, date) AS (\n"
        "    SELECT lower(m.fromAddress), NULLIF(m.fromName, ''), m.date\n"
        "      FROM message m JOIN account a ON a.id = m.accountId WHERE a.isDemo = 0\n"
        "    UNION ALL\n"
        "    SELECT lower(json_extract(j.value, '$.address')), NULLIF(json_extract(j.value, '$.name'), ''), m.date\n"
        "      FROM message m JOIN account a ON a.id = m.accountId, json_each(m.toAddresses) j WHERE a.isDemo = 0\n"
        "    UNION ALL\n"
        "    SELECT lower(json_extract(j.value, '$.address')), NULLIF(json_extract(j.value, '$.name'), ''), m.date\n"
        "      FROM message m JOIN account a ON a.id = m.accountId, json_each(m.ccAddresses) j WHERE a.isDemo = 0\n"
        ")\n"
        "SELECT address, count(*) AS n, max(date) AS last,\n"
        "       (SELECT s2.name FROM seen s2 WHERE s2.address = s.address AND s2.name IS NOT NULL\n"
        "        GROUP BY s2.name ORDER BY count(*) DESC, s2.name LIMIT 1) AS name\n"
        "  FROM seen s\n"
        " WHERE address LIKE '%@%'";
    Arguments arguments;
    if (!own.empty()) {
      sql += " AND address NOT IN (";
      for (std::size_t i = 0; i < own.size(); ++i) {
        sql += i ? ",?" : "?";
        arguments.append(own[i]);
      }
      sql += ")";
    }
    if (matching && matching->find_first_not_of(" \t") != std::string::npos) {
      sql += " AND (address LIKE ? OR address IN (SELECT address FROM seen WHERE name LIKE ?))";
      arguments.append("%" + *matching + "%");
      arguments.append("%" + *matching + "%");
    }
    sql += " GROUP BY address ORDER BY n DESC, last DESC, address LIMIT ?";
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

/// Both rankings agree: the same (count, date) keys in order, the same addresses within each
/// group of equal keys (a group cut by the limit may hold any of the tied addresses), and the
/// same names.
void expectSameRanking(AppDatabase& store, const std::optional<std::string>& matching, std::int64_t limit) {
  const auto ours = store.correspondents(matching, limit);
  const auto all = rankedByScan(store, matching, -1);
  const std::size_t expectedSize = limit < 0 ? all.size() : std::min<std::size_t>(all.size(), limit);
  const std::string where = "matching " + matching.value_or("(none)") + ", limit " + std::to_string(limit);
  ASSERT_EQ(ours.size(), expectedSize) << where;
  std::map<std::string, Correspondent> byAddress;
  for (const auto& c : all) byAddress[c.address] = c;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i].messages, all[i].messages) << where << " at " << i;
    EXPECT_EQ(ours[i].lastSeen, all[i].lastSeen) << where << " at " << i;
    auto found = byAddress.find(ours[i].address);
    ASSERT_NE(found, byAddress.end()) << where << ": " << ours[i].address;
    const Correspondent& expected = found->second;
    EXPECT_EQ(ours[i].messages, expected.messages) << ours[i].address;
    EXPECT_EQ(ours[i].lastSeen, expected.lastSeen) << ours[i].address;
    EXPECT_EQ(ours[i].name, expected.name) << ours[i].address;
    EXPECT_FALSE(ours[i].contactId);
    byAddress.erase(found);  // each address once
  }
}

/// Look-ups as one plain statement over the kept ranking: every correspondent tested, its
/// address or any name seen with it against the pattern, ties ordered by address.
std::vector<Correspondent> rankedByPlainStatement(AppDatabase& store, const std::optional<std::string>& matching,
                                                  std::int64_t limit) {
  store.refreshCorrespondents();
  return store.dbWriter().read([&](Database& db) {
    std::string sql =
        "SELECT c.address, c.n, c.last,\n"
        "       (SELECT cn.name FROM correspondentName cn WHERE cn.address = c.address\n"
        "        ORDER BY cn.n DESC, cn.name LIMIT 1) AS name\n"
        "  FROM correspondent c WHERE c.address NOT IN (SELECT lower(email) FROM account)";
    Arguments arguments;
    if (matching && matching->find_first_not_of(" \t") != std::string::npos) {
      sql +=
          " AND (c.address LIKE ?1 OR EXISTS (SELECT 1 FROM correspondentName cn\n"
          "      WHERE cn.address = c.address AND cn.name LIKE ?1))";
      arguments.append("%" + *matching + "%");
    }
    sql += " ORDER BY c.n DESC, c.last DESC, c.address LIMIT " + std::to_string(limit);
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

struct MailFixture {
  std::shared_ptr<AppDatabase> store = AppDatabase::inMemory();
  std::int64_t account = addAccount("me@home.test");
  std::int64_t second = addAccount("Other@Home.test");
  std::int64_t inbox = mailbox(account);
  std::int64_t inbox2 = mailbox(second);
  std::int64_t uid = 0;

  std::int64_t addAccount(const std::string& email) {
    return *store
                ->addAccount(Account::make(std::nullopt, email, std::nullopt, email, "", "imap." + email, 993,
                                           ConnectionSecurity::tls, "smtp.example.org", 465, ConnectionSecurity::tls,
                                           AuthType::password, MailProvider::generic, at(t0), false))
                .id;
  }
  std::int64_t mailbox(std::int64_t accountId) {
    return store->dbWriter().write([&](Database& db) {
      return *AppDatabase::saveMailboxes(
                  db, {Mailbox::make(std::nullopt, accountId, "INBOX", "Inbox", "/", MailboxRole::inbox)}, accountId)
                  .front()
                  .id;
    });
  }
  void add(EmailAddress from, std::vector<EmailAddress> to, std::vector<EmailAddress> cc, std::int64_t offset,
           bool secondAccount = false) {
    SyncedHeader h;
    h.uid = ++uid;
    h.messageIdHeader = "<m" + std::to_string(uid) + "@x>";
    h.subject = "s";
    h.from = std::move(from);
    h.to = std::move(to);
    h.cc = std::move(cc);
    h.date = at(t0 + offset);
    h.size = 10;
    store->saveHeaders({h}, secondAccount ? second : account, secondAccount ? inbox2 : inbox);
  }
};

TEST(Correspondents, CountSendersAndRecipientsOfRealAccountsWithoutOwnAddresses) {
  MailFixture f;
  const EmailAddress ann("Ann Lee", "ann@x.test"), me("Me", "ME@home.test");
  f.add(ann, {me}, {}, 10);
  f.add(EmailAddress("Ann Lee", "ANN@x.test"), {me}, {}, 20);
  f.add(EmailAddress("A. Lee", "ann@x.test"), {EmailAddress("other@HOME.test")}, {}, 30);
  f.add(me, {EmailAddress("bob@x.test"), EmailAddress("", "not-an-address")}, {ann}, 40);
  f.add(me, {EmailAddress("Bob", "bob@x.test")}, {EmailAddress("bob@x.test")}, 50);
  auto ranked = f.store->correspondents(std::nullopt, 10);
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].address, "ann@x.test");
  EXPECT_EQ(ranked[0].messages, 4);
  EXPECT_EQ(ranked[0].name, "Ann Lee");
  EXPECT_EQ(ranked[0].lastSeen, at(t0 + 40));
  EXPECT_EQ(ranked[1].address, "bob@x.test");
  EXPECT_EQ(ranked[1].messages, 3);  // To and Cc of one message count twice
  EXPECT_EQ(ranked[1].name, "Bob");

  // Search texts: spaces only are no filter; a name seen with the address matches; ASCII case
  // is ignored; "%" and "_" match as in LIKE.
  EXPECT_EQ(f.store->correspondents(std::string(" \t "), 10).size(), 2u);
  EXPECT_EQ(f.store->correspondents(std::string("a. lee"), 10).front().address, "ann@x.test");
  EXPECT_EQ(f.store->correspondents(std::string("BOB"), 10).size(), 1u);
  EXPECT_EQ(f.store->correspondents(std::string("b_b"), 10).size(), 1u);
  EXPECT_EQ(f.store->correspondents(std::string("zed"), 10).size(), 0u);
  const auto one = f.store->correspondents(std::nullopt, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].address, "ann@x.test");

  // Equal counts: the more recently seen first.
  f.add(EmailAddress("bob@x.test"), {}, {}, 5);
  ranked = f.store->correspondents(std::nullopt, 1);
  EXPECT_EQ(ranked.front().address, "bob@x.test");
  f.add(EmailAddress("ann@x.test"), {}, {}, 1);
  ranked = f.store->correspondents(std::nullopt, 1);
  EXPECT_EQ(ranked.front().address, "ann@x.test");
}

TEST(Correspondents, DemoMailAndUnreadableRecipientListsCountNobody) {
  MailFixture f;
  f.add(EmailAddress("Ann", "ann@x.test"), {}, {}, 10, true);
  f.store->dbWriter().write(
      [&](Database& db) { db.execute("UPDATE account SET isDemo = 1 WHERE id = ?", {f.second}); });
  EXPECT_TRUE(f.store->correspondents(std::nullopt, 10).empty());
  f.store->dbWriter().write(
      [&](Database& db) { db.execute("UPDATE account SET isDemo = 0 WHERE id = ?", {f.second}); });
  EXPECT_EQ(f.store->correspondents(std::nullopt, 10).size(), 1u);

  // Entries without an address, entries that are not objects, and lists that are not JSON.
  f.add(EmailAddress("bob@x.test"), {}, {}, 20);
  f.store->dbWriter().write([&](Database& db) {
    db.execute(
        "UPDATE message SET toAddresses = '[{\"name\":\"No Address\"}, \"cy@x.test\", 5, "
        "{\"address\":\"dee@x.test\"}]', "
        "ccAddresses = 'not json' WHERE fromAddress = 'bob@x.test'");
  });
  std::set<std::string> addresses;
  for (const auto& c : f.store->correspondents(std::nullopt, 10)) addresses.insert(c.address);
  EXPECT_EQ(addresses, (std::set<std::string>{"ann@x.test", "bob@x.test", "dee@x.test"}));
}

TEST(Correspondents, RankingFollowsInsertsChangesAndDeletions) {
  MailFixture f;
  std::mt19937 random(7);
  std::vector<std::string> people;
  for (int i = 0; i < 40; ++i) people.push_back("p" + std::to_string(i) + (i % 3 ? "@x.test" : "@Y.test"));
  people.push_back("ME@home.test");
  const std::vector<std::string> names = {"", "Ann", "Ann Lee", "A. Lee", "Bob", "Zoë", "bob_b", "100%"};
  const auto someone = [&]() {
    std::string address = people[random() % people.size()];
    if (random() % 4 == 0)
      for (char& c : address) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return EmailAddress(names[random() % names.size()], address);
  };
  const auto list = [&](int most) {
    std::vector<EmailAddress> out;
    for (int n = static_cast<int>(random() % (most + 1)); n > 0; --n) out.push_back(someone());
    return out;
  };
  const auto compare = [&]() {
    for (const std::optional<std::string>& text : std::vector<std::optional<std::string>>{
             std::nullopt, std::string(""), std::string("  "), std::string("ann"), std::string("P1"),
             std::string("y.test"), std::string("_"), std::string("%"), std::string("b_b"), std::string("zoë")})
      for (std::int64_t limit : {1, 3, 10, 1000, -1}) expectSameRanking(*f.store, text, limit);
  };
  for (int i = 0; i < 150; ++i) f.add(someone(), list(3), list(2), random() % 50, random() % 5 == 0);
  compare();

  f.store->dbWriter().write([&](Database& db) {
    // Changes of what a message says, then deletions of messages (their places vanish).
    db.execute("UPDATE message SET date = '2023-11-14 22:13:30.000' WHERE id % 7 = 0");
    db.execute("UPDATE message SET fromName = 'Ann' WHERE id % 5 = 0");
    db.execute("UPDATE message SET ccAddresses = '[]' WHERE id % 6 = 0");
    db.execute("UPDATE message SET fromAddress = 'P3@X.test', fromName = 'Pat' WHERE id % 8 = 0");
    std::vector<std::int64_t> gone;
    for (std::int64_t uid = 1; uid <= 150; uid += 4) gone.push_back(uid);
    AppDatabase::deleteVanished(db, gone, f.inbox);
  });
  compare();

  // New mail and changes below the ranking's high-water mark, counted in one refresh.
  for (int i = 0; i < 30; ++i) f.add(someone(), list(3), list(2), 50 + random() % 50, random() % 5 == 0);
  f.store->dbWriter().write([&](Database& db) {
    db.execute("UPDATE message SET toAddresses = '[{\"address\":\"new@x.test\",\"name\":\"Neo\"}]' WHERE id % 9 = 0");
    db.execute("DELETE FROM message WHERE id = (SELECT MAX(id) FROM message)");
  });
  compare();

  f.store->deleteAccount(f.second);
  compare();
}

TEST(Correspondents, StoringMailLeavesTheCountingToTheNextRefresh) {
  MailFixture f;
  const auto counted = [&] {
    return f.store->dbWriter().read(
        [](Database& db) { return *db.fetchInt64("SELECT COUNT(*) FROM correspondentSeen"); });
  };
  f.add(EmailAddress("Ann", "ann@x.test"), {EmailAddress("bob@x.test")}, {}, 10);
  EXPECT_EQ(counted(), 0);
  EXPECT_EQ(f.store->correspondents(std::nullopt, 10).size(), 2u);
  EXPECT_EQ(counted(), 2);
  f.add(EmailAddress("Ann", "ann@x.test"), {EmailAddress("cy@x.test")}, {}, 20);
  EXPECT_EQ(counted(), 2);
  f.store->refreshCorrespondents();
  EXPECT_EQ(counted(), 4);
  // Mail deleted before it was ever counted leaves nothing to count again.
  f.add(EmailAddress("Dee", "dee@x.test"), {}, {}, 30);
  f.store->dbWriter().write([](Database& db) {
    db.execute("DELETE FROM message WHERE id = (SELECT MAX(id) FROM message)");
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM correspondentChange"), 0);
  });
  const auto ranked = f.store->correspondents(std::nullopt, 10);
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].address, "ann@x.test");
  EXPECT_EQ(ranked[0].messages, 2);
}

TEST(Correspondents, SearchesFindCorrespondentsBeyondTheFirstRanks) {
  // 1,200 people who each wrote twice rank above 400 who wrote once; a few texts are held only
  // by the lower ones, by both, or only by a name.
  MailFixture f;
  std::vector<SyncedHeader> headers;
  const auto add = [&](const EmailAddress& from, std::int64_t offset) {
    SyncedHeader h;
    h.uid = ++f.uid;
    h.messageIdHeader = "<b" + std::to_string(h.uid) + "@x>";
    h.subject = "s";
    h.from = from;
    h.date = at(t0 + offset);
    headers.push_back(std::move(h));
  };
  for (int i = 0; i < 1200; ++i)
    for (int n = 0; n < 2; ++n)
      add(EmailAddress("Often " + std::to_string(i), "often" + std::to_string(i) + "@x.test"), i);
  for (int i = 0; i < 400; ++i)
    add(EmailAddress(i % 7 ? "Seldom" : "Zebulon", "rare" + std::to_string(i) + "@y.test"), i);
  f.store->saveHeaders(headers, f.account, f.inbox);
  // Texts with and without three characters in a row, held by many of the first ranks or none.
  for (const char* text : {"rare1", "zebulon", "often11", "o", "ra", "re%9"})
    for (std::int64_t limit : {10, 1001}) expectSameRanking(*f.store, std::string(text), limit);
  // A refresh that brought in this many correspondents left their trigram index in one segment;
  // a small one after it is not merged into it and finds the same.
  const auto segments = [&] {
    return f.store->dbWriter().read(
        [](Database& db) { return *db.fetchInt64("SELECT COUNT(DISTINCT segid) FROM correspondent_ft_idx"); });
  };
  EXPECT_EQ(segments(), 1);
  headers.clear();
  add(EmailAddress("Late", "rare-late@y.test"), 5000);
  f.store->saveHeaders(headers, f.account, f.inbox);
  for (const char* text : {"rare", "late"}) expectSameRanking(*f.store, std::string(text), 10);
  EXPECT_GT(segments(), 1);
}

TEST(Correspondents, LookUpsAgreeWithOnePlainStatementOverTheRanking) {
  // 3,000 people, the first 600 seen more often the higher they rank, with ties of count and
  // date that only the address orders. Names and addresses hold letters beyond ASCII, quotes,
  // "%" and "_"; "Qvi" and "ÿ" are held only by the last 400, below the first thousand ranks,
  // and "ix" only at the end of their names.
  MailFixture f;
  const std::vector<std::string> firsts = {
      "Ann",  "Bob",        "Zoë",  "Jürgen",      "Sean O'Brien", "Nan \"Quotes\"",
      "Ümit", "100% Sales", "Mary", "under_score", "Chris",        "Liu"};
  const std::vector<std::string> lasts = {"Lee", "Müller", "Smith", "Ng", "Garcia", "Okafor", "Brown"};
  const char* const lowLasts[] = {"Qvistÿ", "Qvix", "Qvist"};
  struct Person {
    EmailAddress address;
    int appearances;
  };
  std::vector<Person> people;
  for (int i = 0; i < 3000; ++i) {
    const bool low = i >= 2600;
    const std::string first = low ? (i % 2 ? "Seldom" : "Ÿvonne") : firsts[i % firsts.size()];
    const std::string last = low ? lowLasts[i % 3] : lasts[(i / firsts.size()) % lasts.size()];
    std::string local = i % 9 == 0 ? "first_" + std::to_string(i) : "p" + std::to_string(i);
    if (i % 97 == 0) local += "%off";
    const std::string domain = i % 5 ? "@x.test" : "@Mail.Example";
    people.push_back({EmailAddress(first + " " + last, local + domain), 1 + (i < 600 ? (600 - i) / 60 : 0)});
  }
  // Every appearance of a person as sender, To or Cc, three to a message; one in ten of the
  // people is also seen once under another name. The last 400 wrote earliest.
  std::vector<SyncedHeader> headers;
  std::vector<EmailAddress> pending;
  bool early = false;
  const auto flush = [&] {
    SyncedHeader h;
    h.uid = ++f.uid;
    h.messageIdHeader = "<d" + std::to_string(h.uid) + "@x>";
    h.subject = "s";
    h.from = pending[0];
    if (pending.size() > 1) h.to = {pending[1]};
    if (pending.size() > 2) h.cc = {pending[2]};
    h.date = at(early ? t0 - 1000 : t0 + static_cast<std::int64_t>(f.uid % 40));
    headers.push_back(std::move(h));
    pending.clear();
  };
  for (int round = 0; round < 11; ++round)
    for (std::size_t i = 0; i < people.size(); ++i) {
      if (round >= people[i].appearances) continue;
      early = i >= 2600;
      EmailAddress seen = people[i].address;
      if (round == 0 && i % 10 == 3) seen = EmailAddress("Alias " + std::to_string(i % 7), seen.address);
      pending.push_back(seen);
      if (pending.size() == 3) flush();
    }
  if (!pending.empty()) flush();
  f.store->saveHeaders(headers, f.account, f.inbox);

  // Texts in groups: no text, held by many, only far down, beyond ASCII, quotes, LIKE's
  // wildcards, held by none, a name that is not the one shown.
  const std::vector<std::vector<std::optional<std::string>>> groups = {
      {std::nullopt, "", " \t"},
      {"e", "x.test", "ann", "ANN LEE", " ann"},
      {"q", "Q", "qv", "ix", "IX", "Qvist", "seldom q", "ÿ", "Ÿvonne"},
      {"zoë", "ZOË", "Jürgen Mü", "müller", "mü", "ü", "Ü", "\xC3"},
      {"o'brien", "\"quotes\"", "n \"q", "\"", "\"q"},
      {"%", "_", "100%", "100% s", "first_2", "r_s", "%off", "a%e", "__"},
      {"zzz", "qq", "mail.examplf", "lee\nann"},
      {"alias 3", "ALIAS"}};
  for (const auto& texts : groups)
    for (const auto& text : texts)
      for (std::int64_t limit : {1, 10, 999, 2001, -1})
        EXPECT_EQ(f.store->correspondents(text, limit), rankedByPlainStatement(*f.store, text, limit))
            << "matching \"" << text.value_or("(none)") << "\", limit " << limit;
  // The texts held far down found people there, not only the thousand above.
  EXPECT_EQ(f.store->correspondents(std::string("qv"), 10).size(), 10u);
  EXPECT_EQ(f.store->correspondents(std::string("ÿ"), 10).size(), 10u);
}

}  // namespace
}  // namespace quenvale
