/*
 * Builds a small mail application for a test and lets it run intents to their end. The member
 * initialisers fill the store with accounts and folders, then the constructor creates the model on
 * that store and stacks the message operations, the compose operations and the intents on it. A
 * test delivers headers with put, runs an intent through await, and reads the effect back from the
 * store or from what the fakes recorded. Store, model and fakes are shared by these steps, and the
 * main loop has to turn for the work to advance.
 */
#pragma once
// The mail intents over a real in-memory store with one real account (and the demo account),
// the real message and compose operations, a recording mail server and scripted answers to the
// intents' questions.

#include <deque>

#include "app/model/compose/compose_ops.hpp"
#include "app/model/intents/mail_intents.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/start/launch_services.hpp"
#include "app/model/tests/fakes.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "app/model/tests/store_rows.hpp"
#include "core/store/tests/sync/sync_fixture.hpp"

namespace kestovar::testing {

/// Answers each question with the next scripted answer (yes when none is left), after
/// recording it.
class ScriptedPrompts : public IntentPrompts {
 public:
  // Recorded before it is answered, so a declined question shows up in asked too. With answers
  // {false, true} the first question gets no, the second yes, and later ones yes.
  asio::awaitable<bool> confirm(Question question) override {
    asked.push_back(std::move(question));
    if (answers.empty()) co_return true;
    const bool answer = answers.front();
    answers.pop_front();
    co_return answer;
  }
  std::deque<bool> answers;
  std::vector<Question> asked;
};

/// Records the messages sent and the drafts saved.
class RecordingMailServer : public MailServerService {
 public:
  asio::awaitable<void> checkLogin(quenvale::Account, std::string) override { co_return; }
  asio::awaitable<void> checkLogin(quenvale::Account, quenvale::OAuthTokens) override { co_return; }
  asio::awaitable<void> syncAfterCurrent(quenvale::Account) override { co_return; }
  asio::awaitable<void> updatePassword(std::string, quenvale::Account) override { co_return; }
  asio::awaitable<void> updateTokens(quenvale::OAuthTokens, quenvale::Account) override { co_return; }
  asio::awaitable<bool> backfill(quenvale::Account, std::int64_t) override { co_return false; }
  asio::awaitable<void> send(quenvale::OutgoingMessage message) override {
    // sendFailure wins over failSend, and neither is cleared by a send, so later sends fail as
    // well. A failed message isn't added to sent.
    if (sendFailure) std::rethrow_exception(sendFailure);
    if (failSend) throw std::runtime_error("The server refused the message.");
    sent.push_back(std::move(message));
    co_return;
  }
  asio::awaitable<std::optional<std::int64_t>> saveDraft(quenvale::OutgoingMessage message,
                                                         std::optional<std::int64_t>) override {
    drafts.push_back(std::move(message));
    // The same id for each draft, whatever earlier draft id the caller passes in.
    co_return 7;
  }
  asio::awaitable<void> deleteDraft(std::int64_t, std::int64_t) override { co_return; }
  asio::awaitable<void> syncMailboxNow(quenvale::Mailbox, quenvale::Account) override { co_return; }

  bool failSend = false;
  /// Thrown by a send in place of failSend's failure.
  std::exception_ptr sendFailure;
  std::vector<quenvale::OutgoingMessage> sent;
  std::vector<quenvale::OutgoingMessage> drafts;
};

class IntentsTest : public ModelTest {
 protected:
  IntentsTest() {
    db_ = s.store;
    for (auto [mailbox, validity] : {std::pair{inbox, 11}, {trash, 12}, {junk, 13}, {archive, 14}, {all, 15}}) {
      db_->dbWriter().write([&](quenvale::Database& db) {
        quenvale::AppDatabase::saveMailboxState(db, mailbox, {validity, 100, std::nullopt});
      });
    }
    model_ = AppModel::create(db_, environment());
    model_->setServices(sync, nullptr);
    model_->mailServer = server;
    model_->accounts = db_->accounts();
    model_->mailboxes = db_->mailboxes();
    // The order follows the dependencies: compose takes messages, and intents takes both. The
    // model's accounts and mailboxes were copied from the store just before, so a row added later
    // isn't in those lists by itself.
    messages = MessageOps::make(model_, std::make_shared<ModelListSink>(model_), nullptr);
    compose = ComposeOps::make(model_, messages, nullptr, nullptr);
    intents = MailIntents::make(model_, {messages, compose, prompts, [this](std::int64_t id) { return loadBody(id); }});
  }
  ~IntentsTest() override {
    // Released in reverse order of construction, then the loop runs what they left queued while
    // the model and the store still exist.
    intents.reset();
    compose.reset();
    messages.reset();
    runUntilIdle();
  }

