#pragma once
// The assistant's row commands of the message list: summarise a row's message or draft a reply to
// it with the per-message assistant (whose answer shows under that message), or hand the message
// to an outside AI app. Each reads the stored message first and does nothing when that read fails
// or finds nothing.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/model/assistant/handoff_request.hpp"
#include "core/assistant/mail_assistant.hpp"
#include "core/model/message.hpp"

namespace kestovar {

class AppModel;

/// What the assistant's row commands reach beyond the model.
struct ListAssistantHooks {
  /// The per-message assistant (the one under the message).
  std::function<void(const quenvale::MailAssistant::Task&, const quenvale::Message&)> run;
  /// Hands a message to an outside AI app (the hand-off asks the user first).
  std::function<void(quenvale::MailAssistant::Handoff, AIApp, const quenvale::Message&)> handOff;
  /// Opens a message in a window of its own (by message id).
  std::function<void(std::int64_t)> openMessage;
};

/// "assistant-summarize", "assistant-draft-reply" and the four "handoff-" commands.
bool isListAssistantCommand(std::string_view command);
/// Whether the hooks serve the command: the per-message assistant's need `run`, the hand-offs
/// `handOff`.
bool listAssistantCommandAvailable(std::string_view command, const ListAssistantHooks& hooks);

/// Runs an assistant command for the list row `row` (its tag). `app` names the outside app of a
/// hand-off ("claude" or "chatGPT"). "assistant-" commands select the row (no change when it is
/// already the selection), open the message's window when the preview pane is off, then start
/// the task on the stored message.
asio::awaitable<void> runListAssistantCommand(std::weak_ptr<AppModel> model, std::string command, std::int64_t row,
                                              std::string app, ListAssistantHooks hooks);

}  // namespace kestovar
