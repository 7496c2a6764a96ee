/*
 * Performs one HTTP exchange per call with a fresh libcurl handle and decides which network
 * addresses it may connect to. The request's scheme is checked first, then libcurl is configured
 * and run, and its callbacks gather the headers and a bounded body in a Transfer on the caller's
 * stack. The socket callback applies the public-address rules to each address about to be
 * connected to, when the request asks for that. Failures surface as HTTPError, while an HTTP error
 * status is an ordinary response. Redirects are reported, not followed, so a caller that sends the
 * new URL passes through the same checks again.
 */
#include "core/support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace quenvale {

namespace {

bool isPublicIPv4(std::uint32_t a) {  // host byte order
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8)       // "this network" (RFC 791)
           || in(0x0A000000, 8)    // private (RFC 1918)
           || in(0x64400000, 10)   // shared address space (RFC 6598)
           || in(0x7F000000, 8)    // loopback
           || in(0xA9FE0000, 16)   // link-local (RFC 3927)
           || in(0xAC100000, 12)   // private
           || in(0xC0000000, 24)   // IETF protocol assignments (RFC 6890)
           || in(0xC0000200, 24)   // documentation (RFC 5737)
           || in(0xC0A80000, 16)   // private
           || in(0xC6120000, 15)   // benchmarking (RFC 2544)
           || in(0xC6336400, 24)   // documentation
           || in(0xCB007100, 24)   // documentation
           || in(0xE0000000, 4)    // multicast
           || in(0xF0000000, 4));  // reserved and broadcast
}

// Reads four bytes in network order, whatever the host's own order: C0 A8 01 02 becomes
// 0xC0A80102. Each byte is widened first, because a plain promotion to int would shift high values
// into the sign bit.
std::uint32_t ipv4At(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

bool isPublicIPv6(const std::uint8_t* b) {
  // True when the bytes from `from` up to but not including `to` are zero.
  auto zeros = [b](int from, int to) {
    for (int i = from; i < to; ++i) {
      if (b[i] != 0) return false;
    }
    return true;
  };
  if (zeros(0, 10) && b[10] == 0xFF && b[11] == 0xFF) return isPublicIPv4(ipv4At(b + 12));  // IPv4-mapped
  if (zeros(0, 12)) return false;  // unspecified, loopback and the old IPv4-compatible form
  static constexpr std::uint8_t nat64[12] = {0x00, 0x64, 0xFF, 0x9B};  // 64:ff9b::/96 (RFC 6052)
  if (std::memcmp(b, nat64, 12) == 0) return isPublicIPv4(ipv4At(b + 12));
  if (b[0] == 0x20 && b[1] == 0x02) return isPublicIPv4(ipv4At(b + 2));            // 6to4 (RFC 3056)
  if ((b[0] & 0xFE) == 0xFC) return false;                                         // unique local (RFC 4193)
  // The mask keeps the top two bits of the second byte, so this /10 covers fe80 to febf; the next
  // test covers fec0 to feff.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;                         // link-local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;                         // old site-local
  if (b[0] == 0xFF) return false;                                                  // multicast
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // documentation
  if (b[0] == 0x01 && b[1] == 0x00 && zeros(2, 8)) return false;                   // discard (RFC 6666)
  return true;
}

void initialiseCurlOnce() {
  // The function-local flag is shared by all threads, so concurrent first requests wait until the
  // one initialisation has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared between send and the libcurl callbacks through their context pointer. The request
// and the endpoint list are borrowed and must stay alive until the transfer ends.
struct Transfer {
  const HTTPRequest* request = nullptr;
  const std::vector<std::string>* reachableLocal = nullptr;
  std::size_t maxBodyBytes = 0;
  HTTPResponse response;
  bool refusedAddress = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  std::size_t bytes = size * count;
  std::string& body = transfer->response.body;
  // Keeps only what still fits: with a limit of 10 and 8 bytes held, a chunk of 5 adds 2. The full
  // count is returned all the same, because libcurl treats a smaller one as a write error and
  // aborts; an overlong body is thus cut short without failing.
  if (body.size() < transfer->maxBodyBytes) body.append(data, std::min(bytes, transfer->maxBodyBytes - body.size()));
  return bytes;
}

std::string trimmed(std::string_view text) {
  std::size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  std::size_t e = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(b, e - b + 1));
}

// libcurl passes one complete header line per call, without a terminating NUL, hence the explicit
// length. The split is at the first colon, so a value such as "/a:b" stays whole. Repeated names
// are kept as separate entries in arrival order, and the blank line that ends the headers has no
// colon and is ignored.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    transfer->response.headers.clear();  // a new answer (after 100 Continue, say)
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    transfer->response.headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  }
  return bytes;
}

// "ADDRESS:PORT" of a socket address ("[ADDRESS]:PORT" for IPv6); empty for another family.
std::string endpointText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    if (!inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return {};
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (!inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) return {};
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
  }
  return {};
}

// Local endpoints are matched as exact text, port included. An entry must therefore use the form
// inet_ntop writes: "[::1]:8080" matches, "[0:0:0:0:0:0:0:1]:8080" does not.
bool reachable(const Transfer& transfer, const sockaddr* address) {
  if (isPublicAddress(address)) return true;
  if (!transfer.reachableLocal || transfer.reachableLocal->empty()) return false;
  const std::string endpoint = endpointText(address);
  return !endpoint.empty() && std::find(transfer.reachableLocal->begin(), transfer.reachableLocal->end(), endpoint) !=
                                  transfer.reachableLocal->end();
}

