// Prepares the folders of the calendar's interface scenario the way an earlier run of Pelwyn
// would have left them: an account of the suite's Dovecot and SMTP sink (implicit TLS) in the store
// with its password in the Secret Service, a fresh calendar of that user on Radicale linked to the
// account, and an invitation to the user from another pool user in the account's inbox.
//   pelwyn_calendar_seed PEERS_ENV INVITEE ORGANISER
// Writes what the scenario needs to know (the invitation's subject and the calendar's title) as
// lines KEY=VALUE into $XDG_CACHE_HOME/calendar-seed.env. Runs inside the scenario's session bus.

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "core/accounts/credential_store.hpp"
#include "core/caldav_client/caldav_client.hpp"
#include "core/store/app_database.hpp"
#include "core/support/http_client.hpp"
#include "mailproto/mime/base64.hpp"
#include "testing/peers/peers.hpp"

namespace {

using kestovar::testing::Peers;
using kestovar::testing::PeerUser;

const PeerUser& poolUser(const Peers& peers, const std::string& address) {
  for (const auto& user : peers.pool)
    if (user.user == address) return user;
  throw std::runtime_error("no pool user " + address);
}

// A meeting request as an organiser's mail program sends it (iMIP, RFC 6047): text and calendar.
std::string invitationMail(const std::string& organiser, const std::string& invitee, const std::string& subject,
                           const std::string& uid) {
  // Ten days ahead at 10:00 UTC, an hour long.
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) + std::chrono::days(10);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(day + std::chrono::hours(10));
  char start[32], end[32], stamp[32];
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  std::strftime(start, sizeof start, "%Y%m%dT%H%M%SZ", &tm);
  const std::time_t later = seconds + 3600;
  gmtime_r(&later, &tm);
  std::strftime(end, sizeof end, "%Y%m%dT%H%M%SZ", &tm);
  const std::time_t now = std::time(nullptr);
  gmtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  const std::string ics = std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Brennacott//Test//EN\r\n") +
                          "METHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nSEQUENCE:0\r\nDTSTAMP:" + stamp +
                          "\r\nDTSTART:" + start + "\r\nDTEND:" + end + "\r\nSUMMARY:" + subject +
                          "\r\nLOCATION:Room 4\r\nORGANIZER;CN=Olivia Organiser:mailto:" + organiser +
                          "\r\nATTENDEE;CN=Invited;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:" + invitee +
                          "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  return "From: Olivia Organiser <" + organiser + ">\r\nTo: <" + invitee + ">\r\nSubject: Invitation: " + subject +
         "\r\nDate: Mon, 1 Jan 2024 09:00:00 +0000\r\nMessage-ID: <" + uid +
         "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nYou are invited to " +
         subject +
         ".\r\n--b1\r\nContent-Type: text/calendar; method=REQUEST; charset=UTF-8\r\n"
         "Content-Disposition: attachment; filename=\"invite.ics\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         tarnwick::base64EncodeLines(ics) + "\r\n--b1--\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PEERS_ENV INVITEE ORGANISER\n", argv[0]);
    return 2;
  }
  try {
    const Peers peers = Peers::fromEnvFile(argv[1]);
    const PeerUser& user = poolUser(peers, argv[2]);
    const std::string organiser = argv[3];
    const std::string token = std::to_string(std::random_device()() % 1000000);

    quenvale::Account account;
    account.email = user.user;
    account.username = user.user;
    account.displayName = "Dovecot";
    account.fullName = "Invited Person";
    account.imapHost = peers.host;
    account.imapPort = peers.imapsPort;
    account.imapSecurity = quenvale::ConnectionSecurity::tls;
    account.smtpHost = peers.host;
    account.smtpPort = peers.smtpsPort;
    account.smtpSecurity = quenvale::ConnectionSecurity::tls;
    auto db = quenvale::AppDatabase::openShared();
    account = db->addAccount(account);
    quenvale::CredentialStore::accounts().save(user.password, account.credentialKey());

    // A fresh calendar of the user on Radicale, linked to the account.
    const std::string base = "http://127.0.0.1:" + std::to_string(peers.caldavPort) + "/";
    const std::string local = user.user.substr(0, user.user.find('@'));
    const std::string home = base + local + "%40example.test/";
    const std::string name = "pelwyn-ui-" + token + "/";
    auto direct = quenvale::CalDAVClient::forServer(user.user, user.password, nullptr, base);
    direct.principal(base);  // Radicale makes the home on first use
    quenvale::HTTPRequest make;
    make.url = home + name;
    make.method = "MKCALENDAR";
    make.headers.emplace_back("Authorization", "Basic " + tarnwick::base64Encode(user.user + ":" + user.password));
    make.headers.emplace_back("Content-Type", "application/xml");
    make.body =
        "<?xml version=\"1.0\"?><C:mkcalendar xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set>"
        "<D:prop><D:displayname>Team " +
        token + "</D:displayname></D:prop></D:set></C:mkcalendar>";
    if (quenvale::HTTPSession().send(make).status != 201) throw std::runtime_error("MKCALENDAR failed");
    std::vector<quenvale::CalDAVCalendar> calendars;
    for (auto& calendar : direct.calendars(home))
      if (calendar.href.ends_with(name)) calendars.push_back(std::move(calendar));
    db->saveCalDAV(*account.id, "Radicale", {base, home, home, calendars});

    // The invitation, delivered into the inbox as Dovecot keeps it.
    const std::string subject = "Planning " + token;
    const auto maildir = peers.maildirRoot / user.user / "Maildir";
    for (const char* part : {"cur", "new", "tmp"}) std::filesystem::create_directories(maildir / part);
    const auto folder = maildir / "new";
    std::ofstream(folder / ("pelwyn-ui-" + token + ".mail"), std::ios::binary)
        << invitationMail(organiser, user.user, subject, "pelwyn-ui-" + token);
    // Dovecot runs as the user "mail": what was made here becomes its own.
    if (const passwd* mail = getpwnam("mail")) {
      const auto home = peers.maildirRoot / user.user;
      if (::chown(home.c_str(), mail->pw_uid, mail->pw_gid) != 0) throw std::runtime_error("chown failed");
      for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
        if (::chown(entry.path().c_str(), mail->pw_uid, mail->pw_gid) != 0) throw std::runtime_error("chown failed");
    }

    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::ofstream out(std::filesystem::path(cache ? cache : "/tmp") / "calendar-seed.env");
    out << "INVITATION=" << subject << "\nCALENDAR=Team " << token << "\nSMTP_OUT=" << peers.smtpOutDir.string()
        << "\nORGANISER=" << organiser << "\n";
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pelwyn_calendar_seed: %s\n", error.what());
    return 1;
  }
  return 0;
}
