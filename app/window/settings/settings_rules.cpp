/*
 * Supplies the data and decisions behind the settings window, without touching any widget. The
 * group builders describe rows by key, title, fallback and choices, and shownToggle and
 * shownChoice combine such a row with the stored Settings to decide what it displays. Functions
 * that change the rule list take the current list and return a new one, so the caller decides
 * whether to keep it, while the condition and action helpers edit one MailRule in place. No
 * function here writes Settings. The state shared between calls is a few constant tables, each
 * built on first use.
 */
#include "app/window/settings/settings_rules.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include "core/support/crypto.hpp"
#include "core/text/html_entities.hpp"

namespace kestovar::settings {

namespace {

using quenvale::MailRule;
using quenvale::RuleAction;
using quenvale::RuleCondition;

// Setting reloads marks the row through reloadsList; the search scope and related-message toggles
// below use it.
SettingRow toggle(std::string key, std::string title, bool fallback, bool reloads = false) {
  SettingRow row;
  row.kind = SettingRow::Kind::toggle;
  row.key = std::move(key);
  row.title = std::move(title);
  row.fallback = fallback;
  row.reloadsList = reloads;
  return row;
}

// The fallback should equal the value of one of the choices, since shownChoice looks it up among
// them when nothing is stored.
SettingRow choice(std::string key, std::string title, SettingValue fallback, std::vector<SettingChoice> choices) {
  SettingRow row;
  row.kind = SettingRow::Kind::choice;
  row.key = std::move(key);
  row.title = std::move(title);
  row.fallback = std::move(fallback);
  row.choices = std::move(choices);
  return row;
}

// Leaves key and fallback unset: a caption carries its text in title and has no stored setting
// behind it.
SettingRow caption(std::string text) {
  SettingRow row;
  row.kind = SettingRow::Kind::caption;
  row.title = std::move(text);
  return row;
}

// Gives integers and doubles one common form for comparison. A value that is neither, such as
// text, yields nothing.
std::optional<double> numeric(const SettingValue& value) {
  if (auto integer = value.asInteger()) return static_cast<double>(*integer);
  if (auto number = std::get_if<double>(&value.value)) return *number;
  return std::nullopt;
}

// Two numbers match by amount whatever their stored type, so a stored integer 14 selects the
// choice holding 14.0. If either side is not numeric, the ordinary equality of SettingValue
// decides.
bool sameSetting(const SettingValue& a, const SettingValue& b) {
  const auto x = numeric(a), y = numeric(b);
  if (x && y) return *x == *y;
  return a == b;
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t'; }

std::string escaped(std::string_view text) { return quenvale::html::escapeText(text); }

// Places the item directly behind the first one with this id. An unknown id is no error: the item
// then goes to the end, which also covers an empty list.
template <typename Item>
void insertAfter(std::vector<Item>& items, const std::string& id, Item item) {
  auto at = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.id == id; });
  if (at == items.end())
    items.push_back(std::move(item));
  else
    items.insert(at + 1, std::move(item));
}

// Removes every item with this id and leaves the list unchanged if there is none.
template <typename Item>
void eraseId(std::vector<Item>& items, const std::string& id) {
  std::erase_if(items, [&](const Item& i) { return i.id == id; });
}

}  // namespace

