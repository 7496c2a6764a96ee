#include "core/rules/classification.hpp"

#include <array>
#include <utility>

namespace quenvale {
namespace {

constexpr std::array<std::pair<MailCategory, std::string_view>, 4> categoryTexts{{
    {MailCategory::primary, "primary"},
    {MailCategory::transactions, "transactions"},
    {MailCategory::updates, "updates"},
    {MailCategory::promotions, "promotions"},
}};
constexpr std::array<std::pair<MailPriority, std::string_view>, 3> priorityTexts{{
    {MailPriority::important, "important"},
    {MailPriority::normal, "normal"},
    {MailPriority::low, "low"},
}};
constexpr std::array<std::pair<Classification::Source, std::string_view>, 4> sourceTexts{{
    {Classification::Source::rules, "rules"},
    {Classification::Source::model, "model"},
    {Classification::Source::user, "user"},
    {Classification::Source::api, "api"},
}};

template <typename Enum, std::size_t N>
std::string_view textOf(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value) {
  for (const auto& [item, text] : table) {
    if (item == value) return text;
  }
  return {};
}

template <typename Enum, std::size_t N>
std::optional<Enum> caseOf(const std::array<std::pair<Enum, std::string_view>, N>& table, std::string_view text) {
  for (const auto& [item, itemText] : table) {
    if (itemText == text) return item;
  }
  return std::nullopt;
}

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
  nlohmann::ordered_json object{{"category", rawValue(c.category)},
                                {"priority", rawValue(c.priority)},
                                {"reason", c.reason},
                                {"source", rawValue(c.source)},
                                {"isUncertain", c.isUncertain}};
  return object.dump();
}

std::optional<Classification> decodeClassification(std::string_view json) {
  const nlohmann::json object = nlohmann::json::parse(json, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto category = mailCategoryFromRawValue(text("category").value_or(""));
  const auto priority = mailPriorityFromRawValue(text("priority").value_or(""));
  const auto source = classificationSourceFromRawValue(text("source").value_or(""));
  const auto reason = text("reason");
  const auto uncertain = object.find("isUncertain");
  if (!category || !priority || !source || !reason || uncertain == object.end() || !uncertain->is_boolean()) {
    return std::nullopt;
  }
  return Classification{*category, *priority, *reason, *source, uncertain->get<bool>()};
}

}  // namespace quenvale
