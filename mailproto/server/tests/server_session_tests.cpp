// IMAPServer's session against the test Dovecot: the ways of logging in, one shared
// re-authentication after a lost session, credentials kept out of the wire log, ID and ENABLE,
// capability gates that send nothing, and named connections sharing the authentication.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>

#include "mailproto/server/tests/server_test_support.hpp"

namespace tarnwick::testing {
namespace {

using kestovar::testing::peers;

std::size_t countLines(const CapturingLogHandler& log, std::string_view label, std::string_view text) {
  const auto lines = log.lines();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(label) != std::string::npos && line.find(text) != std::string::npos;
  }));
}

std::size_t outboundLines(const CapturingLogHandler& log) {
  return countLines(log, "com.fenmorrow.Tarnwick.IMAP_OUT", "");
}

struct LoginWay {
  const char* name;
  int user;                 // index into the peers' pool
  const char* wireCommand;  // what the wire log shows of the exchange
  std::function<asio::awaitable<void>(IMAPServer&, const kestovar::testing::PeerUser&)> login;
};

void PrintTo(const LoginWay& way, std::ostream* out) { *out << way.name; }

class IMAPServerLogin : public ::testing::TestWithParam<LoginWay> {};

const char* const kRestoring = "Primary connection not authenticated; re-authenticating before command";

// Each way of logging in stores an authentication from which a lost session is restored once for
// every operation waiting on it; the wire log never shows the secret.
TEST_P(IMAPServerLogin, StoresTheAuthenticationAndRestoresALostSessionOnce) {
  const LoginWay& way = GetParam();
  const auto& user = peers().pool.at(way.user);
  auto made = dovecotServer();
  IMAPServer& server = *made.server;
  TaskThread tasks;
  tasks.run([&]() -> asio::awaitable<void> {
    co_await server.connect();
    EXPECT_TRUE(server.isConnected());
    co_await way.login(server, user);
    EXPECT_TRUE(server.primaryConnection()->isSessionAuthenticated());
    EXPECT_TRUE(server.authentication());
    EXPECT_TRUE(server.namespaces());

    co_await server.disconnect();
    EXPECT_FALSE(server.isConnected());
    EXPECT_FALSE(server.namespaces());
    co_await server.connect();
    EXPECT_FALSE(server.primaryConnection()->isSessionAuthenticated());
  }());
  const std::size_t exchangesBefore = countLines(*made.log, "IMAP_OUT", way.wireCommand);
  const std::size_t restoresBefore = countLines(*made.log, "com.fenmorrow.Tarnwick.IMAPServer: ", kRestoring);
  // Two operations find the session gone at the same time: one exchange serves both.
  const auto status = [&]() -> asio::awaitable<void> {
    const std::string inbox = "INBOX";
    (void)co_await server.mailboxStatus(inbox);
  };
  const auto namespaces = [&]() -> asio::awaitable<void> { (void)co_await server.fetchNamespaces(); };
  auto first = spawnTaskFuture(tasks.executor(), status());
  auto second = spawnTaskFuture(tasks.executor(), namespaces());
  first.get();
  second.get();
  EXPECT_EQ(countLines(*made.log, "IMAP_OUT", way.wireCommand), exchangesBefore + 1);
  EXPECT_EQ(countLines(*made.log, "com.fenmorrow.Tarnwick.IMAPServer: ", kRestoring), restoresBefore + 1);
  EXPECT_TRUE(made.log->contains("[credentials redacted]"));
  for (const auto& line : made.log->lines()) {
    EXPECT_EQ(line.find(user.password), std::string::npos) << line;
    EXPECT_EQ(line.find(user.token), std::string::npos) << line;
  }
  tasks.run(server.logout());
  EXPECT_FALSE(server.isConnected());
}

