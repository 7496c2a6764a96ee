#pragma once
// The Model Context Protocol server of the local API: JSON-RPC 2.0 over the Streamable HTTP
// transport of MCP 2025-11-25 (modelcontextprotocol.io, "Transports"), stateless: every POST carries one message and
// gets its answer as JSON, no session is kept, and there is no server-sent event stream (GET and DELETE answer 405).
//
// It answers "initialize", "ping", "tools/list" and "tools/call"; the tools themselves are
// the caller's: a list of their descriptions and one handler for calls.

#include <asio/awaitable.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/mcp/mcp_transport.hpp"

namespace mailapi {

struct MCPServerInfo {
  std::string name;
  std::string title;
  std::string version;
  std::string instructions;
};

class MCPServer {
 public:
  /// The protocol versions answered, newest first; a client asking for another gets the first.
  static const std::vector<std::string>& supportedProtocolVersions();

  /// The descriptions of all tools, each a JSON object (name, title, description, inputSchema,
  /// annotations), in the order they are listed. Read once, when the server is made.
  using ListTools = std::function<nlohmann::json()>;
  /// Runs one tool call and gives the call's result object ({"content": [...], "isError": ...}).
  /// Sees the HTTP request that carried the call. A thrown exception becomes an error result.
  using CallTool = std::function<asio::awaitable<nlohmann::json>(
      const std::string& name, const nlohmann::json& arguments, const MCPHTTPRequest& request)>;

  using Validation = MCPValidation;

  MCPServer(MCPServerInfo info, Validation validation, ListTools listTools, CallTool callTool);

  /// Answers one HTTP request of the transport.
  asio::awaitable<MCPHTTPResponse> handle(MCPHTTPRequest request) const;

  /// The result of "initialize" for a requested protocol version.
  nlohmann::json initializeResult(const std::string& requestedVersion) const;

 private:
  /// The answer's text.
  asio::awaitable<std::string> answer(const std::string& method, const nlohmann::json& id, const nlohmann::json& params,
                                      const MCPHTTPRequest& request) const;

  MCPServerInfo info_;
  Validation validation_;
  /// The tools array as sent, written once: clients list tools often and the list never changes.
  std::string toolsText_;
  CallTool callTool_;
};

/// A tool result with one text item.
nlohmann::json textToolResult(const std::string& text, bool isError = false);

}  // namespace mailapi
