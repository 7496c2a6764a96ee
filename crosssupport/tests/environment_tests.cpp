/*
 * Checks the wrappers against the running process and machine, except for the address choice,
 * which is fed made-up interface lists so that its results do not depend on the host.
 */
#include "crosssupport/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using crosssupport::Environment;
using crosssupport::ProcessInfo;
using crosssupport::WallClock;

TEST(Environment, SetReplacesAnExistingVariable) {
  ASSERT_TRUE(Environment::set("KESTOVAR_ENV_TEST", "one"));
  // The second call must replace "one", which setenv does only with a non-zero overwrite argument.
  ASSERT_TRUE(Environment::set("KESTOVAR_ENV_TEST", "two"));
  EXPECT_STREQ(std::getenv("KESTOVAR_ENV_TEST"), "two");
  EXPECT_FALSE(Environment::set("", "x"));  // setenv rejects an empty name
}

TEST(LocalIPAddress, ChoosesIPv4OverIPv6AndSkipsLinkLocalAndOtherInterfaces) {
  using A = ProcessInfo::InterfaceAddress;
  struct Case {
    const char* name;
    std::vector<A> entries;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"ipv6-first", {{"en0", true, "2001:db8::5"}, {"en0", false, "192.168.1.20"}}, "192.168.1.20"},
      {"ipv4-first", {{"en0", false, "192.168.1.20"}, {"en0", true, "2001:db8::5"}}, "192.168.1.20"},
      {"link-local-only", {{"en0", false, "169.254.10.1"}, {"en0", true, "fe80::1"}}, std::nullopt},
      {"loopback-and-tunnels",
       {{"lo0", false, "127.0.0.1"}, {"utun0", false, "10.0.0.1"}, {"bridge0", false, "10.0.0.2"}, {"lo", true, "::1"}},
       std::nullopt},
      {"eth-and-wlan", {{"eth0", false, "10.1.1.1"}}, "10.1.1.1"},
      {"wlan", {{"wlan0", false, "10.2.2.2"}}, "10.2.2.2"},
      {"first-usable-ipv6",
       {{"en0", true, "fe80::2"}, {"en1", true, "2001:db8::1"}, {"en2", true, "2001:db8::2"}},
       "2001:db8::1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProcessInfo::chooseLocalIPAddress(c.entries.data(), c.entries.data() + c.entries.size()), c.expected)
        << c.name;
  }
  (void)ProcessInfo::localIPAddress();  // must not crash on the real machine
}

TEST(WallClock, GivesNanosecondsWithinTheSecond) {
  const auto now = WallClock::now();
  EXPECT_GT(now.seconds, 1'600'000'000);
  // The range is half open: 999'999'999 is the largest value allowed, as a full second belongs in
  // the seconds field.
  EXPECT_GE(now.nanoseconds, 0);
  EXPECT_LT(now.nanoseconds, 1'000'000'000);
}