INSTANTIATE_TEST_SUITE_P(
    IMAPServerWays, IMAPServerLogin,
    ::testing::Values(LoginWay{"login", 48, "LOGIN",
                               [](IMAPServer& s, const kestovar::testing::PeerUser& u) {
                                 return s.login(u.user, u.password);
                               }},
                      LoginWay{"plain", 49, "AUTHENTICATE",
                               [](IMAPServer& s, const kestovar::testing::PeerUser& u) {
                                 return s.authenticatePlain(u.user, u.password);
                               }},
                      LoginWay{"xoauth2", 50, "AUTHENTICATE",
                               [](IMAPServer& s, const kestovar::testing::PeerUser& u) {
                                 return s.authenticateXOAUTH2(u.user, u.token);
                               }},
                      LoginWay{"xoauth2Provider", 51, "AUTHENTICATE",
                               [](IMAPServer& s, const kestovar::testing::PeerUser& u) -> asio::awaitable<void> {
                                 const std::string token = u.token;
                                 s.setXOAUTH2AccessTokenProvider(
                                     u.user, [token]() -> asio::awaitable<std::string> { co_return token; });
                                 // Nothing is sent until an operation needs the session.
                                 EXPECT_FALSE(s.primaryConnection()->isSessionAuthenticated());
                                 (void)co_await s.fetchNamespaces();
                               }}),
    [](const ::testing::TestParamInfo<LoginWay>& info) { return std::string(info.param.name); });

TEST(IMAPServerSession, AFailedLoginKeepsTheEarlierAuthentication) {
  const auto& user = peers().pool.at(52);
  auto made = dovecotServer();
  IMAPServer& server = *made.server;
  TaskThread tasks;
  tasks.run([&]() -> asio::awaitable<void> {
    co_await server.connect();
    co_await server.login(user.user, user.password);
    const std::string wrong = "not-the-password";
    std::exception_ptr refused;
    try {
      co_await server.login(user.user, wrong);
    } catch (...) {
      refused = std::current_exception();
    }
    EXPECT_TRUE(refused);
    const auto stored = server.authentication();
    EXPECT_EQ(std::get<IMAPServer::AuthenticationMethod::Login>(stored->method.value).password, user.password);
    co_await server.disconnect();
    co_await server.connect();
    const auto namespaces = co_await server.fetchNamespaces();
    EXPECT_FALSE(namespaces.personal.empty());
    co_await server.disconnect();
  }());
}

TEST(IMAPServerSession, IdentificationEnableAndCapabilityGatesThatSendNothing) {
  const auto& user = peers().pool.at(53);
  auto made = dovecotServer();
  IMAPServer& server = *made.server;
  TaskThread tasks;
  Identification client;
  client.name = "Pelwyn";
  client.version = "1.0";
  server.setClientIdentification(client);
  tasks.run([&]() -> asio::awaitable<void> {
    co_await server.connect();
    co_await server.login(user.user, user.password);
    EXPECT_TRUE(made.log->contains("ID ("));  // the login sent ID with the identification
    const auto serverIdentity = co_await server.id(client);
    EXPECT_TRUE(serverIdentity.name);
    const std::vector<Capability> condstore{"CONDSTORE"};
    const auto enabled = co_await server.enable(condstore);
    EXPECT_EQ(enabled, condstore);
  }());
  // (enable with no capability is refused by the command's validation)
  EXPECT_EQ(failureText([&] { tasks.run(server.enable({})); }),
            "Invalid argument: At least one capability must be requested");
  EXPECT_EQ(failureText([&] { tasks.run(server.enable({"BAD ATOM"})); }),
            "Invalid argument: Capabilities must be nonempty ASCII IMAP atoms");

  // A server that advertises only IMAP4rev1: each gate fails before anything is sent.
  server.primaryConnection()->setCapabilities({"IMAP4rev1"});
  const std::optional<MessageIdentifierSet<UID>> everything;
  struct Gate {
    const char* text;
    std::function<void()> call;
  };
  const std::vector<Gate> gates{
      {"Command not supported: ID command not supported by server", [&] { tasks.run(server.id(client)); }},
      {"Command not supported: ENABLE command not supported by server",
       [&] { tasks.run(server.enable({"CONDSTORE"})); }},
      {"Command not supported: UNSELECT command not supported by server", [&] { tasks.run(server.unselectMailbox()); }},
      {"Command not supported: QUOTA command not supported by server", [&] { tasks.run(server.getQuota("")); }},
      {"Command not supported: QUOTA command not supported by server",
       [&] { tasks.run(server.getQuotaRoot(std::nullopt)); }},
      {"Command not supported: UID EXPUNGE command not supported by server",
       [&] { tasks.run(server.expunge(MessageIdentifierSet<UID>(UID(1)))); }},
      {"Command not supported: QRESYNC not supported by server",
       [&] {
         tasks.run(
             [&]() -> asio::awaitable<void> { (void)co_await server.selectMailbox("INBOX", UIDValidity(1), 1); }());
       }},
      {"Command not supported: MOVE command not supported by server",
       [&] { tasks.run(server.move(MessageIdentifierSet<UID>(UID(1)), "Archive", MoveFallback::disabled)); }},
      {"Command not supported: WITHIN extension not supported by server (required for OLDER/YOUNGER search)",
       [&] { tasks.run(server.search<UID>(everything, {SearchCriteria::younger(3600)})); }},
      {"Command not supported: SORT command not supported by server",
       [&] {
         tasks.run(server.search<UID>(everything, {SearchCriteria::all()}, {{SearchSortKey::subject, false}}, "UTF-8"));
       }},
      {"Command not supported: DISPLAY sort requires SORT=DISPLAY capability",
       [&] {
         tasks.run(
             server.search<UID>(everything, {SearchCriteria::all()}, {{SearchSortKey::displayFrom, false}}, "UTF-8"));
       }},
  };
  for (const Gate& gate : gates) {
    const std::size_t sentBefore = outboundLines(*made.log);
    EXPECT_EQ(failureText(gate.call), gate.text);
    EXPECT_EQ(outboundLines(*made.log), sentBefore) << gate.text;
  }
  tasks.run(server.disconnect());
}

