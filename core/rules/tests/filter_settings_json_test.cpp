/*
 * Pins down the JSON text in which rules, junk settings, blocked senders and string lists are
 * stored, and how strictly it is read back. Encoding is checked both by exact text and by parsed
 * content, and decoding by round trips and by documents spoiled in one place. Reading tolerates
 * spacing, member order and unknown members, but a missing or mistyped required member makes the
 * decoder return nothing instead of a partial result.
 */
#include "core/rules/filter_settings_json.hpp"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quenvale {
namespace {

using Field = RuleCondition::Field;
using Comparison = RuleCondition::Comparison;
using Kind = RuleAction::Kind;

constexpr const char* idA = "11111111-2222-4333-8444-555555555555";
// The letters are upper case on purpose: the lenient test reads the lower-case form of this id and
// expects this text back.
constexpr const char* idB = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
constexpr const char* idC = "0F0F0F0F-0000-4000-8000-000000000001";

// Each list holds one entry with its account members set and one without, so a single rule covers
// both forms. The slashes in the name and the path exercise the `\/` escape.
MailRule sampleRule() {
  MailRule rule{idA, "Receipts / bills", true, false, {}, {}};
  rule.conditions.push_back({idB, Field::account, Comparison::contains, "", 3, "SYNC-A"});
  rule.conditions.push_back({idC, Field::subject, Comparison::beginsWith, "Invoice", std::nullopt, std::nullopt});
  rule.actions.push_back({idB, Kind::moveToMailbox, 3, "SYNC-A", "Archive/2024", std::nullopt});
  rule.actions.push_back({idC, Kind::flag, std::nullopt, std::nullopt, std::nullopt, FlagColor::purple});
  return rule;
}

TEST(FilterSettingsJson, RulesEncodeCompactWithOptionalMembersLeftOut) {
  const std::string text = encodeMailRules({sampleRule()});
  // No value in the sample contains a colon followed by a space, so finding one would mean the
  // encoder had added spacing.
  EXPECT_EQ(text.find(": "), std::string::npos);
  EXPECT_NE(text.find(R"("name":"Receipts \/ bills")"), std::string::npos);
  EXPECT_NE(text.find(R"("mailboxPath":"Archive\/2024")"), std::string::npos);
  EXPECT_EQ(text.find("null"), std::string::npos);

  auto parsed = nlohmann::json::parse(text);
  ASSERT_EQ(parsed.size(), 1u);
  // Parsed values are compared because member order then plays no part. A member written for an
  // unset optional would make the objects differ.
  EXPECT_EQ(
      parsed[0]["conditions"][1],
      nlohmann::json::parse(
          R"({"id":"0F0F0F0F-0000-4000-8000-000000000001","field":"subject","comparison":"beginsWith","value":"Invoice"})"));
  // The colour is stored as a number, 5 for purple, not as a name.
  EXPECT_EQ(parsed[0]["actions"][1],
            nlohmann::json::parse(R"({"id":"0F0F0F0F-0000-4000-8000-000000000001","kind":"flag","flagColor":5})"));
  EXPECT_EQ(parsed[0]["conditions"][0]["accountId"], 3);
  // The decoder returns an optional, and this comparison holds only when it has a value equal to
  // the list.
  EXPECT_EQ(decodeMailRules(text), std::vector<MailRule>{sampleRule()});
  EXPECT_EQ(encodeMailRules({}), "[]");
}

TEST(FilterSettingsJson, RulesReadLeniently) {
  // Any member order and spacing, unknown members ignored, null optionals absent, lower-case UUIDs accepted.
  const char* text = R"( [ { "actions" : [ {"kind":"markRead","id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",
        "mailboxPath":null, "extra":[1,2]} ], "conditions":[], "matchesAll":true, "isActive":false,
        "name":"R", "id":"11111111-2222-4333-8444-555555555555", "color":"blue" } ] )";
  auto rules = decodeMailRules(text);
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_FALSE((*rules)[0].isActive);
  // The null mailboxPath reads as unset, the unknown "extra" member leaves no trace, and the id
  // comes back in upper case.
  EXPECT_EQ((*rules)[0].actions.at(0), (RuleAction{idB, Kind::markRead, {}, {}, {}, {}}));
}

