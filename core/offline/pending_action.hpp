#pragma once
// A server action queued by a local change (flags, colour, moves, permanent deletion), and the
// payload a queued row carries: the action and the server copies of the messages it applies to.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/model/mailbox.hpp"
#include "core/model/message_location.hpp"
#include "core/offline/server_location.hpp"

namespace quenvale {

class PendingAction {
 public:
  enum class Case { seen, flagged, move, flagColor, moveToMailbox, erase };

  static PendingAction seen(bool value) { return PendingAction(Case::seen, value); }
  static PendingAction flagged(bool value) { return PendingAction(Case::flagged, value); }
  static PendingAction move(MailboxRole role) { return PendingAction(Case::move, role); }
  static PendingAction flagColor(FlagColor color) { return PendingAction(Case::flagColor, color); }
  static PendingAction moveToMailbox(std::int64_t mailboxId) { return PendingAction(Case::moveToMailbox, mailboxId); }
  static PendingAction erase() { return PendingAction(Case::erase, std::monostate{}); }

  Case which() const { return case_; }
  /// The value of seen and flagged.
  bool flag() const { return std::get<bool>(value_); }
  /// The value of move.
  MailboxRole role() const { return std::get<MailboxRole>(value_); }
  /// The value of flagColor.
  FlagColor color() const { return std::get<FlagColor>(value_); }
  /// The value of moveToMailbox: a row id of table mailbox.
  std::int64_t mailboxId() const { return std::get<std::int64_t>(value_); }

  /// The short name stored in pendingOp.kind: the case name, except "flag" for flagged.
  std::string_view kind() const;
  /// The case name used as the member name in JSON.
  std::string_view caseName() const;

  bool operator==(const PendingAction&) const = default;

 private:
  using Value = std::variant<std::monostate, bool, MailboxRole, FlagColor, std::int64_t>;
  PendingAction(Case c, Value value) : case_(c), value_(value) {}
  Case case_;
  Value value_;
};

struct PendingPayload {
  PendingAction action = PendingAction::erase();
  std::vector<ServerLocation> locations;  ///< in the order given to the writer
  /// Of a move: the location ids whose copy was sent to the server by an attempt that may have
  /// ended before its answer (noted before the copy is sent).
  std::vector<std::int64_t> copying{};

  bool operator==(const PendingPayload&) const = default;
};

/// A queued payload that does not decode. The text of an action object without exactly one case
/// member is "Invalid number of keys found, expected one.".
class PendingDecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// JSON form: {"action":{"<case>":{"_0":value}},"locations":[...]} with {} under "erase", and
// "copying":[ids] only when there are any. The reader takes members in any order and ignores
// unknown ones at every level.
void to_json(nlohmann::json& j, const PendingAction& action);
void from_json(const nlohmann::json& j, PendingAction& action);
void to_json(nlohmann::json& j, const PendingPayload& payload);
void from_json(const nlohmann::json& j, PendingPayload& payload);

/// Compact JSON text with members in ascending order of name (the stored form).
std::string encodePendingPayload(const PendingPayload& payload);
/// Throws PendingDecodingError.
PendingPayload decodePendingPayload(std::string_view text);

}  // namespace quenvale
