/*
 * Calls the POSIX functions for variables, network interfaces and time and hands back plain C++
 * values. The address lookup has two stages: localIPAddress() copies the system's list into
 * InterfaceAddress entries, then chooseLocalIPAddress() picks one without touching the system. No
 * result is cached, so each lookup reads the machine afresh.
 */
#include "crosssupport/environment.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <cstdlib>
#include <vector>

namespace crosssupport {

// Changes the environment of the whole process, so it must not run while another thread may be
// calling getenv or setenv.
bool Environment::set(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Matches by prefix, so "en" covers en0 and enp3s0 and "wl" covers wlan0, while lo0 and utun0
// fail.
bool isCandidateInterface(const std::string& name) {
  return startsWith(name, "en") || startsWith(name, "eth") || startsWith(name, "wl");
}

}  // namespace

std::optional<std::string> ProcessInfo::chooseLocalIPAddress(const InterfaceAddress* begin,
                                                             const InterfaceAddress* end) {
  std::optional<std::string> ipv6;
  for (auto* entry = begin; entry != end; ++entry) {
    if (!isCandidateInterface(entry->interfaceName) || entry->numericHost.empty()) continue;
    if (!entry->isIPv6) {
      // An IPv4 match ends the search at once, even when an IPv6 address came earlier in the list.
      if (!startsWith(entry->numericHost, "169.254.")) return entry->numericHost;
    } else if (!ipv6 && !startsWith(entry->numericHost, "fe80")) {
      ipv6 = entry->numericHost;
    }
  }
  return ipv6;
}

std::optional<std::string> ProcessInfo::localIPAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0 || list == nullptr) return std::nullopt;
  std::vector<InterfaceAddress> entries;
  for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    if (item->ifa_addr == nullptr || item->ifa_name == nullptr) continue;
    const int family = item->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    if (!isCandidateInterface(item->ifa_name)) continue;
    char host[1025] = {};
    const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (::getnameinfo(item->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    // The entry owns copies of both strings, so the list can be freed before the choice is made.
    entries.push_back({item->ifa_name, family == AF_INET6, host});
  }
  ::freeifaddrs(list);
  return chooseLocalIPAddress(entries.data(), entries.data() + entries.size());
}

WallClock::Time WallClock::now() {
  timespec spec{};
  ::clock_gettime(CLOCK_REALTIME, &spec);
  return {static_cast<std::int64_t>(spec.tv_sec), static_cast<std::int64_t>(spec.tv_nsec)};
}

}  // namespace crosssupport