// The session is lost under the server (the channel closes); the next operation restores it with
// the identification set after the login.
TEST(IMAPServerSession, ALostChannelIsRestoredWithTheLatestIdentification) {
  const auto& user = peers().pool.at(53);
  auto made = dovecotServer();
  IMAPServer& server = *made.server;
  TaskThread tasks;
  tasks.run([&]() -> asio::awaitable<void> {
    co_await server.connect();
    co_await server.login(user.user, user.password);
  }());
  Identification later;
  later.name = "LaterName";
  server.setClientIdentification(later);
  EXPECT_EQ(server.authentication()->identification->name, std::optional<std::string>("LaterName"));
  server.primaryConnection()->currentChannel()->close().blockingWait();
  EXPECT_FALSE(server.isConnected());
  const auto namespaces = tasks.run(server.fetchNamespaces());
  EXPECT_FALSE(namespaces.personal.empty());
  EXPECT_TRUE(server.isConnected());
  EXPECT_TRUE(made.log->contains("LaterName"));
  tasks.run(server.logout());
}

TEST(IMAPServerSession, InternalDateUsesTheCurrentTimeZone) {
  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  setenv("TZ", "Etc/GMT+1", 1);  // one hour behind GMT
  tzset();
  const auto date = IMAPServer::internalDate(std::chrono::system_clock::from_time_t(1000000000));
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_TRUE(date);
  EXPECT_EQ(date->zoneMinutes, -60);
  EXPECT_EQ(date->toWire(), "\" 9-Sep-2001 00:46:40 -0100\"");
}

TEST(IMAPServerSession, OlderInitialiserChoosesTheTransportFromUseTLSAndPort) {
  struct Row {
    std::optional<bool> useTLS;
    int port;
    MailTransportSecurity expected;
  };
  for (const Row& row :
       {Row{std::nullopt, 993, MailTransportSecurity::automatic},
        Row{std::nullopt, 143, MailTransportSecurity::automatic}, Row{false, 993, MailTransportSecurity::plainText},
        Row{true, 143, MailTransportSecurity::startTLS}, Row{true, 993, MailTransportSecurity::implicitTLS}}) {
    EXPECT_EQ(IMAPServer::transportSecurityFor(row.port, row.useTLS), row.expected) << row.port;
  }
  const auto server = IMAPServer::withTLSChoice("127.0.0.1", 143, true);
  EXPECT_EQ(server->transportSecurity(), MailTransportSecurity::startTLS);
  EXPECT_EQ(server->parserLimits().literalSizeLimit, 4096);
  EXPECT_EQ(server->primaryConnection()->connectionContext(), "[imap 127.0.0.1:143 role=primary conn=primary]");
}

// The last reference to a server may go inside one of its actor's own tasks: the actor's loop
// then finishes on state that is still there (ASan reports a use after free otherwise), and lets
// go of what was still queued once it has returned.
TEST(IMAPServerSession, TheLastReferenceDroppedInsideItsActorsTaskLeavesTheLoopItsState) {
  auto server = IMAPServer::withTLSChoice("127.0.0.1", 143, false);
  const auto executor = server->executor();
  std::promise<void> queuedLetGo;
  auto letGo = queuedLetGo.get_future();
  std::promise<void> ran;
  auto dropped = ran.get_future();
  // Queued behind the task that drops the server: never run, let go with the context. It is
  // queued from inside that task, while the context surely lives: from here, the task may already
  // have run and taken the context with it.
  auto queued = std::shared_ptr<void>(nullptr, [&queuedLetGo](void*) { queuedLetGo.set_value(); });
  asio::post(executor, [executor, held = std::move(server), queued = std::move(queued), &ran]() mutable {
    asio::post(executor, [queued = std::move(queued)] {});
    held.reset();
    ran.set_value();
  });
  dropped.get();
  letGo.get();
}