  /// Runs an intent to its end on the main loop; its failure is thrown here, outside the loop.
  template <class T>
  T await(asio::awaitable<T> task) {
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    // The task and the result slot are parameters, not captures: a coroutine's frame keeps its
    // parameters, while captures live in the lambda object.
    auto wrapped = [](asio::awaitable<T> inner, std::optional<T>& out) -> asio::awaitable<void> {
      out.emplace(co_await std::move(inner));
    };
    // The handler writes to locals of this function, so it must have run before the function
    // returns; runUntil below waits for that.
    asio::co_spawn(asio::any_io_executor(model_->executor()), wrapped(std::move(task), result),
                   [&](std::exception_ptr e) {
                     failure = e;
                     done = true;
                   });
    runUntil([&] { return done; });
    runUntilIdle();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }

  asio::awaitable<void> loadBody(std::int64_t id) {
    // Noted before the check, so an attempt that fails is counted too. While downloadedText is
    // unset the load fails as if offline; the exception reaches whoever awaits the coroutine, not
    // the code that created it.
    downloads.push_back(id);
    if (!downloadedText) throw std::runtime_error("offline");
    db_->saveBody(id, *downloadedText, std::nullopt);
    co_return;
  }

  /// Stores one message per header in the mailbox; their message ids.
  std::vector<std::int64_t> put(std::int64_t mailbox, const std::vector<quenvale::SyncedHeader>& headers) {
    // Delivery yields the ids of places in a mailbox, while the intents take message ids, so each
    // is translated.
    std::vector<std::int64_t> ids;
    for (auto location : deliverHeaders(s, *a.id, mailbox, headers)) ids.push_back(messageOf(location));
    return ids;
  }
  std::int64_t messageOf(std::int64_t locationId) {
    return s.scalar<std::int64_t>("SELECT messageId FROM messageLocation WHERE id = ?", {locationId});
  }
  quenvale::SyncedHeader mail(std::int64_t uid, const std::string& subject, const std::string& from = "ann@example.org",
                              std::int64_t date = 0) {
    auto h =
        quenvale::testing::header(uid, "<m" + std::to_string(uid) + "-" + subject + "@example.org>", from, subject);
    if (date) h.date = quenvale::testing::at(date);
    return h;
  }
  std::vector<std::int64_t> mailboxesOf(std::int64_t messageId) {
    std::vector<std::int64_t> out;
    for (const auto& place : db_->locations(messageId)) out.push_back(place.mailboxId);
    return out;
  }
  bool isUnread(std::int64_t messageId) {
    // One unseen place is enough to count as unread; a message with no place left counts as read.
    for (const auto& place : db_->locations(messageId))
      if (!place.isSeen) return true;
    return false;
  }

  // Members are initialised in the order declared: s must come before the accounts, and a before
  // the folders made for it.
  quenvale::testing::SyncStore s;
  quenvale::Account demo = s.account("demo@example.org", quenvale::MailProvider::generic, true);
  quenvale::Account a = s.account("me@example.org");
  std::int64_t inbox = s.mailbox(*a.id, "INBOX", quenvale::MailboxRole::inbox);
  std::int64_t trash = s.mailbox(*a.id, "Trash", quenvale::MailboxRole::trash);
  std::int64_t junk = s.mailbox(*a.id, "Junk", quenvale::MailboxRole::junk);
  std::int64_t archive = s.mailbox(*a.id, "Archive", quenvale::MailboxRole::archive);
  std::int64_t all = s.mailbox(*a.id, "All Mail", quenvale::MailboxRole::all);
  std::int64_t work = s.mailbox(*a.id, "Work");
  std::shared_ptr<RecordingSync> sync = std::make_shared<RecordingSync>();
  std::shared_ptr<RecordingMailServer> server = std::make_shared<RecordingMailServer>();
  std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
  std::shared_ptr<MessageOps> messages;
  std::shared_ptr<ComposeOps> compose;
  std::shared_ptr<MailIntents> intents;
  std::optional<std::string> downloadedText;
  std::vector<std::int64_t> downloads;
};

}  // namespace kestovar::testing
