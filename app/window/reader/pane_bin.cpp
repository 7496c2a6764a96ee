#include "app/window/reader/pane_bin.hpp"

namespace kestovar::reader {

PaneBin::PaneBin() : Glib::ObjectBase("PelwynPaneBin") {
  // A holder only: what it holds is what assistive technology reads.
  g_object_set(G_OBJECT(gobj()), "accessible-role", GTK_ACCESSIBLE_ROLE_GENERIC, nullptr);
  // The child leaves while this is being destroyed: the toolkit may finalize this before the C++
  // destructor runs, and the child is gone by then.
  signal_destroy().connect([this] {
    if (child_) child_->unparent();
    child_ = nullptr;
  });
}

PaneBin::~PaneBin() {
  if (child_) child_->unparent();
}

void PaneBin::setChild(Gtk::Widget& child) {
  if (child_) child_->unparent();
  child_ = &child;
  child.set_parent(*this);
}

Gtk::SizeRequestMode PaneBin::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void PaneBin::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                            int& naturalBaseline) const {
  minimum = natural = 0;
  minimumBaseline = naturalBaseline = -1;
  if (!child_ || !child_->get_visible()) return;
  if (orientation == Gtk::Orientation::HORIZONTAL) {
    child_->measure(orientation, -1, minimum, natural, minimumBaseline, naturalBaseline);
    return;
  }
  // The height at the width last given; before the first allocation, at the natural width.
  int width = width_;
  if (width <= 0) {
    int minimumWidth = 0, ignored = 0;
    child_->measure(Gtk::Orientation::HORIZONTAL, -1, minimumWidth, width, ignored, ignored);
  }
  child_->measure(orientation, width, minimum, natural, minimumBaseline, naturalBaseline);
}

void PaneBin::size_allocate_vfunc(int width, int height, int baseline) {
  width_ = width;
  if (child_ && child_->get_visible()) child_->size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
}

}  // namespace kestovar::reader
