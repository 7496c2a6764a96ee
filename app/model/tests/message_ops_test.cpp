// Message operations over a real in-memory store: which rows and locations an action covers,
// what the list shows at once, what reaches the store and what is queued for the server.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <future>

#include "app/model/messages/message_ops.hpp"
#include "app/model/tests/fakes.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "app/model/tests/store_rows.hpp"
#include "core/store/tests/sync/sync_fixture.hpp"

namespace kestovar::testing {
namespace message_ops_test {

using quenvale::MailboxRole;
using quenvale::MailboxScope;
using quenvale::MessageSummary;
using quenvale::PendingAction;

/// Records what the operations ask of the list, and applies it to the model's fields as the
/// real sink does.
class RecordingList : public ListChangeSink {
 public:
  explicit RecordingList(std::weak_ptr<AppModel> model) : real_(std::move(model)) {}
  void markSeen(const std::set<std::int64_t>& ids, bool seen) override {
    seenCalls.emplace_back(ids, seen);
    real_.markSeen(ids, seen);
  }
  void remove(const std::set<std::int64_t>& ids) override {
    removed.push_back(ids);
    real_.remove(ids);
  }
  void refreshCountsAndList() override {
    ++refreshes;
    if (onRefresh) onRefresh();
  }
  std::map<std::int64_t, std::optional<quenvale::FlagColor>> showFlags(
      const std::set<std::int64_t>& ids, std::optional<quenvale::FlagColor> color) override {
    return real_.showFlags(ids, color);
  }
  std::function<void()> onRefresh;
  void reloadList(bool keepOrder) override { reloads.push_back(keepOrder); }
  void selectRowAt(std::size_t position) override { real_.selectRowAt(position); }

  std::vector<std::pair<std::set<std::int64_t>, bool>> seenCalls;
  std::vector<std::set<std::int64_t>> removed;
  int refreshes = 0;
  std::vector<bool> reloads;

 private:
  ModelListSink real_;
};

/// Answers the permanent-delete question; `before` runs first (a sync changing the store while
/// the alert is open).
class AnsweringPrompts : public MessagePrompts {
 public:
  asio::awaitable<bool> confirmPermanentDelete(std::int64_t count) override {
    asked.push_back(count);
    if (before) before();
    co_return answer;
  }
  bool answer = true;
  std::function<void()> before;
  std::vector<std::int64_t> asked;
};

class MessageOpsTest : public ModelTest {
 protected:
  MessageOpsTest() {
    db_ = s.store;
    for (auto [mailbox, validity] : {std::pair{inbox, 11}, {trash, 12}, {junk, 13}, {archive, 14}, {all, 15}})
      setValidity(mailbox, validity);
    AppModel::Environment env = environment();
    env.background = background.io.get_executor();
    env.screenshotMode = screenshot;
    model_ = AppModel::create(db_, env);
    model_->setServices(sync, nullptr);
    model_->mailboxes = db_->mailboxes();
    list = std::make_shared<RecordingList>(model_);
    ops = MessageOps::make(model_, list, prompts);
    ops->filtersSaved = [this](std::string key) { savedFilters.push_back(std::move(key)); };
  }
  ~MessageOpsTest() override {
    // Work of the model still under way hops to the background thread: it ends before that does.
    ops.reset();
    list.reset();
    model_.reset();
    drain(background);
  }

  void setValidity(std::int64_t mailbox, std::int64_t validity) {
    db_->dbWriter().write([&](quenvale::Database& db) {
      quenvale::AppDatabase::saveMailboxState(db, mailbox, {validity, 100, std::nullopt});
    });
  }
  /// Stores headers in a mailbox; returns their location ids in UID order.
  std::vector<std::int64_t> deliver(std::int64_t mailbox, std::vector<quenvale::SyncedHeader> headers,
                                    std::int64_t account = 0) {
    return deliverHeaders(s, account ? account : *a.id, mailbox, headers);
  }
  std::vector<MessageSummary> rowsOf(const MailboxScope& scope, bool threaded = false) {
    return rowsOfScope(*db_, scope, threaded);
  }
  /// Shows the rows of a mailbox, oldest first, and selects the given positions.
  void show(std::int64_t mailbox, std::vector<std::size_t> selected = {}) {
    // A refresh still reading (after a mail check, say) lands first, not over the rows set here.
    drain(background);
    model().messages = rowsOf(MailboxScope::mailbox(mailbox));
    std::set<std::int64_t> ids;
    for (auto i : selected) ids.insert(model().messages.peek().at(i).id);
    model().selectedMessageIds = ids;
  }
  std::optional<std::int64_t> mailboxOf(std::int64_t locationId) {
    return db_->dbWriter().read([&](quenvale::Database& db) {
      return db.fetchInt64("SELECT mailboxId FROM messageLocation WHERE id = ?", {locationId});
    });
  }
  std::vector<PendingAction> queued() {
    std::vector<PendingAction> actions;
    for (const auto& op : db_->pendingOps()) actions.push_back(op.payload.action);
    return actions;
  }

