#include "app/window/main_window/main_window.hpp"

#include "app/window/api_settings/api_settings.hpp"
#include "app/window/compose/compose_window.hpp"

#include "app/model/app_model.hpp"
#include "app/model/assistant/message_assistant.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/model/main_task.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/perf_log.hpp"
#include "app/window/add_account/add_account_view.hpp"
#include "app/window/add_account/bulk_accounts_view.hpp"
#include "app/window/add_account/oauth_browser.hpp"
#include "app/window/add_calendar/add_calendar_view.hpp"
#include "app/window/add_favorite/add_favorite_sheet.hpp"
#include "app/window/ai_panel/ai_panel.hpp"
#include "app/window/calendar/calendar_password_alert.hpp"
#include "app/window/calendar/calendar_screen.hpp"
#include "app/window/editor/image_editor.hpp"
#include "app/window/editor/spare_editor_page.hpp"
#include "app/window/main_window/account_issue_bar.hpp"
#include "app/window/main_window/first_list.hpp"
#include "app/window/main_window/main_toolbar.hpp"
#include "app/window/main_window/notice_banner.hpp"
#include "app/window/main_window/reauthenticate_view.hpp"
#include "app/window/main_window/whats_new_view.hpp"
#include "app/window/message_assistant/message_assistant_view.hpp"
#include "app/window/message_list/duplicate_cleaner.hpp"
#include "app/window/message_list/message_list_view.hpp"
#include "app/window/message_window/message_printer.hpp"
#include "app/window/reader/reading_pane.hpp"
#include "app/window/reader/spare_message_page.hpp"
#include "app/window/settings/settings_window.hpp"
#include "app/window/sidebar/folder_prompts.hpp"
#include "app/window/sidebar/sidebar_view.hpp"
#include "app/window/sidebar/smart_mailbox_editor.hpp"
#include "app/window/widgets/menu_toggle.hpp"
#include "app/window/widgets/table_keys.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/width_bin.hpp"
#include "app/window/widgets/window_rules.hpp"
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
  window_.reset(Glib::wrap(GTK_WINDOW(adw_application_window_new(application->gobj()))));
  window_->set_title("Pelwyn");
  window_->set_icon_name("com.brennacott.kestovar");
  if (model_->environment().screenshotMode)
    window_->set_default_size(1440, 900);
  else
    window_->set_default_size(1180, 760);
  buildLayout();

  // Escape closes the banner, and Control+Z takes back the message it counts down for, after the
  // focused field had its chance at the key.
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::BUBBLE);
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) {
        if (!banner_) return false;
        const auto modifiers =
            state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::ALT_MASK);
        if ((keyval == GDK_KEY_z || keyval == GDK_KEY_Z) && modifiers == Gdk::ModifierType::CONTROL_MASK)
          return banner_->undoByKey();
        if (keyval != GDK_KEY_Escape) return false;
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
  // The screenshot scenes of the settings window: General, and the signature editor.
  screenshotScenes_ = std::make_unique<Watch>(model_->registrar(), [this] {
    const bool settings = model_->screenshotSettings.get();
    const bool signature = model_->screenshotSignatureEditor.get();
    // The compose scene: a reply being written.
    if (const auto& draft = model_->screenshotCompose.get()) {
      Glib::signal_idle().connect_once([this, draft = *draft, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) openCompose(draft);
      });
    }
    if (!settings && !signature) return;
    Glib::signal_idle().connect_once([this, signature, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired()) return;
      model_->settings().set("settingsTab", std::string(signature ? "signatures" : "general"));
      presentPreferences();
    });
  });
  sidebar_->setContacts(operations_.contacts);
  sidebar_->requests.prompt = [this](FolderPrompt prompt) {
    if (sheetOpen_ && !prompts_->showsSheet()) return;  // another sheet is up: one at a time
    prompts_->present(std::move(prompt));
  };

  messageList_->installActions(*window_);
  titles_ = std::make_unique<Watch>(model_->registrar(), [this] { drawTitles(); });
  detail_watch_ = std::make_unique<Watch>(model_->registrar(), [this] { drawDetail(); });
  notice_ = std::make_unique<Watch>(model_->registrar(), [this] { drawNotice(); });
  error_ = std::make_unique<Watch>(model_->registrar(), [this] { drawError(); });
  access_ = std::make_unique<Watch>(model_->registrar(), [this] { drawCalendarAccess(); });
  drafts_ = std::make_unique<Watch>(model_->registrar(), [this] { drawDraftToReopen(); });
  calendarPassword_ = std::make_unique<CalendarPasswordAlert>(model_, *window_);
}

MainWindow::~MainWindow() {
  alive_.reset();
  paneGone_.disconnect();
  // The pane may outlive this window's object: its loads no longer reach the printer.
  if (pane_) pane_->page().page().loaded = nullptr;
  if (printer_) printer_->attach(nullptr);
  screenshotScenes_.reset();
  settings_.reset();
  apiStatus_.reset();
  calendarPassword_.reset();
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

Gtk::Widget* MainWindow::placeholder(const std::string& title, const std::string& text, const char* icon) {
  auto* page = adw_status_page_new();
  adw_status_page_set_title(ADW_STATUS_PAGE(page), title.c_str());
  adw_status_page_set_description(ADW_STATUS_PAGE(page), text.c_str());
  adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), icon);
  auto* widget = Glib::wrap(page);
  widget->set_hexpand(true);
  widget->set_vexpand(true);
  // Nothing to scroll to by keyboard in a placeholder; its scrolled window is named for it.
  nameScroller(*widget, title, false);
  return widget;
}

namespace {

// Below this window width the message and view controls leave the content's header bar for a bar
// at its foot, and search for a bar below the header, so that the window fits a phone's width.
constexpr int compactBelow = 900;
// The Add Account sheet's width where the window has room for it.
constexpr int addAccountWidth = 520;
constexpr int addCalendarWidth = 520;
constexpr int duplicateCleanerWidth = 640;

bool leafletFolded(AdwLeaflet* leaflet) { return adw_leaflet_get_folded(leaflet); }

// The message list's widths beside the reading pane (its divider drags between the first and the
// last) and the reading pane's least width there.
constexpr struct {
  int minimum = 240;
  int standard = 360;
  int maximum = 520;
  int reader = 280;
} listWidths;

// The setting that keeps the list's width where the user left it.
constexpr const char* listWidthKey = "messageListWidth";

}  // namespace

int MainWindow::storedListWidth() const {
  const auto& settings = model_->settings();
  const auto stored = settings.has(listWidthKey) ? settings.integer(listWidthKey) : listWidths.standard;
  return static_cast<int>(std::clamp<std::int64_t>(stored, listWidths.minimum, listWidths.maximum));
}

