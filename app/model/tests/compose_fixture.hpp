#pragma once
// The fixture of the composing tests: a real in-memory store, a fake clock, a mail server that
// answers as the test says, inline parts and attachment files the test gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <asio/co_spawn.hpp>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include "app/model/calendar/contact_ops.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/messages/attachment_ops.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/tests/fakes.hpp"
#include "app/model/tests/launch_fakes.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "core/contacts/memory_contact_book.hpp"
#include "core/store/tests/sync/sync_fixture.hpp"

namespace kestovar::testing {
namespace compose_ops_test {

using quenvale::MailboxRole;
using quenvale::OutgoingMessage;
using quenvale::testing::header;
namespace fs = std::filesystem;

/// The fake mail server, with submissions that can be held open and draft saves that can fail.
class HoldingServer : public FakeMailServer {
 public:
  explicit HoldingServer(MainContext& main) : FakeMailServer(main) {}
  asio::awaitable<void> send(OutgoingMessage message) override {
    submitted.push_back(message);
    if (sendGate) co_await sendGate->pass();
    co_await FakeMailServer::send(std::move(message));
  }
  asio::awaitable<std::optional<std::int64_t>> saveDraft(OutgoingMessage message,
                                                         std::optional<std::int64_t> replacing) override {
    if (failDraft) throw std::runtime_error("Drafts is full.");
    draftBodies.push_back(message.textBody);
    draftHTML.push_back(message.htmlBody);
    co_return co_await FakeMailServer::saveDraft(std::move(message), replacing);
  }
  std::optional<std::int64_t> messageSizeLimit(const quenvale::Account&) const override { return sizeLimit; }
  std::shared_ptr<Gate> sendGate;
  bool failDraft = false;
  /// What the submissions learned of the server's SIZE.
  std::optional<std::int64_t> sizeLimit;
  std::vector<OutgoingMessage> submitted;
  std::vector<std::string> draftBodies;
  std::vector<std::optional<std::string>> draftHTML;
};

/// Inline parts and attachment records as the test stores them; counts what was asked.
class FakeParts : public DraftParts {
 public:
  asio::awaitable<void> loadBody(std::int64_t) override {
    ++bodyLoads;
    co_return;
  }
  asio::awaitable<std::map<std::string, Image>> inlineParts(
      std::int64_t, std::function<bool(const std::string&, bool)> accept) override {
    ++inlineFetches;
    if (gate) co_await gate->pass();
    std::map<std::string, Image> kept;
    for (const auto& [id, image] : images)
      if (accept(id, true)) kept.emplace(id, image);
    co_return kept;
  }
  asio::awaitable<std::optional<Image>> inlinePart(std::int64_t, std::string contentId) override {
    if (contentId == unreadable) throw std::runtime_error("The server is not reachable.");
    if (auto found = images.find(contentId); found != images.end()) co_return found->second;
    co_return std::nullopt;
  }
  asio::awaitable<void> ensureAttachments(std::int64_t) override {
    ++attachmentAsks;
    co_return;
  }
  std::map<std::string, Image> images;
  /// The Content-ID whose fetch fails.
  std::string unreadable;
  std::shared_ptr<Gate> gate;
  int bodyLoads = 0;
  int inlineFetches = 0;
  int attachmentAsks = 0;
};

/// The attachment cache: files the test wrote.
class FolderSource : public AttachmentSource {
 public:
  std::optional<fs::path> downloaded(const quenvale::Attachment&) override { return std::nullopt; }
  asio::awaitable<fs::path> download(std::int64_t id, std::function<void(double)>) override {
    auto found = files.find(id);
    if (found == files.end()) throw std::runtime_error("The server no longer has it.");
    co_return found->second;
  }
  std::map<std::int64_t, fs::path> files;
};

class ComposeTest : public ModelTest {
 protected:
  ComposeTest() {
    db_ = s.store;
    // Store reads run inline on the main thread: nothing is left in flight when a test ends.
    model_ = AppModel::create(db_, environment());
    model_->setServices(std::make_shared<RecordingSync>(), nullptr);
    model_->mailServer = server;
    model_->accounts = db_->accounts();
    model_->mailboxes = db_->mailboxes();
    messageOps = MessageOps::make(model_, nullptr, nullptr);
    attachments = AttachmentOps::make(model_, source, nullptr, nullptr);
    ops = ComposeOps::make(model_, messageOps, attachments, parts);
    ops->composeFolder = folder.path / "compose";
    ops->keptFolder = folder.path / "kept";
  }
  ~ComposeTest() override {
    ops.reset();
    attachments.reset();
    messageOps.reset();
  }

  /// Makes the model and the compose operations again with their store work on `pool`, off the
  /// main thread.
  void storeWorkOn(ServiceThread& pool) {
    ops.reset();
    model_.reset();
    auto env = environment();
    env.background = pool.io.get_executor();
    model_ = AppModel::create(db_, env);
    model_->mailboxes = db_->mailboxes();
    ops = ComposeOps::make(model_, messageOps, attachments, parts);
  }

  OutgoingMessage outgoing(const std::string& subject) {
    return OutgoingMessage(*a.id, {quenvale::EmailAddress("bob@example.org")}, {}, {}, subject, "Text", {},
                           std::nullopt, {}, std::nullopt);
  }
  /// Moves the clock and lets what fell due run.
  void advance(std::chrono::milliseconds by) {
    for (auto step = std::chrono::milliseconds(0); step < by; step += std::chrono::milliseconds(100)) {
      runUntilIdle();
      clock_->advance(std::chrono::milliseconds(100));
      runUntilIdle();
    }
  }
  std::string shownTitle() {
    const auto& shown = model().notice.peek();
    if (!shown) return "";
    if (!shown->countdown) return shown->title;
    const auto left = std::chrono::ceil<std::chrono::seconds>(shown->countdown->due - clock_->now()).count();
    return shown->countdown->title(std::max<std::int64_t>(0, left));
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return runOn(model().executor(), std::move(task));
  }
  void run(asio::awaitable<void> task) { runOn(model().executor(), std::move(task)); }
  /// The flush at quit, with the clock moving as the send tasks poll.
  bool flush() {
    std::optional<bool> result;
    asio::co_spawn(asio::any_io_executor(model().executor()), ops->flushPendingSends(),
                   [&](std::exception_ptr e, bool value) {
                     if (e) std::rethrow_exception(e);
                     result = value;
                   });
    for (int step = 0; step < 50 && !result; ++step) advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(result) << "the flush did not end within 5 seconds";
    return result.value_or(false);
  }
  std::int64_t deliver(quenvale::SyncedHeader h, std::int64_t mailbox) {
    db_->saveHeaders({h}, *a.id, mailbox);
    return s.place(mailbox, h.uid)->messageId;
  }

  quenvale::testing::SyncStore s;
  quenvale::Account a = s.account("me@example.org");
  std::int64_t inbox = s.mailbox(*a.id, "INBOX", MailboxRole::inbox);
  std::int64_t drafts = s.mailbox(*a.id, "Drafts", MailboxRole::drafts);
  TemporaryFolder folder;
  std::shared_ptr<HoldingServer> server = std::make_shared<HoldingServer>(*main_);
  std::shared_ptr<FakeParts> parts = std::make_shared<FakeParts>();
  std::shared_ptr<FolderSource> source = std::make_shared<FolderSource>();
  std::shared_ptr<MessageOps> messageOps;
  std::shared_ptr<AttachmentOps> attachments;
  std::shared_ptr<ComposeOps> ops;
};

}  // namespace compose_ops_test
}  // namespace kestovar::testing
