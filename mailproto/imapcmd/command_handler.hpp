#pragma once
// The response handlers of IMAP commands: state machines fed the parsed responses of one
// connection, one at a time, that complete their command exactly once with a typed value or an
// error. A handler never touches a socket. Whoever drives it (the connection, or a test script)
// passes every parsed response to responseReceived(), tells it when the connection closed or an
// error went through the pipeline, writes what takeOutbound() hands over (only the SASL handlers
// ever have something), and stops feeding it once isRemoved() is true.
//
// "Fatal responses" of RFC 3501 (response-fatal) are the untagged BYE; a limit error of the
// response parser, after which the stream cannot be trusted, reaches handlers as a pipeline error
// through errorReceived().

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mailproto/imap/response.hpp"
#include "mailproto/mime/logging.hpp"

namespace tarnwick {

/// One capability atom as the server wrote it ("IMAP4rev1", "AUTH=PLAIN", "APPENDLIMIT=35651584").
using Capability = std::string;

/// The result of a command that returns nothing.
struct Empty {
  friend bool operator==(Empty, Empty) = default;
};

/// A command's outcome: its value or the error it failed with.
template <class T>
class CommandOutcome {
 public:
  static CommandOutcome success(T value) { return CommandOutcome(std::in_place_index<0>, std::move(value)); }
  static CommandOutcome failure(std::exception_ptr error) { return CommandOutcome(std::in_place_index<1>, error); }

  bool isSuccess() const { return storage_.index() == 0; }
  /// The value; rethrows the error on failure.
  const T& value() const& {
    if (!isSuccess()) std::rethrow_exception(std::get<1>(storage_));
    return std::get<0>(storage_);
  }
  T takeValue() && {
    if (!isSuccess()) std::rethrow_exception(std::get<1>(storage_));
    return std::move(std::get<0>(storage_));
  }
  /// The error; null on success.
  std::exception_ptr error() const { return isSuccess() ? nullptr : std::get<1>(storage_); }

 private:
  template <std::size_t I, class V>
  CommandOutcome(std::in_place_index_t<I> tag, V&& v) : storage_(tag, std::forward<V>(v)) {}
  std::variant<T, std::exception_ptr> storage_;
};

/// The printed form of a tagged NO or BAD: the status word in lower case and, in parentheses, the
/// response text as written on the wire ("no([TRYCREATE] Mailbox doesn't exist)").
std::string printedStatus(const imap::TaggedResponse& response);
/// "NO" or "BAD" (upper case, for IMAPError::failure and the CLOSE/UNSELECT texts).
std::string statusWord(imap::Status status);

/// The interface a driver uses, whatever the handler's result type.
class IMAPCommandHandler {
 public:
  explicit IMAPCommandHandler(std::optional<std::string> commandTag);
  virtual ~IMAPCommandHandler();
  IMAPCommandHandler(const IMAPCommandHandler&) = delete;
  IMAPCommandHandler& operator=(const IMAPCommandHandler&) = delete;

  // ---- pipeline events (the connection's event-loop thread, one at a time) ----
  /// One parsed response. The handler finishes (and asks to leave the pipeline) when the
  /// response completes its command.
  virtual void responseReceived(const imap::Response& response);
  /// The connection closed: an unfinished command fails with "Connection closed before command
  /// completed".
  virtual void connectionInactive();
  /// An error went through the pipeline (parser limit, TLS failure ...): the command fails with it.
  virtual void errorReceived(std::exception_ptr error);
  /// A write this handler asked for failed (see takeOutbound): the command fails with its error.
  void writeFailed(std::exception_ptr error);

  /// Bytes the handler wants written now, in order, and forgets them (SASL continuation
  /// answers); empty for every other handler.
  std::string takeOutbound();