  bool screenshot = false;
  quenvale::testing::SyncStore s;
  quenvale::Account a = s.account("me@example.org");
  quenvale::Account demo = s.account("demo@example.org", quenvale::MailProvider::generic, true);
  std::int64_t inbox = s.mailbox(*a.id, "INBOX", MailboxRole::inbox);
  std::int64_t trash = s.mailbox(*a.id, "Trash", MailboxRole::trash);
  std::int64_t junk = s.mailbox(*a.id, "Junk", MailboxRole::junk);
  std::int64_t archive = s.mailbox(*a.id, "Archive", MailboxRole::archive);
  std::int64_t all = s.mailbox(*a.id, "All Mail", MailboxRole::all);
  std::int64_t work = s.mailbox(*a.id, "Work");
  std::int64_t demoInbox = s.mailbox(*demo.id, "INBOX", MailboxRole::inbox);
  std::int64_t demoTrash = s.mailbox(*demo.id, "Trash", MailboxRole::trash);
  ServiceThread background;
  std::shared_ptr<RecordingSync> sync = std::make_shared<RecordingSync>();
  std::shared_ptr<AnsweringPrompts> prompts = std::make_shared<AnsweringPrompts>();
  std::shared_ptr<RecordingList> list;
  std::shared_ptr<MessageOps> ops;
  std::vector<std::string> savedFilters;
};

using quenvale::testing::header;
using quenvale::testing::reply;

// MARK: Rows and locations

TEST_F(MessageOpsTest, TheRowsOfAnActionFollowTheClickedRowAndTheSelection) {
  deliver(inbox, {header(1, "<a@x>"), header(2, "<b@x>"), header(3, "<c@x>"), header(4, "<d@x>")});
  show(inbox, {0, 1, 2});
  const auto& rows = model().messages.peek();
  MessageSummary member = rows[3];
  member.id = 777;
  model().threadRows = {{member.threadId, {member}}};
  model().selectedMessageIds.modify([](auto& ids) { ids.insert(-777); });

  auto ids = [](const std::vector<MessageSummary>& summaries) {
    std::vector<std::int64_t> out;
    for (const auto& row : summaries) out.push_back(row.id);
    return out;
  };
  // A click inside the selection acts on the selection, list rows in list order, then members.
  EXPECT_EQ(ids(ops->selectedSummaries(rows[1].id)),
            (std::vector<std::int64_t>{rows[0].id, rows[1].id, rows[2].id, 777}));
  EXPECT_EQ(ids(ops->selectedSummaries()), ids(ops->selectedSummaries(rows[0].id)));
  // A click outside acts on that row alone; a row that is gone gives nothing.
  EXPECT_EQ(ids(ops->selectedSummaries(rows[3].id)), (std::vector<std::int64_t>{rows[3].id}));
  EXPECT_TRUE(ops->selectedSummaries(99'999).empty());
}

TEST_F(MessageOpsTest, AConversationRowCoversItsConversationInTheListedScope) {
  const auto first = deliver(inbox, {header(1, "<t1@x>")});
  const auto second = deliver(inbox, {reply(2, "<t2@x>", "<t1@x>", {"<t1@x>"})});
  const auto archived = deliver(archive, {reply(3, "<t3@x>", "<t2@x>", {"<t1@x>", "<t2@x>"})});
  const auto alone = deliver(inbox, {header(4, "<solo@x>", "zed@example.org", "Other")});
  model().selectedScope = MailboxScope::mailbox(inbox);
  const auto rows = rowsOf(MailboxScope::mailbox(inbox), true);
  ASSERT_EQ(rows.size(), 2u);
  const auto conversation = rows[0].threadCount > 1 ? rows[0] : rows[1];
  const auto single = rows[0].threadCount > 1 ? rows[1] : rows[0];
  ASSERT_EQ(conversation.threadCount, 2);

  auto ids = run(ops->locationIds({conversation, single}));
  ASSERT_TRUE(ids);
  std::set<std::int64_t> covered(ids->begin(), ids->end());
  EXPECT_EQ(covered, (std::set<std::int64_t>{first[0], second[0], alone[0]}));

  // While searching, every mailbox counts.
  model().searchText = " hello ";
  ids = run(ops->locationIds({conversation}));
  ASSERT_TRUE(ids);
  EXPECT_EQ(std::set<std::int64_t>(ids->begin(), ids->end()),
            (std::set<std::int64_t>{first[0], second[0], archived[0]}));

  // A row that left its conversation: nothing to act on, and the list reloads (outside a
  // search); inside a search the row's own location.
  MessageSummary stale = conversation;
  stale.id = single.id;
  ids = run(ops->locationIds({stale}));
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, std::vector<std::int64_t>{single.id});
  model().searchText = "";
  EXPECT_FALSE(run(ops->locationIds({single, stale})));
  EXPECT_EQ(list->reloads, std::vector<bool>{true});

  // With conversations off every row is its own location.
  model().organizeByConversation = false;
  ids = run(ops->locationIds({conversation}));
  EXPECT_EQ(*ids, std::vector<std::int64_t>{conversation.id});
}

TEST_F(MessageOpsTest, MarkingReadLeavesACollapsedConversationRowAsItsQueryGaveIt) {
  deliver(inbox, {header(1, "<a@x>"), header(2, "<b@x>")});
  show(inbox);
  auto rows = model().messages.peek();
  rows[0].threadCount = 3;
  MessageSummary member = rows[0];
  member.id = 500;
  model().messages = rows;
  model().threadRows = {{rows[0].threadId, {member}}};
  ModelListSink sink(model_);
  sink.markSeen({rows[0].id, rows[1].id, 500}, true);
  EXPECT_FALSE(model().messages.peek()[0].isSeen);
  EXPECT_TRUE(model().messages.peek()[1].isSeen);
  EXPECT_TRUE(model().threadRows.peek().at(rows[0].threadId)[0].isSeen);
  sink.remove({rows[1].id, 500});
  EXPECT_EQ(model().messages.peek().size(), 1u);
  EXPECT_TRUE(model().threadRows.peek().at(rows[0].threadId).empty());
}

// MARK: Read state

TEST_F(MessageOpsTest, TogglingReadStateMarksAllReadWhenOneIsUnreadElseAllUnread) {
  auto headers = std::vector{header(1, "<a@x>"), header(2, "<b@x>")};
  headers[0].flags.seen = true;
  deliver(inbox, headers);
  show(inbox, {0, 1});
  EXPECT_TRUE(ops->selectionHasUnread());
  run(ops->toggleSeenOfSelection());
  EXPECT_TRUE(s.place(inbox, 1)->isSeen);
  EXPECT_TRUE(s.place(inbox, 2)->isSeen);
  EXPECT_TRUE(model().messages.peek()[1].isSeen);
  EXPECT_EQ(queued(), std::vector{PendingAction::seen(true)});
  EXPECT_EQ(db_->pendingOps().at(0).payload.locations.size(), 2u);

  EXPECT_FALSE(ops->selectionHasUnread());
  run(ops->toggleSeenOfSelection());
  EXPECT_FALSE(s.place(inbox, 1)->isSeen);
  EXPECT_FALSE(s.place(inbox, 2)->isSeen);
  EXPECT_EQ(queued(), (std::vector{PendingAction::seen(true), PendingAction::seen(false)}));
  EXPECT_GE(sync->replays, 1);
}

TEST_F(MessageOpsTest, AShownMessageIsMarkedReadByThePolicyInEveryMailbox) {
  deliver(inbox, {header(1, "<m@x>")});
  deliver(all, {header(40, "<m@x>")});
  const auto message = s.place(inbox, 1)->messageId;
  show(inbox);
  settings_->set("markReadMode", SettingValue("manually"));
  run(ops->markMessageRead(message));
  EXPECT_FALSE(run(ops->isMessageRead(message)));
  EXPECT_TRUE(queued().empty());

  // Read only when both locations are.
  db_->setSeen(true, {*s.place(inbox, 1)->id});
  EXPECT_FALSE(run(ops->isMessageRead(message)));

  settings_->set("markReadMode", SettingValue("afterDelay"));
  run(ops->markMessageRead(message));
  EXPECT_TRUE(run(ops->isMessageRead(message)));
  EXPECT_TRUE(model().messages.peek()[0].isSeen);
  ASSERT_EQ(db_->pendingOps().size(), 1u);
  EXPECT_EQ(db_->pendingOps()[0].payload.locations.size(), 2u);
}

// MARK: Reads for a window

// A message window's message, conversation and attachments are read off the main thread: held
// behind busy background work nothing lands, and the main thread reads nothing of the store.
TEST_F(MessageOpsTest, AWindowsMessageIsReadOffTheMainThreadAsTheFirstOfTheIdsStored) {
  auto first = header(1, "<root@x>");
  first.attachments = {quenvale::testing::part("report.pdf")};
  deliver(inbox, {first, reply(2, "<re@x>", "<root@x>", {"<root@x>"})});
  const auto root = s.place(inbox, 1)->messageId;
  const auto answer = s.place(inbox, 2)->messageId;
  show(inbox);
  model().organizeByConversation = true;
  StatementsOnThisThread onMain(*db_);
  std::promise<void> free = background.hold();

  struct Case {
    std::vector<std::int64_t> ids;
    AppModel::StoredParts parts;
    bool byConversation;
    std::optional<std::int64_t> shown;
    std::set<std::int64_t> conversation;
    std::vector<std::string> attachments;
  };
  const std::vector<Case> cases = {
      {{root}, {.conversation = true, .attachments = true}, true, root, {root, answer}, {"report.pdf"}},
      // The first the store holds; what was not asked for is not read.
      {{-7, answer, root}, {}, true, answer, {}, {}},
      // Not grouped by conversation: the message is its own.
      {{root}, {.conversation = true}, false, root, {root}, {}},
      {{-7, -8}, {.conversation = true, .attachments = true}, true, std::nullopt, {}, {}},
  };
  std::vector<std::optional<AppModel::StoredMessage>> read(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    model().organizeByConversation = cases[i].byConversation;
    model().spawn([&, i]() -> asio::awaitable<void> {
      auto ids = cases[i].ids;
      const auto parts = cases[i].parts;
      read[i] = co_await model().readStoredMessage(std::move(ids), parts);
    });
    runUntilIdle();
  }
  for (const auto& landed : read) EXPECT_FALSE(landed) << "landed while the background was busy";
  free.set_value();
  runUntil([&] { return std::all_of(read.begin(), read.end(), [](const auto& r) { return r.has_value(); }); });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& got = *read[i];
    EXPECT_EQ(got.message ? got.message->id : std::nullopt, cases[i].shown);
    std::set<std::int64_t> conversation;
    for (const auto& m : got.conversation) conversation.insert(m.id.value_or(0));
    EXPECT_EQ(conversation, cases[i].conversation);
    std::vector<std::string> names;
    for (const auto& attachment : got.attachments) names.push_back(attachment.filename);
    EXPECT_EQ(names, cases[i].attachments);
  }
  EXPECT_EQ(onMain.count(), 0) << "the store was read on the main thread";
}

// MARK: Queueing

TEST_F(MessageOpsTest, NothingIsQueuedForDemoAccountsOrInScreenshotMode) {
  deliver(demoInbox, {header(1, "<d@x>")}, *demo.id);
  show(demoInbox, {0});
  run(ops->deleteSelectedRows());
  EXPECT_EQ(s.places(demoTrash).size(), 1u);  // moved locally
  EXPECT_TRUE(queued().empty());

  model_.reset();
  screenshot = true;
  AppModel::Environment env = environment();
  env.screenshotMode = true;
  model_ = AppModel::create(db_, env);
  auto shot = MessageOps::make(model_, nullptr, prompts);
  deliver(inbox, {header(5, "<e@x>")});
  shot->queueServerChange(PendingAction::seen(true), db_->serverLocations({*s.place(inbox, 5)->id}));
  EXPECT_TRUE(queued().empty());
}

TEST_F(MessageOpsTest, AFailedEnqueueIsShownAndTheQueueIsReplayedAllTheSame) {
  // The account of these places is gone: the store refuses the row.
  const quenvale::ServerLocation orphan{1, 999, "INBOX", 1, 1};
  const int replays = sync->replays;
  ops->queueServerChange(PendingAction::seen(true), {orphan});
  runUntilIdle();
  EXPECT_TRUE(model().errorMessage.peek());
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(sync->replays, replays + 1);  // changes queued earlier still go out
}

// One message changed by its id (a message window, a notification): the server change is
// written by the same background step as the store's change, so the main thread never waits for
// a write to the queue. When the list hears of the change, the queue already holds it.
TEST_F(MessageOpsTest, AOneMessageChangeIsQueuedWithItsStoreWrite) {
  deliver(inbox, {header(1, "<a@x>"), header(2, "<b@x>"), header(3, "<c@x>"), header(4, "<d@x>")});
  deliver(trash, {header(9, "<t@x>")});
  auto messageAt = [&](std::int64_t mailbox, std::int64_t uid) { return s.place(mailbox, uid)->messageId; };
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>()> change;
    PendingAction action;
  };
  const std::vector<Case> cases = {
      {"move", [&]() -> asio::awaitable<void> { co_await ops->moveMessage(messageAt(inbox, 1), MailboxRole::archive); },
       PendingAction::move(MailboxRole::archive)},
      {"erase", [&]() -> asio::awaitable<void> { co_await ops->deleteMessage(messageAt(trash, 9)); },
       PendingAction::erase()},
      {"flag",
       [&]() -> asio::awaitable<void> { co_await ops->setFlagColor(quenvale::FlagColor::blue, messageAt(inbox, 2)); },
       PendingAction::flagColor(quenvale::FlagColor::blue)},
      {"read", [&]() -> asio::awaitable<void> { co_await ops->markReadById(messageAt(inbox, 3)); },
       PendingAction::seen(true)},
  };
  for (const auto& c : cases) {
    std::optional<std::vector<PendingAction>> whenListed;
    list->onRefresh = [&] {
      if (!whenListed) whenListed = queued();
    };
    const int replays = sync->replays;
    run(c.change());
    ASSERT_TRUE(whenListed) << c.name;
    ASSERT_FALSE(whenListed->empty()) << c.name;
    EXPECT_EQ(whenListed->back(), c.action) << c.name;
    EXPECT_EQ(queued(), *whenListed) << c.name;
    EXPECT_EQ(sync->replays, replays + 1) << c.name;
    EXPECT_FALSE(model().errorMessage.peek()) << c.name;
  }
}

// MARK: Deleting and moving

TEST_F(MessageOpsTest, DeletingOneMessageMovesOnlyItsActionableLocation) {
  deliver(inbox, {header(1, "<m@x>")});
  deliver(all, {header(40, "<m@x>")});
  const auto message = s.place(inbox, 1)->messageId;
  ASSERT_EQ(s.place(all, 40)->messageId, message);
  const auto before = db_->serverLocations({*s.place(inbox, 1)->id});

  EXPECT_FALSE(run(ops->isInTrash(message)));
  EXPECT_TRUE(run(ops->deleteMessage(message)));
  EXPECT_EQ(s.places(trash).size(), 1u);
  EXPECT_EQ(s.places(all).size(), 1u);
  ASSERT_EQ(db_->pendingOps().size(), 1u);
  EXPECT_EQ(db_->pendingOps()[0].payload.action, PendingAction::move(MailboxRole::trash));
  EXPECT_EQ(db_->pendingOps()[0].payload.locations, before);  // the old mailbox and UID

  // With "discardTo" set to archive, Delete archives.
  deliver(inbox, {header(2, "<n@x>")});
  settings_->set("discardTo", SettingValue("archive"));
  EXPECT_TRUE(run(ops->deleteMessage(s.place(inbox, 2)->messageId)));
  EXPECT_EQ(s.places(archive).size(), 1u);
  // A role the account lacks moves nothing and queues nothing.
  deliver(work, {header(3, "<o@x>")});
  EXPECT_FALSE(run(ops->moveMessage(s.place(work, 3)->messageId, MailboxRole::sent)));
  EXPECT_EQ(db_->pendingOps().size(), 2u);
}

TEST_F(MessageOpsTest, AMessageOnlyInTrashIsErasedAfterConfirmation) {
  deliver(trash, {header(7, "<t@x>")});
  const auto message = s.place(trash, 7)->messageId;
  EXPECT_TRUE(run(ops->isInTrash(message)));

  prompts->answer = false;
  EXPECT_FALSE(run(ops->deleteMessage(message)));
  EXPECT_EQ(prompts->asked, std::vector<std::int64_t>{1});
  EXPECT_TRUE(s.place(trash, 7));

  prompts->answer = true;
  EXPECT_TRUE(run(ops->deleteMessage(message)));
  EXPECT_FALSE(s.place(trash, 7));
  EXPECT_FALSE(s.message(message));
  EXPECT_EQ(queued(), std::vector{PendingAction::erase()});
}

TEST_F(MessageOpsTest, ErasingWhatTheServerHasNotMovedYetOrWhatChangedMeanwhileErasesNothing) {
  // Moved into Trash a moment ago: the location has no UID there until the move is replayed.
  deliver(inbox, {header(1, "<a@x>")});
  show(inbox, {0});
  run(ops->deleteSelectedRows());
  ASSERT_EQ(s.places(trash).size(), 1u);
  const auto moved = *s.places(trash)[0].id;
  show(trash, {0});
  const int replays = sync->replays;
  run(ops->deleteSelectedRows());
  EXPECT_TRUE(prompts->asked.empty());
  ASSERT_TRUE(model().notice.peek());
  EXPECT_EQ(model().notice.peek()->title, "Still moving to the Trash");
  EXPECT_GT(sync->replays, replays);
  EXPECT_TRUE(mailboxOf(moved));

  // A sync moves the message out of Trash while the alert is open.
  deliver(trash, {header(9, "<b@x>")});
  show(trash, {1});
  prompts->before = [&] { db_->move({*s.place(trash, 9)->id}, inbox); };
  run(ops->deleteSelectedRows());
  EXPECT_EQ(prompts->asked, std::vector<std::int64_t>{1});
  EXPECT_EQ(model().notice.peek()->title, "Nothing was deleted");
  EXPECT_EQ(list->reloads, std::vector<bool>{true});
  EXPECT_EQ(s.count("message"), 2);
}

TEST_F(MessageOpsTest, DeletingAMixedSelectionAsksOnceAndDiscardsTheOthersAfterTheErase) {
  deliver(trash, {header(1, "<a@x>")});
  deliver(inbox, {header(2, "<b@x>"), header(3, "<c@x>")});
  model().messages = rowsOf(MailboxScope::everywhere());
  std::set<std::int64_t> everything;
  for (const auto& row : model().messages.peek()) everything.insert(row.id);
  model().selectedMessageIds = everything;
  // The "everywhere" list leaves Trash out; the trash row is shown as a search would show it.
  auto rows = model().messages.peek();
  rows.push_back(rowsOf(MailboxScope::mailbox(trash))[0]);
  model().messages = rows;
  model().selectedMessageIds.modify([&](auto& ids) { ids.insert(rows.back().id); });

  prompts->answer = false;
  run(ops->deleteSelectedRows());
  EXPECT_EQ(prompts->asked, std::vector<std::int64_t>{1});
  EXPECT_EQ(s.places(inbox).size(), 2u);  // declined: the others stay too

  prompts->answer = true;
  run(ops->deleteSelectedRows());
  EXPECT_TRUE(s.places(inbox).empty());
  EXPECT_EQ(s.places(trash).size(), 2u);  // erased the one, discarded the two
  EXPECT_EQ(queued(), (std::vector{PendingAction::erase(), PendingAction::move(MailboxRole::trash)}));
}

TEST_F(MessageOpsTest, TheRowThatTakesTheRemovedRowsPlaceIsSelected) {
  struct Case {
    const char* name;
    std::vector<std::size_t> selected;
    std::optional<std::size_t> clicked;
    bool selectNext;
    std::optional<std::size_t> expected;  // position in the original list
  };
  const std::vector<Case> cases = {
      {"middle row: the one below", {1}, std::nullopt, true, 2},
      {"last row: the new last", {3}, std::nullopt, true, 2},
      {"context menu outside the selection: unchanged", {0}, 2, true, std::nullopt},
      {"setting off: unchanged", {1}, std::nullopt, false, std::nullopt},
  };
  std::int64_t uid = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<quenvale::SyncedHeader> headers;
    for (int i = 0; i < 4; ++i, ++uid) headers.push_back(header(uid, "<n" + std::to_string(uid) + "@x>"));
    deliver(inbox, headers);
    show(inbox, c.selected);
    const auto original = model().messages.peek();
    model().selectedMessageId = original[c.selected[0]].id;
    settings_->set("selectNextAfterDiscard", SettingValue(c.selectNext));
    auto rows = c.clicked ? ops->selectedSummaries(original[*c.clicked].id) : ops->selectedSummaries();
    run(ops->moveRows(rows, MailboxRole::archive));
    const auto expected = c.expected ? original[*c.expected].id : original[c.selected[0]].id;
    EXPECT_EQ(model().selectedMessageId.peek(), expected);
    for (const auto& row : s.places(inbox)) db_->move({*row.id}, work);  // next case starts clean
  }
}

