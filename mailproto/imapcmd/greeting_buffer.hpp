#pragma once
// The server greeting (RFC 3501 section 7.1) and the buffer of responses that arrive while no
// command handler is installed.

#include <mutex>
#include <string>
#include <vector>

#include "mailproto/imapcmd/command_handler.hpp"

namespace tarnwick {

/// Completes with the capabilities of the greeting's CAPABILITY code (empty without one) on an
/// untagged OK or PREAUTH greeting. After PREAUTH (RFC 3501 section 7.1.4) the session is already
/// authenticated: wasPreauthenticated() tells the connection to skip the login.
class IMAPGreetingHandler : public BaseIMAPCommandHandler<std::vector<Capability>> {
 public:
  explicit IMAPGreetingHandler(Completion completion = {})
      : BaseIMAPCommandHandler(std::string(), std::move(completion)) {}
  bool wasPreauthenticated() const;

 protected:
  bool handleUntaggedResponse(const imap::Response& response) override;

 private:
  bool preauthenticated_ = false;
};

/// Holds the unsolicited responses that arrive while no handler is active. Bounded: past
/// responseLimit responses or byteLimit bytes (body bytes and search numbers counted), nothing
/// more is buffered and the reason overflowReason is recorded once, as if the server had ended
/// the session, so the connection recycles it before its next operation instead of going on
/// with events missing.
class UntaggedResponseBuffer {
 public:
  static constexpr std::size_t responseLimit = 10000;
  static constexpr std::size_t byteLimit = 16 * 1024 * 1024;
  static constexpr std::size_t terminationReasonLimit = 16;
  static constexpr const char* overflowReason = "Too many unsolicited responses between commands";

  /// Buffers the response when no handler is active and it is untagged data, a FETCH element or
  /// a BYE; a buffered BYE's text becomes a termination reason.
  void responseReceived(const imap::Response& response);

  bool hasActiveHandler() const;
  void setHasActiveHandler(bool active);
  bool hasTerminationReasons() const;
  std::size_t bufferedCount() const;
  std::vector<imap::Response> takeBufferedResponses();
  std::vector<std::string> takeTerminationReasons();
  void reset();

 private:
  mutable std::mutex lock_;
  std::vector<imap::Response> buffer_;
  std::size_t bufferedBytes_ = 0;
  bool overflowed_ = false;
  bool hasActiveHandler_ = false;
  std::vector<std::string> connectionTerminationReasons_;
  Logger logger_{"com.fenmorrow.Tarnwick.UntaggedResponseBuffer"};
};

}  // namespace tarnwick
