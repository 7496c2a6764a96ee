/*
 * Splits an e-mail address at its last "@" and validates the domain part as a URL host; it also
 * builds the message text of URLError, the exception both functions throw.
 */
#include "autoconfig/address.hpp"

#include "autoconfig/url_error.hpp"

namespace autoconfig {

namespace {

// The characters a URL allows in a host name, compared as ASCII whatever the locale. Bytes of
// non-ASCII letters fail, so such a domain must arrive already encoded.
bool isHostCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

}  // namespace

std::string host(std::string_view address) {
  std::string_view rest = address;
  if (auto at = address.rfind('@'); at != std::string_view::npos) rest = address.substr(at + 1);
  // The authority ends at the first "/", "?" or "#".
  rest = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view hostPart = rest;
  // Bracketed IP literals are handled first because they contain colons themselves: "[::1]:25"
  // must give "[::1]", not stop at the first colon.
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) throw URLError(URLError::Code::cannotFindHost);
    hostPart = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty() && after.front() != ':') throw URLError(URLError::Code::cannotFindHost);
  } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    // "example.com:8080" gives "example.com". An empty port, as in "example.com:", is accepted
    // because there is no digit to fail on.
    hostPart = rest.substr(0, colon);
    for (char c : rest.substr(colon + 1))
      if (c < '0' || c > '9') throw URLError(URLError::Code::cannotFindHost);
  }
  if (hostPart.empty()) throw URLError(URLError::Code::cannotFindHost);
  if (hostPart.front() != '[') {
    for (char c : hostPart)
      if (!isHostCharacter(c)) throw URLError(URLError::Code::cannotFindHost);
  }
  return std::string(hostPart);
}

// "@example.com" gives empty text, not an error; just a missing "@" throws.
std::string local(std::string_view address) {
  auto at = address.rfind('@');
  if (at == std::string_view::npos) throw URLError(URLError::Code::cannotFindHost);
  return std::string(address.substr(0, at));
}

URLError::URLError(Code code)
    : std::runtime_error([code] {
        // The switch runs inside the initializer because std::runtime_error takes its text at
        // construction.
        switch (code) {
          case Code::badURL:
            return "bad URL (-1000)";
          case Code::unsupportedURL:
            return "unsupported URL (-1002)";
          case Code::cannotFindHost:
            return "cannot find host (-1003)";
          case Code::dnsLookupFailed:
            return "DNS lookup failed (-1006)";
          case Code::cannotDecodeRawData:
            return "cannot decode raw data (-1015)";
          case Code::cannotDecodeContentData:
            return "cannot decode content data (-1016)";
          case Code::fileDoesNotExist:
            return "file does not exist (-1100)";
        }
        return "URL error";
      }()),
      code_(code) {}

}  // namespace autoconfig
