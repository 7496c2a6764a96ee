// MailService reads on a real store: accounts, mailbox names, search, messages, conversations.

#include <gtest/gtest.h>

#include <thread>

#include "api/service/tests/service_store.hpp"
#include "core/store/settings_records.hpp"

namespace mailapi::testing {
namespace {

// Runs the service's read calls against a store that ServiceStore fills afresh, with FakeEngine
// counting calls in place of a server. gtest builds a new fixture object for each test, so rows
// that one test adds or deletes do not reach the next. Coroutine calls such as message and thread
// go through await, which runs each to its end on a private loop, while accounts, search and
// storedMessage are called directly. The expected ids, order and unread counts follow from the
// rows written in the ServiceStore constructor, so a change there changes the answers here. The
// plain TEST tables exercise static functions and use no store.
class MailServiceTest : public ::testing::Test, public ServiceStore {};

TEST_F(MailServiceTest, AccountsMarkTheDemoOneAndNameRoleMailboxesByRole) {
  const auto accounts = service.accounts();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].email, "a@example.org");
  EXPECT_EQ(accounts[0].name, "Work mail");
  EXPECT_EQ(accounts[0].demo, std::nullopt);
  EXPECT_EQ(accounts[1].email, "demo@example.org");
  EXPECT_EQ(accounts[1].demo, true);
  // Comparing the whole text pins the field names and shows that no further field is written.
  // nlohmann::json sorts object keys, hence demo before email; the two ids are spliced in because
  // the store assigns them.
  EXPECT_EQ(jsonText(nlohmann::json(accounts[1])),
            R"({"demo":true,"email":"demo@example.org","id":)" + std::to_string(demo) + R"(,"mailboxes":[{"id":)" +
                std::to_string(demoInbox) +
                R"(,"name":"Inbox","path":"INBOX","role":"inbox","total":1,"unread":1}],"name":"Demo"})");
  // Keyed by path so the checks do not depend on the order of the mailboxes. The size is asserted
  // first because operator[] would answer a missing path with a default entry.
  std::map<std::string, MailboxInfo> byPath;
  for (const auto& box : accounts[0].mailboxes) byPath[box.path] = box;
  ASSERT_EQ(byPath.size(), 6u);
  EXPECT_EQ(byPath["INBOX"].name, "Inbox");
  // Of plan, reply and invoice in this INBOX only plan is unread, giving 1 of 3.
  EXPECT_EQ(byPath["INBOX"].unread, 1);
  EXPECT_EQ(byPath["INBOX"].total, 3);
  EXPECT_EQ(byPath["Archive"].name, "Archive");  // the role's name, not the folder's "Archives"
  EXPECT_EQ(byPath["Archive"].total, 0);
  EXPECT_EQ(byPath["Work/Projects"].name, "Projects");
  // Without a role there is no role name to show, so the mailbox appears as Projects and not as
  // its full path.
  EXPECT_FALSE(byPath["Work/Projects"].role.has_value());
  EXPECT_EQ(byPath["Trash"].unread, 1);
}

TEST_F(MailServiceTest, TheDemoAccountIsListedWithTheMailASearchFinds) {
  // With account A gone, the demo account's single message is the one an inbox search can still
  // find, so the listing, the search and the summary must all agree on that account.
  store->deleteAccount(accountA);
  const auto accounts = service.accounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].email, "demo@example.org");
  const auto items = service.search({.mailbox = "inbox"});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].account, accounts[0].email);
  const auto summary = service.inboxSummary(at(t0));
  ASSERT_EQ(summary.accounts.size(), 1u);
  EXPECT_EQ(summary.accounts[0].demo, true);
  // With one account left, the total over all inboxes has to equal that account's own count.
  EXPECT_EQ(summary.unreadInInboxes, summary.accounts[0].unreadInInbox);
}

