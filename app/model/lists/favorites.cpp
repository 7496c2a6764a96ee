// The add-favourite sheet's picker: hidden built-in favourites, then each real account's folders
// in sidebar order, then the smart mailboxes.
#include "app/model/app_model.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;
using quenvale::MailboxScope;

// Builds the picker's rows in one pass and applies the choice made from them. A choice row carries
// a FavoriteChoice holding either a built-in key or a mailbox scope; prompt, divider and header
// rows carry none. The static table sets both the order of the built-in favourites and the keys
// looked up in hiddenFavorites. Once a row is picked, addFavoriteChoice unhides a built-in or adds
// the scope as a favourite.
const std::vector<std::pair<std::string, std::string>>& AppModel::builtInFavorites() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"inbox", "All Inboxes"}, {"flagged", "Flagged"}, {"drafts", "All Drafts"},
      {"sent", "All Sent"},     {"junk", "All Junk"},   {"trash", "All Trash"}};
  return table;
}

std::vector<AppModel::FavoritePickerRow> AppModel::favoritePickerRows() {
  using Kind = FavoritePickerRow::Kind;
  std::vector<FavoritePickerRow> rows;
  rows.push_back({Kind::prompt, localized("Choose a mailbox"), std::nullopt});
  const auto& hidden = hiddenFavorites.get();
  bool dividerShown = false;
  for (const auto& [key, label] : builtInFavorites()) {
    if (!hidden.contains(key)) continue;
    // The divider comes with the first hidden built-in, so none appears when no key of the table
    // is hidden.
    if (!dividerShown) rows.push_back({Kind::divider, "", std::nullopt});
    dividerShown = true;
    rows.push_back({Kind::choice, localized(label), FavoriteChoice{key, std::nullopt}});
  }
  for (const auto& account : accounts.get()) {
    if (account.isDemo) continue;
    rows.push_back({Kind::divider, "", std::nullopt});
    rows.push_back({Kind::header, account.displayName, std::nullopt});
    for (const auto& folder : orderedMailboxes(account.id)) {
      if (!folder.id) continue;
      // Four spaces per level, counted from one: a folder at depth 0 is indented by 4 and one at
      // depth 2 by 12, which sets even top folders in from their account's header.
      std::string label(4 * static_cast<std::size_t>(depth(folder) + 1), ' ');
      label += folder.role ? roleName(*folder.role) : folder.name;
      rows.push_back({Kind::choice, std::move(label), FavoriteChoice{std::nullopt, MailboxScope::mailbox(*folder.id)}});
    }
  }
  const auto& smart = smartMailboxes.get();
  if (!smart.empty()) rows.push_back({Kind::divider, "", std::nullopt});
  for (const auto& mailbox : smart) {
    if (!mailbox.id) continue;
    rows.push_back({Kind::choice, mailbox.name, FavoriteChoice{std::nullopt, MailboxScope::smart(*mailbox.id)}});
  }
  return rows;
}

void AppModel::addFavoriteChoice(const FavoriteChoice& choice) {
  if (choice.builtIn) setFavoriteHidden(*choice.builtIn, false);
  if (choice.scope) addFavorite(*choice.scope);
}

}  // namespace kestovar
