#pragma once
// The per-message assistant: one AI task on one message (translate it, summarise it, answer a
// question about it, draft a reply), on the engine the user chose for the task, streamed into the
// state object's one `assistant` state, which the panel under the message shows. One task runs
// at a time in the whole application: a new one cancels the one before, and a cancelled task
// writes nothing more. Also the reply drafts that the compose window streams into the message
// being written, and the hand-off of a message to an outside AI app.
//
// Everything here runs on the main thread; the answers arrive through the chat layer's streams,
// whose transfers run off it.

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/model/assistant/chat_context.hpp"
#include "app/model/assistant/engine_settings.hpp"
#include "app/model/assistant/translate_chunks.hpp"
#include "app/model/held_values.hpp"
#include "core/ai/ai_chat.hpp"
#include "core/assistant/cloud_assistant.hpp"
#include "core/assistant/mail_assistant.hpp"
#include "core/model/message.hpp"

namespace kestovar {

class AppModel;

/// What the assistant needs besides the state object.
struct AssistantServices {
  /// The engine settings, read afresh at each request.
  std::function<ai::EngineSettings()> engineSettings;
  std::shared_ptr<const quenvale::AISession> session;
  /// Downloads and stores a message's body (the sync engine's); throws its failure.
  std::function<asio::awaitable<void>(std::int64_t messageId)> loadBody;
  /// The user's languages, most wanted first (the session's locale when not set).
  std::function<std::vector<std::string>()> preferredLanguages;
  /// Called with the progress of a translation in chunks (none: not reported).
  std::function<void(std::int64_t messageId, ai::TranslationProgress)> translationProgress;
};

/// Downloads and stores a message's body through the model's mail actions (the sync engine),
/// holding the model only until the download starts; throws "Pelwyn is still starting." before
/// they exist.
asio::awaitable<void> loadBodyThroughModel(std::weak_ptr<AppModel> model, std::int64_t messageId);

/// Characters of message text a request carries, and the size of a translation chunk, by engine.
std::size_t messageBudget(const quenvale::AIEngine& engine);
std::size_t translationChunkSize(const quenvale::AIEngine& engine);

/// The prompts of the per-message tasks, fixed English texts.
namespace assistant_prompts {
/// The system text of questions and summaries.
const std::string& system();
/// The header block of a message: From, To, Date, Subject, a blank line and its text cut to
/// max(1000, budget - 600) characters.
std::string messageBlock(const quenvale::Message& message, std::size_t budget);
std::string ask(const quenvale::Message& message, const std::string& question, std::size_t budget);
std::string summarize(const quenvale::Message& message, std::size_t budget);
/// The text to translate: the message's own part without link targets, after a "Subject: " line
/// when it has a subject.
std::string translationText(const quenvale::Message& message);
/// The English name of a target language (its identifier when it has none).
std::string languageName(const std::string& identifier);
/// The user text of a reply draft within `budget` characters: older messages are left out first,
/// then the answered message's text is shortened; the answered message, the note and the closing
/// instruction are always there whole.
std::string replyText(quenvale::CloudAssistant::Request request, std::size_t budget);
}  // namespace assistant_prompts

class MessageAssistant : public std::enable_shared_from_this<MessageAssistant> {
 public:
  static std::shared_ptr<MessageAssistant> make(const std::shared_ptr<AppModel>& model, AssistantServices services);

  /// Starts `task` on `message` (a message without an id is never worked on). A translation
  /// with an empty target goes into the language chosen for the message's text.
  void run(quenvale::MailAssistant::Task task, const quenvale::Message& message);
  /// The panel's Close: cancels the running task and clears the state.
  void close();
  /// The panel's Continue: records the consent the state asks for and runs its task again.
  void continueWithConsent(const quenvale::Message& message);

  /// Whether any engine can answer the per-message tasks (a translation when `translation`); the
  /// buttons lead to the engine choice when none can.
  bool engineUsable(bool translation) const;

  /// The conversation of a message as a reply request: the messages up to it, oldest first, it
  /// last (its copy in `conversation` when there is one), each with its own part of the text.
  /// `conversation`: as chat::storedConversation read it.
  quenvale::CloudAssistant::Request replyRequest(const quenvale::Message& message,
                                                 const std::vector<quenvale::Message>& conversation,
                                                 std::optional<std::string> note) const;
  /// The on-device assistant's input for a message of `conversation` (as chat::storedConversation
  /// read it).
  quenvale::MailAssistant::Input assistantInput(const quenvale::Message& message,
                                                const std::vector<quenvale::Message>& conversation) const;
  /// The message read afresh with its body, downloaded first when needed; throws BodyNotLoaded,
  /// the download's failure or a cancellation (also when this task was cancelled meanwhile).
  asio::awaitable<quenvale::Message> messageWithBody(std::int64_t id, quenvale::Message copy) const;

  /// Reply drafting for the compose window: drafts a reply to the stored message `messageId` on
  /// `engine` with the user's note, handing every change of the draft to `update`. Throws the
  /// failure that stopped it; a message no longer stored ends it with operation_aborted.
  asio::awaitable<std::string> draftReply(std::int64_t messageId, quenvale::AIEngine engine,
                                          std::optional<std::string> note,
                                          std::function<void(const quenvale::AnswerChange&)> update);
  /// draftReply started for the compose window's "Reply with AI": `progress` gets the whole reply
  /// written so far at each change, then `end` is called once, with nothing when the reply is
  /// complete or with the description of what stopped it (also when the message is no longer
  /// stored). Returns the function that stops it: the request is cancelled and neither is called
  /// again. Main thread.
  std::function<void()> startReplyDraft(std::int64_t messageId, quenvale::AIEngine engine,
                                        std::optional<std::string> note,
                                        std::function<void(const std::string& whole)> progress,
                                        std::function<void(std::optional<std::string> failure)> end);

 private:
  MessageAssistant(const std::shared_ptr<AppModel>& model, AssistantServices services);
  asio::awaitable<void> general(quenvale::MailAssistant::Task task, quenvale::Message message,
                                quenvale::AIEngine engine, std::uint64_t generation);
  asio::awaitable<void> loadConversationBodies(const quenvale::Message& message, std::uint64_t generation);
  /// `message`'s conversation read off the main thread; cancelled when this task was meanwhile
  /// (`generation` 0: not tied to the panel's task).
  asio::awaitable<std::vector<quenvale::Message>> readConversation(const quenvale::Message& message,
                                                                   std::uint64_t generation) const;
  /// The language a translation of `message` with `body` goes into when none is asked for.
  std::string translationLanguage(AppModel& model, const quenvale::Message& message, const std::string& body) const;
  bool current(std::uint64_t generation) const;
  void cancelRunning();

  std::weak_ptr<AppModel> model_;
  AssistantServices services_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<asio::cancellation_signal> cancel_;
};

}  // namespace kestovar