TEST(MailboxScopeNames, Table) {
  using K = MailboxScope::Kind;
  // The role is filled in just for rows of kind role; the loop below skips the role check for the
  // others.
  struct Case {
    std::optional<std::string> name;
    K kind;
    std::optional<MailboxRole> role;
  };
  const Case cases[] = {
      {std::nullopt, K::everywhere, {}},
      {"", K::everywhere, {}},
      {"all", K::everywhere, {}},
      {"Everywhere", K::everywhere, {}},
      {"INBOX", K::role, MailboxRole::inbox},
      {"Spam", K::role, MailboxRole::junk},
      {"SPAM", K::role, MailboxRole::junk},
      {"junk", K::role, MailboxRole::junk},
      {"bin", K::role, MailboxRole::trash},
      {"Trash", K::role, MailboxRole::trash},
      {"sent", K::role, MailboxRole::sent},
      {"drafts", K::role, MailboxRole::drafts},
      {"archive", K::role, MailboxRole::archive},
      {"flagged", K::flagged, {}},
      {"unread", K::unread, {}},
      {"today", K::today, {}},
      {"attachments", K::attachments, {}},
  };
  // Names match in any letter case, and some roles have a second name: "Spam" and "junk" both give
  // junk, "bin" and "Trash" both give trash. No name at all means everywhere.
  for (const auto& c : cases) {
    const auto scope = MailService::mailboxScope(c.name, std::nullopt);
    EXPECT_EQ(scope.kind(), c.kind) << c.name.value_or("(none)");
    if (c.role) {
      EXPECT_EQ(scope.mailboxRole(), *c.role) << *c.name;
    }
  }
  // An id wins over any name, known or not.
  EXPECT_EQ(MailService::mailboxScope(std::string("nonsense"), 12), MailboxScope::mailbox(12));
}

TEST(MailboxScopeNames, UnknownNamesAreQuotedLowerCasedUntrimmed) {
  // " inbox" would be known but for its leading space, so its rejection shows that names are not
  // trimmed. "ALL MAIL" must come back in the message as "all mail".
  for (const std::string name : {" inbox", "Work", "ALL MAIL"}) {
    try {
      MailService::mailboxScope(name, std::nullopt);
      // Reached when nothing was thrown; it records the failure and lets the loop go on to the
      // next name.
      ADD_FAILURE() << name;
    } catch (const ServiceError& error) {
      EXPECT_EQ(error.kind(), ServiceError::Kind::invalid);
      std::string lowered = name;
      // The cast to unsigned char is needed because std::tolower has undefined behaviour for
      // negative values other than EOF, which a plain char can hold.
      for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(error.description(), "Unknown mailbox \u201c" + lowered +
                                         "\u201d. Use inbox, sent, drafts, archive, junk, trash, flagged, unread, "
                                         "today, attachments or all; or pass mailbox_id from list_accounts.");
    }
  }
}

TEST_F(MailServiceTest, SearchReportsAMessageOnceInItsInboxNotTheAllMailFolder) {
  const auto items = service.search({.mailbox = "all"});
  // The date offsets of the expected ids are 600, 500, 300, 200 and 100; the message at 400 is in
  // Trash and drops out.
  std::vector<std::int64_t> ids;
  for (const auto& item : items) ids.push_back(item.id);
  // Newest first; Trash and Junk left out; the plan message once, as its Inbox copy.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{demoMessage, folderMessage, invoice, reply, plan}));
  const auto& planItem = items.back();
  EXPECT_EQ(planItem.mailbox, "Inbox");
  // The Inbox copy of plan is unread and its All Mail copy is read, so this also tells which copy
  // was reported.
  EXPECT_TRUE(planItem.unread);
  // A count is given for threaded searches alone, so a plain search leaves it unset.
  EXPECT_FALSE(planItem.threadCount.has_value());
  EXPECT_EQ(items[1].flag, "red");  // stored colour 9
  EXPECT_EQ(items[1].category, "updates");
  EXPECT_EQ(items[1].priority, "important");
  // The reply was saved as flagged with the keyword $MailFlagBit2, which reads back as blue.
  EXPECT_EQ(items[3].flag, "blue");
  EXPECT_EQ(items[3].fromName, "Bob, Jr.");
  EXPECT_FALSE(items[2].fromName.has_value());  // an empty display name is none
}

TEST_F(MailServiceTest, SearchByAllMailFolderIdStillFindsTheCopyThere) {
  // Naming the folder by id lifts the exclusion that a search over everything applies to it. The
  // hit is then described by the copy in that folder, which is why it is read here although the
  // Inbox copy of the same message is unread.
  const auto items = service.search({.mailboxId = allMail});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].mailbox, "All");
  EXPECT_FALSE(items[0].unread);
}

