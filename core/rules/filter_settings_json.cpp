/*
 * Turns rules, junk settings, blocked senders and plain string lists into JSON text and back.
 * Writing builds a JSON value member by member and hands it to storeJsonText. Reading goes through
 * decodeDocument, which parses the text and runs a decoder made of small typed helpers; a helper
 * that meets something it cannot accept throws Unreadable, and decodeDocument turns that into an
 * empty result. The decoders therefore need no error checks of their own and can't hand out a
 * half-filled value. The member names and enumeration texts are the stored format, so the writing
 * and reading sides must change together.
 */
#include "core/rules/filter_settings_json.hpp"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/rules/uuid_text.hpp"
#include "core/support/store_json.hpp"

namespace quenvale {
namespace {

using nlohmann::json;

/// Ends the decoding of a document that does not have the expected form.
struct Unreadable {};

// Gives null both for a missing member and for one holding JSON null, so callers treat the two
// alike. A value that is not an object throws instead, which is how a rule list such as [1] is
// refused. The pointer leads into the parsed document and is good only as long as that document
// lives.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) throw Unreadable{};
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Returns a reference into the document, not a copy, so nested lists can be walked in place.
const json& required(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr) throw Unreadable{};
  return *value;
}

bool boolean(const json& value) {
  if (!value.is_boolean()) throw Unreadable{};
  return value.get<bool>();
}

std::string text(const json& value) {
  if (!value.is_string()) throw Unreadable{};
  return value.get<std::string>();
}

// The parser stores a number without a minus sign as unsigned, so that form is tested first and
// checked against the signed range: 9223372036854775807 passes, 9223372036854775808 throws instead
// of wrapping to a negative number. The order matters, because is_number_integer is also true for
// unsigned values. Fractional forms such as 4.0 are floating point to the parser and throw as
// well.
std::int64_t integer(const json& value) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw Unreadable{};
    return static_cast<std::int64_t>(n);
  }
  if (!value.is_number_integer()) throw Unreadable{};
  return value.get<std::int64_t>();
}

// Keeps the canonical text rather than the text read, so ids that differ only in letter case
// compare equal after decoding.
std::string uuid(const json& value) {
  auto canonical = canonicalUUIDText(text(value));
  if (!canonical) throw Unreadable{};
  return *canonical;
}

// Bridges the lookups that return an empty optional for a raw value they don't know to the
// Unreadable path, so an unknown enumeration text can't slip through as a default case.
template <typename T>
T known(std::optional<T> value) {
  if (!value) throw Unreadable{};
  return *value;
}

// Absence is the only thing forgiven here: a member that is present with the wrong type, such as
// "accountId": "7", still throws and makes the document unreadable.
std::optional<std::int64_t> optionalInteger(const json& object, const char* key) {
  if (const json* value = member(object, key)) return integer(*value);
  return std::nullopt;
}

std::optional<std::string> optionalText(const json& object, const char* key) {
  if (const json* value = member(object, key)) return text(*value);
  return std::nullopt;
}

// Passes its argument through by reference, so a loop over the result runs over the document's own
// elements.
const json& array(const json& value) {
  if (!value.is_array()) throw Unreadable{};
  return value;
}