Gtk::Widget* MainWindow::listDivider() {
  // A line between the list and the reading pane with a few points on each side.
  auto* divider = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  divider->add_css_class("view");
  auto* line = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL);
  line->set_margin_start(2);
  line->set_margin_end(2);
  divider->append(*line);
  gtk_widget_set_cursor_from_name(GTK_WIDGET(divider->gobj()), "col-resize");
  // It is taken hold of a little beyond its edges too (over the reading pane's margin), as a
  // paned's handle is; anywhere else a press goes on to what it is on.
  auto drag = Gtk::GestureDrag::create();
  drag->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  auto start = std::make_shared<int>(-1);
  drag->signal_drag_begin().connect([this, start, gesture = drag.get()](double x, double) {
    *start = -1;
    const int edge = listColumn_->get_width();
    if (leafletFolded(mailLeaflet_) || !readingPane_->get_visible() || x < edge - 1 || x > edge + 12) {
      gesture->set_state(Gtk::EventSequenceState::DENIED);
      return;
    }
    gesture->set_state(Gtk::EventSequenceState::CLAIMED);
    *start = edge;
  });
  drag->signal_drag_update().connect([this, start](double dx, double) {
    if (*start < 0) return;
    const int width = std::clamp(*start + static_cast<int>(dx), listWidths.minimum, listWidths.maximum);
    static_cast<SizedBin*>(listColumn_)->setNaturalWidth(width);
  });
  drag->signal_drag_end().connect([this, start](double, double) {
    if (std::exchange(*start, -1) < 0) return;
    model_->settings().set(listWidthKey, SettingValue(static_cast<SizedBin*>(listColumn_)->naturalWidth()));
  });
  Glib::wrap(GTK_WIDGET(mailLeaflet_))->add_controller(drag);
  return divider;
}

