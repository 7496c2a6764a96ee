/*
 * Runs AI tasks on a message and streams the answers, either into the model's assistant panel or
 * to the callbacks of a reply draft. For the panel, run() resolves the engine, stops for missing
 * setup or consent, and starts general(), which loads bodies, builds prompts and writes the
 * growing text. Each start or close raises a generation counter, and a panel task whose number is
 * out of date may no longer write. Reply drafts take the path startReplyDraft() to draftReply(),
 * outside that counter, with a cancellation signal of their own. The model is held weakly and
 * locked again after waits.
 */
#include "app/model/assistant/message_assistant.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <set>
#include <system_error>

#include "app/model/app_model.hpp"
#include "app/model/assistant/consent_store.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/model/start/settings.hpp"
#include "core/ai/http_stream.hpp"
#include "core/assistant/characters.hpp"
#include "core/language/languages.hpp"
#include "core/language/translation_text.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

using quenvale::AIEngine;
using quenvale::AnswerChange;
using quenvale::AnswerText;
using quenvale::CloudAssistant;
using quenvale::MailAssistant;
using quenvale::Message;

namespace {

// Uses the error asio itself reports for an aborted operation, so isCancellation() recognises both
// with one test.
[[noreturn]] void throwCancelled() { throw std::system_error(make_error_code(asio::error::operation_aborted)); }

bool isCancellation(const std::exception& error) {
  if (auto* system = dynamic_cast<const std::system_error*>(&error)) {
    return system->code() == asio::error::operation_aborted;
  }
  return false;
}

/// A failure of the network itself on the way to a provider (no connection, a lost one), which the
/// AI settings do not mend. A local server that does not answer is not one: its text sends the
/// user to the server's address in the settings.
bool isNetworkFailure(const std::exception& error) {
  return dynamic_cast<const quenvale::TransferError*>(&error) != nullptr;
}

// Prefers the texts written for users; what() is the last resort for exceptions of other types.
std::string describe(const std::exception& error) {
  if (auto* failure = dynamic_cast<const quenvale::AIFailure*>(&error)) return failure->errorDescription();
  if (auto* failure = dynamic_cast<const CloudAssistant::Failure*>(&error)) return failure->userDescription();
  if (auto* failure = dynamic_cast<const MailAssistant::AssistantError*>(&error)) return failure->userDescription();
  return error.what();
}

// Needed after waits that may finish normally although a cancellation has arrived meanwhile. It
// reads the state of the calling coroutine, which awaited coroutines share.
asio::awaitable<void> throwIfCancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) throwCancelled();
}

std::string senderText(const Message& message) {
  if (message.fromName) return *message.fromName + " <" + message.fromAddress + ">";
  return message.fromAddress;
}

/// A conversation of one user message. (Coroutines here build it through this function: GCC 12
/// mishandles braced lists inside them.)
std::vector<quenvale::AIMessage> userMessage(std::string text) {
  std::vector<quenvale::AIMessage> conversation;
  conversation.emplace_back(quenvale::AIMessage::Role::user, std::move(text));
  return conversation;
}

// Until the body has been loaded the snippet stands in, so prompts may be built on a shortened
// text.
std::string messageText(const Message& message) { return message.bodyText.value_or(message.snippet); }

std::string taskName(const MailAssistant::Task& task) {
  if (std::holds_alternative<MailAssistant::Translate>(task)) return "translate";
  if (std::holds_alternative<MailAssistant::Summarize>(task)) return "summarize";
  if (std::holds_alternative<MailAssistant::Ask>(task)) return "ask";
  return "reply";
}

std::string effort(const MailAssistant::Task& task) {
  return std::holds_alternative<MailAssistant::Ask>(task) ? "medium" : "low";
}

// The trimmed full name, or the account's display name when that is blank. An id that matches no
// account gives an empty text.
std::string userName(const AppModel& model, std::int64_t accountId) {
  for (const auto& account : model.accounts.peek()) {
    if (account.id != accountId) continue;
    std::string_view full = account.fullName;
    while (!full.empty() && (full.front() == ' ' || full.front() == '\t')) full.remove_prefix(1);
    while (!full.empty() && (full.back() == ' ' || full.back() == '\t')) full.remove_suffix(1);
    return full.empty() ? account.displayName : std::string(full);
  }
  return {};
}

