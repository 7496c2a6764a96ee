// The plain-text form of dragged message rows: "kestovar-locations:" and the location ids.
#include <charconv>

#include "app/model/app_model.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

std::string AppModel::locationsText(const std::vector<std::int64_t>& locationIds) {
  std::string text(locationsPrefix);
  for (std::size_t i = 0; i < locationIds.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(locationIds[i]);
  }
  return text;
}

std::vector<std::int64_t> AppModel::draggedLocationIds(const std::vector<std::string>& texts) {
  std::vector<std::int64_t> ids;
  for (const auto& text : texts) {
    if (!std::string_view(text).starts_with(locationsPrefix)) continue;
    std::string_view rest = std::string_view(text).substr(locationsPrefix.size());
    std::size_t start = 0;
    while (start <= rest.size()) {
      std::size_t end = rest.find(',', start);
      if (end == std::string_view::npos) end = rest.size();
      std::string_view piece = rest.substr(start, end - start);
      start = end + 1;
      if (piece.empty()) continue;
      // One optional sign, then digits only (from_chars takes "-" but not "+").
      const std::size_t digitsFrom = piece.front() == '+' || piece.front() == '-' ? 1 : 0;
      if (piece.size() == digitsFrom || piece[digitsFrom] < '0' || piece[digitsFrom] > '9') continue;
      if (piece.front() == '+') piece.remove_prefix(1);
      std::int64_t value = 0;
      auto [stop, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      if (error != std::errc() || stop != piece.data() + piece.size()) continue;
      ids.push_back(value);
    }
  }
  return ids;
}

std::string AppModel::permanentDeleteQuestion(std::int64_t count) {
  if (count == 1) return quenvale::localized("Delete this message permanently?");
  // One localisable text with a placeholder, so that translations may move the number and take
  // the form their language gives the count.
  return quenvale::localizedCount("Delete %lld message permanently?", "Delete %lld messages permanently?", count);
}

std::string AppModel::permanentDeleteExplanation() {
  return quenvale::localized(
      "They’re in the Trash. Deleting them again removes them from the server; this can’t be undone.");
}

}  // namespace kestovar
