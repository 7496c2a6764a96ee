#pragma once
// The question asked before a repeating event is deleted: only this occurrence, this and all
// later ones (where the series can end there), or the whole series. It follows the model's
// `deleteScopeEvent`: the dialog opens while that holds an event, and every way out clears it; a
// delete button clears it before the deletion starts.
//
// The question asked before a change of one occurrence of a repeating event is saved: for this
// event only, or for all events of the series. It follows the model's `editScopeDraft` the same
// way.

#include <memory>

#include "app/window/widgets/ui_pch.hpp"
#include "app/window/widgets/watch.hpp"

namespace kestovar {

class CalendarContext;

class RecurringDeleteDialog {
 public:
  /// `anchor`: a widget of the window the dialog belongs to.
  RecurringDeleteDialog(CalendarContext& context, Gtk::Widget& anchor);
  ~RecurringDeleteDialog();

 private:
  void draw();
  CalendarContext& context_;
  Gtk::Widget& anchor_;
  GtkWidget* dialog_ = nullptr;
  std::unique_ptr<Watch> watch_;
};

class RecurringEditDialog {
 public:
  /// `anchor`: a widget of the window the dialog belongs to.
  RecurringEditDialog(CalendarContext& context, Gtk::Widget& anchor);
  ~RecurringEditDialog();

 private:
  void draw();
  CalendarContext& context_;
  Gtk::Widget& anchor_;
  GtkWidget* dialog_ = nullptr;
  std::unique_ptr<Watch> watch_;
};

}  // namespace kestovar
