// Validation of the transport's requests and the answers to the four methods.

#include "api/mcp/mcp_server.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "api/mcp/json_rpc.hpp"

namespace mailapi {

namespace {

MCPHTTPResponse dataResponse(std::string message) {
  MCPHTTPResponse response;
  response.kind = MCPHTTPResponse::Kind::data;
  response.status = 200;
  response.headers["content-type"] = "application/json";
  response.body = std::move(message);
  return response;
}

}  // namespace

const std::vector<std::string>& MCPServer::supportedProtocolVersions() { return mcpProtocolVersions(); }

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

asio::awaitable<MCPHTTPResponse> MCPServer::handle(MCPHTTPRequest request) const {
  if (auto refused = transportRefusal(request, validation_)) co_return *refused;
  if (request.method != "POST") {
    // Stateless: no stream to open with GET and no session to end with DELETE.
    auto response = mcpErrorResponse(405, jsonrpc::serverError, "Method not allowed.");
    response.headers["allow"] = "POST";
    co_return response;
  }
  auto read = request.parsedBody ? jsonrpc::readParsed(*std::exchange(request.parsedBody, std::nullopt))
                                 : jsonrpc::read(request.body);
  if (read.refusal) co_return mcpErrorResponse(400, read.refusal->code, read.refusal->message, read.refusal->id);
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

asio::awaitable<std::string> MCPServer::answer(const std::string& method, const nlohmann::json& id,
                                               const nlohmann::json& params, const MCPHTTPRequest& request) const {
  using jsonrpc::text;
  if (method == "initialize") {
    if (!params.is_object() || !params.contains("protocolVersion") || !params["protocolVersion"].is_string())
      co_return text(jsonrpc::error(id, jsonrpc::invalidParams, "Invalid params: protocolVersion must be a string"));
    co_return text(jsonrpc::result(id, initializeResult(params["protocolVersion"].get<std::string>())));
  }
  if (method == "ping") co_return text(jsonrpc::result(id, nlohmann::json::object()));
  if (method == "tools/call") {
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
      co_return text(jsonrpc::error(id, jsonrpc::invalidParams, "Invalid params: name must be a string"));
    // The arguments as the message holds them (it outlives the call), or an empty object.
    static const nlohmann::json noArguments = nlohmann::json::object();
    const nlohmann::json* arguments = &noArguments;
    if (auto it = params.find("arguments"); it != params.end() && !it->is_null()) {
      if (!it->is_object())
        co_return text(jsonrpc::error(id, jsonrpc::invalidParams, "Invalid params: arguments must be an object"));
      arguments = &*it;
    }
    const std::string& name = params["name"].get_ref<const std::string&>();
    nlohmann::json outcome;
    try {
      outcome = co_await callTool_(name, *arguments, request);
    } catch (const std::exception& error) {
      outcome = textToolResult(error.what(), true);
    }
    // The call's result is written into the answer where it stands (it can be a message's text).
    co_return jsonrpc::resultText(id, outcome);
  }
  co_return text(jsonrpc::error(id, jsonrpc::methodNotFound, "Method not found: " + method));
}

}  // namespace mailapi
