#pragma once
// Errors of the networking layer. Every failure of a channel, its socket or its TLS stage is a
// ChannelError, so code above can tell "the transport broke" from protocol errors by type alone.

#include <stdexcept>
#include <string>
#include <system_error>

namespace tarnwick::net {

class ChannelError : public std::runtime_error {
 public:
  enum class Kind {
    connectFailed,           // name resolution or TCP connect failed
    connectTimeout,          // the connect time-out expired (TCP connect and, for implicit TLS, the handshake)
    ioOnClosedChannel,       // a write or an operation on a channel that is closed
    ioError,                 // reading or writing the socket failed (reset, broken pipe ...)
    tlsConfiguration,        // the TLS settings could not be applied (CA file, host name)
    tlsHandshakeFailed,      // the TLS handshake failed or timed out
    tlsCertificateRejected,  // the server certificate failed verification (chain or name)
    unsupportedMessage,      // an outbound message reached the socket without being bytes
    handlerNotFound,         // the handler is not in this pipeline
    handlerAlreadyAdded,     // the handler is in a pipeline already
    invalidState,            // e.g. a second TLS stage on one channel
  };

  ChannelError(Kind kind, const std::string& message, std::error_code code = {})
      : std::runtime_error(message), kind_(kind), code_(code) {}

  Kind kind() const noexcept { return kind_; }
  // The system or TLS error behind it, when there was one.
  std::error_code code() const noexcept { return code_; }

 private:
  Kind kind_;
  std::error_code code_;
};

/// A server certificate that failed verification: the name it was checked for and what the check
/// found ("unable to get local issuer certificate", "certificate has expired" ...), so that the
/// user can be told more than that the connection failed.
class CertificateRejectedError : public ChannelError {
 public:
  CertificateRejectedError(std::string host, std::string reason, std::error_code code = {})
      : ChannelError(Kind::tlsCertificateRejected, "TLS certificate of " + host + " rejected: " + reason, code),
        host_(std::move(host)),
        reason_(std::move(reason)) {}

  const std::string& host() const noexcept { return host_; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string host_;
  std::string reason_;
};

class EventLoopError : public std::runtime_error {
 public:
  enum class Kind {
    cancelled,  // a scheduled task was cancelled before it ran
    shutdown,   // the event loop shut down before the task ran
  };
  EventLoopError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

}  // namespace tarnwick::net
