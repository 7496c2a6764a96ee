#include "app/window/widgets/width_bin.hpp"

#include <algorithm>

namespace kestovar {

WidthBin::WidthBin(std::function<void(int)> widthChanged)
    : Glib::ObjectBase("PelwynWidthBin"), changed_(std::move(widthChanged)) {}

WidthBin::~WidthBin() { pending_.disconnect(); }

void WidthBin::size_allocate_vfunc(int width, int height, int baseline) {
  ChildBin::size_allocate_vfunc(width, height, baseline);
  if (width == width_) return;
  width_ = width;
  if (pending_.connected()) return;
  // Told before the next frame (layout runs at GDK_PRIORITY_REDRAW): the window measures its
  // content again only once the layout for this width is in place. Told at the ordinary idle
  // priority, a busy main loop (frames due one after another, the accessibility bus) could run
  // a frame first, with widgets added meanwhile in the form for the old width, and the window
  // would grow to hold them and stay that wide.
  pending_ = Glib::signal_idle().connect(
      [this] {
        if (changed_) changed_(width_);
        return false;
      },
      G_PRIORITY_HIGH_IDLE + 10);
}

SizedBin::SizedBin(int minimum, int natural)
    : Glib::ObjectBase("PelwynSizedBin"), minimum_(minimum), natural_(natural) {}

void SizedBin::setNaturalWidth(int natural) {
  if (natural == natural_) return;
  natural_ = natural;
  queue_resize();
}

void SizedBin::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                             int& minimumBaseline, int& naturalBaseline) const {
  ChildBin::measure_vfunc(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
  if (orientation != Gtk::Orientation::HORIZONTAL) return;
  minimum = std::max(minimum, minimum_);
  natural = std::max(minimum, natural_);
}

}  // namespace kestovar
