// Looking up tools and the scopes of a call.

#include "api/server/tool_set.hpp"

namespace mailapi {

const ToolDefinition* ToolSet::definition(const std::string& name) const {
  for (const auto& definition : definitions)
    if (definition.name() == name) return &definition;
  return nullptr;
}

bool ToolSet::isGiven(const std::string& key, const nlohmann::json& arguments) {
  if (!arguments.is_object()) return false;
  const auto it = arguments.find(key);
  return it != arguments.end() && !it->is_null();
}

std::vector<quenvale::APIScope> ToolSet::requiredScopes(const std::string& name,
                                                        const nlohmann::json& arguments) const {
  const auto* found = definition(name);
  if (!found) return {};
  std::vector<quenvale::APIScope> scopes{found->scope};
  if ((name == "create_draft" || name == "send_email") &&
      (isGiven("reply_to_id", arguments) || isGiven("forward_id", arguments) || isGiven("attachment_ids", arguments)))
    scopes.push_back(quenvale::APIScope::read);
  return scopes;
}

}  // namespace mailapi
