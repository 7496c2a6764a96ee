#pragma once
// The translate control of an open message, in its header's action row: a click translates the
// message with the per-message assistant into the user's language; the arrow beside it opens the
// list of languages, the one chosen last checked. A language chosen there is remembered under
// "translateTo" (which a plain translation then prefers), also while the message's actions are
// off; the translation itself runs only while they are on.
//
// Neither part takes the keyboard focus when clicked, so a click leaves the focus where the
// reader had it; Tab still reaches both.

#include <functional>
#include <memory>
#include <string>

#include "app/window/reader/message_header_view.hpp"
#include "app/window/widgets/menu_toggle.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "core/model/message.hpp"

namespace kestovar {

class AppModel;

/// Runs the assistant's translation of a message into a language identifier ("": the language
/// the assistant picks for the reader).
using RunTranslation = std::function<void(const quenvale::Message&, const std::string& language)>;

/// The languages to translate into, and the choice among them: shared by the translate button
/// and the translate buttons of a conversation's cards.
namespace translate_choice {

/// The menu: one section "Translate Into" with an entry per language, each activating
/// `<group>.translate-into` with the language's identifier.
Glib::RefPtr<Gio::Menu> menu(const std::string& group);

/// The radio action "translate-into", its state the language stored under "translateTo". Choosing
/// stores the language, moves the check, then calls `chosen` with it.
Glib::RefPtr<Gio::SimpleAction> action(const std::shared_ptr<AppModel>& model,
                                       std::function<void(const std::string& language)> chosen);

/// Sets the action's state to the language stored now (chosen meanwhile in another window).
void follow(const Glib::RefPtr<Gio::SimpleAction>& action, const AppModel& model);

}  // namespace translate_choice

class TranslateButton : public Gtk::Box, public reader::HeaderAction {
 public:
  /// `actionsEnabled`: whether a translation of the message may run (the choice is stored either way).
  TranslateButton(std::shared_ptr<AppModel> model, RunTranslation run, quenvale::Message message,
                  bool actionsEnabled = true);
  ~TranslateButton() override;

  /// Translates another message (or the same one with its actions now allowed or not).
  void showMessage(quenvale::Message message, bool actionsEnabled);

  void setIconOnly(bool iconOnly) override;
  int labelledWidth() override;
  int iconOnlyWidth() override;

  Gtk::Button& button() { return button_; }
  MenuToggle& arrow() { return arrow_; }

 private:
  /// The width of the label's text.
  int textWidth();

  std::shared_ptr<AppModel> model_;
  RunTranslation run_;
  quenvale::Message message_;
  bool actionsEnabled_;
  bool iconOnly_ = false;
  Gtk::Button button_;
  Gtk::Box content_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Image symbol_;
  Gtk::Label label_;
  MenuToggle arrow_;
  Glib::RefPtr<Gio::SimpleAction> into_;
};

}  // namespace kestovar
