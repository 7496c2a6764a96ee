/*
 * Builds the rows, groups and pages the settings window is made of and ties a table of stored
 * settings to them. The switch and combo builders set the first value before they connect their
 * handlers, so only later changes reach the callbacks. storedGroup joins the parts: a change in a
 * row goes to the store, and a change in the store comes back through followSettings on the main
 * loop and is shown again, with a shared flag keeping that from being written back. Callbacks kept
 * on the heap are freed with the closure, idle source or widget that holds them.
 */
#include "app/window/settings/settings_widgets.hpp"

#include "app/model/app_model.hpp"
#include "app/window/widgets/drop_down_names.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar::settings {

using quenvale::localized;

// `changed` runs whenever the switch's active property changes, also when code sets it. A caller
// that moves the switch through `control` has to tell the two apart itself, as storedGroup does
// with its flag. The row owns the managed switch once it is added as a suffix.
GtkWidget* switchRow(const std::string& title, bool on, std::function<void(bool)> changed, Gtk::Switch** control) {
  auto* row = adw_action_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title.c_str());
  // With underlines on, an underscore in the title would be taken as the mark of a mnemonic and
  // not shown as typed.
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

namespace {

/// The entries of a combo row's list, each with its mark when it is the choice. The row's own
/// entries are cut off past twenty characters ("Pelwyn Cloud AI (comi…"); these are as wide as
/// their text, as the list has the room.
GtkListItemFactory* wholeEntries(GtkWidget* row) {
  auto* factory = gtk_signal_list_item_factory_new();
  // Setup fixes the order of the box's children: the label first, the mark last. Bind and the
  // mark's handler find them by that position, so any further widget has to go between the two.
  g_signal_connect(factory, "setup", G_CALLBACK(+[](GtkListItemFactory*, GtkListItem* item, gpointer) {
                     auto* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
                     auto* label = gtk_label_new(nullptr);
                     gtk_label_set_xalign(GTK_LABEL(label), 0);
                     gtk_box_append(GTK_BOX(box), label);
                     auto* mark = gtk_image_new_from_icon_name("object-select-symbolic");
                     gtk_accessible_update_state(GTK_ACCESSIBLE(mark), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
                     gtk_box_append(GTK_BOX(box), mark);
                     gtk_list_item_set_child(item, box);
                   }),
                   nullptr);
  using Marked = void (*)(GObject*, GParamSpec*, gpointer);
  // Static, so that the callbacks below can use it without a capture and still convert to plain
  // function pointers. The comparison gives an opacity of 1 or 0: an entry that is not the choice
  // hides its mark but keeps the room for it, so nothing shifts when the choice moves.
  static const Marked marked = +[](GObject* combo, GParamSpec*, gpointer data) {
    auto* item = GTK_LIST_ITEM(data);
    GtkWidget* mark = gtk_widget_get_last_child(gtk_list_item_get_child(item));
    gtk_widget_set_opacity(mark, adw_combo_row_get_selected(ADW_COMBO_ROW(combo)) == gtk_list_item_get_position(item));
  };
  g_signal_connect(factory, "bind", G_CALLBACK(+[](GtkListItemFactory*, GtkListItem* item, gpointer combo) {
                     auto* box = gtk_list_item_get_child(item);
                     auto* entry = GTK_STRING_OBJECT(gtk_list_item_get_item(item));
                     gtk_label_set_text(GTK_LABEL(gtk_widget_get_first_child(box)),
                                        gtk_string_object_get_string(entry));
                     // List items are reused for other entries, so each binding listens to the
                     // combo row anew and keeps the handler's id on the item for unbind.
                     // Connecting emits nothing, hence the direct call after it, which sets the
                     // mark of the entry just bound.
                     const gulong id = g_signal_connect(combo, "notify::selected", G_CALLBACK(marked), item);
                     g_object_set_data(G_OBJECT(item), "kestovar-mark", GSIZE_TO_POINTER(id));
                     marked(G_OBJECT(combo), nullptr, item);
                   }),
                   row);
  g_signal_connect(factory, "unbind", G_CALLBACK(+[](GtkListItemFactory*, GtkListItem* item, gpointer combo) {
                     const auto id =
                         static_cast<gulong>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "kestovar-mark")));
                     // Without this, each rebinding would leave one more handler on the row, still
                     // pointing at an item that may be gone by then.
                     if (id) g_signal_handler_disconnect(combo, id);
                     g_object_set_data(G_OBJECT(item), "kestovar-mark", nullptr);
                   }),
                   row);
  return factory;
}

}  // namespace

