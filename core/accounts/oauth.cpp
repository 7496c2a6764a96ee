/*
 * Runs the OAuth sign-in and refresh for mail accounts and converts tokens to and from their
 * stored JSON text. signIn makes a verifier and a state, sends the browser to the URL built by
 * authorizeRequestURL, checks the callback with code() and trades the code for tokens in exchange.
 * exchange and refresh both go through requestTokens, which posts the form and hands the reply to
 * tokensFromAnswer. The same PKCE pair and state must serve one sign-in from start to end, because
 * the token request has to match the authorisation request. Unreadable JSON surfaces as
 * std::invalid_argument, and a refused or incomplete grant as OAuthError.
 */
#include "core/accounts/oauth.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "core/accounts/url_text.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"

#ifndef KESTOVAR_OAUTH_GOOGLE_CLIENT_ID
#define KESTOVAR_OAUTH_GOOGLE_CLIENT_ID ""
#endif
#ifndef KESTOVAR_OAUTH_MICROSOFT_CLIENT_ID
#define KESTOVAR_OAUTH_MICROSOFT_CLIENT_ID ""
#endif

namespace quenvale {

const std::string OAuthClients::google = KESTOVAR_OAUTH_GOOGLE_CLIENT_ID;
const std::string OAuthClients::microsoft = KESTOVAR_OAUTH_MICROSOFT_CLIENT_ID;

namespace {

// Google gives installed-application clients identifiers ending in this suffix.
constexpr std::string_view googleClientSuffix = ".apps.googleusercontent.com";
// Seconds between 1970-01-01 and 2001-01-01, the epoch of the stored expiry.
constexpr double referenceEpochOffset = 978307200.0;

std::string replacingAll(std::string text, std::string_view what, std::string_view with) {
  // An empty search text is found at every position, so the loop below would not end.
  if (what.empty()) return text;
  // The search resumes behind the inserted text, so a replacement that contains `what` is not
  // replaced again.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// Builds the reversed-domain redirect of an installed-application client:
// "123-abc.apps.googleusercontent.com" becomes
// "com.googleusercontent.apps.123-abc:/oauth2redirect". The part before the suffix keeps its own
// order; only the suffix labels are reversed.
std::string googleRedirectURI(const std::string& clientId) {
  std::string rest = replacingAll(clientId, googleClientSuffix, "");
  // "apps.googleusercontent.com" reversed label by label: "com.googleusercontent.apps".
  std::string_view labels = googleClientSuffix.substr(1);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto dot = labels.find('.', start);
    parts.push_back(labels.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    // The last label has no dot after it, so it is pushed before the loop ends.
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string reversed;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    reversed += *it;
    reversed += '.';
  }
  return reversed + rest + ":/oauth2redirect";
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

double secondsSinceReferenceDate(Date date) {
  using namespace std::chrono;
  // Shifts Unix time to the 2001 epoch: 978307260 seconds after 1970 is stored as 60.
  // dateFromReferenceSeconds adds the same offset back, so the two must change together.
  return duration_cast<duration<double>>(date.time_since_epoch()).count() - referenceEpochOffset;
}

// The stored expiry may come from another device (the keychain hand-off): a value the clock
// cannot hold would overflow the conversion, so it is held to a few centuries around 2001, and
// one that is no number at all counts as expired.
Date dateFromReferenceSeconds(double seconds) {
  using namespace std::chrono;
  constexpr double limit = 4.0e9;  // about 126 years; the clock holds about 292 either side of 1970
  // Tested before the clamp because comparisons with NaN are false, and std::clamp would hand the
  // NaN through to the conversion.
  if (std::isnan(seconds)) seconds = -limit;
  // A stored 1e300 becomes 4.0e9, which with the offset is 4978307200 seconds after 1970, in the
  // year 2127.
  seconds = std::clamp(seconds, -limit, limit);
  return Date(duration_cast<system_clock::duration>(duration<double>(seconds + referenceEpochOffset)));
}

// A token lifetime as the server gives it, held to what the clock can add: negative lifetimes
// mean "already expired", and none is longer than a year.
std::chrono::seconds tokenLifetime(std::int64_t expiresIn) {
  constexpr std::int64_t longest =
      std::chrono::duration_cast<std::chrono::seconds>(OAuthTokens::longestLifetime).count();
  // The upper bound is 365 days, or 31536000 seconds: 99999999 is cut to that, -5 becomes 0 and
  // 3600 stays as it is.
  return std::chrono::seconds(std::clamp<std::int64_t>(expiresIn, 0, longest));
}

[[noreturn]] void decodingFailure(const std::string& what) {
  throw std::invalid_argument("The token answer could not be read: " + what);
}

// A missing key and a JSON null both give nothing, while a value of another type throws, so a
// malformed answer is not mistaken for an absent field.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) decodingFailure(std::string("\"") + key + "\" is not text");
  return it->get<std::string>();
}

std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    double v = it->get<double>();
    // Accepts a whole number written as a float, so 3600.0 gives 3600 while 3600.5 is rejected.
    // The 9.0e18 bound stays below the largest 64-bit integer, about 9.22e18, beyond which the
    // cast would be undefined.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e18) return static_cast<std::int64_t>(v);
  }
  // Reached by fractions, huge floats and non-numbers, including the quoted text "3600".
  // decodingFailure does not return, so no value is needed here.
  decodingFailure(std::string("\"") + key + "\" is not an integer");
}

}  // namespace

