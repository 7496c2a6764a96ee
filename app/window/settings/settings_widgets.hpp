#pragma once
// The rows the settings pages are made of (libadwaita's preference rows) and a group of stored
// settings drawn from its row table: a switch per toggle, a combo row per choice, captions as the
// subtitle of the row before them. Each change is written at once.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/window/settings/settings_rules.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class AppModel;

namespace settings {

/// A row with a switch: `changed` learns each change the user makes. Returns the row; the switch
/// comes back through `control`.
GtkWidget* switchRow(const std::string& title, bool on, std::function<void(bool)> changed,
                     Gtk::Switch** control = nullptr);
/// A combo row over `labels`; `selected` none selects nothing. `chosen` learns the user's choice.
GtkWidget* comboRow(const std::string& title, const std::vector<std::string>& labels,
                    std::optional<std::size_t> selected, std::function<void(std::size_t)> chosen);
/// A row with `widget` at its end.
/// How an entry of a list of texts is drawn: into its box, with its position and its text.
using DrawEntry = std::function<void(Gtk::Box& entry, guint position, const std::string& text)>;
/// A factory of such entries (a new reference); `selected`, when given, names the entry that
/// shows a check mark after the others' drawing.
GtkListItemFactory* entryFactory(DrawEntry draw, std::function<guint()> selected = {});
/// Draws the entries of a combo row's open list with `draw`; the chosen entry keeps its check mark.
void drawComboEntries(GtkWidget* row, DrawEntry draw);
GtkWidget* widgetRow(const std::string& title, Gtk::Widget& widget, const std::string& subtitle = "");
GtkWidget* preferencesGroup(const std::string& title, const std::string& description = "");
void addToGroup(GtkWidget* group, GtkWidget* row);
void addToGroup(GtkWidget* group, Gtk::Widget& widget);
/// Makes the rows of `group` one stop of Tab, as a list of things is: the arrows (and Home, End)
/// move between its rows, Right goes into a row's buttons, and Tab goes on past the list.
void groupRowsAreOneStop(GtkWidget* group);
/// Names the parts of a libadwaita row that a screen reader meets on their own (an expander
/// row's list of rows) `name`, and hides its drawn marks (the arrow).
void nameRowParts(GtkWidget* row, const std::string& name);
/// A page of groups that scrolls, as every settings page is; `title` names its pane for screen
/// readers.
GtkWidget* preferencesPage(const std::string& title = "");
void addToPage(GtkWidget* page, GtkWidget* group);

/// The group of `table`: every row bound to its stored setting. `changed` learns each key written
/// (after it was written); rows that reload the list do so themselves. `rows` (optional) learns
/// each key's row widget. `leading` (optional) is a row put before the table's.
GtkWidget* storedGroup(const std::shared_ptr<AppModel>& model, const SettingGroup& table,
                       std::function<void(const std::string&)> changed = {},
                       std::function<void(const std::string&, GtkWidget*)> rows = {}, GtkWidget* leading = nullptr);

/// Calls `follow` on the main thread with each key whose stored value changed, whoever changed it
/// (this window, another window, the model), while `owner` is not destroyed. A follower shows the
/// stored value again; it must not write it back.
void followSettings(GtkWidget* owner, const std::shared_ptr<AppModel>& model,
                    std::function<void(const std::string& key)> follow);
void followSettings(Gtk::Widget& owner, const std::shared_ptr<AppModel>& model,
                    std::function<void(const std::string& key)> follow);

/// A caption in the secondary style that wraps.
Gtk::Label* captionLabel(const std::string& text);

}  // namespace settings
}  // namespace kestovar