// Strips spaces from both ends of UTF-8 text and returns a copy; spaces inside stay. Each lambda
// reports how many bytes the space at its end takes, and 0 ends the loop, so mixed runs are
// removed one character at a time: a no-break space, a space, "Work" and a tab become "Work". Line
// breaks are not stripped. Text made up of such spaces becomes empty, which isValid, finished and
// signatureUpdate rely on to detect blank input.
std::string trimmedSpaces(std::string_view text) {
  // The space separators of Unicode that occur in typed text besides space and tab: no-break
  // space (C2 A0) and the spaces of U+2000..U+200A, U+202F, U+205F, U+3000.
  auto leadingSpace = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    if (isSpace(static_cast<unsigned char>(t[0]))) return 1;
    if (t.size() >= 2 && t.substr(0, 2) == "\xC2\xA0") return 2;
    if (t.size() >= 3) {
      // The casts matter where char is signed: a byte such as 0xE2 would be negative there and
      // never equal the constants below.
      const auto c0 = static_cast<unsigned char>(t[0]), c1 = static_cast<unsigned char>(t[1]),
                 c2 = static_cast<unsigned char>(t[2]);
      // Continuation bytes start at 0x80, so the upper bound 0x8A covers U+2000 to U+200A, and
      // 0xAF is U+202F.
      if (c0 == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xAF)) return 3;
      if (c0 == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;
      if (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;
    }
    return 0;
  };
  auto trailingSpace = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    if (isSpace(static_cast<unsigned char>(t.back()))) return 1;
    // The whole sequence has to match, not just its last byte: "à" is C3 A0 and also ends in A0,
    // but must not be cut.
    if (t.size() >= 2 && t.substr(t.size() - 2) == "\xC2\xA0") return 2;
    if (t.size() >= 3) {
      // Looks at the last three bytes as one unit, so a match removes a complete character and
      // never leaves half of one behind.
      const auto tail = t.substr(t.size() - 3);
      const auto c0 = static_cast<unsigned char>(tail[0]), c1 = static_cast<unsigned char>(tail[1]),
                 c2 = static_cast<unsigned char>(tail[2]);
      if (c0 == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xAF)) return 3;
      if (c0 == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;
      if (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;
    }
    return 0;
  };
  while (auto n = leadingSpace(text)) text.remove_prefix(n);
  while (auto n = trailingSpace(text)) text.remove_suffix(n);
  return std::string(text);
}

// MARK: Pages

const std::vector<SettingsPage>& settingsPages() {
  // Built once and kept until the program ends, so references to the table and views of its tags
  // stay valid for callers. The tags are what shownPage compares with the stored tab.
  static const std::vector<SettingsPage> pages = {
      {"general", "General", "emblem-system-symbolic"},
      {"accounts", "Accounts", "avatar-default-symbolic"},
      {"junk", "Junk Mail", "user-trash-symbolic"},
      {"fonts", "Fonts & Colours", "preferences-desktop-font-symbolic"},
      {"viewing", "Viewing", "view-reveal-symbolic"},
      {"composing", "Composing", "document-edit-symbolic"},
      {"signatures", "Signatures", "format-text-bold-symbolic"},
      {"rules", "Rules", "mail-mark-important-symbolic"},
      {"calendar", "Calendar", "x-office-calendar-symbolic"},
      {"ai", "AI & API", "starred-symbolic"},
  };
  return pages;
}

// Accepts the stored tab only if a page still has that tag. The view returned belongs to the page
// table rather than to the local stored, which is gone once the function returns.
std::string_view shownPage(const Settings& settings) {
  const auto stored = settings.text(settingsTabKey);
  if (stored)
    for (const auto& page : settingsPages())
      if (page.tag == *stored) return page.tag;
  // Reached when no tab is stored or its tag matches no page.
  return "general";
}

// MARK: Stored settings

std::vector<SettingGroup> generalGroups() {
  // The positive values are seconds: "Every 5 minutes" is 300. Automatic and manual checking have
  // no interval and use 0 and -1, which no real interval can collide with. The row's fallback of 0
  // therefore shows "Automatically".
  std::vector<SettingChoice> intervals = {{"Automatically", 0},       {"Every minute", 60},
                                          {"Every 5 minutes", 300},   {"Every 15 minutes", 900},
                                          {"Every 30 minutes", 1800}, {"Manually", -1}};
  return {
      {"",
       {choice("checkInterval", "Check for new messages", 0, intervals),
        toggle("showMenuBarItem", "Show in system tray", true),
        toggle("newMailNotifications", "Notify me about new messages", true),
        caption("Automatically: new mail in your inboxes arrives at once (IMAP push); other mailboxes are checked "
                "every 2 minutes and whenever you open them. Pelwyn keeps checking while its window is closed; choose "
                "Quit Pelwyn in its system tray menu to stop.")},
       ""},
      {"Search includes results from",
       {toggle("searchIncludesTrash", "Trash", true, true), toggle("searchIncludesJunk", "Junk", false, true)},
       ""},
      {"",
       {toggle("loadRemoteContent", "Load remote content in messages", false),
        caption("Tracking pixels are blocked while remote content is off.")},
       ""},
  };
}

