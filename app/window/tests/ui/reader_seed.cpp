// Prepares the store for the reader's interface test: one demo account (so Pelwyn syncs nothing)
// holding an HTML message that names remote content on the test's loopback HTTP server, a
// second one from another sender, a plain-text message with quotes, a link and attachments, and
// a conversation of 20 messages.
//   pelwyn_reader_seed
// Runs before Pelwyn starts, with XDG_DATA_HOME and XDG_CACHE_HOME already pointing at the test's
// folders; the port it chose for the test's HTTP server is left in $XDG_CACHE_HOME/reader-http-port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/sample/stored_account.hpp"
#include "core/store/app_database.hpp"

namespace {

using quenvale::EmailAddress;
using quenvale::MailboxRole;
using quenvale::Message;

Message make(std::int64_t account, const std::string& id, const std::string& subject, const EmailAddress& from,
             quenvale::Date date, std::optional<std::string> text, std::optional<std::string> html) {
  Message message =
      Message::make(std::nullopt, account, id, subject, from,
                    {EmailAddress(std::string("Elif Yıldırım"), "elif@reader.test"),
                     EmailAddress(std::string("Team"), "team@reader.test")},
                    {EmailAddress(std::nullopt, "archive@reader.test")}, date, std::move(text), 4000, false, false);
  message.bodyHTML = std::move(html);
  message.isBodyLoaded = true;
  return message;
}

// A port free on loopback now, for the test's server to listen on.
int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 0;
  ::close(s);
  return ntohs(address.sin_port);
}

}  // namespace

int main() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const int port = freePort();
  if (!cache || port == 0) {
    std::fprintf(stderr, "pelwyn_reader_seed: no cache folder or no free port\n");
    return 2;
  }
  std::ofstream(std::string(cache) + "/reader-http-port") << port << "\n";
  const std::string server = "http://127.0.0.1:" + std::to_string(port);
  try {
    auto db = quenvale::AppDatabase::openShared();
    quenvale::StoredAccount stored;
    db->dbWriter().write([&](quenvale::Database& d) {
      auto account = quenvale::Account::make(std::nullopt, "elif@reader.test", std::nullopt, "Reader", "Elif Yıldırım",
                                             "127.0.0.1", 993, quenvale::ConnectionSecurity::tls, "127.0.0.1", 465,
                                             quenvale::ConnectionSecurity::tls, quenvale::AuthType::password,
                                             quenvale::MailProvider::generic, std::chrono::system_clock::now(), true);
      stored = quenvale::storeAccountWithMailboxes(d, std::move(account), {});
    });
    const std::int64_t account = *stored.account.id;
    const std::int64_t inbox = stored.mailboxes.at(MailboxRole::inbox);
    const auto now = std::chrono::system_clock::now();
    std::int64_t uid = 1;
    auto add = [&](Message message, std::vector<quenvale::Attachment> attachments = {}) {
      message.hasAttachments = !attachments.empty();
      Message saved = db->insert(std::move(message), inbox, uid++, true, false, attachments);
      return saved;
    };
    auto setThread = [&](std::int64_t messageId, std::int64_t thread) {
      db->dbWriter().write([&](quenvale::Database& d) {
        d.execute("UPDATE message SET threadId = ? WHERE id = ?", {thread, messageId});
      });
    };

    // The conversation: 20 messages, oldest first, every fourth in plain text.
    std::int64_t thread = 0;
    for (int i = 0; i < 20; ++i) {
      const std::string n = std::to_string(i + 1);
      const EmailAddress from(i % 2 ? std::string("Deniz Aksoy") : std::string("Mert Kaya"),
                              i % 2 ? "deniz@reader.test" : "mert@reader.test");
      const auto date = now - std::chrono::hours(80) + std::chrono::minutes(30 * i);
      std::optional<std::string> html;
      if (i % 4 != 3)
        html = "<html><body><p>Launch plan, part " + n + ".</p><p>The numbers for week " + n +
               " are in the sheet.</p><blockquote type=\"cite\"><p>Earlier text of the thread.</p></blockquote>"
               "</body></html>";
      Message message = make(account, "<thread-" + n + "@reader.test>", "Launch plan", from, date,
                             "Launch plan, part " + n + ".\n\n> Earlier text of the thread.", html);
      Message saved = add(std::move(message));
      if (i == 0) thread = *saved.id;
      setThread(*saved.id, thread);
    }

    // A plain-text message with quote levels, a long line, a link and two attachments.
    {
      std::string text =
          "Hello Elif,\n\nthe report is attached; the details are at https://reader.test/report?id=7.\n\n"
          "On Monday, Mert wrote:\n> We need the figures by Friday.\n>> Can we move the review?\n"
          ">>> Only if the venue agrees.\n\n" +
          std::string(400, 'w') + "\n\nDeniz";
      Message message = make(account, "<plain@reader.test>", "Quarterly report",
                             EmailAddress(std::string("Deniz Aksoy"), "deniz@reader.test"), now - std::chrono::hours(3),
                             text, std::nullopt);
      Message saved = add(std::move(message),
                          {quenvale::attachmentWithoutContent("report.pdf", "application/pdf", 48213),
                           quenvale::attachmentWithoutContent("figures.xlsx", "application/vnd.ms-excel", 9120)});
      setThread(*saved.id, *saved.id);
    }

    // Another sender's newsletter with remote content, for "always load from this sender".
    {
      const std::string html =
          "<html><body><h2>Weekly digest</h2><img alt=\"digest banner\" src=\"" + server +
          "/digest.png\" width=\"200\" height=\"40\"><p>Seven stories this week.</p></body></html>";
      Message saved = add(make(account, "<digest@reader.test>", "Weekly digest",
                               EmailAddress(std::string("Digest"), "digest@news.reader.test"),
                               now - std::chrono::hours(2), "Seven stories this week.", html));
      setThread(*saved.id, *saved.id);
    }

    // A message with remote images and a link; the newest message, listed first.
    {
      const std::string html =
          "<!doctype html><html><head><style>.card{border:1px solid #ddd;border-radius:8px;padding:16px;"
          "margin:12px 0}</style></head><body><h1 style=\"color:#1c71d8\">Spring photos</h1>"
          "<p>Here are the photos from our trip.</p><img alt=\"tracking pixel\" src=\"" +
          server + "/pixel.png\" width=\"1\" height=\"1\"><div class=\"card\" style=\"background:url(" + server +
          "/background.png)\"><h3>Reading mail safely</h3><p>Remote content stays blocked until you load it. "
          "Read more on <a href=\"https://reader.test/spring\">our site</a>.</p></div>"
          "<img alt=\"banner\" src=\"" +
          server + "/banner.png\" width=\"300\" height=\"60\"></body></html>";
      Message saved = add(make(account, "<photos@reader.test>", "Spring photos",
                               EmailAddress(std::string("Ayla Demir"), "ayla@reader.test"),
                               now - std::chrono::minutes(20), "Here are the photos from our trip.", html));
      setThread(*saved.id, *saved.id);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pelwyn_reader_seed: %s\n", error.what());
    return 1;
  }
  return 0;
}
