#pragma once
// An answer handed to its reader while it is written, as changes rather than as the whole text
// again at every read: the reader's copy stays the whole answer so far, and the bytes handed
// over grow with the answer, not with its square. No I/O here.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/chat_request.hpp"

namespace quenvale {

/// One change to the text a reader shows: keep the first `keep` bytes of what it shows, then
/// append `added`. Nearly every change keeps everything and adds a piece; the final answer (which
/// is trimmed) and the start of a new round of the tool chat may keep less.
struct AnswerChange {
  std::size_t keep = 0;
  std::string added;
  bool operator==(const AnswerChange&) const = default;
};

/// The reader's side: the whole answer so far, rebuilt from the changes in order.
class AnswerText {
 public:
  /// Applies a change; a `keep` past the end keeps all.
  void apply(const AnswerChange& change);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

/// The writer's side: what the reader was shown, and the change that brings it to what it is to
/// show next. Within a round, what it shows is the answer so far as AIChat::joinText(earlier
/// rounds, AIChat::stripThinking(round)) would give it, except that white space at the end and a
/// possible start of a "<think>" tag are held back until what follows them arrives; so the text
/// shown only grows, and each piece costs its own length.
class ShownAnswer {
 public:
  /// Starts a round whose text is joined to `before`, the answer of the earlier rounds.
  void startRound(std::string_view before);
  /// More of the round's raw text (thinking not removed). The change to hand over, when what the
  /// reader is to show changed.
  std::optional<AnswerChange> append(std::string_view piece);
  /// The change that makes the reader show `text` instead (the final answer, a whole snapshot),
  /// keeping what both share at the start. Always a change, possibly an empty one.
  AnswerChange replace(std::string_view text);
  /// What the reader shows after the changes handed out so far.
  const std::string& shown() const { return shown_; }

 private:
  AIChat::ThinkingFilter filter_;
  std::string before_;  // the earlier rounds, trimmed
  std::string shown_;
  bool reconciled_ = false;           // shown_ starts with the round's base (earlier rounds, separator)
  std::size_t scanned_ = 0;           // bytes of the filter's settled text looked at for white space
  std::optional<std::size_t> start_;  // the round's first visible byte in the settled text
  std::size_t end_ = 0;               // the end of its last non-space character
  std::size_t emitted_ = 0;           // the settled text shown up to here
};

}  // namespace quenvale