// The index given to `chosen` is a position in `labels`, so the caller can look up a list of its
// own that runs parallel: with three labels it is 0, 1 or 2. A selection made by code is reported
// like the user's.
GtkWidget* comboRow(const std::string& title, const std::vector<std::string>& labels,
                    std::optional<std::size_t> selected, std::function<void(std::size_t)> chosen) {
  auto* row = adw_combo_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title.c_str());
  adw_preferences_row_set_use_underline(ADW_PREFERENCES_ROW(row), FALSE);
  // gtk_string_list_new wants an array ended by a null pointer and copies the strings, so these
  // pointers into `labels` need to hold only until that call returns.
  std::vector<const char*> raw;
  for (const auto& label : labels) raw.push_back(label.c_str());
  raw.push_back(nullptr);
  GtkStringList* list = gtk_string_list_new(raw.data());
  adw_combo_row_set_model(ADW_COMBO_ROW(row), G_LIST_MODEL(list));
  // The row took its own reference to the model; this drops the one the constructor gave. The
  // entries' factory below is handled the same way.
  g_object_unref(list);
  adw_combo_row_set_selected(ADW_COMBO_ROW(row), selected ? static_cast<guint>(*selected) : GTK_INVALID_LIST_POSITION);
  // The choice is read under the title, where a long one wraps, not cut off beside it.
  adw_combo_row_set_use_subtitle(ADW_COMBO_ROW(row), TRUE);
  auto* entries = wholeEntries(row);
  adw_combo_row_set_list_factory(ADW_COMBO_ROW(row), entries);
  g_object_unref(entries);
  // The row's list of choices, its entries and its marks are parts of their own to a screen
  // reader; the entries are made anew when the choice changes or the row is shown.
  auto* named = new std::string(title);
  auto nameParts =
      +[](GtkWidget* widget, gpointer data) { detail::nameDropDownParts(widget, *static_cast<std::string*>(data)); };
  // Names the parts that exist already; the two handlers below repeat it for parts made later.
  // Both share one string: the "map" connection owns it and deletes it with its closure, the other
  // only borrows it, so neither connection may be cut without the other.
  nameParts(row, named);
  g_signal_connect_data(
      row, "map", G_CALLBACK(nameParts), named,
      +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags(0));
  g_signal_connect(row, "notify::selected", G_CALLBACK(+[](GtkWidget* widget, GParamSpec*, gpointer data) {
                     detail::nameDropDownParts(widget, *static_cast<std::string*>(data));
                   }),
                   named);
  using Chosen = std::function<void(std::size_t)>;
  // Connected after the first selection was set, so that one is not reported.
  // GTK_INVALID_LIST_POSITION, which stands for no choice, is not passed on either; otherwise it
  // would reach `chosen` as a huge index.
  g_signal_connect_data(
      row, "notify::selected", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
        const guint index = adw_combo_row_get_selected(ADW_COMBO_ROW(object));
        if (index != GTK_INVALID_LIST_POSITION) (*static_cast<Chosen*>(data))(index);
      }),
      new Chosen(std::move(chosen)), +[](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); },
      GConnectFlags(0));
  return row;
}

namespace {

// What the bind handler needs for each entry, deleted with that handler's closure. An empty
// `selected` means the entries get no check mark.
struct Entries {
  DrawEntry draw;
  std::function<guint()> selected;
};

}  // namespace

