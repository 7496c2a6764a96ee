// The account's IMAP session over the real server object, against Dovecot on loopback: password
// and XOAUTH2 logins over STARTTLS and implicit TLS, refused logins reaching the caller, and a new
// login after the session was closed.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/accounts/imap_server_session.hpp"
#include "mailproto/connection/imap_response_limit_guard.hpp"
#include "mailproto/connection/tests/fake_imap_server.hpp"
#include "mailproto/server/tests/loopback_proxy.hpp"
#include "testing/peers/peers.hpp"

namespace quenvale {
namespace {

using kestovar::testing::peers;

// Spawns the coroutine on io and runs the loop on the calling thread until no work is left, so the
// future is ready when get() is reached and an exception from the coroutine comes out of get().
// The restart() has to come before run(): a loop that ran out of work stays stopped, its next
// run() would return at once, and get() would then wait forever.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> operation) {
  auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

// The source adds one to *logins whenever it is asked for a credential, so the counter shows how
// often the session set out to log in. The pointer is kept in the closure and must outlive the
// session; null means that nothing is counted.
std::shared_ptr<AccountIMAPSession> session(asio::io_context& io, int port, MailTransportSecurity security,
                                            LoginCredential credential, int* logins = nullptr) {
  CredentialSource source = [credential, logins]() -> asio::awaitable<LoginCredential> {
    if (logins) ++*logins;
    co_return credential;
  };
  return makeAccountIMAPSession(io.get_executor(), IMAPSessionLogin{peers().host, port, security, source},
                                IMAPServerSurroundings{peers().caFile});
}

// The session is taken by value, so the coroutine's own frame keeps it alive until the operation
// has finished. Fetching the capabilities is a cheap way to need a working server.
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
    // Each case has its own loop and session, so a login made in one case cannot serve the next.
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
  // Both rounds use the same session. The second must ask the source again, which the count of 2
  // shows: a refusal is neither remembered as the answer nor left behind as a half-made server.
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
  // The second operation runs on the server the first one left logged in, so the source has still
  // been asked only once.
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
  // The session connects to the proxy's port and not to Dovecot's, which lets the test cut its
  // connections from outside without telling the session.
  tarnwick::testing::LoopbackProxy proxy(peers().imapPort);
  asio::io_context io;
  auto s =
      session(io, proxy.port(), MailTransportSecurity::startTLS, LoginCredential::password(user.user, user.password));
  EXPECT_GT(run(io, capabilityCount(s)), 0u);
  proxy.cutAll();
  EXPECT_GT(run(io, capabilityCount(s)), 0u);
  // At least one connection before the cut and one after it. How many attempts the session needs
  // to recover is left open.
  EXPECT_GE(proxy.accepted(), 2);
  run(io, s->close());
}

// The account's session makes its server objects with the library's limits: a 256 MiB body
// announced in answer to a raw-message fetch is refused at its announcement (the server gets rid of
// far less than the 64 MiB limit before the session hangs up), not read whole.
TEST(AccountIMAP, ARawMessageBeyondTheBodyLimitIsRefusedAtItsAnnouncement) {
  // The server's script writes these while the test thread polls them, hence the atomics. They are
  // declared before the server so that they outlive it. delivered is stored before flooded, so
  // whoever sees flooded as true also reads the final byte count.
  std::atomic<std::size_t> delivered{0};
  std::atomic<bool> flooded{false};
  tarnwick::testing::FakeIMAPServer server([&](tarnwick::testing::FakeIMAPServer::Session& s) {
    s.send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n");
    std::string line;
    for (std::string tag = s.readCommand(&line); !s.closed(); tag = s.readCommand(&line)) {
      if (line.find(" FETCH ") != std::string::npos) {
        // The literal announces 268435456 bytes, which is 256 * 1024 * 1024. flood() then returns
        // how many of them it got rid of before the connection ended or the body was through.
        s.send("* 1 FETCH (UID 5 BODY[] {268435456}\r\n");
        delivered = s.flood(268435456);
        flooded = true;
        // Leaves without a tagged reply, so the fetch cannot end as an ordinary success.
        return;
      }
      // The untagged data has to go out before the tagged OK that ends the command. UIDNEXT 6 fits
      // the message with UID 5 that is fetched afterwards.
      if (line.find(" SELECT ") != std::string::npos)
        s.send("* 1 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 6] ok\r\n");
      s.send(tag + " OK [CAPABILITY IMAP4rev1] done\r\n");
    }
  });
  asio::io_context io;
  CredentialSource source = []() -> asio::awaitable<LoginCredential> {
    co_return LoginCredential::password("user", "secret");
  };
  auto s = makeAccountIMAPSession(
      io.get_executor(), IMAPSessionLogin{"127.0.0.1", server.port(), MailTransportSecurity::plainText, source});
  auto fetch = [](tarnwick::IMAPServer& imap) -> asio::awaitable<std::size_t> {
    (void)co_await imap.selectMailbox("INBOX");
    const tarnwick::UID uid(5);
    const std::string raw = co_await imap.fetchRawMessage(uid);
    co_return raw.size();
  };
  std::exception_ptr failure;
  try {
    (void)run(io, s->withServer(false, fetch));
  } catch (...) {
    failure = std::current_exception();
  }
  // The refusal may surface from the connection or from the response guard; either one counts as
  // the limit error.
  EXPECT_TRUE(tarnwick::IMAPConnection::isParserLimitError(failure) ||
              tarnwick::IMAPResponseLimitGuard::isParserLimitError(failure));
  run(io, s->close());
  // The script may notice the hang-up a little later than the client does, so this waits for it,
  // at most 3000 * 10 ms = 30 s.
  for (int i = 0; i < 3000 && !flooded; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(flooded);
  EXPECT_LT(delivered.load(), std::size_t{64} * 1024 * 1024);
}

TEST(AccountIMAP, TheSecurityOfAnAccountIsTheLibrarysOwn) {
  // No credential source is needed here: only the translation of the IMAP security is looked at
  // and nothing connects.
  Account account = Account::make(1, "a@example.test", std::nullopt, "", "", "127.0.0.1", 143,
                                  ConnectionSecurity::startTLS, "127.0.0.1", 587, ConnectionSecurity::startTLS,
                                  AuthType::password, MailProvider::generic, Date(std::chrono::seconds(0)), false);
  EXPECT_EQ(IMAPSessionLogin::forAccount(account, nullptr).security, tarnwick::MailTransportSecurity::startTLS);
}

}  // namespace
}  // namespace quenvale