void MainWindow::buildLayout() {
  // The model's initialiser made the message operations, with the application's questions.
  ops_ = model_->messageOps;
  MainToolbar::Hooks hooks;
  hooks.openCompose = [this](ComposeDraft draft) { openCompose(std::move(draft)); };
  hooks.openMessage = [this](std::int64_t id) {
    if (openMessageWindow) openMessageWindow(id);
  };
  toolbar_ = std::make_unique<MainToolbar>(model_, ops_, std::move(hooks));
  const auto& groups = toolbar_->build(*window_);

  // The primary menu: the commands of the application as a whole.
  auto menu = Gio::Menu::create();
  primaryMenu_ = menu;
  auto accounts = Gio::Menu::create();
  accounts->append(localized("Add Account…"), "mail.add-account");
  accounts->append(localized("Preferences…"), "mail.preferences");
  menu->append_section(accounts);
  auto about = Gio::Menu::create();
  about->append(localized("Keyboard Shortcuts"), "mail.shortcuts");
  about->append(localized("What’s New in Pelwyn"), "mail.whats-new");
  about->append(localized("About Pelwyn"), "mail.about");
  about->append(localized("Quit"), "mail.quit");
  menu->append_section(about);

  // The sidebar's column: a header bar of its own (New Message and Get Mail first, the main menu
  // last), the sidebar below it.
  sidebarHeader_ = ADW_HEADER_BAR(adw_header_bar_new());
  adw_header_bar_set_title_widget(sidebarHeader_, adw_window_title_new("Pelwyn", ""));
  sidebarMailSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  sidebarMailSlot_->append(*groups.mail);
  adw_header_bar_pack_start(sidebarHeader_, GTK_WIDGET(sidebarMailSlot_->gobj()));
  mainMenu_ = Gtk::make_managed<MenuToggle>("open-menu-symbolic", localized("Main Menu"), localized("Main Menu"));
  mainMenu_->setMenu(menu);
  adw_header_bar_pack_end(sidebarHeader_, GTK_WIDGET(mainMenu_->gobj()));
  sidebar_ = Gtk::make_managed<SidebarView>(model_);
  sidebar_->set_vexpand(true);
  sidebar_->chosen = [this] { showContent(); };
  sidebarPane_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  sidebarPane_->set_size_request(240, -1);
  sidebarPane_->append(*Glib::wrap(GTK_WIDGET(sidebarHeader_)));
  sidebarPane_->append(*sidebar_);

  // The content's column: its header bar (back while folded, the message controls, the title,
  // then the view controls, search and the assistant), the search bar of a narrow window, the
  // mail or calendar with the assistant beside it, and the bar of message controls at its foot
  // in a narrow window.
  contentHeader_ = ADW_HEADER_BAR(adw_header_bar_new());
  title_ = ADW_WINDOW_TITLE(adw_window_title_new("Pelwyn", ""));
  adw_header_bar_set_title_widget(contentHeader_, GTK_WIDGET(title_));
  back_ = Gtk::make_managed<Gtk::Button>();
  back_->set_icon_name("go-previous-symbolic");
  nameWithHelp(*back_, localized("Back"), localized("Back"));
  back_->set_visible(false);
  back_->signal_clicked().connect([this] { navigateBack(); });
  adw_header_bar_pack_start(contentHeader_, GTK_WIDGET(back_->gobj()));
  // New Message and Get Mail come here while the sidebar is folded away.
  contentMailSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  adw_header_bar_pack_start(contentHeader_, GTK_WIDGET(contentMailSlot_->gobj()));
  selectionSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  for (Gtk::Box* group : {groups.respond, groups.organize, groups.flag}) selectionSlot_->append(*group);
  adw_header_bar_pack_start(contentHeader_, GTK_WIDGET(selectionSlot_->gobj()));

  auto* ends = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  viewSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  viewSlot_->append(*groups.view);
  ends->append(*viewSlot_);
  search_ = Gtk::make_managed<Gtk::SearchEntry>();
  g_object_set(search_->gobj(), "placeholder-text", localized("Search").c_str(), nullptr);
  setAccessibleLabel(*search_, localized("Search"));
  search_->signal_search_changed().connect([this] {
    const std::string text = search_->get_text();
    if (model_->searchText.peek() != text) model_->searchText = text;
  });
  // Escape empties the field (and the search); Return and Down move the keyboard to the results.
  search_->signal_stop_search().connect([this] {
    search_->set_text("");
    if (!model_->searchText.peek().empty()) model_->searchText = std::string();
  });
  search_->signal_activate().connect([this] { messageList_->focusSelectedRow(); });
  auto searchKeys = Gtk::EventControllerKey::create();
  searchKeys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  searchKeys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) {
        if ((keyval != GDK_KEY_Down && keyval != GDK_KEY_KP_Down) ||
            (state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SHIFT_MASK)) !=
                Gdk::ModifierType{})
          return false;
        return messageList_->focusSelectedRow();
      },
      false);
  search_->add_controller(searchKeys);
  searchSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  searchSlot_->append(*search_);
  ends->append(*searchSlot_);
  searchToggle_ = readableToggle();
  searchToggle_->set_icon_name("system-search-symbolic");
  searchToggle_->add_css_class("flat");
  nameWithHelp(*searchToggle_, localized("Search"), localized("Search"));
  searchToggle_->set_visible(false);
  ends->append(*searchToggle_);
  assistantSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  assistantSlot_->append(*groups.assistant);
  ends->append(*assistantSlot_);
  adw_header_bar_pack_end(contentHeader_, GTK_WIDGET(ends->gobj()));

  searchBar_ = Gtk::make_managed<Gtk::SearchBar>();
  searchBarSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  searchBarSlot_->set_hexpand(true);
  searchBar_->set_child(*searchBarSlot_);
  searchBar_->set_visible(false);
  searchToggle_->signal_toggled().connect([this] {
    searchBar_->set_search_mode(searchToggle_->get_active());
    if (searchToggle_->get_active()) {
      // The field takes the keyboard once the opening bar shows it (until then it is not on screen).
      searchFocusWanted_ = true;
      search_->grab_focus();
    } else {
      searchFocusWanted_ = false;
    }
  });
  search_->signal_map().connect([this] {
    if (!std::exchange(searchFocusWanted_, false)) return;
    if (!search_->has_focus()) search_->grab_focus();
  });
  searchBar_->property_search_mode_enabled().signal_changed().connect([this] {
    if (searchToggle_->get_active() != searchBar_->get_search_mode())
      searchToggle_->set_active(searchBar_->get_search_mode());
  });

  detail_ = Gtk::make_managed<Gtk::Stack>();
  detail_->set_hexpand(true);
  detail_->set_vexpand(true);
  // The mail layer: the message list beside the reading pane; in a narrow window one at a time.
  mailLeaflet_ = ADW_LEAFLET(adw_leaflet_new());
  adw_leaflet_set_can_navigate_back(mailLeaflet_, TRUE);
  // The message list's place (the list comes with its own window folder): the account issue bar
  // right above the list's own bars, with no gap between them.
  listRegion_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  listRegion_->add_css_class("view");
  listRegion_->append(*Gtk::make_managed<AccountIssueBar>(model_, [this](const quenvale::AccountIssue& issue) {
    if (showReauth) showReauth(issue);
  }));
  MessageListHooks listHooks;
  listHooks.openMessage = [this](std::int64_t id) {
    if (openMessageWindow) openMessageWindow(id);
  };
  listHooks.openCompose = [this](std::optional<ComposeDraft> draft) { openCompose(std::move(draft)); };
  listHooks.mailboxes = operations_.mailboxes;
  listHooks.contacts = operations_.contacts;
  listHooks.compose = operations_.compose;
  listHooks.runAssistant = [this](const quenvale::MailAssistant::Task& task, const quenvale::Message& message) {
    messageAssistant()->run(task, message);
  };
  listHooks.handOff = [this](quenvale::MailAssistant::Handoff kind, AIApp app, const quenvale::Message& message) {
    handOffToAIApp(*model_, kind, app, message, desktopHandoffServices());
  };
  // The screenshot scenes "assistant" and "assistant-reply" run this window's assistant under the
  // selected message, as the panel under it would.
  model_->launch.screenshot.runAssistant = [this, alive = std::weak_ptr<bool>(alive_)](
                                               const quenvale::Message& message, std::optional<std::string> note) {
    if (alive.expired()) return;
    using Task = quenvale::MailAssistant::Task;
    messageAssistant()->run(
        note ? Task{quenvale::MailAssistant::DraftReply{std::move(note)}} : Task{quenvale::MailAssistant::Summarize{}},
        message);
  };
  messageList_ = Gtk::make_managed<MessageListView>(model_, std::move(listHooks));
  messageList_->set_vexpand(true);
  listRegion_->append(*messageList_);
  setAccessibleLabel(*listRegion_, localized("Message list"));
  // Side by side, the list keeps the width the user dragged its divider to (whichever message is
  // shown beside it) and the reading pane takes the rest.
  auto* listColumn = Gtk::make_managed<SizedBin>(listWidths.minimum, storedListWidth());
  listColumn->setChild(*listRegion_);
  listColumn_ = listColumn;
  adw_leaflet_append(mailLeaflet_, GTK_WIDGET(listColumn_->gobj()));
  auto* listSeparator = adw_leaflet_append(mailLeaflet_, GTK_WIDGET(listDivider()->gobj()));
  adw_leaflet_page_set_navigatable(listSeparator, FALSE);
  reader::ReadingPane::Hooks readerHooks;
  readerHooks.openCompose = [this](ComposeDraft draft) { openCompose(std::move(draft)); };
  readerHooks.openStoredDraft = [this](std::int64_t messageId, bool send, std::function<void()> finished) {
    return openStoredDraft(messageId, send, std::move(finished));
  };
  // Under a single message: ask about it, summarise it, draft a reply, on the engine the AI
  // settings chose; its header and a conversation's cards translate it.
  readerHooks.messageAssistant = [this](const quenvale::Message& message, bool enabled) {
    return assistantPanel(message, enabled);
  };
  readerHooks.translate = [this](const quenvale::Message& message, const std::string& language) {
    translate(message, language);
  };
  readerHooks.mailboxes = operations_.mailboxes;
  auto* pane = Gtk::make_managed<reader::ReadingPane>(model_, std::move(readerHooks));
  pane->set_vexpand(true);
  printer_ = std::make_unique<message_window::MessagePrinter>(model_);
  printer_->attach(&pane->page());
  pane_ = pane;
  paneGone_ = pane->signal_destroy().connect([this] {
    pane_ = nullptr;
    printer_->attach(nullptr);
  });
  // Its web process starts once the window is up, not in the way of the first frame.
  window_->signal_map().connect([this, pane] {
    // Bound to the pane: the source goes with it (a quit right after the first frame).
    Glib::signal_idle().connect_once(sigc::mem_fun(*pane, &reader::ReadingPane::warmUp), Glib::PRIORITY_LOW);
    // The pages the first message window and the first compose window take, so that even those
    // opens start no web process; made once the start is drawn, each on an idle moment of its own.
    if (std::exchange(sparesAsked_, true)) return;
    afterFirstListDrawn(*window_, model_,
                        [application = window_->get_application(), weak = std::weak_ptr<AppModel>(model_),
                         alive = std::weak_ptr<bool>(alive_)] {
                          if (auto model = weak.lock()) reader::prepareSpareMessagePage(application, model);
                          // Asked for once the message page is made, so that the two makings take
                          // an idle moment each.
                          Glib::signal_idle().connect_once(
                              [application, alive] {
                                if (!alive.expired()) editor::prepareSpareEditorPage(application);
                              },
                              Glib::PRIORITY_LOW);
                        });
  });
  auto* readerColumn = Gtk::make_managed<SizedBin>(listWidths.reader);
  readerColumn->setChild(*pane);
  readerColumn->set_hexpand(true);
  readingPane_ = readerColumn;
  adw_leaflet_append(mailLeaflet_, GTK_WIDGET(readingPane_->gobj()));
  g_signal_connect_swapped(mailLeaflet_, "notify::folded", G_CALLBACK(+[](MainWindow* self) { self->drawFolding(); }),
                           this);
  g_signal_connect_swapped(mailLeaflet_, "notify::visible-child",
                           G_CALLBACK(+[](MainWindow* self) { self->drawFolding(); }), this);
  detail_->add(*Glib::wrap(GTK_WIDGET(mailLeaflet_)), "mail");

  // The assistant's place beside the detail column; over it when the window is too narrow.
  AIPanelView::Hooks panelHooks;
  panelHooks.message = [this]() -> std::optional<quenvale::Message> { return model_->loadedMessage(); };
  panelHooks.reply = [this](const quenvale::Message& message, const std::string& text) {
    model_->reopenDraft(aiReplyDraft(message, text));
  };
  inspector_ = Gtk::make_managed<AIPanelView>(model_, std::move(panelHooks));
  inspector_->set_size_request(300, -1);
  inspector_->set_hexpand(false);
  inspector_->set_visible(false);
  inspector_->add_css_class("background");
  auto* flap = adw_flap_new();
  adw_flap_set_flap_position(ADW_FLAP(flap), GTK_PACK_END);
  adw_flap_set_modal(ADW_FLAP(flap), FALSE);
  adw_flap_set_swipe_to_open(ADW_FLAP(flap), FALSE);
  adw_flap_set_swipe_to_close(ADW_FLAP(flap), FALSE);
  adw_flap_set_content(ADW_FLAP(flap), GTK_WIDGET(detail_->gobj()));
  adw_flap_set_separator(ADW_FLAP(flap), gtk_separator_new(GTK_ORIENTATION_VERTICAL));
  adw_flap_set_flap(ADW_FLAP(flap), GTK_WIDGET(inspector_->gobj()));
  gtk_widget_set_vexpand(flap, TRUE);
  // At a phone's width the shown panel takes the messages' place across the whole width, its
  // toggle at the foot the way back. Folding does not hide it: it is shown or hidden by its toggle
  // alone.
  adw_flap_set_locked(ADW_FLAP(flap), TRUE);
  adw_flap_set_reveal_flap(ADW_FLAP(flap), TRUE);
  g_signal_connect(flap, "notify::folded", G_CALLBACK(+[](AdwFlap* folding, GParamSpec*, gpointer) {
                     if (GtkWidget* panel = adw_flap_get_flap(folding))
                       gtk_widget_set_hexpand(panel, adw_flap_get_folded(folding));
                   }),
                   nullptr);
  flap_ = ADW_FLAP(flap);

  actionBar_ = Gtk::make_managed<Gtk::ActionBar>();
  actionBar_->add_css_class("compact-controls");
  actionSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 2);
  actionBar_->set_center_widget(*actionSlot_);
  actionBar_->set_revealed(false);

  contentPane_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  contentPane_->set_hexpand(true);
  contentPane_->append(*Glib::wrap(GTK_WIDGET(contentHeader_)));
  contentPane_->append(*searchBar_);
  contentPane_->append(*Glib::wrap(flap));
  contentPane_->append(*actionBar_);

  // The sidebar folds away in a narrow window: one column at a time, the back button between.
  leaflet_ = ADW_LEAFLET(adw_leaflet_new());
  adw_leaflet_set_can_navigate_back(leaflet_, TRUE);
  adw_leaflet_append(leaflet_, GTK_WIDGET(sidebarPane_->gobj()));
  auto* separator = adw_leaflet_append(leaflet_, gtk_separator_new(GTK_ORIENTATION_VERTICAL));
  adw_leaflet_page_set_navigatable(separator, FALSE);
  adw_leaflet_append(leaflet_, GTK_WIDGET(contentPane_->gobj()));
  adw_leaflet_set_visible_child(leaflet_, GTK_WIDGET(contentPane_->gobj()));
  g_signal_connect_swapped(leaflet_, "notify::folded", G_CALLBACK(+[](MainWindow* self) { self->drawFolding(); }),
                           this);
  g_signal_connect_swapped(leaflet_, "notify::visible-child",
                           G_CALLBACK(+[](MainWindow* self) { self->drawFolding(); }), this);
  body_ = Glib::wrap(GTK_WIDGET(leaflet_));

  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->set_child(*body_);
  sheetLayer_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  sheetLayer_->add_css_class("sheet-backdrop");
  sheetLayer_->set_visible(false);
  overlay->add_overlay(*sheetLayer_);
  noticeHost_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  noticeHost_->set_halign(Gtk::Align::END);
  noticeHost_->set_valign(Gtk::Align::END);
  noticeHost_->set_margin_end(16);
  noticeHost_->set_margin_bottom(16);
  overlay->add_overlay(*noticeHost_);
  // The banner keeps clear of the assistant's question field and send button: it stands beside
  // the assistant's column, or above the field while the assistant lies over the mail. The
  // assistant slides in and folds without the overlay being laid out again: it is, then.
  overlay->signal_get_child_position().connect(
      // The toolkit window can outlive this object at a quit, and lay itself out once more then.
      [this, overlay, alive = std::weak_ptr<bool>(alive_)](Gtk::Widget* child, Gdk::Rectangle& place) {
        return !alive.expired() && child == noticeHost_ && placeNotice(*overlay, place);
      },
      false);
  for (const char* change : {"notify::reveal-progress", "notify::folded"})
    g_signal_connect_swapped(flap, change, G_CALLBACK(gtk_widget_queue_allocate), overlay->gobj());

  // The layout follows the window's width; the first one from the size it opens at.
  int width = 0, height = 0;
  window_->get_default_size(width, height);
  setCompact(width > 0 && width < compactBelow);
  auto* bin = Gtk::make_managed<WidthBin>([this](int given) {
    setCompact(given < compactBelow);
    if (auto* view = shownAddAccount()) view->setNarrow(given < addAccountWidth + 40);
    if (auto* view = shownAddCalendar()) view->setNarrow(given < addCalendarWidth + 40);
    if (auto* view = dynamic_cast<DuplicateCleaner*>(shownSheetContent()))
      view->setNarrow(given < duplicateCleanerWidth + 40);
  });
  bin->setChild(*overlay);
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window_->gobj()), GTK_WIDGET(bin->gobj()));
  drawFolding();
  installKeys();
  // Nothing draws into the widgets once the window takes them apart. The columns' handlers go as
  // each column starts being destroyed (the window's own "destroy" comes after its content is
  // finalized); the model's watches go with the window.
  for (AdwLeaflet* columns : {leaflet_, mailLeaflet_})
    g_signal_connect(columns, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                       g_signal_handlers_disconnect_by_data(widget, self);
                     }),
                     this);
  window_->signal_destroy().connect([this] {
    for (auto* watch : {&titles_, &detail_watch_, &notice_, &sheets_, &error_, &access_, &drafts_, &apiStatus_})
      watch->reset();
    toolbar_.reset();
  });
}