// Setup makes only an empty box. Bind clears what an earlier entry left in it and has `draw` fill
// it again, so `draw` must append all it needs on each call and must not keep pointers to the
// widgets it made.
GtkListItemFactory* entryFactory(DrawEntry draw, std::function<guint()> selected) {
  auto* factory = gtk_signal_list_item_factory_new();
  g_signal_connect(factory, "setup", G_CALLBACK(+[](GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
                     auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
                     gtk_list_item_set_child(item, GTK_WIDGET(box->gobj()));
                   }),
                   nullptr);
  g_signal_connect_data(
      factory, "bind", G_CALLBACK(+[](GtkSignalListItemFactory*, GtkListItem* item, gpointer data) {
        auto& entries = *static_cast<Entries*>(data);
        auto* box = Glib::wrap(GTK_BOX(gtk_list_item_get_child(item)));
        while (auto* child = box->get_first_child()) box->remove(*child);
        auto* object = gtk_list_item_get_item(item);
        // An item that is no string object is drawn with an empty text, which leaves `draw` the
        // position to go by.
        const char* text = GTK_IS_STRING_OBJECT(object) ? gtk_string_object_get_string(GTK_STRING_OBJECT(object)) : "";
        const guint position = gtk_list_item_get_position(item);
        entries.draw(*box, position, text ? text : "");
        if (!entries.selected) return;
        auto* check = Gtk::make_managed<Gtk::Image>();
        check->set_from_icon_name("object-select-symbolic");
        // Expanding while aligned to the end puts the mark at the far edge, past whatever `draw`
        // appended.
        check->set_hexpand(true);
        check->set_halign(Gtk::Align::END);
        check->set_opacity(entries.selected() == position ? 1 : 0);
        hideFromAccessibility(*check);
        box->append(*check);
      }),
      new Entries{std::move(draw), std::move(selected)},
      +[](gpointer data, GClosure*) { delete static_cast<Entries*>(data); }, GConnectFlags(0));
  return GTK_LIST_ITEM_FACTORY(factory);
}

void drawComboEntries(GtkWidget* row, DrawEntry draw) {
  // The row's bare pointer is enough here: the row holds the factory, and a reference back from
  // the factory would make a ring that keeps both alive.
  auto* factory = entryFactory(std::move(draw), [row] { return adw_combo_row_get_selected(ADW_COMBO_ROW(row)); });
  adw_combo_row_set_list_factory(ADW_COMBO_ROW(row), factory);
  g_object_unref(factory);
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

namespace {

// Names the inner parts of a libadwaita widget that a screen reader meets as lists or panes of
// their own (a group's boxed list, a page's scrolled pane).
void nameInnerParts(GtkWidget* widget, const std::string& name) {
  // Walks the tree depth first and does not enter a part it has named. The group and page builders
  // call it on a fresh widget, when only libadwaita's own inner parts are there, so rows added
  // later keep their own names.
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_LIST_BOX(child) || GTK_IS_SCROLLED_WINDOW(child)) {
      renameInnerPart(child, name);
      continue;  // what is inside has names of its own
    }
    nameInnerParts(child, name);
  }
}

}  // namespace

// Unlike nameInnerParts, this goes on inside a list box it has named, so images in the rows nested
// there are hidden too. Buttons and switches are skipped with all they contain. It sees only the
// children present at the call, so it belongs after the row has been filled.
void nameRowParts(GtkWidget* row, const std::string& name) {
  for (GtkWidget* child = gtk_widget_get_first_child(row); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_LIST_BOX(child)) {
      setAccessibleLabel(*Glib::wrap(child), name);
    } else if (GTK_IS_IMAGE(child)) {
      hideFromAccessibility(*Glib::wrap(child));
    } else if (GTK_IS_BUTTON(child) || GTK_IS_SWITCH(child)) {
      continue;  // named where they are made
    }
    nameRowParts(child, name);
  }
}

