// Send-error classification, its descriptions, and the SMTP wire log's redaction.
#include <gtest/gtest.h>

#include "mailproto/net/errors.hpp"
#include "mailproto/smtp/smtp_error.hpp"
#include "mailproto/smtp/smtp_logger.hpp"

namespace tarnwick {
namespace {

using Phase = SMTPSendError::Phase;
using Acceptance = SMTPSendError::Acceptance;
using Disposition = SMTPSendError::RetryDisposition;
using Stage = SMTPSendError::TimeoutStage;
using ReasonKind = SMTPSendError::Reason::Kind;

// Wraps a server reply in the error the client raises for it. The code is repeated in front of the
// text, so reply(421, "busy") carries the message "421 busy".
std::exception_ptr reply(std::int64_t code, std::string text) {
  return std::make_exception_ptr(SMTPError::unexpectedResponse({code, std::to_string(code) + " " + text}));
}

// Classifies each error as if it had ended RCPT TO. The message content has not been sent at that
// point, so acceptance is notAccepted whatever the cause, and of these cases the 550 alone is
// permanent.
TEST(SMTPSendErrorClassification, PhaseBeforeTheEndOfData) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    ReasonKind reason;
    Disposition disposition;
    // Set for SMTPSubmissionTimeoutError, which names its stage. A connectionFailed error with the
    // text "Response timeout" has no stage and counts as a lost connection.
    std::optional<Stage> stage;
  };
  const std::vector<Case> cases = {
      {"421 reply", reply(421, "busy"), ReasonKind::reply, Disposition::retryable, std::nullopt},
      {"550 reply", reply(550, "no"), ReasonKind::reply, Disposition::permanent, std::nullopt},
      {"250 to DATA", reply(250, "ok"), ReasonKind::reply, Disposition::retryable, std::nullopt},
      {"reply timeout", std::make_exception_ptr(SMTPSubmissionTimeoutError(Stage::commandResponse)),
       ReasonKind::timedOut, Disposition::retryable, Stage::commandResponse},
      {"cancelled", cancellationError(), ReasonKind::cancelled, Disposition::retryable, std::nullopt},
      {"response timeout of a command", std::make_exception_ptr(SMTPError::connectionFailed("Response timeout")),
       ReasonKind::connectionLost, Disposition::retryable, std::nullopt},
      {"closed channel",
       std::make_exception_ptr(net::ChannelError(net::ChannelError::Kind::ioOnClosedChannel, "closed")),
       ReasonKind::connectionLost, Disposition::retryable, std::nullopt},
      {"invalid address", std::make_exception_ptr(SMTPError::invalidEmailAddress("Invalid recipient address: x")),
       ReasonKind::transport, Disposition::retryable, std::nullopt},
  };
  for (const auto& c : cases) {
    const EmailAddress recipient(std::string("Bob"), "bob@example.com");
    const auto e = SMTPSendError::fromPhase(Phase::rcptTo, c.error, recipient);
    EXPECT_EQ(e.acceptance, Acceptance::notAccepted) << c.name;
    EXPECT_EQ(e.reason.kind, c.reason) << c.name;
    EXPECT_EQ(e.retryDisposition(), c.disposition) << c.name;
    EXPECT_EQ(e.timeoutStage, c.stage) << c.name;
    // The recipient is passed in for every case but kept as rejected just for a server reply: a
    // timeout, a cancellation or a lost connection says nothing about the address.
    EXPECT_EQ(e.rejectedRecipient.has_value(), c.reason == ReasonKind::reply) << c.name;
  }
  // Leaves out the recipient, which MAIL FROM does not have, and checks that a transport reason
  // keeps the full description of the error, prefix included.
  const auto invalid = SMTPSendError::fromPhase(
      Phase::mailFrom, std::make_exception_ptr(SMTPError::invalidEmailAddress("Invalid recipient address: x")));
  EXPECT_EQ(invalid.reason.text, "SMTP invalid email address: Invalid recipient address: x");
}

