#pragma once
// The URL work of the CalDAV client: resolving hrefs, comparing origins, building resource URLs.
// URLs are kept as absolute text; these helpers parse them with libcurl's URL parser.

#include <optional>
#include <string>
#include <string_view>

namespace quenvale::davurl {

struct Parts {
  std::string scheme;  ///< lower case
  std::string host;    ///< lower case; IPv6 addresses in brackets
  int port = 0;        ///< the scheme's default port when the URL names none
  std::string path;    ///< percent-encoded, "/" at least
};

/// The parts of an absolute http or https URL with a host; nothing for anything else.
std::optional<Parts> parse(std::string_view url);

/// The URL of `scheme` ("http" or "https"), `host` (a host name, see isHostName), `port` (left out
/// when it is the scheme's default) and `path`, put together by the URL parser rather than by
/// joining text: a byte of the path outside RFC 3986's path characters is percent-encoded, so
/// nothing in it can end the path or name another host. Nothing when the parts make no such URL.
std::optional<std::string> build(std::string_view scheme, std::string_view host, int port, std::string_view path);

/// `href` (absolute, or relative to `base`) as an absolute http or https URL; nothing when it does
/// not resolve to one.
std::optional<std::string> resolve(std::string_view base, std::string_view href);

/// "scheme://host:port": two URLs with the same origin reach the same server.
std::string origin(const Parts& parts);
std::optional<std::string> origin(std::string_view url);

/// `url` with `component` (percent-encoded here) appended to its path as a new last segment.
std::optional<std::string> appendingPathComponent(std::string_view url, std::string_view component);

/// The last non-empty segment of the URL's path, percent-decoded; empty for "/" or a bad URL.
std::string lastPathComponent(std::string_view url);

}  // namespace quenvale::davurl
