// The engine's work with an account's secret: which accounts lack one, whether a new one works
// (a trial login on fresh connections to both servers), and replacing it.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/sync/pull_server_step.hpp"
#include "core/sync/sync_engine.hpp"

namespace quenvale {

namespace {

// A new secret is proved against the IMAP server and then the SMTP server before anything stored
// is replaced. updatePassword and updateTokens run testLogin, which wraps the secret in a
// LoginCredential for trialLogin; a failure leaves as a LoginError naming the server and the step,
// and ends the update there. Only after success do they store the secret, forget the account's
// state and sync again.
tarnwick::MailTransportSecurity transportOf(ConnectionSecurity security) {
  switch (security) {
    case ConnectionSecurity::startTLS:
      return tarnwick::MailTransportSecurity::startTLS;
    case ConnectionSecurity::none:
      return tarnwick::MailTransportSecurity::plainText;
    // Any value not listed above ends up with implicit TLS, so an unexpected setting does not turn
    // encryption off.
    default:
      return tarnwick::MailTransportSecurity::implicitTLS;
  }
}

/// Ends a server's connection in a task of its own; its outcome is of no interest.
template <class Server>
void disconnectAside(asio::any_io_executor executor, std::shared_ptr<Server> server) {
  // The task owns a shared_ptr to the server, so the connection object lives until the disconnect
  // ends, even when trialLogin has already returned or thrown.
  asio::co_spawn(
      executor,
      [server]() -> asio::awaitable<void> {
        try {
          co_await server->disconnect();
        } catch (...) {
        }
      },
      asio::detached);
}

// Returns the number of folders the IMAP server lists. The steps run strictly in order, so SMTP is
// not contacted when IMAP fails. failure is null at the start of each step, because a set one is
// thrown before the next begins.
asio::awaitable<std::int64_t> trialLogin(Account account, LoginCredential credential, SyncEngine::TrialServers servers,
                                         SyncEngine::SizeLimitHeard heard) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const IMAPSessionLogin login = IMAPSessionLogin::forAccount(account, {});
  // Only host, port and security are taken from login; the secret under trial comes from
  // credential.
  const IMAPServerSettings settings{login.host, login.port, login.security};
  std::shared_ptr<tarnwick::IMAPServer> imap;
  std::exception_ptr failure;
  try {
    imap = servers.imap(settings);
    co_await imap->connect();
  } catch (...) {
    failure = std::current_exception();
  }
  // Connecting is kept apart from signing in because LoginError goes by the step: a failure here
  // reads as a certificate or connection problem, never as a rejected password.
  if (failure) throw LoginError(LoginError::Stage::imap, LoginError::Step::connecting, failure);

  std::int64_t folders = 0;
  try {
    if (const auto* password = credential.asPassword()) {
      co_await imap->login(password->username, password->password);
    } else {
      // The dereference relies on a credential that is not a password being an XOAUTH2 one.
      const auto& oauth = *credential.asXOAuth2();
      co_await imap->authenticateXOAUTH2(oauth.email, oauth.accessToken);
    }
    // Listing belongs to the sign-in step, so a server that accepts the login but fails to list
    // still fails the trial. A list of 12 folders makes the result 12.
    const auto listed = co_await mailbox_pull::calls::listAll(*imap);
    folders = static_cast<std::int64_t>(listed.size());
  } catch (...) {
    failure = std::current_exception();
  }
  // This comes before the throw so that the connection is ended whether or not the sign-in worked.
  disconnectAside(executor, imap);
  if (failure) throw LoginError(LoginError::Stage::imap, LoginError::Step::signingIn, failure);

