/*
 * Reduces an engine to a provider name and keeps two yes/no settings under that name. providerName
 * decides whether consent applies at all, consentNeeded builds on it, and the name they return is
 * what the grant, withdraw and text functions expect. Nothing is cached here, so a change counts
 * at the next check.
 */
#include "app/model/assistant/consent_store.hpp"

#include "app/model/assistant/engine_settings.hpp"
#include "app/model/start/settings.hpp"
#include "core/support/localized.hpp"

namespace kestovar::ai {

using quenvale::AIEngine;
using quenvale::localized;

namespace {

// A missing value, one that is not a boolean and a stored false all count as no consent.
bool isTrue(const Settings& settings, const std::string& key) {
  const auto value = settings.object(key);
  return value && value->asBool() && *value->asBool();
}

std::string replacedAll(std::string text, const std::string& provider) {
  // The search resumes after the inserted name, so a name that itself contains the placeholder
  // cannot loop forever.
  for (auto at = text.find("%@"); at != std::string::npos; at = text.find("%@", at + provider.size())) {
    text.replace(at, 2, provider);
  }
  return text;
}

}  // namespace

std::optional<std::string> providerName(const AIEngine& engine) {
  if (engine.as<AIEngine::Claude>()) return std::string("Anthropic");
  if (engine.as<AIEngine::OpenAI>()) return std::string("OpenAI");
  if (engine.as<AIEngine::Cloud>()) return title(Choice::cloud);
  if (auto* local = engine.as<AIEngine::Local>()) {
    const auto address = serverAddress(local->baseURL);
    // An address that cannot be parsed still needs consent, asked under the raw text.
    if (!address) return local->baseURL;
    if (address->loopback) return std::nullopt;
    return address->host;
  }
  return std::nullopt;
}

std::optional<std::string> consentNeeded(const Settings& settings, const AIEngine& engine, bool tools) {
  auto name = providerName(engine);
  if (!name) return std::nullopt;
  // With only the sending consent stored, a request without tools gets none and one with tools
  // gets the name.
  if (!isTrue(settings, "aiSendConsent." + *name)) return name;
  if (tools && !isTrue(settings, "aiToolsConsent." + *name)) return name;
  return std::nullopt;
}

void grantConsent(Settings& settings, const std::string& provider, bool tools) {
  settings.set("aiSendConsent." + provider, SettingValue(true));
  if (tools) settings.set("aiToolsConsent." + provider, SettingValue(true));
}

void withdrawConsent(Settings& settings, const std::string& provider) {
  // The tools consent goes first, so it never stands without the sending one.
  settings.remove("aiToolsConsent." + provider);
  settings.remove("aiSendConsent." + provider);
}

bool hasConsent(const Settings& settings, const std::string& provider) {
  return isTrue(settings, "aiSendConsent." + provider);
}

std::string consentText(const std::string& provider, bool tools) {
  if (!tools) {
    return replacedAll(
        localized("To do this, Pelwyn sends the message\u2019s text, subject, sender and recipients (for "
                  "replies and the AI panel, also earlier messages in the conversation) to %@. "
                  "Attachments aren\u2019t sent."),
        provider);
  }
  return replacedAll(localized("To answer, Pelwyn sends the open message and its conversation to %@. The AI panel can "
                               "also look up other emails, attachments, calendar events and contacts; what it finds is "
                               "sent to %@ too. Changes wait for your approval. You can turn this off in AI "
                               "Settings."),
                     provider);
}

}  // namespace kestovar::ai
