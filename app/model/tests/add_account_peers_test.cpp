// The add-account flow against real servers on loopback: discovery reads the domain's
// configuration document from the test's own HTTPS server (DNS from the test's own server), the
// login test and the first sync talk to the suite's Dovecot and SMTP sink over TLS.
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "app/model/service_adapters.hpp"
#include "app/model/start/add_account_flow.hpp"
#include "app/model/tests/launch_fakes.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "core/accounts/imap_server_session.hpp"
#include "core/sync/tests/engine_support.hpp"
#include "testing/dns/dns_test_server.hpp"
#include "testing/https/https_server.hpp"
#include "testing/peers/peers.hpp"

namespace kestovar::testing {
namespace {

using quenvale::engine_testing::HeldIdleClock;
using quenvale::engine_testing::Maildir;
using Step = AddAccountFlow::Step;

// Pool users of this suite.
constexpr int addedUser = 197, refusedUser = 198;

// Used for the login test and for the engine's own connections alike. The suite's CA file goes in
// as the trust anchor, because the loopback servers' certificates are checked against it.
std::shared_ptr<tarnwick::IMAPServer> trustedIMAP(const quenvale::IMAPServerSettings& settings) {
  return quenvale::makeIMAPServer(settings, quenvale::IMAPServerSurroundings{peers().caFile});
}

quenvale::SyncEngine::TrialServers trustedTrials() {
  quenvale::SyncEngine::TrialServers servers;
  servers.imap = trustedIMAP;
  servers.smtp = [](const quenvale::Account& account) {
    tarnwick::SMTPServerEnvironment environment;
    environment.trustAnchorsFile = peers().caFile;
    return std::make_shared<tarnwick::SMTPServer>(
        account.smtpHost, account.smtpPort, tarnwick::MailTransportSecurity::implicitTLS,
        tarnwick::MailCertificateVerificationPolicy::fullVerification, tarnwick::MailTLSMinimumVersion::tlsv12, 1,
        tarnwick::SMTPSubmissionTimeouts::standard(), tarnwick::SMTPServer::defaultClientIdentity, environment);
  };
  return servers;
}

/// The login test the model runs before storing, on the engine's thread, trusting the suite's CA.
class TrialLoginServer : public FakeMailServer {
 public:
  TrialLoginServer(MainContext& main, asio::any_io_executor executor)
      : FakeMailServer(main), executor_(std::move(executor)) {}
  // Both parameters are taken by value, so they live in this coroutine's frame until the trial on
  // the other executor has ended. The count goes up before the wait, so a refused login counts as
  // well, and its exception passes through to the caller.
  asio::awaitable<void> checkLogin(quenvale::Account account, std::string password) override {
    ++trials;
    co_await asio::co_spawn(executor_, quenvale::SyncEngine::testLogin(account, password, trustedTrials()),
                            asio::use_awaitable);
  }
  int trials = 0;

