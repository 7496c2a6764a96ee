/*
 * Turns a streamed answer into styled text while redoing as little as possible. TurnTextReader
 * compares a turn with what it handed out before and gives the difference as a number of bytes to
 * keep and the bytes to add. IncrementalMarkdown applies such changes to its own copy of the
 * source, and its render parses again only from the piece holding the first changed byte. Each
 * change builds on the one before, so they must be applied in order and none left out. Source
 * positions are bytes, while output positions are code points.
 */
#include "app/model/assistant/panel_text.hpp"

#include <algorithm>
#include <cctype>

namespace kestovar::panel {

// The length alone cannot show that text was replaced. With 10 bytes shown, a cut to 4 and growth
// to 12, the size suggests 2 new bytes; the recorded cut lowers `keep` to 4, so bytes 4 to 11 are
// handed out again.
std::optional<quenvale::AnswerChange> TurnTextReader::read(const AITurn& turn) {
  std::size_t keep = shown_;
  for (std::size_t i = cutsSeen_; i < turn.textCuts.size(); ++i) keep = std::min(keep, turn.textCuts[i]);
  cutsSeen_ = turn.textCuts.size();
  keep = std::min(keep, turn.text.size());
  // The first call gets past this test even for an empty turn, so a new reader always receives a
  // starting change.
  if (started_ && keep == shown_ && turn.text.size() == shown_) return std::nullopt;
  started_ = true;
  quenvale::AnswerChange change{keep, turn.text.substr(keep)};
  handed_ += change.added.size();
  shown_ = turn.text.size();
  return change;
}

namespace {

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// Bytes of 0x80 and above count as word bytes, so an underscore beside an accented letter is
// treated as inside a word.
bool isWordByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || u >= 0x80;
}

bool safeLink(std::string_view address) {
  std::string lower(address.substr(0, 8));
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.starts_with("https://") || lower.starts_with("http://") || lower.starts_with("mailto:");
}

struct Style {
  bool strong = false;
  bool emphasis = false;
  bool strike = false;
  std::string link;
};

// Neighbouring pieces of equal style are joined, so an escape or an unmatched mark does not split
// a run.
void push(std::vector<StyledRun>& runs, std::string_view text, const Style& style, bool code = false) {
  if (text.empty()) return;
  if (!runs.empty()) {
    auto& last = runs.back();
    if (last.strong == style.strong && last.emphasis == style.emphasis && last.strike == style.strike &&
        last.code == code && last.link == style.link) {
      last.text += text;
      return;
    }
  }
  runs.push_back({std::string(text), style.strong, style.emphasis, code, style.strike, style.link});
}

/// Inline marks in `text` with the style around it; `depth` bounds nesting.
void inlineRuns(std::string_view text, const Style& style, std::vector<StyledRun>& runs, int depth) {
  std::size_t plainStart = 0;
  std::size_t i = 0;
  // flush does not move `plainStart`; each branch that uses a mark has to set it after moving `i`,
  // or the same text would be written twice. A branch that finds no match moves only `i`, which
  // leaves the mark in the plain text.
  auto flush = [&](std::size_t end) { push(runs, text.substr(plainStart, end - plainStart), style); };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && std::ispunct(static_cast<unsigned char>(text[i + 1]))) {
      flush(i);
      push(runs, text.substr(i + 1, 1), style);
      i += 2;
      plainStart = i;
      continue;
    }
    if (c == '`') {
      std::size_t ticks = 1;
      while (i + ticks < text.size() && text[i + ticks] == '`') ++ticks;
      const std::string fence(ticks, '`');
      // The closing fence needs as many backticks as the opening one, so a double fence can hold a
      // single backtick. The content is pushed directly, and marks inside it stay literal.
      const auto close = text.find(fence, i + ticks);
      if (close != std::string_view::npos) {
        flush(i);
        push(runs, text.substr(i + ticks, close - i - ticks), style, true);
        i = close + ticks;
        plainStart = i;
        continue;
      }
      i += ticks;
      continue;
    }
    if (depth < 8 && (c == '*' || c == '_' || c == '~')) {
      const bool doubled = i + 1 < text.size() && text[i + 1] == c;
      if (c == '~' && !doubled) {
        ++i;
        continue;
      }
      const std::size_t width = doubled ? 2 : 1;
      const std::string mark(width, c);
      // A mark followed by a space does not open, which keeps "2 * 3" literal, and "_" after a
      // word byte does not either, which keeps snake_case whole.
      const bool opensWord = i + width < text.size() && !std::isspace(static_cast<unsigned char>(text[i + width]));
      const bool leftOk = c != '_' || i == 0 || !isWordByte(text[i - 1]);
      // A single mark passes over doubled ones when looking for its end. In "*a **b** c*" both
      // "**" are skipped and the last "*" closes, then the recursive call finds the strong "b"
      // inside the emphasis.
      std::size_t close = opensWord && leftOk ? text.find(mark, i + width) : std::string_view::npos;
      // A closing mark follows a non-space and, for "_", is not inside a word.
      while (close != std::string_view::npos &&
             (std::isspace(static_cast<unsigned char>(text[close - 1])) || close == i + width ||
              (c == '_' && close + width < text.size() && isWordByte(text[close + width])) ||
              (width == 1 && close + 1 < text.size() && text[close + 1] == c)))
        close = text.find(mark, close + (width == 1 && close + 1 < text.size() && text[close + 1] == c ? 2 : 1));
      if (close != std::string_view::npos) {
        flush(i);
        Style inner = style;
        if (c == '~')
          inner.strike = true;
        else if (doubled)
          inner.strong = true;
        else
          inner.emphasis = true;
        inlineRuns(text.substr(i + width, close - i - width), inner, runs, depth + 1);
        i = close + width;
        plainStart = i;
        continue;
      }
      i += width;
      continue;
    }
    // A link is not opened inside another link's text, since a run holds one address.
    if (c == '[' && depth < 8 && style.link.empty()) {
      const auto textEnd = text.find("](", i + 1);
      const auto addressEnd = textEnd == std::string_view::npos ? textEnd : text.find(')', textEnd + 2);
      if (addressEnd != std::string_view::npos) {
        const auto address = text.substr(textEnd + 2, addressEnd - textEnd - 2);
        if (address.find_first_of(" \t") == std::string_view::npos && safeLink(address)) {
          flush(i);
          Style inner = style;
          inner.link = std::string(address);
          inlineRuns(text.substr(i + 1, textEnd - i - 1), inner, runs, depth + 1);
          i = addressEnd + 1;
          plainStart = i;
          continue;
        }
      }
    }
    ++i;
  }
  flush(text.size());
}

}  // namespace

