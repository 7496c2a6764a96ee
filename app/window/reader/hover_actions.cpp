/*
 * Draws the capsule of buttons and turns pointer events into fades. Events over the tracked
 * message and over the capsule go to one HoverState, and apply carries out the step it returns:
 * fade in at once, or wait 250 ms and ask hideDue before fading out. setEnabled fades without that
 * wait. One animation serves both directions, and its end takes a faded-out capsule off the
 * screen.
 */
#include "app/window/reader/hover_actions.hpp"

#include "app/window/widgets/ui_helpers.hpp"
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
  motion->signal_enter().connect([this](double, double) { apply(state_.pointerOnButtons(true)); });
  motion->signal_leave().connect([this] { apply(state_.pointerOnButtons(false)); });
  add_controller(motion);
  // The fade: 0.15 s, easing out, of the capsule's opacity.
  // The animation may outlive the capsule by a frame: it reaches the capsule through a box that the
  // destructor empties.
  auto* target = adw_callback_animation_target_new(
      +[](double value, gpointer box) {
        // Null once the destructor has run; the box itself is deleted together with the
        // animation's target.
        if (auto* self = *static_cast<HoverActions**>(box)) self->set_opacity(value);
      },
      self_, +[](gpointer box) { delete static_cast<HoverActions**>(box); });
  fade_ = adw_timed_animation_new(GTK_WIDGET(gobj()), 0, 1, 150, target);
  adw_timed_animation_set_easing(ADW_TIMED_ANIMATION(fade_), ADW_EASE_OUT_CUBIC);
  g_signal_connect(fade_, "done", G_CALLBACK(+[](AdwAnimation*, gpointer self) {
                     auto* actions = static_cast<HoverActions*>(self);
                     // Faded out: off the screen, out of the keyboard's and screen readers' way.
                     if (!actions->state_.drawn()) actions->set_visible(false);
                   }),
                   this);
  set_opacity(0);
  set_visible(false);
}

HoverActions::~HoverActions() {
  // The timer and the "done" handler both hold `this`, so both are cut off before the widget goes.
  hide_.disconnect();
  *self_ = nullptr;
  if (fade_) {
    g_signal_handlers_disconnect_by_data(fade_, this);
    g_object_unref(fade_);
  }
}

// The click handler refers to the caller's member rather than a copy, so an action may be set or
// replaced after construction. Until one is set, a click does nothing.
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
  motion->signal_enter().connect([this](double, double) { apply(state_.pointerInMessage(true)); });
  motion->signal_leave().connect([this] { apply(state_.pointerInMessage(false)); });
  message.add_controller(motion);
}

void HoverActions::setEnabled(bool enabled) {
  // The state follows the pointer even while disabled, so enabling with the pointer already over
  // the message fades the capsule in without a further move.
  if (state_.setEnabled(enabled)) fade(state_.drawn());
}

void HoverActions::apply(HoverState::Step step) {
  // Even Step::none must stop the timer: when the pointer goes from the message onto the capsule
  // within 250 ms, the state answers none, and this alone keeps the capsule up.
  hide_.disconnect();
  switch (step) {
    case HoverState::Step::none:
      return;
    case HoverState::Step::show:
      if (state_.drawn()) fade(true);
      return;
    case HoverState::Step::startHide:
      hide_ = Glib::signal_timeout().connect(
          [this] {
            if (state_.hideDue()) fade(false);
            return false;
          },
          250);
      return;
  }
}

void HoverActions::fade(bool in) {
  if (in) set_visible(true);
  // Starting from the present opacity lets a fade turn round midway, say from 0.4 back to 1,
  // without a jump.
  adw_timed_animation_set_value_from(ADW_TIMED_ANIMATION(fade_), get_opacity());
  adw_timed_animation_set_value_to(ADW_TIMED_ANIMATION(fade_), in ? 1.0 : 0.0);
  adw_animation_play(fade_);
}

}  // namespace kestovar::reader
