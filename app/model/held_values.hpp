#pragma once
// Values of other parts of the application that the state object only holds and hands on: the
// per-message assistant's state, the turns of the assistant panel's chats, and the image shown in
// the image editor. The state object looks into none of them; their owners give them their
// content.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/assistant/mail_assistant.hpp"

namespace kestovar {

/// The per-message assistant's state (what it was asked about a message and what it answered):
/// working (`isWorking`, the answer growing in `text`), finished, a failure (`error`, with
/// `opensSettings` when the AI settings fix it) or a request for consent to send the message to
/// the provider named in `consentFor`.
struct AssistantState {
  std::int64_t messageId = 0;
  quenvale::MailAssistant::Task task;
  std::string text;
  bool isWorking = false;
  std::optional<std::string> error;
  /// Who answers: the engine's name, with the stand-by notice when another engine answers.
  std::string writtenBy;
  bool opensSettings = false;
  std::optional<std::string> consentFor;
  bool operator==(const AssistantState&) const = default;
};

/// One turn of a chat of the assistant panel.
struct AITurn {
  bool operator==(const AITurn&) const = default;
};

/// An image attachment opened in the image editor.
struct EditedAttachment {
  /// The image file.
  std::filesystem::path url;
  bool operator==(const EditedAttachment&) const = default;
};

}  // namespace kestovar
