/*
 * Keeps, for each card of a conversation, which of its files are selected and the position the
 * next Shift click starts from. The selection is stored as attachment ids, so it survives a
 * changed file list; the shelf's rules work on positions, so indices turns ids into positions
 * before a rule runs and select turns its answer back into ids. Callers pass the card's current
 * files each time, taken from listed, and call keep when the cards or their files change.
 * pageState and spoken only read this state.
 */
#include "app/window/reader/card_files.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/window/attachment_shelf/shelf_rules.hpp"
#include "app/window/reader/header_text.hpp"
#include "core/support/localized.hpp"

namespace kestovar::reader {

using quenvale::Attachment;
using quenvale::localized;

CardFiles::Files CardFiles::listed(const Files& attachments) {
  Files out;
  for (auto& file : shelf::shownAttachments(attachments))
    if (file.id) out.push_back(std::move(file));
  return out;
}

std::optional<std::size_t> CardFiles::indexOf(const Files& files, std::int64_t attachmentId) {
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i].id == attachmentId) return i;
  return std::nullopt;
}

// Ids no longer listed are skipped and the rest sorted into card order: with files 7, 9, 12 and
// ids 12, 7 the result is 0, 2.
std::vector<std::size_t> CardFiles::indices(std::int64_t card, const Files& files) const {
  std::vector<std::size_t> out;
  auto found = cards_.find(card);
  if (found == cards_.end()) return out;
  for (auto id : found->second.ids)
    if (auto at = indexOf(files, id)) out.push_back(*at);
  std::sort(out.begin(), out.end());
  return out;
}

// Replaces the ids but leaves the anchor, which click and actOn set themselves.
void CardFiles::select(std::int64_t card, const Files& files, const std::vector<std::size_t>& indices) {
  auto& selection = cards_[card];
  selection.ids.clear();
  for (auto i : indices)
    if (i < files.size()) selection.ids.push_back(*files[i].id);
}

bool CardFiles::click(std::int64_t card, const Files& files, std::int64_t attachmentId, bool toggle, bool extend) {
  const auto at = indexOf(files, attachmentId);
  if (!at) return false;
  const auto anchor = cards_[card].anchor;
  select(card, files, shelf::clickSelection(indices(card, files), *at, toggle, extend, anchor));
  // A Shift click with an anchor leaves it in place, so further Shift clicks stretch or shrink the
  // range from the same file.
  if (!extend || !anchor) cards_[card].anchor = at;
  return true;
}

CardFiles::Files CardFiles::actOn(std::int64_t card, const Files& files, std::int64_t attachmentId) {
  const auto chosen = shelf::menuSelection(indexOf(files, attachmentId), indices(card, files));
  if (!chosen) return {};
  // A single file is written back as the selection and anchor; a larger result is the selection
  // already held.
  if (chosen->size() == 1) {
    select(card, files, *chosen);
    cards_[card].anchor = chosen->front();
  }
  Files out;
  for (auto i : *chosen) out.push_back(files[i]);
  return out;
}

CardFiles::Files CardFiles::doubleClick(std::int64_t card, const Files& files, std::int64_t attachmentId) const {
  const auto at = indexOf(files, attachmentId);
  if (!at) return {};
  Files out;
  for (auto i : shelf::doubleClickTargets(*at, indices(card, files))) out.push_back(files[i]);
  return out;
}

CardFiles::Files CardFiles::selection(std::int64_t card, const Files& files) const {
  Files out;
  for (auto i : indices(card, files)) out.push_back(files[i]);
  return out;
}

// Looks at the stored ids alone, so a file gone from the card counts as selected until keep runs.
bool CardFiles::isSelected(std::int64_t card, std::int64_t attachmentId) const {
  auto found = cards_.find(card);
  return found != cards_.end() &&
         std::find(found->second.ids.begin(), found->second.ids.end(), attachmentId) != found->second.ids.end();
}

void CardFiles::keep(const std::map<std::int64_t, Files>& cards) {
  for (auto it = cards_.begin(); it != cards_.end();) {
    auto shown = cards.find(it->first);
    if (shown == cards.end()) {
      it = cards_.erase(it);
      continue;
    }
    auto& ids = it->second.ids;
    ids.erase(std::remove_if(ids.begin(), ids.end(), [&](std::int64_t id) { return !indexOf(shown->second, id); }),
              ids.end());
    // The anchor is a position: with two files left, 2 is dropped and 1 stays.
    if (it->second.anchor && *it->second.anchor >= shown->second.size()) it->second.anchor.reset();
    ++it;
  }
}

std::string CardFiles::pageState(const std::map<std::int64_t, Files>& cards,
                                 const std::map<std::int64_t, double>& progress) const {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [card, files] : cards) {
    for (const auto& file : files) {
      const auto look = shelf::tile(file, shelf::progressOf(file, progress));
      out.push_back({{"m", card},
                     {"a", *file.id},
                     {"s", isSelected(card, *file.id)},
                     {"r", look.ring ? look.ringValue : -1.0},
                     {"t", look.tooltip}});
    }
  }
  return out.dump();
}

std::string CardFiles::spoken(std::int64_t card, const Files& files, std::int64_t attachmentId,
                              const std::map<std::int64_t, double>& progress) const {
  const auto at = indexOf(files, attachmentId);
  if (!at) return {};
  const auto& file = files[*at];
  const auto look = shelf::tile(file, shelf::progressOf(file, progress));
  std::string out = look.tooltip + ", " + shelf::sizeText(shelf::decodedSize(file));
  if (isSelected(card, attachmentId)) out += ", " + localized("selected");
  // Positions count from 0, spoken places from 1.
  out += withCount(", attachment %lld", static_cast<long long>(*at + 1));
  out += withCount(" of %lld", static_cast<long long>(files.size()));
  return out;
}

}  // namespace kestovar::reader
