#pragma once
// Classification of a message into a category and a priority, and who made it. The raw texts
// are what the store keeps in `classification.category`, `classification.priority`,
// `classification.model` and `senderRule.category`, and what list and count queries bind.

#include <optional>
#include <string>
#include <string_view>

namespace quenvale {

enum class MailCategory { primary, transactions, updates, promotions };
enum class MailPriority { important, normal, low };

std::string_view rawValue(MailCategory category);
std::string_view rawValue(MailPriority priority);
/// The case whose raw text equals `text` exactly, or nothing.
std::optional<MailCategory> mailCategoryFromRawValue(std::string_view text);
std::optional<MailPriority> mailPriorityFromRawValue(std::string_view text);

struct Classification {
  /// Who made a classification; stored in the column `model`.
  enum class Source { rules, model, user, api };

  MailCategory category;
  MailPriority priority;
  std::string reason;
  Source source;
  bool isUncertain;

  bool operator==(const Classification&) const = default;
};

std::string_view rawValue(Classification::Source source);
std::optional<Classification::Source> classificationSourceFromRawValue(std::string_view text);

/// The JSON object {"category", "priority", "reason", "source", "isUncertain"} with the raw
/// texts of the enumerations.
std::string encodeClassification(const Classification& classification);
/// Nothing when a key is missing, a value has the wrong type or a text names no case.
std::optional<Classification> decodeClassification(std::string_view json);

}  // namespace quenvale
