#include "app/window/main_window/main_window.hpp"

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/model/main_task.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/perf_log.hpp"
#include "app/window/main_window/account_issue_bar.hpp"
#include "app/window/main_window/main_toolbar.hpp"
#include "app/window/main_window/notice_banner.hpp"
#include "app/window/main_window/reauthenticate_view.hpp"
#include "app/window/main_window/whats_new_view.hpp"
#include "app/window/message_list/duplicate_cleaner.hpp"
#include "app/window/message_list/message_list_view.hpp"
#include "app/window/message_list/unsubscribe_bar.hpp"
#include "app/window/shell/oauth_browser.hpp"
#include "app/window/shell/ui_helpers.hpp"
#include "app/window/shell/window_rules.hpp"
#include "app/window/sidebar/folder_prompts.hpp"
#include "app/window/sidebar/sidebar_view.hpp"
#include "app/window/sidebar/smart_mailbox_editor.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

namespace {

Gtk::Label* wrappedLabel(const std::string& text, std::initializer_list<const char*> classes = {}) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->set_use_markup(false);
  l->set_wrap(true);
  for (const char* c : classes) l->add_css_class(c);
  return l;
}

bool hasOnlyDemoAccounts(AppModel& model) {
  const auto& accounts = model.accounts.get();
  if (accounts.empty()) return false;
  for (const auto& a : accounts)
    if (!a.isDemo) return false;
  return true;
}

}  // namespace

MainWindow::MainWindow(const Glib::RefPtr<Gtk::Application>& application, std::shared_ptr<AppModel> model,
                       WindowOperations operations)
    : model_(std::move(model)), operations_(std::move(operations)) {
  window_ = Glib::wrap(GTK_WINDOW(adw_application_window_new(application->gobj())));
  window_->set_title("Pelwyn");
  window_->set_icon_name("com.brennacott.kestovar");
  if (model_->environment().screenshotMode)
    window_->set_default_size(1440, 900);
  else
    window_->set_default_size(1180, 760);
  window_->set_size_request(720, 420);

  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  buildHeader(*content);
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->set_vexpand(true);
  buildBody(*overlay);
  content->append(*overlay);
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window_->gobj()), GTK_WIDGET(content->gobj()));

  // Escape closes the banner, after the focused field had its chance at the key.
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::BUBBLE);
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType) {
        if (keyval != GDK_KEY_Escape || !banner_) return false;
        return banner_->closeByKey();
      },
      false);
  window_->add_controller(keys);

  // The mailbox prompts the sidebar's menus ask for lie over the window like the other sheets.
  prompts_ = std::make_unique<FolderPrompts>(
      *window_, *model_,
      [this](Gtk::Widget& content, const std::string& title, int width) {
        sheetOpen_ = true;
        showSheet(content, title, width);
      },
      [this] {
        closeSheet();
        if (sheets_) sheets_->run();
      });
  auto openSheet = [this](Gtk::Widget& content, const std::string& title, int width) {
    sheetOpen_ = true;
    showSheet(content, title, width);
  };
  smartEditor_ = std::make_unique<SmartMailboxEditor>(*window_, *model_, openSheet, [this] {
    closeSheet();
    if (sheets_) sheets_->run();
  });
  smartEditor_->save = [this](const quenvale::SmartMailbox& box) {
    if (model_->mailActions) model_->mailActions->saveSmartMailbox(box);
  };
  sidebar_->requests.editSmart = [this](quenvale::SmartMailbox box) {
    if (sheetOpen_ && !smartEditor_->shown()) return;  // another sheet is up: one at a time
    smartEditor_->present(std::move(box));
  };
  sidebar_->requests.duplicateSmart = [this](const quenvale::SmartMailbox& box) {
    if (model_->mailActions) model_->mailActions->duplicateSmartMailbox(box);
  };
  sidebar_->requests.deleteSmart = [this](const quenvale::SmartMailbox& box) {
    if (model_->mailActions) model_->mailActions->deleteSmartMailbox(box);
  };
  sidebar_->requests.synchronise = [this](const std::vector<std::int64_t>& accountIds) {
    if (model_->mailActions) model_->mailActions->synchroniseAccounts(accountIds);
  };
  sidebar_->requests.reauth = [this](const quenvale::AccountIssue& issue) {
    if (showReauth) showReauth(issue);
  };
  showReauth = [this](const quenvale::AccountIssue& issue) { presentSignIn(issue); };
  wireMailboxOperations();
  sidebar_->setContacts(operations_.contacts);
  sidebar_->requests.prompt = [this](FolderPrompt prompt) {
    if (sheetOpen_ && !prompts_->showsSheet()) return;  // another sheet is up: one at a time
    prompts_->present(std::move(prompt));
  };

  messageList_->installActions(G_ACTION_MAP(window_->gobj()));
  titles_ = std::make_unique<Watch>(model_->registrar(), [this] { drawTitles(); });
  detail_watch_ = std::make_unique<Watch>(model_->registrar(), [this] { drawDetail(); });
  notice_ = std::make_unique<Watch>(model_->registrar(), [this] { drawNotice(); });
  error_ = std::make_unique<Watch>(model_->registrar(), [this] { drawError(); });
  access_ = std::make_unique<Watch>(model_->registrar(), [this] { drawCalendarAccess(); });
  drafts_ = std::make_unique<Watch>(model_->registrar(), [this] { drawDraftToReopen(); });
}

