// Account setup against the loopback peers: twenty accounts of one domain found through its
// configuration document (served by the test's HTTPS server) and a loopback DNS server, looked up
// a few at a time, then added with their passwords after real logins to Dovecot and the SMTP
// sink over TLS; and a mail account's calendars on Radicale added from the add-calendar sheet.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/model/calendar/calendar_model.hpp"
#include "app/model/start/bulk_accounts.hpp"
#include "app/model/start/calendar_sheet.hpp"
#include "app/model/tests/calendar_fixture.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "app/model/tests/radicale_home.hpp"
#include "core/accounts/credential_store.hpp"
#include "core/accounts/secret_backend.hpp"
#include "core/calendars/local_calendar_backend.hpp"
#include "core/sync/sync_engine.hpp"
#include "mailproto/server/imap_server.hpp"
#include "mailproto/smtp/smtp_server.hpp"
#include "testing/dns/dns_test_server.hpp"
#include "testing/https/https_server.hpp"
#include "testing/peers/peers.hpp"

namespace kestovar::testing {
namespace account_setup_peers_test {

using kestovar::testing::peers;

// Indexes into the peers' user pool count from zero, one below the number in the user's name. The
// bulk test takes 175 to 194; 196 lies outside that range, so the two tests never share a user.
constexpr int firstBulkUser = 175;  // test176 .. test195
constexpr int bulkCount = 20;
constexpr int calendarUser = 196;

/// Logins as the add-account check makes them, over TLS to the peers: the test's mail host names
/// are reached at localhost, the name the peers' certificate carries.
class TLSLoginServer : public MailServerService {
 public:
  explicit TLSLoginServer(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  asio::awaitable<void> checkLogin(quenvale::Account account, std::string password) override {
    // Counted before the login is tried, so a refused one counts as well: twenty passwords with
    // one wrong still make twenty.
    logins.fetch_add(1);
    // The login runs on the network thread's executor while the caller waits. What it throws comes
    // out of this co_await, which is how a refused password reaches the row that asked.
    co_await asio::co_spawn(executor_, quenvale::SyncEngine::testLogin(account, password, servers()),
                            asio::use_awaitable);
  }
  asio::awaitable<void> checkLogin(quenvale::Account, quenvale::OAuthTokens) override {
    // With no co_return or co_await this is a plain function: it throws at the call itself, before
    // there is anything to await.
    throw std::runtime_error("no web sign-in here");
  }
  // From here on the calls finish at once and reach no server, so work started for a newly added
  // account cannot add to the login count.
  asio::awaitable<void> syncAfterCurrent(quenvale::Account) override { co_return; }
  asio::awaitable<void> updatePassword(std::string, quenvale::Account) override { co_return; }
  asio::awaitable<void> updateTokens(quenvale::OAuthTokens, quenvale::Account) override { co_return; }
  asio::awaitable<bool> backfill(quenvale::Account, std::int64_t) override { co_return false; }
  asio::awaitable<void> send(quenvale::OutgoingMessage) override { co_return; }
  asio::awaitable<std::optional<std::int64_t>> saveDraft(quenvale::OutgoingMessage,
                                                         std::optional<std::int64_t>) override {
    co_return std::nullopt;
  }
  asio::awaitable<void> deleteDraft(std::int64_t, std::int64_t) override { co_return; }
  asio::awaitable<void> syncMailboxNow(quenvale::Mailbox, quenvale::Account) override { co_return; }

  std::atomic<int> logins{0};

 private:
  // The servers a trial login connects to. The host from the settings is only compared and then
  // replaced by localhost, while the port is passed on, so a login succeeds only if the ports in
  // the configuration document came through the look-up intact.
  static quenvale::SyncEngine::TrialServers servers() {
    quenvale::SyncEngine::TrialServers made;
    made.imap = [](const quenvale::IMAPServerSettings& settings) {
      // EXPECT rather than ASSERT: ASSERT returns without a value, which does not compile in a
      // lambda that returns a server.
      EXPECT_EQ(settings.host, "imap.example.test");
      tarnwick::IMAPServerEnvironment environment;
      environment.trustAnchorsFile = peers().caFile;
      return std::make_shared<tarnwick::IMAPServer>(
          "localhost", static_cast<int>(settings.port), tarnwick::MailTransportSecurity::implicitTLS,
          tarnwick::MailCertificateVerificationPolicy::fullVerification, tarnwick::MailTLSMinimumVersion::tlsv12, 1,
          tarnwick::IMAPServer::defaultResponseBufferLimit, tarnwick::IMAPParserLimits{}, environment);
    };
    made.smtp = [](const quenvale::Account& account) {
      EXPECT_EQ(account.smtpHost, "smtp.example.test");
      tarnwick::SMTPServerEnvironment environment;
      environment.trustAnchorsFile = peers().caFile;
      return std::make_shared<tarnwick::SMTPServer>(
          "localhost", account.smtpPort, tarnwick::MailTransportSecurity::implicitTLS,
          tarnwick::MailCertificateVerificationPolicy::fullVerification, tarnwick::MailTLSMinimumVersion::tlsv12, 1,
          tarnwick::SMTPSubmissionTimeouts::standard(), tarnwick::SMTPServer::defaultClientIdentity, environment);
    };
    return made;
  }

  asio::any_io_executor executor_;
};

std::string configurationDocument() {
  // Builds one server element; kind names both the opening and the closing tag. The user name is
  // the format's placeholder for the whole address, so one document serves all twenty accounts.
  auto server = [](const char* kind, const char* type, const char* host, int port) {
    return std::string("<") + kind + " type=\"" + type + "\"><hostname>" + host + "</hostname><port>" +
           std::to_string(port) +
           "</port><socketType>SSL</socketType><username>%EMAILADDRESS%</username>"
           "<authentication>password-cleartext</authentication></" +
           kind + ">";
  };
  // The short name, "Example Test", is the one the test later expects as the server summary and as
  // each account's display name; the longer name must not turn up there.
  return "<clientConfig><emailProvider id=\"example.test\"><domain>example.test</domain>"
         "<displayName>Example Test Mail</displayName><displayShortName>Example Test</displayShortName>" +
         server("incomingServer", "imap", "imap.example.test", peers().imapsPort) +
         server("outgoingServer", "smtp", "smtp.example.test", peers().smtpsPort) + "</emailProvider></clientConfig>";
}

class AccountSetupPeers : public MainLoopTest {};

TEST_F(AccountSetupPeers, TwentyAccountsAreLookedUpFourAtATimeAndAddedAfterRealLogins) {
  HTTPSTestServer web([](const HTTPExchange& exchange) {
    std::string host = exchange.host;
    // Host names compare without regard to case. The cast to unsigned char is needed because
    // tolower is undefined for negative char values.
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    HTTPReply reply;
    reply.contentType = "text/xml";
    // Requests for ispdb.test arrive at this server too but get 404, so the settings can only come
    // from the domain's own hosts. That is what the later check that no row awaits acceptance
    // relies on.
    if ((host == "autoconfig.example.test" || host == "example.test") &&
        exchange.target.find("config-v1.1.xml") != std::string::npos)
      reply.body = configurationDocument();
    else
      reply.status = 404;
    return reply;
  });
  DNSTestServer dns(R"({"records": [
      {"name": "imap.example.test", "type": "A", "address": "127.0.0.1"},
      {"name": "smtp.example.test", "type": "A", "address": "127.0.0.1"}]})");
  quenvale::HTTPSession::Options options;
  options.caFile = TestCertificates::shared().caFile.string();
  // Connections for these three names go to the test server, while the handler still sees the name
  // that was asked for in exchange.host.
  for (const char* host : {"example.test", "autoconfig.example.test", "ispdb.test"})
    options.connectTo.push_back(web.connectTo(host));
  quenvale::DNSService::Options dnsOptions;
  dnsOptions.servers = dns.serverAddress();
  quenvale::AccountDiscovery::Environment discovery{
      quenvale::HTTPSession(options), quenvale::DNSService(dnsOptions), "https://ispdb.test/v1.1/", {}};

