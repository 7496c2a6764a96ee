/*
 * Turns an AI engine into the callbacks the editor controller refines with. aiRefineServices wraps
 * the host's engine choice: on each call it resolves the engine, works out whether consent must be
 * asked, and hands back an ask function built on streamAnswer. streamAnswer starts a coroutine on
 * the main context that feeds the sink the growing answer and then its end, unless the returned
 * stop function was called first. The main context and the settings are held by reference and
 * pointer, so both must outlive the services.
 */
#include "app/window/editor/editor_ai.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/model/assistant/consent_store.hpp"
#include "app/model/main_context.hpp"
#include "app/model/start/settings.hpp"
#include "core/ai/answer_changes.hpp"
#include "core/support/localized.hpp"

namespace kestovar::editor {

using quenvale::AIEngine;

std::string providerTitle(const AIEngine& engine) {
  if (engine.as<AIEngine::Claude>()) return "Claude";
  if (engine.as<AIEngine::OpenAI>()) return "ChatGPT";
  if (engine.as<AIEngine::Local>()) return quenvale::localized("The local model");
  if (engine.as<AIEngine::Cloud>()) return "Pelwyn Cloud AI";
  return quenvale::localized("The on-device model");
}

namespace {

// Shared by the coroutine and the stop function, so it lives until both have let go of it,
// whichever is first.
struct Run {
  AnswerSink sink;
  bool stopped = false;
  asio::cancellation_signal cancel;
};

asio::awaitable<void> consume(std::shared_ptr<Run> run, AIEngine engine, std::string system, std::string prompt,
                              std::shared_ptr<const quenvale::AISession> session) {
  std::optional<std::string> failure;
  try {
    quenvale::AnswerStream stream = quenvale::AIChat::stream(
        std::move(system), {quenvale::AIMessage(quenvale::AIMessage::Role::user, std::move(prompt))}, engine, "low",
        session);
    quenvale::AnswerText text;
    while (auto change = co_await stream.next()) {
      if (run->stopped) co_return;
      text.apply(*change);
      // The sink gets the whole answer so far, not the latest change: when "lo" is added to "Hel",
      // it is told "Hello".
      if (run->sink.progress) run->sink.progress(text.text());
    }
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // A stopped run says nothing more, however its stream ended.
  if (run->stopped) co_return;
  if (run->sink.end) run->sink.end(failure);
}

}  // namespace

StartAnswer streamAnswer(MainContext& main, AIEngine engine, std::string system, std::string prompt,
                         std::shared_ptr<const quenvale::AISession> session) {
  return [&main, engine = std::move(engine), system = std::move(system), prompt = std::move(prompt),
          session = std::move(session)](AnswerSink sink) -> std::function<void()> {
    auto run = std::make_shared<Run>();
    run->sink = std::move(sink);
    // The coroutine gets copies of the captured values, so one StartAnswer can be started more
    // than once, each time with its own Run.
    asio::co_spawn(main.executor(), consume(run, engine, system, prompt, session),
                   asio::bind_cancellation_slot(run->cancel.slot(), asio::detached));
    return [run] {
      if (run->stopped) return;
      // Set before the cancel goes out: a coroutine resumed by it must already see the stop and
      // leave the sink alone.
      run->stopped = true;
      run->cancel.emit(asio::cancellation_type::all);
    };
  };
}

RefineServices aiRefineServices(MainContext& main, ChooseEngine choose, Settings* settings,
                                std::shared_ptr<const quenvale::AISession> session, DraftReply draftReply) {
  RefineServices services;
  services.engine = [&main, choose = std::move(choose), settings, session,
                     draftReply = std::move(draftReply)]() -> std::variant<RefineEngine, std::string> {
    if (!choose) return quenvale::localized("No AI engine is set up.");
    auto choice = choose();
    if (auto* failure = std::get_if<std::string>(&choice)) return *failure;
    const EngineChoice chosen = std::get<EngineChoice>(choice);
    RefineEngine engine;
    engine.title = providerTitle(chosen.engine);
    engine.note = chosen.note;
    // Consent is asked for every engine that sends the text off this computer (a model server
    // elsewhere too, not only the named providers), once per provider.
    engine.consentCompany =
        settings ? ai::consentNeeded(*settings, chosen.engine, false) : ai::providerName(chosen.engine);
    // A refine goes to the relay as a reply-writing task.
    const AIEngine used = chosen.engine.forTask("reply");
    engine.ask = [&main, used, session](std::string system, std::string prompt) {
      return streamAnswer(main, used, std::move(system), std::move(prompt), session);
    };
    if (draftReply) {
      // A draft reply gets the engine as chosen, without the "reply" task that a refine's engine
      // was given above.
      engine.reply = [draftReply, chosen = chosen.engine](std::optional<std::string> note) {
        return draftReply(chosen, std::move(note));
      };
    }
    return engine;
  };
  services.allow = [settings](const std::string& company) {
    // Without settings no consent is kept, so the next refine asks again.
    if (settings) ai::grantConsent(*settings, company, false);
  };
  return services;
}

}  // namespace kestovar::editor
