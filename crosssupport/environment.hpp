#pragma once
// Thin wrappers over operating-system facilities: environment variables, the machine's
// local address and the wall clock.

#include <cstdint>
#include <optional>
#include <string>

namespace crosssupport {

struct Environment {
  /// Sets (or replaces) an environment variable of this process. True when setenv succeeded.
  static bool set(const std::string& name, const std::string& value);
};

struct ProcessInfo {
  /// The primary local IP address as numeric text: the first non-link-local IPv4 address on an
  /// "en*", "eth*" or "wl*" interface, else the first such non-link-local IPv6 address, else none.
  static std::optional<std::string> localIPAddress();

  /// One interface address as getifaddrs reports it; exposed so the choice can be tested
  /// without the machine's real interfaces.
  struct InterfaceAddress {
    std::string interfaceName;
    bool isIPv6 = false;
    std::string numericHost;
  };
  static std::optional<std::string> chooseLocalIPAddress(const InterfaceAddress* begin, const InterfaceAddress* end);
};

struct WallClock {
  struct Time {
    std::int64_t seconds = 0;      ///< since the Unix epoch
    std::int64_t nanoseconds = 0;  ///< within that second, 0 ... 999'999'999
  };
  static Time now();
};

}  // namespace crosssupport