TEST(IMAPServerSession, AnOperationWithoutStoredAuthenticationSendsItsCommandAsItStands) {
  auto made = dovecotServer();
  IMAPServer& server = *made.server;
  TaskThread tasks;
  tasks.run(server.connect());
  // Not logged in: Dovecot refuses NAMESPACE, and nothing tried to log in first.
  EXPECT_FALSE(failureText([&] { tasks.run(server.fetchNamespaces()); }).empty());
  EXPECT_EQ(countLines(*made.log, "IMAP_OUT", "LOGIN"), 0u);
  tasks.run(server.disconnect());
}

TEST(IMAPServerNamedConnection, IdentityOfNames) {
  struct Row {
    std::string name;
    std::string safe;
    std::string id;
  };
  const std::string sixty(60, 'a');
  for (const Row& row :
       {Row{"Sync", "Sync", "named-Sync"}, Row{"Inbox / Archive!", "Inbox__Archive", "named-Inbox__Archive"},
        Row{"?!*", "connection", "named-connection"}, Row{"a b", "a_b", "named-a_b"}, Row{"a/b", "a_b", "named-a_b"},
        Row{"Über-Sync_2", "Über-Sync_2", "named-Über-Sync_2"},
        Row{sixty, std::string(48, 'a'), "named-" + std::string(24, 'a')}}) {
    const auto identity = IMAPServer::namedConnectionIdentity(row.name);
    EXPECT_EQ(identity.safeName, row.safe) << row.name;
    EXPECT_EQ(identity.connectionID, row.id) << row.name;
    EXPECT_EQ(identity.connectionRole, "named:" + row.safe) << row.name;
  }
}

TEST(IMAPServerNamedConnection, SharesTheServersAuthenticationAndIsMadeOncePerName) {
  const auto& user = peers().pool.at(54);
  auto made = dovecotServer();
  IMAPServer& server = *made.server;
  TaskThread tasks;
  EXPECT_EQ(failureText([&] { tasks.run(server.connection("  ")); }),
            "Invalid argument: Connection name must not be empty");
  EXPECT_EQ(failureText([&] { tasks.run(server.connection("Sync")); }),
            "Command failed: Authentication required before creating a named connection");
  tasks.run([&]() -> asio::awaitable<void> {
    co_await server.connect();
    co_await server.login(user.user, user.password);
  }());
  // Two first calls at once: one connection, one authentication, the same handle for both.
  const std::size_t loginsBefore = countLines(*made.log, "IMAP_OUT.named-Sync", "LOGIN");
  auto first = spawnTaskFuture(tasks.executor(), server.connection("  Sync  "));
  auto second = spawnTaskFuture(tasks.executor(), server.connection("Sync"));
  const auto a = first.get();
  const auto b = second.get();
  EXPECT_EQ(a, b);
  EXPECT_EQ(countLines(*made.log, "IMAP_OUT.named-Sync", "LOGIN"), loginsBefore + 1);
  EXPECT_TRUE(made.log->contains("[imap " + peers().host + ":" + std::to_string(peers().imapsPort) +
                                 " role=named:Sync conn=named-Sync]"));
  tasks.run([&]() -> asio::awaitable<void> {
    const auto selection = co_await a->selectMailbox("inbox");
    EXPECT_FALSE(selection.isReadOnly);
    // The handle restores its own session after its connection went down.
    co_await a->disconnect();
    co_await a->connect();
    const auto again = co_await a->examineMailbox("INBOX");
    EXPECT_TRUE(again.isReadOnly);
  }());
  tasks.run(server.disconnect());
  EXPECT_FALSE(a->connection()->isChannelActive());
  // After the server's disconnect a new handle of the same name is a new connection.
  tasks.run(server.connect());
  const auto c = tasks.run(server.connection("Sync"));
  EXPECT_NE(c, a);
  tasks.run(server.disconnect());
}

}  // namespace
}  // namespace tarnwick::testing
