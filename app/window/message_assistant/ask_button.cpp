/*
 * Builds a capsule button that writes its message's id to the model's assistantAskingId, the value
 * the assistant view draws its question row from. The look and the click handler are set up in the
 * constructor; showMessage() later swaps only the id.
 */
#include "app/window/message_assistant/ask_button.hpp"

#include "app/model/app_model.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/window_rules.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

namespace {

// A capsule like the row's translate button, in the accent colour; installed once for the display.
void installAskStyle() {
  // The style applies to the whole display, so one provider serves every button made later.
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(".pelwyn-ask { min-height: 24px; padding: 0 8px; border-radius: 999px; color: @accent_color; }");
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

AskButton::AskButton(std::shared_ptr<AppModel> model) : model_(std::move(model)) {
  installAskStyle();
  add_css_class("pelwyn-ask");
  set_valign(Gtk::Align::CENTER);
  set_halign(Gtk::Align::START);
  set_icon_name(std::string(iconName("sparkles")));
  nameWithHelp(*this, localized("Ask About This Message"), localized("Ask About This Message"));
  set_focus_on_click(false);
  signal_clicked().connect([this] {
    // The id is read at click time, so a reused button asks about the message last shown.
    if (id_) model_->assistantAskingId = *id_;
  });
}

}  // namespace kestovar
