#pragma once
// A small on-disk store for the mail service tests, built through the store's own writes:
//
//   account A (a@example.org, "Work mail"): INBOX (inbox), All Mail (all), Trash, Junk,
//     Archive (archive), Projects (no role)
//   demo account (demo@example.org): INBOX
//
//   plan     A INBOX 1 unread + All Mail 1 read   Ann "Project plan"     t+100  body stored
//   reply    A INBOX 2 read, flagged blue         Bob "Re: Project plan" t+200  replies to plan
//   invoice  A INBOX 3 read                       carol "Payment due"    t+300  pdf + inline logo, not loaded
//   old      A Trash 1 unread                     Dan "Old stuff"        t+400
//   folder   A Projects 1 read, flagged (no. 9)   Fay "Roadmap"          t+500  classified updates/important
//   demo     demo INBOX 1 unread                  Zed "Welcome"          t+600

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "api/service/mail_service.hpp"
#include "core/store/app_database.hpp"
#include "core/store/tests/ground/temp_folder.hpp"

namespace mailapi::testing {

using namespace quenvale;

inline Date at(std::int64_t unixSeconds) { return Date(std::chrono::seconds(unixSeconds)); }
inline constexpr std::int64_t t0 = 1'700'000'000;

/// Runs a coroutine of the service to its end on a private loop.
template <class T>
T await(asio::awaitable<T> work) {
  asio::io_context loop;
  auto result = asio::co_spawn(loop, std::move(work), asio::use_future);
  loop.run();
  return result.get();
}

/// The sync engine as the tests need it: counts its calls, stores a body (or fails as an engine
/// without a connection does), and records the drafts it saves and the mail it sends.
class FakeEngine : public MailEngine {
 public:
  std::shared_ptr<AppDatabase> db;
  std::function<std::string(std::int64_t)> bodyFor;  ///< empty: the download fails
  int loads = 0;
  int drains = 0;
  std::vector<OutgoingMessage> drafts;
  std::vector<OutgoingMessage> sent;
  /// The attachment files of each message, present as they were when the message was sent.
  std::vector<std::vector<std::string>> sentFiles;
  std::optional<std::int64_t> draftUID;             ///< what saveDraft reports
  std::function<void(std::int64_t)> onMailboxPull;  ///< stands for the pull of Drafts
  std::map<std::int64_t, std::filesystem::path> attachmentFiles;
  std::vector<std::int64_t> ensured;
  bool failSending = false;

  asio::awaitable<void> loadBody(std::int64_t messageId) override {
    ++loads;
    if (!bodyFor) throw std::runtime_error("The Internet connection appears to be offline.");
    db->saveBody(messageId, bodyFor(messageId), std::nullopt);
    co_return;
  }
  asio::awaitable<void> drainQueue() override {
    ++drains;
    co_return;
  }
  asio::awaitable<std::optional<std::int64_t>> saveDraft(OutgoingMessage message) override {
    drafts.push_back(std::move(message));
    co_return draftUID;
  }
  asio::awaitable<void> send(OutgoingMessage message) override {
    if (failSending) throw std::runtime_error("The SMTP server refused the message.");
    std::vector<std::string> files;
    for (const auto& file : message.attachments) {
      std::ifstream in(file, std::ios::binary);
      files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    sentFiles.push_back(std::move(files));
    sent.push_back(std::move(message));
    co_return;
  }
  asio::awaitable<void> syncMailboxNow(Mailbox mailbox, Account) override {
    if (onMailboxPull) onMailboxPull(*mailbox.id);
    co_return;
  }
  asio::awaitable<void> ensureAttachments(std::int64_t messageId) override {
    ensured.push_back(messageId);
    co_return;
  }
  /// downloadAttachment answers from attachmentFiles; an id not listed fails as an engine without
  /// a connection.
  int attachmentDownloads = 0;
  /// Run on the calling thread before each download answers (a test may hold that thread there).
  std::function<void()> whileDownloading;
  asio::awaitable<std::filesystem::path> downloadAttachment(std::int64_t attachmentId) override {
    ++attachmentDownloads;
    if (whileDownloading) whileDownloading();
    const auto it = attachmentFiles.find(attachmentId);
    if (it == attachmentFiles.end()) throw std::runtime_error("The Internet connection appears to be offline.");
    co_return it->second;
  }
};

struct ServiceStore {
  quenvale::testing::TempFolder folder;
  std::shared_ptr<AppDatabase> store = AppDatabase::openShared(folder.path());
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  MailService service{store, engine};
  std::int64_t accountA = 0, demo = 0;
  std::int64_t inbox = 0, allMail = 0, trash = 0, junk = 0, archive = 0, projects = 0, demoInbox = 0;
  std::int64_t plan = 0, reply = 0, invoice = 0, old = 0, folderMessage = 0, demoMessage = 0;

