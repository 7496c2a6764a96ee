// The SMTP server object: construction, state, the generic command execution, connection set-up
// with its TLS policy, authentication and disconnection.
#include "mailproto/smtp/smtp_server.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "mailproto/net/await.hpp"
#include "mailproto/net/bootstrap.hpp"
#include "mailproto/smtp/detail/cancellable_wait.hpp"
#include "mailproto/smtp/detail/server_templates.hpp"
#include "mailproto/smtp/smtp_capabilities.hpp"
#include "mailproto/smtp/smtp_framing.hpp"

namespace tarnwick {
namespace {

constexpr const char* kServerLabel = "com.fenmorrow.Tarnwick.SMTPServer";
constexpr const char* kOutLabel = "com.fenmorrow.Tarnwick.SMTP_OUT";
constexpr const char* kInLabel = "com.fenmorrow.Tarnwick.SMTP_IN";

}  // namespace

// ---- timeouts ----

bool SMTPSubmissionTimeouts::isValid(double seconds) {
  return std::isfinite(seconds) && seconds > 0 && seconds <= 9223372036.0;
}

SMTPSubmissionTimeouts::SMTPSubmissionTimeouts(double mailFrom, double recipient, double data, double upload,
                                               double response)
    : mailFromResponse(mailFrom),
      recipientResponse(recipient),
      dataResponse(data),
      contentUpload(upload),
      contentResponse(response) {
  for (double v : {mailFrom, recipient, data, upload, response}) {
    if (!isValid(v)) {
      std::fputs("SMTPSubmissionTimeouts: every timeout must be finite, > 0 and <= 9223372036 seconds\n", stderr);
      std::abort();
    }
  }
}

// ---- object ----

SMTPServer::SMTPServer(std::string host, std::int64_t port, MailTransportSecurity transportSecurity,
                       MailCertificateVerificationPolicy certificateVerificationPolicy,
                       MailTLSMinimumVersion minimumTLSVersion, std::int64_t numberOfThreads,
                       SMTPSubmissionTimeouts submissionTimeouts, std::string clientIdentity,
                       SMTPServerEnvironment environment)
    : host_(std::move(host)),
      port_(port),
      clientIdentity_(std::move(clientIdentity)),
      transportSecurity_(transportSecurity),
      certificateVerificationPolicy_(certificateVerificationPolicy),
      minimumTLSVersion_(minimumTLSVersion),
      submissionTimeouts_(submissionTimeouts),
      trustAnchorsFile_(environment.trustAnchorsFile),
      logger_(kServerLabel, environment.logLevel, environment.logHandler),
      duplexLogger_(std::make_shared<SMTPLogger>(Logger(kOutLabel, environment.wireLogLevel, environment.logHandler),
                                                 Logger(kInLabel, environment.wireLogLevel, environment.logHandler))) {
  if (numberOfThreads < 1) {
    std::fputs("SMTPServer: numberOfThreads must be at least 1\n", stderr);
    std::abort();
  }
  group_ = std::make_unique<net::EventLoopGroup>(static_cast<std::size_t>(numberOfThreads),
                                                 environment.clock ? environment.clock : net::systemClock());
  home_ = group_->nextShared();
}

SMTPServer::~SMTPServer() {
  std::shared_ptr<net::Channel> channel;
  {
    std::lock_guard guard(stateLock_);
    channel = std::move(channel_);
  }
  if (channel) channel->close();
  // The group shuts down in its destructor (in the background when that runs on one of its loops).
}

asio::any_io_executor SMTPServer::executor() const { return net::executorOf(*home_); }

std::vector<std::string> SMTPServer::capabilities() const {
  std::lock_guard guard(stateLock_);
  return capabilities_;
}
bool SMTPServer::isTLSEnabled() const {
  std::lock_guard guard(stateLock_);
  return isTLSEnabled_;
}
bool SMTPServer::isConnected() const {
  std::lock_guard guard(stateLock_);
  return channel_ != nullptr;
}
bool SMTPServer::supports8BitMIME() const {
  std::lock_guard guard(stateLock_);
  for (const auto& c : capabilities_)
    if (c == "8BITMIME") return true;
  return false;
}

std::optional<std::int64_t> SMTPServer::maximumMessageSizeOctets() const {
  std::lock_guard guard(stateLock_);
  for (const auto& entry : capabilities_) {
    if (entry.rfind("SIZE ", 0) != 0) continue;
    std::string_view text(entry);
    text.remove_prefix(5);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
      negative = text.front() == '-';
      text.remove_prefix(1);
    }
    if (text.empty()) continue;
    std::int64_t value = 0;
    bool ok = true;
    for (char c : text) {
      if (c < '0' || c > '9' || value > (INT64_MAX - (c - '0')) / 10) {
        ok = false;
        break;
      }
      value = value * 10 + (c - '0');
    }
    if (ok && !negative && value > 0) return value;
  }
  return std::nullopt;
}

