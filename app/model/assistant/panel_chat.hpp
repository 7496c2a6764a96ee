#pragma once
// The assistant panel's chats: questions asked about the open message or the whole mailbox,
// answers streamed in from the chosen engine, tool calls shown as steps, and every changing call
// held on an approval card until the user decides.
//
// ChatPanel works on the state object's fields (aiChats, aiWork, aiApprovalWaiters) on the main
// thread. The model's answer is read on the chat executor (the network work of the chat layer);
// each piece comes back to the main thread as a change of the answer turn's text, and each tool
// call is carried out on the main thread, where it may wait for the user.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/model/assistant/chat_context.hpp"
#include "app/model/assistant/panel_records.hpp"
#include "app/model/main_task.hpp"
#include "core/ai/ai_chat.hpp"
#include "core/model/message.hpp"

namespace mailapi {
class PanelTools;
}  // namespace mailapi

namespace kestovar {

class AppModel;
class Settings;

/// The engine the panel answers with, and the short note when it stands in for the chosen one.
struct PanelEngine {
  quenvale::AIEngine engine;
  std::optional<std::string> note;
};

/// No engine can answer: the text tells the user what to set up.
class PanelSetupNeeded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The tools the panel's model may call.
class ChatToolLayer {
 public:
  virtual ~ChatToolLayer() = default;
  virtual std::vector<quenvale::AITool> tools() const = 0;
  virtual std::string title(const std::string& name) const = 0;
  virtual std::string detail(const std::string& name, const std::string& arguments) const = 0;
  /// Whether the call would change something and must wait for the user.
  virtual bool needsApproval(const std::string& name, const std::string& arguments) const = 0;
  /// The lines of a message to be sent as it will be sent; throws when it cannot be built.
  virtual asio::awaitable<std::vector<AIApproval::Line>> sendPreview(std::string arguments) const = 0;
  /// What the ids of a changing call name (each email's sender, subject and date, an event's
  /// title and time), by argument, in place of the bare ids; none by default.
  virtual asio::awaitable<std::vector<std::pair<std::string, AIApproval::Line>>> targets(
      std::string /*name*/, std::string /*arguments*/) const {
    co_return std::vector<std::pair<std::string, AIApproval::Line>>{};
  }
  virtual asio::awaitable<quenvale::AIToolResult> run(std::string name, std::string arguments) const = 0;
};

/// The application's tools (mailapi::PanelTools) as the panel's tool layer; their work runs on
/// `executor`, off the main thread.
std::shared_ptr<ChatToolLayer> panelToolLayer(std::shared_ptr<mailapi::PanelTools> tools,
                                              asio::any_io_executor executor);

/// What the panel needs besides the state object.
struct ChatPanelServices {
  /// The engine for the panel (and reply drafting); throws PanelSetupNeeded.
  std::function<PanelEngine()> resolveEngine;
  /// The provider whose consent is still missing for this engine (with the tools, when offered).
  std::function<std::optional<std::string>(const quenvale::AIEngine&, bool tools)> consentNeeded;
  /// Records the user's consent for a provider (and its tools).
  std::function<void(const std::string& provider, bool tools)> grantConsent;
  /// Opens the engine choice (the AI settings).
  std::function<void()> openEngineChoice;
  std::shared_ptr<ChatToolLayer> tools;
  chat::BodyLoader loadBody;
  std::shared_ptr<const quenvale::AISession> session;
  /// Where the chat layer's network work runs (an io_context or thread pool; a strand is made).
  asio::any_io_executor chatExecutor;
  /// Now, for the prompt's date; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> now;
  /// The user's languages, most wanted first; the session's when empty.
  std::function<std::vector<std::string>()> preferredLanguages;
};

/// What the panel's empty state says about the engine.
struct PanelEngineStatus {
  bool toolsOffered = false;
  /// "Answers come from …": the engine's label, or the stored choice's title when none is usable.
  std::string source;
  /// No engine can answer: the set-up text, and the panel offers the engine choice.
  std::optional<std::string> setupNeeded;
};

class ChatPanel : public std::enable_shared_from_this<ChatPanel> {
 public:
  ChatPanel(AppModel& model, ChatPanelServices services);