// These strings double as the choice values of the markReadMode row in viewingGroups. A spelling
// changed in one place alone would leave that row with no matching choice.
std::string_view markReadModeValue(MarkReadMode mode) {
  switch (mode) {
    case MarkReadMode::whenOpened:
      return "whenOpened";
    case MarkReadMode::afterDelay:
      return "afterDelay";
    case MarkReadMode::manually:
      return "manually";
  }
  // Covers a mode outside the listed enumerators, so the function returns a value on every path.
  return "whenOpened";
}

// The applied mode becomes the fallback of the "Mark as read" row, so with nothing stored the row
// shows the mode passed in instead of a fixed default.
std::vector<SettingGroup> viewingGroups(MarkReadMode applied) {
  std::vector<SettingChoice> lines = {{"None", 0},    {"1 line", 1},  {"2 lines", 2},
                                      {"3 lines", 3}, {"4 lines", 4}, {"5 lines", 5}};
  return {
      {"Message List",
       {choice("listPreviewLines", "List preview", 2, lines),
        toggle("boldUnread", "Display unread messages with bold font", false),
        toggle("unreadFirst", "Show unread messages first", false),
        toggle("showCategories", "Sort the Inbox into categories", true),
        caption("Primary, Transactions, Updates and Promotions, decided on this computer. Right-click a message › "
                "Categorize Sender to correct it."),
        toggle("showPreviewPane", "Show preview pane", true),
        caption("When off, double-click a message (or press Return) to open it in a window.")},
       ""},
      {"Deleting and Archiving",
       {choice("discardTo", "Move discarded messages into", "trash", {{"Trash", "trash"}, {"Archive", "archive"}}),
        toggle("selectNextAfterDiscard", "Show the next message after deleting or archiving", true)},
       ""},
      {"Messages",
       {choice("messageHeaders", "Message headers", "default", {{"Default", "default"}, {"All", "all"}}),
        toggle("smartAddresses", "Use smart addresses", true),
        caption("Turn this off to always show names and addresses."),
        choice("markReadMode", "Mark as read", std::string(markReadModeValue(applied)),
               {{"When opened", "whenOpened"}, {"After 3 seconds", "afterDelay"}, {"Manually", "manually"}})},
       ""},
      {"Conversations",
       {choice("conversationNewestFirst", "Order", true,
               {{"Newest message at the top", true}, {"Oldest message at the top", false}}),
        toggle("includeRelatedMessages", "Include related messages", true, true),
        caption("Replies you sent and messages in other mailboxes show in the conversation."),
        toggle("highlightRelated", "Highlight related messages when not organized by conversation", true)},
       ""},
      {"",
       {toggle("smartSearch", "Smart search", true)},
       "Understands searches like “PDFs from accounting last month” or “geçen hafta Amazon’dan gelen okunmamış "
       "mailler”, on this computer."},
  };
}

// Keeps the wanted families that are installed, in their wanted order. "System" stays without
// being looked up, as it is not the name of an installed family. For wanted System, A, B with B
// installed and desktop font D, the result is System, B, D.
std::vector<std::string> offeredFamilies(const std::vector<std::string>& wanted,
                                         const std::vector<std::string>& installed, const std::string& desktop) {
  const std::set<std::string> have(installed.begin(), installed.end());
  std::vector<std::string> offered;
  for (const auto& family : wanted)
    if (family == "System" || have.count(family)) offered.push_back(family);
  // The desktop font is added without checking installed, and skipped if already offered so that
  // it does not appear twice.
  if (!desktop.empty() && std::find(offered.begin(), offered.end(), desktop) == offered.end())
    offered.push_back(desktop);
  return offered;
}

// Picks the family in a fixed order: the stored one, even if it is not installed; then the
// fallback, if it is "System" or installed; then the desktop font. With no desktop font known, the
// fallback is returned although it is missing.
std::string shownFamily(const Settings& settings, std::string_view key, std::string_view fallback,
                        const std::vector<std::string>& installed, const std::string& desktop) {
  if (auto stored = settings.text(key)) return *stored;
  if (fallback == "System" || std::find(installed.begin(), installed.end(), fallback) != installed.end())
    return std::string(fallback);
  return desktop.empty() ? std::string(fallback) : desktop;
}

