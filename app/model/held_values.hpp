#pragma once
// Values of other parts of the application that the state object only holds and hands on: the
// per-message assistant's state, the turns of the assistant panel's chats, and the image shown in
// the image editor. The state object looks into none of them; their owners give them their
// content.

#include <filesystem>

namespace kestovar {

/// The per-message assistant's state (what it was asked about a message and what it answered).
struct AssistantState {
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
