#pragma once
// The editor's AI work through the program's engines: the refine request and a reply draft's
// stream go through AIChat::stream (core/ai), consumed on the main thread; stopping a run cancels
// its request. The engine itself comes from the host (the AI settings); consent to send text to a
// provider's company is kept in the settings under "aiSendConsent." and the company.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/window/editor/editor_controller.hpp"
#include "core/ai/ai_chat.hpp"

namespace kestovar {
class MainContext;
class Settings;
}  // namespace kestovar

namespace kestovar::editor {

/// The short name of an engine's provider: "Claude", "ChatGPT", "The local model" and so on.
std::string providerTitle(const quenvale::AIEngine& engine);
/// The chosen engine with an optional note (another engine than the chosen one answers), or
/// why none can be used.
struct EngineChoice {
  quenvale::AIEngine engine;
  std::optional<std::string> note;
};
using ChooseEngine = std::function<std::variant<EngineChoice, std::string>()>;

/// A reply draft on an engine for the user's note (a compose window's, for the message it answers).
using DraftReply = std::function<StartAnswer(const quenvale::AIEngine& engine, std::optional<std::string> note)>;

/// Refine services over `choose`. `settings` keeps the consents (none: asked every time); the
/// engines given draft replies through `draftReply` when there is one.
RefineServices aiRefineServices(MainContext& main, ChooseEngine choose, Settings* settings,
                                std::shared_ptr<const quenvale::AISession> session, DraftReply draftReply = {});

/// An answer of `engine` to one user message, streamed on the main thread.
StartAnswer streamAnswer(MainContext& main, quenvale::AIEngine engine, std::string system, std::string prompt,
                         std::shared_ptr<const quenvale::AISession> session);

}  // namespace kestovar::editor
