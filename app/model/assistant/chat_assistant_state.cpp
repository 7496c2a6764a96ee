#include "app/model/assistant/chat_assistant_state.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/support/localized.hpp"

namespace kestovar {

namespace {

/// The language's name in the user's language with each word capitalised; the identifier when
/// the locale has no name for it.
std::string languageDisplayName(const std::string& identifier) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale language = icu::Locale::forLanguageTag(identifier, status);
  if (U_FAILURE(status) || language.isBogus() || std::string_view(language.getLanguage()).empty()) return identifier;
  icu::UnicodeString only;
  language.getDisplayLanguage(icu::Locale(), only);
  std::string check;
  only.toUTF8String(check);
  if (check.empty() || check == language.getLanguage()) return identifier;
  icu::UnicodeString name;
  language.getDisplayName(icu::Locale(), name);
  name.toTitle(nullptr, icu::Locale());
  std::string out;
  return name.toUTF8String(out);
}

}  // namespace

std::string AssistantState::title() const {
  using quenvale::MailAssistant;
  if (std::holds_alternative<MailAssistant::DraftReply>(task)) return quenvale::localized("Reply draft");
  if (const auto* ask = std::get_if<MailAssistant::Ask>(&task)) return ask->question;
  if (const auto* translate = std::get_if<MailAssistant::Translate>(&task))
    return quenvale::localized("Translation \u00b7 ") + languageDisplayName(translate->language);
  return quenvale::localized("Summary");
}

}  // namespace kestovar
