#include "app/window/editor/refine_bar.hpp"

#include "app/window/editor/editor_style.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar::editor {

using quenvale::localized;
using Kind = RefineState::Kind;

namespace {

// A text with one name put in its place: the whole sentence is translated, so that a language
// can put the name where its grammar wants it.
std::string withName(const char* english, const std::string& name) {
  std::string text = localized(english);
  if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, name);
  return text;
}

}  // namespace

std::string refineBarText(const RefineState& state, bool reply) {
  switch (state.kind) {
    case Kind::consent:
      return reply ? withName("To write the reply, Pelwyn sends this conversation to %@. You can choose a model on "
                              "this computer instead in Settings \u203a AI & API.",
                              state.text)
                   : withName("To refine, Pelwyn sends the selected text to %@. You can choose a model on this "
                              "computer instead in Settings \u203a AI & API.",
                              state.text);
    case Kind::working:
      return reply ? withName("Writing a reply with %@\u2026", state.text) : withName("Refining with %@\u2026", state.text);
    case Kind::done:
      if (state.note) return withName("%@.", *state.note);
      return reply ? withName("Reply written with %@. Keep it or put yours back.", state.text)
                   : withName("Refined with %@. Keep the new text or put yours back.", state.text);
    case Kind::failed:
      break;
  }
  return state.text;
}

RefineBar::RefineBar(EditorController& controller)
    : controller_(controller), self_(std::make_shared<RefineBar*>(this)) {
  useEditorStyle();
  revealer_.set_transition_type(Gtk::RevealerTransitionType::CROSSFADE);
  revealer_.set_name("Refine Bar");
  // The tint and the padding inside it come from the editor's style sheet.
  row_.add_css_class("pelwyn-refine-bar");
  hideFromAccessibility(icon_);
  text_.set_wrap(true);
  text_.set_xalign(0);
  text_.set_hexpand(true);
  // At least 8 points of space before the buttons.
  text_.set_margin_end(8);
  text_.add_css_class("dim-label");
  text_.set_name("Refine Message");
  first_.add_css_class("flat");
  for (Gtk::Widget* item : {static_cast<Gtk::Widget*>(&icon_), static_cast<Gtk::Widget*>(&spinner_),
                            static_cast<Gtk::Widget*>(&first_), static_cast<Gtk::Widget*>(&second_)})
    item->set_valign(Gtk::Align::CENTER);
  row_.append(icon_);
  row_.append(spinner_);
  row_.append(text_);
  row_.append(first_);
  row_.append(second_);
  revealer_.set_child(row_);
  // After any of its buttons the keyboard goes back to the body (the answer streams into it, or
  // the bar goes away with the button that had the keyboard).
  first_.signal_clicked().connect([this] {
    const auto& state = controller_.refineState();
    if (state && state->kind == Kind::failed)
      controller_.keepRefined();
    else
      controller_.revertRefined();
    if (controller_.page()) controller_.page()->focus();
  });
  second_.signal_clicked().connect([this] {
    const auto& state = controller_.refineState();
    if (state && state->kind == Kind::consent)
      controller_.continueAfterConsent();
    else
      controller_.keepRefined();
    if (controller_.page()) controller_.page()->focus();
  });
  // Return chooses the state's default button while the keyboard is in the bar (a button that
  // has the keyboard answers Return itself first).
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType modifiers) {
        if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter && key != GDK_KEY_ISO_Enter) return false;
        if ((modifiers & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK |
                          Gdk::ModifierType::SHIFT_MASK)) != Gdk::ModifierType{})
          return false;
        if (!second_.get_visible()) return false;
        second_.activate();
        return true;
      },
      false);
  row_.add_controller(keys);
  // Hidden only once it faded out, so that it takes no room while no refine runs.
  revealer_.property_child_revealed().signal_changed().connect([this] {
    if (!revealer_.get_child_revealed() && !revealer_.get_reveal_child()) revealer_.set_visible(false);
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
  const bool wasShown = revealer_.get_reveal_child();
  if (state) revealer_.set_visible(true);
  revealer_.set_reveal_child(state.has_value());
  // Fading out: the bar keeps its last texts until it is gone (at once when it never showed).
  if (!state) {
    if (!revealer_.get_child_revealed()) revealer_.set_visible(false);
    return;
  }
  text_.set_text(refineBarText(*state, controller_.refineIsReply()));
  text_.set_lines(state->kind == Kind::done ? 2 : -1);
  text_.set_ellipsize(state->kind == Kind::done ? Pango::EllipsizeMode::END : Pango::EllipsizeMode::NONE);
  spinner_.set_visible(state->kind == Kind::working);
  spinner_.set_spinning(state->kind == Kind::working);
  icon_.set_visible(state->kind != Kind::working);
  icon_.set_from_icon_name(state->kind == Kind::failed ? "dialog-warning-symbolic" : "starred-symbolic");
  icon_.remove_css_class(state->kind == Kind::failed ? "accent" : "warning");
  icon_.add_css_class(state->kind == Kind::failed ? "warning" : "accent");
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
  // The consent is a question the user answers before anything leaves the computer: it takes the
  // keyboard, so that Return chooses "Continue". A finished refine leaves the keyboard where it
  // is (the user may go on typing); Return in the bar chooses "Keep".
  if (state->kind == Kind::consent && !wasShown) second_.grab_focus();
}

}  // namespace kestovar::editor