Date systemNow() { return std::chrono::system_clock::now(); }

// MARK: PKCE

namespace {
std::string randomVerifier() {
  auto bytes = secureRandomBytes(32);
  return urltext::base64URL(bytes.data(), bytes.size());
}
}  // namespace

PKCE::PKCE() : PKCE(randomVerifier()) {}

PKCE::PKCE(std::string verifier_) : verifier(std::move(verifier_)) {
  // Hashes the member, since the parameter has been moved from. The digest covers the verifier's
  // text rather than the random bytes behind it, as the server hashes the text it receives in
  // "code_verifier".
  auto digest = sha256(verifier);
  challenge = urltext::base64URL(digest.data(), digest.size());
}

// MARK: Tokens

bool OAuthTokens::grants(std::string_view scope) const {
  // An absent list means the server did not say what it granted, which counts as not granted.
  if (!scopes) return false;
  for (const auto& s : *scopes)
    if (s == scope) return true;
  return false;
}

std::string OAuthTokens::jsonText() const {
  nlohmann::json object = {
      {"accessToken", accessToken},
      {"refreshToken", refreshToken},
      {"expiresAt", secondsSinceReferenceDate(expiresAt)},
  };
  if (email) object["email"] = *email;
  if (scopes) object["scopes"] = *scopes;
  // nlohmann's dump() throws when a text is not valid UTF-8.
  return object.dump();
}

OAuthTokens OAuthTokens::fromJSONText(std::string_view text) {
  // With exceptions switched off, a syntax error yields a discarded value. That is not an object
  // either, so both cases end in the same std::invalid_argument.
  nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
  if (!object.is_object()) throw std::invalid_argument("The stored tokens are not a JSON object");
  auto requiredText = [&](const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
      throw std::invalid_argument(std::string("The stored tokens lack \"") + key + "\"");
    return it->get<std::string>();
  };
  OAuthTokens tokens;
  tokens.accessToken = requiredText("accessToken");
  tokens.refreshToken = requiredText("refreshToken");
  auto expires = object.find("expiresAt");
  // Integers and floats both pass, so an expiry written without a fraction is readable too.
  if (expires == object.end() || !expires->is_number())
    throw std::invalid_argument("The stored tokens lack \"expiresAt\"");
  tokens.expiresAt = dateFromReferenceSeconds(expires->get<double>());
  // A null counts as absent here and for "scopes", but a present value of the wrong type rejects
  // the whole text.
  if (auto it = object.find("email"); it != object.end() && !it->is_null()) {
    if (!it->is_string()) throw std::invalid_argument("The stored \"email\" is not text");
    tokens.email = it->get<std::string>();
  }
  if (auto it = object.find("scopes"); it != object.end() && !it->is_null()) {
    if (!it->is_array()) throw std::invalid_argument("The stored \"scopes\" are not a list");
    std::vector<std::string> list;
    for (const auto& item : *it) {
      if (!item.is_string()) throw std::invalid_argument("The stored \"scopes\" are not texts");
      list.push_back(item.get<std::string>());
    }
    tokens.scopes = std::move(list);
  }
  return tokens;
}

