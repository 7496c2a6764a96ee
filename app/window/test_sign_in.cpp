/*
 * Stages an account whose sign-in has failed, for an interface test, and gives the model a mail
 * server that tries passwords against real servers. installTestSignIn reads the servers' ports and
 * CA file from an env file, stores the account, and then sets the service and the issue on the
 * model. A password given later reaches checkLogin, directly or through updatePassword, and runs
 * as a trial login on the background executor. The service's other operations finish at once
 * without contacting a server.
 */
#include "app/window/test_sign_in.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdlib>
#include <fstream>
#include <map>

#include "app/model/app_model.hpp"
#include "core/sync/sync_engine.hpp"

namespace kestovar {

namespace {

// Splits at the first equals sign, so "A=b=c" gives the key "A" and the value "b=c". Lines without
// one are skipped, a repeated key keeps its last value, and spaces and quotes stay in the text. A
// file that can't be opened gives an empty map.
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

/// Real trial logins (IMAP in plain text, which Dovecot allows on loopback; SMTP over implicit
/// TLS trusting the peers' CA). Only the password check is real: nothing else is served.
class TrialLoginServer final : public MailServerService {
 public:
  TrialLoginServer(asio::any_io_executor network, std::string caFile)
      : network_(std::move(network)), caFile_(std::move(caFile)) {}

  asio::awaitable<void> checkLogin(quenvale::Account account, std::string password) override {
    // The login runs on the network executor while the caller waits. An exception from testLogin
    // comes out of this co_await, so returning normally is what tells the caller the password was
    // accepted.
    co_await asio::co_spawn(network_, quenvale::SyncEngine::testLogin(account, password, servers()),
                            asio::use_awaitable);
  }
  asio::awaitable<void> checkLogin(quenvale::Account, quenvale::OAuthTokens) override { co_return; }
  asio::awaitable<void> syncAfterCurrent(quenvale::Account) override { co_return; }
  // Goes through the same trial login, so a refused password throws here too. The password isn't
  // kept.
  asio::awaitable<void> updatePassword(std::string password, quenvale::Account account) override {
    co_await checkLogin(std::move(account), std::move(password));
  }
  asio::awaitable<void> updateTokens(quenvale::OAuthTokens, quenvale::Account) override { co_return; }
  asio::awaitable<bool> backfill(quenvale::Account, std::int64_t) override { co_return false; }
  asio::awaitable<void> send(quenvale::OutgoingMessage) override { co_return; }
  asio::awaitable<std::optional<std::int64_t>> saveDraft(quenvale::OutgoingMessage,
                                                         std::optional<std::int64_t>) override {
    co_return std::nullopt;
  }
  asio::awaitable<void> deleteDraft(std::int64_t, std::int64_t) override { co_return; }
  asio::awaitable<void> syncMailboxNow(quenvale::Mailbox, quenvale::Account) override { co_return; }

 private:
  // The trial login gets its connections from these two factories, which fix the transport
  // themselves: the security set in the account isn't consulted.
  quenvale::SyncEngine::TrialServers servers() const {
    quenvale::SyncEngine::TrialServers made;
    made.imap = [](const quenvale::IMAPServerSettings& settings) {
      return std::make_shared<tarnwick::IMAPServer>(
          settings.host, static_cast<int>(settings.port), tarnwick::MailTransportSecurity::plainText,
          tarnwick::MailCertificateVerificationPolicy::fullVerification, tarnwick::MailTLSMinimumVersion::tlsv12, 1,
          tarnwick::IMAPServer::defaultResponseBufferLimit, tarnwick::IMAPParserLimits{},
          tarnwick::IMAPServerEnvironment{});
    };
    // Takes its own copy of the CA path, so the function doesn't depend on this object living on.
    made.smtp = [ca = caFile_](const quenvale::Account& account) {
      tarnwick::SMTPServerEnvironment environment;
      environment.trustAnchorsFile = ca;
      return std::make_shared<tarnwick::SMTPServer>(
          account.smtpHost, account.smtpPort, tarnwick::MailTransportSecurity::implicitTLS,
          tarnwick::MailCertificateVerificationPolicy::fullVerification, tarnwick::MailTLSMinimumVersion::tlsv12, 1,
          tarnwick::SMTPSubmissionTimeouts::standard(), tarnwick::SMTPServer::defaultClientIdentity, environment);
    };
    return made;
  }

  asio::any_io_executor network_;
  std::string caFile_;
};

}  // namespace

void installTestSignIn(AppModel& model) {
  const char* peersFile = std::getenv("PELWYN_TEST_PEERS");
  const char* user = std::getenv("PELWYN_TEST_USER");
  // All three variables must be present; for PELWYN_UI_TEST the value doesn't matter.
  if (!std::getenv("PELWYN_UI_TEST") || !peersFile || !user) return;
  auto peers = readEnvFile(peersFile);
  quenvale::Account account;
  account.email = user;
  account.username = user;
  account.displayName = "Dovecot";
  account.fullName = "Test User";
  // A missing or empty host falls back to loopback. The ports and the CA path have no fallback:
  // at() throws when the key is absent, and stoi throws when the text doesn't start with a number.
  account.imapHost = peers["PEERS_HOST"].empty() ? "127.0.0.1" : peers["PEERS_HOST"];
  account.imapPort = std::stoi(peers.at("IMAP_PORT"));
  account.imapSecurity = quenvale::ConnectionSecurity::none;
  account.smtpHost = account.imapHost;
  account.smtpPort = std::stoi(peers.at("SMTPS_PORT"));
  account.smtpSecurity = quenvale::ConnectionSecurity::tls;
  // Takes over the account as the store returned it, because the issue below is built from this
  // copy and has to refer to the stored account.
  account = model.db()->addAccount(account);
  model.reloadAccounts();
  model.mailServer = std::make_shared<TrialLoginServer>(model.environment().background, peers.at("PEERS_CA"));
  model.accountIssues = std::vector<quenvale::AccountIssue>{
      {account, quenvale::AccountIssue::Kind::authenticationFailed, "Authentication failed."}};
  // Checked by hand only: a full pass would replace the staged issue with its own findings.
  model.settings().set("checkInterval", std::int64_t{-1});
}

}  // namespace kestovar
