// Mailbox prompts and folder operations, the mbox export's file handling, dropping rows on
// mailboxes, leaving mailing lists and removing accounts, over a real in-memory store with the
// engine's folder work, the panels and the desktop standing in.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include <sys/stat.h>

#include "app/model/messages/mailbox_ops.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/tests/fakes.hpp"
#include "app/model/tests/launch_fakes.hpp"
#include "app/model/tests/mailbox_fakes.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "core/accounts/credential_store.hpp"
#include "core/store/tests/sync/sync_fixture.hpp"
#include "core/sync/folder_error.hpp"

namespace kestovar::testing {
namespace mailbox_ops_test {

namespace fs = std::filesystem;
using quenvale::MailboxRole;
using quenvale::MailboxScope;
using quenvale::testing::header;

/// The engine's folder work over the test's store: creating stores the folder (and hands back a
/// record without id, as the engine does); exporting writes `exportChunks` one by one, reporting
/// each, and fails after `failAfter` of them.
class FakeFolders : public FolderService {
 public:
  // The store is the fixture's own, so a folder or header this fake writes is what the model reads
  // back on its next reload.
  explicit FakeFolders(std::shared_ptr<quenvale::AppDatabase> db) : db_(std::move(db)) {}
  asio::awaitable<quenvale::Mailbox> createMailbox(std::string name, std::int64_t accountId,
                                                   std::optional<std::int64_t>) override {
    // The call is noted before the name is refused, so `calls` lists refused attempts as well as
    // successful ones.
    calls.push_back("create " + name);
    if (name == "Taken") throw quenvale::FolderError::alreadyExists(name);
    auto created = quenvale::Mailbox::make(std::nullopt, accountId, name, name, "/");
    db_->dbWriter().write([&](quenvale::Database& d) { quenvale::insertRecord(d, created); });
    co_return created;
  }
  asio::awaitable<void> renameMailbox(std::int64_t id, std::string to) override {
    calls.push_back("rename " + std::to_string(id) + " " + to);
    co_return;
  }
  asio::awaitable<void> deleteMailbox(std::int64_t id) override {
    calls.push_back("delete " + std::to_string(id));
    // The failure comes after the call is noted, which lets a test show both that the request
    // arrived and that its error was reported.
    if (failDelete) throw quenvale::FolderError::specialMailbox();
    co_return;
  }
  asio::awaitable<void> erase(MailboxRole role, std::vector<std::int64_t> accountIds) override {
    // Only the number of accounts is kept, not their ids: erasing trash for two accounts ends in "
    // 2".
    calls.push_back("erase " + std::string(quenvale::rawValue(role)) + " " + std::to_string(accountIds.size()));
    co_return;
  }
  asio::awaitable<void> exportMailbox(std::int64_t id, fs::path to,
                                      std::function<void(std::int64_t, std::int64_t)> progress) override {
    calls.push_back("export " + std::to_string(id));
    exportedTo = to;
    // Opening truncates at once, so whatever stood at `to` is lost before the first chunk is
    // written. An earlier export survives a failure only if the operation passes some other path
    // than the one the user chose.
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    const auto total = static_cast<std::int64_t>(exportChunks.size());
    // Progress starts at zero before any chunk: two chunks report 0 of 2, 1 of 2 and 2 of 2.
    progress(0, total);
    for (std::int64_t i = 0; i < total; ++i) {
      // Checked before chunk `i` is written, so `failAfter` is the number of chunks that still get
      // through. With 1 and two chunks, the first is written and reported, then the second
      // iteration throws. A value equal to the number of chunks or above it has no effect.
      if (failAfter && i == *failAfter) throw std::runtime_error("The server closed the connection.");
      // Flushed chunk by chunk, so the bytes have left the stream's buffer by the time the
      // matching progress is reported, and a failure leaves a truly half-written file behind.
      out << exportChunks[i] << std::flush;
      progress(i + 1, total);
    }
    co_return;
  }
  asio::awaitable<void> loadListHeaders(std::int64_t messageId) override {
    ++headerFetches;
    db_->dbWriter().write([&](quenvale::Database& d) {
      // Writes to the message's row instead of returning the header, so the caller has to read the
      // message again to see the result.
      quenvale::AppDatabase::saveListUnsubscribe(d, serverListHeader, std::nullopt, messageId);
    });
    co_return;
  }

  std::vector<std::string> calls;
  bool failDelete = false;
  std::vector<std::string> exportChunks;
  // Unset means the export runs to its end.
  std::optional<std::int64_t> failAfter;
  // The path the operation handed over, kept so that a test can compare it with the one the panel
  // answered.
  fs::path exportedTo;
  int headerFetches = 0;
  std::string serverListHeader;

