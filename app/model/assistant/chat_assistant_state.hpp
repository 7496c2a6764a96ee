#pragma once
// The one state of the per-message assistant: what it was asked about which message, the answer
// so far, and whether it works, failed, waits for the engine's set-up or for the user's consent.
// The assistant under a message draws it; the per-message tasks write it.

#include <cstdint>
#include <optional>
#include <string>

#include "core/assistant/mail_assistant.hpp"

namespace kestovar {

struct AssistantState {
  std::int64_t messageId = 0;
  quenvale::MailAssistant::Task task = quenvale::MailAssistant::Summarize{};
  /// The answer so far, replaced as a whole as more arrives.
  std::string text;
  bool isWorking = false;
  std::optional<std::string> error;
  /// The engine's label, and the stand-by notice when another engine answers in its place.
  std::string writtenBy;
  /// The failure is mended in the AI settings: the panel offers to open them.
  bool opensSettings = false;
  /// The provider the user has not yet agreed to send mail to.
  std::optional<std::string> consentFor;

  bool operator==(const AssistantState&) const = default;

  /// The heading of the assistant's panel: "Summary", "Reply draft", the question as typed, or
  /// "Translation · " and the target language's name in the user's language.
  std::string title() const;
};

}  // namespace kestovar