TEST_F(MessageOpsTest, TheSelectionLeavesAtOnceAndItsMoveKeepsWhatTheUserDidMeanwhile) {
  deliver(inbox, {header(1, "<a@x>"), header(2, "<b@x>"), header(3, "<c@x>")});
  show(inbox, {0, 1, 2});
  // The store step waits until the user has acted.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  asio::post(background.io, [released] { released.wait(); });
  bool done = false;
  asio::co_spawn(asio::any_io_executor(model().executor()), ops->deleteSelectedRows(),
                 [&](std::exception_ptr) { done = true; });
  runUntil([&] { return model().messages.peek().empty(); });
  EXPECT_EQ(s.places(inbox).size(), 3u) << "the rows left the list before the store moved them";

  // Meanwhile a reload shows the rows again with a new message, and the user selects that one.
  deliver(inbox, {header(4, "<d@x>")});
  model().messages = rowsOf(MailboxScope::mailbox(inbox));
  const auto fresh = s.place(inbox, 4)->id;
  model().selectedMessageIds = std::set<std::int64_t>{*fresh};
  model().selectedMessageId = *fresh;
  release.set_value();
  runUntil([&] { return done; });
  drain(background);

  ASSERT_EQ(model().messages.peek().size(), 1u);
  EXPECT_EQ(model().messages.peek()[0].id, *fresh);
  EXPECT_EQ(model().selectedMessageIds.peek(), std::set<std::int64_t>{*fresh});
  EXPECT_EQ(model().selectedMessageId.peek(), *fresh);
  EXPECT_EQ(s.places(trash).size(), 3u);
  EXPECT_EQ(s.places(inbox).size(), 1u);
  EXPECT_EQ(queued(), std::vector{PendingAction::move(MailboxRole::trash)});
  EXPECT_EQ(ops->running(), 0);
}

