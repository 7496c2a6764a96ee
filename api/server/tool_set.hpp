#pragma once
// The tools the API server offers over MCP: their descriptions with the scope each needs, and
// the one entry that runs a call. The server checks the caller's scopes before it calls.

#include <asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/server/tool_definition.hpp"
#include "core/store/api_client.hpp"

namespace mailapi {

struct ToolSet {
  std::vector<ToolDefinition> definitions;
  /// Runs a call whose scopes were checked; gives the content items of its answer (a JSON
  /// array), or throws an error whose description is the answer. The client is nothing for the
  /// assistant panel.
  std::function<asio::awaitable<nlohmann::json>(const std::string& name, const nlohmann::json& arguments,
                                                const std::optional<quenvale::APIClient>& client)>
      call;
  /// For a tool marked `storeRead`: the content items when one small read of the store answers
  /// the call, nothing when it needs `call` on the pool; throws as `call` does. Unset: always
  /// `call`.
  std::function<std::optional<nlohmann::json>(const std::string& name, const nlohmann::json& arguments,
                                              const std::optional<quenvale::APIClient>& client)>
      storeRead;

  /// The tool of that name, or null. Looked up several times a call: by the index once it is
  /// built, else by a walk of the definitions.
  const ToolDefinition* definition(const std::string& name) const;
  /// Builds the index of the definitions by name; called once they are complete (the server
  /// does when it takes the set; changing the definitions after drops it).
  void index();
  /// The scopes a call needs, in order: the tool's own, then mail.read for a draft or message
  /// that quotes, forwards or attaches stored mail. Empty for an unknown tool.
  std::vector<quenvale::APIScope> requiredScopes(const std::string& name, const nlohmann::json& arguments) const;
  /// True when the key is present and its value is not null.
  static bool isGiven(const std::string& key, const nlohmann::json& arguments);
  /// A bounded trace of the arguments for the audit log: at most 20 keys in key order, without
  /// message texts or files, values shortened, at most 501 characters.
  static std::string auditDetail(const nlohmann::json& arguments);
  /// True for the answer of a tool that sends or destroys only after a confirmation, when it
  /// acted not but previewed: every such preview begins "Preview: ".
  static bool isPreview(const nlohmann::json& content);

 private:
  /// Each name's place in `definitions`, and how many there were when it was built.
  std::unordered_map<std::string, std::size_t> byName_;
  std::size_t indexed_ = 0;
};

/// Content items of one text.
nlohmann::json textContent(std::string text);

}  // namespace mailapi
