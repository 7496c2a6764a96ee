#pragma once
// "Add Favourite Mailbox": a sheet over the main window with one picker of the hidden built-in
// favourites, each real account's folders and the smart mailboxes. Add shows the chosen built-in
// favourite again or adds the mailbox to the favourites; Cancel changes nothing. The picker's
// dividers and account headers cannot be chosen.

#include <functional>
#include <memory>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class AddFavoriteSheet : public Gtk::Box {
 public:
  /// Reads the picker's entries once, with nothing chosen; `close` ends the sheet.
  AddFavoriteSheet(AppModel& model, std::function<void()> close);

  /// Where the keyboard starts once the sheet is shown: the picker.
  Gtk::Widget& initialFocus() { return *picker_; }

 private:
  void choose(guint position);
  void add();

  AppModel& model_;
  std::function<void()> close_;
  std::shared_ptr<const std::vector<AppModel::FavoritePickerRow>> rows_;
  guint chosen_ = 0;
  Gtk::DropDown* picker_ = nullptr;
  Gtk::Button* add_ = nullptr;
};

}  // namespace kestovar