  ServiceStore() {
    engine->db = store;
    accountA = addAccount("a@example.org", "Work mail", false);
    demo = addAccount("demo@example.org", "Demo", true);
    store->dbWriter().write([&](Database& d) {
      auto a = AppDatabase::saveMailboxes(
          d,
          {Mailbox::make(std::nullopt, accountA, "INBOX", "INBOX", "/", MailboxRole::inbox),
           Mailbox::make(std::nullopt, accountA, "[Gmail]/All Mail", "All Mail", "/", MailboxRole::all),
           Mailbox::make(std::nullopt, accountA, "Trash", "Trash", "/", MailboxRole::trash),
           Mailbox::make(std::nullopt, accountA, "Junk", "Junk", "/", MailboxRole::junk),
           Mailbox::make(std::nullopt, accountA, "Archive", "Archives", "/", MailboxRole::archive),
           Mailbox::make(std::nullopt, accountA, "Work/Projects", "Projects", "/", std::nullopt)},
          accountA);
      for (const auto& box : a) {
        if (box.path == "INBOX") inbox = *box.id;
        if (box.path == "[Gmail]/All Mail") allMail = *box.id;
        if (box.path == "Trash") trash = *box.id;
        if (box.path == "Junk") junk = *box.id;
        if (box.path == "Archive") archive = *box.id;
        if (box.path == "Work/Projects") projects = *box.id;
      }
      auto d2 = AppDatabase::saveMailboxes(
          d, {Mailbox::make(std::nullopt, demo, "INBOX", "INBOX", "/", MailboxRole::inbox)}, demo);
      demoInbox = *d2.front().id;
    });

    const EmailAddress ann("Ann", "ann@x.org"), bob("Bob, Jr.", "bob@x.org");
    auto replyHeader = header(2, "<p2@x>", bob, "Re: Project plan", 200, true, true, {"$MailFlagBit2"});
    replyHeader.inReplyTo = "<p1@x>";
    replyHeader.cc = {EmailAddress("", "cc@x.org")};
    auto invoiceHeader = header(3, "<inv@x>", EmailAddress("", "carol@x.org"), "Payment due", 300, true);
    invoiceHeader.hasAttachments = true;
    invoiceHeader.attachments = {
        SyncedAttachment{"INVOICE-2024.pdf", "application/pdf", 1234, std::nullopt, false, "2", "base64"},
        SyncedAttachment{"logo.png", "image/png", 99, std::string("logo@x"), true, "3", "base64"}};
    store->saveHeaders({header(1, "<p1@x>", ann, "Project plan", 100, false), replyHeader, invoiceHeader}, accountA,
                       inbox);
    store->saveHeaders({header(1, "<p1@x>", ann, "Project plan", 100, true)}, accountA, allMail);
    store->saveHeaders({header(1, "<old@x>", EmailAddress("Dan", "dan@x.org"), "Old stuff", 400, false)}, accountA,
                       trash);
    auto roadmap = header(1, "<road@x>", EmailAddress("Fay", "fay@x.org"), "Roadmap", 500, true, true);
    store->saveHeaders({roadmap}, accountA, projects);
    store->saveHeaders({header(1, "<hello@demo>", EmailAddress("Zed", "zed@demo.org"), "Welcome", 600, false)}, demo,
                       demoInbox);

    plan = messageAt(inbox, 1);
    reply = messageAt(inbox, 2);
    invoice = messageAt(inbox, 3);
    old = messageAt(trash, 1);
    folderMessage = messageAt(projects, 1);
    demoMessage = messageAt(demoInbox, 1);
    store->dbWriter().write(
        [&](Database& d) { d.execute("UPDATE messageLocation SET flagColor = 9 WHERE mailboxId = ?", {projects}); });
    store->saveBody(plan, std::string("Plans for the caf\u00e9 budget."), std::nullopt);
    store->saveBody(reply, std::string("Looks good."), std::nullopt);
    store->saveClassifications(
        {{folderMessage, Classification{MailCategory::updates, MailPriority::important, "Sent by a tracker",
                                        Classification::Source::model, false}}});
  }

  std::int64_t addAccount(const std::string& email, const std::string& name, bool isDemo) {
    auto account = Account::make(std::nullopt, email, std::nullopt, email, "", "imap.example.org", 993,
                                 ConnectionSecurity::tls, "smtp.example.org", 465, ConnectionSecurity::tls,
                                 AuthType::password, MailProvider::generic, at(t0), isDemo);
    account.displayName = name;
    if (isDemo) {
      store->dbWriter().write([&](Database& d) { insertRecord(d, account); });
      return *account.id;
    }
    return *store->addAccount(account).id;
  }

  static SyncedHeader header(std::int64_t uid, const std::string& messageId, const EmailAddress& from,
                             const std::string& subject, std::int64_t offset, bool seen, bool flagged = false,
                             std::vector<std::string> keywords = {}) {
    SyncedHeader h;
    h.uid = uid;
    h.messageIdHeader = messageId;
    h.subject = subject;
    h.from = from;
    h.to = {EmailAddress("Me", "a@example.org")};
    h.date = at(t0 + offset);
    h.size = 1000;
    h.flags.seen = seen;
    h.flags.flagged = flagged;
    h.flags.keywords = std::move(keywords);
    return h;
  }

  std::int64_t messageAt(std::int64_t mailboxId, std::int64_t uid) const {
    return store->dbWriter().read([&](Database& d) {
      auto id = d.fetchInt64("SELECT messageId FROM messageLocation WHERE mailboxId = ? AND uid = ?", {mailboxId, uid});
      if (!id) throw std::runtime_error("no message at uid " + std::to_string(uid));
      return *id;
    });
  }
};

}  // namespace mailapi::testing