void SMTPServer::log(LogLevel level, const std::string& message) const {
  if (logger_.admits(level)) logger_.log(level, message);
}

void SMTPServer::flushWireLog() {
  std::lock_guard guard(duplexLogger_->lock);
  duplexLogger_->flushInboundBuffer();
}

std::vector<std::string> SMTPServer::parseCapabilities(const std::string& reply) {
  return parseSMTPCapabilities(reply);
}

TLSTransportMode SMTPServer::resolveTransportMode(MailTransportSecurity security, std::int64_t port) {
  switch (security) {
    case MailTransportSecurity::implicitTLS:
      return TLSTransportMode::implicitTLS;
    case MailTransportSecurity::startTLS:
      return TLSTransportMode::startTLSRequired;
    case MailTransportSecurity::plainText:
      return TLSTransportMode::plainText;
    case MailTransportSecurity::automatic:
      if (port == 465) return TLSTransportMode::implicitTLS;
      if (port == 587) return TLSTransportMode::startTLSIfAvailable;
      return TLSTransportMode::plainText;
  }
  return TLSTransportMode::plainText;
}

asio::awaitable<std::string> SMTPServer::ehlo(Permit permit) {
  validateClientIdentity(clientIdentity_);
  EHLOCommand command{clientIdentity_};
  return executeCommand<std::string>(std::move(command), permit, [](std::string tag, auto promise) {
    return std::make_shared<EHLOHandler>(std::move(tag), std::move(promise));
  });
}

// ---- connection ----

asio::awaitable<void> SMTPServer::connect() {
  return holdingPermit<void>([this](Permit p) { return connect(p); });
}

asio::awaitable<void> SMTPServer::connect(Permit permit) {
  validateClientIdentity(clientIdentity_);
  log(LogLevel::debug, "Connecting to SMTP server at " + host_ + ":" + std::to_string(port_));
  const TLSTransportMode mode = resolveTransportMode(transportSecurity_, port_);
  if (mode != TLSTransportMode::plainText &&
      certificateVerificationPolicy_ == MailCertificateVerificationPolicy::noVerification) {
    // Accepting any certificate would hand the credentials to whoever answers.
    throw SMTPError::tlsFailed("Certificate verification cannot be switched off");
  }
  const net::TLSConfiguration tls =
      makeClientTLSConfiguration(certificateVerificationPolicy_, minimumTLSVersion_, trustAnchorsFile_);

  auto& greetingLoop = group_->next();
  net::Promise<SMTPGreeting> greeting = greetingLoop.makePromise<SMTPGreeting>();
  auto greetingHandler = std::make_shared<SMTPGreetingHandler>(std::string(), greeting);
  auto decoder = std::make_shared<SMTPLineBasedFrameDecoder>(8192);
  auto responseHandler = std::make_shared<SMTPResponseHandler>();
  auto logHandler = std::make_shared<SMTPLogHandler>(duplexLogger_);
  const std::string host = host_;

  net::ClientBootstrap bootstrap(*group_);
  bootstrap.reuseAddress(true).tcpNoDelay(true).channelInitializer([=](net::Channel& ch) {
    if (mode == TLSTransportMode::implicitTLS) ch.addTLSClient(tls, host);
    ch.pipeline().addHandler(decoder);
    ch.pipeline().addHandler(logHandler);
    ch.pipeline().addHandler(responseHandler);
    ch.pipeline().addHandler(greetingHandler);
  });

  std::shared_ptr<net::Channel> channel;
  std::exception_ptr connectError;
  try {
    channel = co_await net::awaitFuture(bootstrap.connect(host_, static_cast<int>(port_)));
  } catch (...) {
    connectError = std::current_exception();
  }
  if (connectError) {
    greeting.fail(connectError);
    std::rethrow_exception(connectError);
  }
  std::shared_ptr<net::Channel> previous;
  {
    std::lock_guard guard(stateLock_);
    previous = std::exchange(channel_, channel);
    decoder_ = decoder;
    responseHandler_ = responseHandler;
    transportEncrypted_ = mode == TLSTransportMode::implicitTLS;
  }
  // Connecting again replaces the connection; the old one is not left open behind it.
  if (previous) previous->close();

  auto timer = group_->next().scheduleTask(
      net::TimeAmount::seconds(5), [greeting] { greeting.fail(SMTPError::connectionFailed("Response timeout")); });
  std::exception_ptr greetingError;
  SMTPGreeting received;
  try {
    received = co_await net::awaitFuture(greeting.future());
  } catch (...) {
    greetingError = std::current_exception();
  }
  flushWireLog();
  timer.cancel();
  if (greetingError) std::rethrow_exception(greetingError);
  if (received.code < 200 || received.code > 299)
    throw SMTPError::connectionFailed("Server rejected connection: " + received.message);

  const std::string reply = co_await ehlo(permit);
  {
    std::lock_guard guard(stateLock_);
    capabilities_ = parseCapabilities(reply);
  }
  co_await applyPostEHLOTLSPolicy(mode, permit);
  log(LogLevel::info, "Connected to SMTP server " + host_ + ":" + std::to_string(port_));
}

