#include "core/ai/answer_changes.hpp"

#include <algorithm>

#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

std::size_t commonPrefix(std::string_view a, std::string_view b) {
  const auto [left, right] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  (void)right;
  return static_cast<std::size_t>(left - a.begin());
}

// The scalar at `at` of valid UTF-8 and its length; nothing when the sequence is cut at the end
// of the text (the rest of it comes with the next piece).
std::optional<std::pair<char32_t, std::size_t>> scalarAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (at + length > text.size()) return std::nullopt;
  char32_t scalar = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t i = 1; i < length; ++i) scalar = (scalar << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return std::pair{scalar, length};
}

bool isSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  return unicode::isWhiteSpace(c);
}

}  // namespace

void AnswerText::apply(const AnswerChange& change) {
  if (change.keep < text_.size()) text_.resize(change.keep);
  text_ += change.added;
}

void ShownAnswer::startRound(std::string_view before) {
  filter_ = AIChat::ThinkingFilter();
  before_ = AIChat::trimmed(before);
  reconciled_ = false;
  scanned_ = 0;
  start_.reset();
  end_ = 0;
  emitted_ = 0;
}

std::optional<AnswerChange> ShownAnswer::append(std::string_view piece) {
  filter_.append(piece);
  const std::string& settled = filter_.settled();
  // Only the bytes that came since the last piece are looked at.
  while (scanned_ < settled.size()) {
    const auto scalar = scalarAt(settled, scanned_);
    if (!scalar) break;
    scanned_ += scalar->second;
    if (isSpace(scalar->first)) continue;
    if (!start_) start_ = scanned_ - scalar->second;
    end_ = scanned_;
  }
  if (!start_) return std::nullopt;
  const std::string_view round = std::string_view(settled).substr(*start_, end_ - *start_);
  if (!reconciled_) {
    // The round's first visible text: from here on the reader shows the earlier rounds, a blank
    // line and this round. What it showed before may differ from those earlier rounds as the
    // tool chat finished them (trimmed, thinking removed): once a round, the common start is
    // kept and the rest replaced.
    std::string target = before_.empty() ? std::string() : before_ + "\n\n";
    target.append(round);
    const std::size_t keep = commonPrefix(shown_, target);
    AnswerChange change{keep, target.substr(keep)};
    shown_ = std::move(target);
    reconciled_ = true;
    emitted_ = end_;
    return change;
  }
  if (end_ <= emitted_) return std::nullopt;
  AnswerChange change{shown_.size(), settled.substr(emitted_, end_ - emitted_)};
  shown_ += change.added;
  emitted_ = end_;
  return change;
}

AnswerChange ShownAnswer::replace(std::string_view text) {
  const std::size_t keep = commonPrefix(shown_, text);
  AnswerChange change{keep, std::string(text.substr(keep))};
  shown_.assign(text);
  return change;
}

}  // namespace quenvale