bool MainWindow::placeNotice(Gtk::Widget& over, Gdk::Rectangle& place) const {
  const int width = over.get_width();
  const int height = over.get_height();
  int minimum = 0, natural = 0, ignored = 0;
  noticeHost_->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
  const int bannerWidth = std::max(minimum, std::min(natural, width));
  noticeHost_->measure(Gtk::Orientation::VERTICAL, bannerWidth, minimum, natural, ignored, ignored);
  const int bannerHeight = std::max(minimum, std::min(natural, height));
  int right = width;
  int bottom = height;
  graphene_rect_t panel;
  if (inspector_->is_drawable() &&
      gtk_widget_compute_bounds(GTK_WIDGET(inspector_->gobj()), GTK_WIDGET(over.gobj()), &panel)) {
    graphene_rect_t field;
    if (!adw_flap_get_folded(flap_))
      right = std::min(right, static_cast<int>(panel.origin.x));
    else if (gtk_widget_compute_bounds(GTK_WIDGET(inspector_->composer().gobj()), GTK_WIDGET(over.gobj()), &field) &&
             field.origin.x < width && field.origin.x + field.size.width > right - bannerWidth)
      bottom = std::min(bottom, static_cast<int>(field.origin.y));
  }
  // Nor over the message's files: a notice is often about one of them, and a click meant for a
  // file would land on it.
  graphene_rect_t files;
  if (pane_ && pane_->attachmentShelf().is_drawable() &&
      gtk_widget_compute_bounds(GTK_WIDGET(pane_->attachmentShelf().gobj()), GTK_WIDGET(over.gobj()), &files) &&
      files.origin.x < right && files.origin.x + files.size.width > right - bannerWidth && files.origin.y < bottom &&
      files.origin.y + files.size.height > bottom - bannerHeight)
    bottom = std::min(bottom, static_cast<int>(files.origin.y));
  place =
      Gdk::Rectangle(std::max(0, right - bannerWidth), std::max(0, bottom - bannerHeight), bannerWidth, bannerHeight);
  return true;
}