// The addresses are stored in lower case, so a lookup has to lower-case its address too, as both
// callers do.
std::set<std::string> ownAddresses(const AppModel& model) {
  std::set<std::string> out;
  for (const auto& account : model.accounts.peek()) out.insert(quenvale::unicode::lowercased(account.email));
  return out;
}

/// A translation in chunks shown as it grows through `setText` (false: the state went to another
/// task, and nothing more is shown). Whether it was shown to its end. The chunks are sent and read
/// in a task of their own on a strand of `background` (on the caller's executor when there is
/// none); each change comes back to the caller's executor to be shown, in the order it was made,
/// and all of them before the caller goes on. Cancelling the caller cancels the task.
asio::awaitable<bool> translateShowing(std::vector<std::string> chunks, std::string system, AIEngine engine,
                                       std::shared_ptr<const quenvale::AISession> session,
                                       std::function<bool(const std::string&)> setText,
                                       std::function<void(std::int64_t, ai::TranslationProgress)> progress,
                                       std::int64_t messageId, asio::any_io_executor background) {
  // Text and flag live on the heap because `show` is copied into the update function and into each
  // posted call; all copies must work on the same two values.
  auto shown = std::make_shared<AnswerText>();
  auto stopped = std::make_shared<bool>(false);
  // Once setText refuses, the flag stays set and later changes are dropped unapplied. Progress is
  // reported after the text has been accepted, so it does not run ahead of what is shown.
  auto show = [shown, stopped, setText, progress, messageId](const AnswerChange& change, ai::TranslationProgress step) {
    if (*stopped) return;
    shown->apply(change);
    if (!setText(shown->text())) {
      *stopped = true;
      return;
    }
    if (progress) progress(messageId, step);
  };
  if (!background) {
    ai::TranslationUpdate update = show;
    co_await ai::translateInChunks(std::move(chunks), std::move(system), std::move(engine), std::move(session),
                                   std::move(update));
    co_return !*stopped;
  }
  // The caller's executor runs what it is handed in order, and the task's completion is handed
  // to it after every change the task made: `setText` runs only while the caller waits here.
  const auto home = co_await asio::this_coro::executor;
  ai::TranslationUpdate update = [home, show](const AnswerChange& change, ai::TranslationProgress step) {
    // Change and step are copied into the posted call, because the task on the strand goes on
    // without waiting for them to be shown.
    asio::post(home, [show, change, step] { show(change, step); });
  };
  // Every argument named: GCC 12 destroys temporaries of an awaited call twice when it throws.
  auto work = ai::translateInChunks(std::move(chunks), std::move(system), std::move(engine), std::move(session),
                                    std::move(update));
  auto strand = asio::make_strand(background);
  // The caller is cancelled on its own thread; the task's requests are touched only on the
  // strand, so the cancellation is handed there.
  auto cancel = std::make_shared<asio::cancellation_signal>();
  auto callerSlot = (co_await asio::this_coro::cancellation_state).slot();
  if (callerSlot.is_connected()) {
    callerSlot.assign(
        [strand, cancel](asio::cancellation_type type) { asio::post(strand, [cancel, type] { cancel->emit(type); }); });
  }
  // The task listens to `cancel` and not to the caller's slot, which holds the forwarding handler
  // assigned above. Binding the caller's slot directly would emit on the caller's thread.
  auto task =
      asio::co_spawn(strand, std::move(work), asio::bind_cancellation_slot(cancel->slot(), asio::use_awaitable));
  try {
    co_await std::move(task);
  } catch (...) {
    // The forwarding handler is removed on failure as well as on success, so a later cancellation
    // of the caller is not sent to a task that has ended.
    if (callerSlot.is_connected()) callerSlot.clear();
    throw;
  }
  if (callerSlot.is_connected()) callerSlot.clear();
  co_return !*stopped;
}

}  // namespace

// The characters a prompt may take, by engine: the on-device model gets the least, a local server
// more, and other engines the most. messageBlock() and replyText() cut to this number.
std::size_t messageBudget(const AIEngine& engine) {
  if (engine.as<AIEngine::OnDevice>()) return 7000;
  if (engine.as<AIEngine::Local>()) return 60000;
  return 240000;
}

