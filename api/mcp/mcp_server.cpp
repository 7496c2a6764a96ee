// Validation of the transport's requests and the answers to the four methods.

#include "api/mcp/mcp_server.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "api/http/http_message.hpp"
#include "api/mcp/json_rpc.hpp"

namespace mailapi {

namespace {

/// True when `text` with its ASCII letters lower-cased is `lower`.
bool lowersTo(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

/// True when `matches` holds for one of the media types of an Accept or Content-Type value
/// (trimmed, without parameters), tried in order.
template <class F>
bool anyMediaType(std::string_view value, F&& matches) {
  std::size_t start = 0;
  while (start <= value.size()) {
    const auto comma = value.find(',', start);
    std::string_view item =
        value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (const auto semicolon = item.find(';'); semicolon != std::string_view::npos) item = item.substr(0, semicolon);
    const auto first = item.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      const auto last = item.find_last_not_of(" \t");
      if (matches(item.substr(first, last - first + 1))) return true;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

/// The value of a header (lower-case name), empty when absent.
std::string_view headerText(const MCPHTTPRequest& request, const std::string& lowerName) {
  const auto it = request.headers.find(lowerName);
  return it == request.headers.end() ? std::string_view() : std::string_view(it->second);
}

MCPHTTPResponse errorResponse(int status, int code, std::string message, const nlohmann::json& id = nullptr) {
  MCPHTTPResponse response;
  response.kind = MCPHTTPResponse::Kind::error;
  response.status = status;
  response.headers["content-type"] = "application/json";
  response.body = jsonrpc::text(jsonrpc::error(id, code, std::move(message)));
  return response;
}

MCPHTTPResponse dataResponse(const nlohmann::json& message) {
  MCPHTTPResponse response;
  response.kind = MCPHTTPResponse::Kind::data;
  response.status = 200;
  response.headers["content-type"] = "application/json";
  response.body = jsonrpc::text(message);
  return response;
}

}  // namespace

std::optional<std::string> MCPHTTPRequest::header(const std::string& lowerName) const {
  if (auto it = headers.find(lowerName); it != headers.end()) return it->second;
  return std::nullopt;
}

const std::vector<std::string>& MCPServer::supportedProtocolVersions() {
  static const std::vector<std::string> versions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
  return versions;
}

nlohmann::json textToolResult(const std::string& text, bool isError) {
  return nlohmann::json{{"content", nlohmann::json::array({{{"type", "text"}, {"text", text}}})}, {"isError", isError}};
}

MCPServer::MCPServer(MCPServerInfo info, Validation validation, ListTools listTools, CallTool callTool)
    : info_(std::move(info)),
      validation_(std::move(validation)),
      toolsText_(jsonrpc::text(listTools ? listTools() : nlohmann::json::array())),
      callTool_(std::move(callTool)) {}

nlohmann::json MCPServer::initializeResult(const std::string& requestedVersion) const {
  const auto& versions = supportedProtocolVersions();
  const bool known = std::find(versions.begin(), versions.end(), requestedVersion) != versions.end();
  return nlohmann::json{
      {"protocolVersion", known ? requestedVersion : versions.front()},
      {"capabilities", {{"tools", {{"listChanged", false}}}}},
      {"serverInfo", {{"name", info_.name}, {"title", info_.title}, {"version", info_.version}}},
      {"instructions", info_.instructions},
  };
}

std::optional<MCPHTTPResponse> MCPServer::refusal(const MCPHTTPRequest& request) const {
  // DNS rebinding protection: only this server's own names, and no foreign web page.
  if (!validation_.allowedHosts.empty()) {
    const auto host = headerText(request, "host");
    if (std::none_of(validation_.allowedHosts.begin(), validation_.allowedHosts.end(),
                     [&](const std::string& allowed) { return lowersTo(host, allowed); }))
      return errorResponse(403, jsonrpc::serverError, "Invalid Host header");
  }
  if (const auto origin = request.headers.find("origin");
      origin != request.headers.end() && !validation_.allowedOrigins.empty()) {
    if (std::none_of(validation_.allowedOrigins.begin(), validation_.allowedOrigins.end(),
                     [&](const std::string& allowed) { return lowersTo(origin->second, allowed); }))
      return errorResponse(403, jsonrpc::serverError, "Invalid Origin header");
  }
  if (request.method != "POST") return std::nullopt;
  // JSON answers only: the client must accept them.
  if (!anyMediaType(headerText(request, "accept"), [](std::string_view type) {
        return equalsIgnoringCase(type, "application/json") || equalsIgnoringCase(type, "application/*") ||
               type == "*/*";
      }))
    return errorResponse(406, jsonrpc::serverError, "Not Acceptable: Client must accept application/json");
  std::string_view contentType;
  anyMediaType(headerText(request, "content-type"), [&](std::string_view type) {
    contentType = type;
    return true;
  });
  if (!equalsIgnoringCase(contentType, "application/json"))
    return errorResponse(415, jsonrpc::serverError, "Unsupported Media Type: Content-Type must be application/json");
  if (auto version = request.header("mcp-protocol-version")) {
    const auto& versions = supportedProtocolVersions();
    if (std::find(versions.begin(), versions.end(), *version) == versions.end())
      return errorResponse(400, jsonrpc::serverError, "Bad Request: Unsupported protocol version " + *version);
  }
  return std::nullopt;
}

asio::awaitable<MCPHTTPResponse> MCPServer::handle(MCPHTTPRequest request) const {
  if (auto refused = refusal(request)) co_return *refused;
  if (request.method != "POST") {
    // Stateless: no stream to open with GET and no session to end with DELETE.
    auto response = errorResponse(405, jsonrpc::serverError, "Method not allowed.");
    response.headers["allow"] = "POST";
    co_return response;
  }
  auto read = request.parsedBody ? jsonrpc::readParsed(*std::exchange(request.parsedBody, std::nullopt))
                                 : jsonrpc::read(request.body);
  if (read.refusal) co_return errorResponse(400, read.refusal->code, read.refusal->message, read.refusal->id);
  const auto& message = *read.message;
  if (message.kind != jsonrpc::Message::Kind::request) {
    // Notifications and answers to requests the server never sent need no answer.
    MCPHTTPResponse accepted;
    accepted.kind = MCPHTTPResponse::Kind::accepted;
    accepted.status = 202;
    co_return accepted;
  }
  if (message.method == "tools/list") {
    // The same text as dumping the whole answer (keys in order: id, jsonrpc, result), without
    // copying and writing the large, fixed tools array each time.
    MCPHTTPResponse response;
    response.kind = MCPHTTPResponse::Kind::data;
    response.headers["content-type"] = "application/json";
    static constexpr std::string_view before = R"({"id":)", after = R"(,"jsonrpc":"2.0","result":{"tools":)",
                                      end = "}}";
    const std::string id = jsonrpc::text(message.id);
    std::string body;
    body.reserve(before.size() + id.size() + after.size() + toolsText_.size() + end.size());
    body.append(before).append(id).append(after).append(toolsText_).append(end);
    response.body = std::move(body);
    co_return response;
  }
  co_return dataResponse(co_await answer(message.method, message.id, message.params, request));
}

asio::awaitable<nlohmann::json> MCPServer::answer(const std::string& method, const nlohmann::json& id,
                                                  const nlohmann::json& params, const MCPHTTPRequest& request) const {
  if (method == "initialize") {
    if (!params.is_object() || !params.contains("protocolVersion") || !params["protocolVersion"].is_string())
      co_return jsonrpc::error(id, jsonrpc::invalidParams, "Invalid params: protocolVersion must be a string");
    co_return jsonrpc::result(id, initializeResult(params["protocolVersion"].get<std::string>()));
  }
  if (method == "ping") co_return jsonrpc::result(id, nlohmann::json::object());
  if (method == "tools/call") {
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
      co_return jsonrpc::error(id, jsonrpc::invalidParams, "Invalid params: name must be a string");
    nlohmann::json arguments = nlohmann::json::object();
    if (auto it = params.find("arguments"); it != params.end() && !it->is_null()) {
      if (!it->is_object())
        co_return jsonrpc::error(id, jsonrpc::invalidParams, "Invalid params: arguments must be an object");
      arguments = *it;
    }
    const std::string name = params["name"].get<std::string>();
    nlohmann::json outcome;
    try {
      outcome = co_await callTool_(name, arguments, request);
    } catch (const std::exception& error) {
      outcome = textToolResult(error.what(), true);
    }
    co_return jsonrpc::result(id, std::move(outcome));
  }
  co_return jsonrpc::error(id, jsonrpc::methodNotFound, "Method not found: " + method);
}

}  // namespace mailapi
