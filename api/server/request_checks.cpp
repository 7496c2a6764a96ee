// Host, Origin and bearer fields, bodies looked into before the transport, and the answers the
// routes share.

#include "api/server/request_checks.hpp"

#include <charconv>

#include "api/http/route_table.hpp"
#include "api/mcp/json_rpc.hpp"
#include "api/server/pairing.hpp"
#include "core/store/api_client.hpp"
#include "core/support/unicode_text.hpp"

namespace mailapi::guard {

std::vector<std::string> loopbackAuthorities(int port) {
  const std::string p = std::to_string(port);
  return {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p};
}

std::vector<std::string> allowedOrigins(int port) {
  auto origins = loopbackAuthorities(port);
  for (auto& origin : origins) origin = "http://" + origin;
  return origins;
}

namespace {
/// True when `value` names this server: one of loopbackAuthorities(port), after "http://" with
/// `withScheme`, ASCII case ignored. No copies: every request is checked.
bool isOwnAuthority(std::string_view value, int port, bool withScheme) {
  static constexpr std::string_view scheme = "http://";
  if (withScheme) {
    if (value.size() < scheme.size() || !equalsIgnoringCase(value.substr(0, scheme.size()), scheme)) return false;
    value.remove_prefix(scheme.size());
  }
  // Sixteen characters hold any 32-bit int with its sign (at most 11). to_chars writes no
  // terminating zero, so the view takes its length from the returned end pointer.
  char digits[16];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, port);
  const std::string_view portText(digits, error == std::errc() ? static_cast<std::size_t>(end - digits) : 0);
  for (const std::string_view host :
       {std::string_view("127.0.0.1"), std::string_view("localhost"), std::string_view("[::1]")}) {
    // The exact length comes first: it rules out anything after the port and keeps
    // value[host.size()] in range. With port 8080, "LOCALHOST:8080" passes (14 = 9 + 1 + 4), while
    // "localhost" without a port fails on length alone.
    if (value.size() == host.size() + 1 + portText.size() && equalsIgnoringCase(value.substr(0, host.size()), host) &&
        value[host.size()] == ':' && value.substr(host.size() + 1) == portText)
      return true;
  }
  return false;
}

/// The value of the only field with this name; null when there is none (`count` 0) or several.
const std::string* onlyField(const HTTPRequest& request, std::string_view name, std::size_t& count) {
  // The loop runs to the end because a second match has to be counted: a missing field and a
  // repeated one both come back as null, and only count tells them apart.
  const std::string* found = nullptr;
  count = 0;
  for (const auto& field : request.headers) {
    if (equalsIgnoringCase(field.first, name)) {
      ++count;
      found = &field.second;
    }
  }
  return count == 1 ? found : nullptr;
}

/// The value of the last field with this name, in place; null when there is none.
const std::string* lastField(const HTTPRequest& request, std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& field : request.headers)
    if (equalsIgnoringCase(field.first, name)) found = &field.second;
  return found;
}
}  // namespace

std::optional<HTTPResponse> checkHostAndOrigin(const HTTPRequest& request, int port) {
  // Two Host fields could name two servers; proxies and servers would disagree on which counts.
  std::size_t count = 0;
  const std::string* host = onlyField(request, "Host", count);
  if (!host || !isOwnAuthority(*host, port, false))
    return jsonResponse({{"error", "Invalid Host header."}}, 421, "Misdirected Request");
  // This overwrites the count left by Host. A request without Origin passes; a repeated Origin
  // leaves the pointer null with a count above 0 and so gets the 403, as does the literal value
  // "null".
  const std::string* origin = onlyField(request, "Origin", count);
  if (count == 0) return std::nullopt;
  if (!origin || !isOwnAuthority(*origin, port, true))
    return jsonResponse({{"error", "Cross-origin requests are not allowed."}}, 403, "Forbidden");
  return std::nullopt;
}

std::optional<std::string_view> bearerToken(const HTTPRequest& request) {
  const std::string* value = lastField(request, "Authorization");
  static constexpr std::string_view scheme = "bearer ";
  if (!value || value->size() < scheme.size() ||
      !equalsIgnoringCase(std::string_view(*value).substr(0, scheme.size()), scheme))
    return std::nullopt;
  // The result is a view into the request's own header value, so the request must outlive it
  // unchanged. From "Bearer   kv_abc " the prefix takes seven characters and the loops strip the
  // two further spaces in front and the one behind.
  std::string_view token(*value);
  token.remove_prefix(scheme.size());
  while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
  if (!token.starts_with(quenvale::APIClient::tokenMarker)) return std::nullopt;
  return token;
}

HTTPResponse jsonResponse(const std::map<std::string, std::string>& fields, int status, std::string reason) {
  HTTPResponse response;
  response.status = status;
  response.reason = std::move(reason);
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : fields) object[key] = value;
  // dump throws when a text is not valid UTF-8. The answer then keeps its status and reason and
  // carries an empty object.
  try {
    response.body = object.dump();
  } catch (const nlohmann::json::exception&) {
    response.body = "{}";
  }
  response.setHeader("Content-Type", "application/json");
  return response;
}

HTTPResponse unauthorizedResponse() {
  auto response =
      jsonResponse({{"error", "Missing or invalid token. Create one in Pelwyn \u2192 Settings \u2192 AI & API."}}, 401,
                   "Unauthorized");
  response.setHeader("WWW-Authenticate", "Bearer realm=\"Pelwyn\"");
  return response;
}