GtkWidget* preferencesGroup(const std::string& title, const std::string& description) {
  auto* group = adw_preferences_group_new();
  if (!title.empty()) adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), title.c_str());
  if (!description.empty()) adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(group), description.c_str());
  // The inner list needs a name even in a group without a header: the title comes first, then the
  // description, and "Settings" when both are empty.
  nameInnerParts(group, !title.empty() ? title : !description.empty() ? description : localized("Settings"));
  return group;
}

void addToGroup(GtkWidget* group, GtkWidget* row) { adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row); }
void addToGroup(GtkWidget* group, Gtk::Widget& widget) { addToGroup(group, GTK_WIDGET(widget.gobj())); }

namespace {

// Returns the first list box met depth first, or null when there is none, in which case
// groupRowsAreOneStop leaves the group as it is.
GtkWidget* innerListBox(GtkWidget* widget) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_LIST_BOX(child)) return child;
    if (auto* found = innerListBox(child)) return found;
  }
  return nullptr;
}

}  // namespace

void groupRowsAreOneStop(GtkWidget* group) {
  if (auto* list = innerListBox(group)) tabLeaves(*Glib::wrap(list));
}

GtkWidget* preferencesPage(const std::string& title) {
  auto* page = adw_preferences_page_new();
  nameInnerParts(page, !title.empty() ? title : localized("Settings"));
  return page;
}

void addToPage(GtkWidget* page, GtkWidget* group) {
  adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));
}

namespace {

// What a follower holds: the observation, and whether its widget still stands.
struct Following {
  std::shared_ptr<void> observation;
  std::function<void(const std::string&)> follow;
  // Needed beside the weak pointer: a destroyed widget can still be referenced somewhere, so its
  // data is not freed yet and an idle call already queued would find the follower alive.
  bool destroyed = false;
};

}  // namespace

void followSettings(GtkWidget* owner, const std::shared_ptr<AppModel>& model,
                    std::function<void(const std::string& key)> follow) {
  auto* following = new std::shared_ptr<Following>(std::make_shared<Following>());
  (*following)->follow = std::move(follow);
  // The observer holds the follower weakly because the follower owns the observation; a strong
  // pointer would close a ring, and neither would ever be freed.
  std::weak_ptr<Following> weak = *following;
  // The store tells on the writer's thread; the widget is reached only from the main loop.
  (*following)->observation = model->settings().observe([weak](const std::string& key) {
    // GLib's own idle source: adding one is safe from any thread.
    struct Told {
      std::weak_ptr<Following> following;
      std::string key;
    };
    // Only the key travels, copied because the call happens later. Each change queues its own
    // call, and a follower that reads the store then sees the value of that moment: two quick
    // changes of one key give two calls, which may both find the second value.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer data) -> gboolean {
          auto* told = static_cast<Told*>(data);
          auto held = told->following.lock();
          if (held && !held->destroyed) held->follow(told->key);
          return G_SOURCE_REMOVE;
        },
        new Told{weak, key}, +[](gpointer data) { delete static_cast<Told*>(data); });
  });
  // The widget's data holds the only lasting strong pointer to the follower, so it goes when the
  // widget is finalized. The "destroy" handler below may run well before that and uses the same
  // pointer without owning it.
  g_object_set_data_full(
      G_OBJECT(owner), "kestovar-following", following,
      +[](gpointer data) { delete static_cast<std::shared_ptr<Following>*>(data); });
  g_signal_connect_data(owner, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                          auto& held = *static_cast<std::shared_ptr<Following>*>(data);
                          held->destroyed = true;
                          // Ends the observation at once, and clearing `follow` releases what it
                          // captured, without waiting for the widget to be finalized.
                          held->observation.reset();
                          held->follow = {};
                        }),
                        following, nullptr, GConnectFlags(0));
}

void followSettings(Gtk::Widget& owner, const std::shared_ptr<AppModel>& model,
                    std::function<void(const std::string& key)> follow) {
  followSettings(GTK_WIDGET(owner.gobj()), model, std::move(follow));
}

Gtk::Label* captionLabel(const std::string& text) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->add_css_class("caption");
  label->add_css_class("dim-label");
  label->set_wrap(true);
  label->set_xalign(0);
  return label;
}

