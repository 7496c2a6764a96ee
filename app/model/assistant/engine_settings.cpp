/*
 * Turns the stored AI settings into an engine a task can run on, or into a sentence saying what is
 * missing. A stored text becomes a Choice, and engine() gathers the key, model and address that
 * choice needs, throwing SetupNeeded at the first gap. setupStatus() asks the same questions for a
 * short label, and fallbackNotice() joins the two by putting the on-device model in place of a
 * choice that is not set up. Addresses pass through serverAddress(), whose result decides whether
 * plain HTTP is refused. The object keeps pointers to the settings and the on-device model, so
 * both must outlive it.
 */
#include "app/model/assistant/engine_settings.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include "app/model/app_model.hpp"
#include "app/model/start/settings.hpp"
#include "core/assistant/mail_assistant.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar::ai {

using quenvale::AIEngine;
using quenvale::CloudAssistant;
using quenvale::localized;

namespace {

std::string trimmedSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

std::string lowered(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Judges the host by its text alone, without a name lookup: a name that resolves to this computer
// but is not "localhost" counts as outside.
bool isLoopbackHost(const std::string& host) {
  const auto name = lowered(host);
  if (name == "localhost" || name == "localhost.") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Fills one "%@" per value, from left to right. The search resumes behind the inserted value, so a
// value that itself holds "%@" is left as it is. Surplus values are dropped, and surplus
// placeholders stay in the text.
std::string filled(std::string text, const std::vector<std::string>& values) {
  std::size_t from = 0;
  for (const auto& value : values) {
    const auto at = text.find("%@", from);
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
    from = at + value.size();
  }
  return text;
}

// The account name a provider's key is stored under. Reading and writing both go through here; a
// changed name would leave keys already saved out of reach.
const char* providerAccount(CloudAssistant::Provider provider) {
  return provider == CloudAssistant::Provider::claude ? "claude" : "openAI";
}

}  // namespace

// The list choiceFrom() searches: a new enumerator missing here could be stored but would not be
// recognised when read back.
const std::vector<Choice>& allChoices() {
  static const std::vector<Choice> all = {Choice::apple, Choice::claude, Choice::openAI, Choice::local, Choice::cloud};
  return all;
}

std::string rawValue(Choice choice) {
  switch (choice) {
    case Choice::apple:
      return "";
    case Choice::claude:
      return "claude";
    case Choice::openAI:
      return "openAI";
    case Choice::local:
      return "local";
    case Choice::cloud:
      return "cloud";
  }
  return "";
}

std::optional<Choice> choiceFrom(std::string_view raw) {
  for (auto choice : allChoices()) {
    if (rawValue(choice) == raw) return choice;
  }
  return std::nullopt;
}

std::string title(Choice choice) {
  switch (choice) {
    case Choice::apple:
      // The stored choice of no engine: this system has no on-device model to offer.
      return localized("None");
    case Choice::claude:
      return localized("Claude");
    case Choice::openAI:
      return localized("ChatGPT");
    case Choice::local:
      return localized("Ollama / LM Studio");
    case Choice::cloud:
      return localized("Pelwyn Cloud AI");
  }
  return {};
}

std::optional<ServerAddress> serverAddress(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::nullopt;
  const std::string text(url);
  // Only an address with its scheme written out: no guessing, so "example" is no address.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // libcurl allocates the text of each part and the caller has to free it, so it is copied into a
  // string and released at once.
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  };
  ServerAddress address;
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  address.scheme = lowered(*scheme);
  if (address.scheme != "http" && address.scheme != "https") return std::nullopt;
  address.host = *host;
  // inet_pton reads an IPv6 address without brackets, so they come off before the loopback test
  // below.
  if (address.host.size() > 2 && address.host.front() == '[' && address.host.back() == ']') {
    address.host = address.host.substr(1, address.host.size() - 2);
  }
  address.authority = *host;
  if (auto port = part(CURLUPART_PORT)) address.authority += ":" + *port;
  address.loopback = isLoopbackHost(address.host);
  return address;
}

EngineSettings::EngineSettings(Settings& settings, quenvale::CredentialStore keys,
                               const quenvale::OnDeviceModel& onDevice, CloudAccessHook cloud)
    : settings_(&settings), keys_(std::move(keys)), onDevice_(&onDevice), cloud_(std::move(cloud)) {}

// An absent setting and a text no choice has, such as one mistyped by hand, both end as `apple`.
Choice EngineSettings::storedChoice(bool translation) const {
  const auto raw = settings_->text(translation ? "aiTranslateEngine" : "replyWriter");
  return choiceFrom(raw.value_or("")).value_or(Choice::apple);
}

std::string EngineSettings::model(Provider provider) const {
  const auto key = provider == Provider::claude ? "replyWriter.model.claude" : "replyWriter.model.openAI";
  auto name = trimmedSpaces(settings_->text(key).value_or(""));
  return name.empty() ? CloudAssistant::defaultModel(provider) : name;
}

// A failing key store is treated like a missing key, so engine() asks for setup instead of passing
// on a storage error.
std::optional<std::string> EngineSettings::storedSecret(const std::string& account) const {
  try {
    auto secret = keys_.secret(account);
    if (secret && secret->empty()) return std::nullopt;
    return secret;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A blank key means removal, so no empty item is written. Failures of the store pass through to
// the caller here, unlike in storedSecret().
void EngineSettings::storeSecret(const std::optional<std::string>& key, const std::string& account) const {
  const auto trimmed = quenvale::unicode::trimmedWhiteSpace(key.value_or(""));
  if (trimmed.empty()) {
    keys_.deleteItem(account);
  } else {
    keys_.save(trimmed, account);
  }
}

std::optional<std::string> EngineSettings::providerKey(Provider provider) const {
  return storedSecret(providerAccount(provider));
}

void EngineSettings::setProviderKey(const std::optional<std::string>& key, Provider provider) const {
  storeSecret(key, providerAccount(provider));
}

std::optional<std::string> EngineSettings::localServerURL() const {
  auto text = trimmedSpaces(settings_->text("aiLocalURL").value_or(""));
  if (text.empty()) text = defaultLocalURL;
  if (!serverAddress(text)) return std::nullopt;
  return text;
}

std::string EngineSettings::localModel() const { return trimmedSpaces(settings_->text("aiLocalModel").value_or("")); }

std::optional<std::string> EngineSettings::localKey() const { return storedSecret("local"); }

void EngineSettings::setLocalKey(const std::optional<std::string>& key) const { storeSecret(key, "local"); }

// The setting holds one authority, compared as lower-case text including the port: permission for
// "nas:11434" does not cover "nas:8080". An absent setting reads as "", which no parsed address
// matches because its host is not empty.
bool EngineSettings::plainHTTPAllowed(const ServerAddress& address) const {
  return settings_->text("aiLocalPlainHTTP").value_or("") == lowered(address.authority);
}

// Allowing a second server replaces the first. Withdrawing removes the setting only if it names
// this server, so that another server's permission survives.
void EngineSettings::setPlainHTTPAllowed(const ServerAddress& address, bool allowed) const {
  if (allowed) {
    settings_->set("aiLocalPlainHTTP", SettingValue(lowered(address.authority)));
  } else if (plainHTTPAllowed(address)) {
    settings_->remove("aiLocalPlainHTTP");
  }
}

std::optional<std::string> EngineSettings::addressRefusal(const ServerAddress& address) const {
  if (address.loopback || address.scheme == "https" || plainHTTPAllowed(address)) return std::nullopt;
  return filled(localized("%@ is another computer and its address is plain HTTP, so your mail and key would cross the "
                          "network unencrypted. Use an https address, or allow plain HTTP for it in Settings \u203A AI "
                          "& API."),
                {address.host});
}

// Checks run before an engine is built, so an engine returned from here had its key, model name or
// access at hand. The local case tests the address before the model name and the plain-HTTP rule
// last.
AIEngine EngineSettings::engine(Choice choice) const {
  switch (choice) {
    case Choice::apple: {
      const auto availability = quenvale::MailAssistant::availability(*onDevice_);
      if (!availability.isAvailable()) throw SetupNeeded(availability.message());
      return AIEngine::onDevice();
    }
    case Choice::claude:
    case Choice::openAI: {
      const auto provider = choice == Choice::claude ? Provider::claude : Provider::openAI;
      auto key = providerKey(provider);
      if (!key) throw SetupNeeded(CloudAssistant::Failure::noKey(provider).userDescription());
      return choice == Choice::claude ? AIEngine::claude(*key, model(provider))
                                      : AIEngine::openAI(*key, model(provider));
    }
    case Choice::local: {
      const auto url = localServerURL();
      if (!url) throw SetupNeeded(localized("Check the local model's address in Settings \u203A AI & API."));
      const auto localModelName = localModel();
      if (localModelName.empty()) {
        throw SetupNeeded(localized("Choose the Ollama or LM Studio model in Settings \u203A AI & API."));
      }
      // The address can be dereferenced because localServerURL() has just parsed the same text and
      // returns nothing when that fails.
      if (auto refusal = addressRefusal(*serverAddress(*url))) throw SetupNeeded(*refusal);
      return AIEngine::local(*url, localModelName, localKey());
    }
    case Choice::cloud: {
      // The hook is called once and its result kept, so server and token come from the same
      // answer. Without a hook the message says the service is not available; with one that gives
      // nothing, it asks the user to sign in.
      std::optional<CloudAccess> access = cloud_ ? cloud_() : std::nullopt;
      if (!access) {
        throw SetupNeeded(cloud_ ? localized("Sign in to Pelwyn Cloud AI in Settings \u203A AI & API.")
                                 : localized("Pelwyn Cloud AI isn't available yet. Choose another AI model in "
                                             "Settings \u203A AI & API."));
      }
      return AIEngine::cloud(access->server, access->token, "chat");
    }
  }
  throw SetupNeeded(localized("Choose an AI model in Settings \u203A AI & API."));
}

std::optional<std::string> EngineSettings::setupStatus(Choice choice) const {
  switch (choice) {
    case Choice::apple:
      if (quenvale::MailAssistant::availability(*onDevice_).isAvailable()) return std::nullopt;
      return localized("not available on this device");
    case Choice::claude:
      if (providerKey(Provider::claude)) return std::nullopt;
      return localized("needs a Claude API key");
    case Choice::openAI:
      if (providerKey(Provider::openAI)) return std::nullopt;
      return localized("needs an OpenAI API key");
    case Choice::local: {
      if (localModel().empty()) return localized("needs a local model chosen");
      // An outside plain-HTTP server not allowed says so here too, not only when a task fails.
      if (auto url = localServerURL()) {
        if (addressRefusal(*serverAddress(*url))) return localized("needs an https address");
      }
      return std::nullopt;
    }
    case Choice::cloud:
      if (!cloud_) return localized("coming soon");
      if (cloud_()) return std::nullopt;
      return localized("needs signing in");
  }
  return std::nullopt;
}

// The stand-by applies to missing setup alone; other exceptions pass through. With Claude chosen,
// no key stored and the on-device model available, the notice reads "Claude needs a Claude API
// key, so the on-device model answered".
ResolvedEngine EngineSettings::fallbackNotice(bool translation) const {
  const auto choice = storedChoice(translation);
  try {
    return {engine(choice), std::nullopt};
  } catch (const SetupNeeded&) {
    // For `apple` the stand-by would be the very model that was just refused, so its own message
    // goes on to the caller.
    if (choice == Choice::apple) throw;
    if (!quenvale::MailAssistant::availability(*onDevice_).isAvailable()) throw;
    const auto status = setupStatus(choice).value_or("");
    return {AIEngine::onDevice(), filled(localized("%@ %@, so the on-device model answered"), {title(choice), status})};
  }
}

// No cloud hook is passed, so for settings made here the cloud choice reports "coming soon" and
// engine() refuses it. Keys come from the model's own backend when it has one, else from the
// default one.
EngineSettings engineSettingsOf(const AppModel& model) {
  return EngineSettings(model.settings(),
                        quenvale::CredentialStore::aiProviders(model.aiKeys ? model.aiKeys->backend()
                                                                            : quenvale::defaultSecretBackend()));
}

}  // namespace kestovar::ai