asio::awaitable<void> SMTPServer::applyPostEHLOTLSPolicy(TLSTransportMode mode, Permit permit) {
  if (mode == TLSTransportMode::implicitTLS || mode == TLSTransportMode::plainText) co_return;
  bool advertised = false;
  for (const auto& c : capabilities()) advertised = advertised || c == "STARTTLS";
  if (!advertised) {
    if (mode == TLSTransportMode::startTLSIfAvailable) co_return;
    log(LogLevel::error, "STARTTLS required for " + host_ + ":" + std::to_string(port_) +
                             " but was not advertised. Cannot continue without encryption.");
    co_await closeAndClearChannelAfterSTARTTLSPolicyFailure(permit);
    throw SMTPError::tlsFailed("STARTTLS required but not advertised by server");
  }
  std::exception_ptr error;
  try {
    co_await startTLS(permit);
    // RFC 3207 section 4.2: what the server said before TLS counts for nothing now.
    const std::string reply = co_await ehlo(permit);
    std::lock_guard guard(stateLock_);
    capabilities_ = parseCapabilities(reply);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return;
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const SMTPError& e) {
    text = e.description();
  } catch (...) {
    text = errorText(error);
  }
  log(LogLevel::error, "STARTTLS failed for " + host_ + ":" + std::to_string(port_) + ": " + text +
                           ". Cannot continue without encryption.");
  co_await closeAndClearChannelAfterSTARTTLSPolicyFailure(permit);
  try {
    std::rethrow_exception(error);
  } catch (...) {
    std::throw_with_nested(SMTPError::tlsFailed("STARTTLS upgrade failed: " + text));
  }
}

asio::awaitable<void> SMTPServer::startTLS(Permit permit) {
  const net::TLSConfiguration tls =
      makeClientTLSConfiguration(certificateVerificationPolicy_, minimumTLSVersion_, trustAnchorsFile_);
  StartTLSCommand command;
  const bool accepted =
      co_await executeCommand<bool>(std::move(command), permit, [&](std::string tag, net::Promise<bool> promise) {
        return std::make_shared<StartTLSHandler>(std::move(tag), std::move(promise), decoder_, responseHandler_, tls,
                                                 host_);
      });
  if (!accepted) throw SMTPError::tlsFailed("Server rejected STARTTLS");
  std::lock_guard guard(stateLock_);
  if (!channel_) throw SMTPError::connectionFailed("Not connected to SMTP server");
  isTLSEnabled_ = true;
  transportEncrypted_ = true;
}

asio::awaitable<void> SMTPServer::closeAndClearChannelAfterSTARTTLSPolicyFailure(Permit permit) {
  gate_.checkCurrent(permit);
  std::shared_ptr<net::Channel> channel;
  {
    std::lock_guard guard(stateLock_);
    channel = std::move(channel_);
    channel_.reset();
    isTLSEnabled_ = false;
    transportEncrypted_ = false;
    capabilities_.clear();
  }
  if (!channel) co_return;
  try {
    co_await net::awaitFuture(channel->close());
  } catch (...) {
    log(LogLevel::debug,
        "Channel close after STARTTLS policy failure reported: " + errorText(std::current_exception()));
  }
}

asio::awaitable<std::vector<std::string>> SMTPServer::fetchCapabilities() {
  return holdingPermit<std::vector<std::string>>([this](Permit permit) -> asio::awaitable<std::vector<std::string>> {
    const std::string reply = co_await ehlo(permit);
    auto parsed = parseCapabilities(reply);
    std::lock_guard guard(stateLock_);
    capabilities_ = parsed;
    co_return parsed;
  });
}

