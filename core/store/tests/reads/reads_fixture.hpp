#pragma once
// A small on-disk store built only through the store's public writes, shared by the read tests:
//
//   account A: INBOX (inbox), Sent (sent), Trash (trash), Junk (junk), All (all), Work (no role)
//   account B: INBOX (inbox), Sent (sent)
//
//   m1  A INBOX 1 (unread) + A All 1 (read)  Ann    "Project plan"       t+100  body "Invoices ... café"
//   m2  A INBOX 2 (read, flagged blue)       Bob    "Re: Project plan"   t+200  replies to m1
//   m3  A Sent 1 (read)                      Me     "Re: Project plan"   t+250  replies to m2, To Ann and Bob
//   m4  A INBOX 3 (read)                     carol  "Payment due"        t+300  INVOICE-2024.pdf + inline logo.png
//   m5  A INBOX 4 (unread)                   Deals  "big sale"           t+400  classified promotions
//   m6  A Trash 1 (unread, flagged red)      Dan    "Old stuff"          t+500
//   m7  A Junk 1 (unread)                    Spam   "Win money"          t+600
//   m8  B INBOX 1 (unread, flagged green)    Eve    "Quarterly report"   t+150  important, updates
//   m9  A Work 1 (unread)                    Fay    "Question"           t+700
//   m10 A Work 2 (read)                      Gus    "Re: Question"       t+700  replies to m9 (same date)
//   m11 B Sent, no UID (read)                Me B   "Note to self"       t+50   stored whole, no thread id
//   m12 A Work, no UID (read)                Hal    "Lunch today"        now
//
// t is 2023-11-14 22:13:20 UTC. The store is a file, so the sqlite3 shell can read it too.

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "core/store/app_database.hpp"
#include "core/store/settings_records.hpp"
#include "core/store/tests/ground/temp_folder.hpp"

namespace quenvale::testing {

inline Date at(std::int64_t unixSeconds) { return Date(std::chrono::seconds(unixSeconds)); }
inline constexpr std::int64_t t0 = 1'700'000'000;

struct ReadsStore {
  TempFolder folder;
  std::shared_ptr<AppDatabase> store = AppDatabase::openShared(folder.path());
  std::int64_t accountA = 0, accountB = 0;
  std::int64_t inboxA = 0, sentA = 0, trashA = 0, junkA = 0, allA = 0, workA = 0, inboxB = 0, sentB = 0;
  std::int64_t m[13] = {};  // m[1] .. m[12]
  Date now = std::chrono::system_clock::now();

  AppDatabase& db() const { return *store; }

