#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

#include "core/ai/ai_chat.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale::AIChat {

const std::string_view cutShortMarker =
    "\n\u2026(cut short: the tool results reached their limit; answer with what you have)";

namespace {

struct UTextCloser {
  void operator()(UText* text) const { utext_close(text); }
};

// The byte length of the first `limit` user-perceived characters of `text`, and how many
// characters that is (fewer when the text is shorter). Walks at most `limit` + 1 clusters, over
// the UTF-8 bytes themselves: a cut never splits a cluster or a UTF-8 sequence, and a long text
// costs no more than its first `limit` characters.
std::pair<std::size_t, std::size_t> firstCharacters(std::string_view text, std::size_t limit) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, UTextCloser> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  static thread_local std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !clusters) return {text.size(), unicode::characterCount(text)};
  clusters->setText(utext.get(), status);
  std::size_t count = 0, end = 0;
  for (int32_t at = clusters->next(); at != icu::BreakIterator::DONE && count < limit; at = clusters->next()) {
    ++count;
    end = static_cast<std::size_t>(at);
  }
  // Detach the iterator from the text before the text goes.
  UErrorCode ignored = U_ZERO_ERROR;
  UText* empty = utext_openUTF8(nullptr, "", 0, &ignored);
  clusters->setText(empty, ignored);
  utext_close(empty);
  return {end, count};
}

}  // namespace

CutResult cutToBudget(std::string_view text, long budget) {
  static const std::size_t markerCharacters = unicode::characterCount(cutShortMarker);
  std::size_t allowed = budget > 0 ? static_cast<std::size_t>(budget) : 0;
  auto [bytes, characters] = firstCharacters(text, allowed + 1);
  if (budget >= 0 && characters <= allowed) return {std::string(text), characters};
  auto [cutBytes, cutCharacters] = firstCharacters(text, allowed);
  CutResult cut;
  cut.text.reserve(cutBytes + cutShortMarker.size());
  cut.text.append(text.substr(0, cutBytes));
  cut.text.append(cutShortMarker);
  cut.characters = cutCharacters + markerCharacters;
  (void)bytes;
  return cut;
}

}  // namespace quenvale::AIChat
