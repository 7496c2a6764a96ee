// The request guard's checks on arbitrary bytes. The input is header lines ("Name: value"), an
// empty line and the body. The Host and Origin check must agree with a plain reading of the
// fields; a bearer token, forwarded fields, a pairing name and a download name must have the
// shape their users rely on; rewriting an initialize body twice changes nothing more.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/server/pairing.hpp"
#include "api/server/request_checks.hpp"
#include "core/support/unicode_text.hpp"

namespace {

using namespace mailapi;

constexpr int port = 8265;

HTTPRequest requestOf(std::string_view input) {
  HTTPRequest request;
  request.method = "POST";
  request.target = request.path = "/mcp";
  const auto blank = input.find("\n\n");
  std::string_view head = blank == std::string_view::npos ? std::string_view() : input.substr(0, blank);
  request.body = blank == std::string_view::npos ? input : input.substr(blank + 2);
  while (!head.empty() && request.headers.size() < 32) {
    const auto newline = head.find('\n');
    const auto line = head.substr(0, newline);
    head = newline == std::string_view::npos ? std::string_view() : head.substr(newline + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  return request;
}

/// The check's answer as it must be, read the plain way.
int expectedGuardStatus(const HTTPRequest& request) {
  std::size_t hosts = 0, origins = 0;
  bool ownHost = false, ownOrigin = false;
  const auto authorities = guard::loopbackAuthorities(port);
  const auto origins_ = guard::allowedOrigins(port);
  for (const auto& [name, value] : request.headers) {
    if (equalsIgnoringCase(name, "Host")) {
      ++hosts;
      ownHost = false;
      for (const auto& authority : authorities) ownHost = ownHost || equalsIgnoringCase(value, authority);
    } else if (equalsIgnoringCase(name, "Origin")) {
      ++origins;
      ownOrigin = false;
      for (const auto& origin : origins_) ownOrigin = ownOrigin || equalsIgnoringCase(value, origin);
    }
  }
  if (hosts != 1 || !ownHost) return 421;
  if (origins > 1 || (origins == 1 && !ownOrigin)) return 403;
  return 0;
}

bool isLowerCase(std::string_view text) {
  for (char c : text)
    if (c >= 'A' && c <= 'Z') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const HTTPRequest request = requestOf(input);

  const auto refused = guard::checkHostAndOrigin(request, port);
  if ((refused ? refused->status : 0) != expectedGuardStatus(request)) __builtin_trap();

  if (const auto token = guard::bearerToken(request)) {
    if (!token->starts_with("kv_") || token->back() == ' ' || token->back() == '\t') __builtin_trap();
    bool inside = false;
    for (const auto& [name, value] : request.headers)
      inside =
          inside || (value.data() <= token->data() && token->data() + token->size() <= value.data() + value.size());
    if (!inside) __builtin_trap();
  }

  for (const std::optional<std::int64_t> id : {std::optional<std::int64_t>(), std::optional<std::int64_t>(7)}) {
    const auto forwarded = guard::forwardedHeaders(request.headers, id);
    for (const auto& [name, value] : forwarded) {
      if (!isLowerCase(name) || !quenvale::unicode::isValidUtf8(value)) __builtin_trap();
      if (name == clientIdHeader && (!id || value != "7")) __builtin_trap();
    }
    if (id && !forwarded.contains(clientIdHeader)) __builtin_trap();
  }
  for (const auto& [name, value] : request.headers) {
    if (const auto id = guard::clientIdOf(value); id && guard::clientIdOf(std::to_string(*id)) != id) __builtin_trap();
    if (guard::isMediaType(value)) {
      for (const unsigned char c : value)
        if (c <= ' ' || c >= 127 || c == ':' || c == ';') __builtin_trap();
    }
  }

  // The transport's view of the body.
  auto inspected = guard::inspectBody(request.body);
  if (inspected && request.body.size() > guard::inspectionLimit) __builtin_trap();
  const bool anonymous = guard::isAnonymousMCPMessage(inspected);
  if (anonymous != guard::isAnonymousMCPRequest(request.body)) __builtin_trap();
  guard::rewriteInitialize(inspected);
  if (guard::isAnonymousMCPMessage(inspected) != anonymous) __builtin_trap();
  if (guard::rewriteInitialize(inspected)) __builtin_trap();
  const std::string once = guard::rewriteInitialize(request.body);
  if (guard::rewriteInitialize(once) != once) __builtin_trap();

  // The name the user is asked about: short, printable, and already clean.
  if (const auto name = guard::pairingAppName(request.body)) {
    if (name->empty() || name->size() > 40 * 4 || cleanAppName(*name) != name) __builtin_trap();
    for (const unsigned char c : *name)
      if (c < ' ' || c == 127 || c == '<' || c == '>' || c == '"') __builtin_trap();
  }

  // The download name goes into a header field: visible ASCII and spaces only.
  for (const unsigned char c : guard::contentDisposition(request.body))
    if (c < ' ' || c >= 127) __builtin_trap();
  for (const char c : guard::asciiFilename(request.body))
    if (c == '"' || c == '\\') __builtin_trap();
  return 0;
}
