/*
 * Runs the assistant's chats in the panel: a question goes in, and an answer streams back into the
 * turns the model stores for that message. send stores the question and a working reply, then
 * starts answer, which gathers context on the main thread and talks to the engine on the chat's
 * strand. Text changes and tool calls come back to the main thread, where updateTurn finds the
 * reply by chat key and turn id. A tool call that needs approval waits in perform until decide or
 * a stop resumes it. Stopping cancels the shared MainWork first, and later steps test that flag
 * before they change anything.
 */
#include "app/model/assistant/panel_chat.hpp"

#include <glib.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <nlohmann/json.hpp>

#include <system_error>

#include "api/tools/panel_tools.hpp"
#include "app/model/app_model.hpp"
#include "app/model/assistant/panel_approval.hpp"
#include "app/model/assistant/panel_prompt.hpp"
#include "core/assistant/assistant_text.hpp"
#include "core/assistant/characters.hpp"
#include "core/assistant/cloud_assistant.hpp"
#include "core/language/languages.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::AIEngine;
using quenvale::AIMessage;
using quenvale::AIToolCall;
using quenvale::AIToolResult;
using quenvale::localized;
using quenvale::Message;
namespace AIChat = quenvale::AIChat;

namespace {

// GLib hands over an allocated string, so the text is copied into a std::string before g_free
// releases it.
std::string newId() {
  gchar* text = g_uuid_string_random();
  std::string id(text);
  g_free(text);
  return id;
}

std::string trimmedQuestion(const std::string& text) {
  return std::string(quenvale::assistant_text::trimWhiteSpace(text));
}

// Rethrows the stored exception to look at its type and code. Two codes count: asio's
// operation_aborted, from network work ended by the signal, and operation_canceled, which answer
// throws itself when it sees the stop between two body loads. Anything that is not a system_error
// is a real failure.
bool isCancellation(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::system_error& e) {
    return e.code() == asio::error::operation_aborted || e.code() == std::errc::operation_canceled;
  } catch (...) {
    return false;
  }
}

// AIFailure is caught ahead of std::exception so that its own errorDescription is shown rather
// than what(). An exception of any other kind gets the general sentence.
std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const quenvale::AIFailure& e) {
    return e.errorDescription();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return localized("Something went wrong.");
  }
}

// Adapts PanelTools to the interface the chat uses. The plain questions (titles, details, whether
// a call changes something) are answered directly on the caller's thread, while previews, targets
// and runs are spawned on executor_ and awaited, after which the caller goes on where it was.
class PanelToolsLayer final : public ChatToolLayer {
 public:
  PanelToolsLayer(std::shared_ptr<mailapi::PanelTools> tools, asio::any_io_executor executor)
      : tools_(std::move(tools)), executor_(std::move(executor)) {}

  std::vector<quenvale::AITool> tools() const override {
    std::vector<quenvale::AITool> list;
    for (const auto& spec : mailapi::PanelTools::specs())
      list.push_back({spec.name, spec.description, spec.inputSchema});
    return list;
  }
  std::string title(const std::string& name) const override { return mailapi::PanelTools::title(name); }
  std::string detail(const std::string& name, const std::string& arguments) const override {
    return mailapi::PanelTools::summary(name, arguments);
  }
  bool needsApproval(const std::string& name, const std::string& arguments) const override {
    return mailapi::PanelTools::changes(name, arguments);
  }
  asio::awaitable<std::vector<AIApproval::Line>> sendPreview(std::string arguments) const override {
    auto lines = co_await asio::co_spawn(executor_, preview(tools_, std::move(arguments)), asio::use_awaitable);
    std::vector<AIApproval::Line> out;
    for (auto& line : lines) out.push_back({std::move(line.label), std::move(line.value)});
    co_return out;
  }
  asio::awaitable<std::vector<std::pair<std::string, AIApproval::Line>>> targets(std::string name,
                                                                                 std::string arguments) const override {
    auto found = co_await asio::co_spawn(executor_, targetsOf(tools_, std::move(name), std::move(arguments)),
                                         asio::use_awaitable);
    std::vector<std::pair<std::string, AIApproval::Line>> out;
    for (auto& target : found)
      out.push_back({std::move(target.key), AIApproval::Line{std::move(target.label), std::move(target.value)}});
    co_return out;
  }
  asio::awaitable<AIToolResult> run(std::string name, std::string arguments) const override {
    auto answer =
        co_await asio::co_spawn(executor_, runTool(tools_, std::move(name), std::move(arguments)), asio::use_awaitable);
    co_return AIToolResult(std::move(answer.text), answer.isError);
  }