TEST(FilterSettingsJson, OneBadMemberMakesTheWholeListUnreadable) {
  // Two rules are used so that a fault in one shows that its intact neighbour is not returned on
  // its own.
  nlohmann::json good = nlohmann::json::parse(encodeMailRules({sampleRule(), sampleRule()}));
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> spoil;
  };
  // Each function spoils one place in a fresh copy. The large account id is 2^64 - 1, which no
  // signed 64-bit integer can hold, and the invalid UUID is one digit short. Null is refused for
  // the required "name", though it is accepted for an optional member.
  const Case cases[] = {
      {"unknown-field", [](auto& j) { j[1]["conditions"][0]["field"] = "header"; }},
      {"unknown-comparison", [](auto& j) { j[1]["conditions"][1]["comparison"] = "matches"; }},
      {"unknown-kind", [](auto& j) { j[0]["actions"][0]["kind"] = "delete"; }},
      {"flag-color-out-of-range", [](auto& j) { j[0]["actions"][1]["flagColor"] = 7; }},
      {"flag-color-as-text", [](auto& j) { j[0]["actions"][1]["flagColor"] = "5"; }},
      {"account-id-fraction", [](auto& j) { j[0]["conditions"][0]["accountId"] = 3.5; }},
      {"account-id-too-large", [](auto& j) { j[0]["conditions"][0]["accountId"] = 18446744073709551615ull; }},
      {"invalid-uuid", [](auto& j) { j[0]["id"] = "11111111-2222-4333-8444-55555555555"; }},
      {"missing-value", [](auto& j) { j[0]["conditions"][1].erase("value"); }},
      {"missing-actions", [](auto& j) { j[1].erase("actions"); }},
      {"is-active-as-number", [](auto& j) { j[0]["isActive"] = 1; }},
      {"required-null", [](auto& j) { j[0]["name"] = nullptr; }},
      {"element-not-object", [](auto& j) { j[1] = "rule"; }},
      {"not-an-array", [](auto& j) { j = nlohmann::json::object(); }},
  };
  for (const Case& c : cases) {
    nlohmann::json spoiled = good;
    c.spoil(spoiled);
    EXPECT_FALSE(decodeMailRules(spoiled.dump())) << c.name;
  }
  EXPECT_FALSE(decodeMailRules("["));
  EXPECT_FALSE(decodeMailRules(""));
}

TEST(FilterSettingsJson, JunkAndBlockedDocuments) {
  EXPECT_EQ(nlohmann::json::parse(encodeJunkSettings(JunkSettings{})),
            nlohmann::json::parse(R"({"isEnabled":true,"arrival":"moveToJunk","exemptContacts":true,
                  "exemptPreviousRecipients":true,"exemptFullName":true,"trustHeaders":true,"filterBeforeRules":false})"));
  // This compares the exact text, so it also fixes the member order, which is alphabetical.
  EXPECT_EQ(encodeBlockedSettings(BlockedSettings{}), R"({"arrival":"moveToTrash","isEnabled":true,"senders":[]})");

  JunkSettings junk;
  junk.arrival = JunkSettings::Arrival::markRead;
  junk.filterBeforeRules = true;
  EXPECT_EQ(decodeJunkSettings(encodeJunkSettings(junk)), junk);
  BlockedSettings blocked{false, BlockedSettings::Arrival::markRead, {"@spam.example", "a/b@x.example"}};
  EXPECT_NE(encodeBlockedSettings(blocked).find(R"("a\/b@x.example")"), std::string::npos);
  EXPECT_EQ(decodeBlockedSettings(encodeBlockedSettings(blocked)), blocked);

  // A junk document without one member is unreadable as a whole, not merged with defaults.
  EXPECT_FALSE(decodeJunkSettings(
      R"({"isEnabled":false,"arrival":"markRead","exemptContacts":true,"exemptPreviousRecipients":true,"exemptFullName":true,"trustHeaders":true})"));
  // Here every member is present, but "moveToTrash" is an arrival value of blocked senders, not of
  // the junk settings.
  EXPECT_FALSE(decodeJunkSettings(R"({"isEnabled":true,"arrival":"moveToTrash","exemptContacts":true,
        "exemptPreviousRecipients":true,"exemptFullName":true,"trustHeaders":true,"filterBeforeRules":false})"));
  // One element that is not a text makes the whole document unreadable; it is not skipped.
  EXPECT_FALSE(decodeBlockedSettings(R"({"isEnabled":true,"arrival":"moveToTrash","senders":[1]})"));
  EXPECT_FALSE(decodeBlockedSettings("not json"));
}

TEST(FilterSettingsJson, StringArrays) {
  EXPECT_EQ(encodeStringArray({}), "[]");
  // The slash is escaped on writing, and the decoder below turns `\/` back into a plain slash.
  EXPECT_EQ(encodeStringArray({"A", "B/C"}), R"(["A","B\/C"])");
  EXPECT_EQ(decodeStringArray(R"([ "A" , "B\/C" ])"), (std::vector<std::string>{"A", "B/C"}));
  EXPECT_FALSE(decodeStringArray(R"(["A", 1])"));
  EXPECT_FALSE(decodeStringArray(R"({})"));
}

}  // namespace
}  // namespace quenvale