asio::awaitable<void> SMTPServer::disconnect() {
  return holdingPermit<void>([this](Permit p) { return disconnect(p); });
}

asio::awaitable<void> SMTPServer::disconnect(Permit permit) {
  gate_.checkCurrent(permit);
  if (!channel_) {
    log(LogLevel::warning, "Attempted to disconnect when channel was already nil");
    co_return;
  }
  try {
    QuitCommand quit;
    co_await executeCommand<bool>(std::move(quit), permit, [](std::string tag, net::Promise<bool> promise) {
      return std::make_shared<QuitHandler>(std::move(tag), std::move(promise));
    });
  } catch (...) {
    log(LogLevel::warning, "QUIT command failed (non-fatal): " + errorText(std::current_exception()));
  }
  std::shared_ptr<net::Channel> channel;
  {
    std::lock_guard guard(stateLock_);
    channel = std::move(channel_);
    channel_.reset();
    transportEncrypted_ = false;
  }
  if (channel) {
    try {
      co_await net::awaitFuture(channel->close());
    } catch (...) {
    }
  }
  log(LogLevel::info, "Disconnected from SMTP server");
}

// ---- authentication ----

void SMTPServer::requireEncryptionForCredentials() const {
  std::lock_guard guard(stateLock_);
  if (channel_ && !transportEncrypted_ && transportSecurity_ != MailTransportSecurity::plainText) {
    throw SMTPError::authenticationFailed(
        "Refusing to send credentials over an unencrypted connection; the transport security must be TLS, STARTTLS or "
        "explicitly plain text");
  }
}

asio::awaitable<void> SMTPServer::login(std::string username, std::string password) {
  return holdingPermit<void>(
      [this, username = std::move(username), password = std::move(password)](Permit permit) -> asio::awaitable<void> {
        auto has = [this](const char* entry) {
          for (const auto& c : capabilities())
            if (c == entry) return true;
          return false;
        };
        std::vector<std::string> notes;
        if (has("AUTH PLAIN")) {
          requireEncryptionForCredentials();
          PlainAuthCommand command{username, password};
          const AuthResult r = co_await executeCommand<AuthResult>(
              std::move(command), permit, [](std::string tag, net::Promise<AuthResult> promise) {
                return std::make_shared<PlainAuthHandler>(std::move(tag), std::move(promise));
              });
          if (r.success) co_return;
          if (r.errorMessage) notes.push_back("PLAIN: " + *r.errorMessage);
        }
        if (has("AUTH LOGIN")) {
          requireEncryptionForCredentials();
          LoginAuthCommand command{username, password};
          const AuthResult r = co_await executeCommand<AuthResult>(
              std::move(command), permit, [&](std::string tag, net::Promise<AuthResult> promise) {
                return std::make_shared<LoginAuthHandler>(std::move(tag), std::move(promise), username, password);
              });
          if (r.success) co_return;
          if (r.errorMessage) notes.push_back("LOGIN: " + *r.errorMessage);
        }
        if (notes.empty()) throw SMTPError::authenticationFailed("Authentication failed with all available methods");
        std::string text;
        for (std::size_t i = 0; i < notes.size(); ++i) text += (i ? "; " : "") + notes[i];
        throw SMTPError::authenticationFailed(text);
      });
}

asio::awaitable<void> SMTPServer::authenticateXOAUTH2(std::string email, std::string accessToken) {
  return holdingPermit<void>(
      [this, email = std::move(email), accessToken = std::move(accessToken)](Permit permit) -> asio::awaitable<void> {
        bool advertised = false;
        for (const auto& c : capabilities()) advertised = advertised || c == "AUTH XOAUTH2";
        if (!advertised) throw SMTPError::authenticationFailed("Server does not support XOAUTH2 authentication");
        requireEncryptionForCredentials();
        XOAUTH2AuthCommand command{email, accessToken};
        const AuthResult r = co_await executeCommand<AuthResult>(
            std::move(command), permit, [](std::string tag, net::Promise<AuthResult> promise) {
              return std::make_shared<PlainAuthHandler>(std::move(tag), std::move(promise));
            });
        if (r.success) co_return;
        throw SMTPError::authenticationFailed(r.errorMessage.value_or("XOAUTH2 authentication failed"));
      });
}

}  // namespace tarnwick
