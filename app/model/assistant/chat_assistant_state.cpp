/*
 * The heading depends on the task variant alone, not on progress, text or errors. A task that is
 * none of the three kinds tested, such as the default Summarize, falls through to the summary
 * heading.
 */
#include "app/model/assistant/chat_assistant_state.hpp"

#include "core/language/languages.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

std::string AssistantState::title() const {
  using quenvale::MailAssistant;
  if (std::holds_alternative<MailAssistant::DraftReply>(task)) return quenvale::localized("Reply draft");
  if (const auto* ask = std::get_if<MailAssistant::Ask>(&task)) return ask->question;
  if (const auto* translate = std::get_if<MailAssistant::Translate>(&task))
    return quenvale::localized("Translation \u00b7 ") + quenvale::languages::displayName(translate->language);
  return quenvale::localized("Summary");
}

}  // namespace kestovar
