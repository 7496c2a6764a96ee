// The settings window's decisions without a display: pages, the stored settings' defaults and
// shown values, the colour text, the rules list's and editor's edits (round-tripped through the
// rules store), the signature texts and saves, the blocked-sender entry rule.
#include "app/window/settings/settings_rules.hpp"

#include <gtest/gtest.h>

#include "app/model/app_model.hpp"
#include "core/store/app_database.hpp"

namespace kestovar::settings {
namespace {

using quenvale::MailRule;
using quenvale::RuleAction;
using quenvale::RuleCondition;

// The result points into the groups passed in. Tests that pass a temporary list therefore copy the
// row or read it within the same expression; a reference kept from a temporary would dangle. An
// unknown key throws with its name, so a misspelt key fails the test clearly.
const SettingRow& rowOf(const std::vector<SettingGroup>& groups, std::string_view key) {
  for (const auto& group : groups)
    for (const auto& row : group.rows)
      if (row.key == key) return row;
  throw std::runtime_error("no row " + std::string(key));
}

// The full name is left unset and the display name is "Work", which lets the signature test check
// which of the two is used. The host and port are what the server text is made of.
quenvale::Account account(std::int64_t id, std::string email, bool demo = false) {
  quenvale::Account a;
  a.id = id;
  a.email = std::move(email);
  a.displayName = "Work";
  a.imapHost = "imap.example.test";
  a.imapPort = 993;
  a.isDemo = demo;
  return a;
}

TEST(SettingsPages, TenPagesInOrderAndUnknownTabsShowGeneral) {
  std::vector<std::string_view> tags;
  for (const auto& page : settingsPages()) tags.push_back(page.tag);
  // Compares the whole list, so a page that is added, dropped or moved fails here until the list
  // is changed on purpose.
  EXPECT_EQ(tags, (std::vector<std::string_view>{"general", "accounts", "junk", "fonts", "viewing", "composing",
                                                 "signatures", "rules", "calendar", "ai"}));
  const struct {
    std::optional<SettingValue> stored;
    std::string_view shown;
  } cases[] = {{std::nullopt, "general"},
               {SettingValue("rules"), "rules"},
               {SettingValue("ai"), "ai"},
               {SettingValue("nonsense"), "general"},
               {SettingValue(3), "general"}};
  for (const auto& c : cases) {
    // Each case gets fresh settings, so a tab stored by one case cannot reach the next. Nothing
    // stored, an unknown tag and a number in place of a text all lead to "general".
    auto s = Settings::inMemory();
    if (c.stored) s->set(settingsTabKey, *c.stored);
    EXPECT_EQ(shownPage(*s), c.shown);
  }
}

// A new installation shows the defaults of every bound setting, and showing them writes nothing.
TEST(SettingsRows, DefaultsOfGeneralViewingAndFonts) {
  // One settings object serves all the cases. The check at the end of the loop thus also notices a
  // key written while an earlier row of the table was read, provided its own row comes later.
  auto s = Settings::inMemory();
  const auto general = generalGroups();
  // The mark-read row takes its default from this argument, which is why the table expects "When
  // opened" for it.
  const auto viewing = viewingGroups(MarkReadMode::whenOpened);
  const auto fonts = fontGroups({"System", "Cantarell"}, {"Menlo", "Monospace"});
  // A case fills in either on, for a switch, or choice, for a list; the loop checks whichever is
  // present. Choices are compared by label and not by index, so reordering them does not matter
  // here.
  const struct {
    const std::vector<SettingGroup>* groups;
    std::string key;
    std::optional<bool> on;
    std::optional<std::string> choice;
  } cases[] = {
      {&general, "checkInterval", {}, "Automatically"},
      {&general, "showMenuBarItem", true, {}},
      {&general, "newMailNotifications", true, {}},
      {&general, "searchIncludesTrash", true, {}},
      {&general, "searchIncludesJunk", false, {}},
      {&general, "loadRemoteContent", false, {}},
      {&viewing, "listPreviewLines", {}, "2 lines"},
      {&viewing, "boldUnread", false, {}},
      {&viewing, "unreadFirst", false, {}},
      {&viewing, "showCategories", true, {}},
      {&viewing, "showPreviewPane", true, {}},
      {&viewing, "discardTo", {}, "Trash"},
      {&viewing, "selectNextAfterDiscard", true, {}},
      {&viewing, "messageHeaders", {}, "Default"},
      {&viewing, "smartAddresses", true, {}},
      {&viewing, "markReadMode", {}, "When opened"},
      {&viewing, "conversationNewestFirst", {}, "Newest message at the top"},
      {&viewing, "includeRelatedMessages", true, {}},
      {&viewing, "highlightRelated", true, {}},
      {&viewing, "smartSearch", true, {}},
      {&fonts, "listFontSize", {}, "14 pt"},
      {&fonts, "messageFontFamily", {}, "System"},
      {&fonts, "messageFontSize", {}, "14"},
      {&fonts, "fixedFontFamily", {}, "Menlo"},
      {&fonts, "fixedFontSize", {}, "12"},
      {&fonts, "plainUsesFixedFont", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto& row = rowOf(*c.groups, c.key);
    if (c.on) EXPECT_EQ(shownToggle(*s, row), *c.on);
    if (c.choice) {
      const auto shown = shownChoice(*s, row);
      // shownChoice gives an index or nothing, so it is checked before it is used to look up the
      // label.
      ASSERT_TRUE(shown);
      EXPECT_EQ(row.choices[*shown].label, *c.choice);
    }
    EXPECT_FALSE(s->has(c.key)) << "showing a default writes nothing";
  }
}

// Covers what a stored value selects: a listed value, one that is not listed, a number of either
// kind, a Boolean kept as text, and the older mark-read key.
TEST(SettingsRows, CheckIntervalValuesAndStoredOddValues) {
  const auto row = rowOf(generalGroups(), "checkInterval");
  std::vector<std::int64_t> values;
  // Reading the integer without a check requires every interval to be stored as a whole number.
  for (const auto& c : row.choices) values.push_back(*c.value.asInteger());
  // The order counts, as it is the order in the list. The last value, -1, is no length of time but
  // the choice "Manually", as the next check shows.
  EXPECT_EQ(values, (std::vector<std::int64_t>{0, 60, 300, 900, 1800, -1}));
  auto s = Settings::inMemory();
  s->set("checkInterval", -1);
  EXPECT_EQ(row.choices[*shownChoice(*s, row)].label, "Manually");
  s->set("checkInterval", 45);
  EXPECT_FALSE(shownChoice(*s, row)) << "a value that is no choice selects none";
  // Sizes stored as whole numbers or as doubles show the same choice.
  const auto size = rowOf(fontGroups({"System"}, {"Menlo"}), "messageFontSize");
  // The same size is stored first as the integer 18 and then as the double 18.0. Both must find
  // the choice "18", so the comparison is by number and not by stored type.
  s->set("messageFontSize", 18);
  EXPECT_EQ(size.choices[*shownChoice(*s, size)].label, "18");
  s->set("messageFontSize", 18.0);
  EXPECT_EQ(size.choices[*shownChoice(*s, size)].label, "18");
  // A stored Boolean of another kind reads through the settings' accessor.
  const auto bold = rowOf(viewingGroups(MarkReadMode::whenOpened), "boldUnread");
  // The text "yes" counts as true although the row's default is off, so the result can come only
  // from the stored value.
  s->set("boldUnread", "yes");
  EXPECT_TRUE(shownToggle(*s, bold));
  // The mark-read default is the mode the model applies while the key is absent.
  auto legacy = Settings::inMemory();
  // Only the older Boolean key is stored here. The model turns it into a mode, that mode becomes
  // the row's default, and the row shows "Manually" although markReadMode itself is absent.
  legacy->set("markReadOnOpen", false);
  const auto mark = rowOf(viewingGroups(AppModel::markReadMode(*legacy)), "markReadMode");
  EXPECT_EQ(mark.choices[*shownChoice(*legacy, mark)].label, "Manually");
  // These two settings change which messages the list holds, and their rows carry the mark that
  // says so.
  EXPECT_TRUE(rowOf(generalGroups(), "searchIncludesTrash").reloadsList);
  EXPECT_TRUE(rowOf(viewingGroups(MarkReadMode::whenOpened), "includeRelatedMessages").reloadsList);
}

TEST(SettingsFonts, FamiliesThisSystemLacksGiveWayToTheDesktopsFaces) {
  const std::vector<std::string> installed = {"Cantarell", "DejaVu Sans Mono", "Georgia"};
  // "System" is not an installed family but is still offered, first. Georgia is wanted and
  // installed, so it stays; wanted families that are missing drop out; the desktop's Cantarell
  // comes last.
  EXPECT_EQ(offeredFamilies(messageFamiliesWanted, installed, "Cantarell"),
            (std::vector<std::string>{"System", "Georgia", "Cantarell"}));
  // None of the other wanted fixed-width faces is installed, so the desktop's face is the single
  // entry, listed once.
  EXPECT_EQ(offeredFamilies(fixedFamiliesWanted, installed, "DejaVu Sans Mono"),
            (std::vector<std::string>{"DejaVu Sans Mono"}));
  auto s = Settings::inMemory();
  // Nothing is stored and Menlo is not installed, so the desktop's face is shown. "System" on the
  // next line stays although it is not in the installed list either.
  EXPECT_EQ(shownFamily(*s, "fixedFontFamily", "Menlo", installed, "DejaVu Sans Mono"), "DejaVu Sans Mono");
  EXPECT_EQ(shownFamily(*s, "messageFontFamily", "System", installed, "Cantarell"), "System");
  s->set("fixedFontFamily", "Hand Written");
  // A stored family is shown as it stands, even if this system does not have it, so the user's
  // choice is not hidden by the fallback.
  EXPECT_EQ(shownFamily(*s, "fixedFontFamily", "Menlo", installed, "DejaVu Sans Mono"), "Hand Written");
}

// Reading ignores # signs at either end and the case of the digits, and gives a fixed blue for
// text that is no colour. Writing limits each part to 0 to 1, drops the fraction, and uses
// capitals after a single #.
TEST(SettingsColours, HexTextsReadAndWritten) {
  const struct {
    std::string_view text;
    RGB rgb;
  } reads[] = {{"#D9E6FA", {0xD9 / 255.0, 0xE6 / 255.0, 0xFA / 255.0}},
               {"FF0000#", {1, 0, 0}},
               {"##00ff00", {0, 1, 0}},
               {"blue", {0x34 / 255.0, 0x78 / 255.0, 0xF6 / 255.0}},
               {"", {0x34 / 255.0, 0x78 / 255.0, 0xF6 / 255.0}}};
  // The parts are doubles compared exactly, which works because the expected values are made by
  // the same division by 255.
  for (const auto& c : reads) EXPECT_EQ(readHexColor(c.text), c.rgb) << c.text;
  // Fractions are dropped, not rounded: 0.5 * 255 = 127.5 gives 7F, and 0.999 * 255 = 254.7 gives
  // FE. Outside the range, 1.2 becomes FF and -0.1 becomes 00, and a value that is not a number
  // becomes 00 as well.
  const struct {
    RGB rgb;
    std::string_view text;
  } writes[] = {{{1, 0, 0}, "#FF0000"},
                {{0.5, 0.5, 0.5}, "#7F7F7F"},
                {{1.2, -0.1, 0.999}, "#FF00FE"},
                {{std::nan(""), 0, 1}, "#0000FF"}};
  for (const auto& c : writes) EXPECT_EQ(hexColorText(c.rgb), c.text);
  // The default colour must come back as the very same text, although reading and writing go
  // through fractions.
  EXPECT_EQ(hexColorText(readHexColor(highlightColorDefault)), highlightColorDefault);
}

TEST(SettingsAccounts, ServerText) { EXPECT_EQ(serverText(account(1, "a@example.test")), "imap.example.test:993"); }

TEST(SettingsAccounts, ACalendarIsTickedWhileItsEventsAreShown) {
  // The account "acct" is hidden: its calendar "a" went into both sets then; "b" came later.
  const std::set<std::string> sidebarHidden{"acct", "a", "c"}, hidden{"a", "d"};
  EXPECT_FALSE(calendarTicked("a", sidebarHidden, hidden));
  EXPECT_TRUE(calendarTicked("b", sidebarHidden, hidden)) << "the account's id is not the calendar's";
  EXPECT_FALSE(calendarTicked("c", sidebarHidden, hidden));
  EXPECT_FALSE(calendarTicked("d", sidebarHidden, hidden));
}

// MARK: Rules list

std::vector<MailRule> threeRules() {
  std::vector<MailRule> rules;
  // The name comes from the number of rules already in the list, so the results are "Rule 1" to
  // "Rule 3"; i does no more than count the rounds.
  for (int i = 1; i <= 3; ++i) {
    auto rule = newRule(rules.size(), {});
    rule.conditions[0].value = "x";
    rules.push_back(rule);
  }
  return rules;
}

// Reduces a list to its names, so that the tests below can compare order and content in one line.
std::vector<std::string> names(const std::vector<MailRule>& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules) out.push_back(r.name);
  return out;
}

TEST(SettingsRulesList, NewRuleNamesAndDefaultAccount) {
  // The first argument is the number of existing rules: 0 gives "Rule 1", and 2 further down gives
  // "Rule 3".
  const auto fresh = newRule(0, {account(9, "demo@example.test", true)});
  EXPECT_EQ(fresh.name, "Rule 1");
  EXPECT_TRUE(fresh.isActive);
  EXPECT_FALSE(fresh.matchesAll);
  ASSERT_EQ(fresh.conditions.size(), 1u);
  EXPECT_EQ(fresh.conditions[0].field, RuleCondition::Field::from);
  EXPECT_EQ(fresh.conditions[0].comparison, RuleCondition::Comparison::contains);
  EXPECT_EQ(fresh.conditions[0].value, "");
  ASSERT_EQ(fresh.actions.size(), 1u);
  EXPECT_EQ(fresh.actions[0].kind, RuleAction::Kind::moveToMailbox);
  EXPECT_FALSE(fresh.actions[0].accountId) << "only the demo account: no account";
  EXPECT_FALSE(isValid(fresh)) << "no text, no mailbox";
  // The demo account comes first in the list but is passed over, so the move action gets account
  // 4.
  const auto second = newRule(2, {account(9, "demo@example.test", true), account(4, "me@example.test")});
  EXPECT_EQ(second.name, "Rule 3");
  EXPECT_EQ(second.actions[0].accountId, 4);
  // Ids must differ between rules, because copying, removing and saving find a rule by its id and
  // not by its name.
  EXPECT_NE(second.id, fresh.id);
}

TEST(SettingsRulesList, DuplicateRemoveSwitchMoveAndSave) {
  const auto rules = threeRules();
  // Gives the new list together with the id of the copy, or nothing if the id is unknown. The
  // second call uses that id to copy the copy, whose name then ends in "Copy Copy".
  auto copy = duplicated(rules, rules[2].id);
  ASSERT_TRUE(copy);
  EXPECT_EQ(names(copy->first), (std::vector<std::string>{"Rule 1", "Rule 2", "Rule 3", "Rule 3 Copy"}));
  auto again = duplicated(copy->first, copy->second);
  EXPECT_EQ(names(again->first),
            (std::vector<std::string>{"Rule 1", "Rule 2", "Rule 3", "Rule 3 Copy", "Rule 3 Copy Copy"}));
  // The rule itself gets a new id, but its conditions compare equal to those of the rule it came
  // from, ids included.
  EXPECT_EQ(again->first[3].conditions, rules[2].conditions) << "conditions copied with their ids";
  EXPECT_FALSE(duplicated(rules, "missing"));

  // The function returns a new list and leaves rules alone, so the checks that follow still start
  // from all three.
  EXPECT_EQ(names(removed(rules, rules[1].id)), (std::vector<std::string>{"Rule 1", "Rule 3"}));
  auto off = withActive(rules, rules[0].id, false);
  ASSERT_TRUE(off);
  EXPECT_FALSE((*off)[0].isActive);
  EXPECT_FALSE(withActive(rules, "missing", false));

  // The target is a position in the list before anything is taken out, so 3 means the end. With
  // {0, 2} to 1, rules 1 and 3 land together, in their order, before rule 2. An index outside the
  // list, such as 7, moves nothing.
  const struct {
    std::vector<std::size_t> from;
    std::size_t to;
    std::vector<std::string> order;
  } moves[] = {{{0}, 3, {"Rule 2", "Rule 3", "Rule 1"}},
               {{2}, 0, {"Rule 3", "Rule 1", "Rule 2"}},
               {{0, 2}, 1, {"Rule 1", "Rule 3", "Rule 2"}},
               {{1}, 1, {"Rule 1", "Rule 2", "Rule 3"}},
               {{7}, 0, {"Rule 1", "Rule 2", "Rule 3"}}};
  for (const auto& m : moves) EXPECT_EQ(names(moved(rules, m.from, m.to)), m.order);

  // The edited copy keeps its id, so it replaces the rule in its place whatever its new name is.
  auto edited = rules[1];
  edited.name = "Edited";
  EXPECT_EQ(names(savedEdit(rules, edited)), (std::vector<std::string>{"Rule 1", "Edited", "Rule 3"}));
  // This id is not in the list yet, so saving appends the rule instead of replacing one.
  auto fresh = newRule(3, {});
  EXPECT_EQ(names(savedEdit(rules, fresh)), (std::vector<std::string>{"Rule 1", "Rule 2", "Rule 3", "Rule 4"}));
}

// MARK: Rule editor

TEST(SettingsRuleEditor, Validity) {
  // The starting point is a rule that is valid in every respect. Each case changes a copy of it,
  // so a failing case points to its own change and not to something left over.
  auto valid = newRule(0, {account(1, "me@example.test")});
  valid.conditions[0].value = "boss";
  setMailboxKey(valid.actions[0], "1\nWork");
  ASSERT_TRUE(isValid(valid));
  // What a rule needs depends on its kinds: a condition on text needs more than spaces and tabs,
  // one on an account needs an account, and a move needs a mailbox. Parts that a kind does not
  // use, and an empty name, do not make the rule invalid.
  const struct {
    const char* what;
    std::function<void(MailRule&)> change;
    bool valid;
  } cases[] = {
      {"spaces and tabs only", [](MailRule& r) { r.conditions[0].value = " \t "; }, false},
      {"a line break is a value", [](MailRule& r) { r.conditions[0].value = "\n"; }, true},
      {"a field without value ignores its text",
       [](MailRule& r) {
         // Field and text change together here: an empty text would be invalid for a text field,
         // so the case shows that the field decides whether the text counts.
         r.conditions[0].field = RuleCondition::Field::hasAttachments;
         r.conditions[0].value = "";
       },
       true},
      {"account condition without account", [](MailRule& r) { r.conditions[0].field = RuleCondition::Field::account; },
       false},
      {"account condition with account",
       [](MailRule& r) {
         r.conditions[0].field = RuleCondition::Field::account;
         r.conditions[0].accountId = 1;
       },
       true},
      {"move without mailbox", [](MailRule& r) { setMailboxKey(r.actions[0], ""); }, false},
      {"mark read needs no mailbox",
       [](MailRule& r) {
         // The mailbox is cleared as in the case before, and the other kind of action alone makes
         // the rule valid again.
         setMailboxKey(r.actions[0], "");
         r.actions[0].kind = RuleAction::Kind::markRead;
       },
       true},
      {"empty description", [](MailRule& r) { r.name = ""; }, true},
  };
  for (const auto& c : cases) {
    auto rule = valid;
    c.change(rule);
    EXPECT_EQ(isValid(rule), c.valid) << c.what;
  }
  auto blank = valid;
  // A name made of spaces and tabs counts as empty and becomes "Rule", while a name with real text
  // keeps even its outer spaces.
  blank.name = "  \t";
  EXPECT_EQ(finished(blank).name, "Rule");
  blank.name = " Boss ";
  EXPECT_EQ(finished(blank).name, " Boss ") << "kept as typed";
}

TEST(SettingsRuleEditor, RowsAddedAfterTheirRowAndRemoved) {
  auto rule = newRule(0, {});
  const auto first = rule.conditions[0].id;
  // Both rows are added after the same first row, so the second one lands between the first row
  // and the one added before it. That is why the newest is at index 1.
  addConditionAfter(rule, first);
  addConditionAfter(rule, first);
  ASSERT_EQ(rule.conditions.size(), 3u);
  EXPECT_EQ(rule.conditions[0].id, first);
  EXPECT_EQ(rule.conditions[1].field, RuleCondition::Field::from);
  const auto newest = rule.conditions[1].id;
  removeCondition(rule, newest);
  EXPECT_EQ(rule.conditions.size(), 2u);
  // An id that is not found does not cancel the addition: the rule still gains a row.
  addConditionAfter(rule, "missing");
  EXPECT_EQ(rule.conditions.size(), 3u);

  const auto move = rule.actions[0].id;
  addActionAfter(rule, move);
  ASSERT_EQ(rule.actions.size(), 2u);
  // An added action starts as "mark read", unlike the move action a new rule begins with, so it
  // needs no mailbox to be valid.
  EXPECT_EQ(rule.actions[1].kind, RuleAction::Kind::markRead);
  removeAction(rule, move);
  ASSERT_EQ(rule.actions.size(), 1u);
  EXPECT_EQ(rule.actions[0].kind, RuleAction::Kind::markRead);
}

TEST(SettingsRuleEditor, MailboxKeys) {
  // A key is the account's id, a line break and the mailbox path. The id may carry a sign. Text
  // that is no number, or a number too large for 64 bits, gives no account but keeps the path.
  // With nothing before the break neither part is set, and further breaks belong to the path.
  const struct {
    std::string_view key;
    std::optional<std::int64_t> account;
    std::optional<std::string> path;
  } cases[] = {{"2\nINBOX/Receipts", 2, "INBOX/Receipts"},
               {"+7\nWork", 7, "Work"},
               {"-3\nWork", -3, "Work"},
               {"x\nWork", std::nullopt, "Work"},
               {"99999999999999999999\nWork", std::nullopt, "Work"},
               {"\nWork", std::nullopt, std::nullopt},
               {"5\n", 5, std::nullopt},
               {"", std::nullopt, std::nullopt},
               {"4\nA\nB", 4, "A\nB"}};
  for (const auto& c : cases) {
    RuleAction action;
    // Old values are put in first, so a case that expects nothing proves that they are cleared and
    // not just left unset.
    action.accountId = 11;
    action.mailboxPath = "Old";
    setMailboxKey(action, c.key);
    EXPECT_EQ(action.accountId, c.account) << c.key;
    EXPECT_EQ(action.mailboxPath, c.path) << c.key;
  }
  RuleAction action;
  EXPECT_EQ(mailboxKey(action), "");
  // A path without an account is written with 0 in the account's place. An action without either
  // gives an empty key, as the check before shows.
  action.mailboxPath = "Work";
  EXPECT_EQ(mailboxKey(action), "0\nWork");
  action.accountId = 3;
  EXPECT_EQ(mailboxKey(action), "3\nWork");
  // Each level indents by four spaces, so level 2 puts eight before the name and level 0 none.
  EXPECT_EQ(indentedMailboxName("Deep", 2), "        Deep");
  EXPECT_EQ(indentedMailboxName("Inbox", 0), "Inbox");
}

// What the editor makes survives the rules store field by field, values of other fields included.
TEST(SettingsRuleEditor, RulesRoundTripThroughTheStore) {
  auto db = quenvale::AppDatabase::inMemory();
  auto rule = newRule(0, {account(1, "me@example.test")});
  rule.conditions[0].field = RuleCondition::Field::subject;
  rule.conditions[0].comparison = RuleCondition::Comparison::isEqualTo;
  // The outer spaces are there on purpose: they must come back from the store unchanged.
  rule.conditions[0].value = " Invoice ";
  rule.conditions[0].field = RuleCondition::Field::hasAttachments;  // the text stays
  addConditionAfter(rule, rule.conditions[0].id);
  // The account is set on the second condition, so the test covers both an account that is present
  // and, in the first condition, one that is absent.
  rule.conditions[1].field = RuleCondition::Field::account;
  rule.conditions[1].accountId = 1;
  // The path contains a slash and must stay a single value. The three actions together cover a
  // mailbox, a flag colour and a kind that needs neither.
  setMailboxKey(rule.actions[0], "1\nReceipts/2026");
  addActionAfter(rule, rule.actions[0].id);
  rule.actions[1].kind = RuleAction::Kind::flag;
  rule.actions[1].flagColor = quenvale::FlagColor::purple;
  addActionAfter(rule, rule.actions[1].id);
  rule.actions[2].kind = RuleAction::Kind::stopEvaluating;
  rule.matchesAll = true;
  // Goes the way of a real save: the rule is finished first and then saved into an empty list,
  // which appends it.
  const auto list = savedEdit({}, finished(rule));
  db->saveMailRules(list);
  // Comparing whole rules covers ids, order and every field taking part in the comparison, without
  // naming them one by one.
  EXPECT_EQ(db->mailRules(), list);
}

// MARK: Signatures

TEST(SettingsSignatures, NamesStarterAndSummary) {
  EXPECT_EQ(newSignatureName(0), "Signature 1");
  EXPECT_EQ(newSignatureName(2), "Signature 3");
  auto person = account(1, "a&b@example.test");
  // Holds angle brackets and quotation marks, and the address holds an ampersand, so all of these
  // characters must come out escaped in the HTML.
  person.fullName = "Ann <\"Boss\">";
  // The demo account is first in the list and is skipped; the text is made from the account after
  // it. With the demo account alone the result is empty, as checked below.
  EXPECT_EQ(starterSignatureHtml({account(9, "demo@x", true), person}),
            "<div><b>Ann &lt;&quot;Boss&quot;&gt;</b></div><div>a&amp;b@example.test</div>");
  // Without a full name the display name "Work" takes its place.
  person.fullName = "";
  EXPECT_EQ(starterSignatureHtml({person}), "<div><b>Work</b></div><div>a&amp;b@example.test</div>");
  EXPECT_EQ(starterSignatureHtml({account(9, "demo@x", true)}), "");
  // The order of the rules shows in {1, 1}: a single assigned account reads "1 Account" even when
  // it is the only one there is, while {3, 3} reads "All Accounts".
  const struct {
    std::int64_t assigned, accounts;
    std::string_view text;
  } cases[] = {{0, 3, "Select Accounts…"}, {1, 1, "1 Account"}, {3, 3, "All Accounts"}, {2, 3, "2 Accounts"}};
  for (const auto& c : cases) EXPECT_EQ(signatureAccountsSummary(c.assigned, c.accounts), c.text);
}

TEST(SettingsSignatures, UpdatesKeepTheLastNameAndSkipWhatIsUnchanged) {
  quenvale::Signature stored{7, "Work", "<b>hi</b>", {}};
  const std::vector<quenvale::Signature> list = {stored};
  // The arguments are the list, the signature's id, the typed name, the last good name and the
  // HTML. The result is empty when there is nothing to write, so an unchanged signature causes no
  // save.
  EXPECT_FALSE(signatureUpdate(list, 7, "Work", "Work", "<b>hi</b>")) << "nothing changed";
  EXPECT_FALSE(signatureUpdate(list, 8, "Other", "Work", "")) << "a deleted signature is not written again";
  // The name is trimmed before it is stored.
  auto renamed = signatureUpdate(list, 7, "  Home\t", "Work", "<b>hi</b>");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "Home");
  // A blank name does not replace the old one: the last good name is kept, and the changed HTML is
  // still saved under the same id.
  auto emptied = signatureUpdate(list, 7, "  ", "Work", "<i>new</i>");
  ASSERT_TRUE(emptied);
  EXPECT_EQ(emptied->name, "Work");
  EXPECT_EQ(emptied->html, "<i>new</i>");
  EXPECT_EQ(emptied->id, 7);
}

TEST(SettingsBlocked, OnlyTextsWithAnAtSignAreBlocked) {
  // The at sign is the single condition, so a bare "@" and a whole domain such as "@example.test"
  // are accepted, while a domain without it is refused.
  const struct {
    std::string_view text;
    bool ok;
  } cases[] = {{"spam@example.test", true}, {"@example.test", true}, {"@", true}, {"example.test", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(canBlock(c.text), c.ok) << c.text;
  quenvale::BlockedSettings blocked;
  // The text is trimmed and put in small letters before it is stored. The second call then finds
  // the same address and adds nothing.
  blocked.add("  Spam@Example.TEST\t");
  blocked.add("spam@example.test");
  EXPECT_EQ(blocked.senders, (std::vector<std::string>{"spam@example.test"}));
}

}  // namespace
}  // namespace kestovar::settings
