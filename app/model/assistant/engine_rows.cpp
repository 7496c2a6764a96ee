/*
 * Keeps the editable state behind two groups of settings rows and writes accepted input through
 * EngineSettings. The key rows work synchronously: a key change goes through one store step, which
 * reads the result back before reporting it. The local server rows run a coroutine that asks the
 * server for its models, and a generation counter decides whether its answer still counts. In
 * both, the chosen model lives in the settings rather than in a member, so the picker methods work
 * it out anew on every call.
 */
#include "app/model/assistant/engine_rows.hpp"

#include <algorithm>

#include "app/model/start/settings.hpp"
#include "core/support/localized.hpp"

namespace kestovar::ai {

using quenvale::CloudAssistant;
using quenvale::localized;

namespace {

// Line breaks are kept: only spaces and tabs are cut from the two ends.
std::string trimmedHorizontal(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

bool blank(std::string_view text) {
  // True for an empty text as well, since all_of holds on an empty range.
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

std::string filled(std::string text, const std::string& value) {
  // Replaces the first placeholder only; a text without one comes back unchanged.
  if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

// Built from a counted NUL because a plain literal starting with NUL would convert to an empty
// string, the very value that stands for the default model in the settings.
const std::string KeyRowsModel::otherTag = std::string(1, '\0') + "other";

KeyRowsModel::KeyRowsModel(EngineSettings settings, Provider provider, std::function<void()> changed)
    : settings_(std::move(settings)), provider_(provider), changed_(std::move(changed)) {
  refresh();
}

void KeyRowsModel::refresh() {
  keyText.clear();
  keyError.reset();
  savedKey = settings_.providerKey(provider_).has_value();
}

bool KeyRowsModel::canSave() const { return !trimmedHorizontal(keyText).empty(); }

// Shared by save and remove; no key means removal. When the settings throw, the typed text and
// savedKey stay as they were and changed_ is not called, so the user can try again.
void KeyRowsModel::store(const std::optional<std::string>& key) {
  try {
    settings_.setProviderKey(key, provider_);
  } catch (const std::exception& failure) {
    keyError = failure.what();
    return;
  }
  keyText.clear();
  keyError.reset();
  // Read back from the settings rather than assumed from the argument.
  savedKey = settings_.providerKey(provider_).has_value();
  if (changed_) changed_();
}

void KeyRowsModel::save() {
  // Return in an empty field is no way to remove a key: that takes the Remove button.
  if (blank(keyText)) return;
  store(keyText);
}

void KeyRowsModel::remove() { store(std::nullopt); }

std::string KeyRowsModel::placeholder() const {
  return savedKey ? localized("Saved in the keychain") : CloudAssistant::keyPrefix(provider_) + "\u2026";
}

std::string KeyRowsModel::helpLine() const {
  // A failure takes the place of the origin line until a later store succeeds or refresh runs.
  if (keyError) return *keyError;
  if (provider_ == Provider::claude) {
    return filled(localized("From %@ (not part of a Claude subscription); billed to that account."),
                  "console.anthropic.com");
  }
  return filled(localized("From %@ (not part of a ChatGPT subscription); billed to that account."),
                "platform.openai.com");
}

std::string KeyRowsModel::modelKey() const {
  return provider_ == Provider::claude ? "replyWriter.model.claude" : "replyWriter.model.openAI";
}

// Nothing stored and an empty stored text look the same here: both mean the provider's default
// model.
std::string KeyRowsModel::storedModel() const { return settings_.settings().text(modelKey()).value_or(""); }

std::vector<std::pair<std::string, std::string>> KeyRowsModel::modelEntries() const {
  auto entries = CloudAssistant::models(provider_);
  entries.emplace_back(otherTag, localized("Other\u2026"));
  return entries;
}

std::string KeyRowsModel::modelSelection() const {
  auto effective = storedModel();
  if (effective.empty()) effective = CloudAssistant::defaultModel(provider_);
  // While a name is being typed the picker stays on the last entry, even if the stored model is a
  // listed one.
  if (!typingModel) {
    for (const auto& [id, name] : CloudAssistant::models(provider_)) {
      if (id == effective) return id;
    }
  }
  return otherTag;
}

void KeyRowsModel::selectModel(const std::string& value) {
  if (value == otherTag) {
    // Only the mode changes here; the stored model stays until setModelName writes one.
    typingModel = true;
    return;
  }
  typingModel = false;
  // The default is stored as an empty text, so the choice follows defaultModel if that ever
  // returns another identifier.
  settings_.settings().set(modelKey(), SettingValue(value == CloudAssistant::defaultModel(provider_) ? "" : value));
}

bool KeyRowsModel::showsModelName() const {
  if (typingModel) return true;
  const auto model = storedModel();
  // An empty value is the default model, which needs no name row.
  if (model.empty()) return false;
  for (const auto& [id, name] : CloudAssistant::models(provider_)) {
    if (id == model) return false;
  }
  return true;
}

std::string KeyRowsModel::modelName() const { return storedModel(); }

void KeyRowsModel::setModelName(const std::string& name) { settings_.settings().set(modelKey(), SettingValue(name)); }

LocalModelRowsModel::LocalModelRowsModel(EngineSettings settings, std::shared_ptr<const quenvale::AISession> session,
                                         std::function<void()> changed)
    : settings_(std::move(settings)), session_(std::move(session)), changed_(std::move(changed)) {
  savedKey = settings_.localKey().has_value();
}

std::shared_ptr<LocalModelRowsModel> LocalModelRowsModel::make(EngineSettings settings,
                                                               std::shared_ptr<const quenvale::AISession> session,
                                                               std::function<void()> changed) {
  // The constructor is private, so make_shared cannot reach it; the shared_ptr must exist before
  // connect or saveKey calls shared_from_this.
  return std::shared_ptr<LocalModelRowsModel>(
      new LocalModelRowsModel(std::move(settings), std::move(session), std::move(changed)));
}

void LocalModelRowsModel::notify() {
  if (redraw) redraw();
}

std::string LocalModelRowsModel::hint() {
  return filled(localized("Start Ollama or LM Studio's server, then Connect. LM Studio: %@"),
                "http://127.0.0.1:1234/v1");
}

std::string LocalModelRowsModel::placeholder() { return EngineSettings::defaultLocalURL; }

asio::awaitable<void> LocalModelRowsModel::connect() {
  // Keeps the object alive while the coroutine is suspended, even if the view lets go of it.
  auto self = shared_from_this();
  const auto url = settings_.localServerURL();
  if (!url) {
    status = localized("That isn't a valid address.");
    notify();
    co_return;
  }
  const auto address = serverAddress(*url);
  // Neither the key nor the question goes to another computer over plain HTTP unless allowed.
  if (auto refusal = settings_.addressRefusal(*address)) {
    // Makes a check still in flight outdated. That check will then return without touching
    // checking, so the flag is cleared here.
    ++generation_;
    checking = false;
    models.clear();
    status = *refusal;
    notify();
    if (changed_) changed_();
    co_return;
  }
  // Each check remembers its own number: if one holds 1 and a second then takes 2, the first finds
  // 1 != 2 on resuming and stops.
  const auto generation = ++generation_;
  checking = true;
  notify();
  std::optional<std::string> failure;
  std::vector<std::string> found;
  auto key = settings_.localKey();
  auto session = session_ ? session_ : std::make_shared<quenvale::AISession>();
  auto base = *url;
  try {
    found = co_await quenvale::AIChat::localModels(std::move(base), std::move(key), std::move(session));
  } catch (const quenvale::AIFailure& error) {
    failure = error.errorDescription();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // An older check that ends after a newer one began changes nothing: the newest one wins.
  if (generation != generation_) co_return;
  checking = false;
  if (failure) {
    models.clear();
    status = *failure;
  } else {
    models = found;
    if (found.empty()) {
      status = localized("The server answered but has no models. Download one in Ollama or LM Studio first.");
    } else {
      status = filled(localized("Connected: %@ models."), std::to_string(found.size()));
      const auto stored = settings_.localModel();
      // A stored model the server does not list gives way to the first one found: with a and b
      // found and c stored, a is stored. A failed check or an empty list leaves the stored model
      // alone.
      if (std::find(found.begin(), found.end(), stored) == found.end()) {
        settings_.settings().set("aiLocalModel", SettingValue(found.front()));
      }
    }
  }
  if (changed_) changed_();
  notify();
}

asio::awaitable<void> LocalModelRowsModel::saveKey() {
  auto self = shared_from_this();
  if (blank(key)) co_return;
  try {
    settings_.setLocalKey(key);
    savedKey = settings_.localKey().has_value();
    if (changed_) changed_();
  } catch (const std::exception& failure) {
    status = failure.what();
  }
  key.clear();
  notify();
  // Comes after storing because connect reads the key from the settings, not from the field.
  co_await connect();
}

// Starts no new check, so the models already listed stay.
void LocalModelRowsModel::removeKey() {
  key.clear();
  try {
    settings_.setLocalKey(std::nullopt);
    savedKey = settings_.localKey().has_value();
    if (changed_) changed_();
  } catch (const std::exception& failure) {
    status = failure.what();
  }
  notify();
}

void LocalModelRowsModel::chooseModel(const std::string& model) {
  settings_.settings().set("aiLocalModel", SettingValue(model));
  if (changed_) changed_();
}

bool LocalModelRowsModel::showsModelRow() const { return !models.empty() || !settings_.localModel().empty(); }

std::vector<std::pair<std::string, std::string>> LocalModelRowsModel::modelEntries() const {
  std::vector<std::pair<std::string, std::string>> entries;
  const auto stored = settings_.localModel();
  if (std::find(models.begin(), models.end(), stored) == models.end()) {
    // The entry carries the stored model as its tag, so a picker set to that value still finds a
    // match. With a and b listed and c stored, the tags are c, a, b.
    entries.emplace_back(stored, localized("Choose\u2026"));
  }
  for (const auto& model : models) entries.emplace_back(model, model);
  return entries;
}

std::optional<ServerAddress> LocalModelRowsModel::plainHTTPQuestion() const {
  const auto url = settings_.localServerURL();
  if (!url) return std::nullopt;
  auto address = serverAddress(*url);
  // An address that is missing, unreadable or already accepted raises no question.
  if (!address || !settings_.addressRefusal(*address)) return std::nullopt;
  return address;
}

// Records the answer for the current address only; asking the server again is left to a separate
// connect call.
void LocalModelRowsModel::allowPlainHTTP(bool allowed) {
  const auto url = settings_.localServerURL();
  if (!url) return;
  if (auto address = serverAddress(*url)) settings_.setPlainHTTPAllowed(*address, allowed);
  if (changed_) changed_();
  notify();
}

}  // namespace kestovar::ai
