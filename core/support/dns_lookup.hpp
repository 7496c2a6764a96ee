#pragma once
// DNS lookups of SRV, TXT and MX records through c-ares, for server discovery (CalDAV services,
// mail exchangers), and of the addresses of a host. One lookup is one blocking call bounded by its
// time limit, the resolver's waits included; call it off the user-interface thread. Each call uses
// a resolver channel of its own, so a `DNSService` may be used from several threads at once.
//
// Two forms of each lookup:
// - `lookupSRV`, `lookupTXT`, `lookupMX` throw `DNSError` on failure and return an empty list when
//   the name or the record type does not exist;
// - `srv`, `txt`, `mx` never fail: whatever goes wrong, they return what was found, maybe nothing.
//
// Answers are bounded: at most `Options::maxRecords` records and `Options::maxTextBytes` bytes of
// TXT data are read from one answer; a longer answer fails with `DNSError::Kind::tooLarge`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

namespace quenvale {

class DNSError : public std::runtime_error {
 public:
  enum class Kind {
    badName,        // the name is not a valid domain name
    badServer,      // the configured server list could not be read
    timedOut,       // no answer within the time limit
    serverFailure,  // the server answered SERVFAIL, REFUSED, NOTIMP or FORMERR
    badAnswer,      // the answer could not be read
    tooLarge,       // the answer holds more records or bytes than allowed
    transport,      // the resolver could not be set up or could not reach the server
  };
  DNSError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }
  /// A sentence for the user, without the technical details of `what()`.
  std::string userDescription() const;

 private:
  Kind kind_;
};

class DNSService {
 public:
  /// One SRV record (RFC 2782).
  struct Service {
    std::string host;  // target host, without a trailing dot
    std::uint16_t port = 0;
    std::uint16_t priority = 0;  // lower is preferred
    std::uint16_t weight = 0;    // higher is preferred among equal priorities
    bool operator==(const Service&) const = default;
  };

  /// One MX record.
  struct MailExchanger {
    std::string host;  // without a trailing dot
    std::uint16_t preference = 0;
    bool operator==(const MailExchanger&) const = default;
  };

  /// One address of a host, ready for connect(2).
  struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  };

  struct Options {
    /// Servers to ask instead of the system's (/etc/resolv.conf), as "ADDRESS[:PORT]" items
    /// separated by commas, e.g. "127.0.0.1:5353" or "[::1]:53".
    std::optional<std::string> servers;
    /// Upper bound on the records read from one answer.
    std::size_t maxRecords = 64;
    /// Upper bound on the TXT data read from one answer, in bytes.
    std::size_t maxTextBytes = 16 * 1024;
    /// The clock of the time limits; the steady clock when empty. Tests pass one of their own.
    std::function<std::chrono::steady_clock::time_point()> clock;
  };

  DNSService() = default;
  explicit DNSService(Options options) : options_(std::move(options)) {}

  /// SRV records of `name` (e.g. "_caldavs._tcp.example.com"), sorted by ascending priority and
  /// then descending weight, keeping the answer's order among equals. A target of "." (the service
  /// is not offered) and a target that is not a host name (see isHostName) are left out.
  std::vector<Service> lookupSRV(std::string_view name, std::chrono::milliseconds timeout) const;
  /// TXT records of `name`, each as its list of character strings, in answer order.
  std::vector<std::vector<std::string>> lookupTXT(std::string_view name, std::chrono::milliseconds timeout) const;
  /// MX records of `name`, sorted by ascending preference (stable); an exchange of "." or one that
  /// is not a host name is left out.
  std::vector<MailExchanger> lookupMX(std::string_view name, std::chrono::milliseconds timeout) const;

  /// The addresses of `host` (a host name, looked up in the hosts file and then by DNS, or a
  /// numeric IPv4 or IPv6 address) with `port`, IPv4 and IPv6 alike, in the order to try them, at
  /// most `Options::maxRecords`. Empty when the name does not exist; throws DNSError otherwise,
  /// `timedOut` once the time limit has passed, however far the lookup has got.
  std::vector<Address> lookupAddresses(std::string_view host, std::uint16_t port,
                                       std::chrono::milliseconds timeout) const;

  /// The records of one raw DNS answer (the message as a server sent it), read as lookupSRV and
  /// lookupTXT read theirs; `name` only names the lookup in errors. Throws DNSError.
  std::vector<Service> readSRVAnswer(const std::vector<unsigned char>& answer, std::string_view name) const;
  std::vector<std::vector<std::string>> readTXTAnswer(const std::vector<unsigned char>& answer,
                                                      std::string_view name) const;

  /// `lookupSRV` without failure: an empty list when the lookup failed.
  std::vector<Service> srv(std::string_view name, std::chrono::milliseconds timeout) const;
  /// The character strings of all TXT records of `name`, in order; empty when the lookup failed.
  std::vector<std::string> txt(std::string_view name, std::chrono::milliseconds timeout) const;
  /// The host names of `lookupMX` in preference order; empty when the lookup failed.
  std::vector<std::string> mx(std::string_view name, std::chrono::milliseconds timeout) const;

  const Options& options() const { return options_; }

 private:
  Options options_;
};

/// True when `name` is a host name one can connect to: 1 to 253 characters of ASCII letters, digits
/// and hyphens in dot-separated labels of 1 to 63 characters, without a trailing dot. A server
/// named in a DNS answer must be one: anything else (a "/", "#" or "?" that would end the host of a
/// URL built from it, a byte the resolver handed over as a "\DDD" escape) is not a server.
bool isHostName(std::string_view name);

/// True when `text` is a numeric IPv4 or IPv6 address.
bool isNumericAddress(std::string_view text);

/// True when `name` is a domain name a lookup accepts: 1 to 253 characters of letters, digits,
/// hyphens and underscores in dot-separated labels of 1 to 63 characters, one trailing dot allowed.
bool isValidLookupName(std::string_view name);

}  // namespace quenvale