void MainWindow::setCompact(bool compact) {
  if (compact == compact_ && layoutPlaced_) return;
  compact_ = compact;
  layoutPlaced_ = true;
  const auto& groups = toolbar_->groups();
  // Get Mail leads the bar at the foot: a header bar at a phone's width holds Back, New Message,
  // the title, search and the window's own buttons, and no more.
  moveInto(*groups.getMail, compact ? *actionSlot_ : *groups.mail);
  Gtk::Box& selection = compact ? *actionSlot_ : *selectionSlot_;
  for (Gtk::Box* group : {groups.respond, groups.organize, groups.flag}) moveInto(*group, selection);
  moveInto(*groups.view, compact ? *actionSlot_ : *viewSlot_);
  // The header bar of a window as narrow as a phone keeps room for the title beside New Message,
  // Get Mail and search: the assistant's toggle goes to the foot too.
  moveInto(*groups.assistant, compact ? *actionSlot_ : *assistantSlot_);
  actionBar_->set_revealed(compact);
  const bool searching = search_->has_focus() || !search_->get_text().empty();
  moveInto(*search_, compact ? *searchBarSlot_ : *searchSlot_);
  searchBar_->set_visible(compact);
  searchToggle_->set_visible(compact);
  if (compact && searching) searchToggle_->set_active(true);
  if (!compact) searchToggle_->set_active(false);
  showFilledSlots();
}

void MainWindow::showFilledSlots() {
  // An empty slot would still take the header bar's spacing.
  for (Gtk::Box* slot : {selectionSlot_, viewSlot_, searchSlot_, assistantSlot_, sidebarMailSlot_, contentMailSlot_})
    slot->set_visible(slot->get_first_child() != nullptr);
}

void MainWindow::drawFolding() {
  const bool folded = leafletFolded(leaflet_);
  const bool onContent = adw_leaflet_get_visible_child(leaflet_) == GTK_WIDGET(contentPane_->gobj());
  const bool mailFolded = leafletFolded(mailLeaflet_);
  const bool onReader = adw_leaflet_get_visible_child(mailLeaflet_) == GTK_WIDGET(readingPane_->gobj());
  // Each header bar carries the window's buttons on the side where it meets the window's edge.
  adw_header_bar_set_show_end_title_buttons(sidebarHeader_, folded);
  adw_header_bar_set_show_start_title_buttons(contentHeader_, folded);
  back_->set_visible((folded && onContent) || (mailFolded && onReader));
  moveInto(*toolbar_->groups().mail, folded ? *contentMailSlot_ : *sidebarMailSlot_);
  showFilledSlots();
  // A message being read stays in sight when the list and the reading pane fold into one column.
  // (From an idle callback: the fold changes while the columns are being laid out.)
  if (mailFolded && !mailFolded_ && !onReader && model_->selectedMessageId.peek())
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired() || !leafletFolded(mailLeaflet_) || !model_->selectedMessageId.peek() ||
          !readingPane_->get_visible())
        return;
      adw_leaflet_set_visible_child(mailLeaflet_, GTK_WIDGET(readingPane_->gobj()));
    });
  mailFolded_ = mailFolded;
  // Side by side, a sideways drag is the divider's, not a swipe back to the list.
  if (adw_leaflet_get_can_navigate_back(mailLeaflet_) != mailFolded)
    adw_leaflet_set_can_navigate_back(mailLeaflet_, mailFolded);
  if (welcome_.body) {
    // A narrow window: the links and buttons stand one above the other, the margins are smaller.
    const auto orientation = folded ? Gtk::Orientation::VERTICAL : Gtk::Orientation::HORIZONTAL;
    welcome_.links->set_orientation(orientation);
    welcome_.buttons->set_orientation(orientation);
    welcome_.body->set_margin(folded ? 16 : 32);
  }
}

void MainWindow::showContent() {
  if (leafletFolded(leaflet_)) adw_leaflet_set_visible_child(leaflet_, GTK_WIDGET(contentPane_->gobj()));
}

void MainWindow::navigateBack() {
  if (leafletFolded(mailLeaflet_) && adw_leaflet_get_visible_child(mailLeaflet_) == GTK_WIDGET(readingPane_->gobj())) {
    adw_leaflet_set_visible_child(mailLeaflet_, GTK_WIDGET(listColumn_->gobj()));
    messageList_->list().grab_focus();
    return;
  }
  // Side by side the sidebar is in sight already; choosing it as the page would show it instead of
  // the content at the next fold.
  if (leafletFolded(leaflet_)) adw_leaflet_set_visible_child(leaflet_, GTK_WIDGET(sidebarPane_->gobj()));
  sidebar_->focusSelection();
}

