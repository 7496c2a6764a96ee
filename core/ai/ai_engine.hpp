#pragma once
// The language model a request goes to, with everything needed to reach it. Built by the callers
// from the user's settings and the Secret Service (the key or token is taken as a value here);
// this module reads no setting and keeps no state.

#include <optional>
#include <string>
#include <variant>

namespace quenvale {

struct AIEngine {
  struct Claude {
    std::string key;
    std::string model;
    bool operator==(const Claude&) const = default;
  };
  struct OpenAI {
    std::string key;
    std::string model;
    bool operator==(const OpenAI&) const = default;
  };
  /// A server on the user's machine speaking the chat-completions dialect.
  struct Local {
    std::string baseURL;  ///< for example "http://127.0.0.1:11434/v1"
    std::string model;
    std::optional<std::string> key;  ///< an empty key is not an absent key, but neither is sent
    bool operator==(const Local&) const = default;
  };
  /// The maker's relay.
  struct Cloud {
    std::string server;
    std::string token;
    std::string task;
    bool operator==(const Cloud&) const = default;
  };
  /// The system's on-device model; none exists on this platform.
  struct OnDevice {
    bool operator==(const OnDevice&) const = default;
  };

  std::variant<Claude, OpenAI, Local, Cloud, OnDevice> value;

  static AIEngine claude(std::string key, std::string model) { return {Claude{std::move(key), std::move(model)}}; }
  static AIEngine openAI(std::string key, std::string model) { return {OpenAI{std::move(key), std::move(model)}}; }
  static AIEngine local(std::string baseURL, std::string model, std::optional<std::string> key = std::nullopt) {
    return {Local{std::move(baseURL), std::move(model), std::move(key)}};
  }
  static AIEngine cloud(std::string server, std::string token, std::string task) {
    return {Cloud{std::move(server), std::move(token), std::move(task)}};
  }
  static AIEngine onDevice() { return {OnDevice{}}; }

  bool operator==(const AIEngine&) const = default;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
  /// Anthropic-style events (Claude and the relay) rather than chat-completions events.
  bool speaksMessages() const { return as<Claude>() || as<Cloud>(); }

  /// The short text naming the engine in the interface: "Claude · MODEL" and the like.
  std::string label() const;
  /// Characters of input the application allows itself to send.
  int inputLimit() const;
  /// The relay with its task replaced; every other engine unchanged.
  AIEngine forTask(std::string task) const;
  /// The key or token this engine sends, if any; failure texts and logs must never show it.
  std::optional<std::string> secret() const;
};

/// Where the two cloud providers' APIs live. Tests point them at loopback servers.
struct AIEndpoints {
  std::string anthropic = "https://api.anthropic.com";
  std::string openAI = "https://api.openai.com";
};

}  // namespace quenvale