TEST_F(MailServiceTest, SearchThreadedCountsTheConversationAndFiltersByAccount) {
  // Conversations are ordered by their newest message: the invoice at 300 comes before the plan
  // conversation, whose reply is at 200.
  const auto items = service.search({.mailbox = "inbox", .accountId = accountA, .threaded = true});
  ASSERT_EQ(items.size(), 2u);  // the plan conversation and the invoice; the demo inbox is another account's
  // Messages are counted, not copies: plan and reply make 2, although plan is also in All Mail.
  EXPECT_EQ(items[1].threadCount, 2);
  EXPECT_TRUE(items[1].unread);  // one of its copies is unread
  EXPECT_EQ(items[0].threadCount, 1);
}

TEST_F(MailServiceTest, SearchQueryCategoryAndLimit) {
  auto items = service.search({.query = "from:fay"});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, folderMessage);
  items = service.search({.category = MailCategory::primary});
  // The roadmap message is the one stored as updates, so a filter on primary must leave it out.
  for (const auto& item : items) EXPECT_NE(item.id, folderMessage);
  EXPECT_EQ(service.search({.limit = 2}).size(), 2u);
  // A negative limit is raised to 1; it means neither no results nor all of them.
  EXPECT_EQ(service.search({.limit = -5}).size(), 1u);
  EXPECT_EQ(service.search({.mailbox = "junk"}).size(), 0u);
  EXPECT_THROW(service.search({.mailbox = "nowhere"}), ServiceError);
}

TEST_F(MailServiceTest, ReadMessageWithStoredBody) {
  const auto detail = await(service.message(reply, 20000));
  // The body was saved by the fixture, so the read must not turn to the engine.
  EXPECT_EQ(engine->loads, 0);
  EXPECT_EQ(detail.body, "Looks good.");
  EXPECT_FALSE(detail.bodyTruncated);
  // A display name containing a comma is put in quotes, since a bare comma would separate two
  // addresses. "Me" needs none, and an address without a name stands alone, as in cc.
  EXPECT_EQ(detail.from, "\"Bob, Jr.\" <bob@x.org>");
  EXPECT_EQ(detail.to, (std::vector<std::string>{"Me <a@example.org>"}));
  EXPECT_EQ(detail.cc, (std::vector<std::string>{"cc@x.org"}));
  // The reply's In-Reply-To names plan's Message-ID, which puts both in one conversation.
  EXPECT_EQ(detail.threadId, await(service.message(plan, 10)).threadId);
  EXPECT_EQ(detail.flag, "blue");
  EXPECT_FALSE(detail.unread);
  // A message read lists the mailbox's stored name, "INBOX", where a search result shows the
  // role's name, "Inbox".
  EXPECT_EQ(detail.mailboxes, (std::vector<std::string>{"INBOX"}));
  EXPECT_EQ(detail.account, "a@example.org");
}

