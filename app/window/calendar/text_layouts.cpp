/*
 * Looks a text up in two maps, the newer first, and shapes it only when neither holds it. A hit in
 * the older map is entered in the newer one too, so a layout still in use outlives the next
 * changeover.
 */
#include "app/window/calendar/text_layouts.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <functional>

namespace kestovar {

bool TextLayouts::Key::operator==(const Key& other) const {
  return width == other.width && lines == other.lines && fontMap == other.fontMap && resolution == other.resolution &&
         options == other.options && direction == other.direction && text == other.text && font == other.font;
}

// Font map, resolution and direction are left out: keys differing only there collide, and
// operator== tells them apart.
std::size_t TextLayouts::Hash::operator()(const Key& key) const {
  std::size_t hash = std::hash<std::string>()(key.text);
  auto mix = [&hash](std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
  mix(key.font.hash());
  mix(static_cast<std::size_t>(key.width));
  mix(static_cast<std::size_t>(key.lines));
  mix(key.options);
  return hash;
}

Glib::RefPtr<Pango::Layout> TextLayouts::get(Gtk::Widget& widget, const std::string& text,
                                             const Pango::FontDescription& font, Shape shape) {
  PangoContext* context = widget.get_pango_context()->gobj();
  const cairo_font_options_t* options = pango_cairo_context_get_font_options(context);
  // A width of 0 or less becomes 1, as Pango takes a negative width for no limit.
  Key key{text,
          font,
          std::max(shape.width, 1),
          shape.lines,
          pango_context_get_font_map(context),
          pango_cairo_context_get_resolution(context),
          options ? cairo_font_options_hash(options) : 0,
          static_cast<int>(pango_context_get_base_dir(context))};
  if (auto found = current_.find(key); found != current_.end()) return found->second;
  Glib::RefPtr<Pango::Layout> layout;
  if (auto found = previous_.find(key); found != previous_.end()) {
    layout = found->second;
  } else {
    layout = widget.create_pango_layout(text);
    layout->set_font_description(font);
    layout->set_width(key.width * PANGO_SCALE);
    layout->set_ellipsize(Pango::EllipsizeMode::END);
    // Pango reads a negative height as lines per paragraph: -2 allows two.
    layout->set_height(-shape.lines);
    layout->set_wrap(Pango::WrapMode::WORD_CHAR);
  }
  // With 3000 entries here, the older map is replaced; `layout` holds its own reference, so one
  // found there survives.
  if (current_.size() >= generation) {
    previous_ = std::move(current_);
    current_.clear();
  }
  current_.emplace(std::move(key), layout);
  return layout;
}

}  // namespace kestovar
