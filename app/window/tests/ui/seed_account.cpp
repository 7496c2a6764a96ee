// Prepares the user's folders for the interface test of signing in again, the way an earlier run
// of Pelwyn would have left them: one account on the suite's Dovecot and SMTP sink (implicit TLS
// on both) in the store, filed as a Yandex account, and a password for it in the Secret Service
// that the server no longer takes.
//   pelwyn_ui_seed PEERS_ENV USER SAVED_PASSWORD
// Runs inside the test's session bus, with XDG_DATA_HOME already pointing at the test's folder.

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "core/accounts/credential_store.hpp"
#include "core/store/app_database.hpp"

namespace {

std::map<std::string, std::string> readEnvFile(const char* path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PEERS_ENV USER SAVED_PASSWORD\n", argv[0]);
    return 2;
  }
  try {
    auto peers = readEnvFile(argv[1]);
    quenvale::Account account;
    account.email = argv[2];
    account.username = argv[2];
    account.displayName = "Dovecot";
    // A provider whose mail needs an app password: the sheet shows its help under the field.
    account.provider = quenvale::MailProvider::yandex;
    account.fullName = "Test User";
    account.imapHost = peers["PEERS_HOST"].empty() ? "127.0.0.1" : peers["PEERS_HOST"];
    account.imapPort = std::stoi(peers.at("IMAPS_PORT"));
    account.imapSecurity = quenvale::ConnectionSecurity::tls;
    account.smtpHost = account.imapHost;
    account.smtpPort = std::stoi(peers.at("SMTPS_PORT"));
    account.smtpSecurity = quenvale::ConnectionSecurity::tls;
    auto db = quenvale::AppDatabase::openShared();
    account = db->addAccount(account);
    quenvale::CredentialStore::accounts().save(argv[3], account.credentialKey());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pelwyn_ui_seed: %s\n", error.what());
    return 1;
  }
  return 0;
}