std::vector<StyledRun> renderInline(std::string_view text) {
  std::vector<StyledRun> runs;
  inlineRuns(text, Style{}, runs, 0);
  return runs;
}

// Several changes may arrive before one render, so the lowest changed position is kept: keeps of
// 40 and then 25 leave `dirtyFrom_` at 25.
void IncrementalMarkdown::apply(const quenvale::AnswerChange& change) {
  const std::size_t keep = std::min(change.keep, source_.size());
  if (keep == source_.size() && change.added.empty()) return;
  source_.resize(keep);
  source_ += change.added;
  dirtyFrom_ = dirty_ ? std::min(dirtyFrom_, keep) : keep;
  dirty_ = true;
}

std::optional<IncrementalMarkdown::Update> IncrementalMarkdown::render() {
  if (!dirty_) return std::nullopt;
  dirty_ = false;
  // Closed pieces at or after the first changed byte open again.
  while (!closed_.empty() && dirtyFrom_ < openStart_) {
    openStart_ = closed_.back().sourceStart;
    openOutput_ = closed_.back().outputStart;
    closed_.pop_back();
  }
  Update update;
  // The receiver deletes its output from this position and appends the runs, so the open piece is
  // replaced whole each time.
  update.deleteFrom = openOutput_;
  const std::string_view all = source_;
  while (openStart_ < all.size()) {
    const std::size_t start = openStart_;
    // The end of this piece: a line feed, or a cut in a long line.
    std::size_t end = all.size();
    bool closes = false;
    const auto feed = all.find('\n', start);
    const std::size_t lineEnd = feed == std::string_view::npos ? all.size() : feed + 1;
    // Long lines are cut so that an answer without line feeds is not parsed from its start at
    // every change. A cut falls after a space where one is near enough, otherwise at hardPiece
    // bytes, moved back so that no UTF-8 character is split.
    if (lineEnd - start > softPiece) {
      const auto space = all.find(' ', start + softPiece);
      if (space != std::string_view::npos && space < lineEnd && space - start < hardPiece) {
        end = space + 1;
        closes = true;
      } else if (lineEnd - start > hardPiece) {
        end = start + hardPiece;
        while (end > start && (static_cast<unsigned char>(all[end]) & 0xC0) == 0x80) --end;
        closes = true;
      }
    }
    if (!closes && feed != std::string_view::npos) {
      end = lineEnd;
      closes = true;
    }
    // Each piece is parsed by itself, so a mark cannot pair with one in another piece. That is why
    // a closed piece stays valid when later text arrives.
    const auto piece = all.substr(start, end - start);
    rendered_ += piece.size();
    std::size_t produced = 0;
    for (auto& run : renderInline(piece)) {
      produced += characterCount(run.text);
      update.runs.push_back(std::move(run));
    }
    // The last piece may still grow, so `openStart_` and `openOutput_` stay at its beginning and
    // the next render does it again.
    if (!closes) break;
    closed_.push_back({openStart_, openOutput_});
    openStart_ = end;
    openOutput_ += produced;
  }
  return update;
}

}  // namespace kestovar::panel