// Called for every connection curl opens, with the address it is about to connect to.
curl_socket_t onOpenSocket(void* context, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(context);
  // Checking here, after name resolution, judges the address really used, so a public-looking host
  // name that resolves to a local address is still refused. The flag lets send tell this refusal
  // from an ordinary connection failure.
  if (transfer->request->publicAddressesOnly && !reachable(*transfer, &address->addr)) {
    transfer->refusedAddress = true;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

// These deleters let unique_ptr release the libcurl objects on every way out, including the throws
// in send.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct URLDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The lower-cased scheme of an absolute URL, or nothing when curl cannot parse it.
std::optional<std::string> schemeOf(const std::string& url) {
  std::unique_ptr<CURLU, URLDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) return std::nullopt;
  std::string result(scheme);
  // The string came from libcurl's allocator and has already been copied into `result`.
  curl_free(scheme);
  for (char& c : result) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return result;
}

HTTPError::Kind kindOf(CURLcode code, bool refusedAddress) {
  // The flag alone is not enough: a host may have several addresses, and after one is refused
  // another may be tried and end in a timeout or TLS error, which keeps its own kind.
  if (refusedAddress && code == CURLE_COULDNT_CONNECT) return HTTPError::Kind::refusedAddress;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HTTPError::Kind::timedOut;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HTTPError::Kind::refusedScheme;
    case CURLE_URL_MALFORMAT:
      return HTTPError::Kind::badURL;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HTTPError::Kind::tls;
    default:
      return HTTPError::Kind::transport;
  }
}

}  // namespace

// A null pointer and any family other than IPv4 and IPv6 count as not public, so unknown cases are
// refused.
bool isPublicAddress(const sockaddr* address) {
  if (!address) return false;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return isPublicIPv4(ntohl(v4->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return isPublicIPv6(v6->sin6_addr.s6_addr);
  }
  return false;
}

bool isPublicAddress(std::string_view numericAddress) {
  // inet_pton needs a NUL-terminated string, which a string_view does not promise. Host names are
  // not resolved here; they parse as neither family and give false.
  std::string text(numericAddress);
  sockaddr_in v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return isPublicAddress(reinterpret_cast<const sockaddr*>(&v4));
  }
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    return isPublicAddress(reinterpret_cast<const sockaddr*>(&v6));
  }
  return false;
}

// Blocks until the exchange ends. Throws HTTPError when no response could be completed; a status
// such as 404 or 500 is returned like any other.
HTTPResponse HTTPSession::send(const HTTPRequest& request) const {
  auto scheme = schemeOf(request.url);
  if (!scheme) throw HTTPError(HTTPError::Kind::badURL, "Not an absolute URL");
  if (*scheme != "https" && (request.httpsOnly || *scheme != "http")) {
    throw HTTPError(HTTPError::Kind::refusedScheme, "Refused URL scheme: " + *scheme);
  }

  initialiseCurlOnce();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw HTTPError(HTTPError::Kind::transport, "Could not start an HTTP transfer");
  CURL* h = easy.get();

  Transfer transfer;
  transfer.request = &request;
  transfer.reachableLocal = &options_.reachableLocalEndpoints;
  transfer.maxBodyBytes = options_.maxBodyBytes;
  // Zeroed so that an empty first character later shows that libcurl wrote no details.
  std::array<char, CURL_ERROR_SIZE> errorText{};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.httpsOnly ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // direct: the address check must see the real peer
  // Covers the whole transfer, name resolution and connecting included. libcurl takes 0 as no
  // limit.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options_.caFile) curl_easy_setopt(h, CURLOPT_CAINFO, options_.caFile->c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText.data());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &transfer);
  // No cookie engine, no .netrc, no connection reuse: nothing outlives this request.
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.body.empty() && request.method != "POST" && request.method != "PUT") {
    // DELETE, MOVE, OPTIONS and the like: no body, so no Content-Type either.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // The size must be set before the copy: libcurl then copies exactly that many bytes, whereas
    // without it the body would end at its first NUL byte.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto addHeader = [&headers](const std::string& line) {
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (!extended) throw HTTPError(HTTPError::Kind::transport, "Out of memory for request headers");
    (void)headers.release();
    // Appending to a non-empty list returns the same head, so ownership is released first; a plain
    // reset would free the list just extended. On a failed append the old list is still owned and
    // gets freed.
    headers.reset(extended);
  };
  for (const auto& [name, value] : request.headers) addHeader(name + ": " + value);
  addHeader("Expect:");  // send the body at once instead of waiting for 100 Continue
  // libcurl keeps the pointer and does not copy the list, so `headers` must live until the
  // transfer is done. The same holds for `connectTo` below.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_slist, ListDeleter> connectTo;
  for (const auto& entry : options_.connectTo) {
    curl_slist* extended = curl_slist_append(connectTo.get(), entry.c_str());
    if (!extended) throw HTTPError(HTTPError::Kind::transport, "Out of memory for request settings");
    (void)connectTo.release();
    connectTo.reset(extended);
  }
  if (connectTo) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo.get());

  // The callbacks run inside this call and fill `transfer`.
  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    std::string message = errorText[0] ? errorText.data() : curl_easy_strerror(code);
    if (transfer.refusedAddress) message = "Refused to connect to a local or private address";
    throw HTTPError(kindOf(code, transfer.refusedAddress), message);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status;
  char* location = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    // The URL belongs to the handle and dies with it, hence the copy.
    transfer.response.redirectURL = std::string(location);
  }
  // A member of a local is not moved implicitly on return; without std::move the body and headers
  // would be copied.
  return std::move(transfer.response);
}

}  // namespace quenvale
