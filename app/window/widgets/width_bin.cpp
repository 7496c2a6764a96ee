#include "app/window/widgets/width_bin.hpp"

#include <algorithm>

namespace kestovar {

WidthBin::WidthBin(std::function<void(int)> widthChanged)
    : Glib::ObjectBase("PelwynWidthBin"), changed_(std::move(widthChanged)) {}

WidthBin::~WidthBin() { pending_.disconnect(); }

Gtk::SizeRequestMode WidthBin::get_request_mode_vfunc() const {
  return child() ? child()->get_request_mode() : Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void WidthBin::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                             int& minimumBaseline, int& naturalBaseline) const {
  minimum = natural = 0;
  minimumBaseline = naturalBaseline = -1;
  if (Gtk::Widget* child = shownChild())
    child->measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
}

void WidthBin::size_allocate_vfunc(int width, int height, int baseline) {
  if (Gtk::Widget* child = shownChild()) child->size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
  if (width == width_) return;
  width_ = width;
  if (pending_.connected()) return;
  pending_ = Glib::signal_idle().connect([this] {
    if (changed_) changed_(width_);
    return false;
  });
}

SizedBin::SizedBin(int minimum, int natural)
    : Glib::ObjectBase("PelwynSizedBin"), minimum_(minimum), natural_(natural) {}

void SizedBin::setNaturalWidth(int natural) {
  if (natural == natural_) return;
  natural_ = natural;
  queue_resize();
}

Gtk::SizeRequestMode SizedBin::get_request_mode_vfunc() const {
  return child() ? child()->get_request_mode() : Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void SizedBin::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                             int& minimumBaseline, int& naturalBaseline) const {
  minimum = natural = 0;
  minimumBaseline = naturalBaseline = -1;
  if (Gtk::Widget* child = shownChild())
    child->measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
  if (orientation != Gtk::Orientation::HORIZONTAL) return;
  minimum = std::max(minimum, minimum_);
  natural = std::max(minimum, natural_);
}

void SizedBin::size_allocate_vfunc(int width, int height, int baseline) {
  if (Gtk::Widget* child = shownChild()) child->size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
}

}  // namespace kestovar
