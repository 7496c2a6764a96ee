// Prepares the user's folders for the message list's interface tests, as an earlier run of
// Pelwyn would have left them: one account ("Work", its servers unreachable on loopback and mail
// checked by hand only, its password in the Secret Service) with a small inbox: a mailing list's newsletter that offers
// a one-click unsubscribe, a conversation of three messages, two copies of one invoice, a flagged and an unread
// message, mail of each category, and a message whose reminder fell due while Pelwyn was closed.
//   pelwyn_list_seed
// Runs inside the test's session bus, with XDG_DATA_HOME and XDG_CONFIG_HOME already pointing at
// the test's folders.

#include <chrono>
#include <cstdio>

#include "app/model/start/settings.hpp"
#include "core/accounts/credential_store.hpp"
#include "core/store/app_database.hpp"

namespace {

using quenvale::EmailAddress;
using quenvale::MailboxRole;
using quenvale::SyncedHeader;

struct Mail {
  std::int64_t uid;
  std::string messageId;
  std::string subject;
  EmailAddress from;
  std::chrono::minutes age;
  bool seen = false;
  bool flagged = false;
  bool attachments = false;
  std::optional<std::string> inReplyTo{};
};

SyncedHeader headerOf(const Mail& mail, std::chrono::system_clock::time_point now) {
  SyncedHeader h;
  h.uid = mail.uid;
  h.messageIdHeader = mail.messageId;
  h.subject = mail.subject;
  h.from = mail.from;
  h.to = {EmailAddress("Me", "me@work.example.test")};
  h.date = now - mail.age;
  h.size = 2000;
  h.flags.seen = mail.seen;
  h.flags.flagged = mail.flagged;
  h.hasAttachments = mail.attachments;
  h.inReplyTo = mail.inReplyTo;
  return h;
}

}  // namespace

