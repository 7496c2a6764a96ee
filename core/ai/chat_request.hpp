#pragma once
// Building the HTTP request of one chat turn for every engine, the tool rounds' requests, and
// the clean-up of answer texts. No I/O here.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/ai_engine.hpp"
#include "core/ai/ai_failure.hpp"
#include "core/ai/ai_values.hpp"
#include "core/support/http_client.hpp"

namespace quenvale::AIChat {

using Failure = AIFailure;

/// The provider name failure texts put in front: "Claude", "ChatGPT", "The local model"...
std::string who(const AIEngine& engine);
/// Whether the engine can be offered tools (all but the on-device model).
bool supportsTools(const AIEngine& engine);
/// The provider's error message in an error body (see providerErrorMessage).
inline std::string errorMessage(std::string_view body) { return providerErrorMessage(body); }

/// The request of one chat turn without tools: address, headers, body; the time-out is the
/// request's idle time-out. Throws the on-device engine's unavailable error for that engine.
HTTPRequest request(const std::string& system, const std::vector<AIMessage>& messages, const AIEngine& engine,
                    const std::string& effort, const AIEndpoints& endpoints = {});

/// The request of one tool round: `history` (wire-form entries) replaces the messages, and the
/// tools are offered, or offered but withheld ("tool_choice" none).
HTTPRequest toolRequest(const std::string& system, const nlohmann::json& history, const std::vector<AITool>& tools,
                        bool withheld, const AIEngine& engine, const std::string& effort,
                        const AIEndpoints& endpoints = {});

/// The history entries of the caller's messages: {"role", "content"}.
nlohmann::json historyOf(const std::vector<AIMessage>& messages);

/// Removes closed <think>…</think> blocks, cuts at a block still open, and gives the empty text
/// when only white space is left.
std::string stripThinking(std::string_view text);

/// stripThinking of a text that grows piece by piece, at a cost proportional to the pieces
/// rather than to the whole text each time.
class ThinkingFilter {
 public:
  void append(std::string_view piece);
  /// What stripThinking gives for the text so far (a tag that removal itself joins from two
  /// pieces aside).
  std::string visible() const;
  /// The text outside think blocks whose fate is decided: it only grows. visible() is this, white
  /// space aside, with a possible start of a tag after it.
  const std::string& settled() const { return kept_; }

 private:
  std::string kept_;     // text outside think blocks, tags removed
  std::string pending_;  // a possible start of a tag, not yet decided
  bool inside_ = false;
};

/// Both texts trimmed, joined by a blank line when both are non-empty.
std::string joinText(std::string_view first, std::string_view second);

/// Trims white space and line breaks at both ends.
std::string trimmed(std::string_view text);

/// Writes JSON compactly; invalid UTF-8 in a text becomes U+FFFD instead of failing.
std::string compactJSON(const nlohmann::json& value);

/// Whether a Claude model gets the server-side fallback header and body field.
bool usesFallback(std::string_view model);

/// `base` with a path appended, with one "/" between them.
std::string appendingPath(std::string_view base, std::string_view path);

}  // namespace quenvale::AIChat