// Splits the token at its dots and reads the second non-empty piece, the payload, as Base64url
// JSON. A malformed token gives nothing instead of an exception, so a sign-in still succeeds
// without an address.
std::optional<std::string> emailFromIdentityToken(std::string_view idToken) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0; start <= idToken.size();) {
    auto dot = idToken.find('.', start);
    // Treating the end as a dot lets the last piece go through the same code; `start` then becomes
    // size + 1 and ends the loop.
    if (dot == std::string_view::npos) dot = idToken.size();
    if (dot > start) pieces.push_back(idToken.substr(start, dot - start));
    start = dot + 1;
  }
  if (pieces.size() < 2) return std::nullopt;
  std::string payload(pieces[1]);
  // Turns the Base64url alphabet into the standard one before decoding. The padding that tokens
  // leave out is then restored up to a multiple of four: 18 characters get two "=".
  for (char& c : payload) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
  }
  while (payload.size() % 4 != 0) payload.push_back('=');
  auto bytes = urltext::base64Decoded(payload);
  if (!bytes) return std::nullopt;
  nlohmann::json object = nlohmann::json::parse(*bytes, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  if (auto it = object.find("email"); it != object.end() && it->is_string()) return it->get<std::string>();
  // Also tried when "email" is present but is not text.
  if (auto it = object.find("preferred_username"); it != object.end()) {
    if (it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// MARK: Providers

OAuthProvider OAuthProvider::google(const std::string& clientId) {
  // "access_type=offline" asks Google for a refresh token, and "prompt=consent" makes it issue one
  // again for an account that has already agreed. Without a refresh token in the reply, exchange
  // fails.
  return OAuthProvider{
      .name = "Google",
      .clientId = clientId,
      .authorizeURL = "https://accounts.google.com/o/oauth2/v2/auth",
      .tokenURL = "https://oauth2.googleapis.com/token",
      .scopes = {"https://mail.google.com/", "email"},
      .redirectURI = googleRedirectURI(clientId),
      .extraAuthorizeParameters = {{"access_type", "offline"}, {"prompt", "consent"}},
  };
}

OAuthProvider OAuthProvider::microsoft(const std::string& clientId) {
  // Here the "offline_access" scope is what asks for the refresh token, so no matching extra
  // parameter is needed.
  return OAuthProvider{
      .name = "Microsoft",
      .clientId = clientId,
      .authorizeURL = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
      .tokenURL = "https://login.microsoftonline.com/common/oauth2/v2.0/token",
      .scopes = {"https://outlook.office.com/IMAP.AccessAsUser.All", "https://outlook.office.com/SMTP.Send",
                 "offline_access", "openid", "email"},
      .redirectURI = "msauth.com.brennacott.kestovar://auth",
      .extraAuthorizeParameters = {{"prompt", "select_account"}},
  };
}

// The provider is returned even when its client identifier is empty; isOpenToEveryone is the check
// that turns that case down.
std::optional<OAuthProvider> OAuthProvider::forProvider(MailProvider provider) {
  switch (provider) {
    case MailProvider::gmail:
      return google(OAuthClients::google);
    case MailProvider::outlook:
      return microsoft(OAuthClients::microsoft);
    default:
      return std::nullopt;
  }
}

bool OAuthProvider::isOpenToEveryone(bool showGoogleSignIn) const {
  if (clientId.empty()) return false;
  if (name == "Microsoft") return true;
  if (name == "Google") return showGoogleSignIn;
  return false;
}

// For Google this gives "com.googleusercontent.apps.123-abc" with the client from the example
// above. A URI without a colon would be returned whole.
std::string OAuthProvider::callbackScheme() const { return redirectURI.substr(0, redirectURI.find(':')); }

OAuthProvider OAuthProvider::adding(const std::vector<std::string>& moreScopes) const {
  OAuthProvider copy = *this;
  for (const auto& scope : moreScopes) {
    bool present = false;
    // Compares against the growing copy, so a scope repeated within `moreScopes` is also added
    // once.
    for (const auto& s : copy.scopes) present = present || s == scope;
    if (!present) copy.scopes.push_back(scope);
  }
  if (name == "Google") copy.extraAuthorizeParameters["include_granted_scopes"] = "true";
  return copy;
}

OAuthProvider OAuthProvider::calendarConsent(const std::vector<std::string>& calendarScopes) const {
  OAuthProvider copy = *this;
  // Replaces the mail scopes instead of extending them; the client, the redirect and the extra
  // parameters stay. Calendar scopes are appended without a duplicate check.
  copy.scopes = {"offline_access", "openid", "email"};
  copy.scopes.insert(copy.scopes.end(), calendarScopes.begin(), calendarScopes.end());
  return copy;
}

std::string OAuthProvider::authorizeRequestURL(const PKCE& pkce, const std::optional<std::string>& loginHint,
                                               const std::string& state) const {
  std::vector<std::pair<std::string, std::string>> items = {
      {"client_id", clientId},
      {"redirect_uri", redirectURI},
      {"response_type", "code"},
      {"scope", joined(scopes, " ")},
      {"code_challenge", pkce.challenge},
      {"code_challenge_method", "S256"},
      {"state", state},
  };
  // An empty hint is treated like none, so no blank "login_hint" is sent.
  if (loginHint && !loginHint->empty()) items.emplace_back("login_hint", *loginHint);
  // std::map iterates in ascending order of name.
  for (const auto& [key, value] : extraAuthorizeParameters) items.emplace_back(key, value);
  // Cuts any query or fragment from the endpoint, so that the "?" added below starts the only
  // query.
  std::string url = authorizeURL.substr(0, authorizeURL.find_first_of("?#"));
  for (std::size_t i = 0; i < items.size(); ++i) {
    url += i == 0 ? '?' : '&';
    url += urltext::queryItemEncoded(items[i].first) + "=" + urltext::queryItemEncoded(items[i].second);
  }
  return url;
}

std::string OAuthProvider::code(std::string_view callbackURL, std::string_view expectedState) {
  auto items = urltext::queryItems(callbackURL);
  // Returns null when the name is missing and an empty optional when it has no value, which is why
  // callers test two levels. The first of several equal names wins. The pointer refers into
  // `items` and must not outlive it.
  auto first = [&](std::string_view name) -> const std::optional<std::string>* {
    for (const auto& item : items)
      if (item.first == name) return &item.second;
    return nullptr;
  };
  const auto* state = first("state");
  // The state is compared before the code is looked at, so a callback belonging to another sign-in
  // is rejected even if it carries a code.
  if (!state || !*state || **state != expectedState) throw OAuthError::missingCode();
  const auto* code = first("code");
  // A callback that reports an error instead of a code, as after a refused consent, also ends
  // here.
  if (!code || !*code) throw OAuthError::missingCode();
  return **code;
}

OAuthTokens OAuthProvider::exchange(const std::string& code, const PKCE& pkce, const HTTPSession& session,
                                    const NowFunction& now) const {
  // The redirect must equal the one in the authorisation request, or the server refuses the code.
  // No fallback refresh token exists yet, so an answer without one is an error.
  return requestTokens({{"grant_type", "authorization_code"},
                        {"code", code},
                        {"redirect_uri", redirectURI},
                        {"client_id", clientId},
                        {"code_verifier", pkce.verifier}},
                       std::nullopt, session, now);
}

OAuthTokens OAuthProvider::refresh(const std::string& refreshToken,
                                   const std::optional<std::vector<std::string>>& requestedScopes,
                                   const HTTPSession& session, const NowFunction& now) const {
  std::vector<std::pair<std::string, std::string>> form = {
      {"grant_type", "refresh_token"}, {"refresh_token", refreshToken}, {"client_id", clientId}};
  // Without requested scopes the parameter is left out, and the server then keeps the scopes of
  // the original grant.
  if (requestedScopes) form.emplace_back("scope", joined(*requestedScopes, " "));
  // Passes the current refresh token as the fallback, because a server may omit it from the answer
  // when it stays valid.
  return requestTokens(form, refreshToken, session, now);
}

OAuthTokens OAuthProvider::requestTokens(const std::vector<std::pair<std::string, std::string>>& form,
                                         const std::optional<std::string>& fallbackRefreshToken,
                                         const HTTPSession& session, const NowFunction& now) const {
  HTTPRequest request;
  request.method = "POST";
  request.url = tokenURL;
  request.timeout = std::chrono::seconds(60);
  request.httpsOnly = true;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (i > 0) request.body += '&';
    // Only the values are encoded; the names are written as given, so they must be plain text such
    // as "grant_type".
    request.body += form[i].first + "=" + urltext::formValueEncoded(form[i].second);
  }
  const HTTPResponse response = session.send(request);
  return tokensFromAnswer(response.status, response.body, fallbackRefreshToken, now);
}

OAuthTokens OAuthProvider::tokensFromAnswer(long status, std::string_view body,
                                            const std::optional<std::string>& fallbackRefreshToken,
                                            const NowFunction& now) {
  nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded()) decodingFailure("not JSON");
  if (!answer.is_object()) decodingFailure("not a JSON object");
  // The fields are read before the status is considered, so a wrongly typed one throws
  // std::invalid_argument even in an error answer.
  auto accessToken = optionalText(answer, "access_token");
  auto refreshToken = optionalText(answer, "refresh_token");
  auto expiresIn = optionalInteger(answer, "expires_in");
  auto idToken = optionalText(answer, "id_token");
  auto error = optionalText(answer, "error");
  auto errorDescription = optionalText(answer, "error_description");
  auto scope = optionalText(answer, "scope");

  // A 200 answer without an access token falls through to the error handling below.
  if (status == 200 && accessToken) {
    OAuthTokens tokens;
    tokens.accessToken = *accessToken;
    if (refreshToken)
      tokens.refreshToken = *refreshToken;
    else if (fallbackRefreshToken)
      tokens.refreshToken = *fallbackRefreshToken;
    else
      throw OAuthError::tokenRequest("no refresh token");
    // The lifetime counts from the moment the answer is read, with an hour assumed when
    // "expires_in" is missing. An answer read at 12:00:00 with 3599 expires at 12:59:59.
    tokens.expiresAt = now() + tokenLifetime(expiresIn.value_or(3600));
    // An unreadable identity token leaves the address empty and does not fail the request.
    if (idToken) tokens.email = emailFromIdentityToken(*idToken);
    if (scope) {
      std::vector<std::string> list;
      // Splits at spaces and skips empty pieces, so "a  b " gives "a" and "b". An empty "scope"
      // yields an empty list, whereas a missing one leaves `scopes` unset.
      for (std::size_t start = 0; start <= scope->size();) {
        auto space = scope->find(' ', start);
        if (space == std::string::npos) space = scope->size();
        if (space > start) list.push_back(scope->substr(start, space - start));
        start = space + 1;
      }
      tokens.scopes = std::move(list);
    }
    return tokens;
  }
  // The longer description is preferred, then the short error code; the generic text serves
  // answers that have neither.
  if (errorDescription) throw OAuthError::tokenRequest(*errorDescription);
  if (error) throw OAuthError::tokenRequest(*error);
  throw OAuthError::tokenRequest("HTTP error");
}

OAuthTokens signIn(const OAuthProvider& provider, AuthorizationBrowser& browser,
                   const std::optional<std::string>& loginHint, const HTTPSession& session, const NowFunction& now) {
  // Made anew for each sign-in and kept alive across the browser step, because the challenge sent
  // first and the verifier sent last must come from one pair.
  PKCE pkce;
  std::string state = randomUUIDString();
  std::string callback =
      browser.authorize(provider.authorizeRequestURL(pkce, loginHint, state), provider.callbackScheme());
  // code() runs before exchange, so a callback with the wrong state throws before any token
  // request is made.
  return provider.exchange(OAuthProvider::code(callback, state), pkce, session, now);
}

}  // namespace quenvale