// The piece size for translations, in place of messageBudget(): text is split here, not cut. A
// message that fits one piece takes the ordinary single request in general().
std::size_t translationChunkSize(const AIEngine& engine) {
  if (engine.as<AIEngine::OnDevice>()) return 2500;
  if (engine.as<AIEngine::Local>()) return 30000;
  return 120000;
}

namespace assistant_prompts {

const std::string& system() {
  static const std::string text =
      "You are the assistant inside Pelwyn, an email app. Answer about the email you are given, briefly and "
      "accurately, in the language of the user's question. Never invent facts, people, prices or dates that aren't "
      "in the email; if it doesn't say, say so.";
  return text;
}

std::string messageBlock(const Message& message, std::size_t budget) {
  std::string to;
  for (const auto& address : message.toAddresses) {
    if (!to.empty()) to += ", ";
    to += address.name && !address.name->empty() ? *address.name : address.address;
  }
  // Leaves 600 characters of the budget for what surrounds the text, yet keeps at least 1000 of
  // the text. A budget of 7000 keeps 6400; one of 1200 would leave 600 and is raised to 1000. The
  // comparison comes before the subtraction because an unsigned result below zero would wrap to a
  // huge number.
  const std::size_t keep = std::max<std::size_t>(1000, budget > 600 ? budget - 600 : 0);
  return "From: " + senderText(message) + "\nTo: " + to + "\nDate: " + MailAssistant::fullDate(message.date) +
         "\nSubject: " + message.subject + "\n\n" +
         std::string(quenvale::characters::leading(messageText(message), keep));
}

std::string ask(const Message& message, const std::string& question, std::size_t budget) {
  return messageBlock(message, budget) + "\n\nQuestion: " + question;
}

std::string summarize(const Message& message, std::size_t budget) {
  return "Summarize this email in at most 5 short bullet points (\"\u2022 \"). Put what I need to do, and any "
         "dates or deadlines, first. Use the email's language.\n\n" +
         messageBlock(message, budget);
}

// The subject goes in front before the text is split, so it is translated along with the body.
std::string translationText(const Message& message) {
  auto text = quenvale::translation::stripLinkTargets(CloudAssistant::ownPart(messageText(message)));
  if (!message.subject.empty()) text = "Subject: " + message.subject + "\n\n" + text;
  return text;
}

std::string languageName(const std::string& identifier) {
  return MailAssistant::languageName(quenvale::languages::identifier(identifier));
}

// Works on its own copy of the request, shortening it in two stages: whole messages go from the
// front, then the answered message is cut if it alone is still too long. This relies on
// replyRequest() placing the oldest first and the answered one last.
std::string replyText(CloudAssistant::Request request, std::size_t budget) {
  auto text = CloudAssistant::transcript(request);
  // Older messages go first; the answered message and the instruction always stay.
  while (request.conversation.size() > 1 && quenvale::characters::count(text, budget + 1) > budget) {
    request.conversation.erase(request.conversation.begin());
    text = CloudAssistant::transcript(request);
  }
  const auto length = quenvale::characters::count(text);
  if (length > budget && !request.conversation.empty()) {
    auto& last = request.conversation.back().text;
    const auto own = quenvale::characters::count(last);
    const auto over = length - budget;
    // Shortens the last message by the excess but leaves 1000 characters. With 5000 over and 20000
    // of its own it keeps 15000; with 5000 over and 4000 of its own it keeps 1000. Testing against
    // over + 1000 first also keeps the unsigned subtraction from wrapping.
    last = std::string(quenvale::characters::leading(last, own > over + 1000 ? own - over : 1000));
    text = CloudAssistant::transcript(request);
  }
  return text;
}

}  // namespace assistant_prompts

MessageAssistant::MessageAssistant(const std::shared_ptr<AppModel>& model, AssistantServices services)
    : model_(model), services_(std::move(services)) {
  if (!services_.preferredLanguages) services_.preferredLanguages = quenvale::languages::systemPreferredLanguages;
}

// Instances must belong to a shared_ptr, because run() and startReplyDraft() call
// shared_from_this() to stay alive during their coroutines.
std::shared_ptr<MessageAssistant> MessageAssistant::make(const std::shared_ptr<AppModel>& model,
                                                         AssistantServices services) {
  return std::shared_ptr<MessageAssistant>(new MessageAssistant(model, std::move(services)));
}