 private:
  std::shared_ptr<quenvale::AppDatabase> db_;
};

// Builds a model over a store with two accounts and puts fakes behind its services. Tests start an
// operation with `run`, which waits for its result, or start it without waiting and call `settle`
// later; both turn the main loop by hand, so a test can look at the state between two steps.
class MailboxOpsTest : public ModelTest {
 protected:
  MailboxOpsTest() {
    db_ = s.store;
    AppModel::Environment env = environment();
    // The model's background work goes to a thread the tests own: `drain` waits for it and `hold`
    // keeps it busy, which makes the order of background reads predictable.
    env.background = background.io.get_executor();
    model_ = AppModel::create(db_, env);
    model_->setServices(sync, accountList);
    model_->mailServer = mailServer;
    // The accounts and mailboxes were stored by the member initializers, before this body runs, so
    // this reload already finds them.
    model_->reloadAccounts();
    messages = MessageOps::make(model_, model_->listSink(), nullptr);
    // The last service stands in for the one-click request. It notes the address before refusing,
    // and reads `refuseOneClick` when called, so a test can change the flag after construction. It
    // captures the fixture, which therefore has to outlive `ops`.
    MailboxOps::Services services{folders, messages, panel, desktop, confirmation, [this](const std::string& url) {
                                    oneClicks.push_back(url);
                                    if (refuseOneClick) throw std::runtime_error("refused");
                                  }};
    ops = MailboxOps::make(model_, services);
  }
  // `model_` is inherited, so left alone it would be destroyed after `background`, a member of
  // this class, although it holds that thread's executor. Hence the explicit resets here, users of
  // the model first, and the drain while the thread still exists.
  ~MailboxOpsTest() override {
    // Work of the model still under way hops to the background thread: it ends before that does.
    ops.reset();
    messages.reset();
    model_.reset();
    drain(background);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    // The result is taken first and the loop emptied afterwards, so follow-up work the task posted
    // has run before the test checks anything. A task that throws leaves here without that second
    // step.
    T result = runOnMain(loop_, model(), std::move(task));
    runUntilIdle();
    return result;
  }
  void run(asio::awaitable<void> task) {
    runOnMain(loop_, model(), std::move(task));
    runUntilIdle();
  }
  // Adapts the fixture's `runUntil` to the free `runOnMain`, which knows nothing of the fixture.
  LoopUntil loop_ = [this](const std::function<bool()>& done) { runUntil(done); };
  // For work started without waiting. The first pass lets posted work get going before `running()`
  // is asked, since a count of zero could otherwise mean that nothing has begun; the last pass
  // delivers what the finished operations posted.
  void settle() {
    runUntilIdle();
    runUntil([&] { return ops->running() == 0; });
    runUntilIdle();
  }

