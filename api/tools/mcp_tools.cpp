// The dispatch of the mail-reading tools.

#include "api/tools/mcp_tools.hpp"

#include <limits>

#include "api/tools/tool_catalogue.hpp"

namespace mailapi {

MCPTools::MCPTools(MailService service) : service_(std::move(service)) {}

std::optional<std::int64_t> MCPTools::integer(const nlohmann::json& arguments, const char* key) {
  const auto it = arguments.find(key);
  if (it == arguments.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> MCPTools::text(const nlohmann::json& arguments, const char* key) {
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool MCPTools::boolean(const nlohmann::json& arguments, const char* key) {
  const auto it = arguments.find(key);
  return it != arguments.end() && it->is_boolean() && it->get<bool>();
}

std::int64_t MCPTools::readId(const nlohmann::json& arguments) {
  if (auto id = integer(arguments, "id")) return *id;
  throw ServiceError::invalid("`id` is required.");
}

asio::awaitable<nlohmann::json> MCPTools::call(const std::string& name, const nlohmann::json& arguments) const {
  co_return textContent(co_await perform(name, arguments));
}

asio::awaitable<std::string> MCPTools::perform(const std::string& name, const nlohmann::json& arguments) const {
  if (name == "list_accounts") co_return jsonText(nlohmann::json(service_.accounts()));
  if (name == "search_emails") {
    MailService::SearchRequest request;
    request.limit = std::clamp<std::int64_t>(integer(arguments, "limit").value_or(25), 1, 200);
    request.query = text(arguments, "query");
    request.mailbox = text(arguments, "mailbox");
    request.accountId = integer(arguments, "account_id");
    request.mailboxId = integer(arguments, "mailbox_id");
    request.threaded = boolean(arguments, "conversations");
    if (auto category = text(arguments, "category")) request.category = quenvale::mailCategoryFromRawValue(*category);
    co_return jsonText(nlohmann::json(service_.search(request)));
  }
  if (name == "read_email") {
    const auto id = readId(arguments);
    co_return jsonText(nlohmann::json(co_await service_.message(id, integer(arguments, "max_chars").value_or(20000))));
  }
  if (name == "read_thread") {
    const auto id = readId(arguments);
    co_return jsonText(nlohmann::json(co_await service_.thread(id, integer(arguments, "max_chars").value_or(40000))));
  }
  if (name == "get_inbox_summary") co_return jsonText(nlohmann::json(service_.inboxSummary()));
  if (name == "list_signatures") co_return jsonText(nlohmann::json(service_.signatures()));
  throw ServiceError::invalid("Unknown tool " + name + ".");
}

ToolSet MCPTools::toolSet() const {
  ToolSet tools;
  tools.definitions = catalogue::definitions();
  tools.call = [self = *this](const std::string& name, const nlohmann::json& arguments,
                              const std::optional<quenvale::APIClient>&) { return self.call(name, arguments); };
  return tools;
}

}  // namespace mailapi
