/*
 * Builds, parses, joins and takes apart http and https URLs through libcurl's URL API, with
 * failures reported as an empty optional or, for the last path component, an empty string.
 * Functions that touch libcurl own their handle for the length of the call, so nothing is shared
 * between calls. Parsing is the common gate: building and resolving pass their finished URL back
 * through it, and origins and last components are read from its result.
 */
#include "core/caldav_client/dav_url.hpp"

#include <memory>

#include <curl/curl.h>

#include "core/caldav_client/dav_text.hpp"
#include "core/support/dns_lookup.hpp"

namespace quenvale::davurl {

namespace {

// Lets Handle free the CURLU on every early return; unique_ptr skips the deleter when curl_url()
// gave null.
struct URLDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Handle = std::unique_ptr<CURLU, URLDeleter>;

// Copies the text before curl_free, since curl_url_get hands over an allocated string. A part the
// URL lacks and a failed read both come back as nullopt.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string result(text);
  curl_free(text);
  return result;
}

using davtext::lowerCased;

bool isWebScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

int defaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// RFC 3986 section 3.3: pchar = unreserved / pct-encoded / sub-delims / ":" / "@", and "/" between
// segments. Everything else, "?" and "#" above all, is percent-encoded; a "%" that starts no
// escape is one too.
std::string pathEncoded(std::string_view path) {
  static constexpr std::string_view kept = "-._~!$&'()*+,;=:@/";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Only the "%" is judged here; its two hex digits pass as alphanumerics in the next rounds. So
    // "/a b%20c%" becomes "/a%20b%20c%25": the existing escape is not encoded twice, the lone "%"
    // at the end is.
    const bool escape = c == '%' && i + 2 < path.size() && isHexDigit(path[i + 1]) && isHexDigit(path[i + 2]);
    if (alphanumeric || escape || (c != '%' && kept.find(c) != std::string_view::npos)) {
      out += c;
    } else {
      // Where char is signed, a byte above 0x7F would otherwise give a negative index into hex.
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    }
  }
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

}  // namespace

std::optional<std::string> build(std::string_view scheme, std::string_view host, int port, std::string_view path) {
  if (!isWebScheme(std::string(scheme)) || !isHostName(host) || port < 1 || port > 65535) return std::nullopt;
  Handle handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string schemeText(scheme), hostText(host), portText = std::to_string(port), pathText = pathEncoded(path);
  // A default port is left out, so https with 443 yields a URL without ":443".
  if (curl_url_set(handle.get(), CURLUPART_SCHEME, schemeText.c_str(), 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_HOST, hostText.c_str(), 0) != CURLUE_OK ||
      (port != defaultPort(scheme) && curl_url_set(handle.get(), CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK) ||
      curl_url_set(handle.get(), CURLUPART_PATH, pathText.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto url = part(handle.get(), CURLUPART_URL);
  if (!url) return std::nullopt;
  // Read back, the URL must name exactly the server it was built for.
  const auto parts = parse(*url);
  // The host is compared in lower case because parse lowers it, and an omitted port returns as the
  // scheme's default. The path is not compared.
  if (!parts || parts->scheme != schemeText || parts->host != lowerCased(hostText) || parts->port != port) {
    return std::nullopt;
  }
  return url;
}

std::optional<Parts> parse(std::string_view url) {
  Handle handle(curl_url());
  const std::string text(url);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Parts parts;
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  auto host = part(handle.get(), CURLUPART_HOST);
  // With this flag curl supplies the scheme's port when the URL names none, so https gives 443.
  auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto path = part(handle.get(), CURLUPART_PATH);
  if (!scheme || !host || host->empty() || !port) return std::nullopt;
  parts.scheme = lowerCased(*scheme);
  if (!isWebScheme(parts.scheme)) return std::nullopt;
  parts.host = lowerCased(*host);
  parts.port = std::atoi(port->c_str());
  parts.path = path && !path->empty() ? *path : "/";
  return parts;
}

std::optional<std::string> resolve(std::string_view base, std::string_view href) {
  Handle handle(curl_url());
  const std::string baseText(base), hrefText(href);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, baseText.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, hrefText.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto result = part(handle.get(), CURLUPART_URL);
  if (!result || !parse(*result)) return std::nullopt;
  return result;
}

std::string origin(const Parts& parts) { return parts.scheme + "://" + parts.host + ":" + std::to_string(parts.port); }

std::optional<std::string> origin(std::string_view url) {
  auto parts = parse(url);
  if (!parts) return std::nullopt;
  return origin(*parts);
}

std::optional<std::string> appendingPathComponent(std::string_view url, std::string_view component) {
  Handle handle(curl_url());
  const std::string text(url);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string path = part(handle.get(), CURLUPART_PATH).value_or("/");
  if (path.empty() || path.back() != '/') path += '/';
  if (component.empty()) return std::nullopt;
  // Escaping also covers "/", so "a/b" is added as the single segment "a%2Fb". The length is
  // passed because a string_view need not end in NUL.
  char* escaped = curl_easy_escape(nullptr, component.data(), static_cast<int>(component.size()));
  if (!escaped) return std::nullopt;
  path += escaped;
  curl_free(escaped);
  if (curl_url_set(handle.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return part(handle.get(), CURLUPART_URL);
}

std::string lastPathComponent(std::string_view url) {
  auto parts = parse(url);
  if (!parts) return {};
  std::string_view path = parts->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty()) return {};  // a zero length would make curl read up to a NUL
  int length = 0;
  // Decoding comes after the split, so an escaped "%2F" stays inside the name: "/cal/a%2Fb/" gives
  // "a/b". The returned length keeps a decoded NUL from cutting the result short.
  char* decoded = curl_easy_unescape(nullptr, last.data(), static_cast<int>(last.size()), &length);
  if (!decoded) return std::string(last);
  std::string result(decoded, static_cast<std::size_t>(length));
  curl_free(decoded);
  return result;
}

}  // namespace quenvale::davurl
