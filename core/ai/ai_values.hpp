#pragma once
// The values exchanged with a language model: messages, tools offered to it, the calls it asks
// for and their results. Plain values, safe to copy between tasks.

#include <optional>
#include <string>
#include <string_view>

namespace quenvale {

struct AIMessage {
  enum class Role { user, assistant };
  Role role = Role::user;
  std::string text;

  AIMessage() = default;
  AIMessage(Role role, std::string text) : role(role), text(std::move(text)) {}
  bool operator==(const AIMessage&) const = default;

  /// "user" or "assistant": what is sent as the message's role.
  static std::string_view rawValue(Role role) { return role == Role::user ? "user" : "assistant"; }
  static std::optional<Role> roleNamed(std::string_view raw) {
    if (raw == "user") return Role::user;
    if (raw == "assistant") return Role::assistant;
    return std::nullopt;
  }
};

struct AITool {
  std::string name;
  std::string description;
  /// A JSON Schema object for the arguments, as UTF-8 JSON text.
  std::string inputSchema;
  bool operator==(const AITool&) const = default;
};

struct AIToolCall {
  std::string id;
  std::string name;
  /// The arguments as the JSON text the model produced.
  std::string arguments;
  bool operator==(const AIToolCall&) const = default;
};

struct AIToolResult {
  std::string text;
  bool isError = false;

  AIToolResult() = default;
  explicit AIToolResult(std::string text, bool isError = false) : text(std::move(text)), isError(isError) {}
  bool operator==(const AIToolResult&) const = default;
};

}  // namespace quenvale