// Subject and body are both given to the choice of language, together with the "translateTo"
// setting and the user's preferred languages.
std::string MessageAssistant::translationLanguage(AppModel& model, const Message& message,
                                                  const std::string& body) const {
  const auto target = quenvale::languages::translationTarget(
      message.subject + "\n" + body, model.settings().text("translateTo").value_or(""), services_.preferredLanguages());
  return quenvale::languages::identifier(target);
}

// A panel task may go on while the model exists, no newer task has taken the counter and the shown
// work has not been cancelled from elsewhere.
bool MessageAssistant::current(std::uint64_t generation) const {
  auto model = model_.lock();
  if (!model || generation != generation_) return false;
  return !(model->assistantWork && model->assistantWork->isCancelled());
}

// The counter rises before the signal is emitted, so whatever the cancellation sets running
// already finds itself out of date. The signal is then let go here; the running task's completion
// handler holds its own reference to it.
void MessageAssistant::cancelRunning() {
  ++generation_;
  if (cancel_) cancel_->emit(asio::cancellation_type::all);
  cancel_.reset();
  if (auto model = model_.lock(); model && model->assistantWork) model->assistantWork->cancel();
}

// Resolves the engine just as run() would and discards it, so a stand-by on the device counts as
// usable.
bool MessageAssistant::engineUsable(bool translation) const {
  try {
    services_.engineSettings().fallbackNotice(translation);
    return true;
  } catch (const ai::SetupNeeded&) {
    return false;
  }
}

// A translation without a language first finds one and then calls run() again with it filled in.
// Other tasks go straight on: the old task is stopped, then setup and consent are checked, and
// each of these may end the call with a state that says what the panel is waiting for. A message
// without an id is ignored.
void MessageAssistant::run(MailAssistant::Task task, const Message& message) {
  auto model = model_.lock();
  if (!model || !message.id) return;
  const auto id = *message.id;
  if (auto* translate = std::get_if<MailAssistant::Translate>(&task); translate && translate->language.empty()) {
    if (message.isBodyLoaded && message.bodyText) {
      run(MailAssistant::Translate{translationLanguage(*model, message, *message.bodyText)}, message);
      return;
    }
    // The language is chosen from the stored text, read off the main thread; a task asked for
    // meanwhile (or Close) wins.
    cancelRunning();
    // Taken after cancelRunning() has raised the counter, so any later run() or close() makes this
    // number old and the coroutine below gives up.
    const auto generation = generation_;
    auto choose = [self = shared_from_this(), message, generation]() -> asio::awaitable<void> {
      auto reading = chat::storedMessage(self->model_, message.id);
      const auto fresh = co_await std::move(reading);
      auto model = self->model_.lock();
      if (!model || self->generation_ != generation) co_return;
      // The stored body is preferred; if the message is gone or has no body there, the copy handed
      // in supplies its body or snippet.
      const auto& body = fresh && fresh->bodyText ? *fresh->bodyText : messageText(message);
      self->run(MailAssistant::Translate{self->translationLanguage(*model, message, body)}, message);
    };
    asio::co_spawn(model->executor(), std::move(choose), asio::detached);
    return;
  }
  cancelRunning();
  const bool translation = std::holds_alternative<MailAssistant::Translate>(task);
  const auto engines = services_.engineSettings();
  // An engine is needed to construct this value outside the try block; fallbackNotice() replaces
  // it or the function returns.
  ai::ResolvedEngine resolved{AIEngine::onDevice(), std::nullopt};
  try {
    resolved = engines.fallbackNotice(translation);
  } catch (const ai::SetupNeeded& needed) {
    // No engine answers: the panel names none.
    model->assistant = AssistantState{id, task, "", false, needed.message, "", true, std::nullopt};
    return;
  }
  // Consent is asked for the engine that will answer, not for the stored choice, so a stand-by is
  // judged as itself. The task is kept in the state for continueWithConsent() to start again.
  if (auto provider = ai::consentNeeded(engines.settings(), resolved.engine, false)) {
    model->assistant = AssistantState{id, task, "", false, std::nullopt, resolved.engine.label(), false, *provider};
    return;
  }
  auto label = resolved.engine.label();
  if (resolved.notice) label += " \u00b7 " + *resolved.notice;
  // The state must be in place before the coroutine starts, because general() writes only into a
  // state that carries its message id.
  model->assistant = AssistantState{id, task, "", true, std::nullopt, label, false, std::nullopt};

  model->assistantWork = std::make_shared<MainWork>(*model->environment().main);
  auto work = model->assistantWork;
  cancel_ = std::make_shared<asio::cancellation_signal>();
  auto signal = cancel_;
  // The completion handler holds the signal, since its slot must stay valid while the coroutine
  // runs even after cancelRunning() has dropped the member. It also marks the work finished,
  // whichever way the coroutine ended.
  asio::co_spawn(
      model->executor(), general(std::move(task), message, resolved.engine, generation_),
      asio::bind_cancellation_slot(signal->slot(), [signal, work](std::exception_ptr) { work->finish({}); }));
}

