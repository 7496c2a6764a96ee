/*
 * Pins how IMAP flags compare, how they are read from and written to text, and how a flag colour
 * is derived from a message's flags. System flags and custom flags are separate kinds, and which
 * reader is used decides whether a plain word can become a system flag. The colour tests build on
 * this: colours are stored as custom flags beside the flagged system flag, so finding them relies
 * on custom flag equality.
 */
#include <gtest/gtest.h>

#include "mailproto/types/flag.hpp"

namespace tarnwick {
namespace {

TEST(ImapFlag, EqualityIsCaseInsensitiveForCustomFlagsOnly) {
  EXPECT_EQ(Flag::custom("SEEN"), Flag::custom("seen"));
  // Folding turns the sharp s into "ss", so the two texts match although their lengths differ;
  // lowering character by character would not match them.
  EXPECT_EQ(Flag::custom("$Stra\u00DFe"), Flag::custom("$STRASSE"));  // full case folding
  // The same text does not make a custom flag equal to a system flag, since the kind is compared
  // too.
  EXPECT_NE(Flag::custom("\\Seen"), Flag::seen);
  EXPECT_NE(Flag::custom("seen"), Flag::seen);
  EXPECT_EQ(Flag::seen, Flag::seen);
  EXPECT_NE(Flag::seen, Flag::draft);
}

TEST(ImapFlag, FromKeyword) {
  EXPECT_EQ(Flag::fromKeyword("\\seen"), Flag::seen);
  EXPECT_EQ(Flag::fromKeyword("\\ANSWERED"), Flag::answered);
  EXPECT_EQ(Flag::fromKeyword("\\Flagged"), Flag::flagged);
  EXPECT_EQ(Flag::fromKeyword("\\Deleted"), Flag::deleted);
  EXPECT_EQ(Flag::fromKeyword("\\Draft"), Flag::draft);
  // This system name has no flag of its own here, so it stays custom and keeps its backslash.
  const Flag recent = Flag::fromKeyword("\\Recent");
  ASSERT_TRUE(recent.isCustom());
  EXPECT_EQ(recent.customText(), "\\Recent");
  EXPECT_EQ(Flag::fromKeyword("$Junk").customText(), "$Junk");
  EXPECT_TRUE(Flag::fromKeyword("Seen").isCustom());  // no backslash: a keyword
}

TEST(ImapFlag, CodedStringAndDescriptions) {
  EXPECT_EQ(Flag::fromCodedString("Seen"), Flag::seen);
  EXPECT_EQ(Flag::fromCodedString("SEEN"), Flag::seen);
  EXPECT_EQ(Flag::fromCodedString("Work").customText(), "Work");
  EXPECT_EQ(Flag::custom("seen").description(), "seen");
  // A custom flag spelled like a system flag does not survive this round trip: it is written as
  // "seen" and read back as the system flag.
  EXPECT_EQ(Flag::fromCodedString(Flag::custom("seen").description()), Flag::seen);
  EXPECT_EQ(Flag::answered.debugDescription(), "\u21A9\uFE0F ");
  EXPECT_EQ(Flag::deleted.debugDescription(), "\U0001F5D1\uFE0F ");
  for (const Flag& f : {Flag::seen, Flag::flagged, Flag::draft}) EXPECT_NE(f.debugDescription().back(), ' ');
  EXPECT_EQ(Flag::custom("$x").debugDescription(), "$x");
}

TEST(MailFlagColor, ReadsColourFromFlags) {
  const Flag b0 = Flag::custom("$MailFlagBit0"), b1 = Flag::custom("$MailFlagBit1"), b2 = Flag::custom("$MailFlagBit2");
  EXPECT_FALSE(MailFlagColor::fromFlags({}).has_value());
  // Colour bits mean nothing unless the message is also flagged.
  EXPECT_FALSE(MailFlagColor::fromFlags({b1, b2}).has_value());
  EXPECT_EQ(MailFlagColor::fromFlags({Flag::flagged}), MailFlagColor::red);
  EXPECT_EQ(MailFlagColor::fromFlags({Flag::flagged, Flag::custom("$mailflagbit1")}), MailFlagColor::orange);
  // Three bits give eight combinations for seven colours: no bits and bit 0 alone both read as
  // red.
  EXPECT_EQ(MailFlagColor::fromFlags({Flag::flagged, b0}), MailFlagColor::red);
  EXPECT_EQ(MailFlagColor::fromFlags({b0, b1, b2, Flag::flagged, Flag::seen}), MailFlagColor::gray);
  // Writing a colour as flagged + its bits reads back as that colour, for all seven.
  for (auto c : MailFlagColor::allCases) {
    auto flags = MailFlagColor(c).flagBits();
    for (const auto& f : flags) EXPECT_TRUE(f.isCustom());
    // flagBits() returns just the custom bits, so the flagged flag must be added before reading
    // the colour back.
    flags.push_back(Flag::flagged);
    EXPECT_EQ(MailFlagColor::fromFlags(flags), MailFlagColor(c)) << MailFlagColor(c).rawValue();
    EXPECT_EQ(MailFlagColor::fromRawValue(MailFlagColor(c).rawValue()), MailFlagColor(c));
  }
}

TEST(MailFlagColor, NamesAndRawValues) {
  EXPECT_FALSE(MailFlagColor::fromRawValue("Red").has_value());
  EXPECT_EQ(MailFlagColor::fromRawValue("red"), MailFlagColor::red);
  EXPECT_EQ(MailFlagColor(MailFlagColor::gray).displayName(), "Gray");
  EXPECT_EQ(MailFlagColor(MailFlagColor::purple).description(), "Purple");
  EXPECT_EQ(MailFlagColor(MailFlagColor::gray).emoji(), "\u2B1C");
  EXPECT_EQ(MailFlagColor(MailFlagColor::blue).flagBits(),
            (std::vector<Flag>{Flag::custom("$MailFlagBit0"), Flag::custom("$MailFlagBit2")}));
}

}  // namespace
}  // namespace tarnwick
