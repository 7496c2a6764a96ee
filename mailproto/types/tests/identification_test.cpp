/*
 * Checks how a capability is looked up in a server's list and how the client or server
 * identification converts to and from key/value parameters. The two directions of that conversion
 * differ: writing always lists the standard keys first, while reading sorts incoming keys into
 * fields or the additional map.
 */
#include <gtest/gtest.h>

#include <set>

#include "mailproto/types/identification.hpp"

namespace tarnwick {
namespace {

TEST(Capability, ComparesLowerCaseNamesBytewise) {
  const std::vector<std::string> set = {"IMAP4rev1", "Idle", "X-GM-EXT-1", "AUTH=PLAIN", "APPENDLIMIT=35651584"};
  EXPECT_TRUE(containsCapability("idle", set));
  EXPECT_TRUE(containsCapability("idle", std::set<std::string>{"IDLE"}));
  EXPECT_TRUE(containsCapability("x-gm-ext-1", set));
  // The list entries are lowered for the comparison but the requested name is not, so "IDLE" fails
  // although "Idle" is listed.
  EXPECT_FALSE(containsCapability("IDLE", set));  // names must be lower case
  EXPECT_FALSE(containsCapability("auth=plain", set));
  // Entries match as a whole; the part before "=" is not enough.
  EXPECT_FALSE(containsCapability("auth", set));
  EXPECT_FALSE(containsCapability("appendlimit", set));
  EXPECT_FALSE(containsCapability("idl", set));
  EXPECT_FALSE(containsCapability("move", std::vector<std::string>{}));
}

TEST(Identification, ParametersKeepStandardKeysInOrder) {
  Identification id;
  id.name = "Pelwyn";
  auto params = id.parameters();
  ASSERT_EQ(params.size(), 6u);
  const char* keys[] = {"name", "version", "os", "os-version", "vendor", "support-url"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(params[i].first, keys[i]);
  EXPECT_EQ(params[0].second, "Pelwyn");
  EXPECT_FALSE(params[1].second.has_value());

  id.additional["name"] = "Override";
  id.additional["x-extra"] = std::nullopt;
  params = id.parameters();
  // "name" replaces the standard value in its place and just "x-extra" is appended, giving 7
  // pairs, not 8.
  ASSERT_EQ(params.size(), 7u);
  EXPECT_EQ(params[0].second, "Override");
  EXPECT_EQ(params[6].first, "x-extra");
  EXPECT_FALSE(params[6].second.has_value());
}

TEST(Identification, FromParametersAndSubscript) {
  auto id = Identification::fromParameters({{"Name", "Dovecot"}, {"vendor", "Open"}, {"os", std::nullopt}, {"x", "1"}});
  EXPECT_FALSE(id.name.has_value());
  EXPECT_EQ(id.vendor, "Open");
  EXPECT_FALSE(id.os.has_value());
  // Keys match exactly, so "Name" lands here together with "x". The null "os" is not kept.
  EXPECT_EQ(id.additional.size(), 2u);
  EXPECT_EQ(id["Name"], "Dovecot");
  EXPECT_EQ(id["vendor"], "Open");
  EXPECT_EQ(id["x"], "1");
  EXPECT_FALSE(id["missing"].has_value());
}

}  // namespace
}  // namespace tarnwick
