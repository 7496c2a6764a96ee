#pragma once
// The OAuth2 block of a client configuration document and the OAuth2 client operations offered
// around it: client registrations for an authorisation server, a process-wide list of them with a
// lookup by the MX hosts of an address's domain, PKCE pairs, the authorisation address and the
// token and refresh requests (RFC 6749, RFC 7636 with S256). Nothing here sends a request.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace autoconfig {

class DNSRecords;

struct OAuth2 {
  std::string authURL;
  std::string tokenURL;
  std::string issuer;
  /// The document's "scope" split at every single space: two spaces give an empty entry.
  std::vector<std::string> scope;

  /// From the dictionary form {"authURL","tokenURL","issuer","scope"}; throws DecodingError.
  static OAuth2 decode(const nlohmann::json& object);

  struct PKCE {
    std::string codeVerifier;
    std::string codeChallenge;
    /// A fresh pair from 32 secure random bytes.
    PKCE();
    PKCE(std::string codeVerifier, std::string codeChallenge)
        : codeVerifier(std::move(codeVerifier)), codeChallenge(std::move(codeChallenge)) {}
    bool operator==(const PKCE&) const = default;
  };

  struct Request {
    std::string method;
    std::string url;   ///< the token endpoint without query
    std::string body;  ///< the parameters, percent-encoded as in a query
    int timeoutSeconds = 60;
  };

  struct Configuration {
    std::string authURI;
    std::string tokenURI;
    std::string redirectURI;
    std::string responseType;
    std::vector<std::string> scope;
    std::vector<std::string> hosts;  ///< host suffixes of the mail servers it serves
    std::string clientID;

    /// Validates (URError badURL): both URIs must be URL texts; redirect URI, the scope list and
    /// its first entry, and the client identifier must not be empty.
    Configuration(std::string authURI, std::string tokenURI, std::string redirectURI, std::string responseType,
                  std::vector<std::string> scope, std::string clientID, std::vector<std::string> hosts);
    /// From a document's block: its URLs and scope, no hosts; the issuer is not used.
    Configuration(const OAuth2& block, std::string redirectURI, std::string responseType, std::string clientID);

    /// True when an entry of `hosts` is a suffix of `host` (case-sensitive).
    bool matches(std::string_view host) const;

    std::string authURL(const std::optional<std::string>& hint, const PKCE& pkce) const;
    std::string tokenURL(const std::string& code, const PKCE& pkce) const;
    std::string refreshTokenURL(const std::string& refreshToken) const;
    Request tokenRequest(const std::string& code, const PKCE& pkce) const;
    Request refreshTokenRequest(const std::string& refreshToken) const;

    /// All seven fields, by their names; decoding requires all seven and validates nothing.
    nlohmann::json encoded() const;
    static Configuration decode(const nlohmann::json& object);

    bool operator==(const Configuration&) const = default;

   private:
    Configuration() = default;
  };

  /// The registered configurations (empty at start; clients replace the list).
  static std::vector<Configuration> configurations();
  static void setConfigurations(std::vector<Configuration> list);
  /// The first registered configuration serving one of the MX hosts of the address's domain,
  /// MX records in order; URLError unsupportedURL when none does.
  static Configuration configuration(std::string_view address, const DNSRecords& dns);
};

/// The token endpoint's answer to a code and to a refresh; throws DecodingError.
struct TokenResponse {
  std::string accessToken;
  std::int64_t expiresIn = 0;
  std::string refreshToken;
  static TokenResponse decode(std::string_view json);
};
struct RefreshTokenResponse {
  std::string accessToken;
  std::int64_t expiresIn = 0;
  static RefreshTokenResponse decode(std::string_view json);
};

/// The URL schemes of the first URL type of an application's information list (the
/// "CFBundleURLTypes" list, "CFBundleURLSchemes" of its first entry); empty on any other shape.
std::vector<std::string> bundleSchemes(const nlohmann::json& informationList);

}  // namespace autoconfig
