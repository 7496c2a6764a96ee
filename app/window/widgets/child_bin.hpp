#pragma once
// A widget that holds one child and owns its parenting: the holders that answer for their child's
// size in a way of their own (WidthBin, the reading pane's holder) derive from it.

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class ChildBin : public Gtk::Widget {
 public:
  ~ChildBin() override;

  void setChild(Gtk::Widget& child);

 protected:
  ChildBin();
  Gtk::Widget* child() const { return child_; }
  /// The child, if it is there and shown.
  Gtk::Widget* shownChild() const { return child_ && child_->get_visible() ? child_ : nullptr; }

 private:
  Gtk::Widget* child_ = nullptr;
};

}  // namespace kestovar
