/*
 * Checks which destinations the HTTP client refuses, first through isPublicAddress alone, then
 * through HTTPSession::send under scheme and address restrictions. A refusal arrives as an
 * HTTPError, so the send tests record a failure if send returns normally and otherwise compare the
 * error's kind. The URLs sent are malformed, of a refused scheme or local, so no outside host is
 * needed.
 */
#include "core/support/http_client.hpp"

#include <gtest/gtest.h>

namespace quenvale {
namespace {

TEST(HTTPClient, PublicAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"2606:4700::1111", true},
      {"127.0.0.1", false},
      {"127.8.9.10", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"169.254.169.254", false},
      {"100.64.0.1", false},
      {"0.0.0.0", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"192.0.2.1", false},
      {"::1", false},
      {"::", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"fe80::1", false},
      {"ff02::1", false},
      {"2001:db8::1", false},
      {"64:ff9b::7f00:1", false},
      {"2002:7f00:1::", false},
      {"2002:0808:0808::", true},
      {"::127.0.0.1", false},
      {"localhost", false},
      {"", false},
  };
  for (const auto& [address, isPublic] : cases) EXPECT_EQ(isPublicAddress(address), isPublic) << address;
}

TEST(HTTPClient, RefusesBadURLsAndSchemesBeforeConnecting) {
  HTTPSession session;
  HTTPRequest request;
  const std::pair<const char*, HTTPError::Kind> cases[] = {
      {"not a url", HTTPError::Kind::badURL},
      {"file:///etc/passwd", HTTPError::Kind::refusedScheme},
      {"ftp://127.0.0.1/x", HTTPError::Kind::refusedScheme},
  };
  for (const auto& [url, kind] : cases) {
    request.url = url;
    try {
      session.send(request);
      ADD_FAILURE() << url;
    } catch (const HTTPError& error) {
      EXPECT_EQ(error.kind(), kind) << url;
    }
  }
  // Plain http passes without httpsOnly, so the flag alone must cause this refusal; a connection
  // attempt would fail with another kind.
  request.url = "http://127.0.0.1:9/";
  request.httpsOnly = true;
  try {
    session.send(request);
    ADD_FAILURE();
  } catch (const HTTPError& error) {
    EXPECT_EQ(error.kind(), HTTPError::Kind::refusedScheme);
  }
}

TEST(HTTPClient, PublicOnlyRequestsRefuseLoopbackAtConnectTime) {
  HTTPRequest request;
  request.url = "http://localhost:9/";  // the name hides the address; the check sees it
  request.publicAddressesOnly = true;
  try {
    HTTPSession().send(request);
    ADD_FAILURE();
  } catch (const HTTPError& error) {
    EXPECT_EQ(error.kind(), HTTPError::Kind::refusedAddress) << error.what();
  }
}

// A session that may reach one loopback endpoint reaches only that one: the same address on
// another port stays refused.
TEST(HTTPClient, AReachableLocalEndpointOpensThatEndpointAlone) {
  HTTPSession::Options options;
  options.reachableLocalEndpoints = {"127.0.0.1:9"};
  const HTTPSession session(options);
  const std::pair<const char*, bool> cases[] = {{"http://127.0.0.1:9/", true}, {"http://127.0.0.1:10/", false}};
  for (const auto& [url, reached] : cases) {
    HTTPRequest request;
    request.url = url;
    request.publicAddressesOnly = true;
    request.timeout = std::chrono::seconds(5);
    try {
      session.send(request);  // nothing listens on the discard port: never an answer
      ADD_FAILURE() << url;
    } catch (const HTTPError& error) {
      // Here reached means past the address check, not connected: port 9 may fail with any kind
      // but refusedAddress, while port 10 must fail with exactly that one.
      EXPECT_EQ(error.kind() != HTTPError::Kind::refusedAddress, reached) << url << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace quenvale
