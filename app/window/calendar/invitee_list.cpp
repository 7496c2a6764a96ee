/*
 * Builds the rows once, in the constructor and in the order given; a changed list needs a new
 * view. inviteeStatusLook supplies the icon, tint and words of an answer, and the code here turns
 * the tint into a CSS class and the words into accessible text. With a remove callback, each row
 * also gets a button that passes its invitee to the callback; dropping the row is left to the
 * callback's side.
 */
#include "app/window/calendar/invitee_list.hpp"

#include "app/window/widgets/ui_helpers.hpp"

namespace kestovar {

InviteeListView::InviteeListView(const std::vector<Invitee>& invitees, std::function<void(const Invitee&)> remove)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 6) {
  for (const auto& invitee : invitees) {
    const auto look = inviteeStatusLook(invitee.status);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(look.icon);
    switch (look.tint) {
      case InviteeStatusLook::Tint::green:
        icon->add_css_class("invitee-green");
        break;
      case InviteeStatusLook::Tint::red:
        icon->add_css_class("invitee-red");
        break;
      case InviteeStatusLook::Tint::orange:
        icon->add_css_class("invitee-orange");
        break;
      case InviteeStatusLook::Tint::secondary:
        icon->add_css_class("dim-label");
        break;
    }
    row->append(*icon);
    auto* name = Gtk::make_managed<Gtk::Label>(invitee.shownName());
    name->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    name->set_selectable(true);
    name->set_xalign(0);
    name->set_hexpand(true);
    row->append(*name);
    // An empty function tests false, so no button is made whose click would throw.
    if (remove) {
      auto* button = Gtk::make_managed<Gtk::Button>();
      button->set_icon_name("window-close-symbolic");
      button->add_css_class("flat");
      button->add_css_class("circular");
      button->set_tooltip_text(quenvale::localized("Remove Invitee"));
      setAccessibleLabel(*button, inviteeRemoveLabel(invitee));
      // Shown under the pointer, as the list's own removal control, and while the keyboard is
      // on it: a button reached by Tab is never invisible.
      button->set_opacity(0);
      struct Shown {
        bool hovering = false;
        bool focused = false;
      };
      // The handlers each hold a copy of the lambda, and through it this one state. Two flags are
      // needed: when the pointer leaves while the focus stays, hovering is false but focused is
      // true, and the opacity remains 1.
      auto shown = std::make_shared<Shown>();
      auto set = [button, shown](bool Shown::*flag, bool on) {
        (*shown).*flag = on;
        button->set_opacity(shown->hovering || shown->focused ? 1 : 0);
      };
      auto motion = Gtk::EventControllerMotion::create();
      motion->signal_enter().connect([set](double, double) { set(&Shown::hovering, true); });
      motion->signal_leave().connect([set] { set(&Shown::hovering, false); });
      row->add_controller(motion);
      auto focus = Gtk::EventControllerFocus::create();
      focus->signal_enter().connect([set] { set(&Shown::focused, true); });
      focus->signal_leave().connect([set] { set(&Shown::focused, false); });
      row->add_controller(focus);
      // Captures copies, since the constructor's references may be gone by the time of a click.
      button->signal_clicked().connect([remove, invitee] { remove(invitee); });
      row->append(*button);
    }
    row->set_tooltip_text(inviteeHelp(invitee));
    setAccessibleLabel(*row, invitee.shownName());
    setAccessibleDescription(*row, look.text);
    append(*row);
  }
}

}  // namespace kestovar