MainWindow::~MainWindow() {
  smartEditor_.reset();
  prompts_.reset();
  toolbar_.reset();
  titles_.reset();
  detail_watch_.reset();
  notice_.reset();
  sheets_.reset();
  error_.reset();
  access_.reset();
  drafts_.reset();
}

void MainWindow::present() {
  window_->present();
  if (!sheets_) {
    startupPrompts();
    sheets_ = std::make_unique<Watch>(model_->registrar(), [this] { drawSheets(); });
  }
}

void MainWindow::buildHeader(Gtk::Box& content) {
  auto* header = Glib::wrap(adw_header_bar_new());
  title_ = ADW_WINDOW_TITLE(adw_window_title_new("Pelwyn", ""));
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(header->gobj()), GTK_WIDGET(title_));

  // The model's initialiser made the message operations, with the application's questions.
  ops_ = model_->messageOps;
  MainToolbar::Hooks hooks;
  hooks.openCompose = [this](ComposeDraft) { openComposePlaceholder(); };
  hooks.openMessage = [this](std::int64_t id) {
    if (openMessageWindow) openMessageWindow(id);
  };
  toolbar_ = std::make_unique<MainToolbar>(model_, ops_, std::move(hooks));
  toolbar_->attach(ADW_HEADER_BAR(header->gobj()), *window_);

  // The primary menu at the far end of the header bar, the platform's place for the commands of
  // the application as a whole.
  auto menu = Gio::Menu::create();
  primaryMenu_ = menu;
  auto accounts = Gio::Menu::create();
  accounts->append(localized("Add Account…"), "app.add-account");
  accounts->append(localized("Preferences…"), "app.preferences");
  menu->append_section(accounts);
  auto about = Gio::Menu::create();
  about->append(localized("Keyboard Shortcuts"), "app.shortcuts");
  about->append(localized("What’s New in Pelwyn"), "app.whats-new");
  about->append(localized("About Pelwyn"), "app.about");
  about->append(localized("Quit"), "app.quit");
  menu->append_section(about);
  auto* menuButton = Gtk::make_managed<Gtk::MenuButton>();
  menuButton->set_icon_name("open-menu-symbolic");
  menuButton->set_menu_model(menu);
  menuButton->set_tooltip_text(localized("Main Menu"));
  setAccessibleLabel(*menuButton, localized("Main Menu"));
  adw_header_bar_pack_end(ADW_HEADER_BAR(header->gobj()), GTK_WIDGET(menuButton->gobj()));

  search_ = Gtk::make_managed<Gtk::SearchEntry>();
  g_object_set(search_->gobj(), "placeholder-text", localized("Search").c_str(), nullptr);
  setAccessibleLabel(*search_, localized("Search"));
  search_->signal_search_changed().connect([this] {
    const std::string text = search_->get_text();
    if (model_->searchText.peek() != text) model_->searchText = text;
  });
  adw_header_bar_pack_end(ADW_HEADER_BAR(header->gobj()), GTK_WIDGET(search_->gobj()));
  content.append(*header);
}