  // Has to stay the first of these members: the accounts, the mailboxes and the fake folders below
  // are all initialized from it, in the order of declaration.
  quenvale::testing::SyncStore s;
  quenvale::Account a = s.account("me@example.org");
  quenvale::Account b = s.account("other@example.org");
  std::int64_t inbox = s.mailbox(*a.id, "INBOX", MailboxRole::inbox);
  // A plain folder without a role, unlike the two inboxes, so it serves as the target of deletes,
  // exports and drops.
  std::int64_t work = s.mailbox(*a.id, "Work");
  std::int64_t otherInbox = s.mailbox(*b.id, "INBOX", MailboxRole::inbox);
  ServiceThread background;
  std::shared_ptr<RecordingSync> sync = std::make_shared<RecordingSync>();
  std::shared_ptr<RecordingAccountList> accountList = std::make_shared<RecordingAccountList>();
  std::shared_ptr<FakeMailServer> mailServer = std::make_shared<FakeMailServer>(*main_);
  std::shared_ptr<FakeFolders> folders = std::make_shared<FakeFolders>(s.store);
  std::shared_ptr<Panel> panel = std::make_shared<Panel>();
  std::shared_ptr<Desktop> desktop = std::make_shared<Desktop>();
  std::shared_ptr<Confirmation> confirmation = std::make_shared<Confirmation>();
  std::vector<std::string> oneClicks;
  bool refuseOneClick = false;
  std::shared_ptr<MessageOps> messages;
  std::shared_ptr<MailboxOps> ops;
};

// MARK: Prompts and the accounts they cover

TEST(FolderPromptTest, IdentitiesNameTheCaseAndItsValues) {
  auto named = quenvale::Mailbox::make(12, 1, "Work");
  // An absent parent and a mailbox that has no id yet both show as 0, while account lists are
  // written out in full, so prompts for different accounts differ.
  const std::vector<std::pair<FolderPrompt, std::string>> cases = {
      {FolderPrompt::create(3, std::nullopt), "create-3-0"},
      {FolderPrompt::create(3, 40), "create-3-40"},
      {FolderPrompt::rename(named), "rename-12"},
      {FolderPrompt::remove(quenvale::Mailbox::make(std::nullopt, 1, "New")), "delete-0"},
      {FolderPrompt::erase(MailboxRole::trash, {1, 2}), "erase-trash-[1, 2]"},
      {FolderPrompt::erase(MailboxRole::junk, {}), "erase-junk-[]"},
  };
  for (const auto& [prompt, identity] : cases) EXPECT_EQ(prompt.identity(), identity);
}

TEST_F(MailboxOpsTest, TheAccountsOfAPromptFollowTheSelectionAndSkipDemoAccounts) {
  auto demo = s.account("demo@example.org", quenvale::MailProvider::generic, true);
  // The demo account was stored after the fixture's reload, so without this one the model would
  // not know it and skipping it would prove nothing.
  model().reloadAccounts();
  model().selectedScope = MailboxScope::mailbox(otherInbox);
  EXPECT_EQ(ops->accountIdForNewMailbox(), *b.id);
  model().selectedScope = MailboxScope::accountFlagged(*b.id);
  EXPECT_EQ(ops->accountIdForNewMailbox(), *b.id);
  // A role scope spans accounts and names none, so the proposal falls back to the first account
  // that is not a demo.
  model().selectedScope = MailboxScope::role(MailboxRole::inbox);
  EXPECT_EQ(ops->accountIdForNewMailbox(), *a.id);

  EXPECT_EQ(ops->accountIds(MailboxScope::role(MailboxRole::inbox)), (std::vector<std::int64_t>{*a.id, *b.id}));
  EXPECT_EQ(ops->accountIds(MailboxScope::mailbox(work)), std::vector<std::int64_t>{*a.id});
  // A mailbox the model does not know belongs to no account; the answer is an empty list, not an
  // error.
  EXPECT_TRUE(ops->accountIds(MailboxScope::mailbox(99'999)).empty());

  // With only a demo account nothing is proposed.
  model().accounts = {demo};
  model().selectedScope = MailboxScope::role(MailboxRole::inbox);
  // Zero stands for "no account", so a caller has to check for it before using the value as an id.
  EXPECT_EQ(ops->accountIdForNewMailbox(), 0);
  EXPECT_TRUE(MailboxOps::hasOnlyDemoAccounts(model().accounts.peek()));
  // An empty list does not count as "only demo accounts", and a single real account among demos is
  // enough to make the answer false.
  EXPECT_FALSE(MailboxOps::hasOnlyDemoAccounts({}));
  EXPECT_FALSE(MailboxOps::hasOnlyDemoAccounts({demo, a}));
}

// MARK: Folder operations

TEST_F(MailboxOpsTest, ANewMailboxIsSelectedOnceTheStoreKnowsItAndARefusedNameLeavesTheSelection) {
  model().selectedScope = MailboxScope::mailbox(work);
  std::function<asio::awaitable<void>()> refused = [this] { return ops->createMailbox("Taken", *a.id, std::nullopt); };
  // The service throws, yet `run` returns normally: `runMailboxOperation` catches the failure and
  // puts its text into `errorMessage`. A failure that escaped would be rethrown here and end the
  // test.
  run(ops->runMailboxOperation(refused));
  EXPECT_EQ(model().errorMessage.peek(), quenvale::FolderError::alreadyExists("Taken").what());
  EXPECT_EQ(model().selectedScope.peek(), MailboxScope::mailbox(work));

  // Cleared so that the check after the second run cannot be met or missed because of the first
  // refusal.
  model().errorMessage = std::nullopt;
  std::function<asio::awaitable<void>()> create = [this] {
    return ops->createMailbox("Receipts", *a.id, std::nullopt);
  };
  run(ops->runMailboxOperation(create));
  EXPECT_FALSE(model().errorMessage.peek());
  std::optional<std::int64_t> created;
  // The service's record carries no id, so the stored row is looked up by its path.
  for (const auto& mailbox : model().mailboxes.peek())
    if (mailbox.path == "Receipts") created = mailbox.id;
  ASSERT_TRUE(created);  // the accounts and mailboxes were read again
  EXPECT_EQ(model().selectedScope.peek(), MailboxScope::mailbox(*created));
}

TEST_F(MailboxOpsTest, DeletingTheSelectedMailboxLeavesItAtOnceAndAFailureBringsNothingBack) {
  model().selectedScope = MailboxScope::mailbox(work);
  // The mailbox is listed twice on purpose: removing just the first match would leave a favorite
  // that points to a deleted folder.
  model().favorites = {MailboxScope::mailbox(work), MailboxScope::mailbox(inbox), MailboxScope::mailbox(work)};
  folders->failDelete = true;
  // Returns after changing the model and leaves the server's part to the main loop. The loop is
  // not turned until `settle`, so the checks in between see exactly what was done before any
  // request.
  ops->confirmDeleteMailbox(*model().mailbox(work));
  // Before the server answered.
  EXPECT_EQ(model().selectedScope.peek(), MailboxScope::role(MailboxRole::inbox));
  EXPECT_EQ(model().favorites.peek(), std::vector<MailboxScope>{MailboxScope::mailbox(inbox)});
  // The shortened list has to be what `loadFavorites` gives as well, not only what the model holds
  // at the moment.
  EXPECT_EQ(model().loadFavorites(), std::vector<MailboxScope>{MailboxScope::mailbox(inbox)});
  EXPECT_TRUE(folders->calls.empty());
  settle();
  EXPECT_EQ(folders->calls, std::vector<std::string>{"delete " + std::to_string(work)});
  EXPECT_EQ(model().errorMessage.peek(), quenvale::FolderError::specialMailbox().what());
  // The selection stays on the inbox after the failure; only the error tells the user that the
  // folder still exists.
  EXPECT_EQ(model().selectedScope.peek(), MailboxScope::role(MailboxRole::inbox));
}

// MARK: Export

TEST_F(MailboxOpsTest, TheProposedExportNameIsTheRoleOrTheFoldersNameAsOneSafeFileName) {
  // A role decides the name when there is one, whatever the server calls the folder: "Papierkorb"
  // with the trash role gives "Trash.mbox", while "Receipts" has no role and keeps its own name.
  const std::vector<std::pair<quenvale::Mailbox, std::string>> cases = {
      {quenvale::Mailbox::make(1, 1, "Papierkorb", "Papierkorb", "/", MailboxRole::trash), "Trash.mbox"},
      {quenvale::Mailbox::make(2, 1, "[Gmail]/All Mail", "All Mail", "/", MailboxRole::all), "All Mail.mbox"},
      {quenvale::Mailbox::make(3, 1, "Receipts"), "Receipts.mbox"},
      {quenvale::Mailbox::make(4, 1, "../..", "../..", "/"), "..-...mbox"},
  };
  for (const auto& [mailbox, name] : cases) {
    const std::string proposed = MailboxOps::exportFileName(mailbox);
    EXPECT_EQ(proposed.find('/'), std::string::npos) << proposed;
    EXPECT_NE(proposed.front(), '.') << proposed;
    // Row 4 is held only to the two rules above, no slash and no leading dot; the others must
    // match exactly.
    if (mailbox.id != 4) EXPECT_EQ(proposed, name);
  }
}

TEST_F(MailboxOpsTest, AnExportAppearsWhenCompleteAndPrivateAndAFailedOneLeavesTheEarlierFile) {
  TemporaryFolder folder;
  const fs::path target = folder.path / "Work.mbox";
  // A copy, since the test goes on using it while operations may change the model's list.
  const auto mailbox = *model().mailbox(work);

  // Cancelled: no progress, nothing exported.
  run(ops->exportMailbox(mailbox));
  // The panel's `answer` is still unset, which counts as cancelling. The name was recorded before
  // that answer, so it can be checked even though nothing was exported.
  EXPECT_EQ(panel->proposed, std::vector<std::string>{"Work.mbox"});
  EXPECT_FALSE(ops->exportProgress.peek());
  EXPECT_TRUE(folders->calls.empty());

  // A second request while the panel is open shows no second panel.
  panel->gate = std::make_shared<Gate>(*main_);
  panel->answer = FileChooser::SaveChoice{target, false};
  folders->exportChunks = {"From MAILER-DAEMON a\n", "From MAILER-DAEMON b\n"};
  std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>> seen;
  // Collects each value as it is set, because by the time `settle` returns the progress has been
  // cleared and the steps in between could no longer be seen.
  ops->exportProgress.setAfter([&](const auto&) { seen.push_back(ops->exportProgress.peek()); });
  // Spawned and not passed to `run`, which would wait for an end that cannot come before the gate
  // opens. The idle pass after it brings this export as far as the open panel.
  model().spawn([this, mailbox]() { return ops->exportMailbox(mailbox); });
  runUntilIdle();
  run(ops->exportMailbox(mailbox));
  // One proposal from the cancelled export and one from the waiting one; a third would mean the
  // second request had opened a panel of its own.
  EXPECT_EQ(panel->proposed.size(), 2u);
  panel->gate->open();
  settle();
  EXPECT_EQ(readAll(target), "From MAILER-DAEMON a\nFrom MAILER-DAEMON b\n");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits from the mode. 0600 lets only the owner read and write the
  // exported mail.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(folders->exportedTo, target);  // written beside it, then renamed
  // Writing in the target's own folder keeps both names on one file system, where a rename
  // replaces the target in a single step.
  EXPECT_EQ(folders->exportedTo.parent_path(), folder.path);
  // A single entry means the working file is gone and only the target remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
  EXPECT_EQ(desktop->shown, std::vector<fs::path>{target});
  EXPECT_FALSE(ops->exportProgress.peek());
  ASSERT_FALSE(seen.empty());
  // The fake has two chunks and so reports a total of 2; the pair 0 of 0 is set by the operation
  // itself, before the service reports anything. The final empty value takes the progress away
  // again.
  EXPECT_EQ(seen.front(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  EXPECT_FALSE(seen.back());

  // Failing halfway: the earlier export stays whole, nothing else is left, the error is shown.
  panel->gate.reset();
  // Replacing is allowed this time, so the earlier file can only have survived because the failed
  // export never got as far as the rename.
  panel->answer = FileChooser::SaveChoice{target, true};
  folders->exportChunks = {"From MAILER-DAEMON c\n", "From MAILER-DAEMON d\n"};
  // The first of the two chunks reaches the working file before the error, so there is a partial
  // file to clean up.
  folders->failAfter = 1;
  run(ops->exportMailbox(mailbox));
  settle();
  EXPECT_EQ(readAll(target), "From MAILER-DAEMON a\nFrom MAILER-DAEMON b\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
  EXPECT_EQ(model().errorMessage.peek(), "The server closed the connection.");
  EXPECT_FALSE(ops->exportProgress.peek());
  // Still the one entry from the successful export: a failed one is not shown in its folder.
  EXPECT_EQ(desktop->shown.size(), 1u);

  // A file the panel did not agree to replace is kept.
  folders->failAfter.reset();
  // The service would succeed now, so the existing target is the only reason left for the error
  // expected below.
  panel->answer = FileChooser::SaveChoice{target, false};
  model().errorMessage = std::nullopt;
  run(ops->exportMailbox(mailbox));
  settle();
  EXPECT_EQ(readAll(target), "From MAILER-DAEMON a\nFrom MAILER-DAEMON b\n");
  EXPECT_TRUE(model().errorMessage.peek());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
}

// MARK: Dragging rows onto mailboxes

class DragTest : public MailboxOpsTest {
 protected:
  DragTest() {
    // Each mailbox gets a validity of its own, so a location recorded with the wrong mailbox's
    // value would not pass for the right one.
    for (auto [mailbox, validity] : {std::pair{inbox, 11}, {work, 12}, {otherInbox, 13}})
      db_->dbWriter().write([&](quenvale::Database& d) {
        quenvale::AppDatabase::saveMailboxState(d, mailbox, {validity, 100, std::nullopt});
      });
    db_->saveHeaders({header(1, "<a@x>"), header(2, "<b@x>"), header(3, "<c@x>"), header(4, "<d@x>")}, *a.id, inbox);
    // Uid 1 exists in both inboxes: a uid says which message is meant only together with its
    // mailbox, which is why the tests drag by location id.
    db_->saveHeaders({header(1, "<o@x>")}, *b.id, otherInbox);
    // `mine[0]` to `mine[3]` are the locations of uids 1 to 4, in that order; later expectations
    // rely on it.
    for (std::int64_t uid = 1; uid <= 4; ++uid) mine.push_back(*s.place(inbox, uid)->id);
    theirs = *s.place(otherInbox, 1)->id;
    model().organizeByConversation = false;
    model().messages = db_->messages(MailboxScope::mailbox(inbox), std::nullopt, false, false, std::nullopt,
                                     quenvale::MessageSort::date, true, {}, std::nullopt, -1);
  }
  // Reduces the pending operations to their actions, in the order the store returns them, so a
  // test can compare what the server will be asked without spelling out the locations.
  std::vector<quenvale::PendingAction> queued() {
    std::vector<quenvale::PendingAction> actions;
    for (const auto& op : db_->pendingOps()) actions.push_back(op.payload.action);
    return actions;
  }
  std::vector<std::int64_t> mine;
  std::int64_t theirs = 0;
};

TEST_F(DragTest, ADragMadeElsewhereIsCheckedOffTheMainThread) {
  // The payload mixes two accounts, so its final answer is no for every mailbox; a yes can only be
  // the provisional one.
  const std::string payload = AppModel::locationsText({mine[0], theirs});
  // The background executor busy: the check answers at once (taken for now, the drop checks
  // again) and reads nothing meanwhile.
  std::promise<void> free = background.hold();
  EXPECT_TRUE(ops->canDrop(payload, work));
  runUntilIdle();
  EXPECT_TRUE(ops->canDrop(payload, work));
  // The read of the payload's accounts waits behind the held thread. Without this release the
  // answer would stay provisional and the wait below would not end.
  free.set_value();
  // Once read: two accounts' messages go nowhere.
  runUntil([&] { return !ops->canDrop(payload, work); });
  EXPECT_FALSE(ops->canDrop(payload, otherInbox));
}

TEST_F(DragTest, ADraggedRowCarriesTheSelectionItBelongsToOrItselfAlone) {
  model().selectedMessageIds = {mine[0], mine[1], mine[2]};
  const auto selection = run(ops->dragPayload(mine[1]));
  EXPECT_EQ(AppModel::draggedLocationIds({selection}), (std::vector<std::int64_t>{mine[0], mine[1], mine[2]}));
  // The fourth row is outside the selection, so it travels alone although three other rows are
  // selected.
  EXPECT_EQ(run(ops->dragPayload(mine[3])), AppModel::locationsText({mine[3]}));
}

TEST_F(DragTest, ADropMovesWithinOneAccountAndQueuesOnlyWhatTheServerHolds) {
  const std::string payload = AppModel::locationsText({mine[0], mine[1]});
  // A drag made elsewhere: its accounts are read at the first check, off the main thread.
  auto checked = [&](const std::string& text, std::int64_t mailbox) {
    // The first call only starts the read and its answer is provisional, so it is dropped.
    // Draining waits for the read, and the second call gives the real answer.
    ops->canDrop(text, mailbox);
    drain(background);
    return ops->canDrop(text, mailbox);
  };
  // Another account's mailbox, a mixed payload, an unknown mailbox, a payload without ids.
  EXPECT_FALSE(checked(payload, otherInbox));
  EXPECT_FALSE(checked(AppModel::locationsText({mine[0], theirs}), work));
  EXPECT_FALSE(ops->canDrop(payload, 99'999));
  // Nothing has to be read for a payload without ids, so the first answer is already the final
  // one.
  EXPECT_FALSE(ops->canDrop(AppModel::locationsText({}), work));
  // Each payload on its own belongs to one account; the drop looks at them together and refuses
  // the whole, moving nothing.
  EXPECT_FALSE(run(ops->dropLocations({payload, AppModel::locationsText({theirs})}, work)));
  EXPECT_FALSE(run(ops->dropLocations({payload}, inbox)));  // already there
  EXPECT_TRUE(queued().empty());

  ASSERT_TRUE(checked(payload, work));
  // Text that is not a payload of locations is passed over and does not spoil the valid payload
  // beside it.
  EXPECT_TRUE(run(ops->dropLocations({payload, "text/plain from elsewhere"}, work)));
  EXPECT_EQ(s.places(work).size(), 2u);
  // Two messages moved together make one queued action, not one for each.
  EXPECT_EQ(queued(), std::vector<quenvale::PendingAction>{quenvale::PendingAction::moveToMailbox(work)});

  // Moved back before the server saw the first move: allowed, moved here, nothing more queued.
  EXPECT_TRUE(ops->canDrop(payload, inbox));
  EXPECT_TRUE(run(ops->dropLocations({payload}, inbox)));
  EXPECT_TRUE(s.places(work).empty());
  // The rows went back in the store, from two in the folder to none, while the queue keeps its
  // single entry.
  EXPECT_EQ(queued().size(), 1u);
}

// MARK: Marking a mailbox read

TEST_F(DragTest, MarkAllReadMarksOnlyTheScopesUnreadInStoreListAndServerQueueOnce) {
  // One already read: it is neither written again nor sent to the server again.
  db_->setSeen(true, {mine[3]});
  // The rows listed are those of the shown scope (its own reload landed first), so the reload
  // after the marking lists the same rows.
  model().selectedScope = MailboxScope::mailbox(inbox);
  drain(background);
  model().messages = db_->messages(MailboxScope::mailbox(inbox), std::nullopt, false, false, std::nullopt,
                                   quenvale::MessageSort::date, true, {}, std::nullopt, -1);

  // The result says whether anything changed: true here with three unread messages, false in the
  // repeated call below.
  EXPECT_TRUE(run(ops->markAllRead(MailboxScope::mailbox(inbox))));
  settle();
  for (const auto& place : s.places(inbox)) EXPECT_TRUE(place.isSeen) << place.uid.value_or(0);
  EXPECT_FALSE(s.place(otherInbox, 1)->isSeen) << "another account's inbox is not in the scope";
  for (const auto& row : model().messages.peek()) EXPECT_TRUE(row.isSeen) << "listed row " << row.id;
  const auto ops1 = db_->pendingOps();
  ASSERT_EQ(ops1.size(), 1u);
  EXPECT_EQ(ops1.front().payload.action, quenvale::PendingAction::seen(true));
  // The payload names messages by uid. Uid 4 was read beforehand and must be missing, which leaves
  // 1, 2 and 3.
  std::set<std::int64_t> uids;
  for (const auto& place : ops1.front().payload.locations) uids.insert(place.uid);
  EXPECT_EQ(uids, (std::set<std::int64_t>{1, 2, 3}));

  // Nothing left unread: nothing changes and nothing more is queued.
  EXPECT_FALSE(run(ops->markAllRead(MailboxScope::mailbox(inbox))));
  EXPECT_EQ(db_->pendingOps().size(), 1u);
}

// MARK: Mailing lists

TEST_F(MailboxOpsTest, TheListHeaderIsFetchedOnlyForANewsletterThatNeverHadIt) {
  quenvale::SyncedHeader letter = header(1, "<n@x>", "news@list.example");
  letter.isNewsletter = true;
  db_->dbWriter().write([&](quenvale::Database& d) {
    quenvale::AppDatabase::saveMailboxState(d, inbox, {11, 100, std::nullopt});
  });
  db_->saveHeaders({letter, header(2, "<p@x>")}, *a.id, inbox);
  auto newsletter = *db_->message(s.messageAt(inbox, 1));
  auto personal = *db_->message(s.messageAt(inbox, 2));
  ASSERT_TRUE(newsletter.isNewsletter);
  // Absent and empty mean different things in this field: absent says the header was never
  // fetched, empty that it was fetched and the list offers nothing. Only the first leads to a
  // fetch.
  ASSERT_FALSE(newsletter.listUnsubscribe);

  // A message that is no newsletter comes back unchanged, without a request.
  EXPECT_EQ(run(ops->loadUnsubscribeInfo(personal)), personal);
  EXPECT_EQ(folders->headerFetches, 0);
  // The server has no such field: stored empty, and not asked again.
  const auto fetched = run(ops->loadUnsubscribeInfo(newsletter));
  EXPECT_EQ(folders->headerFetches, 1);
  EXPECT_EQ(fetched.listUnsubscribe, "");
  EXPECT_EQ(run(ops->loadUnsubscribeInfo(fetched)), fetched);
  EXPECT_EQ(folders->headerFetches, 1);
}

TEST_F(MailboxOpsTest, UnsubscribingUsesTheBestMethodAndSendsMailOnlyAfterConfirmation) {
  auto letter = [this](std::string header, std::optional<std::string> post = std::nullopt) {
    quenvale::Message message;
    message.id = 1;
    message.accountId = *a.id;
    // Written in mixed case on purpose: the record of having unsubscribed is looked up in lower
    // case below, so the address has to be normalized before it is stored.
    message.fromAddress = "News@List.example";
    message.isNewsletter = true;
    message.listUnsubscribe = std::move(header);
    message.listUnsubscribePost = std::move(post);
    return message;
  };
  const std::string oneClickPost = "List-Unsubscribe=One-Click";

  // A mail to the list: shown with its defaults first; declined, nothing goes out or is recorded.
  confirmation->answer = false;
  EXPECT_FALSE(run(ops->unsubscribe(letter("<mailto:leave@list.example>, <https://list.example/u>"))));
  ASSERT_EQ(confirmation->shown.size(), 1u);
  // The link gives neither subject nor body, so both become "unsubscribe"; the sender is the
  // address of the account that received the letter. Without the one-click field the mail address
  // is preferred to the web page.
  EXPECT_EQ(confirmation->shown[0],
            (UnsubscribeMail{"me@example.org", "leave@list.example", "unsubscribe", "unsubscribe"}));
  EXPECT_TRUE(mailServer->sent.empty());
  EXPECT_FALSE(db_->unsubscribedAt("news@list.example"));

  confirmation->answer = true;
  EXPECT_TRUE(run(ops->unsubscribe(letter("<mailto:leave@list.example?subject=bye&body=remove%20me>"))));
  EXPECT_EQ(confirmation->shown.back().subject, "bye");
  // The values of a mailto link are percent-encoded, so "remove%20me" has to be decoded before it
  // is shown and sent.
  EXPECT_EQ(confirmation->shown.back().body, "remove me");
  EXPECT_EQ(mailServer->sent, std::vector<std::string>{"bye"});
  EXPECT_TRUE(db_->unsubscribedAt("news@list.example"));

  // One-click wins over mail; a refusal shows its error.
  EXPECT_TRUE(run(ops->unsubscribe(letter("<mailto:leave@list.example>, <https://list.example/1>", oneClickPost))));
  EXPECT_EQ(oneClicks, std::vector<std::string>{"https://list.example/1"});
  // Still the two confirmations from the mail cases: a one-click request goes out without asking.
  EXPECT_EQ(confirmation->shown.size(), 2u);
  refuseOneClick = true;
  // The thrown refusal becomes a result of false and a message in the model, as with the folder
  // operations.
  EXPECT_FALSE(run(ops->unsubscribe(letter("<https://list.example/2>", oneClickPost))));
  EXPECT_EQ(model().errorMessage.peek(), "refused");

  // The web page only with a web scheme.
  EXPECT_TRUE(run(ops->unsubscribe(letter("<http://list.example/page>"))));
  EXPECT_EQ(desktop->links, std::vector<std::string>{"http://list.example/page"});
  EXPECT_FALSE(run(ops->unsubscribe(letter("<ftp://list.example/page>"))));
  EXPECT_FALSE(run(ops->unsubscribe(letter(""))));
  // Neither the ftp address nor the empty header reached the desktop.
  EXPECT_EQ(desktop->links.size(), 1u);
}

// MARK: Accounts

/// Secrets in memory whose deletions fail for keys ending in `failing`.
class FailingDeletes : public quenvale::SecretBackend {
 public:
  quenvale::SecretStatus find(const quenvale::SecretQuery& q, std::string& data) override {
    return memory.find(q, data);
  }
  quenvale::SecretStatus update(const quenvale::SecretQuery& q, const std::string& data) override {
    return memory.update(q, data);
  }
  quenvale::SecretStatus add(const quenvale::SecretItemAttributes& item, quenvale::SecretKeychain keychain,
                             const std::string& data) override {
    return memory.add(item, keychain, data);
  }
  quenvale::SecretStatus remove(const quenvale::SecretQuery& q) override {
    // The check for an empty `failing` is needed because every string ends with the empty one;
    // without it all deletions would be refused from the start.
    if (!failing.empty() && q.account && q.account->ends_with(failing))
      return {quenvale::SecretStatus::refused, "locked"};
    return memory.remove(q);
  }
  quenvale::SecretStatus list(quenvale::SecretKeychain keychain,
                              std::vector<quenvale::SecretItemAttributes>& items) override {
    return memory.list(keychain, items);
  }
  quenvale::MemorySecrets memory;
  std::string failing;
};

TEST_F(MailboxOpsTest, RemovingAnAccountCompletesOrLeavesItWhole) {
  auto backend = std::make_shared<FailingDeletes>();
  // Puts the credentials on the backend whose deletions can be made to fail; this has to precede
  // the saves below, which go through the same store.
  model().credentials = quenvale::CredentialStore::accounts(backend);
  const auto& store = *model().credentials;
  // A second account of the same user on the same server shares the secrets.
  quenvale::Account twin = a;
  // Without an id the insert creates a new row instead of clashing with the first account's. The
  // address differs only in case, so both accounts use the same credential key.
  twin.id.reset();
  twin.email = "ME@example.org";
  twin.syncId = "twin";
  db_->dbWriter().write([&](quenvale::Database& d) { quenvale::insertRecord(d, twin); });
  const auto twinId = db_->realAccounts().back().id;
  store.save("secret", a.credentialKey());
  store.save("calendar", a.credentialKey() + "#calendar");

  run(ops->removeAccount(a, *a.id));
  EXPECT_FALSE(db_->account(*a.id));
  // The twin still needs the password, so removing the first account leaves the shared secrets in
  // place.
  EXPECT_EQ(store.secret(a.credentialKey()), "secret");
  EXPECT_EQ(sync->forgotten, std::vector<std::int64_t>{*a.id});

  // The calendar secret cannot be deleted: the account and its password stay, the synced list
  // is not told, and the failure is shown.
  backend->failing = "#calendar";
  run(ops->removeAccount(*db_->account(*twinId), *twinId));
  EXPECT_TRUE(db_->account(*twinId));
  // The password must outlast the failed deletion of the other secret; otherwise the account would
  // stay behind without being able to sign in.
  EXPECT_EQ(store.secret(a.credentialKey()), "secret");
  EXPECT_EQ(store.secret(a.credentialKey() + "#calendar"), "calendar");
  EXPECT_EQ(accountList->deleted, std::vector<std::string>{a.syncId});
  EXPECT_TRUE(model().errorMessage.peek());

  backend->failing.clear();
  run(ops->removeAccount(*db_->account(*twinId), *twinId));
  EXPECT_FALSE(db_->account(*twinId));
  // No account uses the key any longer, so now both secrets go.
  EXPECT_FALSE(store.secret(a.credentialKey()));
  EXPECT_FALSE(store.secret(a.credentialKey() + "#calendar"));
  EXPECT_EQ(accountList->deleted, (std::vector<std::string>{a.syncId, "twin"}));
  for (const auto& account : model().accounts.peek()) EXPECT_NE(account.id, twinId);
}

TEST_F(MailboxOpsTest, AnAccountIsAddedOnceWhateverTheCaseButDemoAccountsNeverBlock) {
  auto again = a;
  again.email = "Me@Example.ORG";
  again.imapHost = [&] {
    std::string host = a.imapHost;
    // The cast to unsigned char matters: `std::toupper` has undefined behavior for negative
    // values, which a plain char may hold.
    for (char& c : host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return host;
  }();
  const auto refusal = [&](quenvale::Account account) {
    // The coroutine takes its inputs as parameters and captures nothing: parameters are kept in
    // the coroutine's frame, while captures live in the lambda object and are gone with it. The
    // exception is returned as a value, with null meaning the account was accepted.
    return run([](AppModel& m, quenvale::Account asked) -> asio::awaitable<std::exception_ptr> {
      try {
        co_await m.checkNotAlreadyAdded(std::move(asked));
      } catch (...) {
        co_return std::current_exception();
      }
      co_return nullptr;
    }(model(), std::move(account)));
  };
  try {
    if (auto refused = refusal(again)) std::rethrow_exception(refused);
    ADD_FAILURE() << "a repeated account was accepted";
  } catch (const AppModel::AccountAlreadyAdded& error) {
    // The error carries the address as it was just entered, not the spelling already stored.
    EXPECT_EQ(error.email, "Me@Example.ORG");
    EXPECT_TRUE(std::string(error.what()).starts_with("Me@Example.ORG is already in Pelwyn."));
  }
  auto demo = s.account("demo@example.org", quenvale::MailProvider::generic, true);
  auto real = demo;
  real.isDemo = false;
  // Same address and server as the stored demo account, but no longer a demo itself, and it is
  // accepted.
  EXPECT_FALSE(refusal(real));
}

}  // namespace mailbox_ops_test
}  // namespace kestovar::testing