void MainWindow::installKeys() {
  // The window's keys: F6 moves between the sidebar and the content (Shift+F6 back), F10 opens
  // the main menu, Escape closes a sheet that can be cancelled, and otherwise the banner (after
  // the focused field had its chance at the key).
  tableShortcuts(*window_, inMainWindow,
                 {{"main.next-pane", [this] { return cyclePanes(true); }},
                  {"main.previous-pane", [this] { return cyclePanes(false); }},
                  {"main.menu",
                   [this] {
                     if (sheetOpen_) return false;
                     if (leafletFolded(leaflet_))
                       adw_leaflet_set_visible_child(leaflet_, GTK_WIDGET(sidebarPane_->gobj()));
                     mainMenu_->setOpen(true);
                     return true;
                   }}},
                 Gtk::ShortcutScope::LOCAL);

  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::BUBBLE);
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType) {
        if (keyval != GDK_KEY_Escape) return false;
        if (sheetOpen_) {
          if (!sheetCancel_) return false;
          // From an idle callback: the focused widget is inside the sheet it closes.
          Glib::signal_idle().connect_once([cancel = sheetCancel_] { cancel(); });
          return true;
        }
        return banner_ && banner_->closeByKey();
      },
      false);
  window_->add_controller(keys);

  // Search: Control+F reaches the field, in a narrow window through its bar.
  auto searchAction = Gio::SimpleAction::create("search");
  searchAction->signal_activate().connect([this](const Glib::VariantBase&) { focusSearch(); });
  g_action_map_add_action(G_ACTION_MAP(window_->gobj()), G_ACTION(searchAction->gobj()));
}

bool MainWindow::cyclePanes(bool forward) {
  if (sheetOpen_) return false;
  Gtk::Widget* focus = window_->get_focus();
  const bool inSidebar = focus && (focus == sidebarPane_ || focus->is_ancestor(*sidebarPane_));
  // Two panes: from the sidebar to the content and back, whichever way.
  (void)forward;
  if (inSidebar) {
    if (leafletFolded(leaflet_)) adw_leaflet_set_visible_child(leaflet_, GTK_WIDGET(contentPane_->gobj()));
    if (leafletFolded(mailLeaflet_)) adw_leaflet_set_visible_child(mailLeaflet_, GTK_WIDGET(listColumn_->gobj()));
    messageList_->list().grab_focus();
  } else {
    if (leafletFolded(leaflet_)) adw_leaflet_set_visible_child(leaflet_, GTK_WIDGET(sidebarPane_->gobj()));
    sidebar_->focusSelection();
  }
  return true;
}

void MainWindow::focusSearch() {
  if (sheetOpen_) return;
  if (leafletFolded(leaflet_)) adw_leaflet_set_visible_child(leaflet_, GTK_WIDGET(contentPane_->gobj()));
  if (compact_) searchToggle_->set_active(true);
  search_->grab_focus();
}

void MainWindow::focusContent() {
  // After a sheet: the sidebar's selection, where the keyboard picks the mailbox to read.
  if (sheetOpen_ || !window_->get_visible()) return;
  if (leafletFolded(leaflet_) && adw_leaflet_get_visible_child(leaflet_) == GTK_WIDGET(contentPane_->gobj()))
    messageList_->list().grab_focus();
  else
    sidebar_->focusSelection();
}

void MainWindow::drawTitles() {
  const auto titles = windowTitles(*model_);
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
    AddressSources sources;
    if (operations_.compose) {
      sources.contactCards = operations_.compose->contactCards;
      sources.readContactsIfNeeded = operations_.compose->readContactsIfNeeded;
    }
    detail_->add(*Gtk::make_managed<CalendarScreen>(
                     model_,
                     [this](std::int64_t id) {
                       if (openMessageWindow) openMessageWindow(id);
                     },
                     std::move(sources)),
                 "calendar");
  }
  const std::string wanted = calendar ? "calendar" : "mail";
  if (detail_->get_visible_child_name().raw() != wanted) {
    // The keyboard does not stay in the layer that goes behind: it goes to the sidebar.
    Gtk::Widget* focus = window_->get_focus();
    const bool inLayer = focus && focus->is_ancestor(*detail_);
    detail_->set_visible_child(wanted);
    if (inLayer) sidebar_->focusSelection();
  }
  // In a narrow window a message chosen in the list is read in place of the list.
  const auto& shown = model_->selectedMessageId.get();
  if (shown != shownMessage_) {
    shownMessage_ = shown;
    if (shown && !calendar && adw_leaflet_get_folded(mailLeaflet_) && readingPane_->get_visible())
      adw_leaflet_set_visible_child(mailLeaflet_, GTK_WIDGET(readingPane_->gobj()));
  }
  const bool preview = AppModel::showPreviewPane(model_->settings());
  readingPane_->set_visible(preview);
  // The list alone takes the whole width; beside the reading pane, the width it was given.
  listColumn_->set_hexpand(!preview);
  inspector_->set_visible(model_->aiPanelShown.get());
  // Only a shown panel folds over the messages. Hidden, it has nothing to fold, and the flap folding
  // anyway as the window narrowed to a phone's width had the content stack drawn in a frame before
  // it was given its allocation (GTK warned of it).
  if (auto* flap = inspector_->get_parent(); flap && ADW_IS_FLAP(flap->gobj()))
    adw_flap_set_fold_policy(ADW_FLAP(flap->gobj()),
                             model_->aiPanelShown.get() ? ADW_FLAP_FOLD_POLICY_AUTO : ADW_FLAP_FOLD_POLICY_NEVER);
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
    Glib::signal_idle().connect_once([host = noticeHost_, old, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.lock()) host->remove(*old);
    });
  }
  if (!notice) return;
  const std::string id = notice->id;
  // The banner is GTK's and may outlive this window by a few turns of the main loop at quit (its
  // dismissal timer still running then).
  banner_ = Gtk::make_managed<NoticeBanner>(*notice, [this, id, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) closeNotice(id);
  });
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
  const bool screenshot = model_->environment().screenshotMode;
  if (showWelcomeArgument_)
    model_->showWelcome = true;
  else if (onlyDemo && !model_->settings().boolean("welcomeShown") && !screenshot)
    model_->showWelcome = true;
  // The welcome sheet offers adding accounts itself, and "Explore with Demo Mail" means the user
  // wants none now: the add-account sheet opens at the start only without the welcome.
  if (onlyDemo && !model_->showWelcome.peek()) model_->showAddAccount = true;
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
  const bool addFavorite = model_->showAddFavorite.get();
  // The add-favourite sheet is shown exactly while it is asked for: taken back elsewhere, it goes.
  if (favoriteSheetOpen_ && !addFavorite) {
    favoriteSheetOpen_ = false;
    closeSheet();
  }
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
    presentImageEditor();
  else if (model_->showAIPanel.get())
    presentAIConnections();
  else if (model_->showDuplicateCleaner.get())
    presentDuplicateCleaner();
  else if (addFavorite)
    presentAddFavorite();
}

