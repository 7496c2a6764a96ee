/*
 * Checks the text side of recipient fields: splitting a field into entries, parsing entries into
 * addresses, and formatting one entry so that parsing gives it back. The first three tests run
 * tables of input and expected result, with the field or text as the trace that identifies a
 * failing row. The last one uses long input to check the counts.
 */
#include <gtest/gtest.h>

#include "core/outgoing/outgoing_message.hpp"

namespace quenvale {
namespace {

struct FieldCase {
  std::string field;
  std::vector<std::string> entries;
};

TEST(RecipientFields, SplittingAField) {
  const std::vector<FieldCase> cases = {
      {R"(Ann <ann@example.org>, "Doe, John" <john@example.org>; bob@example.org)",
       {"Ann <ann@example.org>", R"("Doe, John" <john@example.org>)", "bob@example.org"}},
      {"<odd,one@example.org>, two@example.org", {"<odd,one@example.org>", "two@example.org"}},
      {R"("a > b" <x@example.org>, y@example.org)", {R"("a > b" <x@example.org>)", "y@example.org"}},
      {R"("say \"hi, there\"" <q@example.org>; r@example.org)",
       {R"("say \"hi, there\"" <q@example.org>)", "r@example.org"}},
      {R"(back\slash@example.org, c@example.org)", {R"(back\slash@example.org)", "c@example.org"}},
      {"", {}},
      {" ,; \n\t, ", {}},
      {"\n a@example.org \n", {"a@example.org"}},
      // A comma carrying a combining mark is one character that is not a separator.
      {"a@example.org,\u0301b@example.org", {"a@example.org,\u0301b@example.org"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(OutgoingMessage::recipientEntries(c.field), c.entries);
  }
}

struct AddressCase {
  std::string field;
  std::vector<EmailAddress> addresses;
};

TEST(RecipientFields, ParsingAddresses) {
  const std::vector<AddressCase> cases = {
      {R"(Ann <ann@example.org>, <nobody>, "Doe, John" <john@example.org>)",
       {{"Ann", "ann@example.org"}, {"Doe, John", "john@example.org"}}},
      {R"("Say \"Hi\" \\o/" <q@example.org>)", {{R"(Say "Hi" \o/)", "q@example.org"}}},
      {"<ann@example.org>", {{std::nullopt, "ann@example.org"}}},
      {"  \"\"  <ann@example.org>", {{std::nullopt, "ann@example.org"}}},
      {"x@example.org> <y", {{std::nullopt, "x@example.org> <y"}}},
      {"no-at-here, also <nothing>", {}},
      {"Ann < ann@example.org >", {{"Ann", "ann@example.org"}}},
      {"a@example.org, a@example.org", {{std::nullopt, "a@example.org"}, {std::nullopt, "a@example.org"}}},
      {"\"Ann\" Lee <al@example.org>", {{"Ann\" Lee", "al@example.org"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(OutgoingMessage::addresses(c.field), c.addresses);
  }
}

TEST(RecipientFields, FormattingOneEntryReadsBack) {
  struct Case {
    std::optional<std::string> name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "ann@example.org"},
      {"", "ann@example.org"},
      {"Ann Lee", "Ann Lee <ann@example.org>"},
      {"Lee, Ann", R"("Lee, Ann" <ann@example.org>)"},
      {R"(Ann "Al" Lee)", R"("Ann \"Al\" Lee" <ann@example.org>)"},
      {R"(back\slash)", R"("back\\slash" <ann@example.org>)"},
  };
  // Each text is parsed again, so a change to the quoting in entry must be matched in addresses:
  // "back\\slash" in quotes has to return as back\slash.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto text = OutgoingMessage::entry(c.name, "ann@example.org");
    EXPECT_EQ(text, c.text);
    const auto back = OutgoingMessage::addresses(text);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].address, "ann@example.org");
    // An absent and an empty name are both written as the bare address and read back as none, so
    // both sides are reduced to an empty text before comparing.
    EXPECT_EQ(back[0].name.value_or(""), c.name.value_or(""));
  }
}

TEST(RecipientFields, LargeFieldsSplitByCount) {
  std::string many;
  // The text ends in "; ", and the empty entry after it is dropped: 20,000 addresses, not 20,001.
  for (int i = 0; i < 20'000; ++i) many += "user" + std::to_string(i) + "@example.org; ";
  const auto addresses = OutgoingMessage::addresses(many);
  ASSERT_EQ(addresses.size(), 20'000u);
  EXPECT_EQ(addresses.back().address, "user19999@example.org");

  // An opening quote that never closes swallows every separator after it: one entry.
  const std::string unclosed = "\"" + std::string(200'000, ',') + " <a@example.org>";
  EXPECT_EQ(OutgoingMessage::recipientEntries(unclosed).size(), 1u);
}

}  // namespace
}  // namespace quenvale
