// Every symbol the message list shows has an icon of the icon theme.
#include <gtest/gtest.h>

#include "app/window/message_list/list_bars_rules.hpp"
#include "app/window/message_list/list_sheets_rules.hpp"
#include "app/window/message_list/message_menu_rules.hpp"
#include "app/window/message_list/message_row_look.hpp"
#include "app/window/widgets/window_rules.hpp"

namespace kestovar {
namespace {

// Gathers the symbol names that the row, bar, menu and empty-list rules hand out into one set,
// then asks knownSymbol about each. Menu entries form trees, so the collector goes down into the
// children and passes over entries without a symbol. The set drops repeats, so a symbol shared by
// several menus is checked once.
void collectSymbols(const std::vector<MenuEntry>& entries, std::set<std::string>& symbols) {
  for (const auto& entry : entries) {
    if (!entry.symbol.empty()) symbols.insert(entry.symbol);
    collectSymbols(entry.children, symbols);
  }
}

TEST(ListSymbols, EverySymbolOfTheListHasAnIcon) {
  std::set<std::string> symbols = {
      // The rows: marks, the disclosure, the quick actions.
      "star.fill",     "bell.slash",           "arrowshape.turn.up.left.fill", "flag.fill",
      "paperclip",     "chevron.right.circle", "chevron.down.circle",          "sparkle.magnifyingglass",
      "checkmark.seal"};
  // Both states are asked for, because a toggle may change its symbol with its state.
  for (bool state : {true, false}) {
    symbols.insert(readToggleAction(state).symbol);
    symbols.insert(unsubscribeBarLook(state, false).symbol);
  }
  symbols.insert(deleteAction().symbol);
  symbols.insert(flagAction().symbol);
  for (auto category : allMailCategories) symbols.insert(categorySymbol(category));
  for (auto criterion : allListFilterCriteria) symbols.insert(criterionSymbol(criterion));
  for (const auto& facts : {EmptyListFacts{.searching = true}, EmptyListFacts{.filtering = true}, EmptyListFacts{}})
    symbols.insert(emptyListLook(facts).symbol);
  ContextMenuFacts one;
  // One row is set because a menu for no rows comes back empty and would add nothing.
  one.rows = 1;
  const MailReminder current{1, 1, quenvale::Date{}};
  for (bool on : {true, false}) {
    // The junk state and the follow-up flags turn together, so two passes reach both sides of
    // each.
    one.firstInJunk = on;
    collectSymbols(contextMenuEntries(one, followUpEntries(quenvale::Date{}, current, true, on, on, on)), symbols);
  }
  collectSymbols(flagMenuEntries(), symbols);
  // EXPECT rather than ASSERT lets one run name each symbol that has no icon.
  for (const auto& symbol : symbols) EXPECT_TRUE(knownSymbol(symbol)) << symbol;
}

}  // namespace
}  // namespace kestovar
