// The DNS answers of CalDAV discovery from any server: whatever the SRV targets, ports and TXT path,
// every candidate is an https URL whose host is a host name in the account's domain (or the one
// confirmed host) and whose path ends only where the URL ends.
//
// Input: a first byte choosing the form, then either two DNS messages as a server sends them (a
// big-endian 16-bit length, the SRV answer, then the TXT answer), or lines of text ("HOST PORT"
// for a service, "path=..." for a TXT string) that reach the candidates without the resolver's
// escaping.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/caldav_client/caldav_client.hpp"
#include "core/caldav_client/dav_url.hpp"

namespace {

using quenvale::DNSService;

void fromMessages(std::string_view input, std::vector<DNSService::Service>& services, std::vector<std::string>& texts) {
  if (input.size() < 2) return;
  const std::size_t length = (static_cast<unsigned char>(input[0]) << 8) | static_cast<unsigned char>(input[1]);
  input.remove_prefix(2);
  const std::string_view srv = input.substr(0, length);
  const std::string_view txt = input.substr(srv.size());
  const DNSService dns;
  try {
    services = dns.readSRVAnswer(std::vector<unsigned char>(srv.begin(), srv.end()), "_caldavs._tcp.example.test");
  } catch (const quenvale::DNSError&) {
  }
  try {
    for (auto& record :
         dns.readTXTAnswer(std::vector<unsigned char>(txt.begin(), txt.end()), "_caldavs._tcp.example.test")) {
      for (auto& text : record) texts.push_back(std::move(text));
    }
  } catch (const quenvale::DNSError&) {
  }
}

void fromLines(std::string_view input, std::vector<DNSService::Service>& services, std::vector<std::string>& texts) {
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (line.starts_with("path=")) {
      texts.emplace_back(line);
      continue;
    }
    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos) continue;
    unsigned port = 0;
    for (const char c : line.substr(space + 1)) port = (port * 10 + static_cast<unsigned>(c - '0')) & 0xFFFF;
    services.push_back({std::string(line.substr(0, space)), static_cast<std::uint16_t>(port), 0, 0});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<DNSService::Service> services;
  std::vector<std::string> texts;
  if (data[0] & 1)
    fromLines(input, services, texts);
  else
    fromMessages(input, services, texts);

  const std::set<std::string> confirmed = {"confirmed.test"};
  for (const std::string& url : quenvale::CalDAVClient::serversFromDNS(services, texts, "example.test", confirmed)) {
    const auto parts = quenvale::davurl::parse(url);
    if (!parts || parts->scheme != "https") __builtin_trap();
    if (!quenvale::isHostName(parts->host)) __builtin_trap();
    if (!quenvale::CalDAVClient::hostLiesIn(parts->host, "example.test") && !confirmed.contains(parts->host))
      __builtin_trap();
    if (url.find_first_of("?#\\ ") != std::string::npos || parts->path.empty() || parts->path.front() != '/')
      __builtin_trap();
    // The credentials go to exactly the origin the URL names.
    if (quenvale::davurl::origin(url) != parts->scheme + "://" + parts->host + ":" + std::to_string(parts->port))
      __builtin_trap();
  }
  return 0;
}
