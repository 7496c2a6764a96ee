#pragma once
// Laid-out text kept for reuse across frames and weeks. A week moved sets hundreds of event
// blocks, and most of their texts were laid out before (the times and places repeat, and the
// titles of a week shown again are the same): shaping text is most of the cost of drawing a
// block. A layout is found again by its text, font, width and line limit and by what its context
// shapes with (font map, resolution, font options, direction), so a changed font or display
// setting makes new layouts.

#include <cstddef>
#include <string>
#include <unordered_map>

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class TextLayouts {
 public:
  /// How a text is laid out: wrapped at word or character breaks to `width` pixels and ended with
  /// an ellipsis after `lines` lines.
  struct Shape {
    int width = 1;
    int lines = 1;
  };

  /// The layout of `text` in `font`, made with `widget`'s Pango context the first time. The
  /// layout is shared: callers draw and measure it and change nothing in it.
  Glib::RefPtr<Pango::Layout> get(Gtk::Widget& widget, const std::string& text, const Pango::FontDescription& font,
                                  Shape shape);
  /// How many layouts are kept now.
  std::size_t size() const { return current_.size() + previous_.size(); }

  /// Layouts kept in one generation: when the newer one is full it becomes the older and the older
  /// goes, so what was used in the last two weeks shown stays and the whole stays small.
  static constexpr std::size_t generation = 3000;

 private:
  struct Key {
    std::string text;
    Pango::FontDescription font;
    int width = 0, lines = 0;
    const void* fontMap = nullptr;
    double resolution = 0;
    unsigned long options = 0;
    int direction = 0;
    bool operator==(const Key& other) const;
  };
  struct Hash {
    std::size_t operator()(const Key& key) const;
  };
  using Map = std::unordered_map<Key, Glib::RefPtr<Pango::Layout>, Hash>;

  Map current_, previous_;
};

}  // namespace kestovar
