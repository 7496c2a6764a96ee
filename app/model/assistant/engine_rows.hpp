#pragma once
// What the rows of the AI engine settings hold and do, without widgets: the API key and model of
// Claude or ChatGPT, and the local model server's address check, key and model. The views draw
// these values and call these operations; `changed` tells the section that its status text may
// have changed.
//
// Two things differ from a plain form: Return in an empty key field saves nothing and never
// removes a stored key (only Remove does), and when server checks overlap, only the newest one's
// answer is shown and applied.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/assistant/engine_settings.hpp"
#include "core/ai/ai_chat.hpp"

namespace kestovar::ai {

class KeyRowsModel {
 public:
  using Provider = quenvale::CloudAssistant::Provider;
  /// The tag of the picker's "Other…" entry: no model identifier equals it.
  static const std::string otherTag;

  KeyRowsModel(EngineSettings settings, Provider provider, std::function<void()> changed);

  Provider provider() const { return provider_; }
  /// The key field: what is typed (never stored by the rows themselves).
  std::string keyText;
  bool savedKey = false;
  std::optional<std::string> keyError;
  bool typingModel = false;

  /// Empties the field and reads whether a key is stored.
  void refresh();
  /// Save is possible while the field holds more than spaces and tabs.
  bool canSave() const;
  /// Saves the typed key (Save, or Return in the field). With nothing typed it does nothing: an
  /// empty field never removes the stored key.
  void save();
  /// Removes the stored key (the Remove button only).
  void remove();
  /// The field's placeholder: "Saved in the keychain", or the provider's key prefix and "…".
  std::string placeholder() const;
  /// The line under the key's name: the last failure, or where the key comes from.
  std::string helpLine() const;

  /// The model picker: the offered models (identifier, display name), then "Other…".
  std::vector<std::pair<std::string, std::string>> modelEntries() const;
  std::string modelSelection() const;
  void selectModel(const std::string& value);
  /// Whether the model name row shows, and its text (the stored model as typed).
  bool showsModelName() const;
  std::string modelName() const;
  void setModelName(const std::string& name);

 private:
  void store(const std::optional<std::string>& key);
  std::string storedModel() const;
  std::string modelKey() const;

  EngineSettings settings_;
  Provider provider_;
  std::function<void()> changed_;
};

class LocalModelRowsModel : public std::enable_shared_from_this<LocalModelRowsModel> {
 public:
  static std::shared_ptr<LocalModelRowsModel> make(EngineSettings settings,
                                                   std::shared_ptr<const quenvale::AISession> session,
                                                   std::function<void()> changed);

  std::vector<std::string> models;
  std::optional<std::string> status;
  bool checking = false;
  /// The key field (never stored by the rows themselves); whether a key is stored.
  std::string key;
  bool savedKey = false;
  /// Called after every change of the values above that a check or key operation made, for the
  /// view to redraw.
  std::function<void()> redraw;

  /// The hint under "Server address" when there is no status.
  static std::string hint();
  /// The address field's placeholder.
  static std::string placeholder();

  /// Asks the server for its models. Of overlapping checks only the newest is applied.
  asio::awaitable<void> connect();
  /// Saves the typed key and checks again; with nothing typed it does nothing (never removes).
  asio::awaitable<void> saveKey();
  /// Removes the stored key (the Remove button only).
  void removeKey();
  /// Stores the chosen model.
  void chooseModel(const std::string& model);
  /// The model row: shown while the list or the stored model is not empty; its picker entries
  /// ("Choose…" first when the stored model is not listed; the tag, then the title).
  bool showsModelRow() const;
  std::vector<std::pair<std::string, std::string>> modelEntries() const;
  /// Whether plain HTTP is needed for the address and not allowed yet, and allowing it.
  std::optional<ServerAddress> plainHTTPQuestion() const;
  void allowPlainHTTP(bool allowed);
  /// Checks started so far (tests).
  std::uint64_t checksStarted() const { return generation_; }

 private:
  LocalModelRowsModel(EngineSettings settings, std::shared_ptr<const quenvale::AISession> session,
                      std::function<void()> changed);
  void notify();

  EngineSettings settings_;
  std::shared_ptr<const quenvale::AISession> session_;
  std::function<void()> changed_;
  std::uint64_t generation_ = 0;
};

}  // namespace kestovar::ai
