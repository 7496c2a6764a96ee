// Prepares the folders of the compose window's interface scenarios the way an earlier run of
// Pelwyn would have left them: an account of the suite's Dovecot and SMTP sink (implicit TLS) in
// the store with its password in the Secret Service, a message with an attachment from another
// pool user in its inbox, a file to attach, a short undo delay in the settings, and replies written
// with AI by a model server on loopback (the scenario's own, on the port it is told).
//   pelwyn_compose_seed PEERS_ENV USER CORRESPONDENT [api|picture|second]
// With "api" the local API is on, on a loopback port of its own (API_PORT); with "picture" the
// inbox also holds an HTML message with a picture of its own (multipart/related, "cid:"); with
// "second" the correspondent's mailbox is a second account, and the first one's inbox holds a
// message addressed to that second account alone.
// Writes what the scenario needs to know as lines KEY=VALUE into $XDG_CACHE_HOME/compose-seed.env.
// Runs inside the scenario's session bus.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/accounts/credential_store.hpp"
#include "core/store/app_database.hpp"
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

/// A loopback port free now, for the scenario's model server.
int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("no loopback port");
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  const bool api = argc == 5 && std::string(argv[4]) == "api";
  const bool picture = argc == 5 && std::string(argv[4]) == "picture";
  const bool second = argc == 5 && std::string(argv[4]) == "second";
  if (argc != 4 && !api && !picture && !second) {
    std::fprintf(stderr, "usage: %s PEERS_ENV USER CORRESPONDENT [api|picture|second]\n", argv[0]);
    return 2;
  }
  try {
    const Peers peers = Peers::fromEnvFile(argv[1]);
    const PeerUser& user = poolUser(peers, argv[2]);
    const std::string correspondent = argv[3];
    const std::string token = std::to_string(std::random_device()() % 1000000);

    quenvale::Account account;
    account.email = user.user;
    account.username = user.user;
    account.displayName = "Dovecot";
    account.fullName = "Compose Tester";
    account.imapHost = peers.host;
    account.imapPort = peers.imapsPort;
    account.imapSecurity = quenvale::ConnectionSecurity::tls;
    account.smtpHost = peers.host;
    account.smtpPort = peers.smtpsPort;
    account.smtpSecurity = quenvale::ConnectionSecurity::tls;
    auto db = quenvale::AppDatabase::openShared();
    account = db->addAccount(account);
    quenvale::CredentialStore::accounts().save(user.password, account.credentialKey());
    // With "second" the correspondent's mailbox is the user's second account, on the same servers.
    if (second) {
      const PeerUser& other = poolUser(peers, correspondent);
      quenvale::Account more;
      more.imapHost = account.imapHost;
      more.imapPort = account.imapPort;
      more.imapSecurity = account.imapSecurity;
      more.smtpHost = account.smtpHost;
      more.smtpPort = account.smtpPort;
      more.smtpSecurity = account.smtpSecurity;
      more.fullName = "Second Tester";
      more.syncId = "pelwyn-second-" + token;
      more.email = other.user;
      more.username = other.user;
      more.displayName = "Second";
      more = db->addAccount(more);
      quenvale::CredentialStore::accounts().save(other.password, more.credentialKey());
    }

    // A message to answer and forward, with an attachment, delivered as Dovecot keeps it.
    const std::string subject = "Plans " + token;
    const std::string messageId = "<pelwyn-compose-" + token + "@example.test>";
    const std::string mail = "From: Corry Spondent <" + correspondent + ">\r\nTo: <" + user.user + ">\r\nCc: <other" +
                             token + "@example.test>\r\nSubject: " + subject +
                             "\r\nDate: Mon, 1 Jan 2024 09:00:00 +0000\r\nMessage-ID: " + messageId +
                             "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                             "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nShall we meet on Thursday?\r\n"
                             "--b1\r\nContent-Type: text/plain; name=\"agenda.txt\"\r\n"
                             "Content-Disposition: attachment; filename=\"agenda.txt\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n" +
                             tarnwick::base64EncodeLines("agenda " + token + "\n") + "\r\n--b1--\r\n";
    const auto maildir = peers.maildirRoot / user.user / "Maildir";
    for (const char* part : {"cur", "new", "tmp"}) std::filesystem::create_directories(maildir / part);
    std::ofstream(maildir / "new" / ("pelwyn-compose-" + token + ".mail"), std::ios::binary) << mail;
    // With "second": a message in the first account's inbox addressed to the second account alone.
    if (second) {
      const std::string addressed = "From: Third <third" + token + "@example.test>\r\nTo: <" + correspondent +
                                    ">\r\nSubject: Addressed " + token +
                                    "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <pelwyn-addressed-" +
                                    token + "@example.test>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                                    "For the second address.\r\n";
      std::ofstream(maildir / "new" / ("pelwyn-addressed-" + token + ".mail"), std::ios::binary) << addressed;
    }
    // An HTML message showing a picture it carries (a 64 by 48 of pure magenta), as mail programs
    // send a pasted one.
    const std::string pictureSubject = "Picture " + token;
    if (picture) {
      const std::string png =
          "iVBORw0KGgoAAAANSUhEUgAAAEAAAAAwCAIAAAAuKetIAAAAQElEQVR42u3PMQkAAAwDsPo33VnoOwjEQNL0tQgICAgICAgICAgICAgIC"
          "AgICAgICAgICAgICAgICAgICAgIrA49+elawBPMYQAAAABJRU5ErkJggg==";
      const std::string related =
          "From: Corry Spondent <" + correspondent + ">\r\nTo: <" + user.user + ">\r\nSubject: " + pictureSubject +
          "\r\nDate: Tue, 2 Jan 2024 09:00:00 +0000\r\nMessage-ID: <pelwyn-picture-" + token +
          "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r1\"; "
          "type=\"text/html\"\r\n\r\n--r1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
          "<html><body><p>The new sign:</p><p><img src=\"cid:image001.png@01DA5F.7C2B\" alt=\"sign\"></p>"
          "</body></html>\r\n--r1\r\nContent-Type: image/png; name=\"image001.png\"\r\n"
          "Content-ID: <image001.png@01DA5F.7C2B>\r\nContent-Disposition: inline; filename=\"image001.png\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\n" +
          png + "\r\n--r1--\r\n";
      std::ofstream(maildir / "new" / ("pelwyn-picture-" + token + ".mail"), std::ios::binary) << related;
    }
    // Dovecot runs as the user "mail": what was made here becomes its own. Dovecot may rename or
    // remove its own index files meanwhile: a file gone needs no owner.
    if (const passwd* owner = getpwnam("mail")) {
      const auto home = peers.maildirRoot / user.user;
      auto own = [&](const std::filesystem::path& path) {
        if (::chown(path.c_str(), owner->pw_uid, owner->pw_gid) != 0 && errno != ENOENT)
          throw std::runtime_error("chown failed: " + path.string());
      };
      own(home);
      std::error_code walking;
      for (std::filesystem::recursive_directory_iterator it(home, walking), end; !walking && it != end;
           it.increment(walking))
        own(it->path());
    }

    const char* cache = std::getenv("XDG_CACHE_HOME");
    const std::filesystem::path folder = cache ? cache : "/tmp";
    // A file to attach, with content of this run only.
    const auto file = folder / ("notes-" + token + ".txt");
    std::ofstream(file, std::ios::binary) << "notes " << token << "\n";
    // A short undo delay: long enough to press Undo, short enough for the scenario; replies with
    // AI from the scenario's model server.
    const int modelPort = freeLoopbackPort();
    const int apiPort = api ? freeLoopbackPort() : 0;
    if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
      std::filesystem::create_directories(std::filesystem::path(config) / "Pelwyn");
      std::ofstream settingsFile(std::filesystem::path(config) / "Pelwyn" / "settings.json");
      settingsFile << "{\"undoSendDelay\": 4, \"composeShowsFormatBar\": true, \"replyWriter\": \"local\", "
                      "\"aiLocalURL\": \"http://127.0.0.1:"
                   << modelPort << "/v1\", \"aiLocalModel\": \"test-model\"";
      if (api) settingsFile << ", \"apiEnabled\": true, \"apiPort\": " << apiPort;
      settingsFile << "}";
    }
    std::ofstream out(folder / "compose-seed.env");
    out << "SUBJECT=" << subject << "\nMESSAGE_ID=" << messageId << "\nTOKEN=" << token
        << "\nSMTP_OUT=" << peers.smtpOutDir.string() << "\nMAILDIR=" << maildir.string() << "\nUSER=" << user.user
        << "\nCORRESPONDENT=" << correspondent << "\nFILE=" << file.string() << "\nMODEL_PORT=" << modelPort
        << "\nAPI_PORT=" << apiPort << "\nIMAP_PORT=" << peers.imapsPort << "\nPICTURE_SUBJECT=" << pictureSubject
        << "\n";
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pelwyn_compose_seed: %s\n", error.what());
    return 1;
  }
  return 0;
}