TEST_F(MailServiceTest, AStoredMessageReadsAsItsWholeRecordShowsIt) {
  // Each message is alone in its conversation, whose read decodes whole records.
  struct Case {
    // Each case is read in two ways, by storedMessage and by thread, and the JSON of both must be
    // identical. The texts are chosen to stress escaping, multi-byte and ill-formed UTF-8, absent
    // names and recipients, and the length cut.
    const char* name;
    std::string subject;
    EmailAddress from;
    std::vector<EmailAddress> to, cc;
    bool newsletter;
    std::string body;
    bool classified = false;
  };
  const Case cases[] = {
      {"escapes",
       "a \"quoted\" \\ subject\n\ttab",
       EmailAddress("Ann \"A\"", "ann@x.org"),
       {EmailAddress("Me", "a@example.org")},
       {},
       false,
       "line\nnext \\ \"end\" \x01",
       true},
      {"UTF-8 of each length",
       "caf\u00e9 \u65e5 \U0001F600 $",
       EmailAddress("J\u00f6rg", "j@x.org"),
       {EmailAddress("\u65e5\u672c", "n@x.org"), EmailAddress("", "m@x.org")},
       {EmailAddress("", "cc@x.org")},
       false,
       "\u00e9\u65e5\U0001F600"},
      {"ill-formed UTF-8",
       "bad \x80 \xC0\xAF \xED\xA0\x80",
       EmailAddress("", "bad@x.org"),
       {},
       {},
       true,
       "cut \xE2\x80"},
      {"empty", "", EmailAddress("", "n@x.org"), {}, {}, true, "", true},
      {"cut",
       "long",
       EmailAddress("Lee", "lee@x.org"),
       {},
       {EmailAddress("Kim", "kim@x.org")},
       false,
       std::string(30000, 'y')},
  };
  // Counting from 101 keeps clear of uids 1 to 3, which the fixture already uses in this mailbox.
  std::int64_t uid = 100;
  for (const auto& c : cases) {
    ++uid;
    // A Message-ID of its own for each uid keeps the cases from being merged into one message or
    // conversation.
    auto h = header(uid, "<own-" + std::to_string(uid) + "@x>", c.from, c.subject, 700, false);
    h.to = c.to;
    h.cc = c.cc;
    h.isNewsletter = c.newsletter;
    h.replyTo = {EmailAddress("R", "r@x.org")};
    // This refers to a message the store does not hold, so the conversation still has one member,
    // as asserted below.
    h.references = {"<elsewhere@x>"};
    h.listUnsubscribe = "<mailto:u@x.org>";
    store->saveHeaders({h}, accountA, inbox);
    const auto id = messageAt(inbox, uid);
    store->saveBody(id, c.body, std::string("<p>html</p>"));
    if (c.classified)
      store->saveClassifications({{id, Classification{MailCategory::updates, MailPriority::important, "a \"tracker\"\n",
                                                      Classification::Source::model, true}}});
    // The same limit goes to both reads. It is shorter than the 30000 characters of the "cut"
    // case, so the two ways of cutting are compared as well.
    const auto stored = service.storedMessage(id, 20000);
    ASSERT_TRUE(stored) << c.name;
    const auto whole = await(service.thread(id, 20000));
    ASSERT_EQ(whole.size(), 1u) << c.name;
    EXPECT_EQ(jsonText(*stored), jsonText(whole.front())) << c.name;
  }
}

// A stored message is read with its copies and attachments in the row function of its own
// statement, without a transaction around them: what they read must be the state the message's
// row was read from, even when a change is committed in between.
TEST_F(MailServiceTest, StatementsRunWhileAnotherIsSteppedSeeTheStateItWasReadFrom) {
  const auto copies = [](Database& d) { return d.fetchInt64("SELECT count(*) FROM messageLocation").value_or(-1); };
  // Starting at -1 makes a row function that never ran show up as a failure of the first check.
  std::int64_t before = -1, inside = -1, after = -1;
  store->dbWriter().readInStatement([&](Database& d) {
    // The id matches one row, so the deletion inside happens exactly once and the last count is
    // one lower.
    d.forEach("SELECT id FROM message WHERE id = ?", {plan}, [&](const Row&) {
      before = copies(d);
      // The write runs on a second thread while this one is still inside the row function. Joining
      // before the next count ensures that the change is committed by then; without the join the
      // count could be equal merely because the write was late.
      std::thread([&] {
        store->dbWriter().write([](Database& w) {
          w.execute("DELETE FROM messageLocation WHERE id = (SELECT min(id) FROM messageLocation)");
        });
      }).join();
      inside = copies(d);
    });
    after = copies(d);
  });
  EXPECT_GT(before, 0);
  EXPECT_EQ(inside, before);
  EXPECT_EQ(after, before - 1);  // a statement run after the first has ended sees the change
}

TEST_F(MailServiceTest, AStoredMessageNamesItsAccountAsTheStoreHasItNow) {
  EXPECT_EQ(service.storedMessage(plan, 100)->account, "a@example.org");
  EXPECT_EQ(service.storedMessage(reply, 100)->account, "a@example.org");
  // The address is changed directly in the table between two reads of the same message, so an
  // address remembered from the first read would fail here.
  store->dbWriter().write(
      [&](Database& d) { d.execute("UPDATE account SET email = 'renamed@example.org' WHERE id = ?", {accountA}); });
  EXPECT_EQ(service.storedMessage(plan, 100)->account, "renamed@example.org");
  // The fixture stores no body for this message, so one is saved before it is read as a stored
  // message.
  store->saveBody(demoMessage, std::string("Hello."), std::nullopt);
  EXPECT_EQ(service.storedMessage(demoMessage, 100)->account, "demo@example.org");
}

