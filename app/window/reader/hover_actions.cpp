#include "app/window/reader/hover_actions.hpp"

#include "app/window/shell/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar::reader {

using quenvale::localized;

HoverActions::HoverActions() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 2) {
  add_css_class("pelwyn-hover-actions");
  set_halign(Gtk::Align::CENTER);
  set_valign(Gtk::Align::START);
  append(*button("user-trash-symbolic", localized("Delete"), remove));
  auto* divider = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL);
  divider->set_size_request(-1, 14);
  divider->set_valign(Gtk::Align::CENTER);
  append(*divider);
  append(*button("mail-reply-sender-symbolic", localized("Reply"), reply));
  append(*button("mail-reply-all-symbolic", localized("Reply All"), replyAll));
  append(*button("mail-forward-symbolic", localized("Forward"), forward));
  auto motion = Gtk::EventControllerMotion::create();
  motion->signal_enter().connect([this](double, double) {
    onButtons_ = true;
    update();
  });
  motion->signal_leave().connect([this] {
    onButtons_ = false;
    update();
  });
  add_controller(motion);
  set_opacity(0);
  set_can_target(false);
}

HoverActions::~HoverActions() { hide_.disconnect(); }

Gtk::Button* HoverActions::button(const char* icon, const std::string& title, std::function<void()>& action) {
  auto* b = Gtk::make_managed<Gtk::Button>();
  b->set_icon_name(icon);
  b->add_css_class("flat");
  b->set_focus_on_click(false);
  nameWithHelp(*b, title, title);
  b->signal_clicked().connect([&action] {
    if (action) action();
  });
  return b;
}

void HoverActions::track(Gtk::Widget& message) {
  auto motion = Gtk::EventControllerMotion::create();
  motion->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  motion->signal_enter().connect([this](double, double) {
    insideMessage_ = true;
    update();
  });
  motion->signal_leave().connect([this] {
    insideMessage_ = false;
    update();
  });
  message.add_controller(motion);
}

void HoverActions::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  update();
}

void HoverActions::update() {
  hide_.disconnect();
  auto apply = [this](bool show) {
    shown_ = show;
    set_opacity(show && enabled_ ? 1.0 : 0.0);
    set_can_target(show && enabled_);
  };
  if (!onButtons_ && !insideMessage_) {
    hide_ = Glib::signal_timeout().connect(
        [this, apply] {
          if (!onButtons_ && !insideMessage_) apply(false);
          return false;
        },
        250);
    return;
  }
  apply(true);
}

}  // namespace kestovar::reader