// `leading` has to be an action row, since a caption that opens the table becomes its subtitle.
// The table is needed only during the call: the handlers keep copies of their rows. `rows` runs
// once for each toggle and choice, after its row has joined the group.
GtkWidget* storedGroup(const std::shared_ptr<AppModel>& model, const SettingGroup& table,
                       std::function<void(const std::string&)> changed,
                       std::function<void(const std::string&, GtkWidget*)> rows, GtkWidget* leading) {
  auto* group = preferencesGroup(localized(table.title), localized(table.footer));
  if (leading) addToGroup(group, leading);
  std::weak_ptr<AppModel> weak = model;
  // Set while a row shows a value stored elsewhere: that is no change of the user's.
  auto showing = std::make_shared<bool>(false);
  // The one way from a row to the store. It holds the model weakly, so a change made after the
  // model is gone is dropped. The value is written before the list reloads and before `changed`
  // runs, so both can already read the new one.
  auto store = [weak, changed, showing](const SettingRow& row, SettingValue value) {
    auto model = weak.lock();
    if (!model || *showing) return;
    model->settings().set(row.key, std::move(value));
    if (row.reloadsList) model->reloadList(false);
    if (changed) changed(row.key);
  };
  GtkWidget* previous = leading;
  // For each key, how to bring its row up to the stored value. The bare widget pointers captured
  // here are used only by the follower, which ends when the group holding those widgets is
  // destroyed.
  std::map<std::string, std::function<void()>> shown;
  for (const auto& row : table.rows) {
    switch (row.kind) {
      case SettingRow::Kind::caption:
        // A caption explains the row above it; the first of a group explains the group.
        if (previous)
          adw_action_row_set_subtitle(ADW_ACTION_ROW(previous), localized(row.title).c_str());
        else
          adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(group), localized(row.title).c_str());
        continue;
      case SettingRow::Kind::toggle: {
        Gtk::Switch* toggle = nullptr;
        previous = switchRow(
            localized(row.title), shownToggle(model->settings(), row), [store, row](bool on) { store(row, on); },
            &toggle);
        shown[row.key] = [weak, row, toggle] {
          if (auto model = weak.lock(); model && toggle->get_active() != shownToggle(model->settings(), row))
            toggle->set_active(!toggle->get_active());
        };
        break;
      }
      case SettingRow::Kind::choice: {
        std::vector<std::string> labels;
        for (const auto& choice : row.choices)
          labels.push_back(choice.verbatim ? choice.label : localized(choice.label));
        previous = comboRow(localized(row.title), labels, shownChoice(model->settings(), row),
                            [store, row](std::size_t index) {
                              if (index < row.choices.size()) store(row, row.choices[index].value);
                            });
        GtkWidget* combo = previous;
        shown[row.key] = [weak, row, combo] {
          auto model = weak.lock();
          if (!model) return;
          const auto choice = shownChoice(model->settings(), row);
          // A stored value that matches no choice clears the selection. comboRow does not report
          // that, so the odd value stays stored until the user picks something.
          const guint index = choice ? static_cast<guint>(*choice) : GTK_INVALID_LIST_POSITION;
          if (adw_combo_row_get_selected(ADW_COMBO_ROW(combo)) != index)
            adw_combo_row_set_selected(ADW_COMBO_ROW(combo), index);
        };
        break;
      }
    }
    addToGroup(group, previous);
    if (rows) rows(row.key, previous);
  }
  // A value changed elsewhere shows at once, and what depends on it follows as after a change here.
  followSettings(group, model, [shown = std::move(shown), showing, changed](const std::string& key) {
    auto found = shown.find(key);
    if (found == shown.end()) return;
    *showing = true;
    // The widgets' signals fire inside this call, so the flag covers exactly the changes made by
    // showing; `store` sees it and returns without writing.
    found->second();
    *showing = false;
    if (changed) changed(key);
  });
  return group;
}

}  // namespace kestovar::settings