Gtk::Widget* MainWindow::placeholder(const std::string& title, const std::string& text, const char* icon) {
  auto* page = adw_status_page_new();
  adw_status_page_set_title(ADW_STATUS_PAGE(page), title.c_str());
  adw_status_page_set_description(ADW_STATUS_PAGE(page), text.c_str());
  adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), icon);
  auto* widget = Glib::wrap(page);
  widget->set_hexpand(true);
  widget->set_vexpand(true);
  return widget;
}

void MainWindow::buildBody(Gtk::Overlay& overlay) {
  auto* split = Gtk::make_managed<Gtk::Paned>(Gtk::Orientation::HORIZONTAL);
  sidebar_ = Gtk::make_managed<SidebarView>(model_);
  sidebar_->set_size_request(170, -1);
  split->set_start_child(*sidebar_);
  split->set_resize_start_child(false);
  split->set_shrink_start_child(false);
  split->set_position(240);

  auto* right = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  detail_ = Gtk::make_managed<Gtk::Stack>();
  detail_->set_hexpand(true);
  auto* mail = Gtk::make_managed<Gtk::Paned>(Gtk::Orientation::HORIZONTAL);
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  list->set_size_request(240, -1);
  list->add_css_class("view");
  list->append(*Gtk::make_managed<AccountIssueBar>(model_, [this](const quenvale::AccountIssue& issue) {
    if (showReauth) showReauth(issue);
  }));
  MessageListHooks listHooks;
  listHooks.openMessage = [this](std::int64_t id) {
    if (openMessageWindow) openMessageWindow(id);
  };
  listHooks.openCompose = [this](std::optional<ComposeDraft>) { openComposePlaceholder(); };
  listHooks.mailboxes = operations_.mailboxes;
  listHooks.contacts = operations_.contacts;
  listHooks.compose = operations_.compose;
  messageList_ = Gtk::make_managed<MessageListView>(model_, std::move(listHooks));
  messageList_->set_vexpand(true);
  list->append(*messageList_);
  mail->set_start_child(*list);
  mail->set_position(360);
  mail->set_shrink_start_child(false);
  auto* reading = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  unsubscribe_ = Gtk::make_managed<UnsubscribeBar>(model_, operations_.mailboxes);
  reading->append(*unsubscribe_);
  reading->append(*placeholder(localized("Reading Pane"), localized("The selected message will be shown here."),
                               "mail-read-symbolic"));
  readingPane_ = reading;
  readingPane_->set_size_request(280, -1);
  mail->set_end_child(*readingPane_);
  detail_->add(*mail, "mail");
  right->append(*detail_);

  inspector_ = placeholder(localized("AI"), localized("The assistant will be here."), "starred-symbolic");
  inspector_->set_size_request(300, -1);
  inspector_->set_hexpand(false);
  inspector_->set_visible(false);
  right->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL));
  right->append(*inspector_);
  split->set_end_child(*right);
  body_ = split;
  overlay.set_child(*split);
  sheetLayer_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  sheetLayer_->add_css_class("sheet-backdrop");
  sheetLayer_->set_visible(false);
  overlay.add_overlay(*sheetLayer_);

  noticeHost_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  noticeHost_->set_halign(Gtk::Align::END);
  noticeHost_->set_valign(Gtk::Align::END);
  noticeHost_->set_margin_end(16);
  noticeHost_->set_margin_bottom(16);
  overlay.add_overlay(*noticeHost_);
}

void MainWindow::drawTitles() {
  const auto titles = windowTitles(*model_, applicationVersionText());
  if (titles.title != adw_window_title_get_title(title_)) {
    adw_window_title_set_title(title_, titles.title.c_str());
    window_->set_title(titles.title);
  }
  if (titles.subtitle != adw_window_title_get_subtitle(title_))
    adw_window_title_set_subtitle(title_, titles.subtitle.c_str());
}

