#pragma once
// A mail client configuration document (the autoconfiguration format, version 1.1) decoded into
// values: the provider block with its servers, the OAuth2 block and the web-mail block.
//
// Decoding is strict and all or nothing: a missing required key, an unknown enumeration text or a
// text that is not a URL fails the whole document with DecodingError.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "autoconfig/oauth2.hpp"

namespace autoconfig {

struct EmailProvider {
  struct Server {
    enum class ServerType { imap, pop3, smtp };
    enum class SocketType { startTLS, ssl };
    enum class Authentication { clientIPAddress, oAuth2, passwordCleartext, passwordEncrypted, smtpAfterPop };

    std::string hostname;
    std::int64_t port = 0;
    ServerType serverType = ServerType::imap;
    SocketType socketType = SocketType::ssl;
    std::string username;
    std::vector<Authentication> authentication;

    bool operator==(const Server&) const = default;
  };

  std::string domain;
  std::string displayName;
  std::string displayShortName;
  std::vector<std::string> documentation;
  std::vector<Server> servers;

  bool operator==(const EmailProvider&) const = default;
};

std::string_view rawValue(EmailProvider::Server::ServerType value);
std::string_view rawValue(EmailProvider::Server::SocketType value);
std::string_view rawValue(EmailProvider::Server::Authentication value);
/// "IMAP", "STARTTLS", "clear-text password", ...
std::string description(EmailProvider::Server::ServerType value);
std::string description(EmailProvider::Server::SocketType value);
std::string description(EmailProvider::Server::Authentication value);

struct WebMail {
  std::string loginPage;
};

struct ClientConfig {
  std::optional<EmailProvider> emailProvider;
  std::optional<OAuth2> oAuth2;
  std::optional<WebMail> webMail;

  /// Equal when the providers' domains are equal (two absent providers count as equal), or else
  /// when the web-mail login pages are equal (two absent blocks count as equal).
  bool operator==(const ClientConfig& other) const;

  /// Decodes the dictionary form that XMLToJSONParser builds: an object whose key "clientConfig"
  /// holds the configuration. Throws DecodingError.
  static ClientConfig decodeContainer(const nlohmann::json& container);
};

/// True for a text that can be read as a URL (absolute or relative): not empty, and without white
/// space, control characters or the characters that never stand in one.
bool isURLText(std::string_view text);

}  // namespace autoconfig
