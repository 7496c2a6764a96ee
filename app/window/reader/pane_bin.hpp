#pragma once
// Holds the reading pane's content and answers for it as a widget whose width does not depend on
// its height. The leaflet and the boxes around the pane ask for its width at a given height, and a
// box answers that for children whose height depends on their width by trying a dozen widths in
// turn, each measuring the message header's wrapping labels again: a new message's header was
// shaped some hundred times in the frame that showed it. Here the width is the content's own and
// the height is the content's at the width it was last given.

#include "app/window/widgets/child_bin.hpp"

namespace kestovar::reader {

class PaneBin : public ChildBin {
 public:
  PaneBin();

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;

 private:
  int width_ = -1;
};

}  // namespace kestovar::reader
