/*
 * Decodes a mail provider's configuration from parsed JSON into ClientConfig, and supplies the
 * wire names and display names of its enumerations. Decoding runs top down from decodeContainer
 * through provider and server, with small helpers that check presence and type before reading. The
 * first mismatch throws DecodingError, so a caller gets a complete configuration or none. The
 * rawValue functions define the spelling in both directions, since the decoder finds an enumerator
 * by comparing against them.
 */
#include "autoconfig/client_config.hpp"

#include <nlohmann/json.hpp>

#include "autoconfig/url_error.hpp"

namespace autoconfig {

namespace {

using Server = EmailProvider::Server;

// Returns a reference into the document, which must outlive it. A key whose value is null counts
// as present here and is turned away later by the caller's type check.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) throw DecodingError("expected an object");
  auto it = object.find(key);
  if (it == object.end()) throw DecodingError(std::string("missing \"") + key + "\"");
  return *it;
}

std::string text(const nlohmann::json& object, const char* key) {
  const auto& value = member(object, key);
  if (!value.is_string()) throw DecodingError(std::string("\"") + key + "\" is not text");
  return value.get<std::string>();
}

// Returns the text exactly as written, placeholders included; nothing is normalised.
std::string url(const nlohmann::json& value) {
  if (!value.is_string() || !isURLText(value.get<std::string>())) throw DecodingError("not a URL");
  return value.get<std::string>();
}

// Matches letter case exactly: "STARTTLS" is found, "starttls" throws. A new enumerator needs its
// spelling in rawValue and an entry in the matching array below, or documents using it are
// refused.
template <class E, std::size_t N>
E enumeration(const nlohmann::json& value, const E (&cases)[N], const char* what) {
  if (!value.is_string()) throw DecodingError(std::string(what) + " is not text");
  for (E c : cases)
    if (rawValue(c) == value.get<std::string>()) return c;
  throw DecodingError(std::string("unknown ") + what + " \"" + value.get<std::string>() + "\"");
}

constexpr Server::ServerType serverTypes[] = {Server::ServerType::imap, Server::ServerType::pop3,
                                              Server::ServerType::smtp};
constexpr Server::SocketType socketTypes[] = {Server::SocketType::startTLS, Server::SocketType::ssl};
constexpr Server::Authentication authentications[] = {
    Server::Authentication::clientIPAddress, Server::Authentication::oAuth2, Server::Authentication::passwordCleartext,
    Server::Authentication::passwordEncrypted, Server::Authentication::smtpAfterPop};

Server decodeServer(const nlohmann::json& object) {
  Server server;
  server.hostname = text(object, "hostname");
  const auto& port = member(object, "port");
  // Accepts 993 but neither the text "993" nor the fraction 993.0.
  if (!port.is_number_integer()) throw DecodingError("\"port\" is not an integer");
  server.port = port.get<std::int64_t>();
  server.serverType = enumeration(member(object, "serverType"), serverTypes, "server type");
  server.socketType = enumeration(member(object, "socketType"), socketTypes, "socket type");
  server.username = text(object, "username");
  const auto& list = member(object, "authentication");
  if (!list.is_array()) throw DecodingError("\"authentication\" is not a list");
  // Keeps the document's order. A single unknown method fails the whole decoding instead of being
  // skipped; an empty list is accepted.
  for (const auto& item : list) server.authentication.push_back(enumeration(item, authentications, "authentication"));
  return server;
}

// Every field is required, though both lists may be empty. An error in any one server also
// discards the provider.
EmailProvider decodeProvider(const nlohmann::json& object) {
  EmailProvider provider;
  provider.domain = text(object, "domain");
  provider.displayName = text(object, "displayName");
  provider.displayShortName = text(object, "displayShortName");
  const auto& documentation = member(object, "documentation");
  if (!documentation.is_array()) throw DecodingError("\"documentation\" is not a list");
  for (const auto& item : documentation) provider.documentation.push_back(url(item));
  const auto& servers = member(object, "servers");
  if (!servers.is_array()) throw DecodingError("\"servers\" is not a list");
  for (const auto& item : servers) provider.servers.push_back(decodeServer(item));
  return provider;
}

}  // namespace

std::string_view rawValue(Server::ServerType value) {
  switch (value) {
    case Server::ServerType::imap:
      return "imap";
    case Server::ServerType::pop3:
      return "pop3";
    case Server::ServerType::smtp:
      return "smtp";
  }
  return "";
}

std::string_view rawValue(Server::SocketType value) {
  return value == Server::SocketType::startTLS ? "STARTTLS" : "SSL";
}

std::string_view rawValue(Server::Authentication value) {
  switch (value) {
    case Server::Authentication::clientIPAddress:
      return "client-IP-address";
    case Server::Authentication::oAuth2:
      return "OAuth2";
    case Server::Authentication::passwordCleartext:
      return "password-cleartext";
    case Server::Authentication::passwordEncrypted:
      return "password-encrypted";
    case Server::Authentication::smtpAfterPop:
      return "smtp-after-pop";
  }
  return "";
}

std::string description(Server::ServerType value) {
  std::string out(rawValue(value));
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string description(Server::SocketType value) { return std::string(rawValue(value)); }

std::string description(Server::Authentication value) {
  switch (value) {
    case Server::Authentication::passwordCleartext:
      return "clear-text password";
    case Server::Authentication::passwordEncrypted:
      return "encrypted password";
    case Server::Authentication::smtpAfterPop:
      return "SMTP after POP";
    // The client IP address and OAuth2 methods have no wording of their own and show their wire
    // names.
    default:
      return std::string(rawValue(value));
  }
}

bool ClientConfig::operator==(const ClientConfig& other) const {
  std::optional<std::string> mine, theirs;
  if (emailProvider) mine = emailProvider->domain;
  if (other.emailProvider) theirs = other.emailProvider->domain;
  if (mine == theirs) return true;
  std::optional<std::string> myPage, theirPage;
  if (webMail) myPage = webMail->loginPage;
  if (other.webMail) theirPage = other.webMail->loginPage;
  return myPage == theirPage;
}

ClientConfig ClientConfig::decodeContainer(const nlohmann::json& container) {
  const auto& object = member(container, "clientConfig");
  // find on a JSON value that is not an object reports "not found" instead of failing, so without
  // this check a list here would decode as an empty configuration.
  if (!object.is_object()) throw DecodingError("\"clientConfig\" is not an object");
  ClientConfig config;
  // The three sections are optional: an absent key leaves its field unset. A key that is present
  // must decode, so an "emailProvider" of null throws.
  if (auto it = object.find("emailProvider"); it != object.end()) config.emailProvider = decodeProvider(*it);
  if (auto it = object.find("oAuth2"); it != object.end()) config.oAuth2 = OAuth2::decode(*it);
  if (auto it = object.find("webMail"); it != object.end()) config.webMail = WebMail{url(member(*it, "loginPage"))};
  return config;
}

bool isURLText(std::string_view text) {
  if (text.empty()) return false;
  // Read as unsigned so that bytes of non-ASCII characters, 0x80 and above, pass; as signed values
  // they would be negative and fall under the control character test. Just the characters are
  // checked, so no scheme is required.
  for (unsigned char c : text) {
    // White space, control characters and the characters that never stand in a URL, even
    // escaped by a lenient reader. A "%" without two hexadecimal digits is allowed: documents
    // carry placeholders such as %EMAILADDRESS% in their links.
    if (c <= 0x20 || c == 0x7F || std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace autoconfig