TEST_F(MessageOpsTest, MovingTheSelectionCoversItsConversationsAndTheClickedRowAlone) {
  const auto first = deliver(inbox, {header(1, "<t1@x>")});
  const auto second = deliver(inbox, {reply(2, "<t2@x>", "<t1@x>", {"<t1@x>"})});
  const auto alone = deliver(inbox, {header(3, "<solo@x>", "zed@example.org", "Other")});
  const auto other = deliver(inbox, {header(4, "<other@x>", "amy@example.org", "Else")});
  model().selectedScope = MailboxScope::mailbox(inbox);
  drain(background);  // the reload the scope started lands first
  model().messages = rowsOf(MailboxScope::mailbox(inbox), true);
  const auto& rows = model().messages.peek();
  ASSERT_EQ(rows.size(), 3u);
  auto rowOf = [&](std::int64_t location) {
    for (const auto& row : rows)
      if (row.id == location || (row.threadCount > 1 && location == first[0])) return row;
    ADD_FAILURE() << "no row for " << location;
    return MessageSummary{};
  };
  const auto conversation = rowOf(first[0]);
  model().selectedMessageIds = std::set<std::int64_t>{conversation.id, rowOf(alone[0]).id};

  // A right click on a row outside the selection archives that row alone.
  run(ops->moveSelectedRows(MailboxRole::archive, rowOf(other[0]).id));
  EXPECT_EQ(mailboxOf(other[0]), archive);
  EXPECT_EQ(mailboxOf(alone[0]), inbox);

  // The selection archives every message of its conversation in the listed scope.
  run(ops->moveSelectedRows(MailboxRole::archive));
  for (auto location : {first[0], second[0], alone[0]}) EXPECT_EQ(mailboxOf(location), archive) << location;
  EXPECT_TRUE(model().messages.peek().empty());
  EXPECT_EQ(queued(),
            (std::vector{PendingAction::move(MailboxRole::archive), PendingAction::move(MailboxRole::archive)}));
}

