#include "app/window/editor/refine_bar.hpp"

#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar::editor {

using quenvale::localized;
using Kind = RefineState::Kind;

std::string refineBarText(const RefineState& state, bool reply) {
  switch (state.kind) {
    case Kind::consent:
      return localized(reply ? "To write the reply, Pelwyn sends this conversation to "
                             : "To refine, Pelwyn sends the selected text to ") +
             state.text + localized(". You can choose a model on this computer instead in Settings \u203a AI & API.");
    case Kind::working:
      return localized(reply ? "Writing a reply with " : "Refining with ") + state.text + "\u2026";
    case Kind::done:
      if (state.note) return *state.note + ".";
      return reply ? localized("Reply written with ") + state.text + localized(". Keep it or put yours back.")
                   : localized("Refined with ") + state.text + localized(". Keep the new text or put yours back.");
    case Kind::failed:
      break;
  }
  return state.text;
}

RefineBar::RefineBar(EditorController& controller)
    : controller_(controller), self_(std::make_shared<RefineBar*>(this)) {
  revealer_.set_transition_type(Gtk::RevealerTransitionType::CROSSFADE);
  revealer_.set_name("Refine Bar");
  row_.set_margin_start(20);
  row_.set_margin_end(20);
  row_.set_margin_top(7);
  row_.set_margin_bottom(7);
  row_.add_css_class("pelwyn-refine-bar");
  hideFromAccessibility(icon_);
  text_.set_wrap(true);
  text_.set_xalign(0);
  text_.set_hexpand(true);
  text_.add_css_class("dim-label");
  text_.set_name("Refine Message");
  first_.add_css_class("flat");
  row_.append(icon_);
  row_.append(spinner_);
  row_.append(text_);
  row_.append(first_);
  row_.append(second_);
  revealer_.set_child(row_);
  first_.signal_clicked().connect([this] {
    const auto& state = controller_.refineState();
    if (state && state->kind == Kind::failed)
      controller_.keepRefined();
    else
      controller_.revertRefined();
  });
  second_.signal_clicked().connect([this] {
    const auto& state = controller_.refineState();
    if (state && state->kind == Kind::consent)
      controller_.continueAfterConsent();
    else
      controller_.keepRefined();
  });
  std::weak_ptr<RefineBar*> alive = self_;
  controller_.refineChanged.push_back([alive] {
    if (auto self = alive.lock(); self && *self) (*self)->refresh();
  });
  refresh();
}

RefineBar::~RefineBar() { *self_ = nullptr; }

void RefineBar::refresh() {
  const auto& state = controller_.refineState();
  revealer_.set_reveal_child(state.has_value());
  revealer_.set_visible(state.has_value());
  if (!state) return;
  text_.set_text(refineBarText(*state, controller_.refineIsReply()));
  text_.set_lines(state->kind == Kind::done ? 2 : -1);
  text_.set_ellipsize(state->kind == Kind::done ? Pango::EllipsizeMode::END : Pango::EllipsizeMode::NONE);
  spinner_.set_visible(state->kind == Kind::working);
  spinner_.set_spinning(state->kind == Kind::working);
  icon_.set_visible(state->kind != Kind::working);
  icon_.set_from_icon_name(state->kind == Kind::failed ? "dialog-warning-symbolic" : "starred-symbolic");
  second_.remove_css_class("suggested-action");
  switch (state->kind) {
    case Kind::consent:
      first_.set_label(localized("Cancel"));
      second_.set_label(localized("Continue"));
      second_.add_css_class("suggested-action");
      second_.set_visible(true);
      break;
    case Kind::working:
      first_.set_label(localized("Stop"));
      second_.set_visible(false);
      break;
    case Kind::done:
      first_.set_label(localized("Revert"));
      second_.set_label(localized("Keep"));
      second_.add_css_class("suggested-action");
      second_.set_visible(true);
      break;
    case Kind::failed:
      first_.set_label(localized("OK"));
      second_.set_visible(false);
      break;
  }
  // Return chooses the default button of the state.
  if (second_.get_visible()) second_.grab_focus();
}

}  // namespace kestovar::editor