TEST_F(MailServiceTest, ReadMessageUnreadWhenAnyCopyIsUnread) {
  const auto detail = await(service.message(plan, 20000));
  EXPECT_TRUE(detail.unread);
  // Both copies are listed; the read one in All Mail does not outweigh the unread one in INBOX.
  EXPECT_EQ(detail.mailboxes, (std::vector<std::string>{"INBOX", "All Mail"}));
  EXPECT_FALSE(detail.flag.has_value());
  EXPECT_FALSE(detail.category.has_value());
}

TEST_F(MailServiceTest, BodyCutCountsUserPerceivedCharacters) {
  // "Plans for the café budget." is 26 characters; é is one character of two bytes.
  struct Case {
    std::int64_t maxChars;
    std::string body;
    bool truncated;
  };
  // The limits sit on both sides of the é and of the full length. A limit of 18 keeps 19 bytes,
  // where a cut at 18 bytes would split the é. At 26 the whole text fits and nothing counts as
  // cut, while zero and negative limits give no text but still report a cut.
  for (const Case& c : {Case{0, "", true}, Case{-3, "", true}, Case{17, "Plans for the caf", true},
                        Case{18, "Plans for the caf\u00e9", true}, Case{26, "Plans for the caf\u00e9 budget.", false},
                        Case{27, "Plans for the caf\u00e9 budget.", false}}) {
    const auto detail = await(service.message(plan, c.maxChars));
    EXPECT_EQ(detail.body, c.body) << c.maxChars;
    EXPECT_EQ(detail.bodyTruncated, c.truncated) << c.maxChars;
  }
}

TEST_F(MailServiceTest, MissingBodyIsDownloadedOnce) {
  // The engine writes this text to the store and the service reads it from there, so the second
  // read finds it and the load count stays at 1.
  engine->bodyFor = [](std::int64_t) { return std::string("Please pay."); };
  auto detail = await(service.message(invoice, 20000));
  EXPECT_EQ(detail.body, "Please pay.");
  detail = await(service.message(invoice, 20000));
  EXPECT_EQ(engine->loads, 1);
  // Only the attachment that is not inline is listed.
  ASSERT_EQ(detail.attachments.size(), 1u);
  EXPECT_EQ(detail.attachments[0].filename, "INVOICE-2024.pdf");
  EXPECT_EQ(detail.attachments[0].mimeType, "application/pdf");
}

TEST_F(MailServiceTest, FailedDownloadAnswersWithWhatTheStoreHolds) {
  // With bodyFor unset the engine throws. The service does not pass that on: the read succeeds
  // with no text, and since nothing was cut, bodyTruncated stays false.
  const auto detail = await(service.message(invoice, 20000));
  EXPECT_EQ(engine->loads, 1);
  EXPECT_EQ(detail.body, "");
  EXPECT_FALSE(detail.bodyTruncated);
  await(service.message(invoice, 20000));
  EXPECT_EQ(engine->loads, 2);  // not loaded, so the next read tries again
}

TEST_F(MailServiceTest, UnknownMessageIsNotFound) {
  try {
    // await rethrows what the coroutine threw, so the service's error arrives here with its own
    // type.
    await(service.message(4242, 10));
    FAIL();
  } catch (const ServiceError& error) {
    EXPECT_EQ(error.description(), "Not found: message 4242");
  }
  EXPECT_THROW(await(service.thread(4242, 10)), ServiceError);
}

TEST_F(MailServiceTest, MessageWithoutLocations) {
  store->dbWriter().write([&](Database& d) { d.execute("DELETE FROM messageLocation WHERE messageId = ?", {reply}); });
  // Deleting the last location deletes nothing else, so the message row may stay or go: when it
  // stays it reads with no mailboxes, read and unflagged.
  if (store->message(reply)) {
    const auto detail = await(service.message(reply, 100));
    EXPECT_TRUE(detail.mailboxes.empty());
    EXPECT_FALSE(detail.unread);
    EXPECT_FALSE(detail.flag.has_value());
  }
}

