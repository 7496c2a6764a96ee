/*
 * Lays out the sheet once and afterwards redraws only its list of mail accounts. The constructor
 * builds the header, an empty holder for the accounts, the group for other calendar accounts and
 * the footer, and then makes the watch, whose callback fills the holder from the model. Pressing
 * Done or Return, adding calendars and opening the online accounts all end in the same dismiss
 * callback, which may be empty and is tested before each call.
 */
#include "app/window/add_calendar/add_calendar_view.hpp"

#include "app/model/app_model.hpp"
#include "app/model/start/calendar_sheet.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/watch.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

namespace {

GtkWidget* actionRow(const std::string& title, const std::string& subtitle) {
  auto* row = adw_action_row_new();
  // Set before the texts: a name such as "Tom & Ann" is to be shown as it is, and as markup it
  // would not parse.
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title.c_str());
  if (!subtitle.empty()) adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle.c_str());
  return row;
}

/// Names the lists libadwaita makes inside a group for screen readers.
void nameGroupLists(GtkWidget* root, const std::string& name) {
  // Goes down the whole tree, since the lists sit at a depth that libadwaita decides.
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_LIST_BOX(child)) renameInnerPart(child, name);
    nameGroupLists(child, name);
  }
}

}  // namespace

AddCalendarView::AddCalendarView(std::shared_ptr<AppModel> model, std::function<void()> dismiss)
    : Gtk::Box(Gtk::Orientation::VERTICAL), model_(std::move(model)), dismiss_(std::move(dismiss)) {
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
  header->set_margin_start(20);
  header->set_margin_end(20);
  header->set_margin_top(20);
  header->append(*sheetLabel(localized("Add a Calendar Account"), {"title-2"}));
  header->append(*sheetLabel(
      localized("Show the calendars of one of your mail accounts, or add another calendar account to this computer."),
      {"dim-label"}));
  append(*header);

  auto* form = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 18);
  form->set_margin_start(20);
  form->set_margin_end(20);
  form->set_margin_top(20);
  accountsHolder_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  form->append(*accountsHolder_);

  auto* other = adw_preferences_group_new();
  auto* otherRow = actionRow(localized("Another calendar account"),
                             localized("iCloud, Google, Exchange, CalDAV or a subscribed calendar, added in Settings "
                                       "› Online Accounts. It appears here by itself."));
  auto openOnline = [this] {
    // The notice is kept in the model because the sheet is dismissed whether or not the online
    // accounts could be opened.
    if (!AppModel::openInternetAccounts()) model_->notice = AppModel::onlineAccountsMissing();
    if (dismiss_) dismiss_();
  };
  openAccounts_ = Gtk::make_managed<Gtk::Button>(localized("Open Online Accounts…"));
  openAccounts_->set_valign(Gtk::Align::CENTER);
  openAccounts_->signal_clicked().connect(openOnline);
  adw_action_row_add_suffix(ADW_ACTION_ROW(otherRow), GTK_WIDGET(openAccounts_->gobj()));
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(other), otherRow);
  // The same under the text, shown instead in a narrow sheet (a group puts what is not a row of
  // its list under the list).
  openAccountsBelow_ = Gtk::make_managed<Gtk::Button>(localized("Open Online Accounts…"));
  openAccountsBelow_->set_halign(Gtk::Align::END);
  openAccountsBelow_->set_margin_top(12);
  // Hidden to match the wide layout, which holds until setNarrow is called.
  openAccountsBelow_->set_visible(false);
  openAccountsBelow_->signal_clicked().connect(openOnline);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(other), GTK_WIDGET(openAccountsBelow_->gobj()));
  nameGroupLists(other, localized("Another calendar account"));
  form->append(*Glib::wrap(other));
  append(*form);

  auto* footer = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  footer->set_margin(20);
  auto* space = Gtk::make_managed<Gtk::Box>();
  space->set_hexpand(true);
  footer->append(*space);
  done_ = Gtk::make_managed<Gtk::Button>(localized("Done"));
  done_->add_css_class("suggested-action");
  done_->signal_clicked().connect([this] {
    if (dismiss_) dismiss_();
  });
  footer->append(*done_);
  append(*footer);

  // Return is "Done" wherever no control of the sheet took it first.
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) {
        // Control or Alt with Return is passed on; Shift with Return still counts as Done.
        if ((keyval != GDK_KEY_Return && keyval != GDK_KEY_KP_Enter) ||
            (state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK)) != Gdk::ModifierType{})
          return false;
        if (dismiss_) dismiss_();
        return true;
      },
      false);
  add_controller(keys);

  // Made last because its callback needs the holder. It is also the last member declared, so it is
  // destroyed before the model and the other members the callback uses.
  watch_ = std::make_unique<Watch>(model_->registrar(), [this] { drawAccounts(); });
}

// Defined here, where Watch is a complete type; the header only declares it, and the unique_ptr
// must be able to delete it.
AddCalendarView::~AddCalendarView() = default;

void AddCalendarView::setNarrow(bool narrow) {
  // (The sheet's own width where there is room; a narrow window's otherwise.)
  set_size_request(narrow ? -1 : 520, -1);
  // One button is shown at a time; both run the same handler.
  openAccounts_->set_visible(!narrow);
  openAccountsBelow_->set_visible(narrow);
}

// Rebuilds the group from scratch, so no row has to be matched with its account. The holder itself
// stays in the form, which keeps this group above the other one.
void AddCalendarView::drawAccounts() {
  const auto rows = calendarSheetRows(*model_);
  while (auto* child = accountsHolder_->get_first_child()) accountsHolder_->remove(*child);
  auto* group = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), localized("From your mail accounts").c_str());
  if (rows.empty()) {
    auto* none = sheetLabel(localized("Add a mail account first."), {"dim-label"});
    none->set_margin_top(6);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(none->gobj()));
  }
  for (const auto& row : rows) {
    const auto& account = row.account;
    // Without a display name the address stands in both lines of the row.
    const std::string title = account.displayName.empty() ? account.email : account.displayName;
    auto* line = actionRow(title, account.email);
    if (row.added) {
      auto* added = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
      added->set_valign(Gtk::Align::CENTER);
      added->add_css_class("dim-label");
      added->append(*decorativeIcon("emblem-ok-symbolic"));
      added->append(*Gtk::make_managed<Gtk::Label>(localized("Added")));
      adw_action_row_add_suffix(ADW_ACTION_ROW(line), GTK_WIDGET(added->gobj()));
    } else {
      auto* add = Gtk::make_managed<Gtk::Button>(localized("Add Calendars"));
      add->set_valign(Gtk::Align::CENTER);
      // The buttons share one text; the address tells a screen reader's user which account each
      // one adds.
      setAccessibleDescription(*add, account.email);
      // Holds a copy of the account, since the rows are gone when this function returns. The
      // adding is started before the sheet is dismissed, which may destroy this view.
      add->signal_clicked().connect([this, account] {
        addCalendarsFromSheet(*model_, account);
        if (dismiss_) dismiss_();
      });
      adw_action_row_add_suffix(ADW_ACTION_ROW(line), GTK_WIDGET(add->gobj()));
    }
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), line);
  }
  // Each draw makes a new group with new lists, so the name is given again.
  nameGroupLists(group, localized("From your mail accounts"));
  accountsHolder_->append(*Glib::wrap(group));
}

}  // namespace kestovar
