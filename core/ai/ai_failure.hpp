#pragma once
// The failures of the chat operations, each with the text shown to the user.

#include <exception>
#include <string>
#include <string_view>

namespace quenvale {

class AIFailure : public std::exception {
 public:
  enum class Kind {
    /// The provider answered with an error: `name`, `status` (0: not an HTTP answer; 500: an
    /// error event inside a stream) and `message` (the provider's words, possibly empty).
    http,
    /// The model refused and produced no text.
    refused,
    /// The answer held no text.
    empty,
    /// No server answered at a local address (`name` holds the address).
    unreachable,
    /// The answer went past one of the stream's bounds (`message` names which).
    tooLong,
  };

  static AIFailure http(std::string name, int status, std::string message) {
    return AIFailure(Kind::http, std::move(name), status, std::move(message));
  }
  static AIFailure refused(std::string name) { return AIFailure(Kind::refused, std::move(name), 0, {}); }
  static AIFailure empty(std::string name) { return AIFailure(Kind::empty, std::move(name), 0, {}); }
  static AIFailure unreachable(std::string address) { return AIFailure(Kind::unreachable, std::move(address), 0, {}); }
  static AIFailure tooLong(std::string name, std::string what) {
    return AIFailure(Kind::tooLong, std::move(name), 0, std::move(what));
  }

  Kind kind() const { return kind_; }
  /// The provider name, or for `unreachable` the address.
  const std::string& name() const { return name_; }
  int status() const { return status_; }
  const std::string& message() const { return message_; }

  /// The text shown to the user.
  std::string errorDescription() const;
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const AIFailure& other) const {
    return kind_ == other.kind_ && name_ == other.name_ && status_ == other.status_ && message_ == other.message_;
  }

 private:
  AIFailure(Kind kind, std::string name, int status, std::string message);

  Kind kind_;
  std::string name_;
  int status_;
  std::string message_;
  std::string description_;
};

/// A bound of the event stream was passed; the reading code turns it into AIFailure::tooLong.
struct StreamLimitError : std::exception {
  explicit StreamLimitError(const char* which) : which(which) {}
  const char* what() const noexcept override { return which; }
  const char* which;
};

/// Bounds on one answer. An answer that passes one fails with AIFailure::tooLong instead of
/// costing unbounded memory.
struct StreamLimits {
  /// One line of the event stream (one event's data).
  std::size_t maxEventBytes = 1 << 20;
  /// The arguments of one tool call.
  std::size_t maxArgumentBytes = 1 << 20;
  /// The text, thinking and signatures of one round.
  std::size_t maxAnswerBytes = 4 << 20;
  /// Tool calls and content blocks of one round.
  std::size_t maxBlocks = 256;
  /// Every byte of one round's body.
  std::size_t maxRoundBytes = 64 << 20;
};

/// The provider's error message inside an error body: "error"."message", else "error" when it
/// is a text, else the empty text. Never fails.
std::string providerErrorMessage(std::string_view body);

}  // namespace quenvale