// Expects family lists that are already narrowed down, for example by offeredFamilies; the names
// are turned into choices as given.
std::vector<SettingGroup> fontGroups(const std::vector<std::string>& messageFamilies,
                                     const std::vector<std::string>& fixedFamilies) {
  // Sizes are held as doubles like the fallbacks of their rows. The "pt" suffix affects the title
  // alone, never the value.
  auto sizes = [](std::vector<int> values, bool pt) {
    std::vector<SettingChoice> out;
    for (int v : values) out.push_back({std::to_string(v) + (pt ? " pt" : ""), static_cast<double>(v), true});
    return out;
  };
  auto families = [](const std::vector<std::string>& names) {
    std::vector<SettingChoice> out;
    for (const auto& name : names) out.push_back({name, name, name != "System"});
    return out;
  };
  return {
      {"Fonts",
       {choice("listFontSize", "Message list font size", 14.0, sizes({11, 12, 13, 14, 15, 16}, true)),
        choice("messageFontFamily", "Message font", "System", families(messageFamilies)),
        choice("messageFontSize", "Message font size", 14.0, sizes({11, 12, 13, 14, 15, 16, 18, 20}, false)),
        choice("fixedFontFamily", "Fixed-width font", "Menlo", families(fixedFamilies)),
        choice("fixedFontSize", "Fixed-width font size", 12.0, sizes({10, 11, 12, 13, 14, 16}, false)),
        toggle("plainUsesFixedFont", "Use fixed-width font for plain text messages", false)},
       ""},
  };
}

// The fallback counts only while nothing is stored, so a stored false wins over a fallback of
// true. A fallback that holds no boolean shows as off.
bool shownToggle(const Settings& settings, const SettingRow& row) {
  const auto stored = settings.object(row.key);
  if (!stored) return row.fallback.asBool() && *row.fallback.asBool();
  if (auto b = stored->asBool()) return *b;
  // Something is stored but asBool gives no answer for it, so the conversion is left to Settings.
  return settings.boolean(row.key);
}

// Returns the index of the first choice equal to the stored value, or to the fallback if nothing
// is stored. A stored value that matches no choice gives nullopt rather than the fallback's index,
// so callers must handle a row without a selection.
std::optional<std::size_t> shownChoice(const Settings& settings, const SettingRow& row) {
  const auto stored = settings.object(row.key);
  const SettingValue& value = stored ? *stored : row.fallback;
  for (std::size_t i = 0; i < row.choices.size(); ++i)
    if (sameSetting(row.choices[i].value, value)) return i;
  return std::nullopt;
}

// MARK: Colours

RGB readHexColor(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  while (!text.empty() && text.back() == '#') text.remove_suffix(1);
  // Wide enough for more than six digits; only the low 24 bits are used afterwards. Shorter text
  // fills the low bytes, so "FF" is pure blue.
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // The whole text must be hexadecimal. Empty text, an overflow or leftover characters, as in
  // "12G", select the default colour 3478F6 instead of a partly read number.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) value = 0x3478F6;
  // Splits the number into bytes and scales each to 0..1: "#FF8000" gives 1.0, 128/255 (about
  // 0.502) and 0.
  return {static_cast<double>((value >> 16) & 0xFF) / 255.0, static_cast<double>((value >> 8) & 0xFF) / 255.0,
          static_cast<double>(value & 0xFF) / 255.0};
}

// Writes each channel as two upper-case digits, cutting off fractions: 0.5 becomes 127.5, then
// 127, then "7F".
std::string hexColorText(const RGB& color) {
  auto byte = [](double c) {
    // NaN would pass through clamp, and converting it to int is undefined. Infinities also become
    // 0 here, not full intensity.
    if (!std::isfinite(c)) c = 0;
    return static_cast<int>(std::trunc(std::clamp(c, 0.0, 1.0) * 255.0));
  };
  // Exactly fits "#", six digits and the terminating zero. This holds because clamping keeps each
  // channel within 0..255.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", byte(color.red), byte(color.green), byte(color.blue));
  return text;
}