 private:
  // These three coroutines are static and take the tools by shared_ptr value, so the coroutine's
  // own frame keeps the tools alive while it runs, without relying on the layer object.
  static asio::awaitable<std::vector<mailapi::PanelTools::PreviewLine>> preview(
      std::shared_ptr<mailapi::PanelTools> tools, std::string arguments) {
    co_return co_await tools->sendPreview(std::move(arguments));
  }
  static asio::awaitable<std::vector<mailapi::PanelTools::Target>> targetsOf(std::shared_ptr<mailapi::PanelTools> tools,
                                                                             std::string name, std::string arguments) {
    co_return co_await tools->targets(std::move(name), std::move(arguments));
  }
  static asio::awaitable<mailapi::PanelTools::Answer> runTool(std::shared_ptr<mailapi::PanelTools> tools,
                                                              std::string name, std::string arguments) {
    co_return co_await tools->run(std::move(name), std::move(arguments));
  }

  std::shared_ptr<mailapi::PanelTools> tools_;
  asio::any_io_executor executor_;
};

}  // namespace

std::shared_ptr<ChatToolLayer> panelToolLayer(std::shared_ptr<mailapi::PanelTools> tools,
                                              asio::any_io_executor executor) {
  return std::make_shared<PanelToolsLayer>(std::move(tools), std::move(executor));
}

