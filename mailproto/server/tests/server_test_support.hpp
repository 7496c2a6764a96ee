#pragma once
// Shared pieces of the IMAPServer tests: a server for the test Dovecot, with every log line kept.

#include <memory>
#include <string>

#include "mailproto/connection/tests/connection_test_support.hpp"
#include "mailproto/server/imap_server.hpp"
#include "testing/peers/peers.hpp"

namespace tarnwick::testing {

struct ServerUnderTest {
  std::shared_ptr<CapturingLogHandler> log = std::make_shared<CapturingLogHandler>();
  std::unique_ptr<IMAPServer> server;
};

/// A server on the Dovecot of the peers: implicit TLS by default, or one of the plain-text
/// listeners that advertise fewer extensions (`host`/`port` given).
inline ServerUnderTest dovecotServer(std::string host = {}, int port = 0,
                                     IMAPParserLimits limits = IMAPParserLimits{}) {
  const auto& peers = kestovar::testing::peers();
  ServerUnderTest made;
  IMAPServer::Environment environment;
  environment.trustAnchorsFile = peers.caFile;
  environment.logHandler = made.log;
  environment.logLevel = LogLevel::debug;
  environment.wireLogLevel = LogLevel::trace;
  const bool plain = !host.empty();
  made.server =
      std::make_unique<IMAPServer>(plain ? host : peers.host, plain ? port : peers.imapsPort,
                                   plain ? MailTransportSecurity::plainText : MailTransportSecurity::implicitTLS,
                                   MailCertificateVerificationPolicy::fullVerification, MailTLSMinimumVersion::tlsv12,
                                   1, IMAPServer::defaultResponseBufferLimit, limits, environment);
  return made;
}

/// The text of the error a task failed with.
template <class F>
std::string failureText(F&& f) {
  return errorDescription(failureOf(std::forward<F>(f)));
}

}  // namespace tarnwick::testing
