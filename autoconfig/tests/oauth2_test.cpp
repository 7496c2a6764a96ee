/*
 * Covers the OAuth2 side of the configuration: validation, the authorization address and token
 * requests, decoding of token answers and of the application's URL schemes, and the choice of a
 * configuration by mail exchanger. Addresses and bodies are compared as whole strings, so
 * parameter order and escaping are part of what is fixed here. The last test works on a list of
 * configurations that is set through static calls and so outlives a single object.
 */
#include "autoconfig/oauth2.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "autoconfig/dns_records.hpp"
#include "autoconfig/url_error.hpp"
#include "testing/dns/dns_test_server.hpp"

namespace autoconfig {
namespace {

using Configuration = OAuth2::Configuration;

// The authorization address already carries a query, "old=1", to show what becomes of it when the
// parameters are added. Hosts are the one part that tests vary here.
Configuration sample(std::vector<std::string> hosts = {}) {
  return Configuration("https://auth.test/authorize?old=1", "https://auth.test/token", "app:/cb", "code",
                       {"mail", "offline"}, "client-1", std::move(hosts));
}

TEST(AutoconfigOAuth2, Validation) {
  struct Case {
    const char* name;
    // A function instead of a finished object, because the constructor throws and has to run
    // inside the try block below.
    std::function<Configuration()> make;
    bool accepted;
  };
  // The first scope must not be empty, but a later one may be: {"", "s"} is refused and {"s", ""}
  // accepted. An empty response type is accepted as well.
  const Case cases[] = {
      {"valid", [] { return sample(); }, true},
      {"empty redirect", [] { return Configuration("https://a", "https://t", "", "code", {"s"}, "c", {}); }, false},
      {"no scope", [] { return Configuration("https://a", "https://t", "r", "code", {}, "c", {}); }, false},
      {"empty first scope",
       [] {
         return Configuration("https://a", "https://t", "r", "code", {"", "s"}, "c", {});
       },
       false},
      {"empty second scope",
       [] {
         return Configuration("https://a", "https://t", "r", "code", {"s", ""}, "c", {});
       },
       true},
      {"empty client", [] { return Configuration("https://a", "https://t", "r", "code", {"s"}, "", {}); }, false},
      {"bad auth URI", [] { return Configuration("https://a b", "https://t", "r", "code", {"s"}, "c", {}); }, false},
      {"bad token URI", [] { return Configuration("https://a", "", "r", "code", {"s"}, "c", {}); }, false},
      {"empty response type", [] { return Configuration("https://a", "https://t", "r", "", {"s"}, "c", {}); }, true},
  };
  for (const auto& c : cases) {
    try {
      c.make();
      // Reached only when construction succeeded; a refused row jumps to the handler, which also
      // checks the code.
      EXPECT_TRUE(c.accepted) << c.name;
    } catch (const URLError& error) {
      EXPECT_FALSE(c.accepted) << c.name;
      EXPECT_EQ(error.code(), URLError::Code::badURL);
    }
  }
  OAuth2 block{"https://a/auth", "https://a/token", "issuer", {"x"}};
  // A configuration built from a document's block has no hosts, so it matches no exchanger.
  Configuration fromBlock(block, "r", "code", "c");
  EXPECT_TRUE(fromBlock.hosts.empty());
  EXPECT_FALSE(fromBlock.matches("anything"));
  EXPECT_EQ(Configuration::decode(sample({"mx.test"}).encoded()), sample({"mx.test"}));
  EXPECT_ANY_THROW(Configuration::decode(nlohmann::json{{"authURI", "x"}}));
}

TEST(AutoconfigOAuth2, AddressesAndRequests) {
  // Fixed texts in place of generated ones keep the expected strings constant.
  OAuth2::PKCE pkce("verifier", "challenge");
  // The new query replaces "old=1", the scopes are joined by an escaped space, and an empty login
  // hint adds no parameter.
  EXPECT_EQ(sample().authURL(std::string(""), pkce),
            "https://auth.test/authorize?client_id=client-1&redirect_uri=app:/cb&response_type=code"
            "&scope=mail%20offline&code_challenge=challenge&code_challenge_method=S256");
  EXPECT_TRUE(sample().authURL(std::string("a@b.test"), pkce).ends_with("&login_hint=a@b.test"));
  // The "&" in the code has to become %26, or the form body would be split into another parameter
  // at that point. The empty client_secret is still sent.
  auto request = sample().tokenRequest("c&1", pkce);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "https://auth.test/token");
  EXPECT_EQ(request.body,
            "client_id=client-1&client_secret=&redirect_uri=app:/cb&grant_type=authorization_code&code=c%261"
            "&code_verifier=verifier");
  EXPECT_EQ(sample().refreshTokenRequest("r").body,
            "client_id=client-1&client_secret=&redirect_uri=app:/cb&grant_type=refresh_token&refresh_token=r");

