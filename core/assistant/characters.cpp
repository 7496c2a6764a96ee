#include "core/assistant/characters.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

namespace quenvale::characters {

namespace {

/// Walks the cluster boundaries of UTF-8 `text` in place, calling `visit` with the byte offset
/// after each cluster until it answers false.
template <typename Visit>
void walkClusters(std::string_view text, Visit visit) {
  if (text.empty()) return;
  UErrorCode status = U_ZERO_ERROR;
  // One iterator a thread: creating one loads the break rules, which costs far more than a cut.
  thread_local std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (!iterator) return;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) {
    utext_close(utext);
    return;
  }
  iterator->setText(utext, status);
  if (U_SUCCESS(status)) {
    iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
      if (!visit(static_cast<std::size_t>(end))) break;
    }
  }
  // The iterator keeps its own shallow copy of the UText; give it an empty one so that it holds
  // nothing of `text` once this call returns.
  UText* empty = utext_openUTF8(nullptr, "", 0, &status);
  iterator->setText(empty, status);
  utext_close(empty);
  utext_close(utext);
}

}  // namespace

std::string_view leading(std::string_view text, std::size_t count) {
  if (count == 0) return text.substr(0, 0);
  std::size_t cut = 0, seen = 0;
  walkClusters(text, [&](std::size_t end) {
    cut = end;
    return ++seen < count;
  });
  return text.substr(0, cut);
}

std::size_t count(std::string_view text, std::size_t stopAt) {
  std::size_t seen = 0;
  if (stopAt == 0) return 0;
  walkClusters(text, [&](std::size_t) { return ++seen < stopAt; });
  return seen;
}

}  // namespace quenvale::characters
