#pragma once
// Readers of one tool round's events: Anthropic Messages events (Claude and the relay) and chat
// completions chunks (OpenAI and local servers). Each assembles the round's text, its tool calls
// and the model's turn as it goes back into the history. Both keep within StreamLimits and
// throw StreamLimitError past them.

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/ai/ai_engine.hpp"
#include "core/ai/ai_failure.hpp"
#include "core/ai/ai_values.hpp"

namespace quenvale {

struct RoundOutput {
  std::string text;
  std::vector<AIToolCall> calls;
  /// The model's turn in the engine's wire form.
  nlohmann::json message;
  bool refused = false;
};

class StreamParser {
 public:
  virtual ~StreamParser() = default;
  /// The round's text so far, thinking included.
  virtual const std::string& text() const = 0;
  /// Reads one event object; true when the text may have grown.
  virtual bool feed(const nlohmann::json& event) = 0;
  /// After the last event.
  virtual RoundOutput finish() = 0;

  /// The parser of an engine's events.
  static std::unique_ptr<StreamParser> forEngine(const AIEngine& engine, const StreamLimits& limits);
};

class AnthropicParser final : public StreamParser {
 public:
  explicit AnthropicParser(StreamLimits limits = {}) : limits_(limits) {}
  const std::string& text() const override { return text_; }
  bool feed(const nlohmann::json& event) override;
  RoundOutput finish() override;

 private:
  nlohmann::json& blockAt(std::int64_t index);
  void grow(std::string& into, std::string_view piece, std::size_t& counter, std::size_t limit, const char* which);

  StreamLimits limits_;
  std::map<std::int64_t, nlohmann::json> blocks_;
  std::map<std::int64_t, std::string> json_;
  std::string text_;
  bool refused_ = false;
  std::size_t answerBytes_ = 0;
};

class OpenAIParser final : public StreamParser {
 public:
  explicit OpenAIParser(StreamLimits limits = {}) : limits_(limits) {}
  const std::string& text() const override { return text_; }
  bool feed(const nlohmann::json& event) override;
  RoundOutput finish() override;

 private:
  struct Call {
    std::string id, name, arguments;
  };
  StreamLimits limits_;
  std::map<std::int64_t, Call> calls_;
  std::string text_;
  bool refused_ = false;
};

/// The plain answer of a streamed chat without tools: only text pieces and refusals are read.
struct PlainAnswer {
  explicit PlainAnswer(bool messagesFormat, StreamLimits limits = {})
      : messagesFormat(messagesFormat), limits(limits) {}
  /// True when the text grew.
  bool feed(const nlohmann::json& event);

  bool messagesFormat;
  StreamLimits limits;
  std::string text;
  bool refused = false;
};

}  // namespace quenvale
