#include "app/window/settings/settings_widgets.hpp"

#include "app/model/app_model.hpp"
#include "app/window/shell/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar::settings {

using quenvale::localized;

GtkWidget* switchRow(const std::string& title, bool on, std::function<void(bool)> changed, Gtk::Switch** control) {
  auto* row = adw_action_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title.c_str());
  adw_preferences_row_set_use_underline(ADW_PREFERENCES_ROW(row), FALSE);
  auto* toggle = Gtk::make_managed<Gtk::Switch>();
  toggle->set_valign(Gtk::Align::CENTER);
  toggle->set_active(on);
  // The row names its switch (the activatable widget is labelled by the row's title).
  toggle->property_active().signal_changed().connect(
      [toggle, changed = std::move(changed)] { changed(toggle->get_active()); });
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(toggle->gobj()));
  adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), GTK_WIDGET(toggle->gobj()));
  if (control) *control = toggle;
  return row;
}

GtkWidget* comboRow(const std::string& title, const std::vector<std::string>& labels,
                    std::optional<std::size_t> selected, std::function<void(std::size_t)> chosen) {
  auto* row = adw_combo_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title.c_str());
  adw_preferences_row_set_use_underline(ADW_PREFERENCES_ROW(row), FALSE);
  std::vector<const char*> raw;
  for (const auto& label : labels) raw.push_back(label.c_str());
  raw.push_back(nullptr);
  GtkStringList* list = gtk_string_list_new(raw.data());
  adw_combo_row_set_model(ADW_COMBO_ROW(row), G_LIST_MODEL(list));
  g_object_unref(list);
  adw_combo_row_set_selected(ADW_COMBO_ROW(row), selected ? static_cast<guint>(*selected) : GTK_INVALID_LIST_POSITION);
  using Chosen = std::function<void(std::size_t)>;
  g_signal_connect_data(
      row, "notify::selected", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
        const guint index = adw_combo_row_get_selected(ADW_COMBO_ROW(object));
        if (index != GTK_INVALID_LIST_POSITION) (*static_cast<Chosen*>(data))(index);
      }),
      new Chosen(std::move(chosen)), +[](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); },
      GConnectFlags(0));
  return row;
}

GtkWidget* widgetRow(const std::string& title, Gtk::Widget& widget, const std::string& subtitle) {
  auto* row = adw_action_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title.c_str());
  adw_preferences_row_set_use_underline(ADW_PREFERENCES_ROW(row), FALSE);
  if (!subtitle.empty()) adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle.c_str());
  widget.set_valign(Gtk::Align::CENTER);
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(widget.gobj()));
  return row;
}

GtkWidget* preferencesGroup(const std::string& title, const std::string& description) {
  auto* group = adw_preferences_group_new();
  if (!title.empty()) adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), title.c_str());
  if (!description.empty()) adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(group), description.c_str());
  return group;
}

void addToGroup(GtkWidget* group, GtkWidget* row) { adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row); }
void addToGroup(GtkWidget* group, Gtk::Widget& widget) { addToGroup(group, GTK_WIDGET(widget.gobj())); }

GtkWidget* preferencesPage() { return adw_preferences_page_new(); }

void addToPage(GtkWidget* page, GtkWidget* group) {
  adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));
}

Gtk::Label* captionLabel(const std::string& text) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->add_css_class("caption");
  label->add_css_class("dim-label");
  label->set_wrap(true);
  label->set_xalign(0);
  return label;
}

GtkWidget* storedGroup(const std::shared_ptr<AppModel>& model, const SettingGroup& table,
                       std::function<void(const std::string&)> changed,
                       std::function<void(const std::string&, GtkWidget*)> rows, GtkWidget* leading) {
  auto* group = preferencesGroup(localized(table.title), localized(table.footer));
  if (leading) addToGroup(group, leading);
  std::weak_ptr<AppModel> weak = model;
  auto store = [weak, changed](const SettingRow& row, SettingValue value) {
    auto model = weak.lock();
    if (!model) return;
    model->settings().set(row.key, std::move(value));
    if (row.reloadsList) model->reloadList(false);
    if (changed) changed(row.key);
  };
  GtkWidget* previous = leading;
  for (const auto& row : table.rows) {
    switch (row.kind) {
      case SettingRow::Kind::caption:
        // A caption explains the row above it; the first of a group explains the group.
        if (previous)
          adw_action_row_set_subtitle(ADW_ACTION_ROW(previous), localized(row.title).c_str());
        else
          adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(group), localized(row.title).c_str());
        continue;
      case SettingRow::Kind::toggle:
        previous = switchRow(localized(row.title), shownToggle(model->settings(), row),
                             [store, row](bool on) { store(row, on); });
        break;
      case SettingRow::Kind::choice: {
        std::vector<std::string> labels;
        for (const auto& choice : row.choices)
          labels.push_back(choice.verbatim ? choice.label : localized(choice.label));
        previous = comboRow(localized(row.title), labels, shownChoice(model->settings(), row),
                            [store, row](std::size_t index) {
                              if (index < row.choices.size()) store(row, row.choices[index].value);
                            });
        break;
      }
    }
    addToGroup(group, previous);
    if (rows) rows(row.key, previous);
  }
  return group;
}

}  // namespace kestovar::settings
