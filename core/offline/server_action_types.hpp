#pragma once
// What the server-side actions carry and how they fail: the flag change stored on the server, the
// failure of a mailbox renumbered since the change was made, and the failure of a move whose
// outcome on the server is unknown. Free of the IMAP and Asio libraries.

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/model/mailbox.hpp"
#include "core/model/message_location.hpp"
#include "core/offline/server_location.hpp"

namespace quenvale {

/// A flag change to carry to the server.
class FlagChange {
 public:
  enum class Case { seen, flagged, answered, color };

  static FlagChange seen(bool value) { return FlagChange(Case::seen, value, FlagColor::red); }
  static FlagChange flagged(bool value) { return FlagChange(Case::flagged, value, FlagColor::red); }
  static FlagChange answered(bool value) { return FlagChange(Case::answered, value, FlagColor::red); }
  static FlagChange color(FlagColor color) { return FlagChange(Case::color, true, color); }

  Case which() const { return case_; }
  /// Set (true) or clear, for seen, flagged and answered.
  bool value() const { return value_; }
  FlagColor flagColor() const { return color_; }

  bool operator==(const FlagChange&) const = default;

 private:
  FlagChange(Case c, bool value, FlagColor color) : case_(c), value_(value), color_(color) {}
  Case case_;
  bool value_;
  FlagColor color_;
};

/// The keywords that keep a colour on the server: "$MailFlagBit0".."2" for the bits of its number.
std::vector<std::string> colorKeywords(FlagColor color);
/// The colour keywords a colour does not have, in bit order.
std::vector<std::string> otherColorKeywords(FlagColor color);

/// The mailbox was given new UIDs (another UIDVALIDITY) since the change was read: its UIDs no
/// longer name the same messages, so nothing is sent.
class UIDsChanged : public std::runtime_error {
 public:
  UIDsChanged() : std::runtime_error("The mailbox was renumbered on the server since the change was made") {}
};

/// A move (or the copy and \Deleted of its fallback) failed part-way: the messages may or may
/// not have reached the target. Never repeated automatically.
class MoveUncertain : public std::runtime_error {
 public:
  explicit MoveUncertain(std::string underlying);
  /// The text of the failure behind it.
  const std::string& underlying() const { return underlying_; }

 private:
  std::string underlying_;
};

/// The text a log line gives for a failure of a server step: what() of a standard exception,
/// "unknown error" otherwise.
std::string failureText(std::exception_ptr failure);

}  // namespace quenvale
