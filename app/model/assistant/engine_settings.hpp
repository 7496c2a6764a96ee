#pragma once
// The engine each AI task runs on, as the user chose it in the AI settings: the choices and their
// names, the provider keys in the Secret Service, the local server's address, key and model, the
// resolution of a choice into an engine (or the sentence that says what is missing), the status
// beside each choice, and the on-device stand-by with its notice.
//
// Nothing is kept: every call reads the settings store and the Secret Service afresh, so a change
// made in the settings counts at the next request. Main thread; the Secret Service calls are
// synchronous and short.
//
// A local server counts as on this computer only when its address is loopback. Any other address
// is an outside server: sending mail there needs the user's consent (consent_store.hpp), and a
// plain-HTTP address is refused unless the user allowed plain HTTP for exactly that server
// ("aiLocalPlainHTTP" holds the allowed host and port), since the key and the mail would cross
// the network unencrypted.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts/credential_store.hpp"
#include "core/ai/ai_engine.hpp"
#include "core/assistant/cloud_assistant.hpp"
#include "core/assistant/on_device_model.hpp"

namespace kestovar {

class Settings;
class AppModel;

namespace ai {

/// The engine a task uses, in menu order.
enum class Choice { apple, claude, openAI, local, cloud };
const std::vector<Choice>& allChoices();
/// The stored form: "" for `apple`, so that an absent setting reads as it.
std::string rawValue(Choice choice);
/// The choice of a stored text, compared exactly; nothing for any other text.
std::optional<Choice> choiceFrom(std::string_view raw);
/// The choice's name in the user's language ("None", "Claude", "ChatGPT", "Ollama / LM Studio",
/// "Pelwyn Cloud AI").
std::string title(Choice choice);

/// A choice that cannot be used yet; the message says what to do and is the description shown.
class SetupNeeded : public std::runtime_error {
 public:
  explicit SetupNeeded(std::string message) : std::runtime_error(message), message(std::move(message)) {}
  std::string message;
};

/// The relay's address and access token, when the relay can be used.
struct CloudAccess {
  std::string server;
  std::string token;
};
using CloudAccessHook = std::function<std::optional<CloudAccess>()>;

/// The parts of a server address that decide how it may be used.
struct ServerAddress {
  std::string scheme;     // "http" or "https", lower-cased
  std::string host;       // as written, without brackets
  std::string authority;  // host and port as the address gives them ("192.168.1.5:11434")
  bool loopback = false;  // 127.0.0.0/8, ::1 or "localhost"
};
/// The address read, or nothing when it is not an http or https URL with a host.
std::optional<ServerAddress> serverAddress(std::string_view url);

/// An engine with the notice that another one answers in its place.
struct ResolvedEngine {
  quenvale::AIEngine engine;
  std::optional<std::string> notice;
};

class EngineSettings {
 public:
  using Provider = quenvale::CloudAssistant::Provider;

  /// `keys`: the AI provider key store (service "com.brennacott.kestovar.aiprovider").
  EngineSettings(Settings& settings, quenvale::CredentialStore keys,
                 const quenvale::OnDeviceModel& onDevice = quenvale::systemOnDeviceModel(), CloudAccessHook cloud = {});

  /// The loopback default of the local server.
  static constexpr const char* defaultLocalURL = "http://127.0.0.1:11434/v1";

  /// The choice of translation ("aiTranslateEngine") or of every other task ("replyWriter").
  Choice storedChoice(bool translation) const;
  /// The stored model name trimmed of spaces and tabs, or the provider's default.
  std::string model(Provider provider) const;
  /// The stored key; a read failure or an empty item reads as none.
  std::optional<std::string> providerKey(Provider provider) const;
  /// Stores the key trimmed of white space and line breaks, or removes the item when nothing is
  /// left. Throws CredentialStore::Failure.
  void setProviderKey(const std::optional<std::string>& key, Provider provider) const;
  /// The stored address trimmed (the default when blank); none when it is not a server address.
  std::optional<std::string> localServerURL() const;
  std::string localModel() const;
  std::optional<std::string> localKey() const;
  void setLocalKey(const std::optional<std::string>& key) const;
  /// Whether the user allowed plain HTTP for the server at this address (its host and port).
  bool plainHTTPAllowed(const ServerAddress& address) const;
  /// Remembers (or forgets) that plain HTTP is allowed for the server at this address.
  void setPlainHTTPAllowed(const ServerAddress& address, bool allowed) const;
  /// Why an address may not be used for mail and keys (an outside plain-HTTP server not
  /// allowed), or nothing.
  std::optional<std::string> addressRefusal(const ServerAddress& address) const;

  /// The engine of a choice, or SetupNeeded with the sentence that says what is missing.
  quenvale::AIEngine engine(Choice choice) const;
  /// The short status beside a choice in the settings; none when it is ready.
  std::optional<std::string> setupStatus(Choice choice) const;
  /// The engine of a task: its choice, or the on-device model with a notice when the choice is not
  /// set up and the on-device model is; otherwise throws the choice's own SetupNeeded.
  ResolvedEngine fallbackNotice(bool translation) const;

  Settings& settings() const { return *settings_; }
  const quenvale::CredentialStore& keys() const { return keys_; }
  const quenvale::OnDeviceModel& onDevice() const { return *onDevice_; }
  bool hasCloudHook() const { return static_cast<bool>(cloud_); }

 private:
  std::optional<std::string> storedSecret(const std::string& account) const;
  void storeSecret(const std::optional<std::string>& key, const std::string& account) const;

  Settings* settings_;
  quenvale::CredentialStore keys_;
  const quenvale::OnDeviceModel* onDevice_;
  CloudAccessHook cloud_;
};

/// The AI settings' engines, with the provider keys in the store the state object uses.
EngineSettings engineSettingsOf(const AppModel& model);

}  // namespace ai
}  // namespace kestovar