 private:
  asio::any_io_executor executor_;
};

std::string configuration(const PeerUser& user) {
  auto server = [&](const char* kind, const char* type, int port) {
    return std::string("<") + kind + " type=\"" + type + "\"><hostname>127.0.0.1</hostname><port>" +
           std::to_string(port) + "</port><socketType>SSL</socketType><username>" + user.user +
           "</username><authentication>password-cleartext</authentication></" + kind + ">";
  };
  return "<clientConfig version=\"1.1\"><emailProvider id=\"flow.example.test\"><domain>flow.example.test</domain>"
         "<displayName>Flow Mail</displayName><displayShortName>Flow</displayShortName>" +
         server("incomingServer", "imap", peers().imapsPort) + server("outgoingServer", "smtp", peers().smtpsPort) +
         "</emailProvider></clientConfig>";
}

class AddAccountPeersTest : public ModelTest {
 protected:
  // The engine and the model get credential stores over the same `secrets` and share one database.
  // A password that the flow saves through the model is therefore the one the engine finds when it
  // syncs.
  AddAccountPeersTest() {
    quenvale::SyncEngine::Environment environment;
    environment.executor = engineThread.io.get_executor();
    environment.blockingExecutor = blocking.get_executor();
    environment.serverFactory = trustedIMAP;
    environment.queue = std::make_shared<quenvale::engine_testing::RecordingQueue>();
    environment.trialServers = trustedTrials();
    environment.idleClock = idleClock;
    engine = quenvale::SyncEngine::make(
        db_, quenvale::CredentialStore::accounts(secrets), {}, []() -> asio::awaitable<void> { co_return; },
        std::move(environment));
    model().credentials = quenvale::CredentialStore::accounts(secrets);
    model().mailServer = server;
    model().setServices(std::make_shared<EngineSyncService>(engine, nullptr, db_), nullptr);
  }
  // The order matters. Accounts are forgotten while the engine and its thread still run, then the
  // model goes before the engine because its sync service was made with the engine. The idle clock
  // is released on the engine's thread, and the drain after it lets that work finish before the
  // pool is joined.
  ~AddAccountPeersTest() override {
    for (const auto& account : db_->accounts())
      if (account.id) runOn(model().executor(), engine->forget(*account.id));
    drain(engineThread);
    model_.reset();
    engine.reset();
    asio::post(engineThread.io, [clock = idleClock] { clock->release(); });
    drain(engineThread);
    blocking.join();
  }

  // Only the network surroundings of discovery are replaced. The three host names are routed to
  // the `web` server, and DNS questions go to `dns`, so the lookup itself is the real one.
  // `discover` is a plain call, so the coroutine does not suspend while it works.
  std::shared_ptr<AddAccountFlow> flow() {
    AddAccountFlow::Services services;
    services.discover = [this](std::string address) -> asio::awaitable<std::optional<quenvale::DiscoveredSettings>> {
      quenvale::HTTPSession::Options options;
      options.caFile = TestCertificates::shared().caFile.string();
      for (const char* host : {"flow.example.test", "autoconfig.flow.example.test", "ispdb.test"})
        options.connectTo.push_back(web.connectTo(host));
      quenvale::AccountDiscovery::Environment environment{quenvale::HTTPSession(options),
                                                          quenvale::DNSService({.servers = dns.serverAddress()}),
                                                          "https://ispdb.test/v1.1/",
                                                          {}};
      co_return quenvale::AccountDiscovery::discover(address, environment);
    };
    auto made = AddAccountFlow::make(model_, false, std::move(services));
    made->dismiss = [this] { ++dismissed; };
    return made;
  }

  // Reads the local database and not the server, so the count rises only after a sync has stored
  // messages.
  std::size_t inboxCount() {
    const auto rows = db_->messages(quenvale::MailboxScope::role(quenvale::MailboxRole::inbox), std::nullopt, false,
                                    false, std::nullopt, quenvale::MessageSort::date, false, {}, std::nullopt, -1);
    return rows.size();
  }