  ReadsStore() {
    accountA = addAccount("a@example.org");
    accountB = addAccount("b@example.org");
    store->dbWriter().write([&](Database& d) {
      auto byPath = [](const std::vector<Mailbox>& list, const std::string& path) {
        for (const auto& box : list)
          if (box.path == path) return *box.id;
        throw std::runtime_error("no mailbox " + path);
      };
      auto a = AppDatabase::saveMailboxes(
          d,
          {Mailbox::make(std::nullopt, accountA, "INBOX", "Inbox", "/", MailboxRole::inbox),
           Mailbox::make(std::nullopt, accountA, "Sent", std::nullopt, "/", MailboxRole::sent),
           Mailbox::make(std::nullopt, accountA, "Trash", std::nullopt, "/", MailboxRole::trash),
           Mailbox::make(std::nullopt, accountA, "Junk", std::nullopt, "/", MailboxRole::junk),
           Mailbox::make(std::nullopt, accountA, "All", std::nullopt, "/", MailboxRole::all),
           Mailbox::make(std::nullopt, accountA, "Work", std::nullopt, "/", std::nullopt)},
          accountA);
      inboxA = byPath(a, "INBOX");
      sentA = byPath(a, "Sent");
      trashA = byPath(a, "Trash");
      junkA = byPath(a, "Junk");
      allA = byPath(a, "All");
      workA = byPath(a, "Work");
      auto b = AppDatabase::saveMailboxes(
          d,
          {Mailbox::make(std::nullopt, accountB, "INBOX", "Inbox", "/", MailboxRole::inbox),
           Mailbox::make(std::nullopt, accountB, "Sent", std::nullopt, "/", MailboxRole::sent)},
          accountB);
      inboxB = byPath(b, "INBOX");
      sentB = byPath(b, "Sent");
    });

    const EmailAddress ann("Ann", "ann@x.org"), bob("Bob", "bob@x.org"), me("Me", "a@example.org");
    store->saveHeaders(
        {header(1, "<p1@x>", ann, "Project plan", 100, false),
         reply(header(2, "<p2@x>", bob, "Re: Project plan", 200, true, true, {"$MailFlagBit2"}), "<p1@x>"),
         attachments(header(3, "<inv@x>", EmailAddress("", "carol@x.org"), "Payment due", 300, true)),
         header(4, "<deal@x>", EmailAddress("Deals", "deals@shop.com"), "big sale", 400, false)},
        accountA, inboxA);
    store->saveHeaders({header(1, "<p1@x>", ann, "Project plan", 100, true)}, accountA, allA);
    auto sent = reply(header(1, "<p3@x>", me, "Re: Project plan", 250, true), "<p2@x>", {"<p1@x>", "<p2@x>"});
    sent.to = {ann, bob};
    store->saveHeaders({sent}, accountA, sentA);
    store->saveHeaders({header(1, "<old@x>", EmailAddress("Dan", "dan@x.org"), "Old stuff", 500, false, true)},
                       accountA, trashA);
    store->saveHeaders({header(1, "<spam@x>", EmailAddress("Spam", "spam@x.org"), "Win money", 600, false)}, accountA,
                       junkA);
    store->saveHeaders({header(1, "<eve@x>", EmailAddress("Eve", "eve@x.org"), "Quarterly report", 150, false, true,
                               {"$MailFlagBit0", "$MailFlagBit1"})},
                       accountB, inboxB);
    store->saveHeaders(
        {header(1, "<q1@x>", EmailAddress("Fay", "fay@x.org"), "Question", 700, false),
         reply(header(2, "<q2@x>", EmailAddress("Gus", "gus@x.org"), "Re: Question", 700, true), "<q1@x>")},
        accountA, workA);

    m[1] = messageAt(inboxA, 1);
    m[2] = messageAt(inboxA, 2);
    m[3] = messageAt(sentA, 1);
    m[4] = messageAt(inboxA, 3);
    m[5] = messageAt(inboxA, 4);
    m[6] = messageAt(trashA, 1);
    m[7] = messageAt(junkA, 1);
    m[8] = messageAt(inboxB, 1);
    m[9] = messageAt(workA, 1);
    m[10] = messageAt(workA, 2);

    Message note = Message::make(std::nullopt, accountB, "<note@x>", "Note to self",
                                 EmailAddress("Me B", "b@example.org"), {EmailAddress("b@example.org")}, {},
                                 at(t0 + 50), std::string("remember the milk"), 10, false, false);
    m[11] = *store->insert(note, sentB, std::nullopt, true, false, {}).id;
    Message lunch = Message::make(std::nullopt, accountA, "<lunch@x>", "Lunch today", EmailAddress("Hal", "hal@x.org"),
                                  {EmailAddress("a@example.org")}, {}, now, std::nullopt, 10, false, false);
    m[12] = *store->insert(lunch, workA, std::nullopt, true, false, {}).id;

    store->saveBody(m[1], std::string("Invoices for the café budget are attached below."), std::nullopt);
    store->saveClassifications({{m[5], Classification{MailCategory::promotions, MailPriority::normal, "",
                                                      Classification::Source::rules, false}},
                                {m[8], Classification{MailCategory::updates, MailPriority::important, "",
                                                      Classification::Source::model, false}}});
  }

