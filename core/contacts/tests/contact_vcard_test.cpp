// The card read from a contact's vCard as the store holds it: names, entries with their labels,
// and the bounds on what is kept.
#include "core/contacts/contact_vcard.hpp"

#include <gtest/gtest.h>

namespace quenvale {
namespace {

TEST(ContactVCard, NamesEntriesAndLabels) {
  const ContactCard card = vcard::cardFromVCard(
      "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ann-1\r\nN:Lee;Ann;Marie;;\r\nNICKNAME:Annie\r\nORG:Acme\r\nTITLE:Boss\r\n"
      "EMAIL;TYPE=INTERNET,WORK:ann@acme.example\r\nEMAIL;TYPE=INTERNET:ann@plain.example\r\n"
      "TEL;TYPE=CELL:+90 555\r\nTEL;TYPE=X-Boat:12\r\nEND:VCARD\r\n",
      "book", {});
  EXPECT_EQ(card.id, "book/ann-1");
  EXPECT_EQ(card.givenName, "Ann");
  EXPECT_EQ(card.middleName, "Marie");
  EXPECT_EQ(card.familyName, "Lee");
  EXPECT_EQ(card.nickname, "Annie");
  EXPECT_EQ(card.organization, "Acme");
  EXPECT_EQ(card.jobTitle, "Boss");
  ASSERT_EQ(card.emails.size(), 2u);
  EXPECT_EQ(card.emails[0].label, std::optional<std::string>("work"));
  EXPECT_EQ(card.emails[0].value, "ann@acme.example");
  EXPECT_EQ(card.emails[1].label, std::nullopt);  // INTERNET says what it is, not which one
  ASSERT_EQ(card.phones.size(), 2u);
  EXPECT_EQ(card.phones[0].label, std::optional<std::string>("mobile"));
  EXPECT_EQ(card.phones[1].label, std::optional<std::string>("x-boat"));
}

TEST(ContactVCard, WhatIsKeptIsBounded) {
  std::string vcard =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + std::string(100, 'f') + ";G\xC3\xBC" + std::string(20, 'n') + ";;;\r\n";
  for (int i = 0; i < 9; ++i) vcard += "EMAIL:user" + std::to_string(i) + "@" + std::string(40, 'd') + ".example\r\n";
  vcard += "END:VCARD\r\n";
  SystemContactBook::Limits limits;
  limits.textBytes = 2;
  limits.entries = 3;
  limits.entryBytes = 10;
  const ContactCard card = vcard::cardFromVCard(vcard, "book", limits);
  EXPECT_EQ(card.familyName, "ff");
  EXPECT_EQ(card.givenName, "G");  // never cut inside a character
  ASSERT_EQ(card.emails.size(), 3u);
  for (const auto& email : card.emails) EXPECT_EQ(email.value.size(), 10u);
}

}  // namespace
}  // namespace quenvale
