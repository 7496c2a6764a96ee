// Reading mail, the model's side: the remote-content choices and reading settings, muted and
// notifying conversations, and what a view of a whole conversation keeps and loads, over a real
// in-memory store.
#include <gtest/gtest.h>

#include "app/model/messages/conversation_alerts.hpp"
#include "app/model/messages/conversation_stack.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/messages/reading_choices.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "app/model/tests/store_rows.hpp"
#include "core/store/tests/sync/sync_fixture.hpp"

namespace kestovar::testing {
namespace reading_test {

using quenvale::MailboxRole;
using quenvale::Message;
using quenvale::testing::header;
using quenvale::testing::reply;

// Fills in nothing but the sender, so the remote-content checks below can differ only by address,
// settings and the view's flag.
Message from(const std::string& address) {
  Message message;
  message.fromAddress = address;
  return message;
}

// MARK: Remote-content choices and reading settings

TEST(ReadingChoices, RemoteContentLoadsForEveryMessageOrWhereAllowedInTheView) {
  auto settings = Settings::inMemory();
  EXPECT_FALSE(reading::remoteContentAllowed(*settings, from("ann@example.org"), false)) << "off by default";
  EXPECT_TRUE(reading::remoteContentAllowed(*settings, from("ann@example.org"), true)) << "allowed in this view";
  // A list of senders an earlier version kept trusts nobody: anyone can write a sender's address.
  settings->set("remoteContentSenders", textListValue({"ann@example.org"}));
  EXPECT_FALSE(reading::remoteContentAllowed(*settings, from("ann@example.org"), false));

  settings->set("loadRemoteContent", true);
  // Bob is not in the stored sender list, so this answer can come only from the setting.
  EXPECT_TRUE(reading::remoteContentAllowed(*settings, from("bob@example.org"), false)) << "every message";
}

TEST(ReadingChoices, ZoomAndConversationOrderReadTheirSettingsWithTheirDefaults) {
  struct Case {
    const char* name;
    // Empty means the key is not stored at all, which is a different case from a stored value of
    // the wrong kind.
    std::optional<SettingValue> stored;
    double zoom;
  };
  // A number outside 0.5 to 3.0 is held to the nearer end (0.1 gives 0.5, 9.0 gives 3.0) and a
  // whole number is read as a double. Text is not clamped but gives the default 1.0.
  for (const auto& c : std::vector<Case>{{"absent", std::nullopt, 1.0},
                                         {"stored", SettingValue(1.25), 1.25},
                                         {"whole number", SettingValue(2), 2.0},
                                         {"below the steps", SettingValue(0.1), 0.5},
                                         {"above the steps", SettingValue(9.0), 3.0},
                                         {"not a number", SettingValue("big"), 1.0}}) {
    // Fresh settings for each row, so a zoom stored by one case cannot reach the next.
    auto settings = Settings::inMemory();
    if (c.stored) settings->set("messageZoom", *c.stored);
    // Exact comparison of doubles works here because all the expected values have an exact binary
    // form.
    EXPECT_EQ(reading::messageZoom(*settings), c.zoom) << c.name;
  }
  auto settings = Settings::inMemory();
  EXPECT_TRUE(reading::conversationNewestFirst(*settings));
  settings->set("conversationNewestFirst", "no");
  EXPECT_TRUE(reading::conversationNewestFirst(*settings)) << "not a Boolean: the default";
  settings->set("conversationNewestFirst", false);
  EXPECT_FALSE(reading::conversationNewestFirst(*settings));
}

// MARK: Muted and notifying conversations

class AlertsTest : public ModelTest {
 protected:
  // The member initialisers have run before this body, so the store already holds the account and
  // its inbox when the fixture's db_ is pointed at it.
  AlertsTest() { db_ = s.store; }
  // Declaration order matters: the account is made in this store, and the inbox needs both the
  // store and the account's id.
  quenvale::testing::SyncStore s;
  quenvale::Account a = s.account("me@example.org");
  std::int64_t inbox = s.mailbox(*a.id, "INBOX", MailboxRole::inbox);
};

TEST_F(AlertsTest, MutingAndNotifyingExcludeEachOtherAndAreSavedAtOnce) {
  auto& alerts = *model().conversationAlerts;
  alerts.setNotify(true, 7);
  alerts.setMuted(true, 7);
  EXPECT_EQ(alerts.muted.peek(), (std::set<std::int64_t>{7}));
  EXPECT_TRUE(alerts.notify.peek().empty()) << "muting turns notifying off";
  alerts.setNotify(true, 7);
  EXPECT_TRUE(alerts.muted.peek().empty()) << "and the reverse";
  // 9 is muted and unmuted while 7 is notifying. Had unmuting cleared or switched the other set, 7
  // would be gone or 9 would have joined it.
  alerts.setMuted(true, 9);
  alerts.setMuted(false, 9);
  EXPECT_EQ(alerts.notify.peek(), (std::set<std::int64_t>{7})) << "unmuting changes only its own set";
  // No save is called between the changes and this read, so the setters themselves must have
  // written the lists, with the ids as 64-bit integers.
  EXPECT_EQ(settings_->list("notifyConversations"), (SettingList{SettingValue(std::int64_t{7})}));
  EXPECT_EQ(settings_->list("mutedConversations"), SettingList{});

  // The row's items follow the sets.
  using Button = ConversationAlerts::Button;
  EXPECT_EQ(alerts.buttons(7), (std::vector<Button>{{"Stop Notifying Me", "bell.slash", Button::Action::stopNotifying},
                                                    {"Mute", "bell.slash", Button::Action::mute}}));
  // Index 1 is the Mute item. Pressing it adds 7 to the muted set and so takes it out of the
  // notifying one, which is why both items change in the next check.
  alerts.press(alerts.buttons(7)[1], 7);
  EXPECT_EQ(alerts.buttons(7), (std::vector<Button>{{"Notify Me", "bell", Button::Action::notify},
                                                    {"Unmute", "bell", Button::Action::unmute}}));
}

TEST_F(AlertsTest, AMessageIsAnsweredByItsConversationsKey) {
  deliverHeaders(s, *a.id, inbox, {header(1, "<t1@x>"), reply(2, "<t2@x>", "<t1@x>", {"<t1@x>"}), header(3, "<o@x>")});
  const auto first = s.messageAt(inbox, 1), second = s.messageAt(inbox, 2), other = s.messageAt(inbox, 3);
  const auto conversation = s.threadOf(first);
  // The mute below is set with the key taken from the first message and asked about through the
  // second, so the test means something only if both share one conversation.
  ASSERT_EQ(s.threadOf(second), conversation);
  auto& alerts = *model().conversationAlerts;
  // The answer has three values: empty for no choice, false for a muted conversation, true for a
  // notifying one.
  EXPECT_EQ(alerts.alert(second, *db_), std::nullopt) << "nothing chosen";
  alerts.setMuted(true, conversation);
  EXPECT_EQ(alerts.alert(second, *db_), false) << "a new message of a muted conversation";
  EXPECT_EQ(alerts.alert(other, *db_), std::nullopt);
  alerts.setNotify(true, s.threadOf(other));
  EXPECT_EQ(alerts.alert(other, *db_), true);
  EXPECT_EQ(alerts.alert(999999, *db_), std::nullopt) << "a message the store does not know";
  // The notifications ask the stored settings.
  EXPECT_EQ(ConversationAlerts::alert(*settings_, first, *db_), false);
}

TEST_F(AlertsTest, AStoredValueOfTheWrongKindGivesAnEmptySet) {
  settings_->set("mutedConversations", "7");
  // One bad entry spoils the whole list: the valid 3 is dropped along with "x" and not kept by
  // itself.
  settings_->set("notifyConversations", SettingList{SettingValue(std::int64_t{3}), SettingValue("x")});
  auto& alerts = *model().conversationAlerts;
  EXPECT_TRUE(alerts.muted.peek().empty());
  EXPECT_TRUE(alerts.notify.peek().empty());
  // The next change starts from the empty set and replaces the unusable text "7" with a proper
  // list holding 5.
  alerts.setMuted(true, 5);
  EXPECT_EQ(settings_->list("mutedConversations"), (SettingList{SettingValue(std::int64_t{5})}));
}

// MARK: A conversation's cards

TEST(ConversationStackRules, TheSelectionMovesToTheCardThatTakesTheRemovedOnesPlace) {
  using Selection = std::optional<std::optional<std::int64_t>>;
  struct Case {
    const char* name;
    std::int64_t removed;
    std::optional<std::int64_t> selected;
    // Two levels of optional: an empty outer one means the selection stays as it is, an outer one
    // holding an empty inner one means select nothing, and an id means move there.
    Selection after;
  };
  // Removing 2 leaves 3 at its index, so 3 is selected. Removing 3 leaves nothing at its index, so
  // the selection falls back to the new last card, 2.
  const std::vector<std::int64_t> cards{1, 2, 3};
  for (const auto& c : std::vector<Case>{
           {"middle, selected", 2, 2, std::optional<std::int64_t>(3)},
           {"last, selected", 3, 3, std::optional<std::int64_t>(2)},
           {"another card", 1, 3, std::nullopt},
           {"no selection", 2, std::nullopt, std::nullopt},
           {"not a card", 9, 9, std::nullopt},
       })
    EXPECT_EQ(ConversationStack::selectionAfterRemoval(cards, c.removed, c.selected), c.after) << c.name;
  // Wrapped explicitly so that the outer optional is filled and the inner one is empty. A bare
  // nullopt would mean "leave the selection alone", which is another answer.
  EXPECT_EQ(ConversationStack::selectionAfterRemoval({4}, 4, 4), Selection(std::optional<std::int64_t>()))
      << "the only card: no selection";
  // The selected card is pulled to the front and the others keep their order. Without a selection
  // the order is unchanged.
  EXPECT_EQ(ConversationStack::workOrder({1, 2, 3}, 2), (std::vector<std::int64_t>{2, 1, 3}));
  EXPECT_EQ(ConversationStack::workOrder({1, 2, 3}, std::nullopt), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(ConversationStackRules, AMessageOfTheUsersOwnSaysWhereItWasFound) {
  using Place = ConversationStack::Place;
  struct Case {
    const char* name;
    std::vector<Place> places;
    std::string account;
    std::optional<FoundIn> label;
  };
  // Sent wins over Drafts even when Drafts is listed first, and the flag is true just for the
  // message that lies in Drafts alone. A missing account address still leaves the dash in the
  // label, while an empty list of places gives no label.
  for (const auto& c : std::vector<Case>{
           {"sent and drafts",
            {{"drafts", "Drafts"}, {"sent", "Sent"}},
            "me@x.org",
            FoundIn{"Found in Sent \u2013 me@x.org", "paperplane", false}},
           {"drafts only",
            {{"drafts", "Drafts"}},
            "me@x.org",
            FoundIn{"Draft, not sent \u2013 me@x.org", "doc.text", true}},
           {"another mailbox",
            {{std::nullopt, "Projects"}, {"inbox", "INBOX"}},
            "me@x.org",
            FoundIn{"Found in Projects \u2013 me@x.org", "folder", false}},
           {"no account", {{"sent", "Sent"}}, "", FoundIn{"Found in Sent \u2013 ", "paperplane", false}},
           {"nowhere", {}, "me@x.org", std::nullopt},
       })
    EXPECT_EQ(ConversationStack::foundInFrom(c.places, c.account), c.label) << c.name;
}

/// Bodies and attachments from the "server": a body load stores the body (or fails).
class FakeContent : public MessageContentService {
 public:
  explicit FakeContent(std::shared_ptr<quenvale::AppDatabase> db) : db_(std::move(db)) {}
  // The request is noted before the failure, so a failed load still shows in the log. Because this
  // is a coroutine, the exception reaches the code that awaits it, not the code that merely calls
  // it.
  asio::awaitable<void> loadBody(std::int64_t messageId) override {
    requests.push_back("body " + std::to_string(messageId));
    if (failing.count(messageId)) throw std::runtime_error("offline");
    // Saved in the store the stack reads from, with the id in the text so that a body on the wrong
    // card would show.
    db_->saveBody(messageId, "the body of " + std::to_string(messageId), std::nullopt);
    co_return;
  }
  // Stores nothing: the attachment the tests look for comes with the delivered message, and this
  // just logs the request.
  asio::awaitable<void> ensureAttachments(std::int64_t messageId) override {
    requests.push_back("files " + std::to_string(messageId));
    co_return;
  }
  asio::awaitable<std::int64_t> applyRules(std::vector<std::int64_t>) override { co_return 0; }
  asio::awaitable<std::optional<std::string>> rawSource(std::int64_t) override { co_return std::nullopt; }
  // Bodies and files share one log, so a test can check the order between the two kinds of
  // request.
  std::vector<std::string> requests;
  // Ids whose body load throws. Fill it before the run that should meet the failure.
  std::set<std::int64_t> failing;

 private:
  std::shared_ptr<quenvale::AppDatabase> db_;
};

// Sets up a model whose background reads run on a thread of their own, with FakeContent standing
// in for the server. A test calls conversation() to fill the store, makes the stack, hands it the
// messages and calls settle() before looking at results.
class StackTest : public ModelTest {
 protected:
  StackTest() {
    db_ = s.store;
    AppModel::Environment env = environment();
    env.background = background.io.get_executor();
    model_ = AppModel::create(db_, env);
    // No reload runs in this fixture, so the accounts and mailboxes are copied in by hand. A
    // mailbox added later needs the copy made again.
    model_->accounts = db_->accounts();
    model_->mailboxes = db_->mailboxes();
    ops = MessageOps::make(model_, model_->listSink(), nullptr);
    model_->mailActions = MailActions::attach(model_, ops, content, nullptr);
  }
  // The model is a member of the base class and would otherwise outlive the background thread
  // whose executor it holds. The users go before what they were made from: the stack, the mail
  // actions, the operations, then the model. The last drain lets queued background work finish
  // while the thread and store still exist.
  ~StackTest() override {
    stack.reset();
    model_->mailActions.reset();
    ops.reset();
    model_.reset();
    drain(background);
  }
  /// A conversation of three: Ann's message, the user's reply filed in Sent, and Ann's answer with
  /// an attachment; the store holds no body yet.
  std::vector<Message> conversation() {
    auto answer = reply(3, "<t3@x>", "<t2@x>", {"<t1@x>", "<t2@x>"}, "ann@example.org");
    answer.hasAttachments = true;
    answer.attachments = {quenvale::testing::part("plan.pdf")};
    deliverHeaders(s, *a.id, inbox, {header(1, "<t1@x>", "ann@example.org"), answer});
    deliverHeaders(s, *a.id, sent, {reply(2, "<t2@x>", "<t1@x>", {"<t1@x>"}, "me@example.org")});
    // Oldest first, whatever the delivery order: ids[0] is Ann's message, ids[1] the user's reply
    // in Sent, ids[2] Ann's answer with the attachment. The tests rely on these positions.
    ids = {s.messageAt(inbox, 1), s.messageAt(sent, 2), s.messageAt(inbox, 3)};
    std::vector<Message> messages;
    for (auto id : ids) messages.push_back(*db_->message(id));
    return messages;
  }
  /// Lets the runs (main thread and background reads) finish.
  void settle() {
    // Work passes between the two threads, so one drain is not enough: the main loop may queue
    // more background work when it takes up the first results.
    drain(background);
    runUntilIdle();
    drain(background);
  }
  std::vector<std::int64_t> shownIds(bool newestFirst = true) {
    std::vector<std::int64_t> out;
    for (const auto& m : stack->visibleMessages(newestFirst)) out.push_back(*m.id);
    return out;
  }

  quenvale::testing::SyncStore s;
  quenvale::Account a = s.account("me@example.org");
  std::int64_t inbox = s.mailbox(*a.id, "INBOX", MailboxRole::inbox);
  std::int64_t sent = s.mailbox(*a.id, "Sent", MailboxRole::sent);
  std::int64_t trash = s.mailbox(*a.id, "Trash", MailboxRole::trash);
  ServiceThread background;
  std::shared_ptr<FakeContent> content = std::make_shared<FakeContent>(s.store);
  std::shared_ptr<MessageOps> ops;
  std::shared_ptr<ConversationStack> stack;
  std::vector<std::int64_t> ids;
};

TEST_F(StackTest, ARunReadsEveryMessageTheSelectedOneFirstAndAsksForBodiesAndFilesOneAtATime) {
  auto messages = conversation();
  stack = ConversationStack::make(model_);
  int changes = 0;
  stack->changed = [&] { ++changes; };
  // Set before the messages are handed over, because the run takes its order from the selection.
  stack->selectedId = ids[1];
  stack->setMessages(messages);
  settle();

  EXPECT_EQ(shownIds(), (std::vector<std::int64_t>{ids[2], ids[1], ids[0]})) << "newest first";
  EXPECT_EQ(shownIds(false), (std::vector<std::int64_t>{ids[0], ids[1], ids[2]}));
  // Shown order is ids[2], ids[1], ids[0]. Moving the selected ids[1] to the front gives 1, 2, 0,
  // and the files request appears once because ids[2] alone has attachments.
  const std::vector<std::string> expected{"body " + std::to_string(ids[1]), "body " + std::to_string(ids[2]),
                                          "files " + std::to_string(ids[2]), "body " + std::to_string(ids[0])};
  EXPECT_EQ(content->requests, expected) << "the selected message first, then as shown";
  for (auto id : ids) {
    // Checked with count first, since the square brackets below would quietly create a missing
    // entry.
    ASSERT_TRUE(stack->loaded.count(id));
    EXPECT_TRUE(stack->loaded[id].isBodyLoaded) << id;
    EXPECT_EQ(stack->cardMessage(*db_->message(id)).bodyText, "the body of " + std::to_string(id));
  }
  EXPECT_EQ(stack->attachments[ids[2]].size(), 1u);
  EXPECT_EQ(stack->shownOutsideTrash, (std::set<std::int64_t>(ids.begin(), ids.end())));
  EXPECT_EQ(stack->foundIn.count(ids[0]), 0u) << "someone else's message says nothing";
  ASSERT_EQ(stack->foundIn.count(ids[1]), 1u);
  EXPECT_EQ(stack->foundIn[ids[1]], (FoundIn{"Found in Sent \u2013 me@example.org", "paperplane", false}));
  EXPECT_GT(changes, 0);

  // The same messages again start no run; a body already loaded asks for nothing.
  content->requests.clear();
  stack->setMessages(messages);
  settle();
  // Handing over an unchanged list is not counted as a run, so the count stays at the one from the
  // first call.
  EXPECT_EQ(stack->runs(), 1);
  EXPECT_TRUE(content->requests.empty());
}

TEST_F(StackTest, AFailedBodyLoadLeavesTheCardLoadingAndTheRunGoesOn) {
  auto messages = conversation();
  // With no selection the newest message, ids[2], is loaded first. The body of ids[0], last in
  // line, then proves that the run went on past the failure.
  content->failing = {ids[2]};
  stack = ConversationStack::make(model_);
  stack->setMessages(messages);
  settle();
  EXPECT_FALSE(stack->loaded[ids[2]].isBodyLoaded);
  EXPECT_TRUE(stack->loaded[ids[0]].isBodyLoaded);
}

TEST_F(StackTest, AMessageGoneFromTheStoreLeavesAtTheNextChangeAndTakesTheSelectionToItsNeighbour) {
  auto messages = conversation();
  stack = ConversationStack::make(model_);
  std::vector<std::optional<std::int64_t>> selections;
  stack->select = [&](std::optional<std::int64_t> id) { selections.push_back(id); };
  stack->selectedId = ids[1];
  stack->setMessages(messages);
  settle();

  // Deleted behind the stack's back: it learns of the loss only when refreshLoaded reads the store
  // again.
  db_->dbWriter().write([&](quenvale::Database& d) { d.execute("DELETE FROM message WHERE id = ?", {ids[1]}); });
  stack->refreshLoaded(true);
  settle();
  EXPECT_EQ(stack->removed, (std::set<std::int64_t>{ids[1]}));
  EXPECT_EQ(shownIds(), (std::vector<std::int64_t>{ids[2], ids[0]}));
  // The cards were ids[2], ids[1], ids[0]. With the middle one gone, ids[0] moves up to its index
  // and is selected, in a single call.
  EXPECT_EQ(selections, (std::vector<std::optional<std::int64_t>>{ids[0]})) << "the card now in its place";

  // A removed message that comes back with the owner's list stays hidden.
  stack->setMessages(messages);
  settle();
  EXPECT_EQ(shownIds(), (std::vector<std::int64_t>{ids[2], ids[0]}));
}

TEST_F(StackTest, WhereTheUsersOwnMessageLiesIsReadAgainWhenTheMailChanges) {
  auto messages = conversation();
  const std::int64_t drafts = s.mailbox(*a.id, "Drafts", MailboxRole::drafts);
  // The fixture copied the mailbox list before Drafts existed, so the model must get it again to
  // know the role of the new mailbox.
  model_->mailboxes = db_->mailboxes();
  // The user's reply lies in Drafts only, not yet sent.
  db_->dbWriter().write([&](quenvale::Database& d) {
    d.execute("UPDATE messageLocation SET mailboxId = ? WHERE messageId = ?", {drafts, ids[1]});
  });
  stack = ConversationStack::make(model_);
  int changes = 0;
  stack->changed = [&] { ++changes; };
  stack->setMessages(messages);
  settle();
  ASSERT_EQ(stack->foundIn.count(ids[1]), 1u);
  EXPECT_EQ(stack->foundIn[ids[1]], (FoundIn{"Draft, not sent \u2013 me@example.org", "doc.text", true}));

  // Sent: the message now lies in Sent, and nothing else of its record changed.
  db_->dbWriter().write([&](quenvale::Database& d) {
    // Only the location row changes, so a refresh that compared just the message records would
    // miss the move.
    d.execute("UPDATE messageLocation SET mailboxId = ? WHERE messageId = ?", {sent, ids[1]});
  });
  changes = 0;
  stack->refreshLoaded(true);
  settle();
  EXPECT_EQ(stack->foundIn[ids[1]], (FoundIn{"Found in Sent \u2013 me@example.org", "paperplane", false}));
  EXPECT_GT(changes, 0) << "the cards are drawn again";
  EXPECT_EQ(stack->foundIn.count(ids[0]), 0u) << "someone else's message still says nothing";

  // Nothing changed: no drawing.
  changes = 0;
  // Where the previous refresh had a new label to show, this one reads the same data again and
  // must not report a change.
  stack->refreshLoaded(true);
  settle();
  EXPECT_EQ(changes, 0);
}

TEST_F(StackTest, ANewListOfMessagesPinsAgainAndAnOldRunStops) {
  auto messages = conversation();
  stack = ConversationStack::make(model_);
  // There is no settle() after this call, so the first run is started but has done nothing when
  // the longer list replaces it.
  stack->setMessages({messages[0], messages[1]});
  stack->userInput();
  EXPECT_FALSE(stack->pinned);
  stack->setMessages(messages);  // before the first run had a turn
  EXPECT_TRUE(stack->pinned);
  settle();
  // Counts runs started, not finished, so the abandoned first one is included.
  EXPECT_EQ(stack->runs(), 2);
  EXPECT_EQ(std::count(content->requests.begin(), content->requests.end(), "body " + std::to_string(ids[0])), 1)
      << "the first run stopped at its first step";
  // The argument is the selection being left, not the new one: empty means nothing was selected
  // before.
  stack->selectionChanged(std::nullopt);
  EXPECT_TRUE(stack->pinned) << "a first selection keeps the pinning";
  stack->selectionChanged(ids[0]);
  EXPECT_FALSE(stack->pinned) << "leaving a selection ends it";
}

}  // namespace reading_test
}  // namespace kestovar::testing