TEST_F(MailServiceTest, ClassifiedMessageCarriesItsReason) {
  const auto detail = await(service.message(folderMessage, 100));
  EXPECT_EQ(detail.category, "updates");
  EXPECT_EQ(detail.priority, "important");
  EXPECT_EQ(detail.classificationReason, "Sent by a tracker");
  EXPECT_EQ(detail.flag, "red");
}

TEST_F(MailServiceTest, ThreadOfOneGetsTheMinimumBudget) {
  const std::string long3000(3000, 'x');
  engine->bodyFor = [&](std::int64_t) { return long3000; };
  // The budget of 500 is raised to 2000 characters for each message, so the 3000-character body is
  // cut at 2000.
  const auto details = await(service.thread(invoice, 500));
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].body.size(), 2000u);
  EXPECT_TRUE(details[0].bodyTruncated);
}

TEST_F(MailServiceTest, LongThreadKeepsTheNewest30OldestFirst) {
  std::vector<SyncedHeader> headers;
  // Gives uids 100 to 144 with rising dates, so uid order is also age order.
  for (int i = 0; i < 45; ++i) {
    auto h = header(100 + i, "<t" + std::to_string(i) + "@x>", EmailAddress("T", "t@x.org"), "Long", 1000 + i, true);
    // Each message answers the one before it, which chains all 45 into a single conversation.
    if (i > 0) h.inReplyTo = "<t" + std::to_string(i - 1) + "@x>";
    headers.push_back(h);
  }
  store->saveHeaders(headers, accountA, projects);
  const std::int64_t first = messageAt(projects, 100);
  const std::int64_t last = messageAt(projects, 144);
  const std::string body(5000, 'y');
  engine->bodyFor = [&](std::int64_t) { return body; };

  // Asked for through the oldest message, which is itself not among the 30 returned.
  const auto details = await(service.thread(first, 90000));
  ASSERT_EQ(details.size(), 30u);
  EXPECT_EQ(details.back().id, last);
  // 45 less 30 leaves out uids 100 to 114, so the answer runs from 115 to 144.
  EXPECT_EQ(details.front().id, messageAt(projects, 115));
  EXPECT_EQ(details[0].body.size(), 3000u);  // 90000 / 30
  EXPECT_EQ(engine->loads, 30);              // the 15 older ones are never fetched
}

TEST_F(MailServiceTest, ConversationWhollyInTrashIsReturnedWhole) {
  // Trash is left out of a search over everything, but a conversation with no copy elsewhere must
  // not come back empty.
  const auto details = await(service.thread(old, 100));
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].id, old);
  EXPECT_EQ(details[0].mailboxes, (std::vector<std::string>{"Trash"}));
}

TEST(SafeFileName, Table) {
  struct Case {
    std::string name;
    std::string safe;
  };
  // 250 characters in all. The cut to 200 is taken from the stem, so 196 letters and the four of
  // ".pdf" remain.
  const std::string long250pdf = std::string(246, 'a') + ".pdf";
  // 219 + 1 + 30 is 250 characters too, but an extension this long is not preserved: the first 200
  // characters are kept, all of them "b".
  const std::string longExtension = std::string(219, 'b') + "." + std::string(30, 'e');
  // The rows cover these rules: the last part after either kind of slash counts, a trailing slash
  // is ignored, a colon becomes a hyphen, leading dots and outer white space go, and a name with
  // nothing left becomes "attachment".
  const Case cases[] = {
      {"C:\\docs\\report.pdf", "report.pdf"},
      {"../x:y.txt", "x-y.txt"},
      {".hidden", "hidden"},
      {"...", "attachment"},
      {"   ", "attachment"},
      {"", "attachment"},
      {"/", "attachment"},
      {"///", "attachment"},
      {"\\\\", "attachment"},
      {"dir/", "dir"},
      {"a\x01"
       "b\u200b.txt",
       "ab.txt"},  // a control and a format character go
      {"\t name.txt \u00a0", "name.txt"},
      {"r\u00e9sum\u00e9.pdf", "r\u00e9sum\u00e9.pdf"},
      {long250pdf, std::string(196, 'a') + ".pdf"},
      {longExtension, longExtension.substr(0, 200)},
  };
  for (const auto& c : cases) EXPECT_EQ(MailService::safeFileName(c.name), c.safe) << c.name;
}

}  // namespace
}  // namespace mailapi::testing