TEST_F(MessageOpsTest, MovingTheSelectionToJunkOrOutOfItTeachesItsSenders) {
  struct Case {
    const char* name;
    bool fromJunk;
    MailboxRole role;
    std::optional<bool> learned;  // the sender marked as junk, as not junk, or not at all
  };
  const std::vector<Case> cases = {
      {"junk from the inbox", false, MailboxRole::junk, true},
      {"not junk from junk", true, MailboxRole::inbox, false},
      {"inbox from elsewhere: nothing learned", false, MailboxRole::inbox, std::nullopt},
      {"archive", false, MailboxRole::archive, std::nullopt},
  };
  std::int64_t uid = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sender = "sender" + std::to_string(uid) + "@example.org";
    const auto from = c.fromJunk ? junk : work;
    deliver(from, {header(uid, "<l" + std::to_string(uid) + "@x>", sender)});
    ++uid;
    show(from, {0});
    run(ops->moveSelectedRows(c.role));
    const auto learned = db_->learnedSenders();
    if (c.learned)
      EXPECT_EQ(learned.at(sender), *c.learned);
    else
      EXPECT_FALSE(learned.contains(sender));
    for (const auto& row : s.places(c.role == MailboxRole::junk    ? junk
                                    : c.role == MailboxRole::inbox ? inbox
                                                                   : archive))
      db_->move({*row.id}, trash);  // the next case starts clean
  }
}

