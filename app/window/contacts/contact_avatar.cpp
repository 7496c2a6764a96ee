/*
 * Draws a contact's round picture, either as a widget or into another widget's snapshot. The
 * widget keeps a copy of the card and a fixed size, works out the initials again at each snapshot
 * and passes them to the shared drawing function. That function paints the circle first, then
 * either the initials or a person symbol on top.
 */
#include "app/window/contacts/contact_avatar.hpp"

#include "app/window/contacts/contacts_rules.hpp"

namespace kestovar {

ContactAvatar::ContactAvatar(const quenvale::ContactCard& card, int size)
    : Glib::ObjectBase("PelwynContactAvatar"), card_(card), size_(size) {
  // Drawing starts at (0, 0) and uses size_, not the allocated size, so centring keeps a roomier
  // parent from stretching the widget and leaving the circle in a corner.
  set_halign(Gtk::Align::CENTER);
  set_valign(Gtk::Align::CENTER);
}

void ContactAvatar::setCard(const quenvale::ContactCard& card) {
  card_ = card;
  // A redraw is enough: the measured size depends on size_ alone, never on the card.
  queue_draw();
}

void ContactAvatar::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                  int& naturalBaseline) const {
  minimum = natural = size_;
  // -1 tells GTK that the widget has no baseline.
  minimumBaseline = naturalBaseline = -1;
}

void ContactAvatar::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  drawAvatar(*this, snapshot->gobj(), avatarInitials(card_), size_);
}

std::optional<std::string> avatarInitials(const quenvale::ContactCard& card) {
  if (!avatarShowsInitials(card)) return std::nullopt;
  return card.initials();
}

void drawAvatar(Gtk::Widget& widget, GtkSnapshot* s, const std::optional<std::string>& initials, int size) {
  const float side = static_cast<float>(size);
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, side, side);
  GskRoundedRect circle;
  gsk_rounded_rect_init_from_rect(&circle, &bounds, side / 2);
  // Only the gradient is clipped to the circle; the pop below must match this push before the text
  // or icon is drawn.
  gtk_snapshot_push_rounded_clip(s, &circle);
  // Grey from 65 % at the top to full at the bottom.
  const GskColorStop stops[2] = {{0, {0.557f, 0.557f, 0.576f, 0.65f}}, {1, {0.557f, 0.557f, 0.576f, 1.0f}}};
  graphene_point_t top = GRAPHENE_POINT_INIT(0, 0), bottom = GRAPHENE_POINT_INIT(0, side);
  gtk_snapshot_append_linear_gradient(s, &bounds, &top, &bottom, stops, 2);
  gtk_snapshot_pop(s);
  const GdkRGBA white = {1, 1, 1, 1};
  if (initials) {
    auto layout = widget.create_pango_layout(*initials);
    Pango::FontDescription font("Sans");
    // An absolute size is in Pango units, hence PANGO_SCALE: a side of 84 gives text of 33.6.
    font.set_absolute_size(side * 0.4 * PANGO_SCALE);
    font.set_weight(Pango::Weight::SEMIBOLD);
    layout->set_font_description(font);
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    gtk_snapshot_save(s);
    graphene_point_t at = GRAPHENE_POINT_INIT((side - w) / 2, (side - h) / 2);
    gtk_snapshot_translate(s, &at);
    gtk_snapshot_append_layout(s, layout->gobj(), &white);
    gtk_snapshot_restore(s);
    return;
  }
  // Truncated to whole pixels: a side of 84 gives an icon of 37, placed 23.5 from the left and
  // top.
  const int iconSize = static_cast<int>(side * 0.45);
  auto* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(widget.gobj()));
  GtkIconPaintable* icon = gtk_icon_theme_lookup_icon(theme, "avatar-default-symbolic", nullptr, iconSize, 1,
                                                      GTK_TEXT_DIR_NONE, GtkIconLookupFlags(0));
  gtk_snapshot_save(s);
  graphene_point_t at = GRAPHENE_POINT_INIT((side - iconSize) / 2, (side - iconSize) / 2);
  gtk_snapshot_translate(s, &at);
  gtk_symbolic_paintable_snapshot_symbolic(GTK_SYMBOLIC_PAINTABLE(icon), s, iconSize, iconSize, &white, 1);
  gtk_snapshot_restore(s);
  // The lookup returns a reference that belongs to the caller.
  g_object_unref(icon);
}

}  // namespace kestovar