  // Declared before the engine and the login server, since `server` takes this thread's executor
  // in its initializer and both need the thread for as long as they live.
  ServiceThread engineThread;
  asio::thread_pool blocking{1};
  std::shared_ptr<HeldIdleClock> idleClock = std::make_shared<HeldIdleClock>();
  std::shared_ptr<quenvale::MemorySecrets> secrets = std::make_shared<quenvale::MemorySecrets>();
  std::shared_ptr<quenvale::SyncEngine> engine;
  std::shared_ptr<TrialLoginServer> server = std::make_shared<TrialLoginServer>(*main_, engineThread.io.get_executor());
  std::map<std::string, std::string> documents;
  // Declared after `documents`, so the server is destroyed before the map its handler reads. Only
  // one path on the bare domain is answered; the autoconfig host and the ISPDB host get 404. Fill
  // `documents` before submitting an address: a missing entry would be sent as 200 with an empty
  // body.
  HTTPSTestServer web{[this](const HTTPExchange& exchange) {
    if (exchange.host == "flow.example.test" && exchange.target == "/.well-known/autoconfig/mail/config-v1.1.xml")
      return HTTPReply{200, documents["flow.example.test"], "text/xml"};
    return HTTPReply{404, "", "text/plain"};
  }};
  DNSTestServer dns{R"({"records": []})"};
  int dismissed = 0;
};

TEST_F(AddAccountPeersTest, APlainAddressWithAPasswordIsAddedAfterItsServersWereShownAndSyncs) {
  const auto& user = peers().pool.at(addedUser);
  documents["flow.example.test"] = configuration(user);
  // Delivered before the account exists, so that the first sync has something to bring.
  Maildir(addedUser).deliver("", 1);

  auto f = flow();
  f->choose(AddAccountFlow::ProviderChoice::other);
  f->fullName = "Robin Quill";
  f->email = "robin@flow.example.test";
  f->password = user.password;
  run(f->submitAddress());
  ASSERT_EQ(f->step, Step::signIn) << f->error.value_or("");
  // The autoconfig host answered 404, so the settings can only have come from the well-known path
  // on the domain itself.
  EXPECT_EQ(f->settings->source, "provider (alternate)");
  EXPECT_EQ(f->username, user.user);
  EXPECT_EQ(f->imapPort, peers().imapsPort);
  // This is the document's short display name, not "Flow Mail"; the stored account takes the same
  // one.
  EXPECT_EQ(f->subtitle(), "Settings found for Flow.");
  // The servers are on 127.0.0.1, not at flow.example.test: nothing was sent to them yet.
  EXPECT_TRUE(f->serverCheckNote());
  EXPECT_TRUE(f->showServerSettings);
  EXPECT_EQ(server->trials, 0);
  EXPECT_TRUE(db_->accounts().empty());

  f->primary();  // the user looked at them and signs in
  // An error also ends the wait once the flow has stopped working, so a failed sign-in reaches the
  // next line and shows its text.
  runUntil([&] { return dismissed == 1 || (!f->isWorking && f->error); });
  ASSERT_FALSE(f->error) << *f->error;
  ASSERT_EQ(db_->accounts().size(), 1u);
  const auto account = db_->accounts()[0];
  EXPECT_EQ(account.email, "robin@flow.example.test");
  EXPECT_EQ(account.username, user.user);
  EXPECT_EQ(account.displayName, "Flow");
  EXPECT_EQ(account.fullName, "Robin Quill");
  EXPECT_EQ(quenvale::CredentialStore::accounts(secrets).secret(account.credentialKey()), user.password);
  // The first sync brings the inbox.
  runUntil([&] { return !model().isSyncing.peek(); });
  EXPECT_GE(inboxCount(), 1u);
  EXPECT_TRUE(model().accountIssues.peek().empty());
}

TEST_F(AddAccountPeersTest, ARefusedPasswordIsSaidOnTheSignInStepAndNothingIsStored) {
  const auto& user = peers().pool.at(refusedUser);
  documents["flow.example.test"] = configuration(user);
  auto f = flow();
  f->choose(AddAccountFlow::ProviderChoice::other);
  f->email = "refused@flow.example.test";
  // The configuration is valid and only the password is wrong, so discovery succeeds and the
  // failure comes from the login test.
  f->password = "not-the-password";
  run(f->submitAddress());
  ASSERT_EQ(f->step, Step::signIn) << f->error.value_or("");
  // Awaited directly instead of through `primary()`, so the outcome is settled when `run` returns.
  run(f->addWithPassword());
  EXPECT_EQ(f->error, "The incoming (IMAP) server rejected the user name or password.");
  EXPECT_EQ(f->step, Step::signIn);
  EXPECT_EQ(f->password, "not-the-password");
  EXPECT_FALSE(f->showsWebSignIn());
  EXPECT_EQ(server->trials, 1);
  EXPECT_TRUE(db_->accounts().empty());
  // Looks under the key the account would have had, to show that no secret was left behind by the
  // failed attempt.
  EXPECT_FALSE(quenvale::CredentialStore::accounts(secrets).secret(f->accountWithPassword().credentialKey()));
  EXPECT_EQ(dismissed, 0);
}

}  // namespace
}  // namespace kestovar::testing
