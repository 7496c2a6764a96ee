#include "app/window/add_favorite/add_favorite_sheet.hpp"

#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;
using Kind = AppModel::FavoritePickerRow::Kind;

namespace {

// One entry of the picker, in its list and on its button: a divider draws a line, an account's
// header is a dimmed heading; neither can be activated, nor stays chosen.
Glib::RefPtr<Gtk::SignalListItemFactory> pickerFactory(
    std::shared_ptr<const std::vector<AppModel::FavoritePickerRow>> rows) {
  auto factory = Gtk::SignalListItemFactory::create();
  factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    box->set_valign(Gtk::Align::CENTER);
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_xalign(0);
    label->set_ellipsize(Pango::EllipsizeMode::END);
    label->set_width_chars(12);
    box->append(*label);
    box->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
    item->set_child(*box);
  });
  factory->signal_bind().connect([rows](const Glib::RefPtr<Gtk::ListItem>& item) {
    const guint position = item->get_position();
    if (position >= rows->size()) return;
    const auto& row = (*rows)[position];
    auto* box = item->get_child();
    auto* label = dynamic_cast<Gtk::Label*>(box->get_first_child());
    auto* line = label->get_next_sibling();
    const bool divider = row.kind == Kind::divider;
    label->set_visible(!divider);
    line->set_visible(divider);
    label->set_text(row.label);
    if (row.kind == Kind::header) {
      label->add_css_class("heading");
      label->add_css_class("dim-label");
    } else {
      label->remove_css_class("heading");
      label->remove_css_class("dim-label");
    }
    const bool choosable = row.kind == Kind::prompt || row.kind == Kind::choice;
    // Still selectable, so that the arrows move through them in the open list; the picker
    // takes back a selection that lands on one.
    item->set_activatable(choosable);
    // The entry's own holder is read by its text (a divider is passed over); the entry shown on
    // the picker's toggle leaves the keyboard to the toggle.
    if (auto* holder = box->get_parent()) {
      gtk_accessible_update_state(GTK_ACCESSIBLE(holder->gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, divider, -1);
      if (!divider) setAccessibleLabel(*holder, row.label);
      if (gtk_widget_get_ancestor(holder->gobj(), GTK_TYPE_TOGGLE_BUTTON)) holder->set_focusable(false);
    }
  });
  return factory;
}

}  // namespace

AddFavoriteSheet::AddFavoriteSheet(AppModel& model, std::function<void()> close)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 14), model_(model), close_(std::move(close)) {
  rows_ = std::make_shared<const std::vector<AppModel::FavoritePickerRow>>(model_.favoritePickerRows());
  set_margin(20);
  auto* title = Gtk::make_managed<Gtk::Label>(localized("Add Favourite Mailbox"));
  title->add_css_class("title-2");
  title->set_xalign(0);
  title->set_wrap(true);
  append(*title);

  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
  auto* caption = Gtk::make_managed<Gtk::Label>(localized("Mailbox:"));
  caption->set_xalign(1);
  line->append(*caption);
  std::vector<Glib::ustring> labels;
  labels.reserve(rows_->size());
  for (const auto& row : *rows_) labels.emplace_back(row.label);
  picker_ = Gtk::make_managed<Gtk::DropDown>(labels);
  picker_->set_factory(pickerFactory(rows_));
  picker_->set_hexpand(true);
  picker_->set_selected(0);
  setAccessibleLabel(*picker_, localized("Mailbox:"));
  // The inner toggle is what takes the keyboard: it carries the name too. The entries of the
  // open list keep their own texts for a screen reader.
  for (auto* child = picker_->get_first_child(); child; child = child->get_next_sibling()) {
    if (GTK_IS_TOGGLE_BUTTON(child->gobj())) setAccessibleLabel(*child, localized("Mailbox:"));
  }
  picker_->property_selected().signal_changed().connect([this] { choose(picker_->get_selected()); });
  line->append(*picker_);
  append(*line);

  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  auto* spacer = Gtk::make_managed<Gtk::Box>();
  spacer->set_hexpand(true);
  buttons->append(*spacer);
  auto* cancel = Gtk::make_managed<Gtk::Button>(localized("Cancel"));
  cancel->signal_clicked().connect([this] { close_(); });
  buttons->append(*cancel);
  add_ = Gtk::make_managed<Gtk::Button>(localized("Add"));
  add_->add_css_class("suggested-action");
  add_->set_sensitive(false);
  add_->signal_clicked().connect([this] { add(); });
  buttons->append(*add_);
  append(*buttons);

  // Return is Add wherever the keyboard is in the sheet, except on a button (which presses
  // itself) and on the picker, whose list it opens and whose entry it picks.
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType) {
        if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter && key != GDK_KEY_ISO_Enter) return false;
        auto* root = get_root();
        auto* focus = root ? root->get_focus() : nullptr;
        if (focus && (dynamic_cast<Gtk::Button*>(focus) || focus == picker_ || focus->is_ancestor(*picker_)))
          return false;
        if (add_->is_sensitive()) add();
        return true;
      },
      false);
  add_controller(keys);
}

void AddFavoriteSheet::choose(guint position) {
  // A divider or an account's header that the keyboard or a program landed on is no choice: the
  // picker keeps the entry it had.
  const auto& rows = *rows_;
  if (position >= rows.size() || (rows[position].kind != Kind::prompt && rows[position].kind != Kind::choice)) {
    if (position != chosen_) picker_->set_selected(chosen_);
    return;
  }
  chosen_ = position;
  add_->set_sensitive(rows[position].choice.has_value());
}

void AddFavoriteSheet::add() {
  if (chosen_ >= rows_->size() || !(*rows_)[chosen_].choice) return;
  const AppModel::FavoriteChoice choice = *(*rows_)[chosen_].choice;
  model_.addFavoriteChoice(choice);
  close_();
}

}  // namespace kestovar
