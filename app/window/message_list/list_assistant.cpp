// The message list's assistant commands.
#include "app/window/message_list/list_assistant.hpp"

#include <optional>

#include "app/model/app_model.hpp"
#include "app/model/off_main.hpp"

namespace kestovar {

namespace {

using quenvale::MailAssistant;

// Turns command names into the assistant's own types and runs them on a list row's stored message.
// This table and listAssistantTask() share no name, so a command is a hand-off, a task or neither,
// and the other functions here decide by asking both. A new command needs a line in one table
// only.
std::optional<MailAssistant::Handoff> listHandoffKind(std::string_view command) {
  if (command == "handoff-summarize") return MailAssistant::Handoff::summarize;
  if (command == "handoff-reply") return MailAssistant::Handoff::draftReply;
  if (command == "handoff-related") return MailAssistant::Handoff::related;
  if (command == "handoff-schedule") return MailAssistant::Handoff::schedule;
  return std::nullopt;
}

std::optional<MailAssistant::Task> listAssistantTask(std::string_view command) {
  if (command == "assistant-summarize") return MailAssistant::Task{MailAssistant::Summarize{}};
  if (command == "assistant-draft-reply") return MailAssistant::Task{MailAssistant::DraftReply{}};
  return std::nullopt;
}

}  // namespace

bool isListAssistantCommand(std::string_view command) {
  return listAssistantTask(command).has_value() || listHandoffKind(command).has_value();
}

bool listAssistantCommandAvailable(std::string_view command, const ListAssistantHooks& hooks) {
  if (listAssistantTask(command)) return static_cast<bool>(hooks.run);
  if (listHandoffKind(command)) return static_cast<bool>(hooks.handOff);
  return false;
}

// The parameters are taken by value because the coroutine goes on after its caller has returned.
asio::awaitable<void> runListAssistantCommand(std::weak_ptr<AppModel> weak, std::string command, std::int64_t row,
                                              std::string app, ListAssistantHooks hooks) {
  const auto task = listAssistantTask(command);
  const auto kind = listHandoffKind(command);
  if ((task && !hooks.run) || (kind && !hooks.handOff) || (!task && !kind)) co_return;
  auto model = weak.lock();
  if (!model) co_return;
  const auto summary = model->summary(row);
  if (!summary) co_return;
  const std::int64_t messageId = summary->messageId;
  const auto background = model->environment().background;
  std::function<std::optional<quenvale::Message>()> read = [db = model->db(),
                                                            messageId]() -> std::optional<quenvale::Message> {
    try {
      return db->message(messageId);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  // The model is let go during the read, so a slow read does not keep it alive; it is locked again
  // afterwards and may be gone by then.
  model.reset();
  const auto message = co_await runOffMain(background, std::move(read));
  model = weak.lock();
  if (!model || !message) co_return;
  if (kind) {
    // Any name other than exactly "chatGPT" gives AIApp::claude, an empty one included.
    hooks.handOff(*kind, app == "chatGPT" ? AIApp::chatGPT : AIApp::claude, *message);
    co_return;
  }
  // Reached only for tasks, and only after a successful read, so a failed one leaves the selection
  // alone. The task starts last, once the row is selected and any window has been asked for.
  if (model->selectedMessageId.peek() != row) model->selectedMessageId = row;
  if (!AppModel::showPreviewPane(model->settings()) && hooks.openMessage) hooks.openMessage(messageId);
  hooks.run(*task, *message);
}

}  // namespace kestovar
