#include "core/accounts/imap_session.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <future>

#include "core/accounts/credential_resolver.hpp"
#include "mailproto/net/errors.hpp"
#include "mailproto/types/imap_error.hpp"

#include <stdexcept>

namespace quenvale {
namespace {

// A scripted server object: records what the session asks of it.
struct FakeServer {
  FakeServer(std::vector<std::string>* log, int number) : log(log), number(number) {}
  std::vector<std::string>* log;
  int number;
  bool connected = false;
  bool failConnect = false;
  AccessTokenProvider tokenProvider;

  asio::awaitable<void> connect() {
    log->push_back("connect " + std::to_string(number));
    if (failConnect) throw std::runtime_error("Connection refused");
    connected = true;
    co_return;
  }
  bool isConnected() const { return connected; }
  asio::awaitable<void> login(const std::string& username, const std::string& password) {
    log->push_back("login " + username + " " + password);
    co_return;
  }
  asio::awaitable<void> authenticateXOAUTH2(const std::string& email, const std::string& token) {
    log->push_back("xoauth2 " + email + " " + token);
    co_return;
  }
  void setXOAUTH2AccessTokenProvider(const std::string&, AccessTokenProvider provider) {
    tokenProvider = std::move(provider);
  }
  asio::awaitable<void> disconnect() {
    log->push_back("disconnect " + std::to_string(number));
    connected = false;
    co_return;
  }
};

struct IMAPSessionTest : ::testing::Test {
  asio::io_context io;
  std::vector<std::string> log;
  int made = 0;
  std::function<LoginCredential()> credential = [] { return LoginCredential::password("me", "pw"); };
  std::shared_ptr<IMAPSession<FakeServer>> session = IMAPSession<FakeServer>::make(
      io.get_executor(),
      IMAPSessionLogin{"imap.example.test", 993, MailTransportSecurity::implicitTLS,
                       [this]() -> asio::awaitable<LoginCredential> { co_return credential(); }},
      [this](const IMAPServerSettings& settings) {
        EXPECT_EQ(settings.responseBufferLimit, 1024u * 1024u);
        EXPECT_TRUE(settings.fullCertificateVerification);
        return std::make_shared<FakeServer>(&log, ++made);
      });

  // Runs the coroutine to its end and returns what it logged as its result or failure.
  template <class T>
  void spawn(asio::awaitable<T> work, std::string name) {
    asio::co_spawn(io, std::move(work), [this, name](std::exception_ptr error, auto...) {
      if (!error) {
        log.push_back(name + " ok");
        return;
      }
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        log.push_back(name + " failed: " + e.what());
      }
    });
  }

  // An operation that logs its start, waits a little on the loop, then logs its end or fails.
  auto step(std::string name, std::string failure = "") {
    return [this, name, failure](FakeServer& server) -> asio::awaitable<int> {
      log.push_back(name + " start on " + std::to_string(server.number));
      asio::steady_timer timer(io, std::chrono::milliseconds(5));
      co_await timer.async_wait(asio::use_awaitable);
      if (!failure.empty()) throw std::runtime_error(failure);
      log.push_back(name + " end");
      co_return 1;
    };
  }
};

TEST_F(IMAPSessionTest, OperationsRunOneAfterAnotherInCallOrder) {
  spawn(session->withServer(false, step("a", "NO [SERVERBUG] oops")), "a");
  spawn(session->withServer(false, step("b")), "b");
  spawn(session->withServer(true, step("c")), "c");
  io.run();
  EXPECT_EQ(log, (std::vector<std::string>{"connect 1", "login me pw", "a start on 1", "a failed: NO [SERVERBUG] oops",
                                           "b start on 1", "b end", "b ok", "c start on 1", "c end", "c ok"}));
}

TEST_F(IMAPSessionTest, ConnectionErrorsRedialOnceWhenAllowed) {
  int runs = 0;
  auto dropping = [&](FakeServer& server) -> asio::awaitable<int> {
    ++runs;
    if (server.number == 1) throw tarnwick::IMAPError::connectionFailed("Connection closed before command completed");
    co_return 7;
  };
  spawn(session->withServer(true, dropping), "retry");
  io.run();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"connect 1", "login me pw", "disconnect 1", "connect 2", "login me pw",
                                           "retry ok"}));

  log.clear();
  io.restart();
  auto alwaysDropping = [](FakeServer&) -> asio::awaitable<int> {
    throw tarnwick::IMAPError::connectionFailed("Server terminated connection: going away");
  };
  spawn(session->withServer(false, alwaysDropping), "once");
  io.run();
  EXPECT_EQ(log, (std::vector<std::string>{
                     "disconnect 2", "once failed: Connection failed: Server terminated connection: going away"}));
  EXPECT_EQ(session->currentServer(), nullptr);
}

