// Reading and writing JSON-RPC 2.0 messages.

#include "api/mcp/json_rpc.hpp"

namespace mailapi::jsonrpc {

std::size_t nestingDepth(std::string_view text, std::size_t stopAt) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > stopAt) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

namespace {
bool isValidId(const nlohmann::json& id) {
  // Strings and integers; null is allowed by JSON-RPC for answers to unreadable requests. A
  // number with a fraction or beyond 64 bits (read as a double) is not a usable id.
  return id.is_string() || id.is_number_integer() || id.is_null();
}
}  // namespace

ReadResult read(std::string_view body) {
  if (nestingDepth(body, maxDepth) > maxDepth)
    return {std::nullopt, Refusal{invalidRequest, "Invalid Request: nested too deeply", nullptr}};
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return {std::nullopt, Refusal{parseError, "Parse error", nullptr}};
  return readParsed(std::move(value));
}

ReadResult readParsed(nlohmann::json value) {
  if (value.is_array())
    return {std::nullopt, Refusal{invalidRequest, "Invalid Request: batches are not supported", nullptr}};
  if (!value.is_object()) return {std::nullopt, Refusal{invalidRequest, "Invalid Request", nullptr}};

  nlohmann::json id = nullptr;
  const bool hasId = value.contains("id");
  if (hasId) {
    auto& given = value["id"];
    if (!isValidId(given)) return {std::nullopt, Refusal{invalidRequest, "Invalid Request: bad id", nullptr}};
    id = std::move(given);
  }
  auto refuse = [&](std::string message) {
    return ReadResult{std::nullopt, Refusal{invalidRequest, std::move(message), id}};
  };
  const auto version = value.find("jsonrpc");
  if (version == value.end() || !version->is_string() || *version != "2.0")
    return refuse("Invalid Request: jsonrpc must be \"2.0\"");

  Message message;
  message.id = id;
  const auto method = value.find("method");
  if (method == value.end()) {
    if (hasId && (value.contains("result") || value.contains("error"))) {
      message.kind = Message::Kind::response;
      return {std::move(message), std::nullopt};
    }
    return refuse("Invalid Request: no method");
  }
  if (!method->is_string()) return refuse("Invalid Request: method must be a string");
  message.method = method->get<std::string>();
  if (const auto params = value.find("params"); params != value.end()) {
    if (!params->is_object() && !params->is_array()) return refuse("Invalid Request: params must be an object");
    message.params = std::move(*params);
  }
  message.kind = hasId ? Message::Kind::request : Message::Kind::notification;
  return {std::move(message), std::nullopt};
}

nlohmann::json result(const nlohmann::json& id, nlohmann::json value) {
  return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(value)}};
}

nlohmann::json error(const nlohmann::json& id, int code, std::string message) {
  return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

std::string text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace mailapi::jsonrpc
