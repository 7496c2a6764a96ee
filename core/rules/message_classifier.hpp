#pragma once
// The rule-based classifier: a category, a priority and a reason for one inbox message from its
// sender, subject, the start of its text and a few facts about the sender. Results the rules
// are not sure of are marked uncertain, for the on-device model to look at later.

#include <cstdint>
#include <optional>
#include <string>

#include "core/rules/classification.hpp"

namespace quenvale {

/// What the classifier looks at for one message (the store gathers it).
struct ClassifierInput {
  std::string fromAddress;  ///< lower case
  std::optional<std::string> fromName;
  std::string subject;
  /// The body text, or the preview snippet when no body is stored.
  std::string text;
  bool isNewsletter = false;
  bool hasAttachments = false;
  /// The user has sent mail to this address.
  bool isKnownContact = false;
  /// Some message from this address has been answered.
  bool hasReplied = false;
  /// Locations holding mail from this address, and how many of them are seen.
  std::int64_t senderMessages = 0;
  std::int64_t senderOpened = 0;
  /// No Cc, and the one To recipient is the account's own address.
  bool isDirect = false;

  bool operator==(const ClassifierInput&) const = default;
};

struct MessageClassifier {
  /// The version of the rule set; stored results of older versions are cleared and made again.
  static constexpr int version = 5;

  /// Always of source `rules`; pure and deterministic.
  static Classification classify(const ClassifierInput& input);
};

}  // namespace quenvale
