// The classification and sender-category store, on a store built through the public writes.

#include <gtest/gtest.h>

#include "core/mailrules/tests/mail_fixture.hpp"

namespace quenvale {
namespace classification_store_test {

using testing::MailStore;
using Source = Classification::Source;

// The account address has capitals while the messages use lower case, which exercises the
// comparison that ignores case. Two mailboxes have the inbox role, so one message can have two
// inbox locations.
struct ClassStore : MailStore {
  std::int64_t a = addAccount("Me@Example.org");
  std::map<std::string, std::int64_t> box = addMailboxes(a, {{"INBOX", MailboxRole::inbox},
                                                             {"Second", MailboxRole::inbox},
                                                             {"Sent", MailboxRole::sent},
                                                             {"Archive", MailboxRole::archive}});

  std::int64_t inbox(std::int64_t uid, const std::string& id, const EmailAddress& from, const std::string& subject,
                     std::int64_t offset, std::vector<EmailAddress> to = {EmailAddress("me@example.org")},
                     std::vector<EmailAddress> cc = {}, bool seen = false) {
    auto h = header(uid, id, from, subject, offset, seen);
    h.to = std::move(to);
    h.cc = std::move(cc);
    return add(a, box["INBOX"], h);
  }
  // Keyed by message id for lookup, which loses the batch order; tests of the order use
  // `unclassifiedInputs` directly.
  std::map<std::int64_t, ClassifierInput> inputs(std::int64_t limit = 100) const {
    std::map<std::int64_t, ClassifierInput> out;
    for (auto& [id, input] : store->unclassifiedInputs(limit)) out.emplace(id, input);
    return out;
  }
};

// Priority and reason are fixed, so two verdicts differ only in category, source and certainty.
Classification verdict(MailCategory category, Source source, bool uncertain = false) {
  return {category, MailPriority::normal, "why", source, uncertain};
}

TEST(ClassificationStore, UnclassifiedInputsWithSenderFacts) {
  ClassStore s;
  const EmailAddress ann("Ann", "Ann@X.org");
  // Own address as the only recipient and no Cc: the one shape among these messages that counts as
  // direct. The three that follow each break it in one way: a Cc, a second recipient, and a
  // recipient who is not the user.
  const std::int64_t direct = s.inbox(1, "<1@x>", ann, "Hello", 10);
  s.add(s.a, s.box["Second"], [&] {  // the same message in a second inbox, seen there
    auto h = MailStore::header(1, "<1@x>", ann, "Hello", 10, true);
    return h;
  }());
  const std::int64_t withCc = s.inbox(2, "<2@x>", EmailAddress("bob@x.org"), "Hi", 20, {EmailAddress("me@example.org")},
                                      {EmailAddress("c@x.org")});
  const std::int64_t twoTo = s.inbox(3, "<3@x>", EmailAddress("bob@x.org"), "Hi", 30,
                                     {EmailAddress("me@example.org"), EmailAddress("d@x.org")});
  const std::int64_t otherTo = s.inbox(4, "<4@x>", EmailAddress("ÖZ@x.org"), "Hi", 40, {EmailAddress("d@x.org")});
  const std::int64_t classified = s.inbox(5, "<5@x>", EmailAddress("e@x.org"), "Hi", 50);
  // A classification from any source takes a message out of the batch; here it is `api`.
  s.store->saveClassifications({{classified, verdict(MailCategory::updates, Source::api)}});
  // Mail the user sent to ann makes her a known contact. Her address is written in a third letter
  // case, and the match must still hold.
  auto toAnn = MailStore::header(1, "<sent@x>", EmailAddress("me@example.org"), "Re", 5, true);
  toAnn.to = {EmailAddress("ANN@x.org")};
  s.add(s.a, s.box["Sent"], toAnn);
  auto answered = MailStore::header(1, "<ans@x>", EmailAddress("bob@x.org"), "old", 1, true);
  // The answered flag on an old message from bob is what makes `hasReplied` true for his newer
  // mail, although that old message lies in the archive.
  answered.flags.answered = true;
  s.add(s.a, s.box["Archive"], answered);
  s.store->saveBody(withCc, std::string("body text"), std::nullopt);

  const auto batch = s.store->unclassifiedInputs(100);
  std::vector<std::int64_t> order;
  for (const auto& [id, input] : batch) order.push_back(id);
  // The date offsets are 40, 30, 20 and 10. The classified message is missing, and so are those in
  // Sent and Archive, which are unclassified but not in an inbox.
  EXPECT_EQ(order, (std::vector<std::int64_t>{otherTo, twoTo, withCc, direct})) << "newest first, each once";

  const auto in = s.inputs();
  EXPECT_EQ(in.at(direct).fromAddress, "ann@x.org");
  EXPECT_TRUE(in.at(direct).isKnownContact);
  EXPECT_FALSE(in.at(direct).hasReplied);
  EXPECT_EQ(in.at(direct).senderMessages, 2) << "two locations";
  // Opened counts locations as well: only the copy in the second inbox is seen, so it is 1 of 2.
  EXPECT_EQ(in.at(direct).senderOpened, 1);
  EXPECT_TRUE(in.at(direct).isDirect) << "own address compared without case";
  EXPECT_FALSE(in.at(withCc).isDirect);
  EXPECT_FALSE(in.at(twoTo).isDirect);
  EXPECT_FALSE(in.at(otherTo).isDirect);
  EXPECT_TRUE(in.at(withCc).hasReplied);
  // Bob's two inbox messages and the answered one in the archive.
  EXPECT_EQ(in.at(withCc).senderMessages, 3);
  EXPECT_EQ(in.at(withCc).text, "body text");
  EXPECT_EQ(in.at(otherTo).fromAddress, "öz@x.org");
  EXPECT_EQ(in.at(otherTo).senderMessages, 0) << "SQL lower() folds only ASCII letters";

  EXPECT_EQ(s.store->unclassifiedInputs(2).size(), 2u);
}

TEST(ClassificationStore, LaterBatchesReadOnlyWhatArrived) {
  ClassStore s;
  const std::int64_t old = s.inbox(1, "<1@x>", EmailAddress("x@y.org"), "Old", 10);
  // The form with a start mark returns the inputs together with `scannedThrough`, which the caller
  // passes to its next call; 0 starts from the beginning.
  auto first = s.store->unclassifiedInputs(100, 0);
  ASSERT_EQ(first.inputs.size(), 1u);
  EXPECT_EQ(first.inputs[0].first, old);
  // `old` stays unclassified, but it was looked at already: only the new arrival is read.
  const std::int64_t fresh = s.inbox(2, "<2@x>", EmailAddress("x@y.org"), "New", 5);
  auto second = s.store->unclassifiedInputs(100, first.scannedThrough);
  ASSERT_EQ(second.inputs.size(), 1u);
  EXPECT_EQ(second.inputs[0].first, fresh);
  EXPECT_EQ(second.inputs[0].second.senderMessages, 2) << "sender facts still count all the sender's mail";
  EXPECT_GT(second.scannedThrough, first.scannedThrough);
  // Nothing arrived since the second batch, so the result is empty even though both messages are
  // still unclassified.
  EXPECT_TRUE(s.store->unclassifiedInputs(100, second.scannedThrough).inputs.empty());
}

TEST(ClassificationStore, ReadWriteClearAndSenderCategories) {
  ClassStore s;
  const std::int64_t m1 = s.inbox(1, "<1@x>", EmailAddress("Shop", "deals@shop.example"), "Sale", 30);
  const std::int64_t m2 = s.inbox(2, "<2@x>", EmailAddress("deals@shop.example"), "Sale 2", 20);
  const std::int64_t m3 = s.inbox(3, "<3@x>", EmailAddress("ann@x.org"), "Hi", 10);
  // An empty name, not a missing one: the sender text is then built with an empty name part and
  // starts with a space, as checked below.
  s.store->dbWriter().write([&](Database& db) { db.execute("UPDATE message SET fromName = '' WHERE id = ?", {m2}); });
  // Longer than the 800 characters that a candidate's text may have, so the cut shows.
  s.store->saveBody(m1, std::string(900, 'x'), std::nullopt);

  // `m3` is uncertain too, but its source is the model, which keeps it out of the candidates.
  s.store->saveClassifications({{m1, verdict(MailCategory::promotions, Source::rules, true)},
                                {m2, verdict(MailCategory::promotions, Source::rules, true)},
                                {m3, verdict(MailCategory::primary, Source::model, true)}});
  EXPECT_EQ(s.store->classification(m1), verdict(MailCategory::promotions, Source::rules, true));
  // An id without a row gives no value instead of an error.
  EXPECT_EQ(s.store->classification(424242), std::nullopt);

  const auto candidates = s.store->uncertainClassifications(10);
  ASSERT_EQ(candidates.size(), 2u) << "only uncertain results of the rules";
  // Newest first again: `m1` has offset 30 and `m2` 20.
  EXPECT_EQ(candidates[0].messageId, m1);
  EXPECT_EQ(candidates[0].sender, "Shop <deals@shop.example>");
  EXPECT_EQ(candidates[0].text.size(), 800u);
  EXPECT_EQ(candidates[1].sender, " <deals@shop.example>");

  // Texts that no enumeration knows are written past the store's own functions. Reading must fall
  // back to primary, normal and rules, and leave the reason and the uncertain flag as stored.
  s.store->dbWriter().write([&](Database& db) {
    db.execute("UPDATE classification SET category = 'weird', priority = 'odd', model = 'else' WHERE messageId = ?",
               {m3});
  });
  EXPECT_EQ(s.store->classification(m3),
            (Classification{MailCategory::primary, MailPriority::normal, "why", Source::rules, true}));

  s.store->setSenderCategory(MailCategory::updates, "DEALS@shop.example");
  // The second choice for the same address replaces the first, and letter case does not make a
  // second rule: `senderRules` has one entry, under the lower-case address.
  s.store->setSenderCategory(MailCategory::transactions, "deals@shop.example");
  // Setting the sender's category also rewrites the classifications already stored for that
  // sender, so the uncertain rules result of `m2` becomes a certain one of the user.
  EXPECT_EQ(s.store->classification(m2),
            (Classification{MailCategory::transactions, MailPriority::normal, "You chose this category for the sender",
                            Source::user, false}));
  EXPECT_EQ(s.store->senderRules(),
            (std::map<std::string, MailCategory>{{"deals@shop.example", MailCategory::transactions}}));
  s.store->saveClassifications({{m3, verdict(MailCategory::primary, Source::model)}});
  // Removes the model's results as well as those of the rules: `m3` was just saved with source
  // `model` and is gone afterwards, while the user's choice for `m1` remains.
  s.store->clearRuleClassifications();
  EXPECT_TRUE(s.store->classification(m1).has_value()) << "the user's choice stays";
  EXPECT_FALSE(s.store->classification(m3).has_value());
}

TEST(ClassificationStore, UnreadCountsByCategory) {
  ClassStore s;
  const std::int64_t promo = s.inbox(1, "<1@x>", EmailAddress("a@x.org"), "A", 1);
  s.inbox(2, "<2@x>", EmailAddress("b@x.org"), "B", 2);
  // Already seen, so it is in neither count.
  s.inbox(3, "<3@x>", EmailAddress("c@x.org"), "C", 3, {EmailAddress("me@example.org")}, {}, true);
  s.add(s.a, s.box["Archive"], MailStore::header(9, "<9@x>", EmailAddress("z@x.org"), "Z", 9));
  s.store->saveClassifications({{promo, verdict(MailCategory::promotions, Source::rules)}});
  // The message from b has no classification and counts as primary; the one from a counts as
  // promotions.
  EXPECT_EQ(s.store->unreadCountsByCategory(MailboxScope::mailbox(s.box["INBOX"])),
            (std::map<MailCategory, std::int64_t>{{MailCategory::primary, 1}, {MailCategory::promotions, 1}}));
  // Adds the unclassified message in the archive to the one from b: 1 + 1 = 2.
  EXPECT_EQ(s.store->unreadCountsByCategory(MailboxScope::everywhere()).at(MailCategory::primary), 2);
}

}  // namespace classification_store_test
}  // namespace quenvale
