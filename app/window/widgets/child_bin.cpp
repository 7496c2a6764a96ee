#include "app/window/widgets/child_bin.hpp"

namespace kestovar {

ChildBin::ChildBin() {
  // The child leaves while this is being destroyed: the toolkit may finalize this before the C++
  // destructor runs, and the child is gone by then.
  signal_destroy().connect([this] {
    if (child_) child_->unparent();
    child_ = nullptr;
  });
}

ChildBin::~ChildBin() {
  if (child_) child_->unparent();
}

void ChildBin::setChild(Gtk::Widget& child) {
  if (child_) child_->unparent();
  child_ = &child;
  child.set_parent(*this);
}

Gtk::SizeRequestMode ChildBin::get_request_mode_vfunc() const {
  return child_ ? child_->get_request_mode() : Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void ChildBin::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                             int& minimumBaseline, int& naturalBaseline) const {
  minimum = natural = 0;
  minimumBaseline = naturalBaseline = -1;
  if (Gtk::Widget* child = shownChild())
    child->measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
}

void ChildBin::size_allocate_vfunc(int width, int height, int baseline) {
  if (Gtk::Widget* child = shownChild()) child->size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
}

}  // namespace kestovar