void MainWindow::drawDetail() {
  const auto& scope = model_->selectedScope.get();
  const bool calendar = scope && scope->isCalendar();
  if (calendar && !calendarOpened_) {
    // The calendar layer is made on first use and then kept, with its state, behind the mail.
    calendarOpened_ = true;
    detail_->add(*placeholder(localized("Calendar"), localized("The calendar screen will be here."),
                              "x-office-calendar-symbolic"),
                 "calendar");
  }
  const std::string wanted = calendar ? "calendar" : "mail";
  if (detail_->get_visible_child_name().raw() != wanted) {
    detail_->set_visible_child(wanted);
    gtk_window_set_focus(window_->gobj(), nullptr);
  }
  // The shown message's mailing-list banner.
  const auto shown = model_->loadedMessage();
  const std::optional<std::int64_t> shownId = shown ? shown->id : std::nullopt;
  if (shownId != unsubscribeShown_) {
    unsubscribeShown_ = shownId;
    unsubscribe_->show(shown);
  }
  readingPane_->set_visible(AppModel::showPreviewPane(model_->settings()));
  inspector_->set_visible(model_->aiPanelShown.get());
  const std::string& search = model_->searchText.get();
  if (search_->get_text().raw() != search) search_->set_text(search);
}

void MainWindow::drawNotice() {
  const auto& notice = model_->notice.get();
  if (banner_ && notice && banner_->notice().id == notice->id) return;
  if (banner_) {
    // Removed from an idle callback: the banner may be inside its own button's handler now.
    NoticeBanner* old = banner_;
    banner_ = nullptr;
    old->set_visible(false);
    Glib::signal_idle().connect_once([host = noticeHost_, old] { host->remove(*old); });
  }
  if (!notice) return;
  const std::string id = notice->id;
  banner_ = Gtk::make_managed<NoticeBanner>(*notice, [this, id] { closeNotice(id); });
  noticeHost_->append(*banner_);
}

void MainWindow::closeNotice(const std::string& id) {
  // A late close from a banner that was replaced leaves the newer notice alone.
  const auto& current = model_->notice.peek();
  if (current && current->id == id) model_->notice = std::nullopt;
}

void MainWindow::drawError() {
  const auto& message = model_->errorMessage.get();
  if (!message || errorOpen_) return;
  errorOpen_ = true;
  auto* dialog = adw_message_dialog_new(window_->gobj(), localized("Error").c_str(), message->c_str());
  adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(dialog), "ok", localized("OK").c_str());
  adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(dialog), "ok");
  g_signal_connect(dialog, "response", G_CALLBACK(+[](AdwMessageDialog*, const char*, gpointer self) {
                     auto* window = static_cast<MainWindow*>(self);
                     window->errorOpen_ = false;
                     window->model_->errorMessage = std::nullopt;
                   }),
                   this);
  gtk_window_present(GTK_WINDOW(dialog));
}

void MainWindow::startupPrompts() {
  const bool onlyDemo = hasOnlyDemoAccounts(*model_);
  if (onlyDemo) model_->showAddAccount = true;
  const bool screenshot = model_->environment().screenshotMode;
  if (showWelcomeArgument_)
    model_->showWelcome = true;
  else if (onlyDemo && !model_->settings().boolean("welcomeShown") && !screenshot)
    model_->showWelcome = true;
  // The notes of an update, once; a store of demo accounts only has no use for them.
  if (!screenshot) {
    auto releases = WhatsNew::releasesToShow(model_->settings(), WhatsNew::currentBuild(), installedReleaseNotes());
    if (!onlyDemo) model_->whatsNew = std::move(releases);
  }
}

void MainWindow::showWhatsNew(std::vector<WhatsNew> releases) {
  model_->whatsNew = std::move(releases);
  if (sheets_) sheets_->run();
}

void MainWindow::calendarAttached() {
  if (sheets_) sheets_->run();
  if (access_) access_->run();
}

void MainWindow::drawSheets() {
  const bool welcome = model_->showWelcome.get();
  const bool addAccount = model_->showAddAccount.get();
  const bool addCalendar = model_->calendarModel && model_->calendarModel->showAddCalendar.get();
  const bool releaseNotes = !model_->whatsNew.get().empty();
  if (sheetOpen_) return;
  if (welcome)
    presentWelcome();
  else if (addAccount)
    presentAddAccount();
  else if (addCalendar)
    presentAddCalendar();
  else if (releaseNotes)
    presentWhatsNew();
  else if (model_->screenshotImage.get())
    presentPlaceholderSheet(localized("Edit Image"), localized("The image editor will be here."),
                            [this] { model_->screenshotImage = std::nullopt; });
  else if (model_->showAIPanel.get())
    presentAIConnections();
  else if (model_->showDuplicateCleaner.get())
    presentDuplicateCleaner();
}

