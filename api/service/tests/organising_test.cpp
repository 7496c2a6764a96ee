// Classifying, marking and moving messages on a real store: local changes at once, server
// actions queued only for copies on a server, the queue replayed after each call.

#include <gtest/gtest.h>

#include "api/service/tests/service_store.hpp"

namespace mailapi::testing {
namespace {

using Mark = MailService::Mark;

// Checks what classifying, marking and moving change in the local store and which server actions
// they leave in the queue. FakeEngine only counts a replay and removes nothing, so queued actions
// pile up within a test and can be inspected through pendingOps. Tests therefore compare either
// the full queue or its size against an earlier reading.
class OrganisingTest : public ::testing::Test, public ServiceStore {
 protected:
  std::vector<MessageLocation> copies(std::int64_t messageId) { return store->locations(messageId); }
  // Returns a reference into the given list. With a temporary list it is valid only until the end
  // of the full expression, so callers that keep the result take a copy of it. A missing copy
  // throws, which the move test uses as its check.
  const MessageLocation& copyIn(const std::vector<MessageLocation>& list, std::int64_t mailbox) {
    for (const auto& copy : list)
      if (copy.mailboxId == mailbox) return copy;
    throw std::runtime_error("no copy in mailbox " + std::to_string(mailbox));
  }
};

TEST_F(OrganisingTest, ClassificationDefaultsAndSenderRule) {
  EXPECT_EQ(service.setClassification({}, MailCategory::updates, std::nullopt, std::nullopt, false), 0);
  // The unknown id 987654 is skipped without an error and is not counted, so the result is 1.
  EXPECT_EQ(service.setClassification({plan, 987654}, std::nullopt, MailPriority::low, std::nullopt, false), 1);
  auto stored = store->classification(plan).value();
  // No category was given and none was stored before, so primary is filled in; the missing reason
  // gets a default text too.
  EXPECT_EQ(stored.category, MailCategory::primary);
  EXPECT_EQ(stored.priority, MailPriority::low);
  EXPECT_EQ(stored.reason, "Set by an AI tool");
  EXPECT_EQ(stored.source, Classification::Source::api);

  // Same sender as plan but in capitals and in another mailbox, to show that the sender rule
  // matches addresses in any letter case.
  auto other = header(7, "<ann2@x>", EmailAddress("Ann", "ANN@x.org"), "Another", 900, false);
  store->saveHeaders({other}, accountA, projects);
  const auto another = messageAt(projects, 7);
  // The last argument turns the choice into a rule for the sender. The other message from Ann is
  // reclassified as well, yet the result counts only the ids passed in.
  EXPECT_EQ(service.setClassification({plan}, MailCategory::promotions, std::nullopt, std::string("Deals"), true), 1);
  stored = store->classification(plan).value();
  EXPECT_EQ(stored.category, MailCategory::promotions);
  EXPECT_EQ(stored.priority, MailPriority::low);  // kept
  EXPECT_EQ(stored.reason, "Deals");
  const auto rule = store->classification(another).value();
  EXPECT_EQ(rule.category, MailCategory::promotions);
  EXPECT_EQ(rule.reason, "You chose this category for the sender");
  EXPECT_EQ(store->senderRules().at("ann@x.org"), MailCategory::promotions);
}

TEST_F(OrganisingTest, MarkLeavesTheAllMailCopyAlone) {
  EXPECT_EQ(await(service.mark({plan, 987654}, Mark::read, FlagColor::red)), 1);
  const auto list = copies(plan);
  EXPECT_TRUE(copyIn(list, inbox).isSeen);
  const auto ops = store->pendingOps();
  // Plan has two copies, but one action with one location is queued, the one for the Inbox copy.
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, "seen");
  ASSERT_EQ(ops[0].payload.locations.size(), 1u);
  EXPECT_EQ(ops[0].payload.locations[0].locationId, *copyIn(list, inbox).id);
  // One call replays the queue once, however many ids it was given.
  EXPECT_EQ(engine->drains, 1);
  // Marking unread changes only the Inbox copy as well: the all-mail copy stays read.
  await(service.mark({plan}, Mark::unread, FlagColor::red));
  EXPECT_TRUE(copyIn(copies(plan), allMail).isSeen);
}

TEST_F(OrganisingTest, FlagWithColourThenUnflagKeepsTheColour) {
  await(service.mark({invoice}, Mark::flag, FlagColor::blue));
  auto copy = copyIn(copies(invoice), inbox);
  EXPECT_TRUE(copy.isFlagged);
  // Blue is stored as 4.
  EXPECT_EQ(copy.flagColor, 4);
  // The colour passed along with unflag is ignored: the stored one stays 4 and does not turn red.
  await(service.mark({invoice}, Mark::unflag, FlagColor::red));
  copy = copyIn(copies(invoice), inbox);
  EXPECT_FALSE(copy.isFlagged);
  EXPECT_EQ(copy.flagColor, 4);
  const auto ops = store->pendingOps();
  ASSERT_EQ(ops.size(), 2u);
  // Flagging with a colour queues a "flagColor" action, whereas removing the flag needs just
  // "flag".
  EXPECT_EQ(ops[0].kind, "flagColor");
  EXPECT_EQ(ops[1].kind, "flag");
}

TEST_F(OrganisingTest, MovesSkipCopiesAlreadyThereAndAccountsWithoutTheMailbox) {
  EXPECT_EQ(await(service.move({plan}, MailboxRole::archive)), 1);
  EXPECT_NO_THROW(copyIn(copies(plan), archive));
  EXPECT_NO_THROW(copyIn(copies(plan), allMail));  // the all-mail copy stays
  // Taken as the baseline after the one move that does reach a server; the later calls in this
  // test must leave the size unchanged.
  const auto queued = store->pendingOps().size();
  // The message already has a copy in Archive, so nothing moves, nothing is counted and no action
  // is added.
  EXPECT_EQ(await(service.move({plan}, MailboxRole::archive)), 0);
  EXPECT_EQ(store->pendingOps().size(), queued);
  // The demo account has no Trash.
  EXPECT_EQ(await(service.move({demoMessage}, MailboxRole::trash)), 0);
  // A copy made here, not yet on the server, moves without a server action.
  Message note = Message::make(std::nullopt, accountA, "<local@x>", "Local", EmailAddress("Me", "a@example.org"), {},
                               {}, at(t0), std::nullopt, 10, false, false);
  const auto local = *store->insert(note, projects, std::nullopt, true, false, {}).id;
  EXPECT_EQ(await(service.move({local}, MailboxRole::archive)), 1);
  EXPECT_EQ(store->pendingOps().size(), queued);
  // The demo account's copies change locally only.
  EXPECT_EQ(await(service.mark({demoMessage}, Mark::read, FlagColor::red)), 1);
  EXPECT_EQ(store->pendingOps().size(), queued);
}

TEST_F(OrganisingTest, EmptyListsStillReplayTheQueue) {
  EXPECT_EQ(await(service.mark({}, Mark::read, FlagColor::red)), 0);
  EXPECT_EQ(await(service.move({}, MailboxRole::trash)), 0);
  // One replay for each call, even though neither had an id to work on; actions left from earlier
  // get their chance this way.
  EXPECT_EQ(engine->drains, 2);
}

}  // namespace
}  // namespace mailapi::testing
