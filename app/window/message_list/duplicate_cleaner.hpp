#pragma once
// "Clean Up Duplicates": finds the emails stored more than once (several copies in one mailbox,
// or the same email in several mailboxes), lists them in two sections with the safe ones (copies
// in one mailbox) chosen, and moves the surplus copies of the chosen sets to the Trash, keeping
// one copy of each. A move the store refuses is shown in the sheet with the sets still listed,
// so the user can try again or leave; it never reads as done.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/window/widgets/ui_pch.hpp"
#include "core/mailrules/duplicates.hpp"

namespace kestovar {

class AppModel;

class DuplicateCleaner : public Gtk::Box {
 public:
  /// Searches as soon as it is made (away from the main thread); `close` ends the sheet.
  DuplicateCleaner(std::shared_ptr<AppModel> model, std::function<void()> close);
  ~DuplicateCleaner() override;

  /// The button that Return presses wherever the keyboard is in the sheet (focus it once shown).
  Gtk::Widget& defaultButton() { return *primary_; }
  /// As narrow as a phone, the buttons stand one above the other across the sheet and the list
  /// of sets is shorter.
  void setNarrow(bool narrow);

 private:
  void draw();
  void drawButtons();
  void move();
  Gtk::Widget* status(const char* symbol, const std::string& title, const std::string& text);
  Gtk::Widget* groupList();

  std::shared_ptr<AppModel> model_;
  std::function<void()> close_;
  std::optional<std::vector<quenvale::DuplicateGroup>> groups_;
  std::set<std::string> selected_;
  std::optional<std::int64_t> moved_;
  std::optional<std::string> failure_;
  Gtk::Box* content_ = nullptr;
  Gtk::Box* buttons_ = nullptr;
  Gtk::Widget* buttonSpace_ = nullptr;
  bool narrow_ = false;
  Gtk::Button* selectAll_ = nullptr;
  Gtk::Button* cancel_ = nullptr;
  Gtk::Button* primary_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar
