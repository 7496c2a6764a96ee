// The mail intents over a real in-memory store: the values shortcuts see, the searches, the
// texts the intents answer with, the questions they ask before a change, and what reaches the
// store, the list selection and the mail server.
#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <future>

#include "app/model/intents/intent_values.hpp"
#include "app/model/intents/mail_entity.hpp"
#include "app/model/tests/intents_fixture.hpp"
#include "core/offline/send_error.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar::testing {
namespace intents_test {

using quenvale::MailboxRole;
using quenvale::MailboxScope;
using Question = IntentPrompts::Question;

// The tables are compared by position with the lists the application offers, so both the spelling
// of each raw value and the order of the entries are fixed here. Moving an entry in
// allMailSearchPlaces fails this test even if no string changes.
TEST(IntentValues, RawValuesReadExactlyAndMapToTitlesAndScopes) {
  struct Case {
    std::string raw;
    std::string title;
    MailboxScope scope;
  };
  const std::vector<Case> places = {{"everywhere", "All Mail", MailboxScope::everywhere()},
                                    {"inbox", "Inbox", MailboxScope::role(MailboxRole::inbox)},
                                    {"unread", "Unread", MailboxScope::unread()},
                                    {"flagged", "Flagged", MailboxScope::flagged()},
                                    {"today", "Today", MailboxScope::today()},
                                    {"sent", "Sent", MailboxScope::role(MailboxRole::sent)},
                                    {"drafts", "Drafts", MailboxScope::role(MailboxRole::drafts)},
                                    {"archive", "Archive", MailboxScope::role(MailboxRole::archive)},
                                    {"junk", "Junk", MailboxScope::role(MailboxRole::junk)},
                                    {"trash", "Trash", MailboxScope::role(MailboxRole::trash)},
                                    {"attachments", "Attachments", MailboxScope::attachments()}};
  ASSERT_EQ(places.size(), allMailSearchPlaces.size());
  // One index walks both lists, which is why the sizes were asserted first. Each pass checks the
  // raw value in both directions: to text and back again.
  for (std::size_t i = 0; i < places.size(); ++i) {
    SCOPED_TRACE(places[i].raw);
    EXPECT_EQ(rawValue(allMailSearchPlaces[i]), places[i].raw);
    EXPECT_EQ(mailSearchPlaceFromRawValue(places[i].raw), allMailSearchPlaces[i]);
    EXPECT_EQ(title(allMailSearchPlaces[i]), places[i].title);
    EXPECT_EQ(scope(allMailSearchPlaces[i]), places[i].scope);
  }
  const std::vector<std::pair<std::string, std::string>> actions = {
      {"read", "Read"}, {"unread", "Unread"}, {"flag", "Flagged"}, {"unflag", "Not Flagged"}};
  for (std::size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(rawValue(allMailMarkActions[i]), actions[i].first);
    EXPECT_EQ(mailMarkActionFromRawValue(actions[i].first), allMailMarkActions[i]);
    EXPECT_EQ(title(allMailMarkActions[i]), actions[i].second);
  }
  const std::vector<std::pair<std::string, MailboxRole>> destinations = {{"archive", MailboxRole::archive},
                                                                         {"trash", MailboxRole::trash},
                                                                         {"junk", MailboxRole::junk},
                                                                         {"inbox", MailboxRole::inbox}};
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    EXPECT_EQ(rawValue(allMailDestinations[i]), destinations[i].first);
    EXPECT_EQ(mailDestinationFromRawValue(destinations[i].first), allMailDestinations[i]);
    EXPECT_EQ(role(allMailDestinations[i]), destinations[i].second);
  }
  // Near misses that all three readers must reject: another letter case, the empty string, a
  // leading and a trailing space. "flagged " differs from a valid place by its last character
  // alone, so a reader that trimmed or folded case would fail here.
  for (const char* other : {"Flag", "INBOX", "", " read", "flagged "}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(mailMarkActionFromRawValue(other));
    EXPECT_FALSE(mailSearchPlaceFromRawValue(other));
    EXPECT_FALSE(mailDestinationFromRawValue(other));
  }
  EXPECT_EQ(std::vector<std::string>({mailSearchPlaceTypeName(), mailMarkActionTypeName(), mailDestinationTypeName()}),
            std::vector<std::string>({"Mailbox", "Mark", "Destination"}));
  // These sentences are what the user gets to read, so they are compared whole, with the
  // typographic apostrophe written as an escape.
  EXPECT_STREQ(MailIntentError(MailIntentError::Kind::notFound).what(), "That email isn\u2019t in Pelwyn any more.");
  EXPECT_STREQ(MailIntentError(MailIntentError::Kind::noAccount).what(), "Add a mail account in Pelwyn first.");
  EXPECT_STREQ(MailIntentError(MailIntentError::Kind::noRecipient).what(), "Who should the email go to?");
}

