/*
 * Cleans message text and cuts it into pieces of limited length. chunks() splits the text into
 * paragraphs, has sentenceChunks() cut each one that is too long, first by sentences and then by
 * words, and packs the pieces again into chunks. Both levels use a Packer, which decides when a
 * piece is full and must be closed at the end to hand over its last one. stripLinkTargets() is a
 * separate step that chunks() does not run.
 */
#include "core/language/translation_text.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "core/assistant/characters.hpp"
#include "core/support/regex.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale::translation {
namespace {

std::size_t length(std::string_view text) { return characters::count(text); }

std::string_view trimLineBreaks(std::string_view text) {
  auto isBreak = [](char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && isBreak(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBreak(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trimHorizontal(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

/// The sentences of a paragraph by ICU's sentence rules (of the root locale), in order, with
/// their byte ranges in the UTF-8 text.
std::vector<std::string> sentences(std::string_view paragraph) {
  std::vector<std::string> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) {
    // Without a break iterator the paragraph counts as one sentence, so a long one is still cut,
    // at words.
    out.emplace_back(paragraph);
    return out;
  }
  const auto text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(paragraph.data(), static_cast<int32_t>(paragraph.size())));
  // The iterator keeps a reference to `text`, which therefore has to stay alive and unchanged
  // through the loop. Its positions count UTF-16 units of `text`, not bytes of `paragraph`.
  breaks->setText(text);
  int32_t start = breaks->first();
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
    std::string sentence;
    text.tempSubStringBetween(start, end).toUTF8String(sentence);
    // ICU leaves the spaces after a full stop on the sentence before it. They are cut off here
    // because the packer puts in its own single space.
    const auto trimmed = trimHorizontal(sentence);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

/// Splits at spaces, runs of spaces giving no empty word.
std::vector<std::string_view> words(std::string_view text) {
  // The words are views into `text` and must not outlive it. Tabs and line feeds do not separate,
  // so they stay inside a word.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const auto end = text.find(' ');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end);
  }
  return out;
}

/// A piece being packed, with its length kept so that packing costs the pieces' own lengths.
struct Packer {
  std::size_t limit;
  std::vector<std::string>* result;
  std::string current;
  std::size_t currentLength = 0;

  void close() {
    if (current.empty()) return;
    result->push_back(std::move(current));
    // A moved-from string has no specified content, so it is emptied before the next piece starts.
    current.clear();
    currentLength = 0;
  }
  /// Adds `piece` with `joiner` in front (when something is there already), closing first when
  /// the current piece plus `counted` joiner characters and the piece would pass the limit.
  void add(std::string_view piece, std::size_t pieceLength, std::string_view joiner, std::size_t counted) {
    if (!current.empty() && currentLength + counted + pieceLength > limit) close();
    if (!current.empty()) {
      current += joiner;
      // The joiner's real length is added even when `counted` was 0: two pieces of 1250 joined by
      // line feeds stand at 2502 when the next piece is weighed.
      currentLength += length(joiner);
    }
    current += piece;
    currentLength += pieceLength;
  }
};

}  // namespace

std::string stripLinkTargets(std::string_view text) {
  static const Regex linkTarget(R"((\S)<(?:https?://|mailto:)[^>\s]*>)");
  static const Regex blankRuns(R"(\n{3,})");
  const auto withoutTargets = linkTarget.replaceAll(text, "$1");
  const auto folded = blankRuns.replaceAll(withoutTargets, "\n\n");
  return unicode::trimmedWhiteSpace(folded);
}

std::vector<std::string> paragraphs(std::string_view text) {
  std::string unified;
  unified.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    unified += text[i];
  }
  std::vector<std::string> out;
  std::string_view rest(unified);
  while (true) {
    const auto split = rest.find("\n\n");
    // An odd line feed is left at the start of the rest: "one\n\n\ntwo" splits into "one" and
    // "\ntwo", and the trim makes that "two".
    const auto piece = trimLineBreaks(rest.substr(0, split));
    if (!piece.empty()) out.emplace_back(piece);
    if (split == std::string_view::npos) break;
    rest.remove_prefix(split + 2);
  }
  return out;
}

std::vector<std::string> sentenceChunks(std::string_view paragraph, std::size_t limit) {
  // With a limit of 0 the word loop below would take empty parts and not come to an end.
  limit = std::max<std::size_t>(limit, 1);
  if (characters::count(paragraph, limit + 1) <= limit) return {std::string(paragraph)};
  auto all = sentences(paragraph);
  // A paragraph of spaces alone that exceeds the limit yields no sentence. It is put back whole,
  // words() then finds nothing in it, and the result is empty.
  if (all.empty()) all.emplace_back(paragraph);
  std::vector<std::string> result;
  Packer packer{limit, &result, {}, 0};
  for (const auto& sentence : all) {
    const auto sentenceLength = length(sentence);
    if (sentenceLength <= limit) {
      packer.add(sentence, sentenceLength, " ", 1);
      continue;
    }
    for (auto word : words(sentence)) {
      bool first = true;
      while (!word.empty()) {
        // With a limit of 5, "cccccccc" gives "ccccc" and "ccc". The first part fills a piece
        // alone, so the rest opens a new one and no space gets into the word.
        const auto part = characters::leading(word, limit);
        word.remove_prefix(part.size());
        const std::string_view joiner = first ? " " : "";
        packer.add(part, length(part), joiner, joiner.size());
        first = false;
      }
    }
  }
  packer.close();
  return result;
}

std::vector<std::string> chunks(std::string_view text, std::size_t limit) {
  limit = std::max<std::size_t>(limit, 1);
  std::vector<std::string> result;
  Packer packer{limit, &result, {}, 0};
  for (const auto& paragraph : paragraphs(text)) {
    for (const auto& piece : sentenceChunks(paragraph, limit)) {
      // One packer runs over all paragraphs, so a short last piece of 1000 can share a chunk of
      // 2500 with a following paragraph of 1500.
      packer.add(piece, length(piece), "\n\n", 0);
    }
  }
  packer.close();
  return result;
}

}  // namespace quenvale::translation