void MainWindow::presentAddFavorite() {
  sheetOpen_ = true;
  favoriteSheetOpen_ = true;
  // Cancel, Add and Escape all end here; only Add changes the favourites, before it closes.
  auto close = [this] {
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired() || !favoriteSheetOpen_) return;
      favoriteSheetOpen_ = false;
      closeSheet();
      model_->showAddFavorite = false;
      if (sheets_) sheets_->run();
    });
  };
  auto* view = Gtk::make_managed<AddFavoriteSheet>(*model_, close);
  showSheet(*view, localized("Add Favourite Mailbox"), 420, close);
  view->initialFocus().grab_focus();
}

void MainWindow::presentDuplicateCleaner() {
  sheetOpen_ = true;
  // Done, Cancel and Escape close it alike: only the move button changes mail.
  auto close = [this] {
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired()) return;
      closeSheet();
      model_->showDuplicateCleaner = false;
      if (sheets_) sheets_->run();
    });
  };
  auto* view = Gtk::make_managed<DuplicateCleaner>(model_, close);
  showSheet(*view, localized("Duplicate Messages"), duplicateCleanerWidth, close);
  view->setNarrow(window_->get_width() < duplicateCleanerWidth + 40);
  view->defaultButton().grab_focus();
}

void MainWindow::presentWhatsNew() {
  sheetOpen_ = true;
  auto close = [this] {
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired()) return;
      model_->whatsNew = {};
      closeSheet();
      if (sheets_) sheets_->run();
    });
  };
  auto* view = Gtk::make_managed<WhatsNewView>(model_->whatsNew.peek(), close);
  showSheet(*view, localized("What’s New in Pelwyn"), 480, close);
  view->defaultButton().grab_focus();
}

void MainWindow::showSheet(Gtk::Widget& content, const std::string& title, int width, std::function<void()> cancel) {
  // A sheet lies over its window, which takes no input meanwhile (one sheet at a time), so the
  // keyboard stays inside the sheet. It is a part of the window, so that assistive technologies
  // find it inside the window. It is as wide as asked, or as the window where that is narrower.
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  card->add_css_class("sheet-card");
  card->append(content);
  setAccessibleLabel(*card, title);
  auto* clamp = adw_clamp_new();
  adw_clamp_set_maximum_size(ADW_CLAMP(clamp), width);
  adw_clamp_set_tightening_threshold(ADW_CLAMP(clamp), width);
  adw_clamp_set_child(ADW_CLAMP(clamp), GTK_WIDGET(card->gobj()));
  auto* holder = Glib::wrap(clamp);
  holder->set_valign(Gtk::Align::CENTER);
  holder->set_vexpand(true);
  holder->set_margin(12);
  sheetLayer_->append(*holder);
  sheetLayer_->set_visible(true);
  // A field made insensitive with the keyboard in it never hears that it lost the keyboard (its
  // focus controller no longer runs), so the keyboard leaves the window's body first; the sheet
  // takes it, and closing the sheet gives it back to the content.
  if (GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window_->gobj()));
      focus && gtk_widget_is_ancestor(focus, GTK_WIDGET(body_->gobj())))
    gtk_window_set_focus(window_->gobj(), nullptr);
  body_->set_sensitive(false);
  sheetCancel_ = std::move(cancel);
}

void MainWindow::closeSheet() {
  while (auto* child = sheetLayer_->get_first_child()) sheetLayer_->remove(*child);
  sheetLayer_->set_visible(false);
  body_->set_sensitive(true);
  sheetOpen_ = false;
  sheetCancel_ = nullptr;
  // The focused button went with the sheet: the keyboard comes back to the content, unless the
  // next sheet (opened meanwhile) took it.
  Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) focusContent();
  });
}

void MainWindow::presentSignIn(const quenvale::AccountIssue& issue) {
  if (sheetOpen_) return;
  sheetOpen_ = true;
  auto* view = Gtk::make_managed<ReauthenticateView>(model_, issue, [this] {
    // Closed from an idle callback: the pressed button is inside the sheet.
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired()) return;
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
  auto* icon = decorativeIcon("mail-unread-symbolic");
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
  // Nothing carries accounts or settings from another computer here: each keeps its own.
  for (const Row& r : {Row{"computer-symbolic", "Already use Pelwyn on another computer?",
                           "Add your accounts here too: this computer keeps its own accounts and settings."},
                       Row{"system-users-symbolic", "Add your accounts",
                           "One by one, or several at once: paste the addresses or take them from your own card in "
                           "the system address book."},
                       Row{"dialog-password-symbolic", "Gmail, iCloud and Yahoo use an app password",
                           // Outlook's own sign-in is promised only where the account list offers it.
                           AddAccountFlow(model_, false, {}).microsoftSignInOffered()
                               ? "Create it in your account’s security settings. Outlook and Microsoft 365 open "
                                 "their own sign-in window."
                               : "Create it in your account’s security settings."}}) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    auto* image = decorativeIcon(r.icon);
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
  // A short window (a phone's) scrolls the sheet's contents down to its buttons, inside the
  // card; the keyboard's focus scrolls them into sight too. Where there is room it is as tall as
  // its contents.
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroll->set_propagate_natural_height(true);
  scroll->set_child(*box);
  setAccessibleLabel(*scroll, localized("Welcome to Pelwyn"));
  showSheet(*scroll, localized("Welcome to Pelwyn"), 560);
  welcome_ = {box, links, buttons};
  drawFolding();
  one->grab_focus();

  auto finish = [this](std::optional<bool> addingSeveral) {
    model_->settings().set("welcomeShown", true);
    // Closed from an idle callback: the pressed button is inside the sheet.
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired()) return;
      welcome_ = {};
      closeSheet();
      model_->showWelcome = false;
      if (sheets_) sheets_->run();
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

Gtk::Widget* MainWindow::shownSheetContent() {
  // The sheet's holder (a clamp) holds its card, which holds the view.
  Gtk::Widget* holder = sheetLayer_->get_first_child();
  if (!holder || !ADW_IS_CLAMP(holder->gobj())) return nullptr;
  GtkWidget* card = adw_clamp_get_child(ADW_CLAMP(holder->gobj()));
  GtkWidget* content = card ? gtk_widget_get_first_child(card) : nullptr;
  return content ? Glib::wrap(content) : nullptr;
}

AddAccountView* MainWindow::shownAddAccount() { return dynamic_cast<AddAccountView*>(shownSheetContent()); }

AddCalendarView* MainWindow::shownAddCalendar() { return dynamic_cast<AddCalendarView*>(shownSheetContent()); }

void MainWindow::presentAddAccount() {
  sheetOpen_ = true;
  auto closed = [this] {
    // Closed from an idle callback: the pressed button is inside the sheet.
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired()) return;
      closeSheet();
      model_->showAddAccount = false;
      model_->addSeveralAccounts = false;
      if (sheets_) sheets_->run();
    });
  };
  AddAccountView::BulkViewFactory bulk = bulkAccountsView;
  if (!bulk)
    bulk = [](std::shared_ptr<AppModel> model, std::function<void()> onClose) -> Gtk::Widget* {
      return Gtk::make_managed<BulkAddAccountsView>(std::move(model), std::move(onClose));
    };
  auto* view = Gtk::make_managed<AddAccountView>(model_, model_->addSeveralAccounts.peek(), closed, std::move(bulk));
  showSheet(*view, localized("Add Account"), addAccountWidth, closed);
  view->setNarrow(window_->get_width() < addAccountWidth + 40);
  view->initialFocus().grab_focus();
}

