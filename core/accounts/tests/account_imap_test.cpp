// The account's IMAP session over the real server object, against Dovecot on loopback: password
// and XOAUTH2 logins over STARTTLS and implicit TLS, refused logins reaching the caller, and a new
// login after the session was closed.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "core/accounts/imap_server_session.hpp"
#include "mailproto/server/tests/loopback_proxy.hpp"
#include "testing/peers/peers.hpp"

namespace quenvale {
namespace {

using kestovar::testing::peers;

template <class T>
T run(asio::io_context& io, asio::awaitable<T> operation) {
  auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

std::shared_ptr<AccountIMAPSession> session(asio::io_context& io, int port, MailTransportSecurity security,
                                            LoginCredential credential, int* logins = nullptr) {
  CredentialSource source = [credential, logins]() -> asio::awaitable<LoginCredential> {
    if (logins) ++*logins;
    co_return credential;
  };
  return makeAccountIMAPSession(io.get_executor(), IMAPSessionLogin{peers().host, port, security, source},
                                IMAPServerSurroundings{peers().caFile});
}

asio::awaitable<std::size_t> capabilityCount(std::shared_ptr<AccountIMAPSession> s) {
  auto count = [](tarnwick::IMAPServer& server) -> asio::awaitable<std::size_t> {
    auto capabilities = co_await server.fetchCapabilities();
    co_return capabilities.size();
  };
  co_return co_await s->withServer(true, count);
}

TEST(AccountIMAP, LogsInOverEitherTransportWithAPasswordOrAToken) {
  const auto& user = peers().pool.at(82);
  struct Case {
    int port;
    MailTransportSecurity security;
    LoginCredential credential;
  };
  const Case cases[] = {
      {peers().imapPort, MailTransportSecurity::startTLS, LoginCredential::password(user.user, user.password)},
      {peers().imapsPort, MailTransportSecurity::implicitTLS, LoginCredential::password(user.user, user.password)},
      {peers().imapsPort, MailTransportSecurity::implicitTLS, LoginCredential::xoauth2(user.user, user.token)},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    auto s = session(io, c.port, c.security, c.credential);
    EXPECT_GT(run(io, capabilityCount(s)), 0u);
    ASSERT_TRUE(s->currentServer());
    EXPECT_TRUE(s->currentServer()->authentication().has_value());
    run(io, s->close());
  }
}

TEST(AccountIMAP, ARefusedLoginReachesEveryCallerAndLeavesNoServer) {
  const auto& user = peers().pool.at(82);
  asio::io_context io;
  int logins = 0;
  auto s = session(io, peers().imapPort, MailTransportSecurity::startTLS,
                   LoginCredential::password(user.user, "not-the-password"), &logins);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_ANY_THROW(run(io, capabilityCount(s)));
    EXPECT_FALSE(s->currentServer());
  }
  EXPECT_EQ(logins, 2);
}

TEST(AccountIMAP, ClosingMakesTheNextOperationLogInAgain) {
  const auto& user = peers().pool.at(82);
  asio::io_context io;
  int logins = 0;
  auto s = session(io, peers().imapPort, MailTransportSecurity::startTLS,
                   LoginCredential::password(user.user, user.password), &logins);
  run(io, capabilityCount(s));
  run(io, capabilityCount(s));
  EXPECT_EQ(logins, 1);
  run(io, s->close());
  EXPECT_FALSE(s->currentServer());
  run(io, capabilityCount(s));
  EXPECT_EQ(logins, 2);
  run(io, s->close());
}

// Every connection cut between two operations (a network change, a server restart): the next
// operation still gets a working, logged-in server.
TEST(AccountIMAP, AfterACutConnectionTheNextOperationWorks) {
  const auto& user = peers().pool.at(82);
  tarnwick::testing::LoopbackProxy proxy(peers().imapPort);
  asio::io_context io;
  auto s =
      session(io, proxy.port(), MailTransportSecurity::startTLS, LoginCredential::password(user.user, user.password));
  EXPECT_GT(run(io, capabilityCount(s)), 0u);
  proxy.cutAll();
  EXPECT_GT(run(io, capabilityCount(s)), 0u);
  EXPECT_GE(proxy.accepted(), 2);
  run(io, s->close());
}

TEST(AccountIMAP, TheSecurityOfAnAccountIsTheLibrarysOwn) {
  Account account = Account::make(1, "a@example.test", std::nullopt, "", "", "127.0.0.1", 143,
                                  ConnectionSecurity::startTLS, "127.0.0.1", 587, ConnectionSecurity::startTLS,
                                  AuthType::password, MailProvider::generic, Date(std::chrono::seconds(0)), false);
  EXPECT_EQ(IMAPSessionLogin::forAccount(account, nullptr).security, tarnwick::MailTransportSecurity::startTLS);
}

}  // namespace
}  // namespace quenvale
