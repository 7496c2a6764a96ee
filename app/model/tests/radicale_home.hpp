#pragma once
// A peer user's calendar home on the suite's Radicale over TLS, for the tests that link a mail
// account's calendars: the CalDAV service record that points discovery at it, and a calendar made
// in the home (on the first run; kept afterwards).

#include <memory>
#include <string>

#include "core/caldav_client/caldav_client.hpp"
#include "core/support/http_client.hpp"
#include "mailproto/mime/base64.hpp"
#include "testing/peers/peers.hpp"

namespace kestovar::testing {

struct RadicaleHome {
  std::string local;                                     ///< the user's name before the at sign
  std::shared_ptr<const quenvale::HTTPSession> session;  ///< trusting the suite's authority
};

/// The DNS test server's records: `_caldavs._tcp.localhost` at the suite's Radicale.
inline std::string radicaleServiceRecords() {
  return R"({"records": [{"name": "_caldavs._tcp.localhost", "type": "SRV", "port": )" +
         std::to_string(peers().caldavsPort) + R"(, "target": "localhost"}]})";
}

/// The user's home, holding a calendar named `calendar`.
inline RadicaleHome radicaleHomeWithCalendar(const PeerUser& user, const std::string& calendar) {
  RadicaleHome home;
  home.local = user.user.substr(0, user.user.find('@'));
  const std::string tlsBase = "https://localhost:" + std::to_string(peers().caldavsPort) + "/";
  quenvale::HTTPSession::Options sessionOptions;
  sessionOptions.caFile = peers().caFile.string();
  home.session = std::make_shared<const quenvale::HTTPSession>(sessionOptions);
  auto direct = quenvale::CalDAVClient::forServer(user.user, user.password, home.session, tlsBase);
  direct.principal(tlsBase);
  quenvale::HTTPRequest make;
  make.url = tlsBase + home.local + "%40example.test/" + calendar + "/";
  make.method = "MKCALENDAR";
  make.headers.emplace_back("Authorization", "Basic " + tarnwick::base64Encode(user.user + ":" + user.password));
  home.session->send(make);
  return home;
}

}  // namespace kestovar::testing
