#pragma once
// The SMTP submission client: connects with implicit TLS or STARTTLS by its settings and port,
// greets with a validated client identity, authenticates, and submits one message at a time
// under per-phase timeouts, classifying every failure by whether the server may already hold the
// message.
//
// The object is an actor: its operations are coroutines that run on the object's own event loop,
// and each holds a permit of the operation gate from start to end, so two operations never
// interleave on the connection. Callers co_await them from any executor; cancelling the calling
// coroutine cancels the operation (see each operation for what that means).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mailproto/mime/email.hpp"
#include "mailproto/mime/logging.hpp"
#include "mailproto/net/channel.hpp"
#include "mailproto/net/clock.hpp"
#include "mailproto/net/event_loop.hpp"
#include "mailproto/smtp/operation_gate.hpp"
#include "mailproto/smtp/smtp_commands.hpp"
#include "mailproto/smtp/smtp_error.hpp"
#include "mailproto/smtp/smtp_handlers.hpp"
#include "mailproto/smtp/smtp_logger.hpp"
#include "mailproto/smtp/transport_security.hpp"

namespace tarnwick {

class SMTPLineBasedFrameDecoder;
class SMTPResponseHandler;

/// Seconds allowed for each phase of a submission; each finite, > 0 and at most 9223372036.
struct SMTPSubmissionTimeouts {
  double mailFromResponse;
  double recipientResponse;
  double dataResponse;
  double contentUpload;
  double contentResponse;

  /// A value out of range is a programming error: the process stops.
  SMTPSubmissionTimeouts(double mailFromResponse, double recipientResponse, double dataResponse, double contentUpload,
                         double contentResponse);
  /// The application's values: 300, 300, 120, 180 and 600 seconds.
  static SMTPSubmissionTimeouts standard() { return {300, 300, 120, 180, 600}; }
  static bool isValid(double seconds);
  friend bool operator==(const SMTPSubmissionTimeouts&, const SMTPSubmissionTimeouts&) = default;
};

/// What the object needs from around it besides its settings.
struct SMTPServerEnvironment {
  /// The time of its event loop (timeouts); the system clock by default.
  std::shared_ptr<net::Clock> clock;
  /// A PEM file of trusted CAs in place of the system store (a private CA).
  std::optional<std::filesystem::path> trustAnchorsFile;
  /// Level of the operation log and of the wire log ("com.fenmorrow.Tarnwick.SMTP_OUT"/"_IN").
  LogLevel logLevel = LogLevel::info;
  LogLevel wireLogLevel = LogLevel::info;
  /// Where the records go; the process-wide default handler when null.
  std::shared_ptr<LogHandler> logHandler;
};

class SMTPServer {
 public:
  static constexpr const char* defaultClientIdentity = "[127.0.0.1]";

  /// Opens nothing and validates nothing; numberOfThreads must be at least 1.
  SMTPServer(std::string host, std::int64_t port, MailTransportSecurity transportSecurity,
             MailCertificateVerificationPolicy certificateVerificationPolicy, MailTLSMinimumVersion minimumTLSVersion,
             std::int64_t numberOfThreads, SMTPSubmissionTimeouts submissionTimeouts,
             std::string clientIdentity = defaultClientIdentity, SMTPServerEnvironment environment = {});
  /// Closes the connection without QUIT and stops the event loop.
  ~SMTPServer();
  SMTPServer(const SMTPServer&) = delete;
  SMTPServer& operator=(const SMTPServer&) = delete;

  // ---- connection ----
  /// Connects, reads the greeting, sends EHLO and applies the TLS policy (STARTTLS and a second
  /// EHLO where the mode asks for it). Errors: SMTPError, or the networking layer's ChannelError.
  asio::awaitable<void> connect();
  /// EHLO again; stores and returns the capability entries.
  asio::awaitable<std::vector<std::string>> fetchCapabilities();
  /// QUIT (its failure only logged), then close. Succeeds without a connection.
  asio::awaitable<void> disconnect();

  // ---- authentication ----
  /// AUTH PLAIN, then AUTH LOGIN, as far as advertised. Throws SMTPError::authenticationFailed
  /// with the refusals, and refuses to send credentials over a connection without TLS unless the
  /// transport security is plainText.
  asio::awaitable<void> login(std::string username, std::string password);
  asio::awaitable<void> authenticateXOAUTH2(std::string email, std::string accessToken);

  // ---- submission ----
  /// Builds the MIME text and submits it to allRecipients(). Failures before MAIL FROM are
  /// SMTPError (or the cancellation error); later ones are SMTPSendError.
  asio::awaitable<SMTPSendResult> sendEmail(Email email);
  /// Submits a message already built for this server (its 8-bit text only when supports8BitMIME()),
  /// as sendEmail does with the text it builds: the size is checked against the server's limit
  /// (SMTPError::messageTooLarge before any command) and announced with SIZE= in MAIL FROM.
  asio::awaitable<SMTPSendResult> sendBuiltMessage(std::string message, EmailAddress sender,
                                                   std::vector<EmailAddress> recipients);
  /// Submits the bytes as they are but for their line ends, which go out as CR LF (8-bit bytes
  /// need 8BITMIME); the size is checked and announced as for sendBuiltMessage.
  asio::awaitable<SMTPSendResult> sendRawMessage(std::string message, std::string senderAddress,
                                                 std::vector<EmailAddress> recipients);
  asio::awaitable<SMTPSendResult> sendRawMessage(std::string message, EmailAddress sender,
                                                 std::vector<EmailAddress> recipients);
  /// RSET.
  asio::awaitable<SMTPResponse> reset();

