#pragma once
// IDLE (RFC 2177) and NOOP: both turn unsolicited responses into IMAPServerEvent values. IDLE
// streams each event as it arrives and ends on its tagged response, a BYE, the connection
// closing or an error; NOOP returns the events of its run.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mailproto/imapcmd/command.hpp"
#include "mailproto/types/protocol_conversions.hpp"

namespace tarnwick {

/// The most events one NOOP collects, and the most one IDLE keeps for a consumer that has fallen
/// behind, once repeated counts are merged (see supersedesServerEvent). A server that sends more
/// fails the command with IMAPError::connectionFailed: the events it dropped leave the session's
/// view of the mailbox unknown, so the connection is not used again.
inline constexpr std::size_t maximumCollectedServerEvents = 100000;

/// True when `later` makes `earlier` worth nothing once nothing came between them: a newer EXISTS
/// or RECENT count replaces the one before it. Expunges never merge (each removes a message).
bool supersedesServerEvent(const IMAPServerEvent& earlier, const IMAPServerEvent& later);

/// Assembles streamed FETCH responses and converts unsolicited responses into events.
class ServerEventAssembler {
 public:
  explicit ServerEventAssembler(std::string logPrefix, std::string logSuffix, const Logger& logger)
      : prefix_(std::move(logPrefix)), suffix_(std::move(logSuffix)), logger_(logger) {}

  /// The events of one response (none, one, or one at the finish of a FETCH).
  std::vector<IMAPServerEvent> convert(const imap::Response& response);

 private:
  void debug(const std::string& text) const;
  std::string prefix_;
  std::string suffix_;
  const Logger& logger_;
  std::optional<SequenceNumber> currentSeq_;
  std::optional<UID> currentUID_;
  std::vector<imap::FetchAttribute> currentAttributes_;
  // Pieces of the body literal being skipped, told once at its end.
  std::size_t ignoredPieces_ = 0;
  std::size_t ignoredBytes_ = 0;
};

class IdleHandler : public BaseIMAPCommandHandler<Empty> {
 public:
  enum class CompletionReason { taggedResponse, serverTermination, channelInactive, error };
  static const char* rawValue(CompletionReason reason);
  static std::optional<CompletionReason> reasonFromRawValue(std::string_view text);

  /// `yield` receives each event; `finish` runs once when IDLE ends, whichever way.
  IdleHandler(std::string commandTag, std::function<void(IMAPServerEvent)> yield, std::function<void()> finish,
              Completion completion = {});

  bool didReceiveIdleStarted() const;
  std::optional<CompletionReason> completionReason() const;

  void connectionInactive() override;
  void errorReceived(std::exception_ptr error) override;

 protected:
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;
  bool handleUntaggedResponse(const imap::Response& response) override;

 private:
  void record(CompletionReason reason);
  void finishStream();

  Logger idleLogger_{"com.fenmorrow.Tarnwick.IdleHandler"};
  ServerEventAssembler assembler_{"IdleHandler: ", " during IDLE", idleLogger_};
  std::function<void(IMAPServerEvent)> yield_;
  std::function<void()> finish_;
  bool didReceiveIdleStarted_ = false;
  bool finished_ = false;
  std::optional<CompletionReason> completionReasonStorage_;
};

class NoopHandler : public BaseIMAPCommandHandler<std::vector<IMAPServerEvent>> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  bool processResponse(const imap::Response& response) override;
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;

 private:
  Logger noopLogger_{"com.fenmorrow.Tarnwick.NoopHandler"};
  ServerEventAssembler assembler_{"NoopHandler: ", "", noopLogger_};
  std::vector<IMAPServerEvent> events_;
};

/// A tagged NO or BAD where none was expected (NOOP).
struct IMAPProtocolError : std::runtime_error {
  enum class Kind { unexpectedTaggedResponse };
  static IMAPProtocolError unexpectedTaggedResponse(std::string text) { return IMAPProtocolError(std::move(text)); }
  Kind kind() const { return Kind::unexpectedTaggedResponse; }

 private:
  explicit IMAPProtocolError(std::string text) : std::runtime_error(std::move(text)) {}
};

struct NoopCommand : TaggedCommandDefaults<NoopHandler> {
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder = {}) const;
};

}  // namespace tarnwick