  // Every look-up counted while it runs; each holds on a moment so that they overlap.
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  std::atomic<int> lookUps{0};
  BulkAccounts::Services services;
  services.discover = [&](const std::string& email) {
    // fetch_add gives the count before this look-up, so one is added to include it.
    const int now = running.fetch_add(1) + 1;
    int seen = mostAtOnce.load();
    // Raises the maximum without ever lowering it. If look-ups 3 and 4 both read 2 and 4 is stored
    // first, the exchange for 3 fails, reloads seen as 4 and the loop ends.
    while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
    }
    lookUps.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto found = quenvale::AccountDiscovery::discover(email, discovery);
    running.fetch_sub(1);
    return found;
  };

  // Twelve threads, well above four, so that the limit measured below is the one BulkAccounts
  // keeps. With a pool of four the count would stop at four even if nothing limited it.
  asio::thread_pool background(12);
  ServiceThread network;
  auto db = quenvale::AppDatabase::inMemory();
  AppModel::Environment env;
  env.main = main_.get();
  env.clock = std::make_shared<FakeClock>(*main_, std::chrono::system_clock::now());
  env.settings = Settings::inMemory();
  env.background = background.get_executor();
  auto model = AppModel::create(db, env);
  auto secrets = std::make_shared<quenvale::MemorySecrets>();
  model->credentials = quenvale::CredentialStore::accounts(secrets);
  auto server = std::make_shared<TLSLoginServer>(network.io.get_executor());
  model->mailServer = server;
  auto bulk = BulkAccounts::make(model, services);
  auto run = [this](auto operation) { return runOnMain(*main_, glib_, std::move(operation)); };