TEST_F(MessageOpsTest, AStaleConversationRowInTheSelectionMovesNothingAndReloadsTheList) {
  deliver(inbox, {header(1, "<t1@x>")});
  deliver(inbox, {reply(2, "<t2@x>", "<t1@x>", {"<t1@x>"})});
  const auto alone = deliver(inbox, {header(3, "<solo@x>", "zed@example.org", "Other")});
  model().selectedScope = MailboxScope::mailbox(inbox);
  drain(background);  // the reload the scope started lands first
  auto rows = rowsOf(MailboxScope::mailbox(inbox), true);
  ASSERT_EQ(rows.size(), 2u);
  // The conversation row names a location its conversation no longer holds.
  for (auto& row : rows)
    if (row.threadCount > 1) row.id = alone[0] + 100;
  model().messages = rows;
  std::set<std::int64_t> everything;
  for (const auto& row : rows) everything.insert(row.id);
  model().selectedMessageIds = everything;

  run(ops->deleteSelectedRows());
  EXPECT_EQ(s.places(inbox).size(), 3u);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(list->reloads, std::vector<bool>{true});
  EXPECT_EQ(ops->running(), 0);
}

// MARK: Junk

TEST_F(MessageOpsTest, JunkAndNotJunkTeachTheSendersAndMoveTheMessages) {
  deliver(inbox, {header(1, "<a@x>", "Spam@Example.ORG")});
  deliver(junk, {header(2, "<b@x>", "friend@example.org")});
  show(inbox, {0});
  EXPECT_FALSE(ops->selectionIsInJunk());
  run(ops->moveRows(ops->selectedSummaries(), MailboxRole::junk));
  EXPECT_EQ(db_->learnedSenders(), (std::map<std::string, bool>{{"spam@example.org", true}}));
  EXPECT_EQ(s.places(junk).size(), 2u);

  // Not junk on a message whose only location is in Junk.
  const auto wanted = s.place(junk, 2)->messageId;
  EXPECT_TRUE(run(ops->isInJunk(wanted)));
  EXPECT_TRUE(run(ops->moveMessage(wanted, MailboxRole::inbox)));
  EXPECT_EQ(db_->learnedSenders().at("friend@example.org"), false);

  // A later opposite mark replaces the sender's row.
  show(junk, {0});
  EXPECT_TRUE(ops->selectionIsInJunk());
  run(ops->moveRows(ops->selectedSummaries(), MailboxRole::inbox));
  EXPECT_EQ(db_->learnedSenders().at("spam@example.org"), false);
  EXPECT_EQ(savedFilters, (std::vector<std::string>{"learned", "learned", "learned"}));

  // Not junk on a message that also lies in the Inbox: that location is already there.
  deliver(inbox, {header(3, "<c@x>", "both@example.org")});
  deliver(junk, {header(4, "<c@x>", "both@example.org")});
  EXPECT_FALSE(run(ops->isInJunk(s.place(inbox, 3)->messageId)));
  EXPECT_FALSE(run(ops->moveMessage(s.place(inbox, 3)->messageId, MailboxRole::inbox)));
  EXPECT_FALSE(db_->learnedSenders().contains("both@example.org"));
}

