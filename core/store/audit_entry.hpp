#pragma once
// One entry of the local API's audit log: who did what, and whether it worked. Entries keep the
// client's id and name, with no link to the client table, so they outlive their client.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/date.hpp"

namespace quenvale {

struct AuditEntry {
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> clientId;
  std::string clientName;
  std::string action;  ///< a tool name or a route
  std::string detail;  ///< at most 300 user-perceived characters
  bool succeeded = false;
  Date at{};

  /// The client name of entries made with neither a client nor a name: EM DASH.
  static constexpr const char* anonymousName = "\u2014";
  static constexpr std::size_t maxDetailCharacters = 300;

  /// A confirmation value in the detail of a call stands for the user's agreement: the log says
  /// that one was given, never the value.
  static constexpr const char* givenConfirmation = "confirmation=(given)";
  /// The detail as shown: the confirmation values of entries recorded before they were left out
  /// read as given.
  static std::string shownDetail(std::string_view detail);

  bool operator==(const AuditEntry&) const = default;
};

}  // namespace quenvale