  std::string text;
  // Each line has a word before the address and a comma after it. Listing must pick out just the
  // address, as exactly twenty rows are expected.
  for (int i = 0; i < bulkCount; ++i) text += "Test " + peers().pool.at(firstBulkUser + i).user + ",\n";
  bulk->text = text;
  run(bulk->listAddresses());
  EXPECT_EQ(lookUps.load(), bulkCount);
  EXPECT_EQ(mostAtOnce.load(), static_cast<int>(bulkLookUpsAtOnce)) << "the look-ups overlap, never more than four";
  ASSERT_EQ(bulk->rows.peek().size(), static_cast<std::size_t>(bulkCount));
  for (const auto& row : bulk->rows.peek()) {
    ASSERT_EQ(row.state, BulkAccounts::Row::State::ready) << row.email << ": " << row.failure;
    EXPECT_EQ(serverSummary(*row.settings, row.email), "Example Test");
    EXPECT_FALSE(bulk->awaitsAcceptance(row)) << "the domain's own servers";
  }

  // One password is wrong: that row fails with the server's answer and keeps its password.
  const auto& rows = bulk->rows.peek();
  // Passwords are paired with rows by position, so row i has to belong to user firstBulkUser + i:
  // listing must keep the order of the text. Row 3 is pool index 178, test179.
  for (int i = 0; i < bulkCount; ++i)
    bulk->setPassword(rows[i].id, i == 3 ? "not the password" : peers().pool.at(firstBulkUser + i).password);
  run(bulk->addAllWithPasswords());
  // Exactly one login for each password: the refused one is not tried again by itself, and its
  // failure does not stop the rows after it.
  EXPECT_EQ(server->logins.load(), bulkCount);
  EXPECT_EQ(bulk->addedCount(), static_cast<std::size_t>(bulkCount - 1));
  const auto& refused = bulk->rows.peek()[3];
  EXPECT_EQ(refused.state, BulkAccounts::Row::State::failed);
  EXPECT_FALSE(refused.failure.empty());
  EXPECT_EQ(refused.password, "not the password");
  bulk->setPassword(refused.id, peers().pool.at(firstBulkUser + 3).password);
  // Adds this one row again with the right password, which takes the count from 19 to 20.
  run(bulk->addWithPassword(refused.id));
  EXPECT_EQ(bulk->addedCount(), static_cast<std::size_t>(bulkCount));

  const auto stored = db->accounts();
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(bulkCount));
  for (int i = 0; i < bulkCount; ++i) {
    const auto& user = peers().pool.at(firstBulkUser + i);
    // The account is stored under the configured host name; localhost was used only for the
    // connection. Finding each one by address and checking its own secret would show passwords
    // swapped between rows, and that row 3 kept the corrected one.
    auto account = db->existingAccount(user.user, "imap.example.test");
    ASSERT_TRUE(account) << user.user;
    EXPECT_EQ(account->imapSecurity, quenvale::ConnectionSecurity::tls);
    EXPECT_EQ(account->displayName, "Example Test");
    EXPECT_EQ(model->credentials->secret(account->credentialKey()), user.password);
  }
  EXPECT_EQ(model->accounts.peek().size(), static_cast<std::size_t>(bulkCount));

  // Listing the same addresses again gives no row: they are all in Pelwyn now.
  auto again = BulkAccounts::make(model, services);
  again->text = text;
  run(again->listAddresses());
  EXPECT_TRUE(again->rows.peek().empty());
  EXPECT_TRUE(again->note.peek() && again->note.peek()->starts_with("Already in Pelwyn: "));

  // The order matters. The owners go first, then the main loop runs what is queued. Joining the
  // pool waits for background work that may still post to the main thread, so the loop runs once
  // more afterwards.
  bulk.reset();
  again.reset();
  model.reset();
  runUntilIdle();
  background.join();
  runUntilIdle();
}

