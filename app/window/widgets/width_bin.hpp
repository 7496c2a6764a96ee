#pragma once
// Holds one child and tells its owner the width it was given, after each change, from an idle
// callback: layouts that depend on the window's width (GTK 4.8 and libadwaita 1.2 have no
// breakpoints) change their widgets then, never during the allocation itself.

#include <functional>

#include "app/window/widgets/child_bin.hpp"

namespace kestovar {

class WidthBin : public ChildBin {
 public:
  explicit WidthBin(std::function<void(int width)> widthChanged);
  ~WidthBin() override;

  /// The width of the last allocation; -1 before the first.
  int width() const { return width_; }

 protected:
  void size_allocate_vfunc(int width, int height, int baseline) override;

 private:
  int width_ = -1;
  std::function<void(int)> changed_;
  sigc::connection pending_;
};

// Holds one child and answers for its width with a floor and a width of its own choosing: at
// least `minimum` (or the child's own minimum, when that is more), and as its natural width the
// one set (never less than the minimum). Side by side columns keep their widths with it, whatever
// their content would like: the message list the width the user gave it, the reading pane no more
// than its floor (the rest of the row is its own through expansion).
class SizedBin : public ChildBin {
 public:
  explicit SizedBin(int minimum, int natural = 0);

  void setNaturalWidth(int natural);
  int naturalWidth() const { return natural_; }
  int minimumWidth() const { return minimum_; }

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override;

 private:
  int minimum_;
  int natural_;
};

}  // namespace kestovar
