/*
 * Decodes OAuth2 blocks, stored configurations and token answers from JSON, and builds the
 * authorisation address and the token and refresh POSTs. The requests are first written as an
 * address with a query, which postFrom then splits into endpoint and body, so one encoder serves
 * both forms. One PKCE pair has to span a sign-in: its challenge goes into the authorisation
 * address, its verifier into the token request. The list of configurations is shared by the whole
 * process behind a mutex and is handed out by copy.
 */
#include "autoconfig/oauth2.hpp"

#include <nlohmann/json.hpp>

#include "autoconfig/client_config.hpp"
#include "autoconfig/dns_records.hpp"
#include "autoconfig/url_error.hpp"
#include "core/support/crypto.hpp"

namespace autoconfig {

namespace {

// "&", "=", "#" and "%" are encoded, so a value cannot end its parameter or start another one. A
// space becomes "%20". "?" is kept, which postFrom allows for by splitting at the first one.
std::string queryEncoded(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  static constexpr std::string_view keep = "-._~:/?@!$'()*+,;";
  std::string out;
  for (unsigned char c : text) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Base64 with "-" and "_" and without "=" padding, so the result can stand in a query unescaped.
// Three bytes give four characters, a remaining single byte gives two and a remaining pair gives
// three: 32 bytes become 40 + 3 = 43 characters. No bytes give an empty text.
std::string base64URL(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < count because count - 2 would wrap around for counts below two.
  for (; i + 2 < count; i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out.push_back(alphabet[(v >> shift) & 63]);
  }
  if (count - i == 1) {
    std::uint32_t v = bytes[i] << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
  } else if (count - i == 2) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
  }
  return out;
}

// The address up to its query or fragment; `text` was validated as a URL text.
std::string withoutQuery(const std::string& text) { return text.substr(0, text.find_first_of("?#")); }

std::string withQuery(const std::string& base, const std::vector<std::pair<std::string, std::string>>& items) {
  std::string url = withoutQuery(base);
  for (std::size_t i = 0; i < items.size(); ++i) {
    url += i == 0 ? '?' : '&';
    url += queryEncoded(items[i].first) + "=" + queryEncoded(items[i].second);
  }
  return url;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? " " : "") + items[i];
  return out;
}

// Tells three failures apart in the message: not an object, key missing, value not text. An empty
// text is accepted; callers that need more check it themselves.
std::string requiredText(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) throw DecodingError("expected an object");
  auto it = object.find(key);
  if (it == object.end()) throw DecodingError(std::string("missing \"") + key + "\"");
  if (!it->is_string()) throw DecodingError(std::string("\"") + key + "\" is not text");
  return it->get<std::string>();
}

// Accepts only JSON integers; 3600.0 and "3600" are both refused.
std::int64_t requiredInteger(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) throw DecodingError(std::string("missing \"") + key + "\"");
  if (!it->is_number_integer()) throw DecodingError(std::string("\"") + key + "\" is not an integer");
  return it->get<std::int64_t>();
}

// An empty list is accepted, but one entry that is not text refuses the whole list.
std::vector<std::string> requiredTexts(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) throw DecodingError(std::string("missing list \"") + key + "\"");
  std::vector<std::string> out;
  for (const auto& item : *it) {
    if (!item.is_string()) throw DecodingError(std::string("\"") + key + "\" holds a non-text entry");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::mutex registryMutex;
// The list is created on first use, so it does not depend on the order in which static objects are
// initialised. It returns a reference to shared state: hold registryMutex for as long as the
// reference is used.
std::vector<OAuth2::Configuration>& registry() {
  static std::vector<OAuth2::Configuration> list;
  return list;
}

}  // namespace