// Stops the task before clearing the panel, so a late piece of text does not find a state to write
// into.
void MessageAssistant::close() {
  cancelRunning();
  if (auto model = model_.lock()) model->assistant = std::nullopt;
}

// Does nothing unless the panel is waiting for consent. The state is copied, because run()
// replaces the one in the model. Consent is stored first, so that the check in run() finds it.
void MessageAssistant::continueWithConsent(const Message& message) {
  auto model = model_.lock();
  if (!model) return;
  const auto state = model->assistant.peek();
  if (!state || !state->consentFor) return;
  ai::grantConsent(model->settings(), *state->consentFor, false);
  run(state->task, message);
}

asio::awaitable<Message> MessageAssistant::messageWithBody(std::int64_t id, Message copy) const {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return co_await chat::messageWithBody(model_, id, std::move(copy), services_.loadBody,
                                           [state] { return state.cancelled() != asio::cancellation_type::none; });
}

// A generation of 0 means the call does not belong to the panel, as in draftReply(), and leaves
// the counter out of the check; cancellation still applies.
asio::awaitable<std::vector<Message>> MessageAssistant::readConversation(const Message& message,
                                                                         std::uint64_t generation) const {
  auto reading = chat::storedConversation(model_, message);
  auto conversation = co_await std::move(reading);
  co_await throwIfCancelled();
  if (generation != 0 && !current(generation)) throwCancelled();
  co_return conversation;
}

// Has the missing bodies loaded one after another and returns nothing: callers read the
// conversation again afterwards to get them. This must therefore come before readConversation().
asio::awaitable<void> MessageAssistant::loadConversationBodies(const Message& message, std::uint64_t generation) {
  if (model_.expired()) throwCancelled();
  auto reading = chat::storedConversation(model_, message);
  const auto conversation = co_await std::move(reading);
  co_await throwIfCancelled();
  for (const auto& member : conversation) {
    if (member.isBodyLoaded) continue;
    if (member.id && services_.loadBody) {
      try {
        co_await services_.loadBody(*member.id);
      } catch (const std::exception&) {
        // An earlier message's body that cannot be had is left out: the reply uses what is there.
      }
    }
    // The catch above also swallows a cancellation thrown out of loadBody, so it is looked for
    // here before the next member is loaded.
    co_await throwIfCancelled();
    if (generation != 0 && !current(generation)) throwCancelled();
  }
}

