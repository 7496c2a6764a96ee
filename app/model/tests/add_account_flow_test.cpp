// The add-account sheet's flow without widgets: over a real store and state object, with the
// lookup, the web sign-in and the mail servers' login check played by the test.
#include "app/model/start/add_account_flow.hpp"

#include "app/model/tests/launch_fakes.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "core/accounts/secret_backend.hpp"

namespace kestovar::testing {
namespace {

using Choice = AddAccountFlow::ProviderChoice;
using Step = AddAccountFlow::Step;
using quenvale::ConnectionSecurity;
using quenvale::DiscoveredSettings;
using quenvale::MailProvider;

/// A login check that fails with the error the test names.
class RefusingMailServer : public FakeMailServer {
 public:
  using FakeMailServer::FakeMailServer;
  // The attempt is noted before the failure is thrown, so refused logins are counted too. The
  // exception reaches whoever awaits the check.
  asio::awaitable<void> checkLogin(quenvale::Account account, std::string password) override {
    checked.push_back(account);
    passwords.push_back(password);
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  // The variant for web sign-in. It leaves `passwords` alone, so the two lists tell which kind of
  // login an account used.
  asio::awaitable<void> checkLogin(quenvale::Account account, quenvale::OAuthTokens tokens) override {
    checked.push_back(account);
    tokenChecks.push_back(tokens.accessToken);
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  // Null lets each login pass. Once set it applies to all later checks until a test clears it.
  std::exception_ptr failure;
  std::vector<quenvale::Account> checked;
  std::vector<std::string> passwords;
  std::vector<std::string> tokenChecks;
};

// The outgoing host is made from the incoming one by swapping its first label: "imap.example.org"
// has its first dot at index 4, which gives "smtp" plus ".example.org". A host without a dot would
// make substr throw. The provider name stays unset.
DiscoveredSettings found(std::string imapHost, std::string source, MailProvider provider = MailProvider::generic) {
  DiscoveredSettings s;
  s.provider = provider;
  s.imapHost = imapHost;
  s.imapPort = 993;
  s.imapSecurity = ConnectionSecurity::tls;
  s.smtpHost = "smtp" + imapHost.substr(imapHost.find('.'));
  s.smtpPort = 465;
  s.smtpSecurity = ConnectionSecurity::tls;
  s.username = "me@example.org";
  s.source = std::move(source);
  return s;
}

// The stage says which server failed, while the wrapped text is what separates a server that can't
// be reached from one that refuses the login.
quenvale::LoginError loginError(quenvale::LoginError::Stage stage, const char* underlying) {
  return quenvale::LoginError(stage, quenvale::LoginError::Step::signingIn,
                              std::make_exception_ptr(std::runtime_error(underlying)));
}

// Each test drives flows over one database, one model and one settings store, so stored accounts
// and saved choices carry over from one sheet to the next within a test.
class AddAccountFlowTest : public ModelTest {
 protected:
  // Member initialisers have run by now, so `server` and `secrets` exist. The model gets them
  // before any flow is made.
  AddAccountFlowTest() {
    model().mailServer = server;
    model().credentials = quenvale::CredentialStore::accounts(secrets);
  }

  std::shared_ptr<AddAccountFlow> flow(bool several = false) {
    AddAccountFlow::Services services;
    // Answers with whatever `next` holds at that moment, and keeps it for later look-ups. The
    // recorded addresses show whether a look-up was started at all.
    services.discover = [this](std::string address) -> asio::awaitable<std::optional<DiscoveredSettings>> {
      lookups.push_back(address);
      co_return next;
    };
    services.webSignIn = [this](quenvale::OAuthProvider provider,
                                std::string hint) -> asio::awaitable<quenvale::OAuthTokens> {
      // Recorded before a failure is thrown, so cancelled sign-ins count as well.
      signIns.emplace_back(provider, hint);
      if (signInFailure) std::rethrow_exception(signInFailure);
      co_return tokens;
    };
    // An exception_ptr can't be inspected directly; rethrowing it is the way to learn its type.
    // Anything but Cancelled is a failure the user should see.
    services.isCancelled = [](const std::exception_ptr& e) {
      try {
        std::rethrow_exception(e);
      } catch (const Cancelled&) {
        return true;
      } catch (...) {
        return false;
      }
    };
    // Reads the client ids at each call, so a test switches a provider on by setting its string.
    // Other providers have no web sign-in here.
    services.oauthProvider = [this](MailProvider provider) -> std::optional<quenvale::OAuthProvider> {
      if (provider == MailProvider::gmail) return quenvale::OAuthProvider::google(googleClient);
      if (provider == MailProvider::outlook) return quenvale::OAuthProvider::microsoft(microsoftClient);
      return std::nullopt;
    };
    auto made = AddAccountFlow::make(model_, several, std::move(services));
    // Counts instead of closing a window; the tests use the count as the sign that an add went
    // through.
    made->dismiss = [this] { ++dismissed; };
    return made;
  }

  // Returns the record as the database stored it, and reloads the model's list so that the flow's
  // check for known addresses and its name prefill see the account.
  quenvale::Account stored(const std::string& email, bool demo = false, std::string fullName = "") {
    auto account = quenvale::Account::make(std::nullopt, email, std::nullopt, email, std::move(fullName),
                                           "imap.example.org", 993, ConnectionSecurity::tls, "smtp.example.org", 465,
                                           ConnectionSecurity::tls, quenvale::AuthType::password, MailProvider::generic,
                                           std::chrono::system_clock::now(), demo);
    account = db_->addAccount(account);
    model().reloadAccounts();
    return account;
  }

  // A type of its own, so isCancelled can't mistake an ordinary runtime_error for it.
  struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("cancelled") {}
  };

  std::shared_ptr<quenvale::MemorySecrets> secrets = std::make_shared<quenvale::MemorySecrets>();
  std::shared_ptr<RefusingMailServer> server = std::make_shared<RefusingMailServer>(*main_);
  // Empty means the look-up finds nothing.
  std::optional<DiscoveredSettings> next;
  std::vector<std::string> lookups;
  std::vector<std::pair<quenvale::OAuthProvider, std::string>> signIns;
  // No address and no scopes by default: without an address in the answer, the account takes the
  // typed one.
  quenvale::OAuthTokens tokens{"AT", "RT", std::chrono::system_clock::now() + std::chrono::hours(1), std::nullopt,
                               std::nullopt};
  std::exception_ptr signInFailure;
  std::string googleClient;
  std::string microsoftClient;
  int dismissed = 0;
};

TEST_F(AddAccountFlowTest, ProvidersTheirStepsAndTheFooterFollowWhichWebSignInsAreOffered) {
  struct Case {
    const char* microsoft;
    const char* google;
    bool showGoogle;
    std::vector<Choice> listed;
    bool googleIsOAuth;
  };
  // The two lists differ in Exchange alone, which is offered only when there is a Microsoft client
  // id. Google is in both, because without web sign-in it is still open to passwords.
  const std::vector<Choice> five{Choice::icloud, Choice::google, Choice::yahoo, Choice::aol, Choice::other};
  const std::vector<Choice> six{Choice::icloud, Choice::exchange, Choice::google,
                                Choice::yahoo,  Choice::aol,      Choice::other};
  const Case cases[] = {
      {"", "", false, five, false},
      {"ms-client", "", false, six, false},
      {"ms-client", "g-client", false, six, false},  // Google sign-in waits for its setting
      {"ms-client", "g-client", true, six, true},
      {"", "g-client", true, five, true},
  };
  for (const auto& c : cases) {
    microsoftClient = c.microsoft;
    googleClient = c.google;
    settings_->set("ShowGoogleSignIn", c.showGoogle);
    // A new sheet for each case, as the client ids and the setting have just changed.
    auto f = flow();
    EXPECT_EQ(f->offeredChoices(), c.listed) << c.microsoft << "/" << c.google;
    EXPECT_EQ(f->title(), "Choose a Mail account provider…");
    EXPECT_FALSE(f->primaryTitle());
    EXPECT_TRUE(f->showsAddMultiple());
    EXPECT_FALSE(f->showsBack());

    f->choose(Choice::google);
    EXPECT_EQ(f->step, Step::address);
    EXPECT_EQ(f->title(), "Google");
    EXPECT_EQ(f->isOAuthChoice(), c.googleIsOAuth);
    EXPECT_EQ(*f->primaryTitle(), c.googleIsOAuth ? "Continue" : "Sign In");
    EXPECT_EQ(f->subtitle(), c.googleIsOAuth ? "Enter your name as recipients should see it, and your email address."
                                             : "To get started, fill out the following information:");
    EXPECT_EQ(f->passwordHint().has_value(), !c.googleIsOAuth);
    EXPECT_FALSE(f->showsAddMultiple());
    f->email = "me@gmail.com";
    // Only the address is filled in so far, so the button is enabled exactly when no password will
    // be asked for.
    EXPECT_EQ(f->primaryEnabled(), c.googleIsOAuth) << "a password is needed unless Google signs in on the web";
    f->password = "secret";
    EXPECT_TRUE(f->primaryEnabled());
    // The password is still there, so this shows that a malformed address alone disables the
    // button, with web sign-in as well.
    f->email = "me at gmail";
    EXPECT_FALSE(f->primaryEnabled());
  }
  auto f = flow();
  f->choose(Choice::other);
  EXPECT_EQ(f->title(), "Add a Mail Account");
  EXPECT_EQ(f->descriptionPlaceholder(), "e.g. Work");
  // The part after the last at sign is used, with its capitals kept.
  f->email = "a@b@Mail.Example";
  EXPECT_EQ(f->descriptionPlaceholder(), "Mail.Example");
  EXPECT_EQ(AddAccountFlow::passwordHint(Choice::yahoo, false),
            "Use an app password from your account's security settings.");
  EXPECT_EQ(AddAccountFlow::passwordHint(Choice::icloud, false),
            "Use an app-specific password from account.apple.com.");
  EXPECT_FALSE(AddAccountFlow::passwordHint(Choice::other, false));
}

TEST_F(AddAccountFlowTest, ChoosingAnotherProviderClearsItsFieldsAndBackKeepsThem) {
  // The demo account comes first and has a name, and the next account has none, so both must be
  // passed over to reach Robin Quill.
  stored("demo@example.org", true, "Demo Person");
  stored("first@example.org", false, "");
  stored("second@example.org", false, "Robin Quill");
  auto f = flow();
  f->prefillFullName();
  EXPECT_EQ(f->fullName, "Robin Quill") << "the first real account with a name";
  f->fullName = "Typed Name";
  // Prefilling fills an empty field only; called again, it must not overwrite what the user typed.
  f->prefillFullName();
  EXPECT_EQ(f->fullName, "Typed Name");

  f->choose(Choice::icloud);
  f->email = "me@icloud.com";
  f->password = "pw";
  f->accountName = "Home";
  // Going back clears nothing by itself. The password is dropped when a different provider is
  // chosen, as it would belong to the other one; address, description and name stay.
  f->goBack();
  EXPECT_EQ(f->step, Step::provider);
  f->choose(Choice::icloud);
  EXPECT_EQ(f->password, "pw") << "the same provider keeps what was typed";
  f->goBack();
  f->choose(Choice::yahoo);
  EXPECT_EQ(f->password, "");
  EXPECT_EQ(f->email, "me@icloud.com");
  EXPECT_EQ(f->accountName, "Home");
  EXPECT_EQ(f->fullName, "Typed Name");

  f->addSeveral();
  EXPECT_TRUE(f->addingSeveral);
  // The sheet can also open directly in the mode for several accounts, without the press above.
  EXPECT_TRUE(flow(true)->addingSeveral);
}

TEST_F(AddAccountFlowTest, AnAddressAlreadyHereStartsNoLookupAndALookupThatFindsNothingStays) {
  stored("me@example.org");
  stored("jürgen@bücher.example");
  stored("demo@example.net", true);
  auto f = flow();
  f->choose(Choice::other);
  f->password = "pw";
  // Blanks around it and the case of its letters, also beyond ASCII, make no other address.
  for (const char* typed : {"  ME@Example.org\t", "JÜRGEN@Bücher.example"}) {
    f->email = typed;
    run(f->submitAddress());
    // The message repeats the text as typed, blanks and capitals included, though the comparison
    // ignores both.
    EXPECT_EQ(f->error, std::string(typed) +
                            " is already in Pelwyn. To show its calendars, use Add Calendar… in Settings › Accounts.");
    EXPECT_TRUE(lookups.empty()) << typed;
    EXPECT_EQ(f->step, Step::address) << typed;
  }

  f->email = "demo@example.net";  // a demo account is no duplicate
  run(f->submitAddress());
  // The recorded look-up shows that the demo account did not stop this address. As `next` is empty
  // the look-up finds nothing, which gives the error and stays on the address step.
  EXPECT_EQ(lookups, std::vector<std::string>{"demo@example.net"});
  EXPECT_EQ(f->error, "That doesn't look like a valid email address.");
  EXPECT_EQ(f->step, Step::address);
  EXPECT_FALSE(f->isWorking);

  f->email = "no at sign";
  run(f->submitAddress());
  // Still one: text that can't be an address is turned away before a look-up starts.
  EXPECT_EQ(lookups.size(), 1u);
}

TEST_F(AddAccountFlowTest, FoundSettingsAreAddedAtOnceOnlyWhenNothingIsLeftToCheck) {
  struct Case {
    const char* what;
    DiscoveredSettings settings;
    bool addedAtOnce;
    bool serversShown;
    bool note;
  };
  // The host is inside the domain, so the flag is the only reason to stop for a check.
  auto mx = found("mx.example.org", "MX");
  mx.needsConfirmation = true;
  auto elsewhere = found("imap.hosting.example.net", "provider");
  auto plain = found("imap.example.org", "provider");
  // Only the outgoing server lacks encryption; one such server is enough to hold the password
  // back.
  plain.smtpSecurity = ConnectionSecurity::none;
  auto ispdb = found("imap.hosting.example.net", "ISPDB");
  // Guessed settings and those without TLS open the server fields but carry no note; the note
  // belongs to servers that DNS named or that lie outside the address's domain.
  const Case cases[] = {
      {"the domain's own document", found("imap.example.org", "provider"), true, false, false},
      {"a provider's host", found("imap.gmail.com", "provider (alternate)", MailProvider::gmail), true, false, false},
      {"the provider database", ispdb, true, false, false},
      {"guessed", found("mail.example.org", "guess"), false, true, false},
      {"named by DNS", mx, false, true, true},
      {"outside the domain", elsewhere, false, true, true},
      {"a look-alike of a provider's host", found("imap.outlook.example.net", "provider", MailProvider::outlook), false,
       true, true},
      {"without TLS", plain, false, true, false},
  };
  // Gives each case its own address, since a repeated one would be refused as already added. It is
  // raised while the address is built, so the check further down uses index - 1.
  int index = 0;
  for (const auto& c : cases) {
    auto f = flow();
    f->choose(Choice::other);
    f->email = " Me" + std::to_string(index++) + "@Example.org ";
    f->password = "pw";
    next = c.settings;
    // Only `checked` is emptied for each case. `passwords` keeps growing through the whole test,
    // and the later counts depend on that.
    server->checked.clear();
    run(f->submitAddress());
    EXPECT_EQ(f->email, "Me" + std::to_string(index - 1) + "@Example.org") << "trimmed, case kept";
    // The sheet moves on to the sign-in step in every case, even when the account was added at
    // once.
    EXPECT_EQ(f->step, Step::signIn) << c.what;
    EXPECT_EQ(server->checked.size(), c.addedAtOnce ? 1u : 0u) << c.what;
    EXPECT_EQ(f->showServerSettings, c.serversShown) << c.what;
    EXPECT_EQ(f->serverCheckNote().has_value(), c.note) << c.what;
    EXPECT_FALSE(f->isWorking);
  }
  // Three of the eight cases are added without a further press, and each of them dismisses its
  // sheet once.
  EXPECT_EQ(db_->accounts().size(), 3u);
  EXPECT_EQ(dismissed, 3);

  // The user looked at the servers outside the domain and signs in: now they get the password.
  auto f = flow();
  f->choose(Choice::other);
  f->email = "checked@example.org";
  f->password = "pw";
  next = elsewhere;
  run(f->submitAddress());
  EXPECT_EQ(f->subtitle(), "Settings found for imap.hosting.example.net.");
  EXPECT_TRUE(f->primaryEnabled());
  // Starts the work and returns, so the test has to wait for the fourth dismissal rather than for
  // the call.
  f->primary();
  runUntil([&] { return dismissed == 4; });
  // Three logins from the table and this one: the look-up itself had sent no password to the
  // foreign host.
  ASSERT_EQ(server->passwords.size(), 4u);
  EXPECT_EQ(server->checked.back().imapHost, "imap.hosting.example.net");

  // Without TLS the press sends nothing and says why.
  auto g = flow();
  g->choose(Choice::other);
  g->email = "plain@example.org";
  g->password = "pw";
  next = plain;
  run(g->submitAddress());
  // Called directly, past the button, to show that the refusal is in the add itself.
  run(g->addWithPassword());
  EXPECT_EQ(server->passwords.size(), 4u);
  EXPECT_NE(g->error->find("encrypted connection"), std::string::npos) << *g->error;
  // Changing the security on the form is enough for the same sheet to go ahead, and 465 is still
  // the port that reaches the server.
  g->smtpSecurity = ConnectionSecurity::startTLS;  // the port stays as it was
  run(g->addWithPassword());
  EXPECT_EQ(server->passwords.size(), 5u);
  EXPECT_EQ(server->checked.back().smtpPort, 465);
}

TEST_F(AddAccountFlowTest, ThePasswordAccountAndItsFailures) {
  auto f = flow();
  f->choose(Choice::icloud);
  f->email = "me@icloud.com";
  f->password = "app-pw";
  // A guessed source keeps the look-up from adding the account at once, so the failures below can
  // be played one by one on the same sheet.
  next = found("imap.mail.me.com", "guess", MailProvider::icloud);
  next->providerName = "iCloud";
  run(f->submitAddress());
  ASSERT_EQ(f->step, Step::signIn);
  EXPECT_TRUE(server->checked.empty()) << "guessed settings wait for a press";
  EXPECT_EQ(f->passwordPrompt(), "App password");
  ASSERT_TRUE(f->passwordHelp());
  EXPECT_EQ(f->passwordHelp()->linkTitle, "Create password");
  EXPECT_EQ(f->foundVia(), "Found via guess.");

  // opensServers says whether the server fields should unfold, which helps only if the server
  // settings may be the cause.
  struct Failure {
    std::exception_ptr error;
    std::string text;
    bool opensServers;
  };
  // "Connection refused" points to a wrong host or port and opens the server fields; "535
  // Authentication failed" came from a server that answered, so they stay closed. The last two
  // errors concern the account and the secret store, and leave them closed too.
  const Failure failures[] = {
      {std::make_exception_ptr(loginError(quenvale::LoginError::Stage::imap, "Connection refused")),
       "Could not reach the incoming (IMAP) server. Check the server name, port and security.", true},
      {std::make_exception_ptr(loginError(quenvale::LoginError::Stage::smtp, "535 Authentication failed")),
       "The outgoing (SMTP) server rejected the user name or password.", false},
      {std::make_exception_ptr(AppModel::AccountAlreadyAdded("me@icloud.com")),
       "me@icloud.com is already in Pelwyn. To show its calendars, use Add Calendar… in Settings › Accounts.", false},
      {std::make_exception_ptr(quenvale::CredentialStore::Failure(quenvale::SecretStatus{-25293, "denied"})),
       "Could not add the account: Keychain error -25293: denied", false},
  };
  for (const auto& failure : failures) {
    // Closed again before each try, since it would otherwise stay open from the first failure and
    // hide the result of the next.
    f->showServerSettings = false;
    server->failure = failure.error;
    run(f->addWithPassword());
    EXPECT_EQ(f->error, failure.text);
    EXPECT_EQ(f->showServerSettings, failure.opensServers) << failure.text;
    EXPECT_FALSE(f->isWorking);
    // The password stays in the form, so the user can press again without typing it anew.
    EXPECT_EQ(f->password, "app-pw");
  }
  // A failed login must leave no account behind, and the sheet stays open.
  EXPECT_TRUE(db_->accounts().empty());
  EXPECT_EQ(dismissed, 0);

  // The account as stored: the typed user name, the display name from the description.
  server->failure = nullptr;
  // Replaces the user name the look-up supplied; the typed one has to reach the stored record.
  f->username = "login-name";
  f->accountName = "  \t";
  run(f->addWithPassword());
  ASSERT_EQ(db_->accounts().size(), 1u);
  const auto account = db_->accounts()[0];
  EXPECT_EQ(account.email, "me@icloud.com");
  EXPECT_EQ(account.username, "login-name");
  EXPECT_EQ(account.displayName, "iCloud") << "a blank description gives way to the provider's name";
  EXPECT_EQ(account.provider, MailProvider::icloud);
  EXPECT_EQ(account.authType, quenvale::AuthType::password);
  // A second store over the same secrets reads the password back, so it was really written and not
  // just held by the model.
  EXPECT_EQ(quenvale::CredentialStore::accounts(secrets).secret(account.credentialKey()), "app-pw");
  EXPECT_EQ(dismissed, 1);

  // Display names without a description or a provider name.
  f->settings->providerName.reset();
  f->accountName = "";
  // With neither description nor provider name, the part after the last at sign is the name.
  EXPECT_EQ(f->displayName("a@b@c.example"), "c.example");
  // No part is left between these at signs, so the whole text is used and the name is never empty.
  EXPECT_EQ(f->displayName("@@"), "@@");
  f->accountName = " Work ";
  EXPECT_EQ(f->displayName("a@b.example"), "Work");
}

TEST_F(AddAccountFlowTest, WebSignInAddsTheSignedInAddressAndAsksForCalendarsOnlyWhenWanted) {
  googleClient = "g-client";
  microsoftClient = "ms-client";
  settings_->set("ShowGoogleSignIn", true);
  std::vector<std::pair<std::string, bool>> calendarRuns;
  // Replaces the model's calendar search with a record of who was asked for and whether quietly.
  // The list is a local, so these runs have to finish before the test ends.
  model().addCalendars = [&](quenvale::Account account, bool quiet, bool) -> asio::awaitable<void> {
    calendarRuns.emplace_back(account.email, quiet);
    co_return;
  };

  auto f = flow();
  f->choose(Choice::google);
  EXPECT_TRUE(f->isOAuthChoice());
  f->email = "typed@gmail.com";
  EXPECT_TRUE(f->primaryEnabled()) << "no password asked for";
  next = found("imap.gmail.com", "provider", MailProvider::gmail);
  next->supportsOAuth = true;
  // Differs from the typed address on purpose: the account has to be stored under the address that
  // signed in, as both its email and its user name.
  tokens.email = "Signed.In@gmail.com";
  // The answer lists what was granted, here mail and calendar access.
  tokens.scopes = std::vector<std::string>{"https://mail.google.com/", AddAccountFlow::googleCalendarScope};
  run(f->submitAddress());
  ASSERT_EQ(signIns.size(), 1u) << "the lookup goes straight on to the web sign-in";
  EXPECT_EQ(signIns[0].second, "typed@gmail.com");
  // The calendar scope is added to the provider's own scopes and does not replace them.
  EXPECT_EQ(signIns[0].first.scopes.back(), AddAccountFlow::googleCalendarScope);
  EXPECT_EQ(signIns[0].first.scopes.front(), "https://mail.google.com/") << "mail access stays asked for";
  ASSERT_EQ(db_->accounts().size(), 1u);
  EXPECT_EQ(db_->accounts()[0].email, "Signed.In@gmail.com");
  EXPECT_EQ(db_->accounts()[0].username, "Signed.In@gmail.com");
  EXPECT_EQ(db_->accounts()[0].authType, quenvale::AuthType::oauth2);
  EXPECT_EQ(server->tokenChecks, std::vector<std::string>{"AT"});
  EXPECT_EQ(dismissed, 1);
  // The calendar run goes on after the sheet is dismissed, so the loop has to be emptied before
  // looking at the list.
  runUntilIdle();
  EXPECT_EQ(calendarRuns, (std::vector<std::pair<std::string, bool>>{{"Signed.In@gmail.com", true}}));

  // Calendars not wanted: the consent does not ask for them; a Microsoft account then adds none.
  f = flow();
  f->setAddCalendars(false);
  // Asked of a newly made sheet, so the answer comes from the saved settings and not from `f`.
  EXPECT_FALSE(flow()->addCalendars()) << "the choice is kept for the next sheet";
  f->choose(Choice::exchange);
  f->email = "me@outlook.com";
  next = found("outlook.office365.com", "guess", MailProvider::outlook);
  next->smtpHost = "smtp.office365.com";
  next->supportsOAuth = next->requiresOAuth = true;
  // The account now takes the typed address. The scopes from the Google answer are still in
  // `tokens`, so a granted calendar scope alone must not start a calendar run.
  tokens.email.reset();
  EXPECT_EQ(*f->primaryTitle(), "Continue");
  f->primary();  // Return in the address field
  runUntil([&] { return dismissed == 2; });
  // Gives an unwanted calendar run the chance to show itself before the count is checked.
  runUntilIdle();
  EXPECT_TRUE(f->showsWebSignIn());
  EXPECT_FALSE(f->webSignInOffer().offersAppPassword);
  EXPECT_EQ(f->webSignInOffer().caption, "A Microsoft sign-in window opens. Pelwyn never sees your password.");
  EXPECT_EQ(signIns.size(), 2u);
  // Exactly the provider's own scopes, with nothing added for calendars.
  EXPECT_EQ(signIns[1].first.scopes, quenvale::OAuthProvider::microsoft("ms-client").scopes);
  EXPECT_EQ(calendarRuns.size(), 1u);
  // The choice is saved for later sheets, so it is put back before the next ones are made.
  f->setAddCalendars(true);

  // Cancelled: no message, the form as it was; other failures are shown.
  f = flow();
  f->choose(Choice::exchange);
  // `next` still holds the Outlook settings, so the look-up again leads straight to the web
  // sign-in.
  f->email = "other@outlook.com";
  signInFailure = std::make_exception_ptr(Cancelled());
  run(f->submitAddress());
  EXPECT_EQ(signIns.size(), 3u);
  EXPECT_FALSE(f->error);
  EXPECT_FALSE(f->isWorking);
  EXPECT_EQ(f->step, Step::signIn);
  f->startWebSignIn();  // the sign-in button tries again
  // The sign-in is recorded before it throws, so the count alone would be reached too early; the
  // flow must also have finished handling the failure.
  runUntil([&] { return signIns.size() == 4u && !f->isWorking; });
  EXPECT_FALSE(f->error);
  signInFailure = std::make_exception_ptr(quenvale::OAuthError::missingCode());
  run(f->signInWithOAuth(*f->webSignInOffer().provider));
  EXPECT_EQ(f->error, "The sign-in was cancelled or did not return a code.");
  // Still the Google and the Microsoft account from above; none of the failed sign-ins stored
  // anything.
  EXPECT_EQ(db_->accounts().size(), 2u);

  // Settings that merely support web sign-in for a provider not open to everyone ask for a
  // password; requiring it shows the closed button and no way to a password.
  settings_->set("ShowGoogleSignIn", false);
  f = flow();
  f->choose(Choice::google);
  f->email = "x@gmail.com";
  f->password = "pw";
  next = found("imap.gmail.com", "guess", MailProvider::gmail);
  next->supportsOAuth = true;
  // The settings are a guess, so the password typed above is not used yet and the sheet stops at
  // the sign-in step.
  run(f->lookUpSettings());
  EXPECT_FALSE(f->offersOAuth());
  EXPECT_EQ(f->passwordPrompt(), "App password");
  // Set on the found settings directly, to compare supporting with requiring on one sheet.
  // Required, the web sign-in is shown even though it isn't open, and the password typed earlier
  // no longer enables the button.
  f->settings->requiresOAuth = true;
  EXPECT_TRUE(f->offersOAuth());
  EXPECT_FALSE(f->webSignInOffer().isOpen);
  EXPECT_EQ(f->webSignInOffer().caption, "Sign in with Google is being set up and will be available soon.");
  EXPECT_FALSE(f->primaryEnabled());
  // Choosing an app password lifts that block; the button is enabled at once because "pw" is still
  // in the form.
  f->chooseAppPassword();
  EXPECT_TRUE(f->primaryEnabled());
  f->goBack();
  // The choice of an app password belongs to the sign-in step and is undone by Back, while the
  // settings stay.
  EXPECT_FALSE(f->useAppPassword);
  EXPECT_TRUE(f->settings) << "Back keeps the found settings";
}

TEST_F(AddAccountFlowTest, TheFooterSaysWhatRunsAndTheButtonsWaitForIt) {
  auto f = flow();
  f->choose(Choice::other);
  f->email = "me@example.org";
  std::vector<std::string> seen;
  // Captures `f` by reference. A copy of the shared pointer, kept inside the flow's own callback,
  // would hold the flow alive forever.
  f->changed = [&] {
    if (f->isWorking) seen.push_back(f->statusText());
  };
  next = found("mail.example.org", "guess");
  run(f->lookUpSettings());
  f->goBack();
  f->password = "pw";
  // This time the sheet already has settings from the first look-up and a password, and the footer
  // speaks of signing in.
  run(f->lookUpSettings());
  // One entry for each run: while working, the flow reports a change once, already with the right
  // text.
  EXPECT_EQ(seen, (std::vector<std::string>{"Looking up settings…", "Signing in…"}));
  // Set by hand to look at the buttons in the middle of work. The form is complete, so only the
  // running work can be what disables the main button.
  f->isWorking = true;
  EXPECT_FALSE(f->primaryEnabled());
  EXPECT_TRUE(f->showsBack());
}

}  // namespace
}  // namespace kestovar::testing