int main() {
  using namespace std::chrono_literals;
  try {
    const auto now = std::chrono::system_clock::now();
    auto db = quenvale::AppDatabase::openShared();
    auto account = db->addAccount(
        quenvale::Account::make(std::nullopt, "me@work.example.test", "me@work.example.test", "Work", "Me", "127.0.0.1",
                                1, quenvale::ConnectionSecurity::tls, "127.0.0.1", 1, quenvale::ConnectionSecurity::tls,
                                quenvale::AuthType::password, quenvale::MailProvider::generic, now, false));
    const std::int64_t accountId = *account.id;
    std::map<std::string, std::int64_t> boxes;
    db->dbWriter().write([&](quenvale::Database& d) {
      using quenvale::Mailbox;
      for (const auto& box : quenvale::AppDatabase::saveMailboxes(
               d,
               {Mailbox::make(std::nullopt, accountId, "INBOX", "Inbox", "/", MailboxRole::inbox),
                Mailbox::make(std::nullopt, accountId, "Archive", std::nullopt, "/", MailboxRole::archive),
                Mailbox::make(std::nullopt, accountId, "Sent", std::nullopt, "/", MailboxRole::sent),
                Mailbox::make(std::nullopt, accountId, "Junk", std::nullopt, "/", MailboxRole::junk),
                Mailbox::make(std::nullopt, accountId, "Trash", std::nullopt, "/", MailboxRole::trash)},
               accountId))
        boxes[box.path] = *box.id;
    });

    const EmailAddress anna("Anna Smith", "anna@example.org");
    std::vector<Mail> inbox = {
        {1,
         "<weekly-12@lists.example.test>",
         "Weekly digest: five things",
         {"Weekly", "weekly@lists.example.test"},
         120min},
        {2, "<budget-1@example.org>", "Budget review", anna, 26h, true},
        {3, "<budget-3@example.org>", "Re: Budget review", anna, 3h, false, false, false,
         "<budget-2@work.example.test>"},
        {4, "<lunch@example.org>", "Lunch on Friday", {"Ben Ortiz", "ben@example.org"}, 5h, false, true},
        {5, "<photos@example.org>", "Trip photos", {"Carla Diaz", "carla@example.org"}, 30h, true, false, true},
        {6, "<invoice-42@shop.example.org>", "Invoice 42", {"Shop", "billing@shop.example.org"}, 50h, true},
        {7, "<invoice-42@shop.example.org>", "Invoice 42", {"Shop", "billing@shop.example.org"}, 50h, true},
        {8, "<alert@ops.example.org>", "Disk almost full", {"Monitor", "monitor@ops.example.org"}, 52h, true},
        {9, "<plumber@example.org>", "Call the plumber", {"Dana Lee", "dana@example.org"}, 120h, true},
    };
    std::vector<SyncedHeader> headers;
    for (const auto& mail : inbox) headers.push_back(headerOf(mail, now));
    headers[0].isNewsletter = true;
    headers[0].listUnsubscribe = "<https://lists.example.test/leave/weekly>, <mailto:leave@lists.example.test>";
    headers[0].listUnsubscribePost = "List-Unsubscribe=One-Click";
    db->saveHeaders(headers, accountId, boxes["INBOX"]);
    db->saveHeaders({headerOf({1,
                               "<budget-2@work.example.test>",
                               "Re: Budget review",
                               {"Me", "me@work.example.test"},
                               20h,
                               true,
                               false,
                               false,
                               "<budget-1@example.org>"},
                              now)},
                    accountId, boxes["Sent"]);
    // Bodies are stored: a selected message shows without a download from the unreachable server.
    const std::map<std::string, std::string> texts = {
        {"Weekly digest: five things", "Five things worth reading this week, picked for you."},
        {"Budget review", "Could you look at the budget before Thursday? The numbers are attached."},
        {"Re: Budget review", "Thanks, the board approved it. Shall we meet on Thursday at 10:00?"},
        {"Lunch on Friday", "Shall we try the new place by the river on Friday at noon?"},
        {"Trip photos", "Here are the photos from the trip. The one at the lighthouse is my favourite."},
        {"Invoice 42", "Your invoice 42 for March is attached. Thank you for your order."},
        {"Disk almost full", "The volume /srv is 92% full on build-3."},
        {"Call the plumber", "Remember to call the plumber about the kitchen tap."},
    };
    const auto stored = db->dbWriter().read([](quenvale::Database& d) {
      std::vector<std::pair<std::int64_t, std::string>> rows;
      d.forEach("SELECT id, subject FROM message", {},
                [&](const quenvale::Row& row) { rows.emplace_back(row.int64(0), row.text(1)); });
      return rows;
    });
    for (const auto& [id, subject] : stored)
      if (auto text = texts.find(subject); text != texts.end()) db->saveBody(id, text->second, std::nullopt);
    db->setSenderCategory(quenvale::MailCategory::promotions, "weekly@lists.example.test");
    db->setSenderCategory(quenvale::MailCategory::transactions, "billing@shop.example.org");
    db->setSenderCategory(quenvale::MailCategory::updates, "monitor@ops.example.org");
    quenvale::CredentialStore::accounts().save("unused-password", account.credentialKey());

    // The plumber's reminder fell due an hour ago, while Pelwyn was not running.
    const auto plumber = db->dbWriter().read([&](quenvale::Database& d) {
      return *d.fetchInt64("SELECT messageId FROM messageLocation WHERE mailboxId = ? AND uid = 9", {boxes["INBOX"]});
    });
    const auto thread = db->message(plumber)->threadId.value_or(plumber);
    kestovar::Settings settings(kestovar::Settings::defaultFile());
    kestovar::SettingDictionary reminder;
    reminder.emplace("messageId", plumber);
    reminder.emplace("threadId", thread);
    reminder.emplace("date", std::chrono::duration_cast<std::chrono::seconds>((now - 1h).time_since_epoch()).count());
    settings.set("mailReminders", kestovar::SettingList{reminder});
    // Mail is checked by hand only: the servers are unreachable, and no check's failure should
    // come up during a scenario.
    settings.set("checkInterval", -1);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pelwyn_list_seed: %s\n", error.what());
    return 1;
  }
  return 0;
}
