// The Accounts page: every mail account with its server, its details and its removal (asked
// first), the ways to add accounts, and the accounts' problems with a way to sign in again.
#include <functional>
#include <set>

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/model/messages/mailbox_ops.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/settings/settings_pages.hpp"
#include "app/window/settings/settings_widgets.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/watch.hpp"
#include "app/window/widgets/window_rules.hpp"
#include "core/support/localized.hpp"

namespace kestovar::settings {

using quenvale::localized;

namespace {

// The account's two names, changed only when the user presses Save.
void presentAccountDetails(Gtk::Window* parent, std::shared_ptr<AppModel> model, quenvale::Account account) {
  // The toolkit owns the dialog: it goes when it closes or with its parent, and its wrapper with it.
  auto* dialog = Gtk::make_managed<Gtk::Window>();
  dialog->set_title(localized("Account Details"));
  dialog->set_modal(true);
  if (parent) dialog->set_transient_for(*parent);
  dialog->set_default_size(440, -1);
  dialog->set_destroy_with_parent(true);
  auto* header = Gtk::make_managed<Gtk::HeaderBar>();
  header->set_show_title_buttons(false);
  auto* cancel = Gtk::make_managed<Gtk::Button>(localized("Cancel"));
  auto* save = Gtk::make_managed<Gtk::Button>(localized("Save"));
  save->add_css_class("suggested-action");
  header->pack_start(*cancel);
  header->pack_end(*save);
  dialog->set_titlebar(*header);

  auto* group = preferencesGroup(
      "", localized("Recipients see the full name. The description names the account in the sidebar."));
  auto* email = Gtk::make_managed<Gtk::Label>(account.email);
  email->set_selectable(true);
  addToGroup(group, widgetRow(localized("Email"), *email));
  // Each name in a field of its own beside its title, with its prompt while it is empty.
  auto field = [group](const std::string& title, const std::string& text, const std::string& prompt) {
    auto* entry = Gtk::make_managed<Gtk::Entry>();
    entry->set_text(text);
    entry->set_placeholder_text(prompt);
    entry->set_hexpand(true);
    entry->set_width_chars(18);
    entry->set_activates_default(true);
    setAccessibleLabel(*entry, title);
    addToGroup(group, widgetRow(title, *entry));
    return entry;
  };
  auto* fullName = field(localized("Full Name"), account.fullName, localized("First and last name"));
  auto* description = field(localized("Description"), account.displayName, localized("e.g. Work"));
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  box->set_margin(20);
  box->append(*wrapped(group));
  dialog->set_child(*box);
  dialog->set_default_widget(*save);

  // Destroyed once the press is through (the pressed button is inside it); a dialog that went
  // with its parent meanwhile takes the call with it.
  auto close = [dialog] { Glib::signal_idle().connect_once(sigc::mem_fun(*dialog, &Gtk::Window::destroy)); };
  cancel->signal_clicked().connect(close);
  save->signal_clicked().connect([=] {
    model->renameAccount(account, fullName->get_text(), description->get_text());
    close();
  });
  dialog->signal_close_request().connect(
      [close] {
        close();
        return true;
      },
      false);
  closeOnKeys(*dialog, {"Escape"});
  dialog->present();
}

class AccountsPage : public Gtk::Box {
 public:
  explicit AccountsPage(const PageContext& context)
      : Gtk::Box(Gtk::Orientation::VERTICAL), model_(context.model), hooks_(context.hooks), window_(context.window) {
    page_ = preferencesPage(localized("Accounts"));
    append(*wrapped(page_));
    wrapped(page_)->set_vexpand(true);
    watch_ = std::make_unique<Watch>(model_->registrar(), [this] { draw(); });
  }

