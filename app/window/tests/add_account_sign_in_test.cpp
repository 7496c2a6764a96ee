// The add-account flow's web sign-in through the application's browser sign-ins: the provider's
// page (played by the test, which hands the callback back as the desktop would), the code
// exchange at the test's own token endpoint on loopback, and the account added with the tokens.
#include "app/window/add_account/add_account_services.hpp"

#include "app/model/tests/launch_fakes.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "app/window/add_account/oauth_browser.hpp"
#include "core/accounts/secret_backend.hpp"
#include "core/accounts/url_text.hpp"
#include "testing/https/https_server.hpp"

namespace kestovar::testing {
namespace {

// The played redirect starts with this scheme, as in "<scheme>://auth?code=THE-CODE&state=...".
const std::string callbackScheme = "msauth.com.brennacott.kestovar";

// The first item with the key wins. A missing key and a key without a value both give empty text,
// so a comparison with an expected value fails for either.
std::string queryItem(const std::string& url, const std::string& key) {
  for (const auto& [name, value] : quenvale::urltext::queryItems(url))
    if (name == key) return value.value_or("");
  return {};
}

std::string base64URLOf(std::string_view text) {
  return quenvale::urltext::base64URL(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Runs the real flow and browser sign-ins against a played browser, a loopback token endpoint,
// secrets in memory and a fake mail server. Tests steer it through answerPages and read the
// outcome from pages, dismissed and the store.
class AddAccountSignInTest : public ModelTest {
 protected:
  AddAccountSignInTest() {
    model().mailServer = server;
    model().credentials = quenvale::CredentialStore::accounts(secrets);
    quenvale::HTTPSession::Options options;
    // The token endpoint uses a test certificate, so the session has to trust the test CA or the
    // code exchange would fail at the handshake.
    options.caFile = TestCertificates::shared().caFile.string();
    // The "browser": the user signs in and the provider redirects to the application's scheme.
    signIns = std::make_unique<BrowserSignIns>(
        *main_,
        [this](const std::string& url) {
          // Recorded before the early return, so a test can see that the browser was opened even
          // when no answer will come.
          pages.push_back(url);
          if (!answerPages) return;
          // Posted rather than called, so the callback arrives on a later turn, after the opening
          // call has returned, as with a real browser. The state is copied from the page's own
          // address so that the answer matches the sign-in that asked.
          main_->post([this, url] {
            signIns->deliver(callbackScheme + "://auth?code=THE-CODE&state=" + queryItem(url, "state"));
          });
        },
        quenvale::HTTPSession(options));
  }
  ~AddAccountSignInTest() override {
    // Ends the sign-ins while the main loop and the fixture's members still exist, then lets the
    // work this leaves behind run out before they are destroyed.
    signIns.reset();
    runUntilIdle();
  }

  // Starts from the application's own services and replaces just the address lookup and the
  // provider. Both must be set before the services are moved into the flow.
  std::shared_ptr<AddAccountFlow> flow() {
    auto services = addAccountServices(model_, {}, pending);
    // A fixed answer without any network. It demands OAuth, which is what sends the flow to the
    // browser instead of a password.
    services.discover = [](std::string address) -> asio::awaitable<std::optional<quenvale::DiscoveredSettings>> {
      quenvale::DiscoveredSettings s;
      s.provider = quenvale::MailProvider::outlook;
      s.imapHost = "outlook.office365.com";
      s.imapPort = 993;
      s.smtpHost = "smtp.office365.com";
      s.smtpPort = 587;
      s.smtpSecurity = quenvale::ConnectionSecurity::startTLS;
      s.username = address;
      s.requiresOAuth = s.supportsOAuth = true;
      s.source = "guess";
      co_return s;
    };
    // Keeps the Microsoft provider's other settings and swaps the two addresses. The authorize
    // page is never fetched, since the played browser only records it; the token address must be
    // the live test server.
    services.oauthProvider = [this](quenvale::MailProvider kind) -> std::optional<quenvale::OAuthProvider> {
      if (kind != quenvale::MailProvider::outlook) return std::nullopt;
      auto p = quenvale::OAuthProvider::microsoft("client-1");
      p.authorizeURL = "https://login.example.test/authorize";
      p.tokenURL = tokenEndpoint.baseURL() + "/token";
      return p;
    };
    auto made = AddAccountFlow::make(model_, false, std::move(services));
    made->dismiss = [this] { ++dismissed; };
    made->choose(AddAccountFlow::ProviderChoice::exchange);
    return made;
  }

  // Answers with tokens only when the request carries the code from the played redirect, and
  // otherwise with status 400, so a lost or altered code shows up as a failed sign-in.
  HTTPSTestServer tokenEndpoint{[](const HTTPExchange& exchange) {
    HTTPReply reply;
    if (exchange.body.find("code=THE-CODE") == std::string::npos) {
      reply.status = 400;
      reply.body = R"({"error":"invalid_grant"})";
    } else {
      // An identity token is three parts joined by dots, the first two in base64url. The address
      // in the middle part differs from the typed one, so a test can tell which of them the
      // account received.
      const std::string identity =
          base64URLOf(R"({"alg":"none"})") + "." + base64URLOf(R"({"email":"Signed.In@outlook.com"})") + ".signature";
      reply.body = R"({"access_token":"AT","refresh_token":"RT","expires_in":3600,"id_token":")" + identity + "\"}";
    }
    return reply;
  }};
  std::shared_ptr<quenvale::MemorySecrets> secrets = std::make_shared<quenvale::MemorySecrets>();
  std::shared_ptr<FakeMailServer> server = std::make_shared<FakeMailServer>(*main_);
  // Shared by the flow's services and the test, which lets a test cancel the waiting sign-in from
  // outside.
  std::shared_ptr<PendingWebSignIn> pending = std::make_shared<PendingWebSignIn>();
  std::unique_ptr<BrowserSignIns> signIns;
  std::vector<std::string> pages;
  bool answerPages = true;
  int dismissed = 0;
};

TEST_F(AddAccountSignInTest, TheLookupGoesOnToTheBrowserAndTheSignedInAccountIsAdded) {
  auto f = flow();
  f->email = "typed@outlook.com";
  f->primary();  // "Continue"
  // Stops on failure as well as success, so the assertion below can show the flow's error instead
  // of a timeout.
  runUntil([&] { return dismissed == 1 || (!f->isWorking && f->error); });
  ASSERT_FALSE(f->error) << *f->error;

  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(queryItem(pages[0], "login_hint"), "typed@outlook.com");
  EXPECT_EQ(queryItem(pages[0], "code_challenge_method"), "S256");
  ASSERT_EQ(tokenEndpoint.requests().size(), 1u);
  EXPECT_NE(tokenEndpoint.requests()[0].body.find("code_verifier="), std::string::npos);
  EXPECT_EQ(server->loginChecks, 1);
  ASSERT_EQ(db_->accounts().size(), 1u);
  const auto account = db_->accounts()[0];
  EXPECT_EQ(account.email, "Signed.In@outlook.com") << "the address the provider signed in";
  EXPECT_EQ(account.username, "Signed.In@outlook.com");
  EXPECT_EQ(account.authType, quenvale::AuthType::oauth2);
  // A second store over the same secrets, so this reads what the flow saved under the account's
  // key.
  const auto kept = quenvale::CredentialStore::accounts(secrets).secret(account.credentialKey());
  ASSERT_TRUE(kept);
  EXPECT_EQ(quenvale::OAuthTokens::fromJSONText(*kept).accessToken, "AT");

  // A second sign-in sends its own state and challenge.
  auto again = flow();
  again->email = "second@outlook.com";
  // Runs the submission to its end, so the second page is already recorded when the checks follow.
  run(again->submitAddress());
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NE(queryItem(pages[1], "state"), queryItem(pages[0], "state"));
  EXPECT_NE(queryItem(pages[1], "code_challenge"), queryItem(pages[0], "code_challenge"));
}

TEST_F(AddAccountSignInTest, ClosingTheSheetWhileTheBrowserWaitsEndsTheSignInQuietly) {
  answerPages = false;
  auto f = flow();
  f->email = "typed@outlook.com";
  f->primary();
  // Cancelling must come after the page was opened; earlier, it would not test a sign-in that is
  // waiting for the browser.
  runUntil([&] { return pages.size() == 1u; });
  EXPECT_TRUE(f->isWorking);
  pending->cancel();  // what the sheet does when it goes
  runUntil([&] { return !f->isWorking; });
  EXPECT_FALSE(f->error) << "the user's own cancelling is no failure";
  // No code ever came back, so there was nothing to exchange and no account to add. The flow also
  // stays open: cancelling the sign-in doesn't call dismiss.
  EXPECT_TRUE(tokenEndpoint.requests().empty());
  EXPECT_TRUE(db_->accounts().empty());
  EXPECT_EQ(dismissed, 0);
}

}  // namespace
}  // namespace kestovar::testing
