/*
 * Takes the browser step of an OAuth sign-in from the waiting thread up to the model, with a
 * callback in place of the browser and a test HTTPS server as the token endpoint. A sign-in hands
 * out an authorize address and waits until deliver is given a callback with the same state, then
 * trades the code in it for tokens. The tests play the browser by reading the state from that
 * address and delivering a callback made with it. CallbackWait is tried alone, then BrowserSignIns
 * on the main loop, then BrowserReauthentication with a model; the last tests check which scopes
 * and wording each provider gets.
 */
#include "app/window/add_account/oauth_browser.hpp"

#include <gio/gio.h>

#include <future>

#include "app/model/tests/model_fixture.hpp"
#include "core/accounts/url_text.hpp"
#include "testing/https/https_server.hpp"

namespace kestovar::testing {
namespace {

// Must match the scheme that the Microsoft provider made in the fixtures redirects to, or deliver
// would refuse callbacks that carry the right state.
const std::string scheme = "msauth.com.brennacott.kestovar";

// Gives an empty string when the address has no state, so a callback built from it is refused and
// the test fails at its deliver check.
std::string stateOf(const std::string& url) {
  for (const auto& [name, value] : quenvale::urltext::queryItems(url))
    if (name == "state") return value.value_or("");
  return {};
}

// What the application receives in "open" when the desktop starts it with an address: GIO
// makes a file of the command-line argument and the application asks for its URI.
std::string throughGApplicationOpen(const std::string& uri) {
  // Both the file and the text belong to the caller, so the text is copied before it is freed.
  GFile* file = g_file_new_for_commandline_arg(uri.c_str());
  char* text = g_file_get_uri(file);
  std::string result = text;
  g_free(text);
  g_object_unref(file);
  return result;
}

/// A wait running authorize on a thread of its own, as a sign-in does; `opened` is the page.
struct RunningWait {
  std::promise<std::string> pageOpened;
  // The callback holds `this`, so a RunningWait must not be moved once it is made.
  std::shared_ptr<CallbackWait> wait = std::make_shared<CallbackWait>(
      [this](const std::string& url, const std::shared_ptr<CallbackWait>&) { pageOpened.set_value(url); });
  // A future from std::async blocks in its destructor until the thread ends. Declared after the
  // promise and the wait, it is destroyed before them, so the thread never outlives what it uses.
  // It also means that a test must complete or cancel its wait, or it hangs here.
  std::future<std::string> result;
  std::string page;