 private:
  void draw() {
    const auto& accounts = model_->accounts.get();
    const auto& issues = model_->accountIssues.get();
    for (auto* group : groups_) adw_preferences_page_remove(ADW_PREFERENCES_PAGE(page_), ADW_PREFERENCES_GROUP(group));
    groups_.clear();

    const bool demoOnly = !accounts.empty() && std::all_of(accounts.begin(), accounts.end(),
                                                           [](const quenvale::Account& a) { return a.isDemo; });
    auto* mail = preferencesGroup(
        localized("Mail Accounts"),
        demoOnly ? localized("Showing demo data. It is removed when you add your first account.") : "");
    for (const auto& account : accounts) {
      auto* row = adw_action_row_new();
      adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
      adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), account.displayName.c_str());
      std::string subtitle = account.fullName;
      if (account.isDemo) subtitle += (subtitle.empty() ? "" : "\n") + localized("Demo");
      if (!subtitle.empty()) adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle.c_str());
      auto* where = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
      auto* email = Gtk::make_managed<Gtk::Label>(account.email);
      email->set_xalign(1);
      auto* server = Gtk::make_managed<Gtk::Label>(serverText(account));
      server->set_xalign(1);
      server->add_css_class("caption");
      server->add_css_class("dim-label");
      where->append(*email);
      where->append(*server);
      where->set_valign(Gtk::Align::CENTER);
      adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(where->gobj()));
      if (!account.isDemo) {
        auto* details = Gtk::make_managed<Gtk::Button>();
        details->set_icon_name("help-about-symbolic");
        details->add_css_class("flat");
        details->set_valign(Gtk::Align::CENTER);
        nameWithHelp(*details, localized("Account details") + ": " + account.email, localized("Account details"));
        details->signal_clicked().connect([this, account] { presentAccountDetails(window_, model_, account); });
        auto* remove = Gtk::make_managed<Gtk::Button>();
        remove->set_icon_name("list-remove-symbolic");
        remove->add_css_class("flat");
        remove->set_valign(Gtk::Align::CENTER);
        nameWithHelp(*remove, localized("Remove account") + ": " + account.email, localized("Remove account"));
        remove->signal_clicked().connect([this, account] { confirmRemoval(account); });
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(details->gobj()));
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(remove->gobj()));
      }
      addToGroup(mail, row);
    }
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    buttons->set_halign(Gtk::Align::END);
    buttons->set_margin_top(12);
    auto* import = Gtk::make_managed<Gtk::Button>(localized("Import Accounts…"));
    import->set_tooltip_text(
        localized("Add several accounts at once: paste addresses or take them from your own contact card."));
    auto* add = Gtk::make_managed<Gtk::Button>(localized("Add Account…"));
    import->signal_clicked().connect([this] { addAccounts(true);
  });
  add->signal_clicked().connect([this] { addAccounts(false); });
  buttons->append(*import);
  buttons->append(*add);
  addToGroup(mail, *buttons);
  groupRowsAreOneStop(mail);
  addToPage(page_, mail);
  groups_.push_back(mail);
  // The calendar accounts sit between the mail accounts and the problems.
  addToPage(page_, calendarGroup());

  if (!issues.empty()) {
    auto* problems = preferencesGroup(localized("Problems"));
    for (const auto& issue : issues) {
      // The warning sign in the warning colour, the address, and under it the server's message,
      // which can be selected and copied.
      auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
      line->set_margin_start(12);
      line->set_margin_end(12);
      line->set_margin_top(8);
      line->set_margin_bottom(8);
      auto* sign = decorativeIcon("dialog-warning-symbolic");
      sign->add_css_class("warning");
      sign->set_valign(Gtk::Align::START);
      line->append(*sign);
      auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
      texts->set_hexpand(true);
      auto* address = Gtk::make_managed<Gtk::Label>(issue.account.email);
      address->set_xalign(0);
      address->set_wrap(true);
      address->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
      texts->append(*address);
      auto* message = captionLabel(issue.message);
      message->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
      message->set_selectable(true);
      texts->append(*message);
      line->append(*texts);
      if (issue.kind != quenvale::AccountIssue::Kind::other) {
        auto* signIn = Gtk::make_managed<Gtk::Button>(localized("Sign In…"));
        signIn->set_valign(Gtk::Align::CENTER);
        signIn->signal_clicked().connect([this, issue] {
          if (window_) window_->close();
          if (hooks_.signIn) hooks_.signIn(issue);
        });
        line->append(*signIn);
      }
      // A preferences row, so that the group draws it in its card like the others.
      auto* row = adw_preferences_row_new();
      adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), issue.account.email.c_str());
      gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
      gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), GTK_WIDGET(line->gobj()));
      setAccessibleLabel(*Glib::wrap(row), issue.account.email);
      addToGroup(problems, row);
    }
    addToPage(page_, problems);
    groups_.push_back(problems);
  }
}