TEST_F(IMAPSessionTest, OtherErrorsKeepTheServer) {
  spawn(session->withServer(true, step("a", "NO mailbox does not exist")), "a");
  spawn(session->withServer(true, step("b")), "b");
  io.run();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "login me pw"), 1);
}

TEST_F(IMAPSessionTest, CredentialFailuresReachEveryCallerUntilTheyStop) {
  credential = []() -> LoginCredential { throw SyncError::missingPassword("me@example.test"); };
  spawn(session->withServer(true, step("a")), "a");
  spawn(session->withServer(true, step("b")), "b");
  io.run();
  EXPECT_EQ(std::count(log.begin(), log.end(), "a failed: No password in the Keychain for me@example.test"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "b failed: No password in the Keychain for me@example.test"), 1);
  EXPECT_EQ(session->currentServer(), nullptr);

  credential = [] { return LoginCredential::password("me", "right"); };
  io.restart();
  spawn(session->withServer(true, step("c")), "c");
  io.run();
  EXPECT_EQ(log.back(), "c ok");
}

TEST_F(IMAPSessionTest, CloseMakesTheNextOperationLogInAgain) {
  spawn(session->withServer(true, step("a")), "a");
  io.run();
  io.restart();
  spawn(session->close(), "close");
  spawn(session->withServer(true, step("b")), "b");
  io.run();
  EXPECT_EQ(std::count(log.begin(), log.end(), "login me pw"), 2);
  EXPECT_NE(std::find(log.begin(), log.end(), "disconnect 1"), log.end());
}

TEST_F(IMAPSessionTest, OAuthServersAskTheSourceForEveryNewToken) {
  int calls = 0;
  credential = [&] { return LoginCredential::xoauth2("me@example.test", "token" + std::to_string(++calls)); };
  spawn(session->withServer(true, step("a")), "a");
  io.run();
  EXPECT_EQ(log[1], "xoauth2 me@example.test token1");
  auto server = session->currentServer();
  ASSERT_TRUE(server && server->tokenProvider);
  std::string token;
  io.restart();
  asio::co_spawn(io, server->tokenProvider(), [&](std::exception_ptr, std::string t) { token = t; });
  io.run();
  EXPECT_EQ(token, "token2");
}

TEST(IMAPSessionCredentialSource, TheResolverRunsOnThePoolAndTheSessionLogsIn) {
  asio::io_context io;
  asio::thread_pool pool(1);
  auto secrets = std::make_shared<MemorySecrets>();
  auto resolver = std::make_shared<CredentialResolver>(CredentialStore::accounts(secrets), HTTPSession());
  Account account;
  account.email = "me@example.test";
  account.username = "me";
  account.imapHost = "imap.example.test";
  account.imapPort = 143;
  account.imapSecurity = ConnectionSecurity::startTLS;
  CredentialStore::accounts(secrets).save("pw", account.credentialKey());

  std::vector<std::string> log;
  std::thread::id resolvedOn;
  auto login = IMAPSessionLogin::forAccount(account, blockingCredentialSource(
                                                         [&, resolver, account] {
                                                           resolvedOn = std::this_thread::get_id();
                                                           return resolver->credential(account);
                                                         },
                                                         pool.get_executor()));
  EXPECT_EQ(login.security, MailTransportSecurity::startTLS);
  EXPECT_EQ(login.port, 143);
  auto session = IMAPSession<FakeServer>::make(io.get_executor(), login, [&](const IMAPServerSettings& settings) {
    EXPECT_EQ(settings.host, "imap.example.test");
    return std::make_shared<FakeServer>(&log, 1);
  });
  bool done = false;
  asio::co_spawn(io, session->withServer(true, [](FakeServer&) -> asio::awaitable<int> { co_return 1; }),
                 [&](std::exception_ptr error, int) {
                   EXPECT_FALSE(error);
                   done = true;
                 });
  io.run();
  pool.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(log, (std::vector<std::string>{"connect 1", "login me pw"}));
  EXPECT_NE(resolvedOn, std::this_thread::get_id());
}