// The two addresses are checked as URL texts; issuer and scope are only required to be text.
OAuth2 OAuth2::decode(const nlohmann::json& object) {
  OAuth2 block;
  block.tokenURL = requiredText(object, "tokenURL");
  if (!isURLText(block.tokenURL)) throw DecodingError("\"tokenURL\" is not a URL");
  block.authURL = requiredText(object, "authURL");
  if (!isURLText(block.authURL)) throw DecodingError("\"authURL\" is not a URL");
  block.issuer = requiredText(object, "issuer");
  std::string scope = requiredText(object, "scope");
  // The last piece is stored before the loop ends, so there is always at least one entry: "openid
  // mail" gives two, and an empty scope gives one empty entry, which the validating Configuration
  // constructor later refuses.
  for (std::size_t start = 0;;) {
    auto space = scope.find(' ', start);
    block.scope.push_back(scope.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return block;
}

// The challenge is the SHA-256 of the verifier's 43 characters, not of the 32 random bytes behind
// them. The server hashes the text it receives, so hashing the raw bytes would make the token
// request fail.
OAuth2::PKCE::PKCE() {
  auto bytes = quenvale::secureRandomBytes(32);
  codeVerifier = base64URL(bytes.data(), bytes.size());
  auto digest = quenvale::sha256(codeVerifier);
  codeChallenge = base64URL(digest.data(), digest.size());
}

// All checks come before the first move, so they see the arguments intact. The response type, the
// hosts and scope entries after the first are taken unchecked.
OAuth2::Configuration::Configuration(std::string authURI_, std::string tokenURI_, std::string redirectURI_,
                                     std::string responseType_, std::vector<std::string> scope_, std::string clientID_,
                                     std::vector<std::string> hosts_) {
  if (authURI_.empty() || !isURLText(authURI_)) throw URLError(URLError::Code::badURL);
  if (tokenURI_.empty() || !isURLText(tokenURI_)) throw URLError(URLError::Code::badURL);
  if (redirectURI_.empty()) throw URLError(URLError::Code::badURL);
  if (scope_.empty() || scope_.front().empty()) throw URLError(URLError::Code::badURL);
  if (clientID_.empty()) throw URLError(URLError::Code::badURL);
  authURI = std::move(authURI_);
  tokenURI = std::move(tokenURI_);
  redirectURI = std::move(redirectURI_);
  responseType = std::move(responseType_);
  scope = std::move(scope_);
  hosts = std::move(hosts_);
  clientID = std::move(clientID_);
}

// Delegates to the validating constructor, so a block with an unusable scope or address throws
// URLError here. With its empty host list the result matches no mail server, and
// OAuth2::configuration would not select it even if registered.
OAuth2::Configuration::Configuration(const OAuth2& block, std::string redirectURI_, std::string responseType_,
                                     std::string clientID_)
    : Configuration(block.authURL, block.tokenURL, std::move(redirectURI_), std::move(responseType_), block.scope,
                    std::move(clientID_), {}) {}

// The host "mx1.mail.example.org" matches the entry "mail.example.org". With no entries the answer
// is false.
bool OAuth2::Configuration::matches(std::string_view host) const {
  for (const auto& suffix : hosts)
    if (host.ends_with(suffix)) return true;
  return false;
}

// Scope entries are joined with spaces, which appear as "%20" in the result. An absent or empty
// hint leaves out login_hint altogether. Keep the PKCE pair until the code comes back, since
// tokenURL needs its verifier.
std::string OAuth2::Configuration::authURL(const std::optional<std::string>& hint, const PKCE& pkce) const {
  std::vector<std::pair<std::string, std::string>> items = {
      {"client_id", clientID},  {"redirect_uri", redirectURI},          {"response_type", responseType},
      {"scope", joined(scope)}, {"code_challenge", pkce.codeChallenge}, {"code_challenge_method", "S256"}};
  if (hint && !hint->empty()) items.emplace_back("login_hint", *hint);
  return withQuery(authURI, items);
}

// Takes the pair that was given to authURL; a fresh one would not fit the challenge the server has
// stored. The result carries the code and the verifier in its query, and tokenRequest moves them
// into a POST body.
std::string OAuth2::Configuration::tokenURL(const std::string& code, const PKCE& pkce) const {
  return withQuery(tokenURI, {{"client_id", clientID},
                              {"client_secret", ""},
                              {"redirect_uri", redirectURI},
                              {"grant_type", "authorization_code"},
                              {"code", code},
                              {"code_verifier", pkce.codeVerifier}});
}

std::string OAuth2::Configuration::refreshTokenURL(const std::string& refreshToken) const {
  return withQuery(tokenURI, {{"client_id", clientID},
                              {"client_secret", ""},
                              {"redirect_uri", redirectURI},
                              {"grant_type", "refresh_token"},
                              {"refresh_token", refreshToken}});
}

namespace {
OAuth2::Request postFrom(const std::string& url) {
  if (!isURLText(url)) throw URLError(URLError::Code::badURL);
  auto question = url.find('?');
  if (question == std::string::npos) throw URLError(URLError::Code::badURL);
  return OAuth2::Request{"POST", url.substr(0, question), url.substr(question + 1), 60};
}
}  // namespace

OAuth2::Request OAuth2::Configuration::tokenRequest(const std::string& code, const PKCE& pkce) const {
  return postFrom(tokenURL(code, pkce));
}

OAuth2::Request OAuth2::Configuration::refreshTokenRequest(const std::string& refreshToken) const {
  return postFrom(refreshTokenURL(refreshToken));
}

nlohmann::json OAuth2::Configuration::encoded() const {
  return {{"authURI", authURI}, {"tokenURI", tokenURI}, {"redirectURI", redirectURI}, {"responseType", responseType},
          {"scope", scope},     {"hosts", hosts},       {"clientID", clientID}};
}

// Starts from the private default constructor and so bypasses the checks of the public ones; a
// stored configuration comes back exactly as it was encoded.
OAuth2::Configuration OAuth2::Configuration::decode(const nlohmann::json& object) {
  Configuration c;
  c.authURI = requiredText(object, "authURI");
  c.tokenURI = requiredText(object, "tokenURI");
  c.redirectURI = requiredText(object, "redirectURI");
  c.responseType = requiredText(object, "responseType");
  c.scope = requiredTexts(object, "scope");
  c.hosts = requiredTexts(object, "hosts");
  c.clientID = requiredText(object, "clientID");
  return c;
}

// The copy is made while the lock is held, so callers can walk their list while another thread
// replaces the registered one.
std::vector<OAuth2::Configuration> OAuth2::configurations() {
  std::lock_guard lock(registryMutex);
  return registry();
}

void OAuth2::setConfigurations(std::vector<Configuration> list) {
  std::lock_guard lock(registryMutex);
  registry() = std::move(list);
}

// The DNS query runs before the lock is taken, so a slow server does not block other users of the
// list. The order of the MX records outranks the order of the list: a configuration matching the
// first host wins over an earlier one matching only the second. DNS errors pass through.
OAuth2::Configuration OAuth2::configuration(std::string_view address, const DNSRecords& dns) {
  auto records = dns.queryMX(address);
  auto list = configurations();
  for (const auto& record : records)
    for (const auto& configuration : list)
      if (configuration.matches(record.host)) return configuration;
  throw URLError(URLError::Code::unsupportedURL);
}

TokenResponse TokenResponse::decode(std::string_view json) {
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // either, so both cases end in the same DecodingError.
  auto object = nlohmann::json::parse(json, nullptr, false);
  if (!object.is_object()) throw DecodingError("the token answer is not a JSON object");
  return {requiredText(object, "access_token"), requiredInteger(object, "expires_in"),
          requiredText(object, "refresh_token")};
}

// Differs from TokenResponse in not asking for refresh_token. One that is present in the answer is
// ignored, so a caller that needs it has to read it elsewhere.
RefreshTokenResponse RefreshTokenResponse::decode(std::string_view json) {
  auto object = nlohmann::json::parse(json, nullptr, false);
  if (!object.is_object()) throw DecodingError("the token answer is not a JSON object");
  return {requiredText(object, "access_token"), requiredInteger(object, "expires_in")};
}

// Any departure from the expected shape gives an empty list instead of an exception, so the caller
// cannot tell a malformed list from one without schemes.
std::vector<std::string> bundleSchemes(const nlohmann::json& informationList) {
  if (!informationList.is_object()) return {};
  auto types = informationList.find("CFBundleURLTypes");
  if (types == informationList.end() || !types->is_array() || types->empty()) return {};
  // Every entry has to be an object although only the first is read; a malformed second entry
  // empties the result too.
  for (const auto& entry : *types)
    if (!entry.is_object()) return {};
  const auto& first = types->front();
  auto schemes = first.find("CFBundleURLSchemes");
  if (schemes == first.end() || !schemes->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& scheme : *schemes) {
    // One entry that is not text discards the schemes collected so far, so the result is never
    // partial.
    if (!scheme.is_string()) return {};
    out.push_back(scheme.get<std::string>());
  }
  return out;
}

}  // namespace autoconfig
