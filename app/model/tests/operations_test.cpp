// Account lifecycle, background starts, the crash-report offer, sending and drafts, and the
// screenshot scenes.
#include "app/model/tests/launch_fixture.hpp"

namespace kestovar::testing {
namespace {

using namespace std::chrono_literals;
using quenvale::Account;

// Both hosts are the loopback address, and the credential key seen in these tests is the username,
// an at sign and that host. Two records with the same username therefore share one key, which the
// racing additions rely on. The sync id is the same for every record made here.
Account newAccount(std::string email, std::string username) {
  Account account;
  account.email = std::move(email);
  account.username = std::move(username);
  account.imapHost = "127.0.0.1";
  account.smtpHost = "127.0.0.1";
  account.syncId = "new-sync-id";
  return account;
}

// MARK: Account lifecycle

TEST_F(LaunchTest, AnAddressAlreadyPresentFailsBeforeAnyServerIsAsked) {
  storedAccount("ada@example.org");
  AppModel& m = started();
  runUntilIdle();
  // The address differs from the stored one only in case, so the duplicate check has to ignore
  // case. The failure is kept in the handle and the test rethrows it to check its type.
  auto adding = startOnMain(*main_, m.addAccount(newAccount("ADA@example.org", "ada"), std::string("secret")));
  runUntilIdle();
  ASSERT_TRUE(adding->done);
  EXPECT_THROW(std::rethrow_exception(adding->failure), AppModel::AccountAlreadyAdded);
  // No login and no stored secret: the duplicate is found before either step, so there is nothing
  // to undo.
  EXPECT_EQ(server_->loginChecks, 0);
  EXPECT_TRUE(secrets_->items().empty());
}

TEST_F(LaunchTest, AFailedAdditionLeavesTheSecretStoreAsItWas) {
  AppModel& m = started();
  runUntilIdle();
  // The servers refuse: nothing is stored.
  server_->refuseLogin = true;
  // The login check comes before the secret is written, or a refusal has to take it back; either
  // way the key must end up empty.
  auto refused = startOnMain(*main_, m.addAccount(newAccount("bob@example.org", "bob"), std::string("wrong")));
  runUntilIdle();
  ASSERT_TRUE(refused->done && refused->failure);
  EXPECT_FALSE(accountStore().secret("bob@127.0.0.1"));

  // The same address arrives (from another device, with its password) while the login is
  // checked: the insert fails, and the password under the shared credential key is that
  // account's again, not the one typed for the failed addition.
  server_->refuseLogin = false;
  // Both copies have the same username and host, hence one credential key. The callback stores one
  // of them in the middle of the other's login check.
  Account arriving = newAccount("carol@example.org", "carol");
  Account racing = arriving;
  server_->duringLogin = [&] {
    accountStore().save("carols-own", arriving.credentialKey());
    db_->addAccount(arriving);
  };
  auto raced = startOnMain(*main_, m.addAccount(racing, std::string("typed-now")));
  runUntilIdle();
  ASSERT_TRUE(raced->done && raced->failure);
  // The key was empty when the addition began and was filled during the login. Putting back what
  // it held at the beginning would erase the arriving account's password, so the value to restore
  // must be the one found after the login.
  EXPECT_EQ(accountStore().secret(arriving.credentialKey()), "carols-own");

  // A key that held nothing holds nothing after a failed insert.
  Account dave = newAccount("dave@example.org", "dave");
  // Only the account arrives this time, without a password. Undoing the failed insert then means
  // removing the typed secret, not restoring an earlier one.
  server_->duringLogin = [&] { db_->addAccount(dave); };
  auto second = startOnMain(*main_, m.addAccount(dave, std::string("typed")));
  runUntilIdle();
  ASSERT_TRUE(second->done && second->failure);
  EXPECT_FALSE(accountStore().secret(dave.credentialKey()));
}

TEST_F(LaunchTest, AddingStoresTheSecretAndTheAccountAndTellsTheAccountList) {
  AppModel& m = started();
  runUntilIdle();
  // With the scope cleared, the inbox expected below can only have been selected by the addition.
  m.selectedScope = std::nullopt;
  auto adding = startOnMain(*main_, m.addAccount(newAccount("eve@example.org", "eve"), std::string("pw")));
  runUntilIdle();
  ASSERT_TRUE(adding->done);
  ASSERT_FALSE(adding->failure);
  EXPECT_TRUE(adding->value->id);
  EXPECT_EQ(accountStore().secret("eve@127.0.0.1"), "pw");
  EXPECT_EQ(accountList_->saved, std::vector<std::string>{"new-sync-id"});
  EXPECT_EQ(m.selectedScope.peek(), quenvale::MailboxScope::role(quenvale::MailboxRole::inbox));
  EXPECT_EQ(m.accounts.peek().size(), 1u);
}

TEST_F(LaunchTest, RetriesOfOneAccountDoNotOverlapAndLeaveOneIssue) {
  Account ada = storedAccount("ada@example.org");
  AppModel& m = started();
  runUntilIdle();
  // The gate keeps the first retry inside the server, so the second call really meets one in
  // progress. Without it the first could end before the second began.
  server_->retryGate = std::make_shared<Gate>(*main_);
  server_->retryFailures = {"first failure", "second failure"};
  auto first = startOnMain(*main_, m.retrySync(ada));
  auto second = startOnMain(*main_, m.retrySync(ada));
  runUntilIdle();
  EXPECT_TRUE(m.isSyncing.peek());
  EXPECT_EQ(server_->retriedPasses, 1);
  server_->retryGate->open();
  runUntilIdle();
  ASSERT_TRUE(first->done && second->done);
  // The first result is true although its pass left an issue: the value tells whether the call ran
  // a pass, not whether the pass succeeded. The second call gives false because it ran none.
  EXPECT_TRUE(*first->value);
  EXPECT_FALSE(*second->value);
  EXPECT_FALSE(m.isSyncing.peek());
  EXPECT_EQ(m.accountIssues.peek().size(), 1u);

  // Without the gate the third retry runs to its end at once, and its failure has to take the
  // place of the first one's issue for the same account.
  server_->retryGate.reset();
  auto third = startOnMain(*main_, m.retrySync(ada));
  runUntilIdle();
  ASSERT_TRUE(third->done);
  EXPECT_EQ(m.accountIssues.peek().size(), 1u) << "replaced, not added";
  // An entry left here after the last retry could make a later one look like an overlap.
  EXPECT_TRUE(m.retries.empty());
}

TEST_F(LaunchTest, RenamingTrimsSpacesAndFallsBackToTheAddress) {
  Account ada = storedAccount("ada@example.org");
  AppModel& m = started();
  runUntilIdle();
  // Tabs and spaces are trimmed from both ends, while the space inside the name stays. The
  // description has nothing left after trimming, so the address is stored in its place.
  m.renameAccount(ada, " \tAda Lovelace\t ", "   ");
  runUntilIdle();
  auto stored = db_->account(*ada.id);
  EXPECT_EQ(stored->fullName, "Ada Lovelace");
  EXPECT_EQ(stored->displayName, "ada@example.org");
  EXPECT_EQ(accountList_->saved, std::vector<std::string>{ada.syncId});
  // No-break, narrow no-break and ideographic spaces go too; a line break stays.
  m.renameAccount(ada, "\u00a0Ada\u202f", "\u3000Work\u00a0\t\n");
  runUntilIdle();
  stored = db_->account(*ada.id);
  EXPECT_EQ(stored->fullName, "Ada");
  // Trimming from the end stops at the line break, so the no-break space and the tab before it
  // stay as well. Only the leading ideographic space is gone.
  EXPECT_EQ(stored->displayName, "Work\u00a0\t\n");
  m.renameAccount(ada, "", "\u00a0\u2009");
  runUntilIdle();
  EXPECT_EQ(db_->account(*ada.id)->displayName, "ada@example.org") << "a description of spaces only";
}

TEST_F(LaunchTest, ARenameIsShownAtOnceAndStoredInTurnOffTheMainThread) {
  Account ada = storedAccount("ada@example.org");
  ServiceThread background;
  // This model is built here and not by started(), because its background work must run on a
  // thread the test can hold.
  auto shown = modelOn(background);
  shown->setServices(sync_, accountList_);
  shown->reloadAccounts();
  {
    StatementsOnThisThread mainThread(*db_);
    // While the thread is held neither rename can be written, so the names read below can only
    // come from the model's memory. Work sent to the thread waits in the order it was posted.
    std::promise<void> free = background.hold();
    shown->renameAccount(ada, "Ada Lovelace", "Work");
    shown->renameAccount(ada, "Ada King", " ");
    runUntilIdle();
    // A statement counted here would mean that the main thread used the database itself, and a
    // slow disk would then stall the interface.
    EXPECT_EQ(mainThread.count(), 0);
    ASSERT_EQ(shown->accounts.peek().size(), 1u);
    EXPECT_EQ(shown->accounts.peek()[0].fullName, "Ada King");
    EXPECT_EQ(shown->accounts.peek()[0].displayName, "ada@example.org");
    EXPECT_TRUE(accountList_->saved.empty()) << "not announced before it is stored";
    free.set_value();
    // Both renames are announced, one entry each, although the second replaces the first. Waiting
    // for two entries also makes sure that both writes are done before the store is read.
    runUntil([&] { return accountList_->saved.size() == 2; });
  }
  const auto stored = db_->account(*ada.id);
  // Had the writes changed places, the store would hold the first name while the screen showed the
  // second.
  EXPECT_EQ(stored->fullName, "Ada King");
  EXPECT_EQ(stored->displayName, "ada@example.org");
  EXPECT_EQ(shown->accounts.peek()[0].fullName, "Ada King");
  // The remaining hops between the two threads have to end, and the model has to go, while the
  // background executor still exists. It is a local of this test, so the fixture cannot do this
  // for it.
  drain(background);
  shown.reset();
  runUntilIdle();
}

// MARK: Background starts

TEST_F(LaunchTest, ABurstOfClassificationStartsEndsInOnePass) {
  AppModel& m = started();
  runUntilIdle();
  // Counted from the launch, the new start comes at 1 s. Nothing has run at 2 s, when the launch's
  // pass would have been due, and one pass runs at 3 s. Each start begins the pause anew instead
  // of adding a pass.
  clock_->advance(1s);
  runUntilIdle();
  m.startClassifier();
  runUntilIdle();
  clock_->advance(1s);
  runUntilIdle();
  EXPECT_TRUE(classifier_->runs.empty()) << "the launch's pass was cancelled in its pause";
  clock_->advance(1s);
  runUntilIdle();
  EXPECT_EQ(classifier_->runs.size(), 1u);
}

// One classifier for the model's life, made on first use. A pass that classified something
// reloads counts and list; the next pass starts from the version the first one stored.
TEST_F(LaunchTest, TheClassifierIsMadeOnceAndLaterPassesStartFromTheStoredVersion) {
  AppModel& m = started();
  int made = 0;
  auto maker = m.launch.classifier;
  // The counting maker wraps the fixture's own, so the model still gets the fake classifier whose
  // runs are checked below.
  m.launch.classifier = [&made, maker] {
    ++made;
    return maker();
  };
  const auto first = m.classifier();
  EXPECT_EQ(m.classifier(), first);
  // Zero is allowed too: the model may have made its classifier inside started(), before the
  // counting maker was in place.
  EXPECT_LE(made, 1);

  classifier_->classifiedPerRun = 3;
  const auto generation = m.listGeneration;
  runUntilIdle();
  clock_->advance(2s);
  runUntilIdle();
  ASSERT_EQ(classifier_->runs.size(), 1u);
  // The second number is the version the pass starts from: 0 while none is stored, then 5 in the
  // second run, after the first pass has stored its own.
  EXPECT_EQ(classifier_->runs[0], std::make_pair(40, 0));
  EXPECT_GT(m.listGeneration, generation) << "what was classified is shown";

  // A pass that classifies nothing still has to start from the stored version, so the second run
  // needs no new results.
  classifier_->classifiedPerRun = 0;
  m.startClassifier();
  runUntilIdle();
  clock_->advance(2s);
  runUntilIdle();
  ASSERT_EQ(classifier_->runs.size(), 2u);
  EXPECT_EQ(classifier_->runs[1], std::make_pair(40, 5));
  EXPECT_EQ(m.classifier(), first);
  EXPECT_LE(made, 1);
}

TEST_F(LaunchTest, ARunningClassificationDoesNotHoldBackNewMail) {
  classifier_->holdRuns = true;
  AppModel& m = started();
  runUntilIdle();
  clock_->advance(2s);
  runUntilIdle();
  ASSERT_EQ(classifier_->running, 1) << "the launch's pass is inside the classifier";
  // New mail: the reload starts classification again.
  classifier_->holdRuns = false;
  m.startClassifier();
  // Checked before the loop is dispatched again: the interrupt is sent within the call itself, not
  // by a task that would have to wait its turn.
  EXPECT_EQ(classifier_->interrupts, 1) << "the running pass is asked to stop at its next model request";
  runUntilIdle();
  clock_->advance(2s);
  runUntilIdle();
  EXPECT_EQ(classifier_->runs.size(), 2u) << "the new pass ran after the interrupted one";
  EXPECT_EQ(classifier_->overlapping, 0) << "it never met the classifier busy (which would answer 0 at once)";
}

TEST_F(LaunchTest, ABackfillStartWhileOneRunsStartsNothing) {
  Account ada = storedAccount("ada@example.org");
  // The launch starts the backfill by itself, so the gate and the batches must be set before
  // started().
  server_->backfillGate = std::make_shared<Gate>(*main_);
  server_->olderBatches[*ada.id] = 2;
  AppModel& m = started();
  runUntilIdle();
  EXPECT_EQ(server_->backfills.size(), 1u);
  m.startBackfill();
  runUntilIdle();
  EXPECT_EQ(server_->backfills.size(), 1u);
  server_->backfillGate->open();
  runUntilIdle();
  // The loop waits this pause on the fake clock between sweeps. The first sweep leaves older mail,
  // so one pause brings the second; after the next pause the loop has ended and a new start sweeps
  // for the third time.
  clock_->advance(AppModel::backfillPause);
  runUntilIdle();
  EXPECT_EQ(server_->backfills.size(), 2u) << "a second sweep while the account had more";
  clock_->advance(AppModel::backfillPause);
  runUntilIdle();
  EXPECT_FALSE(m.backfillRunning);
  m.startBackfill();
  runUntilIdle();
  EXPECT_EQ(server_->backfills.size(), 3u);
}

TEST_F(LaunchTest, TheCalendarServiceIsMadeOnceAndTheObserverReloads) {
  AppModel& m = started();
  int reloads = 0;
  // Hooks are read when they are called, so one replaced after the start still receives the
  // observer's reload.
  m.hooks.reloadVisibleEvents = [&] { ++reloads; };
  runUntilIdle();
  EXPECT_EQ(m.calDAV(), m.calDAV());
  EXPECT_EQ(made_["calendarService"], 1);
  EXPECT_EQ(m.calendarAccess.peek(), quenvale::CalendarStore::Access::notDetermined);
  // The system store comes up after the start: its observer brings the access with the events.
  m.launch.calendarAccess = [] { return quenvale::CalendarStore::Access::granted; };
  // The model handed this callback over when the calendar service was made. The test calls it in
  // place of the system store.
  ASSERT_TRUE(calendarObserver_);
  calendarObserver_();
  runUntilIdle();
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(m.calendarAccess.peek(), quenvale::CalendarStore::Access::granted);
  // From here m refers to a destroyed model and must not be used. The callback outlives the model,
  // and the step passes when calling it reaches nothing that is gone.
  model_.reset();
  calendarObserver_();
  runUntilIdle();
}

// MARK: Crash-report offer

TEST_F(LaunchTest, NoReportsNoOffer) {
  AppModel& m = started();
  runUntilIdle();
  EXPECT_FALSE(m.notice.peek());
}

TEST_F(LaunchTest, SendingTheReportsRemovesThemOnlyAfterAnUpload) {
  // Set before the start, because the launch is what looks for kept reports and makes the offer.
  crash_->kept = {"/reports/1.json", "/reports/2.json"};
  AppModel& m = started();
  runUntilIdle();
  ASSERT_TRUE(m.notice.peek());
  EXPECT_EQ(m.notice.peek()->title, "Pelwyn quit unexpectedly");
  EXPECT_TRUE(m.notice.peek()->isSticky);
  // The banner goes when its button is pressed.
  auto send = m.notice.peek()->action;
  // The action was copied out first, since clearing the notice destroys the one stored in it. It
  // has to work without its banner.
  m.notice = std::nullopt;
  send();
  runUntilIdle();
  ASSERT_EQ(crash_->uploads.size(), 1u);
  EXPECT_EQ(crash_->uploads[0].size(), 2u);
  EXPECT_TRUE(crash_->kept.empty());
  EXPECT_EQ(m.notice.peek()->title, "Report sent");
}

TEST_F(LaunchTest, AFailedUploadPreparesAMessageAndKeepsTheReports) {
  // A real account gives the prepared message a sender. The next test leaves it out and gets a
  // mail link instead.
  storedAccount("ada@example.org");
  crash_->kept = {"/reports/1.json", "/reports/2.json"};
  crash_->failUpload = true;
  AppModel& m = started();
  runUntilIdle();
  m.notice.peek()->action();
  runUntilIdle();
  ASSERT_TRUE(m.draftToReopen.peek());
  const ComposeDraft& draft = *m.draftToReopen.peek();
  EXPECT_EQ(draft.to, "help@pelwyn.example");
  EXPECT_EQ(draft.subject, "Pelwyn crash report");
  EXPECT_EQ(draft.body, "What were you doing when Pelwyn closed? (optional)\n\n\nPelwyn 1.0 (1), Linux 6.1");
  EXPECT_EQ(draft.attachments.size(), 2u);
  EXPECT_EQ(crash_->kept.size(), 2u) << "kept until an upload succeeds";
}

TEST_F(LaunchTest, WithOnlyDemoAccountsAMailLinkIsOpened) {
  crash_->kept = {"/reports/1.json"};
  crash_->failUpload = true;
  AppModel& m = started();
  runUntilIdle();
  m.notice.peek()->action();
  runUntilIdle();
  EXPECT_FALSE(m.draftToReopen.peek());
  // The spaces of the subject are percent-encoded, as a link requires. The link names no reports,
  // so unlike the draft it carries no attachments.
  EXPECT_EQ(presenter_->opened, std::vector<std::string>{"mailto:help@pelwyn.example?subject=Pelwyn%20crash%20report"});
}

TEST_F(LaunchTest, DontSendDiscardsAndScreenshotModeOffersNothing) {
  crash_->kept = {"/reports/1.json"};
  AppModel& m = started();
  runUntilIdle();
  m.notice.peek()->secondaryAction();
  EXPECT_TRUE(crash_->kept.empty());

  // The report is put back, so that the missing notice below is due to screenshot mode and not to
  // an empty folder.
  crash_->kept = {"/reports/1.json"};
  model_.reset();
  AppModel& shot = started(true);
  runUntilIdle();
  clock_->advance(1s);
  runUntilIdle();
  EXPECT_FALSE(shot.notice.peek());
}

// MARK: Sending and drafts

quenvale::OutgoingMessage outgoing(std::int64_t accountId) {
  // Two attachments, because the file access test grants the first and refuses the second.
  return quenvale::OutgoingMessage(accountId, {}, {}, {}, "Hello", "Body", {"/files/a.pdf", "/files/b.pdf"},
                                   std::nullopt, {}, std::nullopt);
}

TEST_F(LaunchTest, ADraftMovedToAnotherAccountLeavesTheOldOne) {
  Account a = storedAccount("a@example.org");
  Account b = storedAccount("b@example.org");
  quenvale::Mailbox drafts;
  drafts.accountId = *a.id;
  drafts.path = "Drafts";
  drafts.name = "Drafts";
  drafts.role = quenvale::MailboxRole::drafts;
  AppModel& m = started();
  runUntilIdle();
  auto mailbox = quenvale::Mailbox(drafts);
  // The id exists only in the model's list and not in the store, so a pull of 77 shows that the
  // folder was found among the model's mailboxes.
  mailbox.id = 77;
  // The second round lets the deletion fail. The new draft is already saved by then, so the save
  // must still succeed.
  for (bool failDelete : {false, true}) {
    m.mailboxes = {mailbox};
    server_->failDelete = failDelete;
    server_->pulledMailboxes.clear();
    auto saving = startOnMain(*main_, m.saveDraft(outgoing(*b.id), {41, *a.id}));
    runUntilIdle();
    ASSERT_TRUE(saving->done);
    ASSERT_FALSE(saving->failure);
    EXPECT_EQ(saving->value->accountId, *b.id);
    // No earlier id is passed along: 41 names a draft of the first account and would mean nothing
    // in the second. The deletion goes to the first account instead.
    EXPECT_EQ(server_->savedDrafts.back(), std::make_pair(*b.id, std::optional<std::int64_t>()));
    EXPECT_EQ(server_->deletedDrafts.back(), std::make_pair(std::int64_t{41}, *a.id));
    // The old account's drafts folder is pulled in both rounds, also when the deletion failed, so
    // its list follows what the server holds.
    EXPECT_EQ(server_->pulledMailboxes, std::vector<std::int64_t>{77});
  }
  // Same account: the earlier draft is replaced on the server.
  auto again = startOnMain(*main_, m.saveDraft(outgoing(*b.id), {55, *b.id}));
  runUntilIdle();
  EXPECT_EQ(server_->savedDrafts.back(), std::make_pair(*b.id, std::optional<std::int64_t>(55)));
}

TEST_F(LaunchTest, FileAccessIsReleasedOnEveryWayOutOfASend) {
  AppModel& m = started();
  runUntilIdle();
  std::vector<std::string> open;
  m.startFileAccess = [&](const std::filesystem::path& file) {
    // A refused file does not enter the list, and refusing it does not fail the send: the second
    // send below ends without a failure.
    if (file.filename() == "b.pdf") return false;
    open.push_back(file.string());
    return true;
  };
  m.stopFileAccess = [&](const std::filesystem::path& file) { std::erase(open, file.string()); };
  // The failing send goes first: an error that leaves the task early is where a release is most
  // easily missed.
  server_->failSend = true;
  auto failed = startOnMain(*main_, m.performSend(outgoing(1)));
  runUntilIdle();
  ASSERT_TRUE(failed->done && failed->failure);
  EXPECT_TRUE(open.empty());
  server_->failSend = false;
  auto sent = startOnMain(*main_, m.performSend(outgoing(1)));
  runUntilIdle();
  ASSERT_TRUE(sent->done && !sent->failure);
  EXPECT_TRUE(open.empty());
}

TEST_F(LaunchTest, DraftsReopenOneAtATimeAndANoticeUpdateKeepsTheQueueOrder) {
  AppModel& m = started();
  runUntilIdle();
  m.reopenDraft(draftWith("one"));
  m.reopenDraft(draftWith("two"));
  EXPECT_EQ(m.draftToReopen.peek()->id, "one");
  // The first draft is shown and only the second waits. Showing both at once would replace a draft
  // before it was opened.
  EXPECT_EQ(m.draftsToReopen.size(), 1u);

  Notice shown = Notice::make(Notice::Kind::info, "Sending", std::nullopt, true);
  m.notice = shown;
  m.notice = Notice::make(Notice::Kind::info, "A", std::nullopt, false);
  m.notice = Notice::make(Notice::Kind::info, "B", std::nullopt, false);
  ASSERT_EQ(m.waitingNotices.size(), 2u);
  // The copy keeps what identifies the notice, so the update finds it among the waiting ones and
  // changes its title there. The count stays at two and A stays on screen; nothing is added or
  // moved forward.
  Notice updated = shown;
  updated.title = "Sent";
  m.updateNotice(updated);
  EXPECT_EQ(m.notice.peek()->title, "A");
  ASSERT_EQ(m.waitingNotices.size(), 2u);
  EXPECT_EQ(m.waitingNotices.back().title, "Sent");
}

TEST_F(LaunchTest, AMessageWithoutConversationIsItsOwnContext) {
  AppModel& m = started();
  runUntilIdle();
  quenvale::Message lone;
  lone.subject = "Alone";
  EXPECT_EQ(m.contextMessages(lone).size(), 1u);
  // First without an id, then with one but with grouping turned off: in both cases the message
  // itself is the whole context, and the result is not empty.
  lone.id = 5;
  m.organizeByConversation = false;
  EXPECT_EQ(m.contextMessages(lone).size(), 1u);
}

// MARK: Screenshot scenes

TEST_F(LaunchTest, ScreenshotScenes) {
  // An inbox whose list reads, newest first: a lone message, a conversation of three, an
  // invitation, and a newsletter filed under Updates.
  const std::int64_t account =
      *db_->addAccount(Account::make(std::nullopt, "me@example.org", std::nullopt, "Me", "", "imap.example.org", 993,
                                     quenvale::ConnectionSecurity::tls, "smtp.example.org", 465,
                                     quenvale::ConnectionSecurity::tls, quenvale::AuthType::password,
                                     quenvale::MailProvider::generic, std::chrono::system_clock::now(), false))
           .id;
  std::int64_t inbox = 0;
  db_->dbWriter().write([&](quenvale::Database& d) {
    const auto saved = quenvale::AppDatabase::saveMailboxes(
        d, {quenvale::Mailbox::make(std::nullopt, account, "INBOX", "Inbox", "/", quenvale::MailboxRole::inbox)},
        account);
    inbox = *saved.front().id;
  });
  const auto now = std::chrono::system_clock::now();
  std::vector<quenvale::SyncedHeader> headers;
  // The uid also sets the message id and the age in minutes, so the uids run from newest to
  // oldest. The message with uid 3 has the id 3@scene and is three minutes old.
  auto mail = [&](std::int64_t uid, std::string subject, std::string from, std::optional<std::string> inReplyTo) {
    quenvale::SyncedHeader h;
    h.uid = uid;
    h.messageIdHeader = "<" + std::to_string(uid) + "@scene>";
    h.subject = std::move(subject);
    h.from = quenvale::EmailAddress("", std::move(from));
    h.to = {quenvale::EmailAddress("", "me@example.org")};
    h.date = now - std::chrono::minutes(uid);
    h.size = 100;
    h.inReplyTo = std::move(inReplyTo);
    headers.push_back(std::move(h));
  };
  mail(1, "Lunch", "ann@example.org", std::nullopt);
  // Message 2 answers 3, and 3 answers 4, so the three form one conversation. Its newest message
  // is 2, which is why its row reads as a reply.
  mail(2, "Re: Roadmap", "bob@example.org", "<3@scene>");
  mail(3, "Re: Roadmap", "me@example.org", "<4@scene>");
  mail(4, "Roadmap", "bob@example.org", std::nullopt);
  mail(5, "Invitation: Review", "cal@example.org", std::nullopt);
  mail(6, "What AI agents do", "news@agents.example", std::nullopt);
  db_->saveHeaders(headers, account, inbox);
  // Set after the headers are saved, so the message already in the store has to move to the
  // category with its sender.
  db_->setSenderCategory(quenvale::MailCategory::updates, "news@agents.example");

  struct Case {
    std::vector<std::string> arguments;
    std::optional<quenvale::MailboxScope> scope;
    /// The subject of the row the scene selects; none when it selects nothing.
    std::optional<std::string> selected;
    quenvale::MailCategory category;
  };
  const auto inboxScope = quenvale::MailboxScope::role(quenvale::MailboxRole::inbox);
  // The first two cases show that the flag without a scene name behaves like no flag at all: the
  // inbox with its newest row selected.
  const Case cases[] = {
      {{}, inboxScope, "Lunch", quenvale::MailCategory::primary},
      {{"-ScreenshotScene"}, inboxScope, "Lunch", quenvale::MailCategory::primary},
      {{"-ScreenshotScene", "Search"}, inboxScope, "Lunch", quenvale::MailCategory::primary},
      {{"-ScreenshotScene", "message"}, inboxScope, "Re: Roadmap", quenvale::MailCategory::primary},
      {{"-ScreenshotScene", "invite"}, inboxScope, "Invitation: Review", quenvale::MailCategory::primary},
      {{"-ScreenshotScene", "newsletter"}, inboxScope, "What AI agents do", quenvale::MailCategory::updates},
      {{"-ScreenshotScene", "image-editor"}, inboxScope, "Lunch", quenvale::MailCategory::primary},
      {{"-ScreenshotScene", "promotions"}, inboxScope, std::nullopt, quenvale::MailCategory::updates},
      {{"-ScreenshotScene", "list"}, inboxScope, std::nullopt, quenvale::MailCategory::primary},
      {{"-ScreenshotScene", "mailboxes"}, std::nullopt, std::nullopt, quenvale::MailCategory::primary},
      {{"-ScreenshotScene", "calendar"},
       quenvale::MailboxScope::calendar(),
       std::nullopt,
       quenvale::MailCategory::primary},
  };
  for (const auto& c : cases) {
    // The earlier model goes first, so that two models do not work on the same store and main
    // context. All cases share the store, and only the arguments differ.
    model_.reset();
    auto env = environment();
    env.screenshotMode = true;
    env.arguments = c.arguments;
    model_ = AppModel::create(db_, env);
    auto made = services();
    const std::filesystem::path picture = "/tmp/pelwyn-scene/Lake Como.jpg";
    // The path is handed out without writing a file, which is enough because only the path is
    // compared.
    made.screenshot.writeDemoImage = [picture] { return std::optional(picture); };
    model_->initialise(std::move(made));
    runUntilIdle();
    // Scenes finish in steps with pauses on the fake clock, so the time has to move before the
    // selection is read.
    clock_->advance(3s);
    runUntilIdle();
    SCOPED_TRACE(c.arguments.empty() ? "none" : c.arguments.back());
    EXPECT_EQ(model_->selectedScope.peek(), c.scope);
    EXPECT_EQ(model_->inboxCategory.peek(), c.category);
    std::optional<std::string> selected;
    if (const auto id = model_->selectedMessageId.peek()) {
      // The subject is looked up in the shown list, not in the store. Without the assertion, a
      // selected id missing from the list would read as no selection and satisfy the cases that
      // expect none.
      for (const auto& row : model_->messages.peek())
        if (row.id == *id) selected = row.subject;
      ASSERT_TRUE(selected) << "the selected row is not in the list";
    }
    EXPECT_EQ(selected, c.selected);
    const bool editor = !c.arguments.empty() && c.arguments.back() == "image-editor";
    // Every case can get the picture, yet only the image editor scene may open it. The others must
    // leave the image unset.
    EXPECT_EQ(model_->screenshotImage.peek(), editor ? std::optional(EditedAttachment{picture}) : std::nullopt);
  }
}

}  // namespace
}  // namespace kestovar::testing
