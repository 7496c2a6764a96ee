#include "core/accounts/oauth.hpp"

#include <gtest/gtest.h>

#include "core/accounts/url_text.hpp"
#include "testing/https/https_server.hpp"

namespace quenvale {
namespace {

using kestovar::testing::HTTPExchange;
using kestovar::testing::HTTPReply;
using kestovar::testing::HTTPSTestServer;
using kestovar::testing::TestCertificates;

std::string base64URLText(std::string_view text) {
  return urltext::base64URL(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string identityToken(std::string_view payloadJSON) {
  return base64URLText(R"({"alg":"none"})") + "." + base64URLText(payloadJSON) + ".signature";
}

HTTPSession testSession() {
  HTTPSession::Options options;
  options.caFile = TestCertificates::shared().caFile.string();
  return HTTPSession(options);
}

TEST(OAuthPKCE, PairsAreBase64URLOfTheRightLengthAndTheChallengeFollowsTheVerifier) {
  // RFC 7636 appendix B.
  PKCE known("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(known.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  PKCE a, b;
  EXPECT_NE(a.verifier, b.verifier);
  for (const auto* pair : {&a, &b}) {
    EXPECT_EQ(pair->verifier.size(), 43u);
    EXPECT_EQ(pair->challenge.size(), 43u);
    EXPECT_EQ(pair->verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(PKCE(pair->verifier).challenge, pair->challenge);
  }
}

TEST(OAuthProvider, AuthorisationAddressesListTheirItemsInOrder) {
  PKCE pkce("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  auto google = OAuthProvider::google("1234-abc.apps.googleusercontent.com");
  EXPECT_EQ(google.redirectURI, "com.googleusercontent.apps.1234-abc:/oauth2redirect");
  EXPECT_EQ(google.callbackScheme(), "com.googleusercontent.apps.1234-abc");
  EXPECT_EQ(google.authorizeRequestURL(pkce, std::string(""), "S1"),
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=1234-abc.apps.googleusercontent.com"
            "&redirect_uri=com.googleusercontent.apps.1234-abc:/oauth2redirect&response_type=code"
            "&scope=https://mail.google.com/%20email&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
            "&code_challenge_method=S256&state=S1&access_type=offline&prompt=consent");
  auto microsoft = OAuthProvider::microsoft("client&id");
  EXPECT_EQ(microsoft.callbackScheme(), "msauth.com.brennacott.kestovar");
  std::string url = microsoft.authorizeRequestURL(pkce, std::string("a b@example.test"), "S2");
  EXPECT_NE(url.find("?client_id=client%26id&"), std::string::npos) << url;
  EXPECT_NE(url.find("&state=S2&login_hint=a%20b@example.test&prompt=select_account"), std::string::npos) << url;
  EXPECT_TRUE(url.ends_with("&prompt=select_account"));
}

TEST(OAuthProvider, ScopeAdditionsAndSignInOffer) {
  auto google = OAuthProvider::google("id.apps.googleusercontent.com");
  auto more = google.adding({"email", "https://www.googleapis.com/auth/calendar"});
  EXPECT_EQ(more.scopes, (std::vector<std::string>{"https://mail.google.com/", "email",
                                                   "https://www.googleapis.com/auth/calendar"}));
  EXPECT_EQ(more.extraAuthorizeParameters.at("include_granted_scopes"), "true");
  auto microsoft = OAuthProvider::microsoft("id");
  EXPECT_FALSE(microsoft.adding({"x"}).extraAuthorizeParameters.contains("include_granted_scopes"));
  EXPECT_EQ(microsoft.calendarConsent({"Calendars.ReadWrite"}).scopes,
            (std::vector<std::string>{"offline_access", "openid", "email", "Calendars.ReadWrite"}));

  EXPECT_TRUE(microsoft.isOpenToEveryone());
  EXPECT_FALSE(OAuthProvider::microsoft("").isOpenToEveryone(true));
  EXPECT_FALSE(OAuthProvider::google("").isOpenToEveryone(true));
  EXPECT_FALSE(google.isOpenToEveryone(false));
  EXPECT_TRUE(google.isOpenToEveryone(true));
  EXPECT_FALSE(OAuthProvider::forProvider(MailProvider::icloud));
  EXPECT_EQ(OAuthProvider::forProvider(MailProvider::gmail)->name, "Google");
}

TEST(OAuthProvider, CallbackCodeNeedsTheExpectedState) {
  const std::pair<const char*, const char*> cases[] = {
      {"scheme:/cb?code=C1&state=S", "C1"},
      {"scheme:/cb?state=S&code=C%2F2#frag", "C/2"},
      {"scheme:/cb?code=C1&state=S&code=C2", "C1"},
      {"scheme:/cb?code=C1", nullptr},
      {"scheme:/cb?code=C1&state=T", nullptr},
      {"scheme:/cb?code=C1&state", nullptr},
      {"scheme:/cb?state=S", nullptr},
      {"scheme:/cb?state=S&code", nullptr},
      {"scheme:/cb?error=access_denied&state=S", nullptr},
      {"scheme:/cb?CODE=C1&state=S", nullptr},
      {"scheme:/cb", nullptr},
  };
  for (const auto& [url, code] : cases) {
    if (code) {
      EXPECT_EQ(OAuthProvider::code(url, "S"), code) << url;
    } else {
      try {
        OAuthProvider::code(url, "S");
        ADD_FAILURE() << url;
      } catch (const OAuthError& error) {
        EXPECT_EQ(error.kind(), OAuthError::Kind::missingCode) << url;
        EXPECT_STREQ(error.what(), "The sign-in was cancelled or did not return a code.");
      }
    }
  }
}

TEST(OAuthTokens, IdentityTokenAddresses) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {identityToken(R"({"email":"a@example.test","preferred_username":"b@example.test"})"), "a@example.test"},
      {identityToken(R"({"preferred_username":"b@example.test"})"), "b@example.test"},
      {identityToken(R"({"email":7,"preferred_username":"b@example.test"})"), "b@example.test"},
      {identityToken(R"({"preferred_username":7})"), std::nullopt},
      {identityToken(R"(["email"])"), std::nullopt},
      {"onlyonepiece", std::nullopt},
      {"a.!!!.c", std::nullopt},
      // "{"email":"x@y"}" whose Base64url needs two "=" of padding.
      {"h." + base64URLText(R"({"email":"x@y"})"), "x@y"},
  };
  for (const auto& [token, email] : cases) EXPECT_EQ(emailFromIdentityToken(token), email) << token;
}

TEST(OAuthTokens, StoredFormRoundTripsAndNeedsItsThreeKeys) {
  OAuthTokens tokens{"A", "R", Date(std::chrono::seconds(978307200 + 1000)), "a@example.test",
                     std::vector<std::string>{"s1", "s2"}};
  auto text = tokens.jsonText();
  EXPECT_NE(text.find("\"expiresAt\":1000"), std::string::npos) << text;
  EXPECT_EQ(OAuthTokens::fromJSONText(text), tokens);
  OAuthTokens bare{"A", "R", Date(std::chrono::seconds(978307200)), std::nullopt, std::nullopt};
  EXPECT_EQ(bare.jsonText().find("email"), std::string::npos);
  EXPECT_EQ(OAuthTokens::fromJSONText(R"({"accessToken":"A","refreshToken":"R","expiresAt":0.0})"), bare);
  for (const char* bad : {R"({"accessToken":"A","expiresAt":0})", R"({"accessToken":"A","refreshToken":"R"})",
                          R"({"accessToken":"A","refreshToken":"R","expiresAt":"0"})", "not json", "[]"})
    EXPECT_THROW(OAuthTokens::fromJSONText(bad), std::invalid_argument) << bad;
  EXPECT_TRUE(tokens.grants("s2"));
  EXPECT_FALSE(tokens.grants("s"));
  EXPECT_FALSE(bare.grants("s1"));
}

// The token endpoint: a local HTTPS server answering what each case scripts.
TEST(OAuthTokenEndpoint, ExchangesAndRefreshes) {
  struct Case {
    const char* name;
    bool refresh;
    int status;
    std::string body;
    std::optional<std::string> refreshToken;  // expected; nothing when it must fail
    std::string failure;                      // expected what() start
  };
  const Date now = Date(std::chrono::seconds(1'800'000'000));
  const Case cases[] = {
      {"full answer", false, 200,
       R"({"access_token":"AT","refresh_token":"RT","expires_in":600,"scope":"a  b","id_token":")" +
           identityToken(R"({"email":"who@example.test"})") + R"("})",
       "RT", ""},
      {"exchange without refresh token", false, 200, R"({"access_token":"AT"})", std::nullopt,
       "The sign-in could not be completed: no refresh token"},
      {"refresh keeps the old refresh token", true, 200, R"({"access_token":"AT","expires_in":60})", "OLD", ""},
      {"error only", false, 400, R"({"error":"invalid_grant"})", std::nullopt,
       "The sign-in could not be completed: invalid_grant"},
      {"description wins", true, 400, R"({"error":"invalid_grant","error_description":"Token expired"})", std::nullopt,
       "The sign-in could not be completed: Token expired"},
      {"bare failure", true, 401, R"({})", std::nullopt, "The sign-in could not be completed: HTTP error"},
      {"status 200 without access token", true, 200, R"({"refresh_token":"x"})", std::nullopt,
       "The sign-in could not be completed: HTTP error"},
      {"not JSON", false, 502, "<html>bad gateway</html>", std::nullopt, "The token answer could not be read"},
      {"wrong type", false, 200, R"({"access_token":"AT","refresh_token":"RT","expires_in":"600"})", std::nullopt,
       "The token answer could not be read"},
  };
  for (const auto& c : cases) {
    HTTPSTestServer server([&](const HTTPExchange&) { return HTTPReply{c.status, c.body}; });
    auto provider = OAuthProvider::microsoft("client id");
    provider.tokenURL = server.baseURL() + "/common/oauth2/v2.0/token";
    auto clock = [&] { return now; };
    try {
      OAuthTokens tokens = c.refresh ? provider.refresh("OLD", std::nullopt, testSession(), clock)
                                     : provider.exchange("C/1", PKCE("v"), testSession(), clock);
      ASSERT_TRUE(c.refreshToken) << c.name;
      EXPECT_EQ(tokens.accessToken, "AT") << c.name;
      EXPECT_EQ(tokens.refreshToken, *c.refreshToken) << c.name;
    } catch (const std::exception& error) {
      EXPECT_FALSE(c.refreshToken) << c.name << ": " << error.what();
      EXPECT_TRUE(std::string(error.what()).starts_with(c.failure)) << c.name << ": " << error.what();
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/common/oauth2/v2.0/token");
    EXPECT_EQ(requests[0].headers["content-type"], "application/x-www-form-urlencoded");
    if (c.refresh) {
      EXPECT_EQ(requests[0].body, "grant_type=refresh_token&refresh_token=OLD&client_id=client%20id");
    } else {
      EXPECT_EQ(requests[0].body,
                "grant_type=authorization_code&code=C%2F1&redirect_uri=msauth.com.brennacott.kestovar%3A%2F%2Fauth"
                "&client_id=client%20id&code_verifier=v");
    }
  }

  // The details of the full answer and of the default lifetime.
  HTTPSTestServer server([&](const HTTPExchange&) {
    return HTTPReply{200, R"({"access_token":"AT","refresh_token":"RT","scope":"a  b","id_token":")" +
                              identityToken(R"({"email":"who@example.test"})") + R"("})"};
  });
  auto provider = OAuthProvider::google("g.apps.googleusercontent.com");
  provider.tokenURL = server.baseURL() + "/token";
  auto tokens = provider.refresh("OLD", std::vector<std::string>{"s1", "s2"}, testSession(), [&] { return now; });
  EXPECT_EQ(tokens.expiresAt, now + std::chrono::seconds(3600));
  EXPECT_EQ(tokens.email, "who@example.test");
  EXPECT_EQ(tokens.scopes, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(server.requests()[0].body.ends_with("&scope=s1%20s2"));
}

// A lifetime the clock cannot add (1e10 seconds overflows it) is cut to the longest one taken, and
// a negative one means the token has already expired.
TEST(OAuthTokenEndpoint, LifetimesAreHeldToWhatTheClockCanAdd) {
  const Date now = Date(std::chrono::seconds(1'800'000'000));
  const auto longest = std::chrono::duration_cast<Date::duration>(OAuthTokens::longestLifetime);
  const std::pair<const char*, Date> cases[] = {
      {"600", now + std::chrono::seconds(600)},
      {"1e10", now + longest},
      {"9.0e17", now + longest},
      {"9223372036854775807", now + longest},
      {"18446744073709551615", now},  // read as -1
      {"-5", now},
      {"-9223372036854775808", now},
  };
  std::string body;
  HTTPSTestServer server([&](const HTTPExchange&) { return HTTPReply{200, body}; });
  auto provider = OAuthProvider::microsoft("client id");
  provider.tokenURL = server.baseURL() + "/token";
  for (const auto& [expiresIn, expected] : cases) {
    body = std::string(R"({"access_token":"AT","expires_in":)") + expiresIn + "}";
    const auto tokens = provider.refresh("OLD", std::nullopt, testSession(), [&] { return now; });
    EXPECT_EQ(tokens.expiresAt, expected) << expiresIn;
  }

  // The stored form may come from elsewhere too: an expiry the clock cannot hold is held to its range.
  for (const char* stored : {"1e300", "-1e300", "9.3e9", "-9.3e9"}) {
    const auto tokens =
        OAuthTokens::fromJSONText(std::string(R"({"accessToken":"A","refreshToken":"R","expiresAt":)") + stored + "}");
    const bool future = stored[0] != '-';
    EXPECT_EQ(tokens.expiresAt > now + std::chrono::hours(24 * 365 * 100), future) << stored;
    EXPECT_EQ(tokens.expiresAt < Date(std::chrono::seconds(0)), !future) << stored;
  }
}

class ScriptedBrowser : public AuthorizationBrowser {
 public:
  std::function<std::string(const std::string&, const std::string&)> answer;
  std::string authorize(const std::string& url, const std::string& scheme) override { return answer(url, scheme); }
};

TEST(OAuthSignIn, TheBrowserStepFeedsTheExchange) {
  HTTPSTestServer server([](const HTTPExchange& exchange) {
    EXPECT_NE(exchange.body.find("code=THE-CODE"), std::string::npos);
    return HTTPReply{200, R"({"access_token":"AT","refresh_token":"RT"})"};
  });
  auto provider = OAuthProvider::microsoft("id");
  provider.tokenURL = server.baseURL() + "/token";
  ScriptedBrowser browser;
  browser.answer = [](const std::string& url, const std::string& scheme) {
    EXPECT_EQ(scheme, "msauth.com.brennacott.kestovar");
    auto items = urltext::queryItems(url);
    std::string state;
    for (const auto& [name, value] : items)
      if (name == "state") state = value.value_or("");
    return "msauth.com.brennacott.kestovar://auth?code=THE-CODE&state=" + state;
  };
  EXPECT_EQ(signIn(provider, browser, std::nullopt, testSession()).refreshToken, "RT");

  browser.answer = [](const std::string&, const std::string&) {
    return std::string("msauth.com.brennacott.kestovar://auth?code=THE-CODE&state=forged");
  };
  EXPECT_THROW(signIn(provider, browser, std::nullopt, testSession()), OAuthError);
  EXPECT_EQ(server.requests().size(), 1u);  // a forged state never reaches the token endpoint
}

}  // namespace
}  // namespace quenvale