// The calendar accounts: each shown or hidden in Pelwyn, its calendars ticked one by one.
GtkWidget*
calendarGroup() {
  const auto& accounts = model_->calendarAccounts.get();
  const auto& mailAccounts = model_->accounts.get();
  const auto& links = model_->calendarLinks.get();
  const auto& hiddenAccounts = model_->sidebarHiddenCalendars.get();
  const auto& hiddenCalendars = model_->hiddenCalendarIds.get();
  auto* group = preferencesGroup(localized("Calendar Accounts"),
                                 localized("Untick to hide a calendar in Pelwyn; it stays on the server. Accounts from "
                                           "the desktop's online accounts are removed there."));
  groups_.push_back(group);
  auto calendar = model_->calendarModel;
  // The sheet that adds calendar accounts belongs to the main window: the settings window makes way.
  auto* add = Gtk::make_managed<Gtk::Button>(localized("Add Calendar…"));
  add->add_css_class("flat");
  add->set_valign(Gtk::Align::CENTER);
  add->signal_clicked().connect([this] {
    auto held = model_->calendarModel;
    if (!held) return;
    if (window_) window_->close();
    held->showAddCalendar = true;
  });
  adw_preferences_group_set_header_suffix(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(add->gobj()));

  // The calendars Pelwyn linked for mail accounts first, in the mail accounts' order, titled by
  // the mail account; then the desktop's own calendar sources.
  struct Shown {
    quenvale::CalendarStore::CalendarAccount account;
    std::string title;
    std::optional<quenvale::Account> linkedTo;
  };
  std::vector<Shown> shown;
  std::size_t linkedMailAccounts = 0;
  for (const auto& mail : mailAccounts) {
    if (mail.isDemo || !mail.id || !links.count(*mail.id)) continue;
    ++linkedMailAccounts;
    if (auto found = calendar ? calendar->calendarAccount(mail.id) : std::nullopt)
      shown.push_back({*found, mail.displayName.empty() ? mail.email : mail.displayName, mail});
  }
  for (const auto& account : accounts)
    if (account.id.rfind("caldav:", 0) != 0) shown.push_back({account, account.title, std::nullopt});
  if (linkedMailAccounts == 0 && shown.empty()) {
    auto* none = captionLabel(localized("No calendar accounts yet."));
    addToGroup(group, *none);
    return group;
  }
  for (const auto& [account, title, linkedTo] : shown) {
    const bool isShown = !hiddenAccounts.count(account.id);
    auto* row = adw_expander_row_new();
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title.c_str());
    // The page is drawn again whenever a calendar is shown or hidden: an account unfolded stays so.
    adw_expander_row_set_expanded(ADW_EXPANDER_ROW(row), openCalendarAccounts_->contains(account.id));
    struct Unfolded {
      std::shared_ptr<std::set<std::string>> open;
      std::string id;
    };
    showFoldingHelp(row);
    g_signal_connect_data(
        row, "notify::expanded", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
          auto& unfolded = *static_cast<Unfolded*>(data);
          if (adw_expander_row_get_expanded(ADW_EXPANDER_ROW(object)))
            unfolded.open->insert(unfolded.id);
          else
            unfolded.open->erase(unfolded.id);
          showFoldingHelp(GTK_WIDGET(object));
        }),
        new Unfolded{openCalendarAccounts_, account.id},
        +[](gpointer data, GClosure*) { delete static_cast<Unfolded*>(data); }, GConnectFlags(0));
    const auto count = account.calendars.size();
    std::string subtitle = count == 1 ? localized("1 calendar") : std::to_string(count) + localized(" calendars");
    if (!account.detail.empty()) subtitle += " · " + account.detail;
    adw_expander_row_set_subtitle(ADW_EXPANDER_ROW(row), subtitle.c_str());
    // The calendar account's symbol before its title (a CalDAV server, an online account, this
    // computer, birthdays).
    auto* symbol = decorativeIcon(std::string(iconName(account.icon)));
    adw_expander_row_add_prefix(ADW_EXPANDER_ROW(row), GTK_WIDGET(symbol->gobj()));
    auto* toggle = Gtk::make_managed<Gtk::Switch>();
    toggle->set_active(isShown);
    toggle->set_valign(Gtk::Align::CENTER);
    setAccessibleLabel(*toggle, localized("Show in Pelwyn") + ": " + title);
    toggle->set_tooltip_text(localized("Show this account’s calendars in Pelwyn"));
    toggle->property_active().signal_changed().connect([calendar, toggle, account = account] {
      if (!calendar) return;
      if (toggle->get_active())
        calendar->showCalendarAccount(account.id);
      else
        calendar->hideCalendarAccount(account);
    });
    adw_expander_row_add_action(ADW_EXPANDER_ROW(row), GTK_WIDGET(toggle->gobj()));
    if (linkedTo) {
      auto* remove = Gtk::make_managed<Gtk::Button>();
      remove->set_icon_name("list-remove-symbolic");
      remove->add_css_class("flat");
      remove->set_valign(Gtk::Align::CENTER);
      nameWithHelp(*remove, localized("Remove these calendars from Pelwyn"),
                   localized("Remove these calendars from Pelwyn"));
      remove->signal_clicked().connect([this, mail = *linkedTo] { confirmCalendarRemoval(mail); });
      adw_expander_row_add_action(ADW_EXPANDER_ROW(row), GTK_WIDGET(remove->gobj()));
    } else if (removedElsewhere(account.icon)) {
      // An account added in a calendar program is removed here, after asking; one of the
      // desktop's online accounts only there.
      auto* remove = Gtk::make_managed<Gtk::Button>();
      remove->set_icon_name("list-remove-symbolic");
      remove->add_css_class("flat");
      remove->set_valign(Gtk::Align::CENTER);
      if (account.removable) {
        nameWithHelp(*remove, localized("Remove account") + ": " + title,
                     localized("Remove this account from the desktop’s calendars"));
        remove->signal_clicked().connect(
            [this, account = account, title = title] { confirmSystemCalendarRemoval(account, title); });
      } else {
        nameWithHelp(*remove, localized("Remove account") + ": " + title,
                     localized("This account is in Settings › Online Accounts. Remove it there."));
        remove->signal_clicked().connect([this] {
          if (!AppModel::openInternetAccounts()) model_->notice = AppModel::onlineAccountsMissing();
        });
      }
      adw_expander_row_add_action(ADW_EXPANDER_ROW(row), GTK_WIDGET(remove->gobj()));
    }
    for (const auto& info : account.calendars) {
      auto* line = adw_action_row_new();
      adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(line), FALSE);
      adw_preferences_row_set_title(ADW_PREFERENCES_ROW(line), info.title.c_str());
      if (!info.isWritable) adw_action_row_set_subtitle(ADW_ACTION_ROW(line), localized("Read-only").c_str());
      // A dot of the calendar's colour before its title.
      auto* dot = Gtk::make_managed<Gtk::Image>(colorDot(info.colorHex, 10));
      dot->set_pixel_size(10);
      hideFromAccessibility(*dot);
      adw_action_row_add_prefix(ADW_ACTION_ROW(line), GTK_WIDGET(dot->gobj()));
      // A switch rather than a check button: the toolkit's check buttons cannot be pressed by a
      // screen reader.
      auto* tick = Gtk::make_managed<Gtk::Switch>();
      tick->set_active(calendarTicked(info.id, hiddenAccounts, hiddenCalendars));
      tick->set_valign(Gtk::Align::CENTER);
      // Named by the row's title (the activatable widget is labelled by it): a name of its own
      // would be read after it again.
      tick->property_active().signal_changed().connect([calendar, tick, info] {
        if (calendar) calendar->showCalendar(tick->get_active(), info);
      });
      adw_action_row_add_suffix(ADW_ACTION_ROW(line), GTK_WIDGET(tick->gobj()));
      adw_action_row_set_activatable_widget(ADW_ACTION_ROW(line), GTK_WIDGET(tick->gobj()));
      gtk_widget_set_sensitive(line, isShown);
      adw_expander_row_add_row(ADW_EXPANDER_ROW(row), line);
    }
    setAccessibleLabel(*Glib::wrap(row), title);
    nameRowParts(row, title);
    addToGroup(group, row);
  }
  return group;
}