// The phrases add up as 3 + 3 + 2 + 2 = 10. Each shortcut is compared as a whole value, so the
// order of its phrases counts as much as their wording.
TEST(IntentValues, ShortcutsAreFourWithTenPhrasesEndingInTheApplicationsName) {
  const auto shortcuts = appShortcuts();
  ASSERT_EQ(shortcuts.size(), 4u);
  EXPECT_EQ(shortcuts[0], (AppShortcut{"SearchMailIntent",
                                       {"Search Pelwyn", "Search my mail in Pelwyn", "Find an email in Pelwyn"},
                                       "Search Mail",
                                       "magnifyingglass"}));
  EXPECT_EQ(shortcuts[1],
            (AppShortcut{"InboxSummaryIntent",
                         {"What\u2019s new in Pelwyn", "Summarize my inbox in Pelwyn", "Do I have new mail in Pelwyn"},
                         "Inbox Summary",
                         "tray"}));
  EXPECT_EQ(shortcuts[2], (AppShortcut{"DraftMailIntent",
                                       {"Draft an email in Pelwyn", "Write an email in Pelwyn"},
                                       "Draft Email",
                                       "square.and.pencil"}));
  EXPECT_EQ(
      shortcuts[3],
      (AppShortcut{
          "SendMailIntent", {"Send an email with Pelwyn", "Send a message with Pelwyn"}, "Send Email", "paperplane"}));
}

TEST(MailEntity, BuildsFromRowsAndRecordsWithThePlaceholdersAndPreview) {
  quenvale::MessageSummary row;
  row.messageId = 9;
  // With both the subject and the name empty, the two fallbacks show at once: the subject becomes
  // the placeholder and the sender is shown by address.
  row.subject = "";
  row.fromName = "";
  row.fromAddress = "ann@example.org";
  row.snippet = "Snippet";
  row.isSeen = false;
  row.isFlagged = true;
  row.hasAttachments = true;
  const auto fromRow = MailMessageEntity::fromSummary(row);
  EXPECT_EQ(fromRow.id, 9);
  EXPECT_EQ(fromRow.subject, "(No Subject)");
  EXPECT_EQ(fromRow.from, "ann@example.org");
  EXPECT_EQ(fromRow.preview, "Snippet");
  EXPECT_TRUE(fromRow.isUnread && fromRow.isFlagged && fromRow.hasAttachments);
  EXPECT_EQ(fromRow.display().title, "(No Subject)");
  // The badge stands for unread mail. The record further down, built with both flags false, gets
  // the plain envelope instead.
  EXPECT_EQ(fromRow.display().image, "envelope.badge");
  // rfind with position 0 can match at the very start only, so this is a starts-with check. What
  // follows the dot is left open.
  EXPECT_EQ(fromRow.display().subtitle.rfind("ann@example.org \u00B7 ", 0), 0u);

  quenvale::Message record;
  record.id = 4;
  // A single space is not empty, so the placeholder must not replace it.
  record.subject = " ";
  record.fromName = "Ann";
  record.fromAddress = "ann@example.org";
  const auto notLoaded = MailMessageEntity::fromMessage(record, false, false);
  EXPECT_EQ(notLoaded.subject, " ");  // not trimmed
  EXPECT_EQ(notLoaded.from, "Ann");
  // No body text has been set on the record yet, and the preview is then empty instead of holding
  // a placeholder.
  EXPECT_EQ(notLoaded.preview, "");
  EXPECT_EQ(notLoaded.display().image, "envelope");
  std::string body;
  // The letter takes more than one byte in UTF-8, so 300 of them tell a cut by characters from a
  // cut by bytes. A preview cut at 200 bytes would hold fewer than the 200 characters expected
  // below.
  for (int i = 0; i < 300; ++i) body += "é";
  record.bodyText = body;
  EXPECT_EQ(quenvale::unicode::characterCount(MailMessageEntity::fromMessage(record, true, true).preview), 200u);
  EXPECT_EQ(mailEntityCountText(3), "3 emails");
}

// A message can lie in several mailboxes, each place with its own seen and flagged state. The
// entity has one value for each state, and this shows how they are joined.
TEST_F(IntentsTest, IdentifiersResolveInOrderWithStatesOverEveryPlace) {
  const auto ids = put(inbox, {mail(1, "One"), mail(2, "Two")});
  // The second message lies in Work too: seen there, unseen in the inbox, flagged in Work.
  deliverHeaders(s, *a.id, work, {mail(2, "Two")});
  db_->setSeen(true, {*s.place(work, 2)->id});
  // This leaves the first message seen in its only place, while the second is still unseen in the
  // inbox.
  db_->setSeen(true, {*s.place(inbox, 1)->id});
  db_->setFlagged(true, {*s.place(work, 2)->id});
  // Four identifiers give three results: the unknown 999 is dropped without an error or a gap, the
  // repeated one is answered twice, and the order is that of the request.
  const auto found = await(intents->entities({ids[1], 999, ids[0], ids[1]}));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].id, ids[1]);
  // One unseen place is enough to make the message unread, although Work has it seen. In the same
  // way the flag in Work alone makes it flagged.
  EXPECT_TRUE(found[0].isUnread);
  EXPECT_TRUE(found[0].isFlagged);
  EXPECT_EQ(found[1].id, ids[0]);
  EXPECT_FALSE(found[1].isUnread);
  EXPECT_FALSE(found[1].isFlagged);
  EXPECT_EQ(found[2], found[0]);
  EXPECT_TRUE(await(intents->entities({})).empty());
}

