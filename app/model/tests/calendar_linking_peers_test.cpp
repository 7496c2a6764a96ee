// Linking a mail account's calendars on Radicale over TLS, found through a DNS service record on
// loopback: the calendar server refuses the mail password, which the user is told about even in a
// quiet linking, with a way to give the calendar a password of its own; with that password kept
// beside the mail password the calendars are linked and listed for the account.

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "app/model/calendar/calendar_model.hpp"
#include "app/model/tests/calendar_fixture.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "app/model/tests/radicale_home.hpp"
#include "core/accounts/credential_store.hpp"
#include "core/calendars/local_calendar_backend.hpp"
#include "core/support/http_client.hpp"
#include "testing/dns/dns_test_server.hpp"
#include "testing/peers/peers.hpp"

namespace kestovar::testing {
namespace {

using kestovar::testing::peers;

constexpr int linkingUser = 154;  // test155: its Radicale home; the road uses it on Xandikos only

class CalendarLinking : public MainLoopTest {};

TEST_F(CalendarLinking, ARefusedMailPasswordAsksForTheCalendarsOwnAndThatPasswordLinksThem) {
  const PeerUser& user = peers().pool.at(linkingUser);
  DNSTestServer dns(radicaleServiceRecords());
  // The account's home holds a calendar (made on the first run, kept afterwards).
  const RadicaleHome home = radicaleHomeWithCalendar(user, "linked");
  const std::string& local = home.local;
  const auto& session = home.session;

  TemporaryFolder folder;
  auto db = quenvale::AppDatabase::inMemory();
  const quenvale::Account account = db->addAccount(
      quenvale::Account::make(std::nullopt, local + "@localhost", user.user, user.user, "", "", 993,
                              quenvale::ConnectionSecurity::tls, "localhost", 465, quenvale::ConnectionSecurity::tls,
                              quenvale::AuthType::password, quenvale::MailProvider::generic, quenvale::Date{}, false));
  const auto keychain = quenvale::CredentialStore::accounts(std::make_shared<quenvale::MemorySecrets>());
  keychain.save("not the password", account.credentialKey());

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
  model->accounts = {account};
  model->credentials = keychain;
  CalendarModel::Services services;
  services.calendar = std::make_shared<quenvale::SystemCalendarStore>(backend);
  services.calDAV = calDAV;
  services.userCalendar = options.calendar;
  auto calendar = CalendarModel::attach(model, services);
  auto run = [this](auto operation) { return runOnMain(*main_, glib_, std::move(operation)); };

  // Quiet, as when the account was just added: the refusal is shown all the same.
  run(calendar->addCalendars(account, true, false));
  ASSERT_TRUE(model->notice.peek());
  EXPECT_EQ(model->notice.peek()->kind, Notice::Kind::failure);
  EXPECT_EQ(model->notice.peek()->title, "Couldn't add the calendars of " + account.email);
  EXPECT_EQ(model->notice.peek()->actionTitle, "Enter Calendar Password\u2026");
  EXPECT_FALSE(calendar->calendarAccount(account.id));
  model->notice.peek()->action();
  ASSERT_TRUE(calendar->calendarPasswordAccount.peek());
  EXPECT_EQ(calendar->calendarPasswordAccount.peek()->id, account.id);

  // The prompt's password is kept under the account's calendar key and the linking runs again.
  model->notice = std::nullopt;
  calendar->saveCalendarPassword(user.password, account);
  runUntil([&] { return model->notice.peek().has_value(); });
  ASSERT_TRUE(model->notice.peek());
  EXPECT_EQ(model->notice.peek()->kind, Notice::Kind::success) << model->notice.peek()->message.value_or("");
  EXPECT_TRUE(model->notice.peek()->title.ends_with("added")) << model->notice.peek()->title;
  EXPECT_EQ(keychain.secret(quenvale::CalDAVService::calendarCredentialKey(account)), user.password);
  EXPECT_EQ(keychain.secret(account.credentialKey()), "not the password");
  EXPECT_FALSE(model->errorMessage.peek());
  run(calendar->reloadVisibleEventsNow());
  const auto linked = calendar->calendarAccount(account.id);
  ASSERT_TRUE(linked);
  EXPECT_FALSE(linked->calendars.empty());

  calendar.reset();
  model.reset();
}

}  // namespace
}  // namespace kestovar::testing
