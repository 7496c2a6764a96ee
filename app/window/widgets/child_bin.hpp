#pragma once
// A widget that holds one child and owns its parenting: the holders that answer for their child's
// size in a way of their own (WidthBin, SizedBin, the reading pane's holder) derive from it.

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class ChildBin : public Gtk::Widget {
 public:
  ~ChildBin() override;

  void setChild(Gtk::Widget& child);

 protected:
  ChildBin();
  Gtk::Widget* child() const { return child_; }

  // By default the holder is its child: the child's request mode and measures, and all of the
  // holder's allocation. A holder answers on its own only where it differs.
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;

  /// The child, if it is there and shown.
  Gtk::Widget* shownChild() const { return child_ && child_->get_visible() ? child_ : nullptr; }

 private:
  Gtk::Widget* child_ = nullptr;
};

}  // namespace kestovar