  const std::optional<std::string>& commandTag() const { return commandTag_; }
  bool isCompleted() const;
  /// True once the handler asked to leave the pipeline; a driver then stops feeding it.
  bool isRemoved() const;
  /// The responses that reached the base untagged step, in arrival order (the connection looks
  /// for a BYE among them after the run). Bounded: the streamed pieces of FETCH responses
  /// (FetchStart ... FetchFinish, body bytes included) are never kept, and of the other
  /// responses at most untaggedResponseLimit are; a BYE is always kept. What was left out is
  /// counted by droppedUntaggedResponses().
  std::vector<imap::Response> untaggedResponses() const;
  /// Responses that reached the base untagged step but were not kept (see untaggedResponses).
  std::size_t droppedUntaggedResponses() const;

  /// Largest number of responses untaggedResponses() keeps, BYE aside.
  static constexpr std::size_t untaggedResponseLimit = 1000;

  /// Any error: completes the command with it unless it already completed.
  virtual void failWithError(std::exception_ptr error) = 0;
  template <class E>
  void fail(E error) {
    failWithError(std::make_exception_ptr(std::move(error)));
  }

 protected:
  /// Routes one response: the own tagged response to the tagged steps (true), everything else
  /// to handleUntaggedResponse (its answer).
  virtual bool processResponse(const imap::Response& response);
  /// The CLIENTBUG warning (RFC 5530); the empty-result base also succeeds.
  virtual void handleTaggedOKResponse(const imap::TaggedResponse& response);
  /// IMAPError::commandFailed with the printed status.
  virtual void handleTaggedErrorResponse(const imap::TaggedResponse& response);
  /// Keeps the response (within the bounds of untaggedResponses); a BYE fails the command and
  /// finishes it (true).
  virtual bool handleUntaggedResponse(const imap::Response& response);
  virtual void handleError(std::exception_ptr error) { failWithError(error); }

  /// The CLIENTBUG warning step that every tagged OK runs first.
  void warnOnClientBug(const imap::TaggedResponse& response);
  bool isOwnTagged(const imap::Response& response) const;
  /// The own tagged response to handleTaggedOKResponse or handleTaggedErrorResponse; false
  /// for any other response.
  bool routeOwnTagged(const imap::Response& response);
  /// Sets the completion flag and asks to leave the pipeline.
  void markCompletedAndRemove();
  /// Check-and-set of the completion flag; true for the caller that may complete.
  bool claimCompletion();
  void queueOutbound(std::string bytes);

  mutable std::recursive_mutex lock_;
  Logger logger_{"com.tarnwick.imap.command"};

 private:
  std::optional<std::string> commandTag_;
  bool completed_ = false;
  bool removed_ = false;
  std::vector<imap::Response> untagged_;
  std::size_t droppedUntagged_ = 0;
  std::string outbound_;
};

/// The base class of handlers with a result of type T. The completion callback, when given, runs
/// once, outside the handler's lock, with the first outcome. It may move the value out (a large
/// result is then not copied); outcome() holds what it left.
template <class T>
class BaseIMAPCommandHandler : public IMAPCommandHandler {
 public:
  using ResultType = T;
  using Completion = std::function<void(CommandOutcome<T>&)>;

  explicit BaseIMAPCommandHandler(std::optional<std::string> commandTag, Completion completion = {})
      : IMAPCommandHandler(std::move(commandTag)), completion_(std::move(completion)) {}

  void succeedWithResult(T value) { complete(CommandOutcome<T>::success(std::move(value))); }
  void failWithError(std::exception_ptr error) override { complete(CommandOutcome<T>::failure(error)); }

  /// The outcome once the command completed.
  std::optional<CommandOutcome<T>> outcome() const {
    std::lock_guard guard(lock_);
    return outcome_;
  }

 protected:
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override {
    warnOnClientBug(response);
    if constexpr (std::is_same_v<T, Empty>) succeedWithResult(Empty{});
  }

 private:
  void complete(CommandOutcome<T> outcome) {
    {
      std::lock_guard guard(lock_);
      if (!claimCompletion()) return;
      outcome_ = std::move(outcome);
    }
    // Written once, under the lock, by the caller that claimed completion: read without it.
    if (completion_) completion_(*outcome_);
  }

  Completion completion_;
  std::optional<CommandOutcome<T>> outcome_;
};

}  // namespace tarnwick
