#pragma once
// The dispatcher of a pipelined batch of "UID FETCH <uid> (BODY.PEEK[<section>])" commands
// (RFC 3501 section 5.5): one handler for the whole batch that routes the body data of each
// untagged FETCH response to the command it belongs to (by UID, then by section, never by
// guesswork), completes each command on its own tagged response, and fails every pending command
// when the server ends the session, the connection drops, an error arrives or the data cannot be
// routed without ambiguity.
//
// A command whose tagged OK arrives without any body data delivered to it fails with
// PartialFetchError::messageNotFound: empty bytes would be indistinguishable from an empty part.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mailproto/imap/response.hpp"
#include "mailproto/imapcmd/command_handler.hpp"
#include "mailproto/types/message_identifier.hpp"

namespace tarnwick {

/// The body data of a pipelined batch could not be routed safely.
struct PipelinedFetchRoutingError : std::runtime_error {
  explicit PipelinedFetchRoutingError(const std::string& description) : std::runtime_error(description) {}
  std::string description() const { return what(); }
};

/// The handler of one command of the batch.
class PipelinedFetchPartHandler {
 public:
  using Completion = std::function<void(const CommandOutcome<std::string>&)>;
  explicit PipelinedFetchPartHandler(Completion completion = {}) : completion_(std::move(completion)) {}

  /// One element of the command's FETCH data. The caller holds lock().
  void handleFetchPart(const imap::Response& element);
  /// The command's tagged response.
  void handleTaggedCompletion(const imap::TaggedResponse& response);
  /// Fails the command unless it completed (the batch time limit, a routing failure ...).
  void fail(std::exception_ptr error);

  std::mutex& lock() { return lock_; }
  bool isCompleted() const;
  std::optional<CommandOutcome<std::string>> outcome() const;

 private:
  void complete(CommandOutcome<std::string> outcome);

  mutable std::mutex lock_;
  std::string partData_;
  bool isCompleted_ = false;
  bool didFinishPart_ = false;
  bool receivedBody_ = false;
  Completion completion_;
  std::optional<CommandOutcome<std::string>> outcome_;
};

struct PipelinedPendingCommand {
  std::string tag;
  std::shared_ptr<PipelinedFetchPartHandler> handler;
  std::optional<UID> uid;
  /// The part path the command asked for (no HEADER/TEXT/MIME suffix).
  std::optional<imap::SectionSpec> expectedSection;
  bool finishedUntagged = false;
};

class PipelinedCommandDispatcher {
 public:
  PipelinedCommandDispatcher() = default;

  /// Registers a command before it is written.
  void addPendingCommand(PipelinedPendingCommand command);

  void responseReceived(const imap::Response& response);
  void connectionInactive();
  void errorReceived(std::exception_ptr error);
  /// Commands still waiting for their tagged response.
  std::size_t pendingCount() const;

 private:
  struct Group {
    enum class Kind { idle, pending, bound, dropping } kind = Kind::idle;
    std::vector<imap::Response> held;
    std::optional<UID> uid;
    std::string currentTag;
    std::set<std::string> touchedTags;
    /// Dropping body data that matched no command (not after a routing violation), and how
    /// many bytes of it this response carried.
    bool unmatched = false;
    std::uint64_t droppedBytes = 0;
  };
  enum class Resolution { entry, violation, noMatch };

  void failAllPending(std::exception_ptr error);
  void deliver(const imap::Response& element, const std::string& tag);
  PipelinedPendingCommand* find(const std::string& tag);
  Resolution resolveTarget(std::optional<UID> uid, const std::optional<imap::SectionSpec>& section,
                           PipelinedPendingCommand** target, std::string* violation);
  void fetchElement(const imap::Response& element);
  void bind(const imap::Response& element, const std::optional<imap::SectionSpec>& section);
  void switchTarget(const imap::Response& element, const imap::SectionSpec& section);
  void lateUIDCheck(const imap::Response& element, UID uid);
  void failRoutingViolation(const std::string& text);
  void dropUnmatchedBodyData(const imap::Response& element);
  void countDropped(const imap::Response& element);
  void endDroppedResponse();
  void tellDropped();
  void abandonOpenGroup();
  void finishGroup(const imap::Response& element);
  void closeOut(const imap::Response& finish);

  mutable std::mutex lock_;
  std::vector<PipelinedPendingCommand> entries_;
  Group group_;
  // Unmatched body data is told once, when its first response ends; later responses of the
  // batch are counted and told together when the batch ends: a server can send any number.
  bool toldDropping_ = false;
  std::uint64_t untoldResponses_ = 0;
  std::uint64_t untoldBytes_ = 0;
  Logger logger_{"com.fenmorrow.Tarnwick.PipelinedDispatcher"};
};

}  // namespace tarnwick
