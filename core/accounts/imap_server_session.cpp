/*
 * Turns session settings into a server object and wires that step into the account's session as
 * its factory. The session calls the factory whenever it needs a new connection, so the same
 * settings and surroundings apply to each one.
 */
#include "core/accounts/imap_server_session.hpp"

namespace quenvale {

std::shared_ptr<tarnwick::IMAPServer> makeIMAPServer(const IMAPServerSettings& settings,
                                                     const IMAPServerSurroundings& surroundings) {
  tarnwick::IMAPServerEnvironment environment;
  environment.trustAnchorsFile = surroundings.trustAnchorsFile;
  const auto verification = settings.fullCertificateVerification
                                ? tarnwick::MailCertificateVerificationPolicy::fullVerification
                                : tarnwick::MailCertificateVerificationPolicy::noVerification;
  // Values of 13 and up ask for TLS 1.3; everything lower, even below 12, gives TLS 1.2.
  const auto minimum = settings.minimumTLSVersion >= 13 ? tarnwick::MailTLSMinimumVersion::tlsv13
                                                        : tarnwick::MailTLSMinimumVersion::tlsv12;
  // Zero or negative thread counts become 1, and so does a buffer limit of 0.
  return std::make_shared<tarnwick::IMAPServer>(settings.host, static_cast<int>(settings.port), settings.security,
                                                verification, minimum, std::max(1, settings.numberOfThreads),
                                                std::max<std::size_t>(1, settings.responseBufferLimit),
                                                tarnwick::IMAPParserLimits{}, environment);
}

std::shared_ptr<AccountIMAPSession> makeAccountIMAPSession(asio::any_io_executor executor, IMAPSessionLogin login,
                                                           IMAPServerSurroundings surroundings) {
  // The surroundings are captured by value because the session keeps the factory after this call
  // returns.
  return AccountIMAPSession::make(
      std::move(executor), std::move(login),
      [surroundings](const IMAPServerSettings& settings) { return makeIMAPServer(settings, surroundings); });
}

}  // namespace quenvale
