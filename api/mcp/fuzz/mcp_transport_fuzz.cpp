// The transport's header checks on arbitrary bytes. The first line is the method, each further
// line a field ("name: value"). A refusal is a JSON-RPC error with one of the transport's
// statuses, and it agrees with a plain reading of the host and origin fields.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/mcp/mcp_transport.hpp"

namespace {

// Each run turns the bytes into a request, asks transportRefusal for its verdict and compares that
// with the one worked out through listed; a disagreement traps, which the fuzzer reports as a
// crash. The entries here have to be in lower case, because listed folds only the value it is
// given.
const mailapi::MCPValidation validation{{"127.0.0.1:8765", "localhost:8765"}, {"http://127.0.0.1:8765"}};

bool listed(const std::string& value, const std::vector<std::string>& allowed) {
  for (const auto& entry : allowed) {
    if (entry.size() != value.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < value.size() && same; ++i) {
      char c = value[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == entry[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  mailapi::MCPHTTPRequest request;
  // The first round runs even on empty input and gives an empty method. The cap counts stored
  // fields, so a name that overwrites an earlier one uses up no room.
  for (bool first = true; (!input.empty() || first) && request.headers.size() < 32; first = false) {
    const auto newline = input.find('\n');
    const auto line = input.substr(0, newline);
    input = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    if (first) {
      request.method = std::string(line);
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers[std::string(line.substr(0, colon))] = std::string(value);
  }

  const auto refusal = mailapi::transportRefusal(request, validation);
  // A missing host becomes an empty text, which no entry equals, so it counts as foreign; a
  // missing origin does not.
  const auto host = request.header("host").value_or("");
  const auto origin = request.header("origin");
  const bool foreign =
      !listed(host, validation.allowedHosts) || (origin && !listed(*origin, validation.allowedOrigins));
  // Checks both directions: a foreign request must get 403 even when its method is wrong too, and
  // no other request may.
  if (foreign != (refusal && refusal->status == 403)) __builtin_trap();
  if (!refusal) return 0;
  if (refusal->status != 400 && refusal->status != 403 && refusal->status != 406 && refusal->status != 415)
    __builtin_trap();
  if (refusal->status != 403 && request.method != "POST") __builtin_trap();
  const auto body = nlohmann::json::parse(refusal->body.value_or(""), nullptr, false);
  // The object test comes first because value() throws on any other type; a refusal without a body
  // parses as discarded and traps here.
  if (!body.is_object() || body.value("jsonrpc", "") != "2.0" || !body.contains("error")) __builtin_trap();
  return 0;
}