// MARK: Flags

TEST_F(MessageOpsTest, TheLaterFlagChoiceWinsInTheStoreAndInTheList) {
  deliver(inbox, {header(1, "<a@x>"), header(2, "<b@x>")});
  show(inbox, {0, 1});
  const auto ids = std::vector{model().messages.peek()[0].id, model().messages.peek()[1].id};
  std::vector<std::optional<quenvale::FlagColor>> pendingAtRefresh;
  list->onRefresh = [&] {
    auto entry = model().pendingFlags.find(ids[0]);
    pendingAtRefresh.push_back(entry == model().pendingFlags.end() ? std::nullopt : entry->second.color);
  };
  ops->flagSelection(quenvale::FlagColor::red);
  ops->flagSelection(quenvale::FlagColor::blue);
  // The list shows the latest choice before any store access.
  EXPECT_EQ(model().messages.peek()[0].flag(), quenvale::FlagColor::blue);
  EXPECT_FALSE(s.place(inbox, 1)->isFlagged);
  runUntil([&] { return ops->flagWritesWaiting() == 0; });
  runUntilIdle();
  // The red write ended with blue still pending; the blue write removed it.
  EXPECT_EQ(pendingAtRefresh,
            (std::vector<std::optional<quenvale::FlagColor>>{quenvale::FlagColor::blue, std::nullopt}));
  EXPECT_EQ(s.place(inbox, 1)->flagColor, quenvale::rawValue(quenvale::FlagColor::blue));
  EXPECT_TRUE(s.place(inbox, 2)->isFlagged);
  EXPECT_EQ(queued(), (std::vector{PendingAction::flagColor(quenvale::FlagColor::red),
                                   PendingAction::flagColor(quenvale::FlagColor::blue)}));
  EXPECT_EQ(settings_->integer("lastFlagColor"), quenvale::rawValue(quenvale::FlagColor::blue));
  EXPECT_EQ(ops->selectionFlagColor(), quenvale::FlagColor::blue);

  // Rows loaded while a write runs show its pending colour.
  model().pendingFlags[ids[1]] = {quenvale::FlagColor::gray, 99};
  auto fresh = model().messages.peek();
  ops->overlayPendingFlags(fresh, false);
  EXPECT_EQ(fresh[1].flag(), quenvale::FlagColor::gray);
  EXPECT_EQ(ops->selectionFlagColor(), std::nullopt);  // mixed
}