void MainWindow::presentAddCalendar() {
  sheetOpen_ = true;
  // Done, Return, Escape, an add or the online accounts: the sheet closes once, whichever came first.
  auto closed = [this, once = std::make_shared<bool>(false)] {
    if (std::exchange(*once, true)) return;
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired()) return;
      closeSheet();
      if (model_->calendarModel) model_->calendarModel->showAddCalendar = false;
      if (sheets_) sheets_->run();
    });
  };
  auto* view = Gtk::make_managed<AddCalendarView>(model_, closed);
  showSheet(*view, localized("Add a Calendar Account"), addCalendarWidth, closed);
  view->setNarrow(window_->get_width() < addCalendarWidth + 40);
  view->defaultButton().grab_focus();
}

void MainWindow::presentImageEditor() {
  // The compose window's picture editor, over this window; what it writes stays in its own folder
  // (nothing here takes the result), and closing it in any way lets the field go.
  sheetOpen_ = true;
  imageEditor_ = std::make_unique<editor::ImageEditor>(
      model_->screenshotImage.peek()->url, editor::editedAttachmentsFolder(), [](const std::filesystem::path&) {});
  imageEditor_->closed = [this, alive = std::weak_ptr<bool>(alive_)] {
    Glib::signal_idle().connect_once([this, alive] {
      if (alive.expired()) return;
      imageEditor_.reset();
      sheetOpen_ = false;
      model_->screenshotImage = std::nullopt;
      if (sheets_) sheets_->run();
    });
  };
  imageEditor_->present(window_.get());
}

void MainWindow::presentAIConnections() {
  // The local API's settings and the connected AI applications, under a header with Done.
  sheetOpen_ = true;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  header->set_margin_start(20);
  header->set_margin_end(20);
  header->set_margin_top(20);
  auto* icon = decorativeIcon(std::string(iconName("sparkles")));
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

  // The AI & API page, as the settings window shows it.
  auto* page = Gtk::make_managed<APISettings>(model_);
  page->set_vexpand(true);
  box->append(*page);
  box->set_size_request(-1, 600);
  auto close = [this] {
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired()) return;
      apiStatus_.reset();
      closeSheet();
      model_->showAIPanel = false;
      if (sheets_) sheets_->run();
    });
  };
  showSheet(*box, localized("AI"), 660, close);
  done->grab_focus();
  done->signal_clicked().connect(close);
}

void MainWindow::presentPreferences() {
  if (!settings_) {
    SettingsHooks hooks;
    hooks.mailboxes = operations_.mailboxes;
    hooks.compose = operations_.compose;
    std::weak_ptr<bool> alive = alive_;
    hooks.addAccounts = [this, alive](bool several) {
      if (alive.expired()) return;
      model_->addSeveralAccounts = several;
      model_->showAddAccount = true;
    };
    hooks.signIn = [this, alive](const quenvale::AccountIssue& issue) {
      if (!alive.expired() && showReauth) showReauth(issue);
    };
    hooks.openAIConnections = [this, alive] {
      if (alive.expired()) return;
      model_->showAIPanel = true;
      if (sheets_) sheets_->run();
    };
    settings_ = std::make_unique<SettingsWindow>(window_.get(), model_, std::move(hooks));
    settings_->closed = [this, alive] {
      if (!alive.expired()) settings_.reset();
    };
  }
  settings_->present();
}

Gtk::Window* MainWindow::settingsWindow() { return settings_ ? &settings_->window() : nullptr; }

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
  Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    if (!model_->draftToReopen.peek()) return;
    openCompose(*model_->draftToReopen.peek());
    model_->draftToReopen = std::nullopt;
  });
}

void MainWindow::printMessage() {
  const auto message = model_->loadedMessage();
  if (!message || !printer_) return;
  printer_->print(*message, window_.get());
}

void MainWindow::presentFolderPrompt(const FolderPrompt& prompt) { prompts_->present(prompt); }

bool MainWindow::openStoredDraft(std::int64_t messageId, bool send, std::function<void()> finished) {
  // A stored draft opens in a compose window once its images and attachments are fetched; the
  // compose operations report what they cannot open. "Send" sends it once its window opened; a
  // window that edits it already is only brought forward, for "Send" too.
  // Where the draft is and whether a window edits it are read off the main thread; a draft
  // not in Drafts, or brought forward, only ends the opening.
  auto compose = operations_.compose;
  if (!compose) return false;
  auto model = model_;
  auto application = window_->get_application();
  model_->spawn([application, model, compose, messageId, send, finished]() -> asio::awaitable<void> {
    if (const auto location = co_await compose->draftLocation(messageId)) {
      if (!co_await compose->showDraftWindow(messageId, *location)) {
        if (auto draft = co_await compose->openDraft(messageId, *location)) {
          if (send) draft->sendsOnOpen = true;
          compose::openComposeWindow(application, model, compose, std::move(*draft));
        }
      }
    }
    if (finished) finished();
  });
  return true;
}

std::shared_ptr<MessageAssistant> MainWindow::messageAssistant() {
  if (messageAssistant_) return messageAssistant_;
  AssistantServices services;
  std::shared_ptr<Settings> settings = model_->environment().settings;
  services.engineSettings = [settings] {
    return ai::EngineSettings(*settings, quenvale::CredentialStore::aiProviders());
  };
  // The body through the sync engine's content service, taken when asked: the engine may come
  // after the window.
  std::weak_ptr<AppModel> weak = model_;
  services.loadBody = [weak](std::int64_t messageId) { return loadBodyThroughModel(weak, messageId); };
  messageAssistant_ = MessageAssistant::make(model_, std::move(services));
  return messageAssistant_;
}

void MainWindow::translate(const quenvale::Message& message, const std::string& language) {
  messageAssistant()->run(quenvale::MailAssistant::Translate{language}, message);
}

Gtk::Widget* MainWindow::assistantPanel(const quenvale::Message& message, bool enabled) {
  MessageAssistantView::Hooks hooks;
  hooks.openSettings = [this] { presentPreferences(); };
  hooks.openReply = [this](ComposeDraft draft) { openCompose(std::move(draft)); };
  return Gtk::make_managed<MessageAssistantView>(model_, messageAssistant(), message, std::move(hooks), enabled);
}

void MainWindow::openCompose(std::optional<ComposeDraft> draft) {
  ComposeDraft opened = draft ? std::move(*draft) : ComposeDraft{};
  if (opened.id.empty()) opened.id = compose::newComposeDraftId();
  compose::openComposeWindow(window_->get_application(), model_, operations_.compose, std::move(opened));
}

}  // namespace kestovar