// The help of an account's row, the part that unfolds it: what a click there does now.
static void showFoldingHelp(GtkWidget* expander) {
  GtkWidget* header = nullptr;
  std::function<void(GtkWidget*)> look = [&](GtkWidget* widget) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child && !header;
         child = gtk_widget_get_next_sibling(child)) {
      if (ADW_IS_ACTION_ROW(child))
        header = child;
      else
        look(child);
    }
  };
  look(expander);
  if (!header) return;
  const bool unfolded = adw_expander_row_get_expanded(ADW_EXPANDER_ROW(expander));
  gtk_widget_set_tooltip_text(header, localized(unfolded ? "Hide calendars" : "Show calendars").c_str());
}

// The desktop's sources that come from accounts (CalDAV, iCloud, Exchange and the like), not the
// calendars on this computer, subscriptions or birthdays.
static bool removedElsewhere(const std::string& icon) {
  return icon == "at" || icon == "icloud" || icon == "building.2" || icon == "calendar";
}

// The account leaves the desktop's calendar store, so every calendar program stops showing it;
// what a server holds stays there.
void confirmSystemCalendarRemoval(const quenvale::CalendarStore::CalendarAccount& account, const std::string& title) {
  std::weak_ptr<AppModel> weak = model_;
  presentAlert(window_, localized("Remove ") + title + "?",
               localized("Its calendars stop showing in Pelwyn and in the desktop’s other calendar programs. The "
                         "calendars on the server are not affected."),
               localized("Cancel"), localized("Remove Account"), true, [weak, account](bool confirmed) {
                 auto model = weak.lock();
                 if (!confirmed || !model || !model->calendarModel) return;
                 model->calendarModel->removeSystemCalendarAccount(account);
               });
}