void MainWindow::presentDuplicateCleaner() {
  sheetOpen_ = true;
  auto* view = Gtk::make_managed<DuplicateCleaner>(model_, [this] {
    Glib::signal_idle().connect_once([this] {
      closeSheet();
      model_->showDuplicateCleaner = false;
      if (sheets_) sheets_->run();
    });
  });
  showSheet(*view, localized("Duplicate Messages"), 640);
  view->defaultButton().grab_focus();
}

void MainWindow::presentWhatsNew() {
  sheetOpen_ = true;
  auto* view = Gtk::make_managed<WhatsNewView>(model_->whatsNew.peek(), [this] {
    Glib::signal_idle().connect_once([this] {
      model_->whatsNew = {};
      closeSheet();
      if (sheets_) sheets_->run();
    });
  });
  showSheet(*view, localized("What’s New in Pelwyn"), 480);
  view->defaultButton().grab_focus();
}

void MainWindow::showSheet(Gtk::Widget& content, const std::string& title, int width) {
  // A sheet lies over its window, which takes no input meanwhile (one sheet at a time). It is a
  // part of the window, so that assistive technologies find it inside the window.
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  card->add_css_class("sheet-card");
  card->set_halign(Gtk::Align::CENTER);
  card->set_valign(Gtk::Align::CENTER);
  card->set_size_request(width, -1);
  card->append(content);
  setAccessibleLabel(*card, title);
  sheetLayer_->append(*card);
  sheetLayer_->set_visible(true);
  body_->set_sensitive(false);
}

void MainWindow::closeSheet() {
  while (auto* child = sheetLayer_->get_first_child()) sheetLayer_->remove(*child);
  sheetLayer_->set_visible(false);
  body_->set_sensitive(true);
  sheetOpen_ = false;
}

void MainWindow::presentSignIn(const quenvale::AccountIssue& issue) {
  if (sheetOpen_) return;
  sheetOpen_ = true;
  auto* view = Gtk::make_managed<ReauthenticateView>(model_, issue, [this] {
    // Closed from an idle callback: the pressed button is inside the sheet.
    Glib::signal_idle().connect_once([this] {
      closeSheet();
      if (sheets_) sheets_->run();
    });
  });
  showSheet(*view, localized("Sign in to ") + issue.account.displayName, 480);
  view->initialFocus().grab_focus();
}

void MainWindow::presentWelcome() {
  sheetOpen_ = true;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  box->set_margin(32);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("mail-unread-symbolic");
  icon->set_pixel_size(44);
  icon->add_css_class("accent");
  box->append(*icon);
  auto* title = wrappedLabel(localized("Welcome to Pelwyn"), {"title-1"});
  title->set_margin_top(10);
  box->append(*title);
  auto* tagline = wrappedLabel(localized("Your mail, calendars and contacts, with your own AI."), {"dim-label"});
  tagline->set_margin_top(2);
  box->append(*tagline);
  auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 16);
  rows->set_margin_top(26);
  struct Row {
    const char* icon;
    const char* title;
    const char* text;
  };
  for (const Row& r : {Row{"emblem-synchronizing-symbolic", "Already use Pelwyn on another device?",
                           "Your accounts and settings arrive through iCloud in a minute. Nothing to add."},
                       Row{"system-users-symbolic", "Add your accounts",
                           "One by one, or several at once: paste the addresses or take them from My Card in "
                           "Contacts."},
                       Row{"dialog-password-symbolic", "Gmail, iCloud and Yahoo use an app password",
                           "Create it in your account’s security settings. Outlook and Microsoft 365 open their own "
                           "sign-in window."}}) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(r.icon);
    image->add_css_class("accent");
    image->set_valign(Gtk::Align::START);
    image->set_size_request(22, -1);
    line->append(*image);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 1);
    auto* heading = wrappedLabel(localized(r.title), {"heading"});
    heading->set_xalign(0);
    auto* body = wrappedLabel(localized(r.text), {"dim-label"});
    body->set_xalign(0);
    body->set_max_width_chars(56);
    texts->append(*heading);
    texts->append(*body);
    line->append(*texts);
    rows->append(*line);
  }
  box->append(*rows);
  auto* links = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 14);
  links->set_margin_top(12);
  links->set_halign(Gtk::Align::CENTER);
  links->append(*Gtk::make_managed<Gtk::LinkButton>("https://myaccount.google.com/apppasswords",
                                                    localized("Gmail app password")));
  links->append(*Gtk::make_managed<Gtk::LinkButton>("https://account.apple.com", localized("iCloud app password")));
  box->append(*links);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  buttons->set_margin_top(28);
  auto* demo = Gtk::make_managed<Gtk::Button>(localized("Explore with Demo Mail"));
  auto* spacer = Gtk::make_managed<Gtk::Box>();
  spacer->set_hexpand(true);
  auto* several = Gtk::make_managed<Gtk::Button>(localized("Add Multiple Accounts…"));
  auto* one = Gtk::make_managed<Gtk::Button>(localized("Add Account…"));
  one->add_css_class("suggested-action");
  buttons->append(*demo);
  buttons->append(*spacer);
  buttons->append(*several);
  buttons->append(*one);
  box->append(*buttons);
  showSheet(*box, localized("Welcome to Pelwyn"), 560);
  one->grab_focus();

  auto finish = [this](std::optional<bool> addingSeveral) {
    model_->settings().set("welcomeShown", true);
    // Closed from an idle callback: the pressed button is inside the sheet.
    Glib::signal_idle().connect_once([this] {
      closeSheet();
      model_->showWelcome = false;
      sheets_->run();
    });
    if (addingSeveral) {
      model_->addSeveralAccounts = *addingSeveral;
      std::weak_ptr<AppModel> weak = model_;
      Glib::signal_timeout().connect_once(
          [weak] {
            if (auto model = weak.lock()) model->showAddAccount = true;
          },
          400);
    }
  };
  demo->signal_clicked().connect([finish] { finish(std::nullopt); });
  several->signal_clicked().connect([finish] { finish(true); });
  one->signal_clicked().connect([finish] { finish(false); });
}

