#include "app/window/reader/pane_bin.hpp"

namespace kestovar::reader {

PaneBin::PaneBin() : Glib::ObjectBase("PelwynPaneBin") {
  // A holder only: what it holds is what assistive technology reads.
  g_object_set(G_OBJECT(gobj()), "accessible-role", GTK_ACCESSIBLE_ROLE_GENERIC, nullptr);
}

Gtk::SizeRequestMode PaneBin::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void PaneBin::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                            int& naturalBaseline) const {
  minimum = natural = 0;
  minimumBaseline = naturalBaseline = -1;
  Gtk::Widget* child = shownChild();
  if (!child) return;
  if (orientation == Gtk::Orientation::HORIZONTAL) {
    child->measure(orientation, -1, minimum, natural, minimumBaseline, naturalBaseline);
    return;
  }
  // The height at the width last given; before the first allocation, at the natural width.
  int width = width_;
  if (width <= 0) {
    int minimumWidth = 0, ignored = 0;
    child->measure(Gtk::Orientation::HORIZONTAL, -1, minimumWidth, width, ignored, ignored);
  }
  child->measure(orientation, width, minimum, natural, minimumBaseline, naturalBaseline);
}

void PaneBin::size_allocate_vfunc(int width, int height, int baseline) {
  width_ = width;
  ChildBin::size_allocate_vfunc(width, height, baseline);
}

}  // namespace kestovar::reader
