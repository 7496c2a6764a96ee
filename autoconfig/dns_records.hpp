#pragma once
// SRV records of the mail services of a domain (RFC 6186) and the MX records of a domain, through
// the DNS layer of the core library (c-ares, with a configurable server).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/dns_lookup.hpp"

namespace autoconfig {

enum class Service { autodiscover, imap, imaps, jmap, smtp, submission };
inline constexpr Service allServices[] = {Service::autodiscover, Service::imap, Service::imaps,
                                          Service::jmap,         Service::smtp, Service::submission};

/// The SRV label ("imaps"), and the text for people ("IMAP").
std::string_view rawValue(Service service);
std::string description(Service service);
std::optional<Service> serviceFromRawValue(std::string_view text);

struct ServiceRecord {
  std::string host;  ///< without a trailing dot
  std::uint16_t port = 0;
  std::uint16_t weight = 0;
  std::uint16_t priority = 0;
  bool operator==(const ServiceRecord&) const = default;
};

struct MailExchangeRecord {
  std::string host;
  std::uint16_t priority = 0;
  bool operator==(const MailExchangeRecord&) const = default;
};

/// "_" + label + "._tcp." + the address's domain; fails as host().
std::string query(std::string_view address, Service service);

class DNSRecords {
 public:
  explicit DNSRecords(quenvale::DNSService dns = {}) : dns_(std::move(dns)) {}

  /// Time allowed for one SRV query.
  static constexpr std::chrono::milliseconds srvTimeout{1000};
  /// Time allowed for one MX query.
  static constexpr std::chrono::milliseconds mxTimeout{5000};

  /// The SRV records of one service; a failed or timed-out query throws URLError cannotFindHost.
  std::vector<ServiceRecord> querySRV(std::string_view address, Service service) const;
  /// The records of each service in turn, appended; the first failure ends the whole call.
  std::vector<ServiceRecord> querySRV(std::string_view address, const std::vector<Service>& services) const;
  /// The MX records of the address's domain, most preferred first; DNSError passes through.
  std::vector<MailExchangeRecord> queryMX(std::string_view address) const;

  const quenvale::DNSService& dns() const { return dns_; }

 private:
  quenvale::DNSService dns_;
};

}  // namespace autoconfig