void MainWindow::presentAddAccount() {
  sheetOpen_ = true;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
  box->set_margin(20);
  auto* title = wrappedLabel(localized("Add Account"), {"title-2"});
  title->set_xalign(0);
  box->append(*title);
  auto* text = wrappedLabel(localized("Setting up accounts comes in a later window of Pelwyn."), {"dim-label"});
  text->set_xalign(0);
  box->append(*text);
  auto* close = Gtk::make_managed<Gtk::Button>(localized("Close"));
  close->set_halign(Gtk::Align::END);
  box->append(*close);
  showSheet(*box, localized("Add Account"), 420);
  close->grab_focus();
  close->signal_clicked().connect([this] {
    Glib::signal_idle().connect_once([this] {
      closeSheet();
      model_->showAddAccount = false;
      model_->addSeveralAccounts = false;
      sheets_->run();
    });
  });
}

void MainWindow::presentAddCalendar() {
  presentPlaceholderSheet(localized("Add Calendar Account"),
                          localized("Adding calendar accounts comes in a later window of Pelwyn."), [this] {
                            if (model_->calendarModel) model_->calendarModel->showAddCalendar = false;
                          });
}

void MainWindow::presentPlaceholderSheet(const std::string& title, const std::string& text,
                                         std::function<void()> closed) {
  sheetOpen_ = true;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
  box->set_margin(20);
  auto* heading = wrappedLabel(title, {"title-2"});
  heading->set_xalign(0);
  box->append(*heading);
  auto* body = wrappedLabel(text, {"dim-label"});
  body->set_xalign(0);
  box->append(*body);
  auto* close = Gtk::make_managed<Gtk::Button>(localized("Close"));
  close->set_halign(Gtk::Align::END);
  box->append(*close);
  showSheet(*box, title, 420);
  close->grab_focus();
  close->signal_clicked().connect([this, closed = std::move(closed)] {
    Glib::signal_idle().connect_once([this, closed] {
      closeSheet();
      closed();
      sheets_->run();
    });
  });
}