TEST_F(MessageOpsTest, ClearingAConversationRowsFlagClearsTheConversationInTheScope) {
  auto first = header(1, "<t1@x>");
  first.flags.flagged = true;
  auto second = reply(2, "<t2@x>", "<t1@x>", {"<t1@x>"});
  second.flags.flagged = true;
  deliver(inbox, {first, second});
  model().selectedScope = MailboxScope::mailbox(inbox);
  // The scope's own follow-up (clearing the selection, reloading the list) runs first.
  runUntilIdle();
  model().messages = rowsOf(MailboxScope::mailbox(inbox), true);
  ASSERT_EQ(model().messages.peek().size(), 1u);
  const auto row = model().messages.peek()[0];
  ASSERT_EQ(row.threadCount, 2);
  model().selectedMessageIds = {row.id};

  ops->unflagSelection();
  runUntil([&] { return ops->flagWritesWaiting() == 0; });
  runUntilIdle();
  EXPECT_FALSE(s.place(inbox, 1)->isFlagged);
  EXPECT_FALSE(s.place(inbox, 2)->isFlagged);
  ASSERT_EQ(db_->pendingOps().size(), 1u);
  EXPECT_EQ(db_->pendingOps()[0].payload.locations.size(), 2u);

  // Flagging the collapsed row flags only the message it stands for.
  ops->flagSelection(quenvale::FlagColor::green);
  runUntil([&] { return ops->flagWritesWaiting() == 0; });
  runUntilIdle();
  const bool firstFlagged = s.place(inbox, 1)->isFlagged;
  const bool secondFlagged = s.place(inbox, 2)->isFlagged;
  EXPECT_NE(firstFlagged, secondFlagged);
}

// A collapsed conversation's own flag, which the list did not read with its rows, is read off
// the main thread for the palette: nothing while the background is busy, then its colour.
TEST_F(MessageOpsTest, ACollapsedConversationsOwnFlagIsReadOffTheMainThread) {
  deliver(inbox, {header(1, "<t1@x>"), reply(2, "<t2@x>", "<t1@x>", {"<t1@x>"})});
  model().selectedScope = MailboxScope::mailbox(inbox);
  // The list's own reload after the change of scope lands first.
  runUntilIdle();
  drain(background);
  model().messages = rowsOf(MailboxScope::mailbox(inbox), true);
  ASSERT_EQ(model().messages.peek().size(), 1u);
  const auto row = model().messages.peek()[0];
  ASSERT_EQ(row.threadCount, 2);
  model().selectedMessageIds = {row.id};
  // Flagged in the store after the list was read, and not among the flags read with it.
  model().ownFlagsCache.clear();
  db_->setFlagged(true, {row.id});
  db_->setFlagColor(quenvale::FlagColor::purple, {row.id});
  drain(background);

  StatementsOnThisThread onMain(*db_);
  std::promise<void> free = background.hold();
  std::optional<std::optional<quenvale::FlagColor>> shown;
  model().spawn([&]() -> asio::awaitable<void> { shown = co_await ops->readSelectionFlagColor(); });
  runUntilIdle();
  EXPECT_FALSE(shown) << "landed while the background was busy";
  free.set_value();
  runUntil([&] { return shown.has_value(); });
  EXPECT_EQ(*shown, quenvale::FlagColor::purple);
  EXPECT_EQ(onMain.count(), 0) << "the store was read on the main thread";
}

TEST_F(MessageOpsTest, AStoredLastFlagColourOutOfRangeFlagsRed) {
  for (std::int64_t stored : {9, -1}) {
    settings_->set("lastFlagColor", stored);
    EXPECT_EQ(ops->lastFlagColor(), quenvale::FlagColor::red) << stored;
  }
  deliver(inbox, {header(1, "<a@x>")});
  run(ops->setFlagColor(std::nullopt, s.place(inbox, 1)->messageId));
  EXPECT_EQ(run(ops->flagColor(s.place(inbox, 1)->messageId)), std::nullopt);
  run(ops->setFlagColor(quenvale::FlagColor::purple, s.place(inbox, 1)->messageId));
  EXPECT_EQ(run(ops->flagColor(s.place(inbox, 1)->messageId)), quenvale::FlagColor::purple);
  EXPECT_EQ(queued(),
            (std::vector{PendingAction::flagged(false), PendingAction::flagColor(quenvale::FlagColor::purple)}));
}

// The last colour is written only when it differs from what is stored; nothing stored reads as red.
TEST_F(MessageOpsTest, TheLastFlagColourIsWrittenOnlyWhenItChanges) {
  deliver(inbox, {header(1, "<a@x>")});
  const auto message = s.place(inbox, 1)->messageId;
  run(ops->setFlagColor(quenvale::FlagColor::red, message));
  EXPECT_FALSE(settings_->has("lastFlagColor")) << "red is what nothing stored reads as";
  run(ops->setFlagColor(quenvale::FlagColor::blue, message));
  EXPECT_EQ(settings_->integer("lastFlagColor"), quenvale::rawValue(quenvale::FlagColor::blue));
  settings_->set("lastFlagColor", std::int64_t{9});
  run(ops->setFlagColor(quenvale::FlagColor::red, message));
  EXPECT_EQ(settings_->integer("lastFlagColor"), 0) << "a stored value out of range differs from red";
  run(ops->setFlagColor(quenvale::FlagColor::green, message + 1000));
  EXPECT_EQ(settings_->integer("lastFlagColor"), 0) << "a message with no location chose no colour";
}

}  // namespace message_ops_test
}  // namespace kestovar::testing
