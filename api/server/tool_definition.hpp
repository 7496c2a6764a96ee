#pragma once
// One tool as MCP clients see it, with the scope a caller must hold. Plain values: the tool
// catalogue and the argument checks read them without the server's coroutines.

#include <string>

#include <nlohmann/json.hpp>

#include "core/store/api_client.hpp"

namespace mailapi {

struct ToolDefinition {
  /// The tool's description as tools/list gives it (name, title, description, inputSchema,
  /// annotations).
  nlohmann::json description;
  /// The scope the tool needs.
  quenvale::APIScope scope;
  /// Answered from a few small rows the store keeps (the accounts, the signatures) without the
  /// mail server or files: run where the request was read, without a hand-off to the server's
  /// pool and back, which would cost more than the call.
  bool light = false;
  /// Answered, in most calls, by one small read of the store (a stored message): the tool set's
  /// `storeRead` gives the answer where the request was read, and the call goes to the pool
  /// only when that says it needs more (the network, a long read).
  bool storeRead = false;

  /// The name in the description (looked up for every call: not copied).
  const std::string& name() const {
    static const std::string none;
    const auto it = description.find("name");
    return it != description.end() && it->is_string() ? it->get_ref<const std::string&>() : none;
  }
};

}  // namespace mailapi
