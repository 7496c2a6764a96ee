#pragma once
// An answer as the panel shows it while it streams in: what changed since the view last looked
// (so a view is handed each byte about once), and its inline Markdown rendered piece by piece, so
// that a frame renders only the part still open, never the whole answer again.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/assistant/panel_records.hpp"
#include "core/ai/answer_changes.hpp"

namespace kestovar::panel {

/// The view's side of a turn's text: remembers what it was handed.
class TurnTextReader {
 public:
  /// The change that brings the view's copy to the turn's text, or nothing when it has it.
  std::optional<quenvale::AnswerChange> read(const AITurn& turn);
  /// Bytes handed over so far.
  std::size_t handedBytes() const { return handed_; }

 private:
  std::size_t cutsSeen_ = 0;
  std::size_t shown_ = 0;
  std::size_t handed_ = 0;
  bool started_ = false;
};

/// A piece of rendered text and its style.
struct StyledRun {
  std::string text;
  bool strong = false;
  bool emphasis = false;
  bool code = false;
  bool strike = false;
  /// The address of a link (http, https or mailto only; others are shown as plain text).
  std::string link;
  bool operator==(const StyledRun&) const = default;
};

/// Inline Markdown (emphasis, strong, code, strike-through, links; block syntax shown as typed,
/// every space and line break kept) of one line of text.
std::vector<StyledRun> renderInline(std::string_view text);

/// The rendered answer kept in step with its source as it grows. The source is cut into pieces
/// that inline marks never span (at each line feed, and in a very long line at a space after
/// `softPiece` bytes or anywhere after `hardPiece` bytes); closed pieces are rendered once, the
/// open last piece again at each render.
class IncrementalMarkdown {
 public:
  static constexpr std::size_t softPiece = 1024;
  static constexpr std::size_t hardPiece = 4096;

  /// What the view does to its rendered text: delete from character `deleteFrom` to the end, then
  /// append `runs`.
  struct Update {
    std::size_t deleteFrom = 0;
    std::vector<StyledRun> runs;
  };

  /// Takes a change of the source (no rendering yet).
  void apply(const quenvale::AnswerChange& change);
  /// Renders what changed since the last render; nothing when nothing did.
  std::optional<Update> render();

  const std::string& source() const { return source_; }
  /// Bytes of source rendered so far, all renders together.
  std::size_t renderedBytes() const { return rendered_; }

 private:
  struct Piece {
    std::size_t sourceStart;
    std::size_t outputStart;  // in characters
  };
  std::string source_;
  std::vector<Piece> closed_;  // closed pieces, in order
  std::size_t openStart_ = 0;
  std::size_t openOutput_ = 0;
  std::size_t dirtyFrom_ = 0;
  bool dirty_ = false;
  std::size_t rendered_ = 0;
};

}  // namespace kestovar::panel
