/*
 * Opens one SMTP session, signs in, serialises the message once and submits exactly those bytes,
 * which it also returns. The order matters: the content callbacks are set on the server object
 * before it connects, and the size limit and the 8BITMIME support are read only after the sign-in,
 * so the serialisation has to come last before the send. A local guard object starts the
 * disconnect whenever the coroutine is left after connecting. Failures pass through as the library
 * throws them, except that an unsafe-to-retry send error becomes deliveryUncertain and a final
 * reply outside 2xx becomes rejected.
 */
#include "core/offline/smtp_submission.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <memory>
#include <vector>

#include "core/offline/send_error.hpp"
#include "core/outgoing/outgoing_message.hpp"
#include "mailproto/smtp/smtp_server.hpp"

namespace quenvale {

namespace {

tarnwick::MailTransportSecurity smtpSecurity(ConnectionSecurity security) {
  switch (security) {
    case ConnectionSecurity::tls:
      return tarnwick::MailTransportSecurity::implicitTLS;
    case ConnectionSecurity::startTLS:
      return tarnwick::MailTransportSecurity::startTLS;
    case ConnectionSecurity::none:
      return tarnwick::MailTransportSecurity::plainText;
  }
  // Reached only by a value that is none of the enumerators; it falls back to an encrypted
  // connection, not to plain text.
  return tarnwick::MailTransportSecurity::implicitTLS;
}

}  // namespace

SendError SendError::rejected(const std::string& text) {
  return SendError(Kind::rejected, text, "The server did not accept the message: " + text);
}
SendError SendError::noRecipients() { return SendError(Kind::noRecipients, "", "Add at least one recipient."); }
SendError SendError::noDraftsMailbox() {
  return SendError(Kind::noDraftsMailbox, "", "This account has no Drafts mailbox yet. Try again after it has synced.");
}
SendError SendError::deliveryUncertain(const std::string& detail) {
  return SendError(Kind::deliveryUncertain, detail,
                   "The server did not confirm the message, so it may have been sent, though Sent has no copy of it. "
                   "Ask a recipient before sending it again.");
}

asio::awaitable<std::string> submitMessage(Account account, LoginCredential credential, tarnwick::Email email,
                                           SubmissionSettings settings, asio::any_io_executor background) {
  tarnwick::SMTPServerEnvironment environment;
  environment.trustAnchorsFile = settings.trustAnchorsFile;
  auto smtp = std::make_shared<tarnwick::SMTPServer>(
      account.smtpHost, account.smtpPort, smtpSecurity(account.smtpSecurity),
      tarnwick::MailCertificateVerificationPolicy::fullVerification, tarnwick::MailTLSMinimumVersion::tlsv12, 1,
      tarnwick::SMTPSubmissionTimeouts::standard(), tarnwick::SMTPServer::defaultClientIdentity, environment);
  smtp->contentStarting = settings.contentStarting;
  smtp->contentEnding = settings.contentEnding;
  co_await smtp->connect();
  // From here on every way out closes the connection in the background, without waiting for it.
  struct Closer {
    std::shared_ptr<tarnwick::SMTPServer> smtp;
    asio::any_io_executor executor;
    ~Closer() {
      // A destructor cannot co_await, so the disconnect runs as a coroutine of its own. The lambda
      // takes over the shared_ptr, which keeps the server object alive after submitMessage's frame
      // is gone.
      auto close = [smtp = std::move(smtp)]() -> asio::awaitable<void> {
        try {
          co_await smtp->disconnect();
        } catch (...) {
        }
      };
      asio::co_spawn(executor, std::move(close), asio::detached);
    }
  } closer{smtp, background};

  if (const auto* password = credential.asPassword()) {
    std::string username = password->username, secret = password->password;
    auto authenticating = smtp->login(username, secret);
    co_await std::move(authenticating);
  } else {
    std::string address = credential.asXOAuth2()->email, token = credential.asXOAuth2()->accessToken;
    auto authenticating = smtp->authenticateXOAUTH2(address, token);
    co_await std::move(authenticating);
  }

  // An account without an id has nothing to file the limit under, so nothing is reported for it.
  if (settings.sizeLimitLearned && account.id) settings.sizeLimitLearned(*account.id, smtp->maximumMessageSizeOctets());

  // One serialisation: these bytes are submitted and are what the caller files in Sent.
  std::string bytes = serializeOnce(email, smtp->supports8BitMIME()).bytes;
  tarnwick::SMTPSendResult result;
  try {
    // A separate copy goes into the send, so `bytes` is still whole for the return value.
    std::string content = bytes;
    tarnwick::EmailAddress sender = email.sender;
    std::vector<tarnwick::EmailAddress> recipients = email.allRecipients();
    // Built for this server, so sent as a built message: its size is checked against the
    // server's SIZE limit and announced in MAIL FROM before anything is uploaded.
    auto sending = smtp->sendBuiltMessage(content, sender, recipients);
    result = co_await std::move(sending);
  } catch (const tarnwick::SMTPSendError& error) {
    // The retry disposition decides, not the error's text. Every other SMTPSendError is rethrown
    // with its own type, so the caller can still tell it from an uncertain delivery.
    if (error.retryDisposition() == tarnwick::SMTPSendError::RetryDisposition::unsafeToRetry)
      throw SendError::deliveryUncertain(error.description());
    throw;
  }
  // For example, 250 lets the bytes be returned, while 550 throws with the server's text.
  if (result.response.code < 200 || result.response.code > 299) throw SendError::rejected(result.response.message);
  co_return bytes;
}

}  // namespace quenvale
