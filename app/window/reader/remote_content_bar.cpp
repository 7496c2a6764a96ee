/*
 * Lays out an icon and a wrapping text with a button in a row below them, all in the constructor,
 * and hands each click to the `load` callback.
 */
#include "app/window/reader/remote_content_bar.hpp"

#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar::reader {

using quenvale::localized;

RemoteContentBar::RemoteContentBar() : Gtk::Box(Gtk::Orientation::VERTICAL, 6) {
  add_css_class("pelwyn-remote-bar");
  // The text above the buttons, so that the bar is never wider than the narrowest pane.
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  icon_.set_from_icon_name("image-missing-symbolic");
  icon_.add_css_class("dim-label");
  // Keeps the icon level with the first line when the text wraps to several.
  icon_.set_valign(Gtk::Align::START);
  line->append(icon_);
  text_.set_text(localized("This message contains remote content."));
  setAccessibleLabel(text_, localized("This message contains remote content."));
  text_.add_css_class("dim-label");
  text_.set_xalign(0);
  text_.set_hexpand(true);
  text_.set_wrap(true);
  line->append(text_);
  append(*line);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  buttons->set_halign(Gtk::Align::START);
  loadButton_.set_label(localized("Load Remote Content"));
  setAccessibleLabel(loadButton_, localized("Load Remote Content"));
  loadButton_.signal_clicked().connect([this] {
    // Looked up at each click, so the owner may set or replace `load` after the bar is made; while
    // it is empty a click does nothing.
    if (load) load();
  });
  buttons->append(loadButton_);
  append(*buttons);
}

}  // namespace kestovar::reader
