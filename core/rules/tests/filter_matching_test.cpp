/*
 * Checks how mail rules and blocked senders match a message, and which steps the planner draws up
 * from them together with the junk settings. The tests start from one fixed message and vary a
 * single input at a time, mostly in tables whose row name is printed on failure. Small builders
 * supply rules, actions and settings, so a row shows just what matters to it. The planner cases
 * compare whole plans, steps and reasons alike, so a change in order or wording fails them too.
 */
#include <gtest/gtest.h>

#include "core/rules/filter_planner.hpp"
#include "core/rules/mail_rule.hpp"

namespace quenvale {
namespace filter_matching_test {

using Field = RuleCondition::Field;
using Comparison = RuleCondition::Comparison;
using Kind = RuleAction::Kind;

// Many expectations rest on these values: account 1, a sender with a display name, a second
// recipient without one, an accented subject and an empty Cc list. Changing one can turn a case
// into a check of something else.
FilterInput message() {
  FilterInput input;
  input.messageId = 7;
  input.accountId = 1;
  input.fromAddress = "billing@shop.example";
  input.fromName = "Shop Billing";
  input.to = {EmailAddress("Ann Example", "ann@example.org"), EmailAddress("team@example.org")};
  input.subject = "Café receipt 42";
  input.bodyText = "Thanks for your order";
  return input;
}

// The account id matters to the `account` field alone; the id text stays empty because matching
// does not depend on it.
RuleCondition condition(Field field, Comparison comparison, std::string value,
                        std::optional<std::int64_t> accountId = std::nullopt) {
  return {"", field, comparison, std::move(value), accountId, std::nullopt};
}

TEST(RuleCondition, MatchesByFieldAndComparison) {
  FilterInput noRecipients = message();
  noRecipients.to.clear();
  struct Case {
    const char* name;
    RuleCondition condition;
    FilterInput input;
    bool expected;
  };
  const Case cases[] = {
      {"blank-value-never-matches", condition(Field::subject, Comparison::contains, "  \t "), message(), false},
      {"blank-value-not-even-does-not-contain", condition(Field::subject, Comparison::doesNotContain, "   "), message(),
       false},
      {"to-does-not-contain-without-recipients", condition(Field::to, Comparison::doesNotContain, "x"), noRecipients,
       true},
      {"to-contains-without-recipients", condition(Field::to, Comparison::contains, "x"), noRecipients, false},
      {"from-begins-with-combined-form", condition(Field::from, Comparison::beginsWith, "shop billing <"), message(),
       true},
      {"from-equal-address-in-capitals", condition(Field::from, Comparison::isEqualTo, "BILLING@SHOP.EXAMPLE"),
       message(), true},
      {"from-ends-with-address-and-bracket", condition(Field::from, Comparison::endsWith, "example>"), message(), true},
      {"subject-contains-ignores-accents-and-case", condition(Field::subject, Comparison::contains, "CAFE RECEIPT"),
       message(), true},
      {"subject-equal-counts-accents", condition(Field::subject, Comparison::isEqualTo, "cafe receipt 42"), message(),
       false},
      {"subject-equal-ignores-case", condition(Field::subject, Comparison::isEqualTo, "CAFÉ RECEIPT 42"), message(),
       true},
      {"value-trimmed-of-spaces", condition(Field::subject, Comparison::beginsWith, "  café "), message(), true},
      {"cc-empty-list", condition(Field::cc, Comparison::contains, "ann"), message(), false},
      {"any-recipient-name", condition(Field::anyRecipient, Comparison::contains, "ann exam"), message(), true},
      {"recipient-without-name-has-no-combined-form",
       condition(Field::to, Comparison::isEqualTo, " <team@example.org>"), message(), false},
      {"content", condition(Field::content, Comparison::contains, "YOUR ORDER"), message(), true},
      {"account-without-id", condition(Field::account, Comparison::contains, ""), message(), false},
      {"account-with-id", condition(Field::account, Comparison::contains, "", 1), message(), true},
      {"account-other-id", condition(Field::account, Comparison::contains, "", 2), message(), false},
      {"has-attachments", condition(Field::hasAttachments, Comparison::contains, ""), message(), false},
      {"every-message", condition(Field::everyMessage, Comparison::doesNotContain, ""), message(), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.condition.matches(c.input), c.expected) << c.name;
}

TEST(MailRule, AllOrAnyAndNoConditions) {
  const auto yes = condition(Field::everyMessage, Comparison::contains, "");
  const auto no = condition(Field::subject, Comparison::contains, "nothing like it");
  // The two flags after the name are isActive and matchesAll. A rule without conditions matches
  // nothing in either mode, although "all of none" would be true in plain logic; otherwise an
  // empty rule would act on every message.
  EXPECT_FALSE((MailRule{"", "r", true, false, {}, {}}.matches(message())));
  EXPECT_FALSE((MailRule{"", "r", true, true, {}, {}}.matches(message())));
  EXPECT_TRUE((MailRule{"", "r", true, false, {no, yes}, {}}.matches(message())));
  EXPECT_FALSE((MailRule{"", "r", true, true, {yes, no}, {}}.matches(message())));
  EXPECT_TRUE((MailRule{"", "r", false, true, {yes}, {}}.matches(message()))) << "isActive is the planner's business";
}

TEST(BlockedSettings, BlocksAddressesAndDomains) {
  BlockedSettings settings;
  // Entries are trimmed and compared without regard to case, so untidy stored text still works. An
  // entry that begins with "@" covers the addresses at that domain, and the blank entry blocks
  // none of the addresses tried here.
  settings.senders = {"  @Spam.Example ", "bad@host.example", "   "};
  EXPECT_TRUE(settings.blocks("anyone@spam.example"));
  EXPECT_TRUE(settings.blocks("ANYONE@SPAM.EXAMPLE"));
  EXPECT_FALSE(settings.blocks("x@sub.spam.example.org"));
  EXPECT_FALSE(settings.blocks("x@notspam.example.org"));
  EXPECT_TRUE(settings.blocks("Bad@Host.example"));
  EXPECT_FALSE(settings.blocks(" bad@host.example")) << "the address is not trimmed";
  // The sender list stays as it was, so the changed answer comes from the switch alone.
  settings.isEnabled = false;
  EXPECT_FALSE(settings.blocks("anyone@spam.example"));
}

TEST(BlockedSettings, AddStoresLowerCaseOnce) {
  BlockedSettings settings;
  // Trimming and lower-casing come before the duplicate check, so the second call finds its
  // address already stored. Text without an "@" is dropped, and a bare domain is kept with its
  // "@".
  settings.add("  Mixed@Case.Example\t");
  settings.add("mixed@case.example");
  settings.add("no-at-sign");
  settings.add("@Domain.example");
  EXPECT_EQ(settings.senders, (std::vector<std::string>{"mixed@case.example", "@domain.example"}));
}

// --- The planner ---------------------------------------------------------------------------------

RuleAction action(Kind kind, std::optional<std::int64_t> accountId = std::nullopt,
                  std::optional<std::string> path = std::nullopt, std::optional<FlagColor> color = std::nullopt) {
  return {"", kind, accountId, std::nullopt, std::move(path), color};
}

// The one condition holds for every message, so what such a rule adds to a plan depends on its
// actions and the active flag alone.
MailRule rule(std::string name, std::vector<RuleAction> actions, bool active = true) {
  return {"",
          std::move(name),
          active,
          true,
          {condition(Field::everyMessage, Comparison::contains, "")},
          std::move(actions)};
}

// The default settings have the junk filter on, so cases about rules alone switch it off.
JunkSettings junkOff() {
  JunkSettings junk;
  junk.isEnabled = false;
  return junk;
}

// The entry covers the domain of the sender in message(), so this setting applies to both
// message() and spam().
BlockedSettings blocking(BlockedSettings::Arrival arrival) {
  BlockedSettings blocked;
  blocked.arrival = arrival;
  blocked.senders = {"@shop.example"};
  return blocked;
}

FilterInput spam() {
  FilterInput input = message();
  input.hasSpamHeader = true;
  return input;
}

using Step = FilterStep;
const Step trash = Step::moveToRole(MailboxRole::trash);
const Step junkMove = Step::moveToRole(MailboxRole::junk);
const Step archive = Step::moveToRole(MailboxRole::archive);
const Step markRead = Step::markRead();

// The expected order is blocked sender first, then rules, then junk, with junk ahead of the rules
// when filterBeforeRules is set. A move ends the plan, while marking as read lets the later stages
// go on.
TEST(FilterPlanner, Plans) {
  JunkSettings junkFirst;
  junkFirst.filterBeforeRules = true;
  JunkSettings junkFirstMarkRead = junkFirst;
  junkFirstMarkRead.arrival = JunkSettings::Arrival::markRead;
  const auto archiveRule = rule("Archive all", {action(Kind::archive)});
  struct Case {
    const char* name;
    FilterInput input;
    std::vector<MailRule> rules;
    JunkSettings junk;
    BlockedSettings blocked;
    FilterPlan expected;
  };
  // Each expected plan lists its steps, then its reasons. In "first-move-ends-rule" the flag
  // without a colour becomes red, and markRead is lost because it follows the move. In
  // "stop-evaluating" the rule is named as a reason though it adds no step. The message belongs to
  // account 1, so a move to account 2 adds nothing and does not count as a move: the blue flag
  // after it still applies.
  const Case cases[] = {
      {"blocked-to-trash-wins",
       spam(),
       {archiveRule},
       JunkSettings{},
       blocking(BlockedSettings::Arrival::moveToTrash),
       {{trash}, {"Blocked sender"}}},
      {"blocked-mark-read-then-junk",
       spam(),
       {},
       JunkSettings{},
       blocking(BlockedSettings::Arrival::markRead),
       {{markRead, junkMove}, {"Blocked sender", "Junk"}}},
      {"junk-disabled", spam(), {}, junkOff(), BlockedSettings{}, {}},
      {"rule-move-wins-over-junk",
       spam(),
       {archiveRule},
       JunkSettings{},
       BlockedSettings{},
       {{archive}, {"Rule \u201CArchive all\u201D"}}},
      {"junk-before-rules", spam(), {archiveRule}, junkFirst, BlockedSettings{}, {{junkMove}, {"Junk"}}},
      {"junk-mark-read-before-rules",
       spam(),
       {archiveRule},
       junkFirstMarkRead,
       BlockedSettings{},
       {{markRead, archive}, {"Junk", "Rule \u201CArchive all\u201D"}}},
      {"first-move-ends-rule",
       message(),
       {rule("R", {action(Kind::flag), action(Kind::moveToTrash), action(Kind::markRead)})},
       junkOff(),
       BlockedSettings{},
       {{Step::flag(FlagColor::red), trash}, {"Rule \u201CR\u201D"}}},
      {"stop-evaluating",
       message(),
       {rule("Stop", {action(Kind::stopEvaluating)}), archiveRule},
       junkOff(),
       BlockedSettings{},
       {{}, {"Rule \u201CStop\u201D"}}},
      {"move-to-other-account-adds-nothing",
       message(),
       {rule("Other", {action(Kind::moveToMailbox, 2, "Folder"),
                       action(Kind::flag, std::nullopt, std::nullopt, FlagColor::blue)})},
       junkOff(),
       BlockedSettings{},
       {{Step::flag(FlagColor::blue)}, {"Rule \u201COther\u201D"}}},
      {"move-to-own-folder",
       message(),
       {rule("Own", {action(Kind::moveToMailbox, 1, "Folder"), action(Kind::markRead)})},
       junkOff(),
       BlockedSettings{},
       {{Step::moveToMailbox(1, "Folder")}, {"Rule \u201COwn\u201D"}}},
      {"two-rules-in-order",
       message(),
       {rule("Read", {action(Kind::markRead)}), archiveRule},
       junkOff(),
       BlockedSettings{},
       {{markRead, archive}, {"Rule \u201CRead\u201D", "Rule \u201CArchive all\u201D"}}},
      {"inactive-rule-skipped",
       message(),
       {rule("Off", {action(Kind::archive)}, false)},
       junkOff(),
       BlockedSettings{},
       {}},
  };
  for (const Case& c : cases) {
    // The context is empty, so no contact, learned sender or full name can exempt a message from
    // the junk stage here.
    EXPECT_EQ(FilterPlanner::plan(c.input, c.rules, c.junk, c.blocked, FilterContext{}), c.expected) << c.name;
  }
}

TEST(FilterPlanner, JunkVerdictAndExemptions) {
  // The flag beside a learned address is the verdict: false means not junk and overrides the spam
  // header, true means junk even without a header.
  FilterContext learnedClean;
  learnedClean.learnedSenders = {{"billing@shop.example", false}};
  FilterContext contactButLearnedJunk;
  // The sender is both a contact and learned as junk; the expected result shows that being a
  // contact wins.
  contactButLearnedJunk.contactAddresses = {"billing@shop.example"};
  contactButLearnedJunk.learnedSenders = {{"billing@shop.example", true}};
  FilterContext fullName;
  // Names are stored by account id, and the messages belong to account 1. The comparison ignores
  // outer spaces, case and accents, so this text equals "ann example" in the Cc list.
  fullName.fullNames = {{1, "  ANN EXÁMPLE "}};
  FilterContext blankName;
  // A blank name must not count as a match, or an account without a name would exempt messages
  // wrongly.
  blankName.fullNames = {{1, "   "}};
  FilterInput inCc = spam();
  // To is emptied so that the full name can be found in Cc alone.
  inCc.to.clear();
  inCc.cc = {EmailAddress("ann example", "a@x")};

  EXPECT_TRUE(FilterPlanner::isJunk(spam(), JunkSettings{}, FilterContext{}));
  EXPECT_FALSE(FilterPlanner::isJunk(spam(), JunkSettings{}, learnedClean));
  EXPECT_FALSE(FilterPlanner::isJunk(spam(), JunkSettings{}, contactButLearnedJunk));
  EXPECT_FALSE(FilterPlanner::isJunk(inCc, JunkSettings{}, fullName));
  EXPECT_TRUE(FilterPlanner::isJunk(inCc, JunkSettings{}, blankName));
  FilterContext learnedJunk;
  learnedJunk.learnedSenders = {{"billing@shop.example", true}};
  EXPECT_TRUE(FilterPlanner::isJunk(message(), JunkSettings{}, learnedJunk));
  JunkSettings distrust;
  // The header is then ignored, and nothing else marks this message as junk.
  distrust.trustHeaders = false;
  EXPECT_FALSE(FilterPlanner::isJunk(spam(), distrust, FilterContext{}));
}

TEST(FilterPlanner, SpamHeaders) {
  struct Case {
    const char* name;
    const char* value;
    bool expected;
  };
  // Header names must match in full but in any case, so a longer, shorter or space-ended name does
  // not count. The status header needs a value that starts with "yes". The numeric header counts
  // from 5 upwards and allows outer spaces, but "5;" is no number, and a value too large for an
  // integer is refused instead of wrapping round.
  const std::pair<const char*, Case> cases[] = {
      {"X-Spam-Flag", {"flag-yes", "YES", true}},
      {"X-Spam", {"spam-true", "True", true}},
      {"X-Spam-Status", {"status-yes-score", "Yes, score=7.1", true}},
      {"X-Spam-Status", {"status-no", "No, score=0.1", false}},
      {"X-MS-Exchange-Organization-SCL", {"scl-5", "5", true}},
      {"X-MS-Exchange-Organization-SCL", {"scl-9-padded", "  9\t", true}},
      {"X-MS-Exchange-Organization-SCL", {"scl-4", "4", false}},
      {"X-MS-Exchange-Organization-SCL", {"scl-minus-1", "-1", false}},
      {"X-MS-Exchange-Organization-SCL", {"scl-5-semicolon", "5;", false}},
      {"X-MS-Exchange-Organization-SCL", {"scl-huge", "99999999999999999999999", false}},
      {"Subject", {"other-header", "yes", false}},
      {"x-spam-flag", {"name-lower-case", "yes", true}},
      {"X-SPAM-STATUS", {"name-upper-case", "YES, score=9", true}},
      {"X-Spam-Flagged", {"longer-name", "yes", false}},
      {"X-Spam-Fla", {"shorter-name", "yes", false}},
      {"X-Spam-Flag ", {"name-with-space", "yes", false}},
  };
  for (const auto& [header, c] : cases) {
    EXPECT_EQ(FilterPlanner::hasSpamHeader(std::map<std::string, std::string>{{header, c.value}}), c.expected)
        << c.name;
  }
}

}  // namespace filter_matching_test
}  // namespace quenvale
