#pragma once
// A state object over a store with one account (me@example.org) and the mailboxes INBOX, Work,
// Drafts and Trash, filled through the store's own writes. Reads may run on an executor the test
// steps by hand, so that it can act while a read is under way.

#include <asio/io_context.hpp>

#include "app/model/tests/model_fixture.hpp"
#include "core/store/app_database.hpp"

namespace kestovar::testing {

class ListTest : public ModelTest {
 protected:
  ListTest() {
    account = *db_->addAccount(quenvale::Account::make(std::nullopt, "me@example.org", std::nullopt, "Me", "",
                                                       "imap.example.org", 993, quenvale::ConnectionSecurity::tls,
                                                       "smtp.example.org", 465, quenvale::ConnectionSecurity::tls,
                                                       quenvale::AuthType::password, quenvale::MailProvider::generic,
                                                       base, false))
                   .id;
    db_->dbWriter().write([&](quenvale::Database& d) {
      using quenvale::Mailbox;
      using quenvale::MailboxRole;
      auto saved = quenvale::AppDatabase::saveMailboxes(
          d,
          {Mailbox::make(std::nullopt, account, "INBOX", "Inbox", "/", MailboxRole::inbox),
           Mailbox::make(std::nullopt, account, "Work", std::nullopt, "/", std::nullopt),
           Mailbox::make(std::nullopt, account, "Drafts", std::nullopt, "/", MailboxRole::drafts),
           Mailbox::make(std::nullopt, account, "Trash", std::nullopt, "/", MailboxRole::trash)},
          account);
      for (const auto& box : saved) {
        if (box.path == "INBOX") inbox = *box.id;
        if (box.path == "Work") work = *box.id;
        if (box.path == "Drafts") drafts = *box.id;
        if (box.path == "Trash") trash = *box.id;
      }
    });
  }

  /// Stores one message (its Message-ID made of the mailbox and UID) and returns its location id.
  struct Mail {
    std::int64_t uid = 0;
    std::string subject = "Hello";
    std::int64_t ageSeconds = 0;  // before `base`
    bool seen = false;
    bool flagged = false;
    std::string to = "me@example.org";
    std::string cc;
    std::string from = "ann@example.org";
    std::optional<std::string> inReplyTo;
    std::string messageId;
  };
  std::int64_t add(std::int64_t mailbox, Mail mail) {
    quenvale::SyncedHeader h;
    h.uid = mail.uid;
    h.messageIdHeader = mail.messageId.empty() ? "<" + std::to_string(mailbox) + "." + std::to_string(mail.uid) + "@x>"
                                               : mail.messageId;
    h.subject = mail.subject;
    h.from = quenvale::EmailAddress("", mail.from);
    if (!mail.to.empty()) h.to = {quenvale::EmailAddress("", mail.to)};
    if (!mail.cc.empty()) h.cc = {quenvale::EmailAddress("", mail.cc)};
    h.date = base - std::chrono::seconds(mail.ageSeconds);
    h.size = 100;
    h.flags.seen = mail.seen;
    h.flags.flagged = mail.flagged;
    h.inReplyTo = mail.inReplyTo;
    db_->saveHeaders({h}, account, mailbox);
    return location(mailbox, mail.uid);
  }
  /// `count` unread messages UIDs first.. in the mailbox, the first the newest.
  void addMany(std::int64_t mailbox, std::int64_t first, std::int64_t count, bool seen = false) {
    std::vector<quenvale::SyncedHeader> headers;
    for (std::int64_t i = 0; i < count; ++i) {
      quenvale::SyncedHeader h;
      h.uid = first + i;
      h.messageIdHeader = "<" + std::to_string(mailbox) + "." + std::to_string(first + i) + "@x>";
      h.subject = "Bulk " + std::to_string(first + i);
      h.from = quenvale::EmailAddress("", "bulk@example.org");
      h.to = {quenvale::EmailAddress("", "me@example.org")};
      h.date = base - std::chrono::seconds(first + i);
      h.size = 100;
      h.flags.seen = seen;
      headers.push_back(std::move(h));
    }
    db_->saveHeaders(headers, account, mailbox);
  }
  std::int64_t location(std::int64_t mailbox, std::int64_t uid) const {
    return db_->dbWriter().read([&](quenvale::Database& d) {
      return *d.fetchInt64("SELECT id FROM messageLocation WHERE mailboxId = ? AND uid = ?", {mailbox, uid});
    });
  }
  /// The model with the store's records loaded.
  AppModel& loaded() {
    model().reloadAccounts();
    return model();
  }
  /// A model whose reads run on `background`, stepped by the test.
  AppModel& steppedModel() {
    auto env = environment();
    env.background = background.get_executor();
    model_ = AppModel::create(db_, env);
    model_->reloadAccounts();
    return *model_;
  }
  /// Runs the main loop and the hand-stepped reads until neither has work.
  void settle() {
    for (int quiet = 0; quiet < 2;) {
      runUntilIdle();
      background.restart();
      quiet = background.poll() == 0 ? quiet + 1 : 0;
    }
  }
  /// Runs the reads the hand-stepped executor holds, without the main loop.
  std::size_t runReads() {
    background.restart();
    return background.poll();
  }
  std::vector<std::int64_t> shownIds() {
    std::vector<std::int64_t> ids;
    for (const auto& row : model().messages.peek()) ids.push_back(row.id);
    return ids;
  }

  quenvale::Date base = quenvale::Date(std::chrono::seconds(1'700'000'000));
  std::int64_t account = 0, inbox = 0, work = 0, drafts = 0, trash = 0;
  asio::io_context background;
};

}  // namespace kestovar::testing