// Builds the conversation for engines other than the on-device one: messages dated after the
// answered one are left out, the rest run from oldest to newest, and the answered one closes the
// list. If the model is gone, the request carries just the note.
CloudAssistant::Request MessageAssistant::replyRequest(const Message& message, const std::vector<Message>& conversation,
                                                       std::optional<std::string> note) const {
  CloudAssistant::Request request;
  request.note = std::move(note);
  auto model = model_.lock();
  if (!model) return request;
  request.me = userName(*model, message.accountId);
  const auto own = ownAddresses(*model);
  auto candidates = conversation;
  const auto stored =
      std::find_if(candidates.begin(), candidates.end(), [&](const Message& m) { return m.id == message.id; });
  // Copied before anything is erased, since erasing would invalidate the iterator. The stored
  // version is preferred because its body may have been loaded since `message` was read.
  const Message last = stored != candidates.end() ? *stored : message;
  std::erase_if(candidates, [&](const Message& m) { return !(m.id == message.id || m.date <= message.date); });
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Message& a, const Message& b) { return a.date < b.date; });
  // The answered message is taken out and added again at the end, because sorting alone does not
  // settle equal dates. With A at 10:00, the answered B and another C both at 11:00, and D at
  // 12:00, the result is A, C, B.
  std::erase_if(candidates, [&](const Message& m) { return m.id == message.id; });
  candidates.push_back(last);
  for (const auto& fresh : candidates) {
    CloudAssistant::Entry entry;
    entry.from = senderText(fresh);
    entry.isMine = own.count(quenvale::unicode::lowercased(fresh.fromAddress)) > 0;
    entry.date = fresh.date;
    entry.subject = fresh.subject;
    entry.text = CloudAssistant::ownPart(messageText(fresh));
    request.conversation.push_back(std::move(entry));
  }
  return request;
}

// The on-device counterpart of replyRequest(), kept much smaller: at most three earlier messages
// with 400 characters each. Without the model the user's name and the thread stay empty.
MailAssistant::Input MessageAssistant::assistantInput(const Message& message,
                                                      const std::vector<Message>& conversation) const {
  MailAssistant::Input input;
  auto model = model_.lock();
  input.from = message.fromName ? *message.fromName + " <" + message.fromAddress + ">" : message.fromAddress;
  for (const auto& address : message.toAddresses) {
    if (!input.to.empty()) input.to += ", ";
    input.to += address.name ? *address.name : address.address;
  }
  input.date = message.date;
  input.subject = message.subject;
  input.body = messageText(message);
  if (!model) return input;
  input.me = userName(*model, message.accountId);
  const auto own = ownAddresses(*model);
  std::vector<Message> earlier;
  for (const auto& m : conversation) {
    if (m.id != message.id && m.date < message.date) earlier.push_back(m);
  }
  // Drops from the front, so the last three in the conversation's order remain: of five earlier
  // messages the first two go.
  if (earlier.size() > 3) earlier.erase(earlier.begin(), earlier.end() - 3);
  for (const auto& m : earlier) {
    std::string label;
    if (own.count(quenvale::unicode::lowercased(m.fromAddress))) {
      // Tells the on-device model which lines of the thread the user wrote, so that it does not
      // take them for the other side's.
      label = input.me + " (the person replying)";
    } else {
      label = m.fromName ? *m.fromName : m.fromAddress;
    }
    std::string text;
    for (const auto& line : MailAssistant::ownText(messageText(m))) {
      if (!text.empty()) text += "\n";
      text += line;
    }
    input.thread.push_back(label + ": " + std::string(quenvale::characters::leading(text, 400)));
  }
  return input;
}