void MainWindow::presentAIConnections() {
  // The local API's settings and the connected AI applications, under a header with Done.
  sheetOpen_ = true;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  header->set_margin_start(20);
  header->set_margin_end(20);
  header->set_margin_top(20);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(std::string(iconName("sparkles")));
  auto* title = Gtk::make_managed<Gtk::Label>(localized("AI"));
  title->add_css_class("title-3");
  title->set_hexpand(true);
  title->set_xalign(0);
  auto* done = Gtk::make_managed<Gtk::Button>(localized("Done"));
  done->add_css_class("suggested-action");
  header->append(*icon);
  header->append(*title);
  header->append(*done);
  box->append(*header);
  box->append(*placeholder(localized("AI Connections"),
                           localized("The local API and the AI applications connected to it will be set here."),
                           "starred-symbolic"));
  box->set_size_request(-1, 480);
  showSheet(*box, localized("AI"), 660);
  done->grab_focus();
  done->signal_clicked().connect([this] {
    Glib::signal_idle().connect_once([this] {
      closeSheet();
      model_->showAIPanel = false;
      sheets_->run();
    });
  });
}

void MainWindow::drawCalendarAccess() {
  auto calendar = model_->calendarModel;
  if (!calendar) return;
  const auto& account = calendar->calendarAccessAccount.get();
  if (!account || accessShown_) return;
  // The alert keeps the account it was opened for; closing it in any way clears the request.
  accessShown_ = *account;
  const auto prompt = calendarAccessPrompt(*account);
  auto* dialog = adw_message_dialog_new(window_->gobj(), prompt.title.c_str(), prompt.message.c_str());
  auto* alert = ADW_MESSAGE_DIALOG(dialog);
  adw_message_dialog_add_response(alert, "cancel", localized("Not Now").c_str());
  adw_message_dialog_add_response(alert, "continue", prompt.continueTitle.c_str());
  adw_message_dialog_set_response_appearance(alert, "continue", ADW_RESPONSE_SUGGESTED);
  adw_message_dialog_set_default_response(alert, "continue");
  adw_message_dialog_set_close_response(alert, "cancel");
  g_signal_connect(dialog, "response", G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer self) {
                     auto* window = static_cast<MainWindow*>(self);
                     const auto account = std::move(window->accessShown_);
                     window->accessShown_.reset();
                     if (auto calendar = window->model_->calendarModel) calendar->calendarAccessAccount = std::nullopt;
                     if (account && std::string_view(response) == "continue") window->signInForCalendars(*account);
                   }),
                   this);
  gtk_window_present(GTK_WINDOW(dialog));
}

void MainWindow::signInForCalendars(const quenvale::Account& account) {
  // Nothing is shown when the provider has no sign-in here or the user leaves the sign-in: the
  // calendars can be added again later. What the sign-in gives is the model's to report.
  auto base = quenvale::OAuthProvider::forProvider(account.provider);
  auto* signIns = BrowserSignIns::installed();
  if (!base || base->clientId.empty() || !signIns) return;
  std::weak_ptr<AppModel> weak = model_;
  signIns->start(calendarAccessProvider(*base, account), account.email,
                 [weak, account](std::optional<quenvale::OAuthTokens> tokens, std::exception_ptr) {
                   auto model = weak.lock();
                   if (!model || !tokens || !model->calendarModel) return;
                   auto calendar = model->calendarModel;
                   model->spawn([calendar, account, granted = *tokens]() -> asio::awaitable<void> {
                     co_await calendar->finishCalendarSignIn(account, granted);
                   });
                 });
}

void MainWindow::drawDraftToReopen() {
  if (!model_->draftToReopen.get()) return;
  // Taken after this update: clearing it lets the model hand over the next waiting draft.
  Glib::signal_idle().connect_once([this] {
    if (!model_->draftToReopen.peek()) return;
    openComposePlaceholder();
    model_->draftToReopen = std::nullopt;
  });
}

void MainWindow::presentFolderPrompt(const FolderPrompt& prompt) { prompts_->present(prompt); }

void MainWindow::openComposePlaceholder() {
  // Each New Message is a window of its own until the compose window is built.
  auto* compose = Glib::wrap(GTK_WINDOW(adw_window_new()));
  compose->set_title(localized("New Message"));
  compose->set_default_size(960, 760);
  compose->set_hide_on_close(false);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  box->append(*Glib::wrap(adw_header_bar_new()));
  box->append(*placeholder(localized("New Message"), localized("The compose window will be here."),
                           "mail-message-new-symbolic"));
  adw_window_set_content(ADW_WINDOW(compose->gobj()), GTK_WIDGET(box->gobj()));
  compose->set_application(window_->get_application());
  compose->present();
}

}  // namespace kestovar