// Callers on the threads of a pool: every operation still takes its turn on the session's strand,
// so none overlaps another and the session logs in once.
TEST(IMAPSessionThreads, OperationsFromManyThreadsRunOneAtATime) {
  asio::thread_pool pool(4);
  std::vector<std::string> log;  // written by the fake server, on the session's strand only
  auto session = IMAPSession<FakeServer>::make(
      pool.get_executor(),
      IMAPSessionLogin{"imap.example.test", 993, MailTransportSecurity::implicitTLS,
                       []() -> asio::awaitable<LoginCredential> { co_return LoginCredential::password("me", "pw"); }},
      [&log](const IMAPServerSettings&) { return std::make_shared<FakeServer>(&log, 1); });
  std::atomic<int> active{0};
  std::atomic<int> overlaps{0};
  auto operation = [&](FakeServer&) -> asio::awaitable<int> {
    if (++active > 1) ++overlaps;
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);  // let other threads try to get in
    --active;
    co_return 1;
  };
  std::vector<std::future<int>> results;
  for (int i = 0; i < 200; ++i) {
    auto work = [session, operation, i]() -> asio::awaitable<int> {
      auto running = session->withServer(i % 2 == 0, operation);
      co_return co_await std::move(running);
    };
    results.push_back(asio::co_spawn(pool, std::move(work), asio::use_future));
  }
  int total = 0;
  for (auto& result : results) total += result.get();
  pool.join();
  EXPECT_EQ(total, 200);
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "login me pw"), 1);
}

// Redialling is decided by the error's type and kind. A server's NO that names a folder "Closed
// deals", "Hosting" or "Geoffrey" (or quotes "connection", "timeout", "bye") keeps the server.
TEST(IMAPSessionConnectionErrors, DecidedByKindNotByText) {
  using tarnwick::IMAPError;
  auto e = [](auto error) { return std::make_exception_ptr(error); };
  const std::pair<std::exception_ptr, bool> cases[] = {
      {e(IMAPError::connectionFailed("Connection closed before command completed")), true},
      {e(IMAPError::connectionFailed("Server terminated connection: bye")), true},
      {e(IMAPError::timeout()), true},
      {e(tarnwick::net::ChannelError(tarnwick::net::ChannelError::Kind::ioOnClosedChannel, "closed")), true},
      {e(IMAPError::selectFailed("Select failed: NO Mailbox doesn't exist: Closed deals")), false},
      {e(IMAPError::commandFailed("NO [NONEXISTENT] Hosting: connection timeout, channel BYE")), false},
      {e(IMAPError::selectFailed("Select failed: NO Mailbox doesn't exist: Geoffrey")), false},
      {e(IMAPError::loginFailed("NO [AUTHENTICATIONFAILED]")), false},
      {e(std::runtime_error("Connection reset")), false},
      {nullptr, false},
  };
  for (const auto& [error, expected] : cases) {
    std::string text = "<none>";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& x) {
      text = x.what();
    }
    EXPECT_EQ(isConnectionError(error), expected) << text;
  }
}

}  // namespace
}  // namespace quenvale
