#pragma once
// OAuth 2.0 sign-in of Google and Microsoft mail accounts: the authorisation code flow with PKCE
// (RFC 7636, S256) for a public client without a secret, the refresh grant, and the tokens kept
// per account.
//
// The interactive step (showing the provider's page and catching the callback) belongs to the
// account-setup window; it reaches this code through AuthorizationBrowser. Token requests are
// blocking HTTP calls: run them off the user-interface thread.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts/account_errors.hpp"  // OAuthError
#include "core/model/account.hpp"
#include "core/model/date.hpp"
#include "core/support/http_client.hpp"

namespace quenvale {

/// The two client identifiers, configuration of the build (not secrets); empty by default, and
/// sign-in with a provider is offered only when its identifier is set.
struct OAuthClients {
  static const std::string google;
  static const std::string microsoft;
};

/// What the system's clock says now; replaced in tests.
using NowFunction = std::function<Date()>;
Date systemNow();

/// A verifier and its S256 challenge, each 43 Base64url characters.
struct PKCE {
  std::string verifier;
  std::string challenge;

  /// A new pair from 32 secure random bytes.
  PKCE();
  /// The pair of a given verifier: its challenge is the Base64url SHA-256 of it.
  explicit PKCE(std::string verifier);
};

struct OAuthTokens {
  std::string accessToken;
  std::string refreshToken;
  Date expiresAt{};
  std::optional<std::string> email;
  std::optional<std::vector<std::string>> scopes;

  /// The longest lifetime taken from a token answer; a longer "expires_in" is cut to it.
  static constexpr std::chrono::hours longestLifetime{24 * 365};

  /// True when `scopes` holds `scope` exactly.
  bool grants(std::string_view scope) const;

  /// The stored form: {"accessToken","refreshToken","expiresAt"(seconds since 2001-01-01 UTC),
  /// "email","scopes"}, the last two left out when absent.
  std::string jsonText() const;
  /// Reads the stored form; throws std::invalid_argument when a required key is missing or a
  /// value has the wrong type.
  static OAuthTokens fromJSONText(std::string_view text);

  bool operator==(const OAuthTokens&) const = default;
};

/// The e-mail address named by an identity token ("email", else "preferred_username"); the
/// token's signature is not checked, since the address only labels the account.
std::optional<std::string> emailFromIdentityToken(std::string_view idToken);

struct OAuthProvider {
  std::string name;
  std::string clientId;
  std::string authorizeURL;
  std::string tokenURL;
  std::vector<std::string> scopes;
  std::string redirectURI;
  std::map<std::string, std::string> extraAuthorizeParameters;

  static OAuthProvider google(const std::string& clientId);
  static OAuthProvider microsoft(const std::string& clientId);
  /// Google for gmail, Microsoft for outlook, nothing otherwise; built with OAuthClients.
  static std::optional<OAuthProvider> forProvider(MailProvider provider);

  /// Whether account setup offers sign-in: never without a client identifier; always for
  /// Microsoft; for Google only when the user setting "ShowGoogleSignIn" is on.
  bool isOpenToEveryone(bool showGoogleSignIn = false) const;
  /// `redirectURI` up to its first ":".
  std::string callbackScheme() const;
  /// A copy asking for these scopes as well (Google also gets "include_granted_scopes").
  OAuthProvider adding(const std::vector<std::string>& moreScopes) const;
  /// A copy asking for "offline_access", "openid", "email" and `calendarScopes` only.
  OAuthProvider calendarConsent(const std::vector<std::string>& calendarScopes) const;

  std::string authorizeRequestURL(const PKCE& pkce, const std::optional<std::string>& loginHint,
                                  const std::string& state) const;
  /// The code of a callback address whose "state" equals `expectedState`; throws missingCode.
  static std::string code(std::string_view callbackURL, std::string_view expectedState);

  OAuthTokens exchange(const std::string& code, const PKCE& pkce, const HTTPSession& session,
                       const NowFunction& now = systemNow) const;
  OAuthTokens refresh(const std::string& refreshToken, const std::optional<std::vector<std::string>>& scopes,
                      const HTTPSession& session, const NowFunction& now = systemNow) const;
  /// POSTs the form to the token endpoint and reads the answer. Throws OAuthError
  /// (tokenRequest), HTTPError for transport failures, or std::invalid_argument when the answer
  /// is not the expected JSON.
  OAuthTokens requestTokens(const std::vector<std::pair<std::string, std::string>>& form,
                            const std::optional<std::string>& fallbackRefreshToken, const HTTPSession& session,
                            const NowFunction& now = systemNow) const;
  /// Reads a token endpoint's answer (its HTTP status and body) as requestTokens does. Throws
  /// OAuthError (tokenRequest) or std::invalid_argument.
  static OAuthTokens tokensFromAnswer(long status, std::string_view body,
                                      const std::optional<std::string>& fallbackRefreshToken, const NowFunction& now);

  bool operator==(const OAuthProvider&) const = default;
};

/// The interactive step of sign-in: shows `url` in a private browser session and returns the
/// address the provider redirected to with `callbackScheme`. Throws OAuthError::missingCode
/// when the user cancels. The account-setup window implements it.
class AuthorizationBrowser {
 public:
  virtual ~AuthorizationBrowser() = default;
  virtual std::string authorize(const std::string& url, const std::string& callbackScheme) = 0;
};

/// The whole sign-in: a fresh PKCE pair and state, the browser step, the callback check and the
/// code exchange. The caller stores the tokens (CredentialStore::saveTokens).
OAuthTokens signIn(const OAuthProvider& provider, AuthorizationBrowser& browser,
                   const std::optional<std::string>& loginHint, const HTTPSession& session,
                   const NowFunction& now = systemNow);

}  // namespace quenvale