  void begin() {
    // The async policy is needed: a deferred call would run only when result is asked for, and the
    // wait for the page below would never end.
    result = std::async(std::launch::async, [this] {
      return wait->authorize("https://login.example.test/authorize?client_id=c&state=S-1", scheme);
    });
    // Returns only once the page has been handed over, so tests deliver or cancel against a
    // sign-in that has reached the browser. The promise can be used once, so begin is called once
    // for each object.
    page = pageOpened.get_future().get();
  }
};

TEST(CallbackWait, OnlyThisSignInsCallbackCompletesItAndOnlyOnce) {
  // The null opener is never called, as this wait is not asked to authorize.
  CallbackWait notBegun(nullptr);
  EXPECT_FALSE(notBegun.deliver(scheme + "://auth?code=C&state=S-1")) << "a stray callback with no wait is ignored";

  RunningWait running;
  running.begin();
  EXPECT_EQ(stateOf(running.page), "S-1");
  const std::vector<std::string> refused = {
      scheme + "://auth?code=C&state=S-2",                              // a stale sign-in's or a forged link
      scheme + "://auth?code=C",                                        // no state
      scheme + "://auth?code=C&state=",                                 // empty state
      "com.googleusercontent.apps.x:/oauth2redirect?code=C&state=S-1",  // another provider's scheme
      "msauth.com.brennacott.kestovarx://auth?code=C&state=S-1",        // a longer scheme
      "https://evil.example.test/?code=C&state=S-1",
  };
  for (const auto& uri : refused) EXPECT_FALSE(running.wait->deliver(uri)) << uri;
  EXPECT_EQ(running.result.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "a refused callback must leave the wait waiting";

  // The scheme is matched without regard to case, and the address comes back from authorize
  // exactly as delivered, capitals included.
  const std::string callback = "MSAuth.com.brennacott.kestovar://auth?code=THE-CODE&state=S-1";
  EXPECT_TRUE(running.wait->deliver(throughGApplicationOpen(callback)));
  EXPECT_EQ(running.result.get(), callback);
  EXPECT_FALSE(running.wait->deliver(callback)) << "a second callback is refused";
}

TEST(CallbackWait, CancellingFailsTheWaitAsACancelledSignInBeforeOrWhileItWaits) {
  RunningWait running;
  running.begin();
  running.wait->cancel();
  // get() rethrows here what authorize threw on its own thread. It is caught by hand because
  // isSignInCancelled takes an exception pointer, the form in which BrowserSignIns reports
  // failures too.
  try {
    running.result.get();
    ADD_FAILURE() << "the wait returned";
  } catch (...) {
    EXPECT_TRUE(isSignInCancelled(std::current_exception()));
  }
  EXPECT_FALSE(running.wait->deliver(scheme + "://auth?code=C&state=S-1"));

  // The sheet closed before its sign-in's thread came to the browser step: no page, no wait.
  bool opened = false;
  auto early = std::make_shared<CallbackWait>([&](const std::string&, const auto&) { opened = true; });
  // A cancel is remembered, so the authorize below throws at once. It runs on the test's own
  // thread, where waiting for a callback would hang the test.
  early->cancel();
  EXPECT_THROW(early->authorize("https://login.example.test/authorize?state=S", scheme), SignInCancelled);
  EXPECT_FALSE(opened);

  // Other sign-in errors must not count as a cancel.
  EXPECT_FALSE(isSignInCancelled(std::make_exception_ptr(quenvale::OAuthError::missingCode())));
}

class BrowserSignInsTest : public MainLoopTest {
 protected:
  // Trusts the test certificates' authority, without which the HTTPS request to the token endpoint
  // would fail.
  static quenvale::HTTPSession testSession() {
    quenvale::HTTPSession::Options options;
    options.caFile = TestCertificates::shared().caFile.string();
    return quenvale::HTTPSession(options);
  }

  // A null failure means success.
  struct Outcome {
    std::optional<quenvale::OAuthTokens> tokens;
    std::exception_ptr failure;
  };
  // Keeps a reference, so the outcome must outlive the sign-in. It is written on the main thread,
  // where runUntil also reads it, and so needs no lock.
  BrowserSignIns::Done record(std::optional<Outcome>& outcome) {
    return [this, &outcome](std::optional<quenvale::OAuthTokens> tokens, std::exception_ptr failure) {
      EXPECT_TRUE(main_->isCurrentThread());
      outcome = Outcome{std::move(tokens), failure};
    };
  }

  // Only THE-CODE earns tokens; any other code gets the 400 a provider sends for a bad grant, so a
  // wrong callback that slipped through would end in a failure.
  HTTPSTestServer tokenEndpoint{[](const HTTPExchange& exchange) {
    HTTPReply reply;
    if (exchange.body.find("code=THE-CODE") == std::string::npos) {
      reply.status = 400;
      reply.body = R"({"error":"invalid_grant"})";
    } else {
      reply.body = R"({"access_token":"AT","refresh_token":"RT","expires_in":3600})";
    }
    return reply;
  }};
  // Asks the server for its address while the fixture is being built, so it has to be declared
  // after tokenEndpoint.
  quenvale::OAuthProvider provider = [this] {
    auto p = quenvale::OAuthProvider::microsoft("client-1");
    p.authorizeURL = "https://login.example.test/authorize";
    p.tokenURL = tokenEndpoint.baseURL() + "/token";
    return p;
  }();
};

TEST_F(BrowserSignInsTest, TheBrowsersCallbackThroughOpenFinishesTheSignInAtTheTokenEndpoint) {
  std::vector<std::string> pages;
  std::vector<bool> accepted;
  // Declared before it is made because the opener below calls deliver on it.
  std::unique_ptr<BrowserSignIns> signIns;
  // The "browser": the user signs in and the provider redirects; the desktop then hands the
  // address to the application, first a forged one, then the real one.
  signIns = std::make_unique<BrowserSignIns>(
      *main_,
      [&](const std::string& url) {
        EXPECT_TRUE(main_->isCurrentThread());
        pages.push_back(url);
        // Posted, so that the callbacks arrive after the opener has returned, as a real browser's
        // would. The state is copied now because the url reference need not last until the posted
        // call runs.
        main_->post([&, state = stateOf(url)] {
          accepted.push_back(signIns->deliver(throughGApplicationOpen(scheme + "://auth?code=FORGED&state=other")));
          accepted.push_back(
              signIns->deliver(throughGApplicationOpen(scheme + "://auth?code=THE-CODE&state=" + state)));
        });
      },
      testSession());
  EXPECT_EQ(BrowserSignIns::installed(), signIns.get());
  std::optional<Outcome> outcome;
  signIns->start(provider, std::string("someone@example.test"), record(outcome));
  runUntil([&] { return outcome.has_value(); });

  // The message is evaluated only if the assertion fails, so there is always an exception to
  // rethrow in it.
  ASSERT_FALSE(outcome->failure) << [&] {
    try {
      std::rethrow_exception(outcome->failure);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }();
  EXPECT_EQ(outcome->tokens->accessToken, "AT");
  EXPECT_EQ(outcome->tokens->refreshToken, "RT");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("login_hint=someone@example.test"), std::string::npos) << pages[0];
  // The forged address is refused for its state and leaves the sign-in waiting, so the real one
  // after it is still taken.
  EXPECT_EQ(accepted, (std::vector<bool>{false, true}));
  ASSERT_EQ(tokenEndpoint.requests().size(), 1u) << "the forged callback never reaches the token endpoint";
  // The token request carries the PKCE verifier, which ties the code to the sign-in that asked for
  // it.
  EXPECT_NE(tokenEndpoint.requests()[0].body.find("code_verifier="), std::string::npos);

  EXPECT_FALSE(signIns->deliver(scheme + "://auth?code=THE-CODE&state=" + stateOf(pages[0])))
      << "a callback after the sign-in ended is ignored";
  signIns.reset();
  EXPECT_EQ(BrowserSignIns::installed(), nullptr);
}

TEST_F(BrowserSignInsTest, CancellingOrAMissingBrowserEndsTheWaitingSignIn) {
  int opened = 0;
  bool browserMissing = false;
  BrowserSignIns signIns(
      *main_,
      [&](const std::string&) {
        // Counted before the throw, so an attempt without a browser counts as well.
        ++opened;
        if (browserMissing) throw std::runtime_error("No web browser is set up.");
      },
      testSession());

  std::optional<Outcome> cancelled;
  auto wait = signIns.start(provider, std::nullopt, record(cancelled));
  // Waits for the page so that the cancel meets a sign-in already in the browser; a cancel before
  // that step is covered by the CallbackWait test.
  runUntil([&] { return opened == 1; });
  wait->cancel();
  runUntil([&] { return cancelled.has_value(); });
  EXPECT_TRUE(isSignInCancelled(cancelled->failure));

  // The same object starts a second sign-in after a cancelled one. What the opener throws reaches
  // the callback with its own type and is not mistaken for a cancel.
  browserMissing = true;
  std::optional<Outcome> failed;
  signIns.start(provider, std::nullopt, record(failed));
  runUntil([&] { return failed.has_value(); });
  EXPECT_FALSE(isSignInCancelled(failed->failure));
  EXPECT_THROW(std::rethrow_exception(failed->failure), std::runtime_error);
  EXPECT_TRUE(tokenEndpoint.requests().empty());
}

TEST_F(BrowserSignInsTest, ShuttingDownEndsASignInStillWaitingInTheBrowser) {
  // The outcome and the counter live outside the block because the callback may still write its
  // result after signIns is gone.
  std::optional<Outcome> outcome;
  int opened = 0;
  {
    BrowserSignIns signIns(
        *main_, [&](const std::string&) { ++opened; }, testSession());
    signIns.start(provider, std::nullopt, record(outcome));
    runUntil([&] { return opened == 1; });
  }  // would hang here if the waiting thread were not released
  runUntil([&] { return outcome.has_value(); });
  EXPECT_TRUE(isSignInCancelled(outcome->failure));
}

// Signing in again through the browser, with the model the tokens go to.
class BrowserReauthenticationTest : public ModelTest {
 protected:
  // The account starts with a failed sign-in on record; the tests take its removal as the sign
  // that the model has received the tokens.
  BrowserReauthenticationTest() {
    account.id = 7;
    account.email = "someone@example.test";
    account.provider = quenvale::MailProvider::outlook;
    account.authType = quenvale::AuthType::oauth2;
    model().accountIssues = {
        quenvale::AccountIssue(account, quenvale::AccountIssue::Kind::authenticationFailed, "expired")};
  }

  quenvale::Account account;
  HTTPSTestServer tokenEndpoint{[](const HTTPExchange& exchange) {
    HTTPReply reply;
    reply.body = exchange.body.find("code=THE-CODE") == std::string::npos
                     ? R"({"error":"invalid_grant"})"
                     : R"({"access_token":"AT","refresh_token":"RT","expires_in":3600})";
    if (exchange.body.find("code=THE-CODE") == std::string::npos) reply.status = 400;
    return reply;
  }};
  quenvale::OAuthProvider provider = [this] {
    auto p = quenvale::OAuthProvider::microsoft("client-1");
    p.authorizeURL = "https://login.example.test/authorize";
    p.tokenURL = tokenEndpoint.baseURL() + "/token";
    return p;
  }();
  std::vector<std::string> pages;
  // Only notes the page, leaving each test to deliver the callback when it chooses. Declared last,
  // it is destroyed first, while the pages and the token endpoint it uses still exist.
  BrowserSignIns signIns{*main_, [this](const std::string& url) { pages.push_back(url); },
                         [] {
                           quenvale::HTTPSession::Options options;
                           options.caFile = TestCertificates::shared().caFile.string();
                           return quenvale::HTTPSession(options);
                         }()};
};

// "Not Now" closes the sheet while the user is still in the browser: the sign-in keeps waiting,
// and the tokens that come back afterwards reach the model, which clears the account's issue.
// The closed sheet hears nothing.
TEST_F(BrowserReauthenticationTest, TokensThatArriveAfterTheSheetClosedStillReachTheModel) {
  int heard = 0;
  auto sheet = BrowserReauthentication::start(signIns, model_, account, provider, [&](std::exception_ptr) { ++heard; });
  runUntil([&] { return pages.size() == 1; });
  sheet.reset();  // "Not Now"
  // Lets anything set off by closing the sheet run before the callback comes; a cancel caused by
  // the close would then make deliver return false.
  runUntilIdle();
  EXPECT_TRUE(signIns.deliver(throughGApplicationOpen(scheme + "://auth?code=THE-CODE&state=" + stateOf(pages[0]))))
      << "the closed sheet's sign-in no longer waits for the browser";
  runUntil([&] { return model().accountIssues.peek().empty(); });
  EXPECT_EQ(tokenEndpoint.requests().size(), 1u);
  EXPECT_EQ(heard, 0);
}

// While the sheet is open it hears the outcome: success once the model has the tokens, the
// provider's refusal otherwise (the issue stays).
TEST_F(BrowserReauthenticationTest, AnOpenSheetHearsTheOutcome) {
  struct Case {
    const char* name;
    std::string code;
    bool succeeds;
  };
  // The order matters: the refused sign-in leaves the issue in place for the next round, whereas
  // after a successful one there would be no issue left for the refusal to keep.
  const std::vector<Case> cases = {{"refused", "FORGED-CODE", false}, {"signed-in", "THE-CODE", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rounds share this list, and the wait below looks for exactly one page.
    pages.clear();
    // Empty means nothing heard yet, while a null pointer inside means success, so the two can be
    // told apart.
    std::optional<std::exception_ptr> outcome;
    auto sheet = BrowserReauthentication::start(signIns, model_, account, provider,
                                                [&](std::exception_ptr failure) { outcome = failure; });
    runUntil([&] { return pages.size() == 1; });
    // Accepted in both rounds because the state is right; FORGED-CODE is turned down only later,
    // by the token endpoint.
    EXPECT_TRUE(signIns.deliver(scheme + "://auth?code=" + c.code + "&state=" + stateOf(pages[0])));
    runUntil([&] { return outcome.has_value(); });
    EXPECT_EQ(*outcome == nullptr, c.succeeds);
    EXPECT_EQ(model().accountIssues.peek().empty(), c.succeeds);
  }
}

TEST(SignInAgainProvider, OnlyGoogleAccountsWithLinkedCalendarsAskForCalendarsTooAndKeepTheirMail) {
  const auto google = quenvale::OAuthProvider::google("1-a.apps.googleusercontent.com");
  const auto microsoft = quenvale::OAuthProvider::microsoft("m");
  // Account 7 has linked calendars and account 8 has none. Account 7 is tried with Microsoft too,
  // to show that a link alone does not widen the request.
  const std::map<std::int64_t, std::int64_t> links = {{7, 70}};
  struct Case {
    const quenvale::OAuthProvider* provider;
    std::optional<std::int64_t> accountId;
    bool asksForCalendars;
  };
  for (const auto& c : std::vector<Case>{
           {&google, 7, true}, {&google, 8, false}, {&google, std::nullopt, false}, {&microsoft, 7, false}}) {
    const auto used = signInAgainProvider(*c.provider, c.accountId, links);
    const bool calendars = std::find(used.scopes.begin(), used.scopes.end(), googleCalendarScope) != used.scopes.end();
    EXPECT_EQ(calendars, c.asksForCalendars) << c.provider->name << " " << c.accountId.value_or(-1);
    // The scopes the provider had must all still be there, or signing in again for calendars would
    // cost the account its mail access.
    for (const auto& scope : c.provider->scopes)
      EXPECT_NE(std::find(used.scopes.begin(), used.scopes.end(), scope), used.scopes.end()) << scope;
    if (!c.asksForCalendars) {
      EXPECT_EQ(used, *c.provider);
    }
  }
}

TEST(CalendarAccess, TheQuestionAndTheSignInFollowTheAccountsProvider) {
  auto account = [](quenvale::MailProvider provider) {
    quenvale::Account a;
    a.email = "ana@example.org";
    a.provider = provider;
    a.authType = quenvale::AuthType::oauth2;
    return a;
  };
  const auto outlook = calendarAccessPrompt(account(quenvale::MailProvider::outlook));
  EXPECT_EQ(outlook.title, "Show Outlook Calendars?");
  EXPECT_EQ(outlook.continueTitle, "Continue to Microsoft");
  EXPECT_EQ(outlook.message,
            "To show the calendars of ana@example.org, Microsoft asks you to allow Pelwyn to use them. Your mail "
            "keeps working either way.");
  // Of the providers tried, only Outlook gets Microsoft's wording; iCloud is given Google's, like
  // Gmail.
  for (auto provider : {quenvale::MailProvider::gmail, quenvale::MailProvider::icloud}) {
    const auto google = calendarAccessPrompt(account(provider));
    EXPECT_EQ(google.title, "Show Google Calendars?");
    EXPECT_EQ(google.continueTitle, "Continue to Google");
    EXPECT_NE(google.message.find(", Google asks you"), std::string::npos) << google.message;
  }

  // Microsoft: the calendar scopes alone; Google: its mail scopes kept, the calendar's added.
  const auto microsoft = quenvale::OAuthProvider::microsoft("m");
  // Compared as a whole list, so a mail scope slipping in would fail as surely as a missing
  // calendar scope.
  EXPECT_EQ(calendarAccessProvider(microsoft, account(quenvale::MailProvider::outlook)).scopes,
            (std::vector<std::string>{"offline_access", "openid", "email",
                                      "https://graph.microsoft.com/Calendars.ReadWrite"}));
  const auto google = quenvale::OAuthProvider::google("1-a.apps.googleusercontent.com");
  const auto widened = calendarAccessProvider(google, account(quenvale::MailProvider::gmail));
  auto expected = google.scopes;
  expected.push_back(googleCalendarScope);
  EXPECT_EQ(widened.scopes, expected);
  // Asks Google to let the new grant also cover the scopes the user has allowed before.
  EXPECT_EQ(widened.extraAuthorizeParameters.at("include_granted_scopes"), "true");
  // A Google account signed in with a password has no calendar scope to ask for.
  auto password = account(quenvale::MailProvider::gmail);
  password.authType = quenvale::AuthType::password;
  EXPECT_EQ(calendarAccessProvider(google, password).scopes, google.scopes);
}

}  // namespace
}  // namespace kestovar::testing
