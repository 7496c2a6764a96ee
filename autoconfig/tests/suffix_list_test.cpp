/*
 * Checks registrable domains against the system's list, then against short lists given as text,
 * including the errors for unusable input.
 */
#include "autoconfig/suffix_list.hpp"

#include <gtest/gtest.h>

#include "autoconfig/url_error.hpp"

namespace autoconfig {
namespace {

// The expected values rest on the rules in the installed list, so a change to those rules can
// change the results.
TEST(AutoconfigSuffixList, RegistrableDomainsOfTheSystemList) {
  auto list = SuffixList::load();
  const std::pair<const char*, const char*> cases[] = {
      {"mx1.mail.example.co.uk", "example.co.uk"},  // the longest rule wins, not the latest
      {"www.example.com", "example.com"},          {"MX.Example.COM.", "example.com"},
      {"a.b.kawasaki.jp", "a.b.kawasaki.jp"},      // wildcard rule "*.kawasaki.jp"
      {"x.city.kawasaki.jp", "city.kawasaki.jp"},  // exception rule "!city.kawasaki.jp"
      {"mx.example.test", "example.test"},         // unknown top-level domain: the default rule
  };
  for (const auto& [host, domain] : cases) EXPECT_EQ(list->registrableDomain(host).domain, domain) << host;
  EXPECT_EQ(list->registrableDomain("mx1.mail.example.co.uk").suffix, "co.uk");
  // A name that is itself a suffix has no label left to add, and an empty name has no labels at
  // all; both give the same error.
  for (const char* host : {"co.uk", "com", ""}) {
    try {
      list->registrableDomain(host);
      ADD_FAILURE() << host;
    } catch (const URLError& error) {
      EXPECT_EQ(error.code(), URLError::Code::dnsLookupFailed) << host;
    }
  }
}

TEST(AutoconfigSuffixList, ListsGivenAsText) {
  auto list = SuffixList::parse("// comment\ncom\nexample.com\n");
  // The rule "example.com" is longer than "com", so the suffix is "example.com" and one more label
  // gives "b.example.com".
  EXPECT_EQ(list->registrableDomain("a.b.example.com").domain, "b.example.com");
  // The first text does hold the rule "com", so its code shows that the encoding is checked before
  // the rules.
  const std::pair<std::string, URLError::Code> bad[] = {
      {"com\n\xff\xfe\n", URLError::Code::cannotDecodeRawData},
      {"// only a comment\n\n", URLError::Code::cannotDecodeContentData},
      {"", URLError::Code::cannotDecodeContentData},
  };
  for (const auto& [text, code] : bad) {
    try {
      SuffixList::parse(text);
      ADD_FAILURE() << text;
    } catch (const URLError& error) {
      EXPECT_EQ(error.code(), code) << text;
    }
  }
}

}  // namespace
}  // namespace autoconfig
