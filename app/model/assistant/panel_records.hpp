#pragma once
// The values of an assistant-panel chat: its turns, the tool calls shown inside an answer, the
// approval card of a call that waits for the user, and the panel's one-click questions. Plain
// values: the state object keeps them under their chat key and the views only draw them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/ai_values.hpp"

namespace kestovar {

/// One tool call of an answer.
struct AIToolStep {
  enum class State { running, done, failed, declined };
  std::string id;
  std::string title;
  std::string detail;
  State state = State::running;
  bool operator==(const AIToolStep&) const = default;
};

/// The card on which the user allows or refuses one changing tool call. `id` is also the key of
/// the waiting call in AppModel::aiApprovalWaiters.
struct AIApproval {
  struct Line {
    std::string label;
    std::string value;
    bool operator==(const Line&) const = default;
  };
  std::string id;
  std::string title;
  std::vector<Line> lines;
  bool operator==(const AIApproval&) const = default;
};

/// One entry of a chat: a question, or an answer (working, finished, failed, or asking for
/// consent).
struct AITurn {
  std::string id;
  quenvale::AIMessage::Role role = quenvale::AIMessage::Role::user;
  /// The question as sent (trimmed), or the answer so far.
  std::string text;
  bool isWorking = false;
  std::optional<std::string> error;
  std::string writtenBy;
  std::optional<std::string> consentFor;
  bool consentForTools = false;
  std::vector<AIToolStep> steps;
  std::optional<AIApproval> approval;
  /// Every change of `text` that kept less than all of it, as the number of bytes it kept, in
  /// order (a streamed answer only grows, except for a new round and its final trim). A reader
  /// that remembers how many of these it has seen and how much it showed can bring its copy up to
  /// date with only what changed.
  std::vector<std::size_t> textCuts;

  bool operator==(const AITurn&) const = default;
  bool isUser() const { return role == quenvale::AIMessage::Role::user; }
};

/// The panel's one-click questions about the open message, in the order they are offered.
enum class AIQuickAction { translate, summarize, reply, todo };

}  // namespace kestovar
