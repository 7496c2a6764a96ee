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

#include "app/model/assistant/chat_assistant_state.hpp"
#include "app/model/assistant/panel_records.hpp"

namespace kestovar {

/// An image attachment opened in the image editor.
struct EditedAttachment {
  /// The image file.
  std::filesystem::path url;
  bool operator==(const EditedAttachment&) const = default;
};

}  // namespace kestovar
