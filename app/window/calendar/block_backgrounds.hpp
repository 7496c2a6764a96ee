#pragma once
// The rounded fill and leading colour bar of the time grid's event blocks under the software
// renderer, drawn once into an image for each look (colour, selection, size and scale) and painted
// from it by every block of that look. A week moved draws hundreds of blocks, and the software
// renderer makes a mask for every rounded clip it draws; an image is one copy.

#include <cairo.h>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class BlockBackgrounds {
 public:
  static constexpr float radius = 5;
  static constexpr float barWidth = 3;

  struct Look {
    std::string colorHex;
    bool selected = false;
    int width = 0, height = 0;
    int scale = 1;
    bool operator==(const Look& other) const = default;
  };

  /// Paints the background of `look` at (0, 0) into `snapshot`, `look.width` by `look.height`.
  void paint(GtkSnapshot* snapshot, const Look& look);
  /// The image of `look` (premultiplied ARGB, `scale` pixels a point). The image is shared:
  /// callers paint it and change nothing in it.
  cairo_surface_t* image(const Look& look);
  /// How many images are kept now.
  std::size_t size() const { return current_.size() + previous_.size(); }

  /// Images kept in one generation: when the newer one is full it becomes the older and the older
  /// goes, so the looks of the last weeks shown stay and the whole stays small.
  static constexpr std::size_t generation = 400;

 private:
  struct Hash {
    std::size_t operator()(const Look& look) const;
  };
  struct Destroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
  };
  using Image = std::shared_ptr<cairo_surface_t>;
  using Map = std::unordered_map<Look, Image, Hash>;

  Map current_, previous_;
};

}  // namespace kestovar