TEST_F(AccountSetupPeers, TheSheetAddsAMailAccountsCalendarsOnRadicale) {
  const PeerUser& user = peers().pool.at(calendarUser);
  DNSTestServer dns(radicaleServiceRecords());
  // The account's home holds a calendar (made on the first run, kept afterwards).
  const RadicaleHome home = radicaleHomeWithCalendar(user, "sheet");
  // References into home, which therefore has to stay alive until the end of the test.
  const std::string& local = home.local;
  const auto& session = home.session;

  // Declared before the calendar backend, so it is destroyed after the backend whose database file
  // lies in it.
  TemporaryFolder folder;
  auto db = quenvale::AppDatabase::inMemory();
  // No id is given here. The returned account carries the one from the store, by which the
  // calendar link is found below.
  const quenvale::Account account = db->addAccount(
      quenvale::Account::make(std::nullopt, local + "@localhost", user.user, "Sheet Test", "", "", 993,
                              quenvale::ConnectionSecurity::tls, "localhost", 465, quenvale::ConnectionSecurity::tls,
                              quenvale::AuthType::password, quenvale::MailProvider::generic, quenvale::Date{}, false));
  const auto keychain = quenvale::CredentialStore::accounts(std::make_shared<quenvale::MemorySecrets>());
  // Saved under the account's own key, by which the CalDAV service asks for the password through
  // the lambda it is given below.
  keychain.save(user.password, account.credentialKey());

  // Declared before the service that works on its executor, so it outlives it.
  ServiceThread serviceThread;
  quenvale::CalDAVService::Options options;
  options.calendar = quenvale::Calendar{quenvale::TimeZone::utc(), 2};
  quenvale::DNSService::Options dnsOptions;
  dnsOptions.servers = dns.serverAddress();
  options.discovery.dns = quenvale::DNSService(dnsOptions);
  auto calDAV = std::make_shared<quenvale::CalDAVService>(
      db, [keychain](const std::string& key) { return keychain.secret(key); }, session, serviceThread.io.get_executor(),
      options);
  auto backend = std::make_shared<quenvale::LocalCalendarBackend>(folder.path / "calendars.sqlite");
  AppModel::Environment env;
  env.main = main_.get();
  env.clock = std::make_shared<FakeClock>(*main_, quenvale::Date{std::chrono::seconds(1'799'744'400)});
  env.settings = Settings::inMemory();
  auto model = AppModel::create(db, env);
  // The sheet's rows are built from the model, so the account is put there before they are asked
  // for. It must be the stored one, with its id.
  model->accounts = {account};
  model->credentials = keychain;
  CalendarModel::Services services;
  services.calendar = std::make_shared<quenvale::SystemCalendarStore>(backend);
  services.calDAV = calDAV;
  services.userCalendar = options.calendar;
  auto calendar = CalendarModel::attach(model, services);

  auto rows = calendarSheetRows(*model);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].added);

  // The sheet's button starts the work and is done with it; the outcome comes as a notice.
  addCalendarsFromSheet(*model, rows[0].account);
  EXPECT_FALSE(model->notice.peek());
  runUntil([&] { return model->notice.peek().has_value(); });
  EXPECT_EQ(model->notice.peek()->kind, Notice::Kind::success) << model->notice.peek()->message.value_or("");
  EXPECT_TRUE(model->notice.peek()->title.ends_with("added")) << model->notice.peek()->title;
  EXPECT_EQ(model->notice.peek()->message.value_or(""), "From " + account.email + ". They're under All Calendars.");
  // Waited for separately, since the notice alone does not show that the link is in the model.
  // Asking for the rows too early could still find the account not added.
  runUntil([&] { return model->calendarLinks.peek().contains(*account.id); });
  rows = calendarSheetRows(*model);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].added);
  const auto linked = calendar->calendarAccount(account.id);
  ASSERT_TRUE(linked);
  EXPECT_FALSE(linked->calendars.empty());

  // The calendar model is attached to the model, so it is let go first; the service thread is
  // drained once both are released here.
  calendar.reset();
  model.reset();
  drain(serviceThread);
}

}  // namespace account_setup_peers_test
}  // namespace kestovar::testing