  std::shared_ptr<tarnwick::SMTPServer> smtp;
  try {
    smtp = servers.smtp(account);
    co_await smtp->connect();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) throw LoginError(LoginError::Stage::smtp, LoginError::Step::connecting, failure);
  try {
    if (const auto* password = credential.asPassword()) {
      co_await smtp->login(password->username, password->password);
    } else {
      const auto& oauth = *credential.asXOAuth2();
      co_await smtp->authenticateXOAUTH2(oauth.email, oauth.accessToken);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  disconnectAside(executor, smtp);
  if (failure) throw LoginError(LoginError::Stage::smtp, LoginError::Step::signingIn, failure);
  // The extensions announced after the sign-in hold the server's limit: the compose windows
  // refuse what it would not take before the account's first send.
  if (heard) heard(smtp->maximumMessageSizeOctets());
  co_return folders;
}

}  // namespace

// Both factories build a new server object on each call, so a trial does not share a connection
// with the engine's sessions.
SyncEngine::TrialServers SyncEngine::TrialServers::standard() {
  TrialServers servers;
  servers.imap = [](const IMAPServerSettings& settings) { return makeIMAPServer(settings); };
  servers.smtp = [](const Account& account) {
    return std::make_shared<tarnwick::SMTPServer>(account.smtpHost, account.smtpPort, transportOf(account.smtpSecurity),
                                                  tarnwick::MailCertificateVerificationPolicy::fullVerification,
                                                  tarnwick::MailTLSMinimumVersion::tlsv12, 1,
                                                  tarnwick::SMTPSubmissionTimeouts::standard());
  };
  return servers;
}

// The password is paired with account.username, while the token overload below signs in with
// account.email.
asio::awaitable<std::int64_t> SyncEngine::testLogin(Account account, std::string password, TrialServers servers,
                                                    SizeLimitHeard heard) {
  LoginCredential credential = LoginCredential::password(account.username, std::move(password));
  co_return co_await trialLogin(account, credential, servers, std::move(heard));
}

// Only the access token is tried; the other contents of tokens are not looked at here.
asio::awaitable<std::int64_t> SyncEngine::testLogin(Account account, OAuthTokens tokens, TrialServers servers,
                                                    SizeLimitHeard heard) {
  LoginCredential credential = LoginCredential::xoauth2(account.email, tokens.accessToken);
  co_return co_await trialLogin(account, credential, servers, std::move(heard));
}

// Returns an empty function when the account has no id or the environment has no hook, which
// trialLogin tests before calling. Otherwise the result holds copies of the hook and the id, so it
// does not need the engine, and it passes on an empty size as well.
SyncEngine::SizeLimitHeard SyncEngine::sizeLimitHeard(const Account& account) const {
  if (!account.id || !environment_.smtpSizeLimitLearned) return {};
  return [learned = environment_.smtpSizeLimitLearned, id = *account.id](std::optional<std::int64_t> octets) {
    learned(id, octets);
  };
}

// Runs directly on the caller's thread, not through onEngine. If the accounts cannot be read the
// result is empty, just as when no secret is missing.
std::vector<Account> SyncEngine::accountsMissingCredentials() const {
  std::vector<Account> accounts;
  try {
    accounts = db->realAccounts();
  } catch (...) {
    return {};
  }
  std::vector<Account> missing;
  for (const Account& account : accounts) {
    // A lookup that throws counts as missing: of three accounts, one with a secret, one without
    // and one whose lookup throws, the last two are returned.
    bool stored = false;
    try {
      stored = credentials.secret(account.credentialKey()).has_value();
    } catch (...) {
    }
    if (!stored) missing.push_back(account);
  }
  return missing;
}

asio::awaitable<void> SyncEngine::updatePassword(std::string password, Account account) {
  auto self = shared_from_this();
  auto body = [self, password, account]() -> asio::awaitable<void> {
    // The trial must come first: when it throws, the lines below do not run and the old secret
    // stays stored.
    co_await testLogin(account, password, self->environment_.trialServers, self->sizeLimitHeard(account));
    self->credentials.save(password, account.credentialKey());
    self->resolver->forgetTokens(account.credentialKey());
    // An account without an id has nothing to forget under, but is still synced. Forgetting has to
    // finish before the sync starts.
    if (account.id) co_await self->forgetOnEngine(*account.id);
    co_await self->syncOnEngine(account);
  };
  co_await onEngine<void>(std::move(body));
}

asio::awaitable<void> SyncEngine::updateTokens(OAuthTokens tokens, Account account) {
  auto self = shared_from_this();
  auto body = [self, tokens, account]() -> asio::awaitable<void> {
    co_await testLogin(account, tokens, self->environment_.trialServers, self->sizeLimitHeard(account));
    // Here the resolver takes the new tokens itself, so this path has neither the direct save nor
    // the forgetTokens call of updatePassword.
    self->resolver->store(tokens, account);
    if (account.id) co_await self->forgetOnEngine(*account.id);
    co_await self->syncOnEngine(account);
  };
  co_await onEngine<void>(std::move(body));
}

}  // namespace quenvale