TEST(SMTPSendErrorClassification, AfterTheEndOfDataStartedOnlyA4xxOr5xxIsDefinite) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    Acceptance acceptance;
    Disposition disposition;
  };
  // A 4xx or 5xx settles the matter: the server did not take the message. After a 354, a lost
  // connection, a timeout or a cancellation it may have taken it, so a retry could deliver the
  // message twice.
  const std::vector<Case> cases = {
      {"451", reply(451, "later"), Acceptance::rejectedTransiently, Disposition::retryable},
      {"421", reply(421, "closing"), Acceptance::rejectedTransiently, Disposition::retryable},
      {"554", reply(554, "no"), Acceptance::rejectedPermanently, Disposition::permanent},
      {"a 3xx", reply(354, "what"), Acceptance::ambiguous, Disposition::unsafeToRetry},
      {"lost", std::make_exception_ptr(SMTPError::connectionFailed("Connection closed")), Acceptance::ambiguous,
       Disposition::unsafeToRetry},
      {"timed out", std::make_exception_ptr(SMTPSubmissionTimeoutError(Stage::contentResponse)), Acceptance::ambiguous,
       Disposition::unsafeToRetry},
      {"cancelled", cancellationError(), Acceptance::ambiguous, Disposition::unsafeToRetry},
  };
  for (const auto& c : cases) {
    const auto e = SMTPSendError::fromContentError(c.error);
    EXPECT_EQ(e.phase, Phase::content) << c.name;
    EXPECT_EQ(e.acceptance, c.acceptance) << c.name;
    EXPECT_EQ(e.retryDisposition(), c.disposition) << c.name;
  }
}

TEST(SMTPSendErrorClassification, Descriptions) {
  // The code shows twice in the description below, because the reply's message already begins with
  // it: 550 is printed first, then "550 no such user".
  const auto rcpt =
      SMTPSendError::fromPhase(Phase::rcptTo, reply(550, "no such user"), EmailAddress(std::string("B"), "b@x.org"));
  EXPECT_EQ(rcpt.description(),
            "SMTP send failed during RCPT TO for <b@x.org>: server replied 550 550 no such user (message not accepted "
            "by the server)");
  // The detail "x" does not reach the description; a failed connection reads "connection lost"
  // whatever its text.
  const auto lost = SMTPSendError::fromContentError(std::make_exception_ptr(SMTPError::connectionFailed("x")));
  EXPECT_EQ(lost.description(),
            "SMTP send failed during message content: connection lost (acceptance unknown, retrying may duplicate the "
            "message)");
  // The timeout stage chooses the wording. Given to fromContentError directly, even an upload
  // timeout comes out with unknown acceptance.
  const auto upload =
      SMTPSendError::fromContentError(std::make_exception_ptr(SMTPSubmissionTimeoutError(Stage::contentUpload)));
  EXPECT_EQ(upload.description(),
            "SMTP send failed during message content: timed out uploading message content (acceptance unknown, "
            "retrying may duplicate the message)");
  EXPECT_EQ(SMTPError::messageTooLarge(2000, 1000).description(),
            "SMTP message too large: 2000 bytes exceeds 1000 byte limit");
}

// Log sink that keeps records in order as "label: message". The level is dropped, so the label
// tells outgoing from incoming lines.
class Capture : public LogHandler {
 public:
  void write(const std::string& label, LogLevel, std::string_view message) override {
    std::lock_guard guard(mutex);
    lines.push_back(label + ": " + std::string(message));
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Redaction works in two ways. A plain buffer is recognised by its AUTH verb in either letter
// case, and the verb stays readable. SMTPCredentialLine and SMTPMessageContent are hidden because
// of their type, which is needed for an answer that has no verb to go by.
TEST(SMTPWireLog, CredentialsAndContentNeverReadable) {
  auto capture = std::make_shared<Capture>();
  SMTPLogger logger(Logger("out", LogLevel::trace, capture), Logger("in", LogLevel::trace, capture));
  logger.write(net::ByteBuffer(std::string("AUTH PLAIN AHVzZXIAcGFzcw==\r\n")));
  logger.write(net::ByteBuffer(std::string("auth login\r\n")));
  logger.write(SMTPCredentialLine{net::ByteBuffer(std::string("c2VjcmV0\r\n"))});
  // The log gives the size instead of the text: 16 for the subject line, 4 for two line ends, 11
  // for the body and 2 for its line end make 33 octets.
  logger.write(SMTPMessageContent{net::ByteBuffer(std::string("Subject: private\r\n\r\nsecret body\r\n"))});
  logger.write(net::ByteBuffer(std::string("MAIL FROM:<a@example.com>\r\n")));
  EXPECT_EQ(capture->lines, (std::vector<std::string>{
                                "out: AUTH [credentials redacted]",
                                "out: auth [credentials redacted]",
                                "out: [credentials redacted]",
                                "out: <message content: 33 octets>",
                                "out: MAIL FROM:<a@example.com>\r\n",
                            }));

  // Clearing the earlier records lets an empty list prove that the second logger wrote nothing: at
  // debug level even a line without credentials is left out.
  capture->lines.clear();
  SMTPLogger quiet(Logger("out", LogLevel::debug, capture), Logger("in", LogLevel::debug, capture));
  quiet.write(net::ByteBuffer(std::string("MAIL FROM:<a@example.com>\r\n")));
  EXPECT_TRUE(capture->lines.empty());
}

}  // namespace
}  // namespace tarnwick