// The panel's coroutine. It gets the bodies, chooses system text and prompt by engine and task,
// and streams the answer into the panel. Engine and message are its own copies, because run()
// returns long before it ends. The id is present, as run() has checked.
asio::awaitable<void> MessageAssistant::general(MailAssistant::Task task, Message message, AIEngine engine,
                                                std::uint64_t generation) {
  const auto id = *message.id;
  // The one way this coroutine changes the panel. It returns false when the task is out of date or
  // the panel is empty or shows another message, and the change is then not made; the streaming
  // loops stop on that.
  auto write = [&](const std::function<void(AssistantState&)>& change) {
    auto model = model_.lock();
    if (!model || !current(generation)) return false;
    const auto& state = model->assistant.peek();
    if (!state || state->messageId != id) return false;
    model->assistant.patch([&](Opt<AssistantState>& value) { change(*value); });
    return true;
  };
  try {
    // Just the reply needs the bodies of the other messages, so the remaining tasks do not wait
    // for them.
    if (std::holds_alternative<MailAssistant::DraftReply>(task)) co_await loadConversationBodies(message, generation);
    message = co_await messageWithBody(id, message);
    co_await throwIfCancelled();
    if (!current(generation)) co_return;

    const auto budget = messageBudget(engine);
    const auto session = services_.session ? services_.session : std::make_shared<quenvale::AISession>();
    const auto used = engine.forTask(taskName(task));
    std::string system;
    std::string prompt;
    // The on-device model has its own instructions and prompts for these tasks. Its translations
    // go through the last branch, like those of the other engines.
    if (engine.as<AIEngine::OnDevice>() && !std::holds_alternative<MailAssistant::Translate>(task)) {
      const auto conversation = co_await readConversation(message, generation);
      system = MailAssistant::instructions();
      prompt = MailAssistant::prompt(task, assistantInput(message, conversation));
    } else if (auto* ask = std::get_if<MailAssistant::Ask>(&task)) {
      system = assistant_prompts::system();
      prompt = assistant_prompts::ask(message, ask->question, budget);
    } else if (std::holds_alternative<MailAssistant::Summarize>(task)) {
      system = assistant_prompts::system();
      prompt = assistant_prompts::summarize(message, budget);
    } else if (auto* reply = std::get_if<MailAssistant::DraftReply>(&task)) {
      const auto conversation = co_await readConversation(message, generation);
      auto request = replyRequest(message, conversation, reply->note);
      // Must come before the next line, which moves the request away.
      system = CloudAssistant::instructions(request);
      prompt = assistant_prompts::replyText(std::move(request), budget);
    } else {
      const auto& target = std::get<MailAssistant::Translate>(task).language;
      system = CloudAssistant::translationInstructions(assistant_prompts::languageName(target));
      auto chunks =
          quenvale::translation::chunks(assistant_prompts::translationText(message), translationChunkSize(engine));
      // Longer texts are translated piece by piece and leave the function here; a single piece
      // falls through to the shared streaming code below.
      if (chunks.size() > 1) {
        // Every argument named: GCC 12 destroys temporaries of an awaited call twice when it throws.
        std::function<bool(const std::string&)> setText = [&](const std::string& text) {
          return write([&](AssistantState& state) { state.text = text; });
        };
        auto progress = services_.translationProgress;
        auto engineUsed = used;
        auto sessionUsed = session;
        asio::any_io_executor background;
        if (auto model = model_.lock()) background = model->environment().background;
        // False means another task has taken the panel, whose working mark is then left alone.
        if (co_await translateShowing(std::move(chunks), std::move(system), std::move(engineUsed),
                                      std::move(sessionUsed), std::move(setText), std::move(progress), id,
                                      std::move(background))) {
          write([](AssistantState& state) { state.isWorking = false; });
        }
        co_return;
      }
      prompt = chunks.empty() ? std::string() : std::move(chunks.front());
    }
    auto stream =
        quenvale::AIChat::stream(std::move(system), userMessage(std::move(prompt)), used, effort(task), session);
    AnswerText text;
    while (auto change = co_await stream.next()) {
      text.apply(*change);
      // The whole text so far is written each time, not just the new piece. When the panel has
      // moved on, returning ends the reading of the stream.
      if (!write([&](AssistantState& state) { state.text = text.text(); })) co_return;
    }
    write([](AssistantState& state) { state.isWorking = false; });
  } catch (const std::exception& error) {
    // A cancelled task leaves the panel untouched: whoever cancelled it, such as run() or close(),
    // decides what it shows next.
    if (isCancellation(error)) co_return;
    const bool network = isNetworkFailure(error);
    const auto description = describe(error);
    write([&](AssistantState& state) {
      state.isWorking = false;
      state.error = description;
      // A lost connection is not mended in the settings, so they are offered for other failures
      // only.
      state.opensSettings = !network;
    });
  }
}

// Drafts a reply without touching the panel and returns the finished text; `update` receives the
// single changes, which the receiver has to put together. The bodies are loaded first and the
// conversation read last, so the prompt contains what loading brought in.
asio::awaitable<std::string> MessageAssistant::draftReply(std::int64_t messageId, AIEngine engine,
                                                          std::optional<std::string> note,
                                                          std::function<void(const AnswerChange&)> update) {
  auto reading = chat::storedMessage(model_, messageId);
  const auto message = co_await std::move(reading);
  // A message missing from the store is reported as a cancellation, which startReplyDraft() turns
  // into its own text for the user.
  if (!message) throwCancelled();
  co_await loadConversationBodies(*message, 0);
  auto ready = co_await messageWithBody(messageId, *message);
  const auto conversation = co_await readConversation(ready, 0);
  std::string system;
  std::string prompt;
  if (engine.as<AIEngine::OnDevice>()) {
    system = MailAssistant::instructions();
    prompt = MailAssistant::replyPrompt(note, assistantInput(ready, conversation));
  } else {
    auto request = replyRequest(ready, conversation, std::move(note));
    system = CloudAssistant::instructions(request);
    prompt = assistant_prompts::replyText(std::move(request), messageBudget(engine));
  }
  const auto session = services_.session ? services_.session : std::make_shared<quenvale::AISession>();
  auto stream = quenvale::AIChat::stream(std::move(system), userMessage(std::move(prompt)), engine.forTask("reply"),
                                         "low", session);
  AnswerText text;
  while (auto change = co_await stream.next()) {
    text.apply(*change);
    if (update) update(*change);
  }
  co_return text.text();
}

