/*
 * Draws the background of an event block once with cairo and afterwards copies the finished image
 * into the snapshot. paint asks image for the surface of a look; image searches the current
 * generation, then the previous one, and draws only when both miss. The two maps share ownership
 * of a surface, so carrying a look from one to the other copies a pointer and no pixels.
 */
#include "app/window/calendar/block_backgrounds.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "app/window/calendar/calendar_context.hpp"

namespace kestovar {

namespace {

// A rounded rectangle's outline as GSK traces it: each corner a unit arc scaled to its radii.
void roundedPath(cairo_t* cr, double width, double height, double radius) {
  auto corner = [cr](double x, double y, double r, double from, double to) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, r, r);
    cairo_arc(cr, 0, 0, 1, from, to);
    cairo_restore(cr);
  };
  // cairo_arc joins its start to the current point with a straight line, so the four corners in
  // clockwise order give the sides too.
  cairo_new_sub_path(cr);
  corner(radius, radius, radius, M_PI, 3 * M_PI_2);
  corner(width - radius, radius, radius, -M_PI_2, 0);
  corner(width - radius, height - radius, radius, 0, M_PI_2);
  corner(radius, height - radius, radius, M_PI_2, M_PI);
  cairo_close_path(cr);
}

void setColor(cairo_t* cr, const Gdk::RGBA& color) {
  cairo_set_source_rgba(cr, color.get_red(), color.get_green(), color.get_blue(), color.get_alpha());
}

}  // namespace

std::size_t BlockBackgrounds::Hash::operator()(const Look& look) const {
  std::size_t hash = std::hash<std::string>()(look.colorHex);
  auto mix = [&hash](std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
  mix(static_cast<std::size_t>(look.width));
  mix(static_cast<std::size_t>(look.height));
  // Scale and selection share one number: scale 2 mixes 4 when not selected and 5 when selected.
  mix(static_cast<std::size_t>(look.scale) * 2 + (look.selected ? 1 : 0));
  return hash;
}

cairo_surface_t* BlockBackgrounds::image(const Look& look) {
  if (auto found = current_.find(look); found != current_.end()) return found->second.get();
  Image image;
  if (auto found = previous_.find(look); found != previous_.end()) {
    image = found->second;
  } else {
    const int scale = std::max(look.scale, 1);
    // At least one point each way keeps the radius below above zero; a zero cairo_scale in
    // roundedPath would put the context in error.
    const int width = std::max(look.width, 1), height = std::max(look.height, 1);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
    // Drawing stays in points: a 100 by 40 look at scale 2 fills 200 by 80 pixels.
    cairo_surface_set_device_scale(surface, scale, scale);
    cairo_t* cr = cairo_create(surface);
    // As a rounded clip over the fill and the bar.
    const float r = std::min({radius, static_cast<float>(width) / 2, static_cast<float>(height) / 2});
    roundedPath(cr, width, height, r);
    cairo_clip(cr);
    setColor(cr, rgbaOf(look.colorHex, look.selected ? 1.0 : 0.22));
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    setColor(cr, rgbaOf(look.colorHex));
    cairo_rectangle(cr, 0, 0, barWidth, height);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    image = Image(surface, Destroy());
  }
  // The swap comes before the insertion, so neither map passes 400 images. A look found in
  // previous_ is entered here again and so outlives the next swap. The returned pointer is
  // borrowed from the map and takes no reference.
  if (current_.size() >= generation) {
    previous_ = std::move(current_);
    current_.clear();
  }
  return current_.emplace(look, std::move(image)).first->second.get();
}

void BlockBackgrounds::paint(GtkSnapshot* snapshot, const Look& look) {
  cairo_surface_t* surface = image(look);
  const graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(look.width), static_cast<float>(look.height));
  cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
}

}  // namespace kestovar