// Linked calendars go from Pelwyn only: the mail account and the server's calendars stay.
void confirmCalendarRemoval(const quenvale::Account& account) {
  std::weak_ptr<AppModel> weak = model_;
  presentAlert(window_, localized("Remove the calendars of ") + account.email + "?",
               localized("They stop showing in Pelwyn. The mail account and the calendars on the server are not "
                         "affected."),
               localized("Cancel"), localized("Remove Calendars"), true, [weak, account](bool confirmed) {
                 auto model = weak.lock();
                 if (!confirmed || !model || !model->calendarModel) return;
                 model->calendarModel->removeLinkedCalendars(account);
               });
}

void addAccounts(bool several) {
  // The add-account sheet belongs to the main window: the settings window makes way for it.
  if (window_) window_->close();
  if (hooks_.addAccounts) hooks_.addAccounts(several);
}

void confirmRemoval(const quenvale::Account& account) {
  if (!account.id) return;
  std::weak_ptr<AppModel> weak = model_;
  auto mailboxes = hooks_.mailboxes;
  presentAlert(window_, localized("Remove ") + account.email + "?",
               localized("Messages stored on this computer and the saved password are deleted. Mail on the server is "
                         "not affected."),
               localized("Cancel"), localized("Remove Account"), true, [weak, mailboxes, account](bool confirmed) {
                 auto model = weak.lock();
                 if (!confirmed || !model || !mailboxes || !account.id) return;
                 // The removal completes or leaves the account whole (its secrets put back), and
                 // the row goes once the account list was read again.
                 model->spawn([mailboxes, account]() -> asio::awaitable<void> {
                   co_await mailboxes->removeAccount(account, *account.id);
                 });
               });
}

std::shared_ptr<AppModel> model_;
SettingsHooks hooks_;
Gtk::Window* window_;
GtkWidget* page_ = nullptr;
std::vector<GtkWidget*> groups_;
// The calendar accounts whose calendars are unfolded, by id.
std::shared_ptr<std::set<std::string>> openCalendarAccounts_ = std::make_shared<std::set<std::string>>();
std::unique_ptr<Watch> watch_;
};  // namespace

}  // namespace kestovar::settings

Gtk::Widget* makeAccountsPage(const PageContext& context) { return Gtk::make_managed<AccountsPage>(context); }

}  // namespace kestovar::settings
