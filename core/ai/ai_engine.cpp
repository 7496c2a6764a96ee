/*
 * Answers the questions that depend on which engine the variant holds. Each method tests
 * alternatives with as<T>() and ends in a return for whatever is left, so a new alternative falls
 * silently into that last branch.
 */
#include "core/ai/ai_engine.hpp"

#include "core/support/localized.hpp"

namespace quenvale {

std::string AIEngine::label() const {
  if (auto* e = as<Claude>()) return "Claude \u00b7 " + e->model;
  if (auto* e = as<OpenAI>()) return "ChatGPT \u00b7 " + e->model;
  if (auto* e = as<Local>()) {
    std::string text = localized("This Computer \u00b7 %@");
    // A translation without "%@" is returned as it stands, without the model.
    if (std::size_t at = text.find("%@"); at != std::string::npos) text.replace(at, 2, e->model);
    return text;
  }
  if (as<Cloud>()) return localized("Pelwyn Cloud AI");
  return localized("On-device model");
}

int AIEngine::inputLimit() const {
  if (as<Local>()) return 60000;
  if (as<OnDevice>()) return 7000;
  return 240000;
}

AIEngine AIEngine::forTask(std::string task) const {
  if (auto* e = as<Cloud>()) return cloud(e->server, e->token, std::move(task));
  return *this;
}

std::optional<std::string> AIEngine::secret() const {
  if (auto* e = as<Claude>()) return e->key;
  if (auto* e = as<OpenAI>()) return e->key;
  if (auto* e = as<Local>()) return e->key;
  if (auto* e = as<Cloud>()) return e->token;
  return std::nullopt;
}

}  // namespace quenvale