  /// The texts that go back to the model when a call was not carried out.
  static constexpr const char* stoppedText = "Stopped.";
  static constexpr const char* toolsOffText =
      "Mail, calendar and contacts tools were turned off in Settings. Answer without them.";
  static constexpr const char* declinedText =
      "The user declined this, so it was not done. Don't try it again unless they ask.";
  static constexpr const char* unreadableText =
      "The arguments of this call are not a JSON object, so it could not be shown to the user and was not done. "
      "Call it again with readable arguments.";
  /// Tool texts longer than this many characters are cut and marked.
  static constexpr std::size_t toolTextLimit = 60000;

  /// The chat key of a message: its id, or 0 (the mailbox chat).
  static std::int64_t chatKey(const quenvale::Message* message);

  /// The chat of the message's key (empty when there is none). Recorded as a read of aiChats.
  const std::vector<AITurn>& turns(const quenvale::Message* message) const;
  /// The last turn of the chat is still working.
  bool isBusy(const quenvale::Message* message) const;

  /// Asks a question (trimmed; nothing happens for an empty one) in the message's chat.
  void send(const std::string& text, const std::optional<quenvale::Message>& message);
  /// The language the quick actions translate the message into (see panel::quickActionLanguage).
  std::string quickActionLanguage(const quenvale::Message* message) const;
  /// A quick action's question for a target language.
  void quickAction(AIQuickAction action, const std::string& language, const std::optional<quenvale::Message>& message);
  /// The user allowed the provider of a consent turn: records it and asks the question again.
  void allowConsent(const AITurn& turn, const std::optional<quenvale::Message>& message);
  /// Stops the running answer and refuses every waiting call.
  void stop();
  /// Stops, then removes the message's chat.
  void newChat(const quenvale::Message* message);
  /// The user's answer on an approval card: resumes the call waiting on it, once.
  void decide(const std::string& approvalId, bool allow);

  /// The engine as the empty state describes it, resolved afresh.
  PanelEngineStatus engineStatus() const;
  /// Opens the engine choice (when the host gave a way to).
  void openEngineChoice() const;

  // Changes of one turn, found by key and id from the newest turn back; nothing when it is gone.
  void applyText(std::int64_t key, const std::string& turnId, const quenvale::AnswerChange& change);
  void finish(std::int64_t key, const std::string& turnId);
  void fail(std::int64_t key, const std::string& turnId, const std::string& error);
  void clearApproval(std::int64_t key, const std::string& turnId);
  void setStepState(std::int64_t key, const std::string& turnId, const std::string& stepId, AIToolStep::State state);
  void updateTurn(std::int64_t key, const std::string& turnId, const std::function<void(AITurn&)>& change);

  /// Carries out one tool call of the answer `turnId`: records a step, waits for the user when
  /// the call changes something, runs it, and gives the text for the model.
  asio::awaitable<quenvale::AIToolResult> perform(quenvale::AIToolCall call, std::int64_t key, std::string turnId,
                                                  std::shared_ptr<MainWork> work);

  const ChatPanelServices& services() const { return services_; }
  /// Ends the running answer (its network work at once); waiting approvals are left to
  /// AppModel::resumeApprovalWaiters.
  void cancelAnswer();

  /// Makes the model's panel (AppModel::chatPanel) over `services`.
  static std::shared_ptr<ChatPanel> install(AppModel& model, ChatPanelServices services);

 private:
  struct Running;
  bool toolsOffered(const quenvale::AIEngine& engine) const;
  static asio::awaitable<void> answer(std::weak_ptr<ChatPanel> weak, PanelEngine engine,
                                      std::optional<quenvale::Message> message, std::int64_t key,
                                      std::vector<quenvale::AIMessage> history, std::string turnId,
                                      std::shared_ptr<Running> running);

  AppModel& model_;
  ChatPanelServices services_;
  asio::any_io_executor strand_;
  std::shared_ptr<Running> running_;
};

}  // namespace kestovar