  /// Told in each submission once the server has answered DATA with its go-ahead, just before the
  /// message's content goes out: from then on the server may take the message. Set between
  /// operations; called on the connection's thread.
  std::function<void()> contentStarting;
  /// Told in each submission just before the write that carries the end of the message's data
  /// (its final dot) goes out: from then on the server may hold the whole message. Should it
  /// throw, that write is not made and the submission fails as not accepted (a server discards
  /// content without its end). Set between operations; called on the connection's thread.
  std::function<void()> contentEnding;

  // ---- state (read on any thread between operations) ----
  const std::string& clientIdentity() const { return clientIdentity_; }
  const SMTPSubmissionTimeouts& submissionTimeouts() const { return submissionTimeouts_; }
  std::vector<std::string> capabilities() const;
  bool isTLSEnabled() const;
  bool isConnected() const;
  bool supports8BitMIME() const;
  std::optional<std::int64_t> maximumMessageSizeOctets() const;
  SMTPOperationGate& operationGate() { return gate_; }
  /// The executor the operations run on.
  asio::any_io_executor executor() const;

  /// The capability entries of an EHLO reply's text.
  static std::vector<std::string> parseCapabilities(const std::string& ehloReply);
  /// The mode a security setting and port resolve to.
  static TLSTransportMode resolveTransportMode(MailTransportSecurity security, std::int64_t port);

 private:
  using Permit = SMTPOperationGate::Permit;
  struct WriteContext;
  struct DispatchState;

  template <class T, class Body>
  asio::awaitable<T> holdingPermit(Body body);

  asio::awaitable<void> connect(Permit permit);
  asio::awaitable<void> applyPostEHLOTLSPolicy(TLSTransportMode mode, Permit permit);
  asio::awaitable<void> startTLS(Permit permit);
  asio::awaitable<void> closeAndClearChannelAfterSTARTTLSPolicyFailure(Permit permit);
  asio::awaitable<void> disconnect(Permit permit);
  asio::awaitable<std::string> ehlo(Permit permit);
  void requireEncryptionForCredentials() const;

  template <class T, class Command, class MakeHandler>
  asio::awaitable<T> executeCommand(Command command, Permit permit, MakeHandler makeHandler);

  asio::awaitable<SMTPResponse> submitBuiltMessage(const std::string& content, const std::string& senderAddress,
                                                   const std::vector<EmailAddress>& recipients, Permit permit);
  asio::awaitable<SMTPResponse> performSubmission(MailFromCommand mailFrom, const std::vector<EmailAddress>& recipients,
                                                  const std::string& content, Permit permit);
  template <class Handler>
  asio::awaitable<SMTPResponse> submissionExchange(SMTPSendError::Phase phase, std::string text,
                                                   std::function<void()> precheck, double timeout,
                                                   std::optional<EmailAddress> recipient, Permit permit);
  asio::awaitable<SMTPResponse> sendSubmissionContent(const std::string& message, Permit permit);
  asio::awaitable<void> writeSubmissionData(std::string_view bytes, const WriteContext& context);
  asio::awaitable<void> writeSubmissionBuffer(net::ByteBuffer buffer, const WriteContext& context, bool isFinal);
  asio::awaitable<SMTPSendError> abortSubmission(SMTPSendError error, Permit permit);
  asio::awaitable<void> closeConnectionAfterFailedSubmission(Permit permit);
  void flushWireLog();
  void log(LogLevel level, const std::string& message) const;

  const std::string host_;
  const std::int64_t port_;
  const std::string clientIdentity_;
  const MailTransportSecurity transportSecurity_;
  const MailCertificateVerificationPolicy certificateVerificationPolicy_;
  const MailTLSMinimumVersion minimumTLSVersion_;
  const SMTPSubmissionTimeouts submissionTimeouts_;
  const std::optional<std::filesystem::path> trustAnchorsFile_;
  SMTPOperationGate gate_;
  std::unique_ptr<net::EventLoopGroup> group_;
  std::shared_ptr<net::EventLoop> home_;

  // Touched by the operations only (one at a time); the readers above take stateLock_.
  mutable std::mutex stateLock_;
  std::shared_ptr<net::Channel> channel_;
  std::shared_ptr<SMTPLineBasedFrameDecoder> decoder_;
  std::shared_ptr<SMTPResponseHandler> responseHandler_;
  bool isTLSEnabled_ = false;
  bool transportEncrypted_ = false;  // implicit TLS or a completed STARTTLS on the current channel
  std::vector<std::string> capabilities_;

  Logger logger_;
  std::shared_ptr<SMTPLogger> duplexLogger_;
};

}  // namespace tarnwick