// MARK: Accounts

std::string serverText(const quenvale::Account& account) {
  return account.imapHost + ":" + std::to_string(account.imapPort);
}

// Being in either set is enough to untick the calendar; an id known to neither set counts as
// ticked.
bool calendarTicked(const std::string& calendarId, const std::set<std::string>& sidebarHidden,
                    const std::set<std::string>& hiddenCalendars) {
  return !sidebarHidden.contains(calendarId) && !hiddenCalendars.contains(calendarId);
}

// MARK: Rules

const std::vector<RuleFieldLabel>& conditionFields() {
  using F = RuleCondition::Field;
  static const std::vector<RuleFieldLabel> fields = {
      {F::from, "From"},
      {F::to, "To"},
      {F::cc, "Cc"},
      {F::anyRecipient, "Any Recipient"},
      {F::subject, "Subject"},
      {F::content, "Message Content"},
      {F::account, "Account"},
      {F::hasAttachments, "Has Attachments"},
      {F::everyMessage, "Every Message"},
  };
  return fields;
}

const std::vector<ComparisonLabel>& comparisons() {
  using C = RuleCondition::Comparison;
  static const std::vector<ComparisonLabel> list = {{C::contains, "contains"},
                                                    {C::doesNotContain, "does not contain"},
                                                    {C::beginsWith, "begins with"},
                                                    {C::endsWith, "ends with"},
                                                    {C::isEqualTo, "is equal to"}};
  return list;
}

const std::vector<ActionKindLabel>& actionKinds() {
  using K = RuleAction::Kind;
  static const std::vector<ActionKindLabel> list = {{K::moveToMailbox, "Move Message"},
                                                    {K::markRead, "Mark as Read"},
                                                    {K::flag, "Flag Message"},
                                                    {K::archive, "Archive"},
                                                    {K::moveToJunk, "Move to Junk"},
                                                    {K::moveToTrash, "Move to Trash"},
                                                    {K::stopEvaluating, "Stop Evaluating Rules"}};
  return list;
}

// Every new condition needs its own id, because addConditionAfter and removeCondition find
// conditions by id alone.
RuleCondition newCondition() {
  RuleCondition condition;
  condition.id = quenvale::randomUUIDString();
  condition.field = RuleCondition::Field::from;
  condition.comparison = RuleCondition::Comparison::contains;
  return condition;
}

RuleAction newAction() {
  RuleAction action;
  action.id = quenvale::randomUUIDString();
  action.kind = RuleAction::Kind::markRead;
  return action;
}

// Count is the number of existing rules, so with three rules the new one is "Rule 4". The name is
// just a label; the id identifies the rule.
MailRule newRule(std::size_t count, const std::vector<quenvale::Account>& accounts) {
  MailRule rule;
  rule.id = quenvale::randomUUIDString();
  rule.name = "Rule " + std::to_string(count + 1);
  rule.isActive = true;
  rule.matchesAll = false;
  rule.conditions = {newCondition()};
  // The action gets an account but no mailboxPath here, and isValid rejects a move without one, so
  // the user has to pick a mailbox first.
  RuleAction move;
  move.id = quenvale::randomUUIDString();
  move.kind = RuleAction::Kind::moveToMailbox;
  // Preselects the first account that is not a demo; if there is none, the action's account stays
  // unset.
  for (const auto& account : accounts)
    if (!account.isDemo) {
      move.accountId = account.id;
      break;
    }
  rule.actions = {move};
  return rule;
}

// Returns the new list together with the copy's id, so the caller can find the copy, or nullopt
// for an unknown id. The copy gets a fresh rule id, since sharing one would make lookups by id hit
// the original. Its conditions and actions keep their ids, which the helpers here search within a
// single rule.
std::optional<std::pair<std::vector<MailRule>, std::string>> duplicated(const std::vector<MailRule>& rules,
                                                                        const std::string& id) {
  auto at = std::find_if(rules.begin(), rules.end(), [&](const MailRule& r) { return r.id == id; });
  if (at == rules.end()) return std::nullopt;
  MailRule copy = *at;
  copy.id = quenvale::randomUUIDString();
  copy.name = at->name + " Copy";
  std::vector<MailRule> list = rules;
  // The position is carried over as an index because an iterator into rules cannot be used on the
  // copied list. Adding one puts the copy right behind its original.
  const auto index = static_cast<std::size_t>(at - rules.begin());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index + 1), copy);
  return std::make_pair(std::move(list), copy.id);
}