  std::int64_t addAccount(const std::string& email) {
    return *store
                ->addAccount(Account::make(std::nullopt, email, std::nullopt, email, "", "imap.example.org", 993,
                                           ConnectionSecurity::tls, "smtp.example.org", 465, ConnectionSecurity::tls,
                                           AuthType::password, MailProvider::generic, at(t0), false))
                .id;
  }

  static SyncedHeader header(std::int64_t uid, const std::string& messageId, const EmailAddress& from,
                             const std::string& subject, std::int64_t offset, bool seen, bool flagged = false,
                             std::vector<std::string> keywords = {}) {
    SyncedHeader h;
    h.uid = uid;
    h.messageIdHeader = messageId;
    h.subject = subject;
    h.from = from;
    h.to = {EmailAddress("a@example.org")};
    h.date = at(t0 + offset);
    h.size = 1000;
    h.flags.seen = seen;
    h.flags.flagged = flagged;
    h.flags.keywords = std::move(keywords);
    return h;
  }
  static SyncedHeader reply(SyncedHeader h, const std::string& inReplyTo, std::vector<std::string> references = {}) {
    h.inReplyTo = inReplyTo;
    h.references = std::move(references);
    return h;
  }
  static SyncedHeader attachments(SyncedHeader h) {
    h.hasAttachments = true;
    h.attachments = {SyncedAttachment{"INVOICE-2024.pdf", "application/pdf", 1234, std::nullopt, false, "2", "base64"},
                     SyncedAttachment{"logo.png", "image/png", 99, std::string("logo@x"), true, "3", "base64"}};
    return h;
  }

  /// The location id of a message in a mailbox (the lowest when there are several).
  std::int64_t loc(std::int64_t mailboxId, std::int64_t messageId) const {
    return store->dbWriter().read([&](Database& d) {
      auto id = d.fetchInt64("SELECT MIN(id) FROM messageLocation WHERE mailboxId = ? AND messageId = ?",
                             {mailboxId, messageId});
      if (!id) throw std::runtime_error("no location");
      return *id;
    });
  }
  std::int64_t messageAt(std::int64_t mailboxId, std::int64_t uid) const {
    return store->dbWriter().read([&](Database& d) {
      auto id = d.fetchInt64("SELECT messageId FROM messageLocation WHERE mailboxId = ? AND uid = ?", {mailboxId, uid});
      if (!id) throw std::runtime_error("no message at uid " + std::to_string(uid));
      return *id;
    });
  }
  std::int64_t thread(std::int64_t messageId) const {
    return store->dbWriter().read([&](Database& d) {
      return *d.fetchInt64("SELECT COALESCE(threadId, id) FROM message WHERE id = ?", {messageId});
    });
  }
  std::int64_t smartMailbox(const std::string& name, std::vector<SmartCondition> conditions, bool matchAll = true) {
    SmartMailbox box = SmartMailbox::make(std::nullopt, name, matchAll, std::move(conditions), 0);
    store->dbWriter().write([&](Database& d) { insertRecord(d, box); });
    return *box.id;
  }

  /// Runs SQL in the sqlite3 shell on the store's file; one output line per row, columns
  /// separated by "|".
  std::vector<std::string> shell(const std::string& sql) const {
    const auto script = folder.path() / "query.sql";
    {
      std::FILE* f = std::fopen(script.c_str(), "w");
      std::fputs(sql.c_str(), f);
      std::fputs(";\n", f);
      std::fclose(f);
    }
    const std::string command =
        "sqlite3 -readonly '" + (folder.path() / AppDatabase::fileName).string() + "' < '" + script.string() + "'";
    std::vector<std::string> lines;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run sqlite3");
    char buffer[4096];
    std::string line;
    while (std::fgets(buffer, sizeof buffer, pipe)) {
      line += buffer;
      if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        lines.push_back(line);
        line.clear();
      }
    }
    if (!line.empty()) lines.push_back(line);
    if (::pclose(pipe) != 0) throw std::runtime_error("sqlite3 failed on: " + sql);
    return lines;
  }
};

}  // namespace quenvale::testing