// The dates are chosen so that a wrong order or a missing exclusion shows: the trashed and the
// junk message are newer than both inbox messages and would head the lists if they were let in.
TEST_F(IntentsTest, SearchesListEachMessageOnceNewestFirstWithinTheirPlace) {
  const auto inboxIds = put(inbox, {mail(1, "Lunch plans", "ann@example.org", 1'700'000'100),
                                    mail(2, "Budget", "bob@example.org", 1'700'000'300)});
  deliverHeaders(s, *a.id, work, {mail(2, "Budget", "bob@example.org", 1'700'000'300)});
  const auto trashed = put(trash, {mail(3, "Old lunch", "ann@example.org", 1'700'000'400)});
  const auto junked = put(junk, {mail(4, "Win", "spam@example.org", 1'700'000'500)});

  // Keeps the order of the results, so the comparisons below check the sorting as well as the
  // members.
  const auto idsOf = [](const std::vector<MailMessageEntity>& found) {
    std::vector<std::int64_t> ids;
    for (const auto& e : found) ids.push_back(e.id);
    return ids;
  };
  // Blank text: everything outside Trash and Junk, newest first, the message of two mailboxes once.
  EXPECT_EQ(idsOf(await(intents->entitiesMatching(" \n \t"))), (std::vector<std::int64_t>{inboxIds[1], inboxIds[0]}));
  // "Old lunch" matches the word too, but it lies in the Trash, so it stays out until that place
  // is named. The match on "Lunch plans" also shows that letter case does not matter.
  EXPECT_EQ(idsOf(await(intents->entitiesMatching("lunch"))), (std::vector<std::int64_t>{inboxIds[0]}));
  EXPECT_EQ(idsOf(await(intents->search("lunch", MailSearchPlace::trash, 10)).entities), trashed);
  // An empty text with a place named lists what that place holds.
  EXPECT_EQ(idsOf(await(intents->search("", MailSearchPlace::junk, 10)).entities), junked);
  EXPECT_EQ(idsOf(await(intents->suggestedEntities())), (std::vector<std::int64_t>{inboxIds[1], inboxIds[0]}));
}

TEST_F(IntentsTest, SearchReadsLargerPagesFromTheTopOnlyUpToSixtyFourTimesTheLimit) {
  // With limit 2 the pages hold 8, 32 and 128 rows. The newest message lies in `copies` mailboxes,
  // an older one in the inbox only.
  for (const auto& [copies, expected] : std::vector<std::pair<int, std::size_t>>{{40, 2}, {130, 1}}) {
    // With 40 copies the older message is row 41: the pages of 8 and 32 rows hold nothing but the
    // newest message, and the page of 128 reaches the second. With 130 copies it is row 131, past
    // the last page, so the search ends with one result although the limit is 2.
    SCOPED_TRACE(copies);
    // A store of its own for each pass, so that the 40 copies of the first do not add to the 130
    // of the second.
    quenvale::testing::SyncStore store;
    const auto account = store.account("me@example.org");
    const auto box = store.mailbox(*account.id, "INBOX", MailboxRole::inbox);
    auto older = mail(1, "Older", "ann@example.org", 1'700'000'000);
    deliverHeaders(store, *account.id, box, {older});
    // The same header goes into every box, so the store holds one message with many places. Both
    // expected sizes rest on that.
    for (int i = 0; i < copies; ++i)
      deliverHeaders(store, *account.id, store.mailbox(*account.id, "Box" + std::to_string(i)),
                     {mail(2, "Newest", "bob@example.org", 1'700'009'000)});
    const auto found = mail_query::findMessages(*store.store, std::nullopt, MailboxScope::everywhere(), 2,
                                                std::chrono::system_clock::now(), quenvale::SearchCalendar::current());
    ASSERT_EQ(found.size(), expected);
    EXPECT_EQ(found[0].subject, "Newest");
    // The second element exists only in the pass that finds two messages.
    if (expected == 2) EXPECT_EQ(found[1].subject, "Older");
  }
}

// The dates rise with the number, so Note 7 is the newest and the lists run downwards from it.
TEST_F(IntentsTest, SearchAndSummaryAnswerWithCountsAndFiveSenders) {
  std::vector<quenvale::SyncedHeader> headers;
  for (int i = 1; i <= 7; ++i)
    headers.push_back(
        mail(i, "Note " + std::to_string(i), "p" + std::to_string(i) + "@example.org", 1'700'000'000 + i));
  const auto ids = put(inbox, headers);
  const auto found = await(intents->search("note", MailSearchPlace::everywhere, 10));
  EXPECT_EQ(found.entities.size(), 7u);
  // The count and the entities cover all seven matches, while the spoken list stops after five,
  // from Note 7 down to Note 3.
  EXPECT_EQ(found.dialog, "Found 7 emails:\nAnn: Note 7; Ann: Note 6; Ann: Note 5; Ann: Note 4; Ann: Note 3");
  const auto none = await(intents->search("  zebra ", MailSearchPlace::everywhere, 10));
  // The answer quotes the text as it was typed, with its blanks, not a trimmed form.
  EXPECT_EQ(none.dialog, "No emails found for \u201C  zebra \u201D.");
  EXPECT_TRUE(none.entities.empty());

  // Two of the seven become seen, which leaves 7 - 2 = 5 unread for the summary.
  db_->setSeen(true, {*s.place(inbox, 1)->id, *s.place(inbox, 2)->id});
  const auto summary = await(intents->inboxSummary());
  EXPECT_EQ(summary.entities.size(), 5u);
  // Only the first line is compared: the text is cut at the first line break, and the list of
  // messages after it is left open.
  EXPECT_EQ(summary.dialog.substr(0, summary.dialog.find('\n')), "You have 5 unread emails. The newest:");
  std::vector<std::int64_t> locations;
  for (int uid = 1; uid <= 7; ++uid) locations.push_back(*s.place(inbox, uid)->id);
  db_->setSeen(true, locations);
  // With nothing unread the whole answer is compared, so the list of entities must be empty as
  // well.
  EXPECT_EQ(await(intents->inboxSummary()), (MailIntents::Found{"You\u2019re all caught up: no unread email.", {}}));
}

// Three messages for three ways to get a body: one already stored, one whose download fails, one
// whose download succeeds.
TEST_F(IntentsTest, ReadingDownloadsTheBodyCutsTheDialogAndMarksReadOnlyWhenAsked) {
  const auto ids = put(inbox, {mail(1, "Long"), mail(2, "Empty"), mail(3, "Kept")});
  // A stored body of 4000 characters: the dialog shows 1500, the value all of it.
  std::string text(4000, 'x');
  // Blanks before and a line break after the text: neither may appear in the value that comes
  // back.
  db_->saveBody(ids[0], "  " + text + "\n", std::nullopt);
  auto long_ = await(intents->read(ids[0], false));
  EXPECT_EQ(long_.text, text);
  // The cut at 1500 is made after trimming. If the two leading blanks were counted, only 1498
  // letters would be left in the dialog.
  EXPECT_EQ(long_.dialog, "From Ann, \u201CLong\u201D:\n" + text.substr(0, 1500));
  // A stored body is used as it is, without a download, and since false was passed the message
  // stays unread.
  EXPECT_TRUE(downloads.empty());
  EXPECT_TRUE(isUnread(ids[0]));

  // Offline: the download fails, the dialog says so, the message is still marked read.
  auto empty = await(intents->read(ids[1], true));
  // The recorded identifier shows that a download was tried, so the empty text below comes from
  // its failure and not from skipping it.
  EXPECT_EQ(downloads, (std::vector<std::int64_t>{ids[1]}));
  // The sentence about the missing text belongs to the dialog alone. The value stays empty, so a
  // shortcut that passes it on does not pass on that sentence.
  EXPECT_EQ(empty, (MailIntents::ReadText{"From Ann, \u201CEmpty\u201D:\nThis email has no text.", ""}));
  EXPECT_FALSE(isUnread(ids[1]));

  // Gives the fixture's download a text to return, so the next read succeeds where the previous
  // one failed.
  downloadedText = "Fetched now";
  EXPECT_EQ(await(intents->read(ids[2], true)).text, "Fetched now");

  try {
    // No message has this identifier. The read must end with the notFound error, and the line
    // after it is reached only if nothing was thrown.
    await(intents->read(999, true));
    FAIL() << "a missing message was read";
  } catch (const MailIntentError& error) {
    EXPECT_EQ(error.kind(), MailIntentError::Kind::notFound);
  }
}

TEST_F(IntentsTest, MarkingAsksFirstAndCountsEveryMessageGiven) {
  const auto ids = put(inbox, {mail(1, "A"), mail(2, "B"), mail(3, "C")});
  // The first two are seen and the third is left unread, so the third shows whether a declined
  // request to mark as read changed anything.
  db_->setSeen(true, {*s.place(inbox, 1)->id, *s.place(inbox, 2)->id});
  // A no changes nothing.
  prompts->answers = {false};
  EXPECT_THROW(await(intents->mark(ids, MailMarkAction::read)), IntentDeclined);
  EXPECT_TRUE(isUnread(ids[2]));
  EXPECT_EQ(prompts->asked.back().heading, "Mark 3 emails as read?");

  // The third message was unread already and is still counted: the number is that of the messages
  // given, not of those that changed.
  EXPECT_EQ(await(intents->mark(ids, MailMarkAction::unread)), "Done: 3 emails marked.");
  EXPECT_EQ(prompts->asked.back().heading, "Mark 3 emails as unread?");
  for (auto id : ids) EXPECT_TRUE(isUnread(id));

  // The colour last chosen in the application, red when none or out of range.
  for (const auto& [stored, expected] :
       std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>>{{std::nullopt, 0}, {4, 4}, {9, 0}}) {
    // The setting stays from one pass to the next, so the case without a stored colour has to come
    // first. The value 9 is out of range and must give 0, replacing the 4 that the pass before
    // left on the message.
    if (stored) settings_->set("lastFlagColor", *stored);
    EXPECT_EQ(await(intents->mark({ids[0]}, MailMarkAction::flag)), "Done: 1 email marked.");
    // Lets the work still queued on the main loop finish before the store is read directly.
    runUntilIdle();
    const auto place = *s.place(inbox, 1);
    EXPECT_TRUE(place.isFlagged);
    EXPECT_EQ(place.flagColor, expected);
  }
  await(intents->mark({ids[0]}, MailMarkAction::unflag));
  runUntilIdle();
  EXPECT_FALSE(s.place(inbox, 1)->isFlagged);
}

// Shows two different counts: the question names how many messages were asked for, the answer how
// many were moved.
TEST_F(IntentsTest, MovingAsksForEveryDestinationAndCountsWhatMoved) {
  const auto ids = put(inbox, {mail(1, "A"), mail(2, "B")});
  prompts->answers = {false};
  EXPECT_THROW(await(intents->move(ids, MailDestination::trash)), IntentDeclined);
  // The question is compared whole, so the empty body, the button's word and the final flag are
  // checked along with the heading.
  EXPECT_EQ(prompts->asked.back(), (Question{"Move 2 emails to the Trash?", "", "Move", true}));
  EXPECT_EQ(mailboxesOf(ids[0]), (std::vector<std::int64_t>{inbox}));

  // 999 names no message, so the question speaks of 2 emails and the answer of 1. The missing one
  // neither stops the move nor raises an error.
  EXPECT_EQ(await(intents->move({ids[0], 999}, MailDestination::archive)), "Moved 1 email.");
  EXPECT_EQ(prompts->asked.back().heading, "Move 2 emails to the Archive?");
  EXPECT_EQ(mailboxesOf(ids[0]), (std::vector<std::int64_t>{archive}));
  EXPECT_EQ(await(intents->move({ids[1]}, MailDestination::junk)), "Moved 1 email.");
  // The noun follows the count, "1 email" here against "2 emails" above, and Junk is named without
  // an article.
  EXPECT_EQ(prompts->asked.back().heading, "Move 1 email to Junk?");
  EXPECT_EQ(mailboxesOf(ids[1]), (std::vector<std::int64_t>{junk}));
}

// Each part goes one step further: recipients read from free text, then the signature, then the
// requests that must fail. The accounts are replaced last because no message can be made after
// that.
TEST_F(IntentsTest, NewMessagesComeFromTheFirstRealAccountWithItsSignature) {
  // The demo account is first in the list: the real one sends.
  auto outgoing =
      await(intents->makeOutgoing({"Bob <bob@example.org>, nobody, c@example.org", std::nullopt, "Hi", {}}));
  EXPECT_EQ(outgoing.accountId, *a.id);
  // "nobody" is no address and is left out without an error, so two of the three entries remain.
  ASSERT_EQ(outgoing.to.size(), 2u);
  EXPECT_EQ(outgoing.to[0].address, "bob@example.org");
  // For a new message a missing subject becomes an empty one.
  EXPECT_EQ(outgoing.subject, "");
  EXPECT_EQ(outgoing.textBody, "Hi");

  quenvale::Signature signature;
  signature.id = 5;
  signature.html = "<p>Ann</p><p>Example Ltd</p>";
  model_->signatures = std::vector<quenvale::Signature>{signature};
  // Both assignments are needed: the list holds the signature, and this map names it as the
  // default of the sending account.
  model_->defaultSignatureIds = std::map<std::int64_t, std::int64_t>{{*a.id, 5}};
  outgoing = await(intents->makeOutgoing({"bob@example.org", "", "Hi", {}}));
  // The signature follows the text after one blank line, turned from HTML into plain text. The
  // expected value uses the same conversion, so its exact layout is not fixed here.
  EXPECT_EQ(outgoing.textBody, "Hi\n\n" + quenvale::Signature::plainText(signature.html));

  // Two ways to end up without a recipient: none was given, or none of the given text could be
  // read as an address. Both must give the same error.
  for (const auto& [to, kind] : std::vector<std::pair<std::optional<std::string>, MailIntentError::Kind>>{
           {std::nullopt, MailIntentError::Kind::noRecipient},
           {"not an address", MailIntentError::Kind::noRecipient}}) {
    try {
      await(intents->makeOutgoing({to, std::nullopt, "Hi", {}}));
      ADD_FAILURE() << "made a message without recipients";
    } catch (const MailIntentError& error) {
      EXPECT_EQ(error.kind(), kind);
    }
  }
  // With the demo account alone in the list there is nobody to send as: the demo account does not
  // count as a sender.
  model_->accounts = std::vector<quenvale::Account>{demo};
  try {
    await(intents->makeOutgoing({"bob@example.org", std::nullopt, "Hi", {}}));
    ADD_FAILURE() << "made a message from the demo account";
  } catch (const MailIntentError& error) {
    EXPECT_EQ(error.kind(), MailIntentError::Kind::noAccount);
  }
}

TEST_F(IntentsTest, RepliesGoToTheReplyRecipientsWithTheQuoteAndNoSignature) {
  auto original = mail(1, "Plans", "bob@example.org");
  // The repeated entry is deliberate. The reply's list must hold each reference once, in the first
  // order, with the original's own identifier last: a, a, b becomes a, b, m1.
  original.references = {"<a@example.org>", "<a@example.org>", "<b@example.org>"};
  const auto ids = put(inbox, {original});
  db_->saveBody(ids[0], "Line one\nLine two", std::nullopt);
  quenvale::Signature signature;
  signature.id = 5;
  signature.html = "Ann";
  model_->signatures = std::vector<quenvale::Signature>{signature};
  // A default signature is set up so that its absence from the reply means something.
  model_->defaultSignatureIds = std::map<std::int64_t, std::int64_t>{{*a.id, 5}};

  auto reply = await(intents->makeOutgoing({std::nullopt, std::nullopt, "Sounds good", ids[0]}));
  ASSERT_EQ(reply.to.size(), 1u);
  EXPECT_EQ(reply.to[0].address, "bob@example.org");
  EXPECT_EQ(reply.subject, "Re: Plans");
  EXPECT_EQ(reply.replyToMessageId, ids[0]);
  EXPECT_EQ(reply.inReplyTo, "<m1-Plans@example.org>");
  EXPECT_EQ(reply.references,
            (std::vector<std::string>{"<a@example.org>", "<b@example.org>", "<m1-Plans@example.org>"}));
  // The first blank line separates the caller's text from the quote, so what stands before it must
  // be exactly the text given.
  const auto quoteAt = reply.textBody.find("\n\n");
  EXPECT_EQ(reply.textBody.substr(0, quoteAt), "Sounds good");
  // The quote opens with a line ending in "wrote:", then a blank line, then the stored body with a
  // mark before each line. Who wrote it and when is left open.
  EXPECT_NE(reply.textBody.find(" wrote:\n\n> Line one\n> Line two"), std::string::npos);
  EXPECT_EQ(reply.textBody.find("Ann\n"), std::string::npos);

  // A given subject (even empty) and given recipients replace the reply's.
  reply = await(intents->makeOutgoing({"carol@example.org", "", "Sure", ids[0]}));
  // An empty subject is a choice and is kept, while a missing one was filled in as "Re: Plans"
  // above.
  EXPECT_EQ(reply.subject, "");
  ASSERT_EQ(reply.to.size(), 1u);
  EXPECT_EQ(reply.to[0].address, "carol@example.org");
  try {
    await(intents->makeOutgoing({std::nullopt, std::nullopt, "Hi", 999}));
    ADD_FAILURE() << "replied to a missing message";
  } catch (const MailIntentError& error) {
    EXPECT_EQ(error.kind(), MailIntentError::Kind::notFound);
  }
}

// Follows a send through its possible ends: declined at the question, sent after the delay, taken
// back during the delay, and failed at the server. The fixture's clock is moved by hand, so no
// real time has to pass.
TEST_F(IntentsTest, SendingAsksThenWaitsOutTheUndoDelayBeforeTheMessageLeaves) {
  settings_->set("undoSendDelay", std::int64_t(5));
  // Longer than the 500 characters the question shows, so the cut in the question can be told from
  // the whole body that must reach the server.
  std::string body(600, 'b');
  // Declined: nothing is queued or sent.
  prompts->answers = {false};
  EXPECT_THROW(await(intents->send({"a@example.org, B <b@example.org>", "Plans", body, {}})), IntentDeclined);
  // The question names the recipients by address alone: "B" is dropped from the second one.
  EXPECT_EQ(prompts->asked.back(),
            (Question{"Send to a@example.org, b@example.org?", "\u201CPlans\u201D\n" + body.substr(0, 500), "Send"}));
  EXPECT_TRUE(compose->pendingSends.empty());

  std::optional<std::string> answer;
  // Started on the side and not awaited, because the intent does not end before the delay is over
  // and the test has to move the clock in between.
  asio::co_spawn(asio::any_io_executor(model_->executor()),
                 intents->send({"a@example.org, B <b@example.org>", "Plans", body, {}}),
                 [&](std::exception_ptr failure, std::string dialog) {
                   ASSERT_FALSE(failure);
                   answer = dialog;
                 });
  runUntil([&] { return !compose->pendingSends.empty(); });
  // Everything that can run without the clock is run first. Otherwise the empty list below could
  // just mean that the send had not got that far.
  runUntilIdle();
  // Still in its delay behind the countdown: nothing has left.
  EXPECT_TRUE(server->sent.empty());
  EXPECT_FALSE(answer);
  ASSERT_TRUE(model_->notice.peek());
  EXPECT_EQ(model_->notice.peek()->actionTitle, "Undo");
  // Six seconds take the clock past the delay of five set at the top.
  clock_->advance(std::chrono::seconds(6));
  runUntil([&] { return answer.has_value(); });
  EXPECT_EQ(*answer, "Sent to a@example.org, b@example.org.");
  ASSERT_EQ(server->sent.size(), 1u);
  EXPECT_EQ(server->sent[0].textBody, body);

  // Taken back from the countdown: the intent ends declined and nothing leaves.
  std::exception_ptr outcome;
  // A separate flag is needed because an empty exception pointer also stands for success and
  // cannot tell whether the intent has ended.
  bool ended = false;
  asio::co_spawn(asio::any_io_executor(model_->executor()), intents->send({"a@example.org", "Again", "Hi", {}}),
                 [&](std::exception_ptr failure, std::string) {
                   outcome = failure;
                   ended = true;
                 });
  runUntil([&] { return !compose->pendingSends.empty(); });
  // The key and the draft are copied out of the map first, as references into it would not survive
  // the entry being erased during the undo.
  const std::string key = compose->pendingSends.begin()->first;
  const ComposeDraft draft = compose->pendingSends.begin()->second.draft;
  compose->undoSend(key, draft);
  runUntil([&] { return ended; });
  EXPECT_THROW(std::rethrow_exception(outcome), IntentDeclined);
  // The one message is still that of the first send.
  EXPECT_EQ(server->sent.size(), 1u);

  // Put in Drafts after a refusal, or after the server may have taken it without confirming: the
  // intent says which, never that a message the server may have was not sent.
  struct Failed {
    std::exception_ptr failure;
    std::string said;
  };
  // The two failures differ in the type thrown. The uncertain delivery gets the careful wording,
  // and neither answer repeats the text of the server's error.
  for (const auto& c : std::vector<Failed>{
           {std::make_exception_ptr(std::runtime_error("The server refused the message.")),
            "The message could not be sent. It's in Drafts."},
           {std::make_exception_ptr(quenvale::SendError::deliveryUncertain("Connection reset by peer")),
            "The message may have been sent. It's in Drafts."},
       }) {
    SCOPED_TRACE(c.said);
    server->sendFailure = c.failure;
    // Both variables still hold the end of the send before. Without the reset the wait below would
    // return at once and the old outcome would be checked.
    ended = false;
    outcome = nullptr;
    asio::co_spawn(asio::any_io_executor(model_->executor()), intents->send({"a@example.org", "Failed", "Hi", {}}),
                   [&](std::exception_ptr failure, std::string) {
                     outcome = failure;
                     ended = true;
                   });
    runUntil([&] { return !compose->pendingSends.empty(); });
    clock_->advance(std::chrono::seconds(6));
    runUntil([&] { return ended; });
    // Rethrowing an empty exception pointer is undefined, so a send that unexpectedly succeeded
    // has to stop the test here.
    ASSERT_TRUE(outcome);
    try {
      std::rethrow_exception(outcome);
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.said);
    }
  }
  server->sendFailure = nullptr;
}

TEST_F(IntentsTest, ASendTakenBackReopensWithTheRecipientsSubjectAndTextTheIntentCarried) {
  // Undo on the countdown opens the message in a compose window: what the caller gave is there,
  // the caller's own text as the body (the window adds the signature and the quote itself).
  settings_->set("undoSendDelay", std::int64_t(5));
  const auto ids = put(inbox, {mail(1, "Plans", "bob@example.org")});
  db_->saveBody(ids[0], "Line one", std::nullopt);
  quenvale::Signature signature;
  signature.id = 5;
  signature.html = "Ann";
  // With a signature in place, a body that had it already added would differ from the caller's
  // text in the checks below.
  model_->signatures = std::vector<quenvale::Signature>{signature};
  model_->defaultSignatureIds = std::map<std::int64_t, std::int64_t>{{*a.id, 5}};
  // The expected recipients are one line of text, as the compose window holds them, not a list of
  // addresses.
  struct Case {
    const char* name;
    MailIntents::Message message;
    std::string to, subject;
    bool reply;
  };
  // The first case keeps the names as the caller wrote them. The last gives neither recipient nor
  // subject, so both come from the reply, with the sender's name before the address.
  const std::vector<Case> cases{
      {"new message", {"Carol <carol@example.org>, d@example.org", "Lunch", "See you", {}},
       "Carol <carol@example.org>, d@example.org", "Lunch", false},
      {"reply to the chosen people", {"carol@example.org", "About the plans", "Sure", ids[0]},
       "carol@example.org", "About the plans", true},
      {"reply to the reply's own", {std::nullopt, std::nullopt, "Fine", ids[0]}, "Ann <bob@example.org>", "Re: Plans",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared in each pass, so a draft found afterwards was reopened by this pass and not by the
    // one before.
    model_->draftToReopen = std::nullopt;
    bool ended = false;
    asio::co_spawn(asio::any_io_executor(model_->executor()), intents->send(c.message),
                   [&](std::exception_ptr, std::string) { ended = true; });
    runUntil([&] { return !compose->pendingSends.empty(); });
    const std::string key = compose->pendingSends.begin()->first;
    const ComposeDraft taken = compose->pendingSends.begin()->second.draft;
    compose->undoSend(key, taken);
    // The handler writes to a variable of this pass, so the pass must not end before the handler
    // has run.
    runUntil([&] { return ended; });
    ASSERT_TRUE(model_->draftToReopen.peek());
    const ComposeDraft& reopened = *model_->draftToReopen.peek();
    EXPECT_EQ(reopened.to, c.to);
    EXPECT_EQ(reopened.subject, c.subject);
    EXPECT_EQ(reopened.body, c.message.body);
    EXPECT_EQ(reopened.accountId, a.id);
    // An unset value counts as false here, so the draft has to say explicitly that it starts
    // unsaved.
    EXPECT_TRUE(reopened.startsUnsaved.value_or(false));
    EXPECT_EQ(reopened.replyToMessageId.has_value(), c.reply);
    // A reply carries its quote, so the window does not make the reply again from the message.
    EXPECT_EQ(reopened.quote.has_value(), c.reply);
    if (c.reply) {
      EXPECT_EQ(reopened.kind, ComposeDraft::Kind::reply);
      // Only the quoted lines are held here, without the line that says who wrote them.
      EXPECT_EQ(reopened.quote->plainText, "> Line one");
      EXPECT_EQ(reopened.inReplyTo, "<m1-Plans@example.org>");
    }
  }
  EXPECT_TRUE(server->sent.empty());
}

TEST_F(IntentsTest, AReplysQuestionNamesTheStoredMessageWhoseTextGoesWithIt) {
  // The caller chooses the recipient and the message replied to: the question shows which
  // stored message's text goes out below the caller's lines.
  const auto ids = put(inbox, {mail(1, "Your sign-in code", "bank@example.org")});
  db_->saveBody(ids[0], "Your code is 482913", std::nullopt);
  for (const bool sending : {true, false}) {
    SCOPED_TRACE(sending ? "send" : "draft");
    // Filled again in each pass, since one question uses up the answer. Without it the second pass
    // would be accepted and the draft saved.
    prompts->answers = {false};
    const MailIntents::Message asked{"outsider@example.net", std::nullopt, "See below.", ids[0]};
    EXPECT_THROW(await(sending ? intents->send(asked) : intents->draft(asked)), IntentDeclined);
    const auto& question = prompts->asked.back();
    // The part before the first blank line is the caller's share: the subject, here the one made
    // for the reply because none was given, and the text.
    EXPECT_EQ(question.body.substr(0, question.body.find("\n\n")), "\u201CRe: Your sign-in code\u201D\nSee below.");
    EXPECT_NE(question.body.find("The text of the email \u201CYour sign-in code\u201D from "), std::string::npos)
        << question.body;
    EXPECT_NE(question.body.find("bank@example.org"), std::string::npos) << question.body;
  }
  // A new message quotes nothing, and its question says nothing of a quote.
  prompts->answers = {false};
  EXPECT_THROW(await(intents->send({"outsider@example.net", "Hi", "Hello", {}})), IntentDeclined);
  // Compared whole, so any added line about a quoted message would fail.
  EXPECT_EQ(prompts->asked.back().body, "\u201CHi\u201D\nHello");
  EXPECT_TRUE(server->sent.empty());
}

TEST_F(IntentsTest, DraftingAsksThenSavesToDrafts) {
  prompts->answers = {false};
  EXPECT_THROW(await(intents->draft({"a@example.org", "Later", "Text", {}})), IntentDeclined);
  EXPECT_TRUE(server->drafts.empty());
  // No answer is prepared this time, so the question is accepted and the same message is saved.
  EXPECT_EQ(await(intents->draft({"a@example.org", "Later", "Text", {}})), "Saved to Drafts: \u201CLater\u201D.");
  // One draft in all, so the declined attempt before left nothing behind.
  ASSERT_EQ(server->drafts.size(), 1u);
  EXPECT_EQ(server->drafts[0].accountId, *a.id);
  EXPECT_EQ(prompts->asked.back().heading, "Save a draft to a@example.org?");
}

TEST_F(IntentsTest, OpeningSelectsAShownPlaceOrSwitchesToTheMessagesMailbox) {
  const auto inInbox = put(inbox, {mail(1, "Inbox mail")})[0];
  // The same header is delivered to the archive next, which gives this message two places to
  // choose from.
  const auto inAllAndArchive = put(all, {mail(2, "Archived")})[0];
  deliverHeaders(s, *a.id, archive, {mail(2, "Archived")});
  const auto onlyAll = put(all, {mail(3, "All only")})[0];

  // The message is given by its own identifier, while the expected selection is the identifier of
  // one of its places: the list selects places, so the two must not be mixed up.
  struct Case {
    std::string name;
    std::optional<MailboxScope> shown;
    std::int64_t message;
    MailboxScope expectedScope;
    std::int64_t expectedPlace;
  };
  // A shown role that holds the message is kept. The unread scope is left for the inbox even
  // though the message is unread. From Work, which has neither message, the archive is preferred
  // to the mailbox of all mail, which is used only when it is the sole place.
  const std::vector<Case> cases = {
      {"inbox role shown", MailboxScope::role(MailboxRole::inbox), inInbox, MailboxScope::role(MailboxRole::inbox),
       *s.place(inbox, 1)->id},
      {"smart scope shown", MailboxScope::unread(), inInbox, MailboxScope::mailbox(inbox), *s.place(inbox, 1)->id},
      {"archive over all", MailboxScope::mailbox(work), inAllAndArchive, MailboxScope::mailbox(archive),
       *s.place(archive, 2)->id},
      {"only all", MailboxScope::mailbox(work), onlyAll, MailboxScope::mailbox(all), *s.place(all, 3)->id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model_->selectedScope = c.shown;
    // Gives the wait below something to watch: the text turning empty is the sign that the opening
    // is done.
    model_->searchText = std::string("something");
    // Lets everything that reacts to the new scope and search settle, so that it cannot mix with
    // the opening.
    runUntilIdle();
    intents->open(c.message);
    // The places are read, then the search is cleared and the place chosen in one go.
    runUntil([&] { return model_->searchText.peek().empty(); });
    EXPECT_EQ(model_->searchText.peek(), "");
    EXPECT_EQ(model_->selectedScope.peek(), c.expectedScope);
    EXPECT_EQ(model_->selectedMessageId.peek(), c.expectedPlace);
    runUntilIdle();
  }
  // A message without places changes nothing.
  model_->searchText = std::string("kept");
  intents->open(999);
  // Nothing will change, so there is no condition to wait for. The loop is run until it has no
  // more work, and then the search text must still be there.
  runUntilIdle();
  EXPECT_EQ(model_->searchText.peek(), "kept");
}

TEST_F(IntentsTest, OpeningReadsThePlacesOffTheMainThread) {
  const auto message = put(inbox, {mail(1, "Inbox mail")})[0];
  ServiceThread background;
  auto shown = modelOn(background);
  // This second model starts on its own, so it is given the accounts and mailboxes that the place
  // of the message refers to.
  shown->accounts = db_->accounts();
  shown->mailboxes = db_->mailboxes();
  // The background executor busy: the main loop runs on, and nothing is chosen meanwhile.
  std::promise<void> free = background.hold();
  showMessage(*shown, message);
  runUntilIdle();
  EXPECT_FALSE(shown->selectedMessageId.peek());
  // Frees the background thread. Only now can the places be read and the selection be made.
  free.set_value();
  runUntil([&] { return shown->selectedMessageId.peek().has_value(); });
  EXPECT_EQ(shown->selectedMessageId.peek(), s.place(inbox, 1)->id);
  // The background work is finished first, then the model is let go, then the main loop runs what
  // is left, so no task finds the model or its thread gone.
  drain(background);
  shown.reset();
  runUntilIdle();
}

}  // namespace intents_test
}  // namespace kestovar::testing