std::optional<nlohmann::json> inspectBody(std::string_view body) {
  // Both limits are checked before the parser sees the body, so a long or deeply nested one costs
  // no parse. The size limit is inclusive: 65535 bytes are still looked into, 65536 are not.
  if (body.size() > inspectionLimit || jsonrpc::nestingDepth(body, jsonrpc::maxDepth) > jsonrpc::maxDepth)
    return std::nullopt;
  auto value = jsonrpc::parse(body);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool isAnonymousMCPMessage(const std::optional<nlohmann::json>& inspected) {
  if (!inspected || !inspected->is_object()) return false;
  const auto method = inspected->find("method");
  if (method == inspected->end() || !method->is_string()) return false;
  // get_ref throws on a value of another type, so the is_string test must stay before it. The
  // names are matched exactly, case included.
  const auto& name = method->get_ref<const std::string&>();
  return name == "initialize" || name == "notifications/initialized" || name == "tools/list" || name == "ping";
}

bool isAnonymousMCPRequest(std::string_view body) { return isAnonymousMCPMessage(inspectBody(body)); }

bool rewriteInitialize(std::optional<nlohmann::json>& inspected) {
  // Each step down to "experimental" gives up with false when the member is missing or of the
  // wrong type. Nothing has been changed by then, so on false the caller can go on with the body
  // it has.
  if (!inspected || !inspected->is_object()) return false;
  auto& value = *inspected;
  const auto method = value.find("method");
  if (method == value.end() || *method != "initialize") return false;
  auto params = value.find("params");
  if (params == value.end() || !params->is_object()) return false;
  auto capabilities = params->find("capabilities");
  if (capabilities == params->end() || !capabilities->is_object()) return false;
  auto experimental = capabilities->find("experimental");
  if (experimental == capabilities->end() || !experimental->is_object()) return false;
  nlohmann::json kept = nlohmann::json::object();
  for (const auto& [key, member] : experimental->items())
    if (member.is_string()) kept[key] = member;
  // Equal sizes mean that no member was dropped, which includes an object that was empty from the
  // start. Of {"a":"x","b":{}} one member of two is kept and replaces the object; of {"b":{}} none
  // is, and "experimental" itself is erased.
  if (kept.size() == experimental->size()) return false;
  if (kept.empty()) {
    capabilities->erase("experimental");
  } else {
    *experimental = std::move(kept);
  }
  return true;
}

std::string rewriteInitialize(const std::string& body) {
  auto inspected = inspectBody(body);
  if (!rewriteInitialize(inspected)) return body;
  try {
    return inspected->dump();
  } catch (const nlohmann::json::exception&) {
    return body;
  }
}

std::optional<std::string> pairingAppName(std::string_view body) {
  std::optional<std::string> app;
  if (jsonrpc::nestingDepth(body, jsonrpc::maxDepth) <= jsonrpc::maxDepth) {
    // Parsed with exceptions off: broken JSON gives a discarded value, which is not an object, and
    // so ends like a missing "app", with an empty name handed to cleanAppName.
    const auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_object()) {
      const auto member = value.find("app");
      if (member != value.end() && member->is_string()) app = member->get<std::string>();
    }
  }
  return cleanAppName(app);
}

std::map<std::string, std::string> forwardedHeaders(std::vector<std::pair<std::string, std::string>> fields,
                                                    std::optional<std::int64_t> clientId) {
  std::map<std::string, std::string> headers;
  for (auto& [name, value] : fields) {
    // Lowering the name first lets the comparison below catch every spelling of the client id
    // header, and gives fields that differ only in case one map key, where the later value
    // replaces the earlier.
    for (auto& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (name == clientIdHeader) continue;
    headers[std::move(name)] = quenvale::unicode::isValidUtf8(value)
                                   ? std::move(value)
                                   : quenvale::unicode::toUtf8(quenvale::unicode::toUtf32(value));
  }
  if (clientId) headers[clientIdHeader] = std::to_string(*clientId);
  return headers;
}

std::optional<std::int64_t> clientIdOf(std::string_view header) { return decimalInt64(header); }

bool isMediaType(std::string_view type) {
  const auto isToken = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  };
  const auto slash = type.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size()) return false;
  // A second slash is no token character and fails here, as do spaces and semicolons: "text/plain"
  // passes, "text/plain; charset=utf-8" does not.
  for (std::size_t i = 0; i < type.size(); ++i)
    if (i != slash && !isToken(type[i])) return false;
  return true;
}

std::string asciiFilename(std::string_view filename) {
  std::string out;
  // Going by code points gives one underscore per character, not per byte: "Zoë.pdf" becomes
  // "Zo_.pdf". A quote or backslash would end or escape the quoted string in contentDisposition.
  for (char32_t c : quenvale::unicode::toUtf32(filename)) {
    if (c < 32 || c == U'"' || c == U'\\' || c >= 127) {
      out.push_back('_');
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string contentDisposition(std::string_view filename) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  // The bytes must be unsigned: a negative c >> 4 would index before the table. The ë of "Zoë.pdf"
  // is the bytes C3 AB and becomes %C3%AB.
  for (unsigned char c : filename) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return "attachment; filename=\"" + asciiFilename(filename) + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace mailapi::guard
