#pragma once
// The message list's context menu: built afresh each time it opens, for the rows the click
// concerns (the clicked row alone when it is not selected, else the whole selection), its
// entries activating the list's "win.row-" actions for the clicked row. Its flag palette shows
// the colour every target shares as on; choosing that colour clears the flags.

#include <cstdint>
#include <memory>
#include <optional>

#include "app/window/message_list/message_menu_rules.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "core/model/message_location.hpp"

namespace kestovar {

class AppModel;

/// The menu's entries as a menu model whose items name the list's actions for `row`; dividers
/// become sections, the palette a custom item "flag-palette".
Glib::RefPtr<Gio::Menu> menuModelFor(const std::vector<MenuEntry>& entries, std::int64_t row);

/// The follow-up items of the row `row` as they stand now (none when the row no longer
/// resolves); "Remind Me Later…" only with `laterOffered`. Read inside a watch, the reminders,
/// conversation alerts, VIP senders and the reminders' clock are followed.
std::vector<MenuEntry> followUpEntriesFor(AppModel& model, std::int64_t row, bool laterOffered);

class MessageContextMenu {
 public:
  /// The menu opens over `parent` (the list); its popover leaves `parent` when either goes.
  MessageContextMenu(std::shared_ptr<AppModel> model, Gtk::Widget& parent);
  ~MessageContextMenu();

  /// Opens the menu for a click on the row `row` at (x, y) of the parent; nothing when the row no
  /// longer resolves. The message's importance (and a collapsed conversation's own flag) is read
  /// off the main thread first: the menu opens once it is known, with its entries as they stand
  /// then (a later opening replaces one still on its way).
  void open(std::int64_t row, double x, double y);
  /// The entries the menu lists for `row` now, its message `important` or not.
  std::vector<MenuEntry> entriesFor(std::int64_t row, bool important);
  /// The popover the menu opens in (tests).
  Gtk::PopoverMenu& popover() { return popover_; }
  /// Whether the window offers the per-message assistant and the hand-offs (the list's hooks).
  bool assistantAvailable = false;
  bool handOffAvailable = false;

 private:
  /// The palette with `common` (the colour every target shows) on.
  Gtk::Widget* palette(std::int64_t row, std::optional<quenvale::FlagColor> common);
  void show(std::int64_t row, double x, double y, bool important, std::optional<quenvale::FlagColor> common);

  std::shared_ptr<AppModel> model_;
  Gtk::Widget& parent_;
  // One popover for the list's life, given the entries of the moment at each opening.
  Gtk::PopoverMenu popover_;
  sigc::connection parentGoes_;
  // The latest opening; one whose read lands after a later one began opens nothing.
  std::uint64_t opening_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar
