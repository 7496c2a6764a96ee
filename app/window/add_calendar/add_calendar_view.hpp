#pragma once
// The add-calendar sheet: the user's mail accounts, each with "Add Calendars" (or "Added" once
// its calendars are linked), and the desktop's online accounts for any other calendar account.
// It keeps no state of its own: it draws the model's accounts and calendar links, again whenever
// they change while it is open. Adding closes the sheet at once; the work goes on in the model,
// which reports its outcome as a notice.

#include <functional>
#include <memory>

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class AppModel;
class Watch;

class AddCalendarView : public Gtk::Box {
 public:
  /// `dismiss` closes the presenting sheet; it is called from the pressed button's handler.
  AddCalendarView(std::shared_ptr<AppModel> model, std::function<void()> dismiss);
  ~AddCalendarView() override;

  /// "Done", the sheet's default action.
  Gtk::Button& defaultButton() { return *done_; }
  /// As narrow as a phone, "Open Online Accounts…" stands under the text it belongs to instead of
  /// beside it, which would leave its text a few letters a line.
  void setNarrow(bool narrow);

 private:
  void drawAccounts();

  std::shared_ptr<AppModel> model_;
  std::function<void()> dismiss_;
  Gtk::Box* accountsHolder_ = nullptr;
  Gtk::Button* openAccounts_ = nullptr;
  Gtk::Button* openAccountsBelow_ = nullptr;
  Gtk::Button* done_ = nullptr;
  std::unique_ptr<Watch> watch_;
};

}  // namespace kestovar
