/*
 * Translates the classification enumerations to their raw texts and back, and writes and reads a
 * whole Classification as JSON. Both directions go through the same three tables, so a text
 * written for a case is read as that case again. The JSON functions use these translations instead
 * of numbers, which keeps the encoded form independent of the order of the enumerators.
 */
#include "core/rules/classification.hpp"

#include "core/rules/raw_value_table.hpp"

namespace quenvale {
namespace {

// The store keeps these texts, so changing one leaves existing rows that no longer name a case. A
// new enumerator needs a row here and a larger table size.
constexpr rawvalue::Table<MailCategory, 4> categoryTexts{{
    {MailCategory::primary, "primary"},
    {MailCategory::transactions, "transactions"},
    {MailCategory::updates, "updates"},
    {MailCategory::promotions, "promotions"},
}};
constexpr rawvalue::Table<MailPriority, 3> priorityTexts{{
    {MailPriority::important, "important"},
    {MailPriority::normal, "normal"},
    {MailPriority::low, "low"},
}};
constexpr rawvalue::Table<Classification::Source, 4> sourceTexts{{
    {Classification::Source::rules, "rules"},
    {Classification::Source::model, "model"},
    {Classification::Source::user, "user"},
    {Classification::Source::api, "api"},
}};

using rawvalue::caseOf;
using rawvalue::textOf;

}  // namespace

std::string_view rawValue(MailCategory category) { return textOf(categoryTexts, category); }
std::string_view rawValue(MailPriority priority) { return textOf(priorityTexts, priority); }
std::string_view rawValue(Classification::Source source) { return textOf(sourceTexts, source); }

std::optional<MailCategory> mailCategoryFromRawValue(std::string_view text) { return caseOf(categoryTexts, text); }
std::optional<MailPriority> mailPriorityFromRawValue(std::string_view text) { return caseOf(priorityTexts, text); }
std::optional<Classification::Source> classificationSourceFromRawValue(std::string_view text) {
  return caseOf(sourceTexts, text);
}

}  // namespace quenvale

#include <nlohmann/json.hpp>

namespace quenvale {

std::string encodeClassification(const Classification& c) {
  // ordered_json keeps the keys in the order of insertion, where the plain json type would sort
  // them.
  nlohmann::ordered_json object{{"category", rawValue(c.category)},
                                {"priority", rawValue(c.priority)},
                                {"reason", c.reason},
                                {"source", rawValue(c.source)},
                                {"isUncertain", c.isUncertain}};
  // dump throws when a string is not valid UTF-8, so `reason` has to be valid before it gets here.
  return object.dump();
}

std::optional<Classification> decodeClassification(std::string_view json) {
  // With exceptions turned off, malformed text gives a discarded value. That is not an object, so
  // the next line refuses it together with arrays and plain values.
  const nlohmann::json object = nlohmann::json::parse(json, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // A missing or non-string value is looked up as an empty text, which no table holds, so it ends
  // up like an unknown one: "urgent" as priority gives nothing.
  const auto category = mailCategoryFromRawValue(text("category").value_or(""));
  const auto priority = mailPriorityFromRawValue(text("priority").value_or(""));
  const auto source = classificationSourceFromRawValue(text("source").value_or(""));
  // Stays optional so that an empty reason is accepted and only a missing or non-string one is
  // refused.
  const auto reason = text("reason");
  const auto uncertain = object.find("isUncertain");
  if (!category || !priority || !source || !reason || uncertain == object.end() || !uncertain->is_boolean()) {
    return std::nullopt;
  }
  return Classification{*category, *priority, *reason, *source, uncertain->get<bool>()};
}

}  // namespace quenvale
