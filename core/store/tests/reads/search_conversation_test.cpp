// Full-text search conditions (through the list and hasMessages) and the conversation reads.

#include <gtest/gtest.h>

#include "core/store/tests/reads/reads_fixture.hpp"

// The queries below name only the fields they set; GCC 12 warns about the others even though
// each has its default member initialiser.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quenvale::testing {
namespace {

// Checks how a search query becomes SQL conditions, which fixture messages those conditions find,
// and how a conversation is read by location, summary and message. Terms come from two small
// helpers: a word also matches as a prefix, a phrase needs whole words. The search tests put one
// query through the flat list, and most also through hasMessages and the threaded list, so that
// the answers must agree. Expected results are given as fixture message numbers or ids and
// compared as sets, except where the conversation test checks order.
SearchQuery::Term word(std::string text) { return {std::move(text), false}; }
SearchQuery::Term phrase(std::string text) { return {std::move(text), true}; }

TEST(ReadsSearchClause, BindsEveryTextAndSkipsTermsWithoutLetters) {
  auto clause = AppDatabase::searchClause(
      SearchQuery{.terms = {word("budget"), phrase("project plan"), word("--"), word("say \"yo\""), word("ÉCOLE")}});
  // Five terms give four conditions, because "--" has no letters to search for. The fatal check
  // also protects the indexing below.
  ASSERT_EQ(clause.conditions.size(), 4u);
  EXPECT_EQ(clause.conditions[0],
            "(m.id IN (SELECT rowid FROM message_ft WHERE message_ft MATCH ?) OR m.id IN (SELECT a.messageId FROM "
            "attachment a WHERE instr(pelwyn_fold(a.filename), ?) > 0))");
  // Every remaining term binds two values, eight in all: the full-text expression, then the folded
  // text for attachment names. A word gets a star after its closing quote and a phrase does not.
  // Quotes within a term are doubled so that they cannot end the quoted text early.
  EXPECT_EQ(clause.arguments.values(),
            (std::vector<SQLValue>{std::string("\"budget\"*"), std::string("budget"), std::string("\"project plan\""),
                                   std::string("project plan"), std::string("\"say \"\"yo\"\"\"*"),
                                   std::string("say \"yo\""), std::string("\"ÉCOLE\"*"), std::string("école")}));
  // An excluded term uses the same condition with NOT in front, so it rules out a match in a file
  // name as well as in the text.
  auto excluded = AppDatabase::searchClause(SearchQuery{.excluded = {word("x")}});
  EXPECT_EQ(excluded.conditions[0], "NOT " + clause.conditions[0]);
  EXPECT_TRUE(AppDatabase::searchClause(SearchQuery{}).conditions.empty());
  EXPECT_TRUE(AppDatabase::searchClause(SearchQuery{}).arguments.values().empty());
  // File names are alternatives joined by OR within one condition, unlike several senders, which
  // must all match.
  auto files = AppDatabase::searchClause(SearchQuery{.filename = {"a", "b"}});
  EXPECT_EQ(files.conditions,
            std::vector<std::string>{
                "m.id IN (SELECT a.messageId FROM attachment a WHERE a.filename LIKE ? OR a.filename LIKE ?)"});
}

TEST(ReadsSearch, QueriesOverEverywhere) {
  ReadsStore s;
  struct Case {
    const char* name;
    SearchQuery query;
    std::set<int> expected;  // fixture message numbers
  };
  // Messages 6 and 7 are absent because they lie in trash and junk, which a search over everywhere
  // leaves out.
  const std::set<int> all = {1, 2, 3, 4, 5, 8, 9, 10, 11, 12};
  auto without = [&](std::set<int> gone) {
    std::set<int> rest;
    for (int n : all)
      if (!gone.count(n)) rest.insert(n);
    return rest;
  };
  // Message 1 is expected under both unread and read: its inbox location is unread while the one
  // in allA is read, and the flags are tested per location. A term without letters adds no
  // condition, so the whole list comes back.
  const std::vector<Case> cases = {
      // A body word (plural, prefix match) or an attachment's folded file name.
      {"term", {.terms = {word("invoice")}}, {1, 4}},
      {"accent-free term", {.terms = {word("cafe")}}, {1}},
      {"phrase", {.terms = {phrase("project plan")}}, {1, 2, 3}},
      {"two terms", {.terms = {word("plan"), word("invoices")}}, {1}},
      {"punctuation only", {.terms = {word("--")}}, all},
      {"quote inside", {.terms = {word("say \"hi\"")}}, {}},
      {"a term longer than any name", {.terms = {word(std::string(300, 'i'))}}, {}},
      {"excluded", {.excluded = {word("invoice")}}, without({1, 4})},
      {"from", {.from = {"ann"}}, {1}},
      {"two froms must both match", {.from = {"ann", "bob"}}, {}},
      {"to or cc", {.to = {"bob"}}, {3}},
      {"subject", {.subject = {"PLAN"}}, {1, 2, 3}},
      {"either file name", {.filename = {"nothing", "invoice"}}, {4}},
      {"inline file name", {.filename = {"logo"}}, {4}},
      {"unread", {.isUnread = true}, {1, 5, 8, 9}},
      {"read", {.isUnread = false}, {1, 2, 3, 4, 10, 11, 12}},
      {"flagged", {.isFlagged = true}, {2, 8}},
      {"with attachments", {.hasAttachment = true}, {4}},
      {"without attachments", {.hasAttachment = false}, without({4})},
      {"half-open dates", {.before = at(t0 + 300), .after = at(t0 + 200)}, {2, 3}},
      {"term and flag", {.terms = {word("plan")}, .isUnread = true}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = s.db().messages(MailboxScope::everywhere(), c.query, false, false, std::nullopt, MessageSort::date,
                                false, {}, std::nullopt, -1);
    std::set<std::int64_t> found, expected;
    // Rows are locations, so message 1 can appear twice here; the set reduces it to one entry. The
    // limit of -1 lets all rows through.
    for (const auto& row : rows) found.insert(row.messageId);
    for (int n : c.expected) expected.insert(s.m[n]);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(s.db().hasMessages(c.query), !expected.empty());
    // The threaded list finds the same messages' conversations.
    auto threads = s.db().messages(MailboxScope::everywhere(), c.query, true, false, std::nullopt, MessageSort::date,
                                   false, {}, std::nullopt, -1);
    std::set<std::int64_t> threadIds, expectedThreads;
    for (const auto& row : threads) threadIds.insert(row.threadId);
    // Several matches in one conversation become one id: messages 1, 2 and 3 share a thread, so
    // the phrase case expects a single conversation.
    for (auto id : expected) expectedThreads.insert(s.thread(id));
    EXPECT_EQ(threadIds, expectedThreads);
  }
}

// The dotless ı is a letter of its own with no accent to remove, so stripping accents does not
// make it equal to i. The message spreads such letters over subject, sender and body, and the
// cases type them dotted, dotless and in capitals.
TEST(ReadsSearch, TurkishDotlessAndDottedIFoldLikeTheOtherLetters) {
  ReadsStore s;
  Message turkish = Message::make(std::nullopt, s.accountA, "<tr@x>", "Kahvaltı menüsü",
                                  EmailAddress("Ayşe İpek", "ayse@x.org"), {EmailAddress("a@example.org")}, {},
                                  at(t0 + 800), std::string("Bakım günü: ürün IŞIK"), 10, false, false);
  const std::int64_t id = *s.store->insert(turkish, s.workA, 3, true, false, {}).id;
  struct Case {
    const char* text;
    bool found;
  };
  const std::vector<Case> cases = {
      {"kahvaltı", true}, {"kahvalti", true}, {"KAHVALTI", true}, {"Kahvalt", true}, {"bakım", true},
      {"bakim", true},    {"BAKIM", true},    {"ayse", true},     {"AYŞE", true},    {"URUN", true},
      {"ipek", true},     {"İPEK", true},     {"ışık", true},     {"isik", true},    {"kahvalte", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SearchQuery query{.terms = {word(c.text)}};
    auto rows = s.db().messages(MailboxScope::everywhere(), query, false, false, std::nullopt, MessageSort::date, false,
                                {}, std::nullopt, -1);
    std::set<std::int64_t> found;
    for (const auto& row : rows) found.insert(row.messageId);
    // The other fixture messages must not match either, so "kahvalte" expects an empty result and
    // the rest exactly the inserted message.
    EXPECT_EQ(found, c.found ? std::set<std::int64_t>{id} : std::set<std::int64_t>{});
    EXPECT_EQ(s.db().hasMessages(query), c.found);
    const SearchQuery asPhrase{.terms = {phrase(c.text)}};
    // "Kahvalt" is the beginning of a word, which a word term finds by prefix but a phrase does
    // not.
    EXPECT_EQ(s.db().hasMessages(asPhrase), c.found && std::string_view(c.text) != "Kahvalt");
  }
  // Attachment names are folded the same way.
  EXPECT_EQ(AppDatabase::folded("KAHVALTI_Planı.PDF"), AppDatabase::folded("kahvaltı_planI.pdf"));
  // The result must be a plain i. Default Unicode lowercasing of İ leaves a combining dot after
  // the i, which would make the texts differ.
  EXPECT_EQ(AppDatabase::folded("İstanbul"), "istanbul");
}

// Including one role admits that role alone: "old" is found just when trash is included and
// "money" just when junk is, so the other role stays excluded.
TEST(ReadsSearch, HasMessagesCountsTrashAndJunkOnlyWhenIncluded) {
  ReadsStore s;
  const SearchQuery old{.terms = {word("old")}}, money{.terms = {word("money")}};
  EXPECT_FALSE(s.db().hasMessages(old));
  EXPECT_TRUE(s.db().hasMessages(old, {MailboxRole::trash}));
  EXPECT_FALSE(s.db().hasMessages(old, {MailboxRole::junk}));
  EXPECT_TRUE(s.db().hasMessages(money, {MailboxRole::junk}));
  EXPECT_FALSE(s.db().hasMessages(money, {MailboxRole::trash}));
  EXPECT_TRUE(s.db().hasMessages(money, {MailboxRole::trash, MailboxRole::junk}));
}

TEST(ReadsConversation, LocationsSummariesAndMessages) {
  ReadsStore s;
  const std::int64_t t1 = s.thread(s.m[1]);
  const std::int64_t inboxM1 = s.loc(s.inboxA, s.m[1]), allM1 = s.loc(s.allA, s.m[1]);

  auto ids = s.db().threadLocationIds(t1, MailboxScope::everywhere());
  // Three messages give four locations, because the first one lies in both inboxA and allA.
  EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()),
            (std::set<std::int64_t>{inboxM1, allM1, s.loc(s.inboxA, s.m[2]), s.loc(s.sentA, s.m[3])}));
  ids = s.db().threadLocationIds(t1, MailboxScope::mailbox(s.allA));
  EXPECT_EQ(ids, std::vector<std::int64_t>{allM1});
  EXPECT_TRUE(s.db().threadLocationIds(t1, MailboxScope::contacts()).empty());

  // Each message shown by its location in the preferred mailbox, else its lowest-id one,
  // with that location's own flags.
  auto rows = s.db().threadSummaries(t1, s.allA, false, std::nullopt);
  ASSERT_EQ(rows.size(), 3u);
  // Summaries come newest first, so the first message of the conversation is the last row.
  EXPECT_EQ(rows[0].messageId, s.m[3]);
  EXPECT_EQ(rows[2].id, allM1);
  EXPECT_EQ(rows[2].mailboxId, s.allA);
  EXPECT_TRUE(rows[2].isSeen);
  EXPECT_EQ(rows[2].threadCount, 1);
  rows = s.db().threadSummaries(t1, std::nullopt, false, std::nullopt);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].id, inboxM1);
  // The same message now shows as unread, because its inbox location was chosen and the flags
  // belong to the location, not the message.
  EXPECT_FALSE(rows[2].isSeen);
  // With the third argument true, messages outside the preferred mailbox are dropped instead of
  // falling back to another location. Without a preferred mailbox nothing is left, as the empty
  // result below shows.
  rows = s.db().threadSummaries(t1, s.allA, true, std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, allM1);
  EXPECT_TRUE(s.db().threadSummaries(t1, std::nullopt, true, std::nullopt).empty());
  rows = s.db().threadSummaries(t1, std::nullopt, false, MailboxScope::role(MailboxRole::inbox));
  // The scope leaves out the message that lies in the sent mailbox, so two of the three remain.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].messageId, s.m[2]);

  auto messages = s.db().threadMessages(t1);
  ASSERT_EQ(messages.size(), 3u);
  // Whole messages come oldest first, the reverse of the summaries.
  EXPECT_EQ(messages[0].id, s.m[1]);
  EXPECT_EQ(messages[2].id, s.m[3]);
  EXPECT_EQ(s.db().threadMessages(s.m[11]).size(), 1u);  // no thread id: the message itself

  // Wholly in trash: still read, through the second statement.
  const std::int64_t t4 = s.thread(s.m[4]);
  // Moving the conversation's single message to trash leaves it with no location outside trash.
  // threadMessages still returns it, while threadSummaries without a scope gives nothing.
  s.store->move({s.loc(s.inboxA, s.m[4])}, MailboxRole::trash);
  messages = s.db().threadMessages(t4);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].id, s.m[4]);
  EXPECT_TRUE(s.db().threadSummaries(t4, std::nullopt, false, std::nullopt).empty());
  EXPECT_TRUE(s.db().threadMessages(999999).empty());
}

}  // namespace
}  // namespace quenvale::testing