template <typename T, typename Decode>
std::optional<T> decodeDocument(std::string_view text, Decode decode) {
  // The third argument switches off the parser's exceptions; malformed text comes back as a
  // discarded value, which must be tested before a decoder touches it.
  json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  // Catches Unreadable alone. Any other exception, such as a failed allocation, goes on to the
  // caller and is not mistaken for a bad document.
  try {
    return decode(document);
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

json encodeCondition(const RuleCondition& c) {
  json object = {
      {"id", c.id}, {"field", rawValue(c.field)}, {"comparison", rawValue(c.comparison)}, {"value", c.value}};
  // The optionals are added after the fixed members because an empty one must leave no trace in
  // the text.
  if (c.accountId) object["accountId"] = *c.accountId;
  if (c.accountSyncId) object["accountSyncId"] = *c.accountSyncId;
  return object;
}

json encodeAction(const RuleAction& a) {
  json object = {{"id", a.id}, {"kind", rawValue(a.kind)}};
  if (a.accountId) object["accountId"] = *a.accountId;
  if (a.accountSyncId) object["accountSyncId"] = *a.accountSyncId;
  if (a.mailboxPath) object["mailboxPath"] = *a.mailboxPath;
  if (a.flagColor) object["flagColor"] = rawValue(*a.flagColor);
  return object;
}

RuleCondition decodeCondition(const json& object) {
  RuleCondition c;
  c.id = uuid(required(object, "id"));
  c.field = known(ruleConditionFieldFromRawValue(text(required(object, "field"))));
  c.comparison = known(ruleConditionComparisonFromRawValue(text(required(object, "comparison"))));
  c.value = text(required(object, "value"));
  c.accountId = optionalInteger(object, "accountId");
  c.accountSyncId = optionalText(object, "accountSyncId");
  return c;
}

RuleAction decodeAction(const json& object) {
  RuleAction a;
  a.id = uuid(required(object, "id"));
  a.kind = known(ruleActionKindFromRawValue(text(required(object, "kind"))));
  a.accountId = optionalInteger(object, "accountId");
  a.accountSyncId = optionalText(object, "accountSyncId");
  a.mailboxPath = optionalText(object, "mailboxPath");
  // The condition tests whether the member is present, not its value, so a colour stored as 0 is
  // still looked up. A number that stands for no colour throws, while an absent member leaves
  // flagColor empty.
  if (auto colour = optionalInteger(object, "flagColor")) {
    a.flagColor = known(flagColorFromRawValue(*colour));
  }
  return a;
}

MailRule decodeRule(const json& object) {
  MailRule rule;
  rule.id = uuid(required(object, "id"));
  rule.name = text(required(object, "name"));
  rule.isActive = boolean(required(object, "isActive"));
  rule.matchesAll = boolean(required(object, "matchesAll"));
  // One bad condition or action throws out of the loop and through decodeRule, so a rule is not
  // kept with a part missing, which could make it match more messages than the user asked for.
  for (const json& item : array(required(object, "conditions"))) rule.conditions.push_back(decodeCondition(item));
  for (const json& item : array(required(object, "actions"))) rule.actions.push_back(decodeAction(item));
  return rule;
}

}  // namespace

std::string encodeMailRules(const std::vector<MailRule>& rules) {
  // Starts as an explicit array, because a default json value is null: with no rules the text must
  // be an empty array, since decodeMailRules refuses null. The conditions and actions lists below
  // need the same start.
  json list = json::array();
  for (const MailRule& rule : rules) {
    json conditions = json::array();
    for (const auto& c : rule.conditions) conditions.push_back(encodeCondition(c));
    json actions = json::array();
    for (const auto& a : rule.actions) actions.push_back(encodeAction(a));
    list.push_back({{"id", rule.id},
                    {"name", rule.name},
                    {"isActive", rule.isActive},
                    {"matchesAll", rule.matchesAll},
                    {"conditions", std::move(conditions)},
                    {"actions", std::move(actions)}});
  }
  return storeJsonText(list);
}

std::optional<std::vector<MailRule>> decodeMailRules(std::string_view text) {
  return decodeDocument<std::vector<MailRule>>(text, [](const json& document) {
    std::vector<MailRule> rules;
    for (const json& item : array(document)) rules.push_back(decodeRule(item));
    return rules;
  });
}

std::string encodeJunkSettings(const JunkSettings& s) {
  return storeJsonText({{"isEnabled", s.isEnabled},
                        {"arrival", rawValue(s.arrival)},
                        {"exemptContacts", s.exemptContacts},
                        {"exemptPreviousRecipients", s.exemptPreviousRecipients},
                        {"exemptFullName", s.exemptFullName},
                        {"trustHeaders", s.trustHeaders},
                        {"filterBeforeRules", s.filterBeforeRules}});
}

// Each member is required, so the defaults in JunkSettings don't fill gaps: a document lacking one
// flag gives no settings rather than a mix of stored and default values.
std::optional<JunkSettings> decodeJunkSettings(std::string_view text) {
  return decodeDocument<JunkSettings>(text, [](const json& object) {
    JunkSettings s;
    s.isEnabled = boolean(required(object, "isEnabled"));
    // The parameter named text hides the helper of that name even inside the lambda, so the helper
    // has to be called by its qualified name here and in the decoders below.
    s.arrival = known(junkArrivalFromRawValue(quenvale::text(required(object, "arrival"))));
    s.exemptContacts = boolean(required(object, "exemptContacts"));
    s.exemptPreviousRecipients = boolean(required(object, "exemptPreviousRecipients"));
    s.exemptFullName = boolean(required(object, "exemptFullName"));
    s.trustHeaders = boolean(required(object, "trustHeaders"));
    s.filterBeforeRules = boolean(required(object, "filterBeforeRules"));
    return s;
  });
}

std::string encodeBlockedSettings(const BlockedSettings& s) {
  return storeJsonText({{"isEnabled", s.isEnabled}, {"arrival", rawValue(s.arrival)}, {"senders", s.senders}});
}

std::optional<BlockedSettings> decodeBlockedSettings(std::string_view text) {
  return decodeDocument<BlockedSettings>(text, [](const json& object) {
    BlockedSettings s;
    s.isEnabled = boolean(required(object, "isEnabled"));
    s.arrival = known(blockedArrivalFromRawValue(quenvale::text(required(object, "arrival"))));
    // Entries are taken as written, without lower-casing or trimming; BlockedSettings::blocks does
    // both when it compares.
    for (const json& sender : array(required(object, "senders"))) s.senders.push_back(quenvale::text(sender));
    return s;
  });
}

std::string encodeStringArray(const std::vector<std::string>& values) { return storeJsonText(json(values)); }

std::optional<std::vector<std::string>> decodeStringArray(std::string_view text) {
  // An empty array decodes to an empty list, which callers can tell apart from the empty optional
  // of an unreadable document.
  return decodeDocument<std::vector<std::string>>(text, [](const json& document) {
    std::vector<std::string> values;
    for (const json& item : array(document)) values.push_back(quenvale::text(item));
    return values;
  });
}

}  // namespace quenvale