std::vector<MailRule> removed(const std::vector<MailRule>& rules, const std::string& id) {
  std::vector<MailRule> list = rules;
  eraseId(list, id);
  return list;
}

// Nullopt means that no rule has this id. A rule already in the wanted state still gives a list,
// equal to the old one.
std::optional<std::vector<MailRule>> withActive(const std::vector<MailRule>& rules, const std::string& id,
                                                bool active) {
  std::vector<MailRule> list = rules;
  auto at = std::find_if(list.begin(), list.end(), [&](const MailRule& r) { return r.id == id; });
  if (at == list.end()) return std::nullopt;
  at->isActive = active;
  return list;
}

// Both from and to count positions in the list before the move; to is the gap in front of that
// position. The moved rules end up together, in their list order and not in the order of from.
// Moving index 0 of A, B, C, D to 3 gives B, C, A, D.
std::vector<MailRule> moved(const std::vector<MailRule>& rules, std::vector<std::size_t> from, std::size_t to) {
  // The binary search below needs sorted indexes.
  std::sort(from.begin(), from.end());
  from.erase(std::unique(from.begin(), from.end()), from.end());
  std::erase_if(from, [&](std::size_t i) { return i >= rules.size(); });
  // A target past the end means the end of the list.
  to = std::min(to, rules.size());
  std::vector<MailRule> taken, rest;
  std::size_t insertAt = 0;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (std::binary_search(from.begin(), from.end(), i)) {
      taken.push_back(rules[i]);
    } else {
      // Counts the staying rules ahead of the target, which converts to into a position in rest.
      // In the example B and C are counted, so A goes in at 2 rather than 3.
      if (i < to) ++insertAt;
      rest.push_back(rules[i]);
    }
  }
  rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(insertAt), taken.begin(), taken.end());
  return rest;
}

// Replaces the rule with the same id where it stands, keeping its place in the order, or appends a
// rule whose id is not in the list yet.
std::vector<MailRule> savedEdit(const std::vector<MailRule>& rules, const MailRule& rule) {
  std::vector<MailRule> list = rules;
  auto at = std::find_if(list.begin(), list.end(), [&](const MailRule& r) { return r.id == rule.id; });
  if (at == list.end())
    list.push_back(rule);
  else
    *at = rule;
  return list;
}

// Checks that each condition and action has the input it needs. Values made of spaces alone count
// as missing, and an account condition needs a chosen account. The name is not checked, as
// finished fills in a blank one.
bool isValid(const MailRule& rule) {
  for (const auto& condition : rule.conditions) {
    if (RuleCondition::needsValue(condition.field) && trimmedSpaces(condition.value).empty()) return false;
    if (condition.field == RuleCondition::Field::account && !condition.accountId) return false;
  }
  for (const auto& action : rule.actions)
    if (action.kind == RuleAction::Kind::moveToMailbox && !action.mailboxPath) return false;
  return true;
}

// Replaces a blank name and leaves any other as typed, including spaces around it.
MailRule finished(MailRule rule) {
  if (trimmedSpaces(rule.name).empty()) rule.name = "Rule";
  return rule;
}

void addConditionAfter(MailRule& rule, const std::string& id) { insertAfter(rule.conditions, id, newCondition()); }
void removeCondition(MailRule& rule, const std::string& id) { eraseId(rule.conditions, id); }
void addActionAfter(MailRule& rule, const std::string& id) { insertAfter(rule.actions, id, newAction()); }
void removeAction(MailRule& rule, const std::string& id) { eraseId(rule.actions, id); }

