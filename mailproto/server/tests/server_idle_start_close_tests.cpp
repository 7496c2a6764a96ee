// Closing an IDLE watch's connection while the watch is still being started, against the test
// Dovecot (user test112). A relay in front of Dovecot's plain-text listener holds back the reply
// the start is waiting for, so the close lands exactly at that step, whatever the machine's speed.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "mailproto/server/tests/idle_test_support.hpp"
#include "mailproto/server/tests/loopback_proxy.hpp"
#include "mailproto/server/tests/server_test_support.hpp"

namespace tarnwick::testing::idle_start_close {
namespace {

using kestovar::testing::peers;
using kestovar::testing::PeerUser;

const PeerUser& account() { return peers().pool.at(111); }  // test112

/// A server on the plain-text Dovecot listener, reached through `relay`. Its waits for the
/// greeting and the login are far longer than the hang guards below, so only a close can end them.
ServerUnderTest serverBehind(const LoopbackProxy& relay) {
  ServerUnderTest made;
  IMAPServer::Environment environment;
  environment.logHandler = made.log;
  environment.logLevel = LogLevel::debug;
  environment.greetingTimeoutSeconds = 3600;
  environment.authenticationTimeoutSeconds = 3600;
  made.server = std::make_unique<IMAPServer>(
      "127.0.0.1", relay.port(), MailTransportSecurity::plainText, MailCertificateVerificationPolicy::fullVerification,
      MailTLSMinimumVersion::tlsv12, 1, IMAPServer::defaultResponseBufferLimit, IMAPParserLimits{}, environment);
  return made;
}

asio::awaitable<void> signIn(IMAPServer& server) {
  co_await server.connect();
  co_await server.login(account().user, account().password);
}

asio::awaitable<std::shared_ptr<IMAPIdleSession>> startWatch(IMAPServer& server) {
  const std::string inbox = "INBOX";
  const IMAPIdleConfiguration standard = IMAPIdleConfiguration::standard();
  co_return std::make_shared<IMAPIdleSession>(co_await server.idle(inbox, standard));
}

enum class Close { serverDisconnect, connectionCut };

// Each row holds the reply to one step of the start and closes the connection under it. The start
// ends with the "connection closed" kind of error (never a time-out: the held reply never comes),
// nothing is left registered or open, and the next start on the same server works.
TEST(IMAPIdleStart, AClosedConnectionEndsAStartInProgress) {
  struct Row {
    const char* step;
    const char* heldAfter;  ///< the client text whose reply is held; empty: the greeting
    Close close;
  };
  const Row rows[] = {
      {"greeting", "", Close::serverDisconnect},       {"login", " LOGIN ", Close::serverDisconnect},
      {"select", " SELECT ", Close::serverDisconnect}, {"greeting", "", Close::connectionCut},
      {"login", " LOGIN ", Close::connectionCut},      {"select", " SELECT ", Close::connectionCut},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.step) + (row.close == Close::serverDisconnect ? ", server disconnect" : ", cut"));
    LoopbackProxy relay(peers().imapBasicPort, peers().imapBasicHost);
    auto made = serverBehind(relay);
    IMAPServer& server = *made.server;
    TaskThread tasks;
    tasks.run(signIn(server));

    relay.holdRepliesAfter(row.heldAfter);
    std::future<std::shared_ptr<IMAPIdleSession>> starting = spawnTaskFuture(tasks.executor(), startWatch(server));
    waitUntil([&] { return relay.holding() == 1; });
    EXPECT_EQ(server.idleConnectionCount(), 1u);
    if (row.close == Close::serverDisconnect) {
      tasks.run(server.disconnect());
    } else {
      relay.cutAll();
    }
    ASSERT_EQ(starting.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the start hangs";
    const std::exception_ptr failure = failureOf([&] { (void)starting.get(); });
    EXPECT_EQ(imapErrorKind(failure), IMAPError::Kind::connectionFailed) << errorDescription(failure);
    EXPECT_NE(errorDescription(failure).find("closed"), std::string::npos) << errorDescription(failure);
    EXPECT_EQ(server.idleConnectionCount(), 0u);
    if (row.close == Close::serverDisconnect) waitUntil([&] { return relay.open() == 0; });

    relay.release();
    tasks.run(server.disconnect());
    tasks.run(signIn(server));
    const std::shared_ptr<IMAPIdleSession> session = tasks.run(startWatch(server));
    EXPECT_EQ(server.idleConnectionCount(), 1u);
    tasks.run(session->done());
    EXPECT_EQ(server.idleConnectionCount(), 0u);
    tasks.run(server.disconnect());
    waitUntil([&] { return relay.open() == 0; });
  }
}

// The start has returned and the watch is sending its first IDLE, whose answer is held: the
// server's disconnect still ends the watch, and its events stream ends.
TEST(IMAPIdleStart, AServerDisconnectWhileTheFirstIdleIsSentEndsTheWatch) {
  LoopbackProxy relay(peers().imapBasicPort, peers().imapBasicHost);
  auto made = serverBehind(relay);
  IMAPServer& server = *made.server;
  TaskThread tasks;
  tasks.run(signIn(server));
  relay.holdRepliesAfter(" IDLE\r\n");
  const std::shared_ptr<IMAPIdleSession> session = tasks.run(startWatch(server));
  waitUntil([&] { return relay.holding() == 1; });
  tasks.run(server.disconnect());
  EXPECT_EQ(server.idleConnectionCount(), 0u);
  EXPECT_FALSE(nextWithin(session->events).has_value());
  tasks.run(session->done());
  waitUntil([&] { return relay.open() == 0; });
}

}  // namespace
}  // namespace tarnwick::testing::idle_start_close
