/*
 * Checks how an address splits into host and local part, and how services map to DNS names, labels
 * and raw values.
 */
#include "autoconfig/address.hpp"

#include <gtest/gtest.h>

#include "autoconfig/dns_records.hpp"
#include "autoconfig/url_error.hpp"

namespace autoconfig {
namespace {

TEST(AutoconfigAddress, HostAndLocalPart) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      // address, host (nullptr: fails), local part (nullptr: fails)
      {"me@Example.TEST", "Example.TEST", "me"},
      {"a@b@example.test", "example.test", "a@b"},
      {"example.test", "example.test", nullptr},
      {"me@", nullptr, "me"},
      {"me@example.test:993", "example.test", "me"},
      {"me@exa mple.test", nullptr, "me"},
      {"me@[::1]", "[::1]", "me"},
      {"@example.test", "example.test", ""},
  };
  for (const auto& [address, host, local] : cases) {
    if (host) {
      EXPECT_EQ(autoconfig::host(address), host) << address;
    } else {
      try {
        autoconfig::host(address);
        ADD_FAILURE() << address;
      } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLError::Code::cannotFindHost);
      }
    }
    if (local)
      EXPECT_EQ(autoconfig::local(address), local) << address;
    else
      EXPECT_THROW(autoconfig::local(address), URLError) << address;
  }
}

TEST(AutoconfigAddress, ServiceNames) {
  EXPECT_EQ(query("me@example.test", Service::imaps), "_imaps._tcp.example.test");
  EXPECT_EQ(query("example.test", Service::submission), "_submission._tcp.example.test");
  EXPECT_EQ(description(Service::autodiscover), "Autodiscover");
  EXPECT_EQ(description(Service::imaps), "IMAP");
  EXPECT_EQ(serviceFromRawValue("jmap"), Service::jmap);
  // Raw values are matched by exact case, so the label "IMAP" is not accepted as one.
  EXPECT_EQ(serviceFromRawValue("IMAP"), std::nullopt);
}

}  // namespace
}  // namespace autoconfig