// Joins account and path into one text that setMailboxKey can split again: account 7 with path
// "Work" gives "7", a newline and "Work". Without a path the key is empty, even if an account is
// set; a path without an account is written with account 0.
std::string mailboxKey(const RuleAction& action) {
  if (!action.mailboxPath) return "";
  return std::to_string(action.accountId.value_or(0)) + "\n" + *action.mailboxPath;
}

// Reverses mailboxKey and always overwrites both fields. It splits at the first newline only, so
// further newlines remain part of the path. Empty parts are dropped before they are assigned, so
// the first part present is read as the account and the second as the path.
void setMailboxKey(RuleAction& action, std::string_view key) {
  std::vector<std::string_view> parts;
  const auto newline = key.find('\n');
  // Without a newline this takes the whole key, since substr accepts npos as a length.
  const auto first = key.substr(0, newline);
  if (!first.empty()) parts.push_back(first);
  if (newline != std::string_view::npos && newline + 1 < key.size()) parts.push_back(key.substr(newline + 1));
  if (parts.empty()) {
    action.accountId.reset();
    action.mailboxPath.reset();
    return;
  }
  std::string_view digits = parts[0];
  // from_chars does not accept a leading plus sign, so "+7" is read as "7".
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The whole part must be a number that fits 64 bits, otherwise the account is cleared while the
  // path is still set below. The last test refuses "+-7", which would read as -7 once the plus is
  // gone. The check for empty digits comes first, so front is not called on empty text.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      (parts[0].front() == '+' && digits.front() == '-'))
    action.accountId.reset();
  else
    action.accountId = id;
  if (parts.size() > 1)
    action.mailboxPath = std::string(parts[1]);
  else
    action.mailboxPath.reset();
}

// Uses four spaces per level, so depth 2 gives eight. Negative depths are raised to 0 before the
// multiplication, because cast to size_t they would become huge lengths.
std::string indentedMailboxName(const std::string& name, int depth) {
  return std::string(static_cast<std::size_t>(std::max(depth, 0)) * 4, ' ') + name;
}

// MARK: Signatures

std::string newSignatureName(std::size_t count) { return "Signature " + std::to_string(count + 1); }

// Builds the signature from the first account that is not a demo, using displayName where fullName
// is empty. Name and address are escaped because they are placed between tags. With no such
// account the result is empty.
std::string starterSignatureHtml(const std::vector<quenvale::Account>& accounts) {
  for (const auto& account : accounts) {
    if (account.isDemo) continue;
    const auto& person = account.fullName.empty() ? account.displayName : account.fullName;
    return "<div><b>" + escaped(person) + "</b></div><div>" + escaped(account.email) + "</div>";
  }
  return "";
}

// The order of the tests matters: with a single account that is assigned, the text is "1 Account",
// not "All Accounts", and 0 of 0 asks to select. For three accounts, 2 gives "2 Accounts" and 3
// gives "All Accounts".
std::string signatureAccountsSummary(std::int64_t assigned, std::int64_t accounts) {
  if (assigned == 0) return "Select Accounts…";
  if (assigned == 1) return "1 Account";
  if (assigned == accounts) return "All Accounts";
  return std::to_string(assigned) + " Accounts";
}

// Returns the signature to save, or nullopt if there is nothing to save: the id is not stored, or
// the edit leaves the signature equal to the stored one. Fields other than name and html are
// carried over from the stored copy.
std::optional<quenvale::Signature> signatureUpdate(const std::vector<quenvale::Signature>& stored, std::int64_t id,
                                                   std::string_view name, std::string_view lastName,
                                                   std::string_view html) {
  auto found = std::find_if(stored.begin(), stored.end(), [&](const quenvale::Signature& s) { return s.id == id; });
  if (found == stored.end()) return std::nullopt;
  quenvale::Signature updated = *found;
  const auto trimmed = trimmedSpaces(name);
  // A name cleared by the user falls back to lastName, which is used as given; any other name is
  // saved without its outer spaces.
  updated.name = trimmed.empty() ? std::string(lastName) : trimmed;
  updated.html = std::string(html);
  if (updated == *found) return std::nullopt;
  return updated;
}

// MARK: Blocked senders

bool canBlock(std::string_view text) { return text.find('@') != std::string_view::npos; }

}  // namespace kestovar::settings