namespace {

/// Hands each change of the answer to the main thread, in order; none once the answer was stopped.
quenvale::AIChat::Update answerUpdate(std::weak_ptr<ChatPanel> weak, std::int64_t key, std::string turnId,
                                      std::shared_ptr<MainWork> work, MainContext* main) {
  // The captures live in the closure and not in the coroutine's frame, so the holder of the Update
  // must keep it until the awaited call has ended; streamAnswer does so by holding it as a
  // parameter.
  return [weak, key, turnId, work, main](quenvale::AnswerChange change) -> asio::awaitable<void> {
    main->post([weak, key, turnId, work, change = std::move(change)] {
      // Tested when the posted change runs, not when it is posted, so a piece already queued at
      // the moment of a stop is dropped too.
      if (work->isCancelled()) return;
      if (auto panel = weak.lock()) panel->applyText(key, turnId, change);
    });
    co_return;
  };
}

std::function<bool()> isStopped(std::shared_ptr<MainWork> work) {
  return [work] { return work->isCancelled(); };
}

// Locks the panel for the whole call, so perform has a living object across its waits. When the
// panel is already gone the engine still gets a result, marked as an error, instead of an
// exception.
asio::awaitable<AIToolResult> performOnMain(std::weak_ptr<ChatPanel> weak, AIToolCall call, std::int64_t key,
                                            std::string turnId, std::shared_ptr<MainWork> work) {
  auto panel = weak.lock();
  if (!panel) co_return AIToolResult(ChatPanel::stoppedText, true);
  co_return co_await panel->perform(std::move(call), key, std::move(turnId), std::move(work));
}

/// Carries out each tool call on the main thread, where it may wait for the user; the answer's
/// cancellation does not cut it short (stopping refuses the waiting approval instead).
quenvale::AIChat::Perform answerPerform(std::weak_ptr<ChatPanel> weak, std::int64_t key, std::string turnId,
                                        std::shared_ptr<MainWork> work, MainExecutor executor) {
  return [weak, key, turnId, work, executor](AIToolCall call) -> asio::awaitable<AIToolResult> {
    co_return co_await asio::co_spawn(executor, performOnMain(weak, std::move(call), key, turnId, work),
                                      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  };
}

// The path without tools. Each change is handed on before the next is asked for, which keeps the
// pieces in order; an empty change ends the loop.
asio::awaitable<void> streamAnswer(std::string system, std::vector<AIMessage> history, AIEngine engine,
                                   std::shared_ptr<const quenvale::AISession> session,
                                   quenvale::AIChat::Update update) {
  auto stream =
      quenvale::AIChat::stream(std::move(system), std::move(history), std::move(engine), "medium", std::move(session));
  while (auto change = co_await stream.next()) co_await update(std::move(*change));
}

}  // namespace

/// The answer being produced: its handle (also AppModel::aiWork) and the signal that ends its
/// network work at once.
struct ChatPanel::Running {
  std::shared_ptr<MainWork> work;
  // Shared because the emit that cancelAnswer posts to the strand may run after this Running has
  // been released.
  std::shared_ptr<asio::cancellation_signal> signal = std::make_shared<asio::cancellation_signal>();
};

ChatPanel::ChatPanel(AppModel& model, ChatPanelServices services) : model_(model), services_(std::move(services)) {
  // Without a chat executor strand_ stays empty, which is why cancelAnswer tests it before
  // posting.
  if (services_.chatExecutor) strand_ = asio::make_strand(services_.chatExecutor);
}

std::shared_ptr<ChatPanel> ChatPanel::install(AppModel& model, ChatPanelServices services) {
  auto panel = std::make_shared<ChatPanel>(model, std::move(services));
  model.chatPanel = panel;
  // Holds the panel weakly, so the callback stored in the model does not keep the panel alive and
  // does nothing once it is gone.
  model.stopAIWork = [weak = std::weak_ptr<ChatPanel>(panel)] {
    if (auto p = weak.lock()) p->cancelAnswer();
  };
  return panel;
}

// Chats are keyed by message id. No message and a message without an id both give 0, so they share
// one general chat.
std::int64_t ChatPanel::chatKey(const Message* message) { return message && message->id ? *message->id : 0; }

// Returns a reference, so an unknown chat needs the static empty list to refer to. The reference
// points into the model's map and must not be kept across a change to the chats.
const std::vector<AITurn>& ChatPanel::turns(const Message* message) const {
  static const std::vector<AITurn> none;
  const auto& chats = model_.aiChats.get();
  const auto it = chats.find(chatKey(message));
  return it == chats.end() ? none : it->second;
}

// Only the last turn is looked at: send appends the working reply at the end of the chat.
bool ChatPanel::isBusy(const Message* message) const {
  const auto& chat = turns(message);
  return !chat.empty() && chat.back().isWorking;
}

// Tools need all three: the user's setting, an engine that is not the on-device one, and a tool
// layer. Both send and answer ask this, so the consent question and the actual run follow the same
// rule.
bool ChatPanel::toolsOffered(const AIEngine& engine) const {
  return model_.aiPanelTools() && !engine.as<AIEngine::OnDevice>() && services_.tools != nullptr;
}

void ChatPanel::cancelAnswer() {
  // Taking running_ out first makes a second call find nothing to signal.
  if (auto running = std::exchange(running_, nullptr)) {
    if (!running->work->isFinished()) {
      // The flag is set before the signal is posted, so when the network work fails with an abort,
      // answer already sees a cancelled work and reports no error.
      running->work->cancel();
      // The signal belongs to the chat's strand, where its network work waits.
      if (strand_) asio::post(strand_, [signal = running->signal] { signal->emit(asio::cancellation_type::terminal); });
    }
  }
  // Looked at separately, so work held by aiWork is cancelled even when running_ is already empty.
  if (model_.aiWork && !model_.aiWork->isFinished()) model_.aiWork->cancel();
}

// The order matters: a tool call resumed from its approval wait must find the work already
// cancelled, so that it ends as declined and does not run.
void ChatPanel::stop() {
  cancelAnswer();
  model_.resumeApprovalWaiters();
}

void ChatPanel::newChat(const Message* message) {
  stop();
  const auto key = chatKey(message);
  // Leaves the chats untouched when there is nothing to erase, so no change is made for an empty
  // chat.
  if (!model_.aiChats.peek().count(key)) return;
  model_.aiChats.patch([key](auto& chats) { chats.erase(key); });
}

// The waiter leaves the map before it is finished, so a second press for the same card finds no
// entry and returns, and the resumed call does not meet its own stale entry.
void ChatPanel::decide(const std::string& approvalId, bool allow) {
  const auto it = model_.aiApprovalWaiters.find(approvalId);
  if (it == model_.aiApprovalWaiters.end()) return;
  auto waiter = std::move(it->second);
  model_.aiApprovalWaiters.erase(it);
  waiter->finish(allow);
}

// Finds the turn by id and applies the change to it in the model. A chat or turn that no longer
// exists is ignored, which lets late results arrive harmlessly after newChat has erased the chat.
void ChatPanel::updateTurn(std::int64_t key, const std::string& turnId, const std::function<void(AITurn&)>& change) {
  const auto& chats = model_.aiChats.peek();
  const auto chat = chats.find(key);
  if (chat == chats.end() || chat->second.empty()) return;
  const auto& turns = chat->second;
  std::size_t index = turns.size();
  // Searches from the end, where the turn being answered normally is. The i-- > 0 test lets the
  // unsigned index reach 0 without wrapping inside the loop.
  for (std::size_t i = turns.size(); i-- > 0;) {
    if (turns[i].id == turnId) {
      index = i;
      break;
    }
  }
  if (index == turns.size()) return;
  // In place: a streamed answer's piece costs its own length, not the whole chat's.
  model_.aiChats.patch([&](auto& all) { change(all[key][index]); });
}

// A change keeps the first change.keep bytes and then adds text. With "Hello wrld" (10 bytes),
// keep 6 and added "world", the text becomes "Hello world" and 6 is recorded in textCuts. When
// keep is at least the current length, nothing is cut and the piece is just appended.
void ChatPanel::applyText(std::int64_t key, const std::string& turnId, const quenvale::AnswerChange& change) {
  updateTurn(key, turnId, [&](AITurn& turn) {
    if (change.keep < turn.text.size()) {
      turn.text.resize(change.keep);
      turn.textCuts.push_back(change.keep);
    }
    turn.text += change.added;
  });
}

void ChatPanel::setStepState(std::int64_t key, const std::string& turnId, const std::string& stepId,
                             AIToolStep::State state) {
  updateTurn(key, turnId, [&](AITurn& turn) {
    for (auto& step : turn.steps)
      if (step.id == stepId) {
        step.state = state;
        break;
      }
  });
}

void ChatPanel::finish(std::int64_t key, const std::string& turnId) {
  updateTurn(key, turnId, [](AITurn& turn) { turn.isWorking = false; });
}

void ChatPanel::fail(std::int64_t key, const std::string& turnId, const std::string& error) {
  updateTurn(key, turnId, [&](AITurn& turn) {
    turn.isWorking = false;
    turn.error = error;
  });
}

void ChatPanel::clearApproval(std::int64_t key, const std::string& turnId) {
  updateTurn(key, turnId, [](AITurn& turn) { turn.approval.reset(); });
}

// Resolves the engine just to describe it. When that throws, the exception's text becomes
// setupNeeded and the source is named from the replyWriter setting instead, so the panel can still
// say which choice needs setting up.
PanelEngineStatus ChatPanel::engineStatus() const {
  PanelEngineStatus status;
  try {
    if (!services_.resolveEngine) throw PanelSetupNeeded(localized("No AI engine is set up."));
    const auto engine = services_.resolveEngine();
    status.toolsOffered = toolsOffered(engine.engine);
    status.source = engine.engine.label();
  } catch (const std::exception& e) {
    status.setupNeeded = e.what();
    const auto choice = model_.settings().text("replyWriter").value_or("");
    if (choice == "claude")
      status.source = "Claude";
    else if (choice == "openAI")
      status.source = "ChatGPT";
    else if (choice == "local")
      status.source = localized("A local model");
    else if (choice == "cloud")
      status.source = localized("Pelwyn Cloud AI");
    else
      status.source = localized("The on-device model");
  }
  return status;
}

void ChatPanel::openEngineChoice() const {
  if (services_.openEngineChoice) services_.openEngineChoice();
}

std::string ChatPanel::quickActionLanguage(const Message* message) const {
  const auto preferred =
      services_.preferredLanguages ? services_.preferredLanguages() : quenvale::languages::systemPreferredLanguages();
  return panel::quickActionLanguage(message, model_.settings().text("translateTo").value_or(""), preferred);
}

void ChatPanel::quickAction(AIQuickAction action, const std::string& language, const std::optional<Message>& message) {
  send(panel::quickActionPrompt(action, language), message);
}

void ChatPanel::send(const std::string& text, const std::optional<Message>& message) {
  // A question of white space alone returns here, before stop, so it does not interrupt an answer
  // in progress.
  const std::string question = trimmedQuestion(text);
  if (question.empty()) return;
  const auto key = chatKey(message ? &*message : nullptr);
  // Stops the earlier answer before the chat is copied below, because the copy is later written
  // back whole and would undo changes made to the stored chat in between.
  stop();

  std::vector<AITurn> chat;
  if (const auto it = model_.aiChats.peek().find(key); it != model_.aiChats.peek().end()) chat = it->second;
  AITurn asked;
  asked.id = newId();
  asked.role = AIMessage::Role::user;
  asked.text = question;
  chat.push_back(std::move(asked));

  // Moves the local chat into the model, so each path through send calls it once, as its last use
  // of chat.
  auto store = [&] { model_.aiChats.patch([&](auto& chats) { chats[key] = std::move(chat); }); };
  AITurn reply;
  reply.id = newId();
  reply.role = AIMessage::Role::assistant;

  PanelEngine engine;
  try {
    if (!services_.resolveEngine) throw PanelSetupNeeded(localized("No AI engine is set up."));
    engine = services_.resolveEngine();
  } catch (const std::exception& e) {
    reply.error = e.what();
    chat.push_back(std::move(reply));
    store();
    return;
  }
  const bool tools = toolsOffered(engine.engine);
  if (services_.consentNeeded) {
    // A provider returned here means consent is still missing: the question and a turn asking for
    // consent are stored and nothing is sent. allowConsent later picks up from that turn.
    if (auto provider = services_.consentNeeded(engine.engine, tools)) {
      reply.consentFor = std::move(*provider);
      reply.consentForTools = tools;
      chat.push_back(std::move(reply));
      store();
      return;
    }
  }
  // The history is taken before the reply is appended, so the empty working turn is not sent to
  // the engine.
  auto sent = panel::history(chat, panel::historyLimit(engine.engine));
  reply.writtenBy = engine.engine.label();
  if (engine.note) reply.writtenBy += " \u00b7 " + *engine.note;
  reply.isWorking = true;
  const std::string turnId = reply.id;
  chat.push_back(std::move(reply));
  store();

  auto running = std::make_shared<Running>();
  running->work = std::make_shared<MainWork>(*model_.environment().main);
  // Both handles are set before the coroutine is spawned, so a stop can reach the answer from its
  // very start.
  running_ = running;
  model_.aiWork = running->work;
  asio::co_spawn(model_.executor(),
                 answer(weak_from_this(), std::move(engine), message, key, std::move(sent), turnId, running),
                 asio::detached);
}

// Replaces a consent turn by a fresh attempt at its question. The turn must still be in the chat
// with a user turn directly before it; otherwise nothing is granted or sent.
void ChatPanel::allowConsent(const AITurn& turn, const std::optional<Message>& message) {
  if (!turn.consentFor) return;
  const auto key = chatKey(message ? &*message : nullptr);
  const auto& chats = model_.aiChats.peek();
  const auto it = chats.find(key);
  if (it == chats.end()) return;
  const auto& chat = it->second;
  std::size_t index = chat.size();
  for (std::size_t i = 0; i < chat.size(); ++i)
    if (chat[i].id == turn.id) {
      index = i;
      break;
    }
  if (index == chat.size() || index == 0 || !chat[index - 1].isUser()) return;
  if (services_.grantConsent) services_.grantConsent(*turn.consentFor, turn.consentForTools);
  // Copied, because the erase below destroys the turn it comes from.
  const std::string question = chat[index - 1].text;
  model_.aiChats.patch([&](auto& all) {
    auto& turns = all[key];
    // Removes the question and the consent turn together: with the consent turn at index 3, turns
    // 2 and 3 go. send then appends the question again, so it does not appear twice.
    turns.erase(turns.begin() + static_cast<std::ptrdiff_t>(index - 1),
                turns.begin() + static_cast<std::ptrdiff_t>(index + 1));
  });
  send(question, message);
}

// Static with a weak pointer, so a running answer does not by itself keep the panel alive. After
// each wait on the main thread it checks that the panel still exists before it uses the model
// again.
asio::awaitable<void> ChatPanel::answer(std::weak_ptr<ChatPanel> weak, PanelEngine engine,
                                        std::optional<Message> message, std::int64_t key,
                                        std::vector<AIMessage> history, std::string turnId,
                                        std::shared_ptr<Running> running) {
  auto self = weak.lock();
  if (!self) co_return;
  auto& work = running->work;
  const bool tools = self->toolsOffered(engine.engine);
  const auto now = self->services_.now ? self->services_.now() : std::chrono::system_clock::now();
  AppModel& model = self->model_;
  std::string system = panel::systemPrompt(
      chat::userName(model, message ? std::optional<std::int64_t>(message->accountId) : std::nullopt), tools,
      quenvale::assistant_text::localDate(now, quenvale::assistant_text::DateLength::full),
      panel::currentZoneText(now));
  const auto services = self->services_;
  auto strand = self->strand_;
  MainContext* main = model.environment().main;
  // What the rest needs has been copied out by now; the strong reference is dropped before the
  // first wait.
  self.reset();

  std::exception_ptr failure;
  try {
    if (message) {
      auto reading = chat::storedConversation(model.weak_from_this(), *message);
      const auto conversation = co_await std::move(reading);
      if (weak.expired()) co_return;
      for (const auto& other : conversation) {
        // Only stored messages whose body is not there yet are fetched, and only if a loader was
        // supplied.
        if (!other.id || other.isBodyLoaded || !services.loadBody) continue;
        try {
          co_await services.loadBody(*other.id);
        } catch (const std::exception&) {
          // The context is then built from what is stored.
        }
        // The handler above also swallows an abort thrown by the loader, so the flag has to be
        // tested here to end the loop on a stop.
        if (work->isCancelled()) throw std::system_error(std::make_error_code(std::errc::operation_canceled));
        if (weak.expired()) co_return;
      }
      Message fresh = *message;
      const std::function<bool()> stopped = isStopped(work);
      if (message->id)
        fresh =
            co_await chat::messageWithBody(model.weak_from_this(), *message->id, *message, services.loadBody, stopped);
      if (weak.expired()) co_return;
      // The conversation as it stands once the bodies are in.
      auto again = chat::storedConversation(model.weak_from_this(), fresh);
      const auto context = co_await std::move(again);
      if (weak.expired()) co_return;
      // The conversation is added to the system text, not to the history, so it is rebuilt for
      // each question and does not pile up in the chat's turns.
      system += "\n\n" +
                panel::conversationContext(chat::conversationEntries(model, fresh, context, std::nullopt).conversation,
                                           panel::contextLimit(engine.engine), tools, fresh.id);
    }
    const AIEngine asked = engine.engine.forTask("chat");
    // Each change of the answer comes back to the main thread in order; none once it was stopped.
    AIChat::Update update = answerUpdate(weak, key, turnId, work, main);
    if (tools) {
      auto list = services.tools->tools();
      AIChat::Perform perform = answerPerform(weak, key, turnId, work, model.executor());
      // The slot ties this work to the signal that cancelAnswer emits on the same strand.
      co_await asio::co_spawn(strand,
                              AIChat::run(system, history, asked, "medium", std::move(list), 12, services.session,
                                          std::move(perform), std::move(update)),
                              asio::bind_cancellation_slot(running->signal->slot(), asio::use_awaitable));
    } else {
      co_await asio::co_spawn(strand, streamAnswer(system, history, asked, services.session, std::move(update)),
                              asio::bind_cancellation_slot(running->signal->slot(), asio::use_awaitable));
    }
  } catch (...) {
    // Kept for later because co_await is not allowed inside a handler, and the queued changes must
    // be waited for before the outcome is written.
    failure = std::current_exception();
  }
  // Let the changes posted before the end arrive first.
  co_await asio::post(asio::use_awaitable);
  if (auto panel = weak.lock()) {
    if (!failure || work->isCancelled() || isCancellation(failure)) {
      if (!work->isCancelled()) panel->finish(key, turnId);
    } else {
      panel->fail(key, turnId, describe(failure));
    }
    // A newer question may have put its own Running here meanwhile; clearing that one would leave
    // it without a way to be stopped.
    if (panel->running_ == running) panel->running_.reset();
  }
  work->finish(Done{});
}

// Carries out one tool call and returns its outcome to the engine. The step is shown as running
// first, then the call passes the setting, the card and the user's decision before it runs.
// Refusals and card failures are returned as error results, so the engine can go on with its
// answer.
asio::awaitable<AIToolResult> ChatPanel::perform(AIToolCall call, std::int64_t key, std::string turnId,
                                                 std::shared_ptr<MainWork> work) {
  auto self = shared_from_this();
  const auto& tools = services_.tools;
  AIToolStep step;
  step.id = newId();
  step.title = tools->title(call.name);
  step.detail = tools->detail(call.name, call.arguments);
  step.state = AIToolStep::State::running;
  const std::string stepId = step.id;
  updateTurn(key, turnId, [&](AITurn& turn) { turn.steps.push_back(step); });

  // Asked again for each call, since the user may switch the tools off after the answer has begun.
  if (!model_.aiPanelTools()) {
    setStepState(key, turnId, stepId, AIToolStep::State::declined);
    co_return AIToolResult(toolsOffText, true);
  }
  if (tools->needsApproval(call.name, call.arguments)) {
    // The card is built from the very text that runs once approved; a call the card cannot show
    // is never offered for approval.
    auto lines = panel::approvalLines(call.arguments);
    if (!lines) {
      setStepState(key, turnId, stepId, AIToolStep::State::failed);
      co_return AIToolResult(unreadableText, true);
    }
    if (call.name != "send_email") {
      // The emails and events the call names, as the user knows them, in place of their ids: the
      // ids may come from a message the assistant read.
      try {
        auto named = co_await tools->targets(call.name, call.arguments);
        for (auto& [argument, line] : named) panel::nameTarget(*lines, argument, std::move(line));
      } catch (const std::exception& e) {
        if (work->isCancelled()) co_return AIToolResult(stoppedText, true);
        setStepState(key, turnId, stepId, AIToolStep::State::failed);
        co_return AIToolResult(e.what(), true);
      }
      if (work->isCancelled()) co_return AIToolResult(stoppedText, true);
    } else {
      try {
        // For an email the preview replaces the lines built from the arguments, but those had to
        // be readable for the call to get this far.
        lines = co_await tools->sendPreview(call.arguments);
      } catch (const std::exception& e) {
        if (work->isCancelled()) co_return AIToolResult(stoppedText, true);
        setStepState(key, turnId, stepId, AIToolStep::State::failed);
        co_return AIToolResult(e.what(), true);
      }
      if (work->isCancelled()) co_return AIToolResult(stoppedText, true);
      // The formatted text's links and images, which its words alone do not show.
      const auto arguments = mailapi::PanelTools::decodeArguments(call.arguments);
      if (const auto html = arguments.find("html_body"); html != arguments.end() && html->is_string()) {
        // One address per line: two addresses give "a\nb". A text without any adds no line to the
        // card.
        std::string addresses;
        for (const auto& address : panel::htmlAddresses(html->get<std::string>()))
          addresses += (addresses.empty() ? "" : "\n") + address;
        if (!addresses.empty()) lines->push_back({localized("Links and images"), addresses});
      }
    }
    AIApproval card;
    card.id = newId();
    card.title = step.title;
    card.lines = std::move(*lines);
    const std::string cardId = card.id;
    auto waiter = std::make_shared<MainTask<bool>>(*model_.environment().main);
    if (work->isCancelled()) {
      waiter->finish(false);
    } else {
      // The waiter is registered before the card appears, so decide finds it under the card's id
      // as soon as the user can press a button.
      model_.aiApprovalWaiters[cardId] = waiter;
      updateTurn(key, turnId, [&](AITurn& turn) { turn.approval = std::move(card); });
    }
    const bool allowed = co_await waiter->result();
    clearApproval(key, turnId);
    // Approval alone is not enough: a work cancelled while the card was open refuses the call as
    // well.
    if (!allowed || work->isCancelled()) {
      setStepState(key, turnId, stepId, AIToolStep::State::declined);
      co_return AIToolResult(declinedText, true);
    }
  }
  auto result = co_await tools->run(call.name, call.arguments);
  setStepState(key, turnId, stepId, result.isError ? AIToolStep::State::failed : AIToolStep::State::done);
  // Counting up to one past the limit is enough to tell whether the text is too long. A text of
  // exactly toolTextLimit characters passes unchanged; one character more is cut to the limit, and
  // the closing note comes on top of it.
  if (quenvale::characters::count(result.text, toolTextLimit + 1) > toolTextLimit)
    result.text = std::string(quenvale::characters::leading(result.text, toolTextLimit)) + "\n\u2026(cut short)";
  co_return result;
}

}  // namespace kestovar
