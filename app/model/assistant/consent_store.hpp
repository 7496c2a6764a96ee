#pragma once
// The user's consent to send mail to an outside AI provider, asked once per provider before the
// first message goes there, and a second consent for the assistant panel's tools, which send what
// they find. Kept in the settings as "aiSendConsent." and "aiToolsConsent." followed by the
// provider's name; the user can withdraw both in the AI settings.
//
// Which engines need it: Claude ("Anthropic"), ChatGPT ("OpenAI"), the relay ("Pelwyn Cloud AI")
// and a model server that is not on this computer (named by its host). The on-device model and
// a model server at a loopback address need none.

#include <optional>
#include <string>

#include "core/ai/ai_engine.hpp"

namespace kestovar {

class Settings;

namespace ai {

/// The name consent is asked and kept under; none when the engine needs no consent.
std::optional<std::string> providerName(const quenvale::AIEngine& engine);

/// The provider whose consent is still missing for a request (with the panel's tools or
/// without), or none.
std::optional<std::string> consentNeeded(const Settings& settings, const quenvale::AIEngine& engine, bool tools);

/// Records the agreement; the tools consent only ever together with the sending one.
void grantConsent(Settings& settings, const std::string& provider, bool tools);

/// Takes back both consents given to a provider: the next request asks again.
void withdrawConsent(Settings& settings, const std::string& provider);

/// Whether mail may be sent to the provider (its sending consent was given).
bool hasConsent(const Settings& settings, const std::string& provider);

/// The explanation shown when consent is asked, in the user's language.
std::string consentText(const std::string& provider, bool tools);

}  // namespace ai
}  // namespace kestovar
