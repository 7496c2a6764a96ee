#include "core/text/unsubscribe.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "core/support/http_client.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// RFC 3986 section 2: unreserved, reserved and the percent sign of an escape.
bool isURLCharacter(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case ':':
    case '/':
    case '?':
    case '#':
    case '[':
    case ']':
    case '@':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '%':
      return true;
    default:
      return false;
  }
}

/// Percent-decoding (RFC 3986 section 2.1); nothing when an escape is malformed or the bytes
/// are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
    out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
    i += 2;
  }
  if (!unicode::isValidUtf8(out)) return std::nullopt;
  return out;
}

/// The parts of an absolute URL that the header reading needs.
struct AbsoluteURL {
  std::string scheme;                // lower-cased
  std::string path;                  // percent-decoded once
  std::optional<std::string> query;  // as written
};

// An absolute URI (RFC 3986 section 4.3), strictly: a scheme, only URL characters, and
// well-formed percent escapes.
std::optional<AbsoluteURL> parseAbsoluteURL(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isURLCharacter(text[i])) return std::nullopt;
    if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) {
      return std::nullopt;
    }
  }
  AbsoluteURL url;
  url.scheme = asciiLowercased(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {  // an authority comes first; the path starts at the next "/"
    std::size_t slash = rest.find('/', 2);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  url.path = percentDecoded(rest).value_or("");
  return url;
}

// The value of the first query item whose name is `name` in lower case; an item without "="
// has no value.
std::optional<std::string> queryValue(const std::optional<std::string>& query, std::string_view name) {
  if (!query) return std::nullopt;
  std::string_view rest = *query;
  while (true) {
    std::size_t amp = rest.find('&');
    std::string_view item = rest.substr(0, amp);
    std::size_t equals = item.find('=');
    std::string_view itemName = item.substr(0, equals);
    std::string decodedName = percentDecoded(itemName).value_or(std::string(itemName));
    if (unicode::lowercased(decodedName) == name) {
      if (equals == std::string_view::npos) return std::nullopt;
      std::string_view value = item.substr(equals + 1);
      return percentDecoded(value).value_or(std::string(value));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest = rest.substr(amp + 1);
  }
}

std::string withoutSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<Unsubscribe> Unsubscribe::fromHeaders(std::optional<std::string_view> header,
                                                    std::optional<std::string_view> post) {
  if (!header || header->empty()) return std::nullopt;
  std::optional<std::string> web;
  std::optional<Mailto> mailto;
  std::string_view rest = *header;
  // RFC 2369 section 2: each address sits in angle brackets; text outside them is ignored.
  while (true) {
    std::size_t open = rest.find('<');
    if (open == std::string_view::npos) break;
    std::size_t close = rest.find('>', open + 1);
    if (close == std::string_view::npos) break;
    std::string candidate = withoutSpaces(unicode::trimmedWhiteSpace(rest.substr(open + 1, close - open - 1)));
    rest = rest.substr(close + 1);

    auto url = parseAbsoluteURL(candidate);
    if (!url) continue;
    if (url->scheme == "mailto") {
      if (mailto) continue;
      std::string address = percentDecoded(url->path).value_or("");
      if (address.find('@') == std::string::npos) continue;
      mailto = Mailto{std::move(address), queryValue(url->query, "subject"), queryValue(url->query, "body")};
    } else if (url->scheme == "https" || url->scheme == "http") {
      if (!web) web = candidate;
    }
  }
  if (!web && !mailto) return std::nullopt;

  Unsubscribe result;
  // RFC 8058 section 3.1: one-click needs the POST key and an HTTPS address.
  if (post && web && asciiLowercased(web->substr(0, web->find(':'))) == "https") {
    std::string value = unicode::lowercased(withoutSpaces(*post));
    if (value.find("list-unsubscribe=one-click") != std::string::npos) result.oneClick = web;
  }
  result.web = std::move(web);
  result.mailto = std::move(mailto);
  return result;
}

std::optional<Unsubscribe::Method> Unsubscribe::preferred() const {
  if (oneClick) return OneClick{*oneClick};
  if (mailto) return Email{*mailto};
  if (web) return Website{*web};
  return std::nullopt;
}

UnsubscribeError UnsubscribeError::rejected(int status) {
  std::string text = localized("The mailing list didn't accept the request (%d). Try its unsubscribe page instead.");
  if (std::size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(status));
  return UnsubscribeError(status, text);
}

namespace {

// "host:port" of an https URL, the host lower-cased and the port filled in; none for any other
// scheme or a URL that does not parse.
std::optional<std::string> httpsOrigin(const std::string& url) {
  struct Deleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
  };
  std::unique_ptr<CURLU, Deleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || asciiLowercased(*scheme) != "https" || !host || host->empty() || !port) return std::nullopt;
  return asciiLowercased(*host) + ":" + *port;
}

}  // namespace

bool Unsubscribe::followsRedirect(const std::string& from, const std::string& to) {
  auto origin = httpsOrigin(from);
  return origin && origin == httpsOrigin(to);
}

void Unsubscribe::performOneClick(const std::string& url, const HTTPSession* session) {
  HTTPSession ephemeral;
  const HTTPSession& use = session ? *session : ephemeral;

  // RFC 8058 section 3.2: a POST with exactly this form body, no cookies or credentials.
  HTTPRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = "List-Unsubscribe=One-Click";
  request.timeout = std::chrono::seconds(30);
  request.httpsOnly = true;
  // The address is the sender's choice, the first one as much as any redirect: never one
  // inside the user's own machine or network.
  request.publicAddressesOnly = true;

  // Redirects are followed by hand so that each target is checked before it is reached:
  // https only, on the same host and port. A redirect that is not followed stays the final
  // answer, and its status decides.
  constexpr int maxRedirects = 10;
  long redirectStatus = 0;
  for (int hop = 0;; ++hop) {
    HTTPResponse response;
    try {
      response = use.send(request);
    } catch (const HTTPError& error) {
      bool refusedTarget = error.kind() == HTTPError::Kind::refusedAddress ||
                           error.kind() == HTTPError::Kind::refusedScheme || error.kind() == HTTPError::Kind::badURL;
      if (hop > 0 && refusedTarget) throw UnsubscribeError::rejected(static_cast<int>(redirectStatus));
      throw;
    }
    const long status = response.status;
    if (status >= 200 && status <= 299) return;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || !response.redirectURL || hop == maxRedirects) {
      throw UnsubscribeError::rejected(static_cast<int>(status));
    }
    if (!followsRedirect(request.url, *response.redirectURL)) {
      throw UnsubscribeError::rejected(static_cast<int>(status));
    }
    redirectStatus = status;
    request.url = *response.redirectURL;
    if (status != 307 && status != 308) {
      // As browsers do (RFC 9110 section 15.4.2/15.4.3/15.4.4): the POST becomes a GET.
      request.method = "GET";
      request.body.clear();
      request.headers.clear();
    }
  }
}

}  // namespace quenvale
