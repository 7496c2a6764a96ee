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

}  // namespace kestovar
