// Linking correspondents to contacts, and the test for automated senders.

#include <gtest/gtest.h>

#include "core/contacts/correspondent_links.hpp"

namespace quenvale {
namespace {

// Joins people to cards by e-mail address with matched, then checks which local parts isAutomated
// takes for a machine. The builders fill only the fields these two read or return.
Correspondent person(std::string address) {
  Correspondent c;
  c.address = std::move(address);
  c.messages = 1;
  return c;
}

ContactCard card(std::string id, std::string given, std::vector<std::string> emails) {
  ContactCard c;
  c.id = std::move(id);
  c.givenName = std::move(given);
  for (auto& e : emails) c.emails.push_back({std::nullopt, std::move(e)});
  return c;
}

TEST(CorrespondentLinks, LinkByLowerCaseAddressLaterCardWinning) {
  // Addresses are in lower case here, while the first card's is not, so the card's side has to be
  // folded for Ann to link.
  const std::vector<Correspondent> people = {person("ann@x.test"), person("bob@x.test"), person("cy@x.test")};
  const std::vector<ContactCard> cards = {card("1", "Ann", {"ANN@X.test"}), card("2", "Bob", {"bob@x.test"}),
                                          card("3", "Robert", {"other@x.test", "bob@x.test"})};
  const auto linked = matched(people, cards);
  ASSERT_EQ(linked.size(), 3u);
  EXPECT_EQ(linked[0].contactId, "1");
  EXPECT_EQ(linked[0].contactName, "Ann");
  EXPECT_EQ(linked[1].contactId, "3");
  EXPECT_EQ(linked[1].contactName, "Robert");
  EXPECT_EQ(linked[2].contactId, std::nullopt);
  EXPECT_EQ(linked[2].contactName, std::nullopt);
  EXPECT_EQ(linked[2], people[2]);
}

TEST(Correspondent, AutomatedLocalParts) {
  // A known word must end at the local part's end or at a dot, hyphen or plus: "info.sales"
  // counts, "infos" and "info_x" do not. Leading @ signs are skipped.
  const std::pair<const char*, bool> cases[] = {
      {"noreply@x.test", true},      {"no-reply+xyz@x.test", true}, {"info.sales@x.test", true},
      {"team-updates@x.test", true}, {"bounces@x.test", true},      {"mailer-daemon@x.test", true},
      {"@@noreply@x", true},         {"newsletters@x.test", false}, {"infos@x.test", false},
      {"teammate@x.test", false},    {"help@x.test", false},        {"@@@", false},
      {"ann@x.test", false},         {"info_x@x.test", false},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(person(address).isAutomated(), expected) << address;
}

}  // namespace
}  // namespace quenvale
