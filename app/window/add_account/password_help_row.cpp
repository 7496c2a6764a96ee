/*
 * Builds a wrapping sentence and a link side by side in a managed box, which the caller must put
 * into a container.
 */
#include "app/window/add_account/password_help_row.hpp"

namespace kestovar {

Gtk::Box* passwordHelpRow(const PasswordHelp& help) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  row->set_margin_top(6);
  row->set_valign(Gtk::Align::CENTER);
  auto* text = Gtk::make_managed<Gtk::Label>(help.text);
  text->set_xalign(0);
  text->set_wrap(true);
  text->add_css_class("caption");
  text->add_css_class("dim-label");
  // Takes the spare width, which keeps the link at the end.
  text->set_hexpand(true);
  row->append(*text);
  auto* link = Gtk::make_managed<Gtk::LinkButton>(help.url, help.linkTitle);
  link->add_css_class("caption");
  link->set_valign(Gtk::Align::CENTER);
  row->append(*link);
  return row;
}

}  // namespace kestovar
