/*
 * Builds the language menu, the stored choice behind it, and the two-part control that uses both.
 * A click on the main half passes the current message on with an empty language. An entry of the
 * arrow's menu goes through the "translate" action group, which stores the language first and then
 * passes the message on with it. The setting "translateTo" is what separate buttons share, so a
 * button copies it into its own action when its menu opens or its message changes. The width
 * methods answer for either form of the button, whichever is showing.
 */
#include "app/window/message_assistant/translate_button.hpp"

#include "app/model/app_model.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/window_rules.hpp"
#include "core/language/languages.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

namespace translate_choice {

Glib::RefPtr<Gio::Menu> menu(const std::string& group) {
  auto languages = Gio::Menu::create();
  for (const auto& language :
       quenvale::languages::translationLanguages(quenvale::languages::systemPreferredLanguages())) {
    auto item = Gio::MenuItem::create(quenvale::languages::displayName(language), "");
    // The target is a string like the radio action's state; GTK checks the entry whose target
    // equals that state.
    item->set_action_and_target(group + ".translate-into",
                                Glib::Variant<Glib::ustring>::create(quenvale::languages::identifier(language)));
    languages->append_item(item);
  }
  auto menu = Gio::Menu::create();
  menu->append_section(localized("Translate Into"), languages);
  return menu;
}

Glib::RefPtr<Gio::SimpleAction> action(const std::shared_ptr<AppModel>& model,
                                       std::function<void(const std::string& language)> chosen) {
  auto into = Gio::SimpleAction::create_radio_string("translate-into",
                                                     model->settings().text("translateTo").value_or(""));
  // The handler lives as long as the action, so a strong pointer here would keep the model alive
  // with it. Once the model is gone nothing is stored, but the check still moves and `chosen`
  // still runs.
  std::weak_ptr<AppModel> weak = model;
  // The action holds no reference to itself: it is the one activated.
  into->signal_activate().connect(
      [weak, into = into.get(), chosen = std::move(chosen)](const Glib::VariantBase& value) {
        const std::string id = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get();
        // Stored before `chosen` runs, so a callback that reads the setting finds the new
        // language.
        if (auto model = weak.lock()) model->settings().set("translateTo", SettingValue(id));
        // With an activate handler connected, GSimpleAction no longer changes its state by itself;
        // without this line the check would stay on the old entry.
        into->set_state(value);
        if (chosen) chosen(id);
      });
  return into;
}

// Setting the state does not activate the action, so this neither stores a language nor starts a
// translation. With nothing stored the state is "" and no entry is checked.
void follow(const Glib::RefPtr<Gio::SimpleAction>& action, const AppModel& model) {
  const auto chosen = Glib::Variant<Glib::ustring>::create(model.settings().text("translateTo").value_or(""));
  if (!action->get_state_variant().equal(chosen)) action->set_state(chosen);
}

}  // namespace translate_choice

namespace {

// The row's buttons: bordered capsules, small, in the accent colour; the two halves of the
// translate button joined.
void installStyle() {
  // The provider serves the whole display, so the first button adds it for all later ones.
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(R"css(
.pelwyn-translate > button { min-height: 24px; padding: 0 10px; color: @accent_color; }
.pelwyn-translate > button:first-child { border-radius: 999px 0 0 999px; }
.pelwyn-translate > button:last-child { border-radius: 0 999px 999px 0; padding: 0 6px; min-width: 16px; }
)css");
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

TranslateButton::TranslateButton(std::shared_ptr<AppModel> model, RunTranslation run, quenvale::Message message,
                                 bool actionsEnabled)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0),
      model_(std::move(model)),
      run_(std::move(run)),
      message_(std::move(message)),
      actionsEnabled_(actionsEnabled),
      arrow_("pan-down-symbolic", localized("Translate Into"),
             localized("Translate with AI into your language (or another one from the arrow)")) {
  installStyle();
  add_css_class("linked");
  add_css_class("pelwyn-translate");
  set_valign(Gtk::Align::CENTER);
  set_halign(Gtk::Align::START);
  symbol_.set_from_icon_name(std::string(iconName("translate")));
  hideFromAccessibility(symbol_);
  label_.set_text(localized("Translate"));
  content_.append(symbol_);
  content_.append(label_);
  button_.set_child(content_);
  nameWithHelp(button_, localized("Translate"),
               localized("Translate with AI into your language (or another one from the arrow)"));
  // A click leaves the keyboard focus where it was; Tab still comes here.
  button_.set_focus_on_click(false);
  arrow_.set_focus_on_click(false);
  // The arrow is bordered like the button it belongs to.
  arrow_.remove_css_class("flat");
  // Message and flag are read at the click, so `showMessage` only replaces the members and
  // connects nothing anew.
  button_.signal_clicked().connect([this] {
    if (actionsEnabled_ && run_) run_(message_, "");
  });
  into_ = translate_choice::action(model_, [this](const std::string& language) {
    // The action has already stored the language by now, which is why a choice is kept even while
    // the actions are off.
    if (actionsEnabled_ && run_) run_(message_, language);
  });
  auto actions = Gio::SimpleActionGroup::create();
  actions->add_action(into_);
  // This name must equal the group passed to `translate_choice::menu` below, or the entries find
  // no action.
  insert_action_group("translate", actions);
  arrow_.setMenu(translate_choice::menu("translate"));
  // The check follows a choice made in another window meanwhile.
  arrow_.signal_toggled().connect([this] {
    // Toggled also fires on closing; only an opening menu needs the stored language.
    if (arrow_.get_active()) translate_choice::follow(into_, *model_);
  });
  // The order matters to the style: the first child gets the left rounded end, the last the right
  // one.
  append(button_);
  append(arrow_);
}

TranslateButton::~TranslateButton() = default;

void TranslateButton::showMessage(quenvale::Message message, bool actionsEnabled) {
  message_ = std::move(message);
  actionsEnabled_ = actionsEnabled;
  translate_choice::follow(into_, *model_);
}

void TranslateButton::setIconOnly(bool iconOnly) {
  if (iconOnly == iconOnly_) return;
  iconOnly_ = iconOnly;
  label_.set_visible(!iconOnly);
}

// Measured with a layout of its own because a hidden label adds nothing to the button's size. The
// spacing belongs to it, as the box drops the gap along with the label.
int TranslateButton::textWidth() {
  int width = 0, height = 0;
  label_.create_pango_layout(label_.get_text())->get_pixel_size(width, height);
  return width + content_.get_spacing();
}

// With a text width of 66 including the gap, a labelled button of 130 measures 64 once the label
// is hidden, and 64 + 66 gives 130 again. The answer is the same in both forms, so a header
// deciding by it does not flip back and forth.
int TranslateButton::labelledWidth() {
  int minimum = 0, natural = 0, ignored = 0;
  measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
  return iconOnly_ ? natural + textWidth() : natural;
}

int TranslateButton::iconOnlyWidth() {
  int minimum = 0, natural = 0, ignored = 0;
  measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
  return iconOnly_ ? natural : natural - textWidth();
}

}  // namespace kestovar