asio::awaitable<void> loadBodyThroughModel(std::weak_ptr<AppModel> weak, std::int64_t messageId) {
  auto model = weak.lock();
  auto content = model && model->mailActions ? model->mailActions->content() : nullptr;
  // The strong reference is given up before the wait, so that a slow load does not keep the model
  // alive.
  model.reset();
  if (!content) throw std::runtime_error(quenvale::localized("Pelwyn is still starting."));
  co_await content->loadBody(messageId);
}

namespace {

/// One reply draft of the compose window: stopped by its consumer or ended, it says nothing more.
struct ReplyDraftRun {
  // Set by whichever comes first, the consumer's stop or the end of the draft; the other then
  // finds it set and stays silent.
  bool over = false;
  asio::cancellation_signal cancel;
  std::function<void(const std::string&)> progress;
  std::function<void(std::optional<std::string>)> end;
  AnswerText text;
};

}  // namespace

// Returns a function that stops the draft. `end` is called once with a failure text or with
// nothing on success, and not at all after a stop. If the model is already gone, `end` runs before
// this function returns, so the caller must be ready for it by then.
std::function<void()> MessageAssistant::startReplyDraft(std::int64_t messageId, AIEngine engine,
                                                        std::optional<std::string> note,
                                                        std::function<void(const std::string& whole)> progress,
                                                        std::function<void(std::optional<std::string> failure)> end) {
  auto run = std::make_shared<ReplyDraftRun>();
  run->progress = std::move(progress);
  run->end = std::move(end);
  auto model = model_.lock();
  const std::string gone = quenvale::localized("The message you are answering is no longer stored.");
  if (!model) {
    run->over = true;
    if (run->end) run->end(gone);
    return [] {};
  }
  auto self = shared_from_this();
  auto body = [self, run, messageId, engine = std::move(engine), note = std::move(note),
               gone]() -> asio::awaitable<void> {
    std::optional<std::string> failure;
    try {
      std::function<void(const AnswerChange&)> update = [run](const AnswerChange& change) {
        // A change may still arrive after the stop; it is neither added to the text nor shown.
        if (run->over) return;
        run->text.apply(change);
        if (run->progress) run->progress(run->text.text());
      };
      // Named: GCC 12 destroys temporaries of an awaited call twice when it throws.
      auto engineUsed = engine;
      auto noteGiven = note;
      auto drafting = self->draftReply(messageId, std::move(engineUsed), std::move(noteGiven), std::move(update));
      co_await std::move(drafting);
    } catch (const std::exception& error) {
      // A cancellation that its consumer did not ask for is the message gone from the store: the
      // editor is told, rather than left writing for ever.
      failure = isCancellation(error) ? gone : describe(error);
    }
    if (run->over) co_return;
    // Set before `end` is called, so a consumer that calls the stop function from inside `end`
    // sets nothing off.
    run->over = true;
    if (run->end) run->end(failure);
  };
  // The coroutine body holds `run`, and with it the signal its slot belongs to, so the slot stays
  // valid even if the caller throws the stop function away.
  asio::co_spawn(model->executor(), std::move(body), asio::bind_cancellation_slot(run->cancel.slot(), asio::detached));
  return [run] {
    if (run->over) return;
    // Marked as over before the signal goes out, because the cancelled coroutine would otherwise
    // report the message as no longer stored.
    run->over = true;
    run->cancel.emit(asio::cancellation_type::all);
  };
}

}  // namespace kestovar