  OAuth2::PKCE a, b;
  EXPECT_NE(a, b);
  // The S256 challenge encodes a 32-byte SHA-256 digest: 256 bits at 6 bits per character round up
  // to 43 characters without padding. The excluded characters are those that the URL-safe alphabet
  // replaces, and the padding sign.
  for (const auto& text : {a.codeVerifier, a.codeChallenge}) {
    EXPECT_EQ(text.size(), 43u);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
  }
}

// A first token answer must bring a refresh token, while the answer to a refresh may lack one.
// Unknown members are ignored, and a lifetime given as a string is refused.
TEST(AutoconfigOAuth2, TokenAnswersAndSchemes) {
  EXPECT_EQ(TokenResponse::decode(R"({"access_token":"a","expires_in":5,"refresh_token":"r","x":1})").refreshToken,
            "r");
  EXPECT_ANY_THROW(TokenResponse::decode(R"({"access_token":"a","expires_in":5})"));
  EXPECT_ANY_THROW(RefreshTokenResponse::decode(R"({"access_token":"a","expires_in":"5"})"));
  EXPECT_EQ(RefreshTokenResponse::decode(R"({"access_token":"a","expires_in":5})").expiresIn, 5);

  auto plist =
      nlohmann::json::parse(R"({"CFBundleURLTypes":[{"CFBundleURLName":"x"},{"CFBundleURLSchemes":["later"]}]})");
  // Just the first URL type is consulted, so the schemes in the second entry are not found until
  // the first has its own.
  EXPECT_TRUE(bundleSchemes(plist).empty());
  plist["CFBundleURLTypes"][0]["CFBundleURLSchemes"] = {"one", "two"};
  EXPECT_EQ(bundleSchemes(plist), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(bundleSchemes(nlohmann::json::object()).empty());
}

TEST(AutoconfigOAuth2, LookupByMailExchangers) {
  kestovar::testing::DNSTestServer dns(R"({"records": [
        {"name": "example.test", "type": "MX", "preference": 10, "exchange": "mx1.nothing.test"},
        {"name": "example.test", "type": "MX", "preference": 20, "exchange": "mx2.provider.test"}]})");
  DNSRecords records(quenvale::DNSService({.servers = dns.serverAddress()}));
  // "provider.test" fits only the second exchanger, while ".test" fits both.
  auto first = sample({"provider.test"});
  auto second = sample({".test"});
  second.clientID = "client-2";
  OAuth2::setConfigurations({first, second});
  // Exchangers are tried in order of preference and each is compared with all configurations, so
  // the better exchanger outweighs the earlier position in the list.
  EXPECT_EQ(OAuth2::configuration("me@example.test", records).clientID, "client-2");  // matches mx1 already
  OAuth2::setConfigurations({first});
  EXPECT_EQ(OAuth2::configuration("me@example.test", records).clientID, "client-1");  // by the second record
  // With no configurations nothing can match, although MX records exist. This also leaves the
  // shared list empty for whatever runs next.
  OAuth2::setConfigurations({});
  try {
    OAuth2::configuration("me@example.test", records);
    FAIL();
  } catch (const URLError& error) {
    EXPECT_EQ(error.code(), URLError::Code::unsupportedURL);
  }
}

}  // namespace
}  // namespace autoconfig
