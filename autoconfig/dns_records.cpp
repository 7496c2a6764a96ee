/*
 * Builds SRV query names from an address and a service label, runs SRV and MX lookups through the
 * held DNS service, and copies the answers into the module's own record types. The two kinds of
 * lookup differ on failure: SRV errors are turned into URLError, while MX errors reach the caller
 * unchanged.
 */
#include "autoconfig/dns_records.hpp"

#include "autoconfig/address.hpp"
#include "autoconfig/url_error.hpp"

namespace autoconfig {

std::string_view rawValue(Service service) {
  switch (service) {
    case Service::autodiscover:
      return "autodiscover";
    case Service::imap:
      return "imap";
    case Service::imaps:
      return "imaps";
    case Service::jmap:
      return "jmap";
    case Service::smtp:
      return "smtp";
    case Service::submission:
      return "submission";
  }
  return "";
}

// Both imap and imaps give "IMAP", so this text can't be mapped back to a service; rawValue can.
std::string description(Service service) {
  switch (service) {
    case Service::autodiscover:
      return "Autodiscover";
    case Service::imap:
    case Service::imaps:
      return "IMAP";
    case Service::jmap:
      return "JMAP";
    case Service::smtp:
      return "SMTP";
    case Service::submission:
      return "submission";
  }
  return "";
}

std::optional<Service> serviceFromRawValue(std::string_view text) {
  for (auto service : allServices)
    if (rawValue(service) == text) return service;
  return std::nullopt;
}

// For the domain example.org and Service::imaps the name is "_imaps._tcp.example.org".
std::string query(std::string_view address, Service service) {
  return "_" + std::string(rawValue(service)) + "._tcp." + host(address);
}

std::vector<ServiceRecord> DNSRecords::querySRV(std::string_view address, Service service) const {
  std::string name = query(address, service);
  std::vector<quenvale::DNSService::Service> answers;
  try {
    answers = dns_.lookupSRV(name, srvTimeout);
  } catch (const quenvale::DNSError&) {
    throw URLError(URLError::Code::cannotFindHost);
  }
  std::vector<ServiceRecord> records;
  for (const auto& answer : answers) records.push_back({answer.host, answer.port, answer.weight, answer.priority});
  return records;
}

// Services are queried one after another, so the time limits add up. A failure discards the
// records already collected; records are neither sorted nor merged across services.
std::vector<ServiceRecord> DNSRecords::querySRV(std::string_view address, const std::vector<Service>& services) const {
  std::vector<ServiceRecord> records;
  for (auto service : services) {
    auto more = querySRV(address, service);
    records.insert(records.end(), more.begin(), more.end());
  }
  return records;
}

// Keeps the order of the lookup's answers, which Autoconfig::lookup relies on when it takes the
// first record.
std::vector<MailExchangeRecord> DNSRecords::queryMX(std::string_view address) const {
  std::vector<MailExchangeRecord> records;
  for (const auto& answer : dns_.lookupMX(host(address), mxTimeout))
    records.push_back({answer.host, answer.preference});
  return records;
}

}  // namespace autoconfig
