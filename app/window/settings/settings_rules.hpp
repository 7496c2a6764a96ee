#pragma once
// What the settings window decides without a display: its pages, the stored settings each page
// binds with their defaults and choices, the highlight colour's text, the rules list and the rule
// editor's edits, the signature list's texts and saves, and the blocked senders' entry rule.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/model_types.hpp"
#include "app/model/start/settings.hpp"
#include "core/model/account.hpp"
#include "core/rules/mail_rule.hpp"
#include "core/store/signature.hpp"

namespace kestovar::settings {

// MARK: Pages

struct SettingsPage {
  std::string_view tag;    ///< what "settingsTab" holds while the page is shown
  std::string_view title;  ///< English; shown localised
  std::string_view icon;   ///< Adwaita symbolic icon
};

/// The ten pages, in the order the window lists them.
const std::vector<SettingsPage>& settingsPages();
/// The page to show for the stored "settingsTab": its own when it names one, else "general".
std::string_view shownPage(const Settings& settings);
inline constexpr std::string_view settingsTabKey = "settingsTab";

// MARK: Stored settings bound to rows

struct SettingChoice {
  std::string label;  ///< English; shown localised unless `verbatim`
  SettingValue value;
  bool verbatim = false;
};

struct SettingRow {
  enum class Kind { toggle, choice, caption };
  Kind kind = Kind::toggle;
  std::string key;
  std::string title;  ///< the control's label, or the caption's text
  SettingValue fallback;
  std::vector<SettingChoice> choices;
  /// Changing it runs the list's request again (search places, related messages).
  bool reloadsList = false;
};

struct SettingGroup {
  std::string title;  ///< empty: a group without header
  std::vector<SettingRow> rows;
  std::string footer;
};

/// The General page's groups (the login toggle is drawn apart: it is not a stored setting).
std::vector<SettingGroup> generalGroups();
/// The Viewing page's groups; `applied` is the mark-read mode the model applies now, the default
/// shown while "markReadMode" is absent. "Organize by conversation" and the highlight colour are
/// drawn apart (the model's property and the colour button).
std::vector<SettingGroup> viewingGroups(MarkReadMode applied);
/// The stored text of a mark-read mode.
std::string_view markReadModeValue(MarkReadMode mode);

/// Font families offered by the Fonts page: those of `wanted` that are installed, then the
/// desktop's own face (`desktop`, e.g. GNOME's monospace font) when it is not among them.
/// "System" always stays (the desktop's interface font).
std::vector<std::string> offeredFamilies(const std::vector<std::string>& wanted,
                                         const std::vector<std::string>& installed, const std::string& desktop);
/// The family a font setting shows and the reader draws with: the stored one, else `fallback`
/// when it is installed (or is "System"), else the desktop's face.
std::string shownFamily(const Settings& settings, std::string_view key, std::string_view fallback,
                        const std::vector<std::string>& installed, const std::string& desktop);
std::vector<SettingGroup> fontGroups(const std::vector<std::string>& messageFamilies,
                                     const std::vector<std::string>& fixedFamilies);
inline const std::vector<std::string> messageFamiliesWanted = {"System",   "Helvetica",       "Helvetica Neue",
                                                               "Arial",    "Avenir Next",     "Georgia",
                                                               "Palatino", "Times New Roman", "Verdana"};
inline const std::vector<std::string> fixedFamiliesWanted = {"Menlo", "SF Mono", "Monaco", "Courier New"};
/// The quote colour levels' keys, as the reader reads them.
inline const std::vector<std::string> quoteColorKeys = {"quoteColor1", "quoteColor2", "quoteColor3"};
inline const std::vector<std::string> quoteColorDefaults = {"purple", "teal", "green"};

/// Whether a toggle row shows on: a stored Boolean as stored; a stored value of another kind as
/// the settings' Boolean accessor reads it; absent: the row's default.
bool shownToggle(const Settings& settings, const SettingRow& row);
/// Which choice a choice row shows: the one equal to the stored value (numbers compared as
/// numbers, so 14 and 14.0 agree), or to the default while absent; none for a stored value that
/// is no choice.
std::optional<std::size_t> shownChoice(const Settings& settings, const SettingRow& row);

// MARK: Colours

struct RGB {
  double red = 0, green = 0, blue = 0;
  bool operator==(const RGB&) const = default;
};
/// The stored colour text read as a colour: leading and trailing "#" dropped, the rest a
/// hexadecimal number whose three low bytes are red, green and blue; anything else #3478F6.
RGB readHexColor(std::string_view text);
/// "#RRGGBB" of a picked colour, each component clamped to 0..1, times 255, cut toward zero.
std::string hexColorText(const RGB& color);
inline constexpr std::string_view highlightColorKey = "highlightRelatedColor";
inline constexpr std::string_view highlightColorDefault = "#D9E6FA";

// MARK: Accounts

/// "imap.example.com:993".
std::string serverText(const quenvale::Account& account);
/// Whether a calendar's tick is on: while its own id is in neither hidden set, as its events
/// are shown. (Hiding the account puts each of its calendars in both, so they go unticked then;
/// a calendar the account gained after it was hidden is shown, and ticked.)
bool calendarTicked(const std::string& calendarId, const std::set<std::string>& sidebarHidden,
                    const std::set<std::string>& hiddenCalendars);

// MARK: Rules list and editor

struct RuleFieldLabel {
  quenvale::RuleCondition::Field field;
  std::string_view title;
};
struct ComparisonLabel {
  quenvale::RuleCondition::Comparison comparison;
  std::string_view title;
};
struct ActionKindLabel {
  quenvale::RuleAction::Kind kind;
  std::string_view title;
};
/// In picker order; the editor puts a divider before "Account" and before "Stop Evaluating Rules".
const std::vector<RuleFieldLabel>& conditionFields();
const std::vector<ComparisonLabel>& comparisons();
const std::vector<ActionKindLabel>& actionKinds();

/// The rule "Add Rule" proposes: "Rule N" (N = count + 1), From contains "", and a Move Message
/// action on the first real account (none with only the demo account).
quenvale::MailRule newRule(std::size_t count, const std::vector<quenvale::Account>& accounts);
quenvale::RuleCondition newCondition();
/// A new action added with "plus": Mark as Read.
quenvale::RuleAction newAction();

/// The list with a copy of the rule `id` (a new id, the name followed by " Copy") right after
/// it, and the copy's id; nothing when no rule has that id.
std::optional<std::pair<std::vector<quenvale::MailRule>, std::string>> duplicated(
    const std::vector<quenvale::MailRule>& rules, const std::string& id);
std::vector<quenvale::MailRule> removed(const std::vector<quenvale::MailRule>& rules, const std::string& id);
/// The list with the first rule `id` switched on or off; nothing when no rule has that id.
std::optional<std::vector<quenvale::MailRule>> withActive(const std::vector<quenvale::MailRule>& rules,
                                                          const std::string& id, bool active);
/// The rules at `from` moved before the rule at `to` (counted before the move; the count of rules
/// for the end), keeping their order.
std::vector<quenvale::MailRule> moved(const std::vector<quenvale::MailRule>& rules, std::vector<std::size_t> from,
                                      std::size_t to);
/// The edited rule in place of the first with its id, else at the end.
std::vector<quenvale::MailRule> savedEdit(const std::vector<quenvale::MailRule>& rules, const quenvale::MailRule& rule);

/// OK is offered only for a valid rule: every text condition has a value that is not only spaces
/// and tabs, every account condition an account, every move a mailbox.
bool isValid(const quenvale::MailRule& rule);
/// The rule OK hands on: a name of only spaces and tabs becomes "Rule"; any other name stays as typed.
quenvale::MailRule finished(quenvale::MailRule rule);

void addConditionAfter(quenvale::MailRule& rule, const std::string& id);
void removeCondition(quenvale::MailRule& rule, const std::string& id);
void addActionAfter(quenvale::MailRule& rule, const std::string& id);
void removeAction(quenvale::MailRule& rule, const std::string& id);

/// The mailbox picker's key of an action: "" without a mailbox, else the account id (0 when
/// none), a line feed and the path.
std::string mailboxKey(const quenvale::RuleAction& action);
/// Sets the action's account and mailbox from a key ("" clears both).
void setMailboxKey(quenvale::RuleAction& action, std::string_view key);
/// A mailbox's title in the picker: four spaces per level of depth, then its name.
std::string indentedMailboxName(const std::string& name, int depth);

// MARK: Signatures

/// "Signature N", N = count + 1 (English; localised by the caller).
std::string newSignatureName(std::size_t count);
/// "<div><b>name</b></div><div>email</div>" of the first real account (its full name, else its
/// description), both escaped; empty with no real account.
std::string starterSignatureHtml(const std::vector<quenvale::Account>& accounts);
/// The accounts button's text: "Select Accounts…", "1 Account", "All Accounts" or "N Accounts".
std::string signatureAccountsSummary(std::int64_t assigned, std::int64_t accounts);
/// The record to store for an edit of the signature `id`: the name trimmed (an empty one keeps
/// `lastName`), the HTML as given; nothing when the signature is gone or nothing changed.
std::optional<quenvale::Signature> signatureUpdate(const std::vector<quenvale::Signature>& stored, std::int64_t id,
                                                   std::string_view name, std::string_view lastName,
                                                   std::string_view html);

// MARK: Blocked senders

/// "Block" and Return act only on a text holding "@".
bool canBlock(std::string_view text);

/// Spaces and tabs (and other space separators) trimmed at both ends; line breaks stay.
std::string trimmedSpaces(std::string_view text);

}  // namespace kestovar::settings
