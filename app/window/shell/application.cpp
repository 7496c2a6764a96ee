#include "app/window/shell/application.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include "app/window/api_settings/api_settings.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/model/clock.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/intents/intents_bus.hpp"
#include "app/model/lists/mail_reminders.hpp"
#include "app/model/main_context.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/model/off_main.hpp"
#include "app/model/perf_log.hpp"
#include "app/model/start/launch_adapters.hpp"
#include "app/model/start/settings.hpp"
#include "app/model/start/status_item.hpp"
#include "app/window/add_account/oauth_browser.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/calendar_test_actions.hpp"
#include "app/window/compose/compose_rules.hpp"
#include "app/window/compose/compose_window.hpp"
#include "app/window/editor/spare_editor_page.hpp"
#include "app/window/main_window/main_window.hpp"
#include "app/window/main_window/whats_new_view.hpp"
#include "app/window/message_list/display_helpers.hpp"
#include "app/window/message_window/message_window.hpp"
#include "app/window/message_window/message_windows.hpp"
#include "app/window/reader/spare_message_page.hpp"
#include "app/window/shell/mail_commands.hpp"
#include "app/window/shell/mail_notifications.hpp"
#include "app/window/shell/store_seeders.hpp"
#include "app/window/widgets/interface_timings.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/calendars/system_calendar_store.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

namespace {

const auto processStart = std::chrono::steady_clock::now();

long long msSinceStart() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - processStart).count();
}

bool timingWanted() {
  const char* t = std::getenv("PELWYN_TIMING");
  return t && *t && std::strcmp(t, "0") != 0;
}

const char* styleSheet = R"css(
.notice-banner {
  background-color: @popover_bg_color;
  color: @popover_fg_color;
  border-radius: 18px;
  padding: 10px 12px;
  box-shadow: 0 6px 16px rgba(0, 0, 0, 0.12), 0 0 0 1px alpha(@borders, 0.6);
}
.notice-icon { min-width: 32px; min-height: 32px; border-radius: 16px; color: white; }
.notice-icon.success { background-image: linear-gradient(@success_bg_color, shade(@success_bg_color, 0.85)); }
.notice-icon.accent { background-image: linear-gradient(@accent_bg_color, shade(@accent_bg_color, 0.85)); }
.notice-icon.warning { background-image: linear-gradient(@warning_bg_color, shade(@warning_bg_color, 0.85)); }
.notice-icon.error { background-image: linear-gradient(@error_bg_color, shade(@error_bg_color, 0.85)); }
.sidebar-accent { color: @accent_color; }
row.sidebar-selected label { font-weight: 600; }
row.sidebar-header { min-height: 0; }
button.sidebar-disclosure { min-width: 16px; min-height: 16px; padding: 0; }
.sidebar-pane { background-color: @sidebar_bg_color; }
.account-issue { padding: 8px 12px; background-color: alpha(@warning_color, 0.12); }
.sheet-backdrop { background-color: rgba(0, 0, 0, 0.25); }
.compact-controls button { padding-left: 3px; padding-right: 3px; min-width: 16px; }
.sheet-card {
  background-color: @dialog_bg_color;
  color: @dialog_fg_color;
  border-radius: 12px;
  box-shadow: 0 8px 28px rgba(0, 0, 0, 0.3);
}
)css";

}  // namespace

/// The background pool, which can let its unfinished work go before it is destroyed.
class BackgroundPool final : public asio::thread_pool {
 public:
  using asio::thread_pool::thread_pool;
  /// Destroys the work still queued and ends the services' work (the services themselves stay
  /// until the pool goes). After stop() or join().
  void letGo() { shutdown(); }
};

bool PelwynApplication::takeShowWelcome(int& argc, char** argv) {
  bool found = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-ShowWelcome") == 0) {
      found = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  for (int i = kept; i < argc; ++i) argv[i] = nullptr;
  argc = kept;
  return found;
}

PelwynApplication::PelwynApplication(LaunchOptions options, std::vector<std::string> arguments, bool showWelcome)
    : options_(std::move(options)), arguments_(std::move(arguments)), showWelcome_(showWelcome) {
  app_ = Gtk::Application::create("com.brennacott.kestovar", Gio::Application::Flags::HANDLES_OPEN);
  app_->signal_startup().connect([this] { startup(); });
  app_->signal_activate().connect([this] { activate(); });
  // An OAuth provider's redirect comes back here: the desktop file registers the providers'
  // callback schemes, so the desktop starts us with the address and GApplication hands it to the
  // running instance. A mailto: link opens a compose window filled from it; files opened with
  // Pelwyn become the attachments of one new message.
  app_->signal_open().connect([this](const Gio::Application::type_vec_files& files, const Glib::ustring&) {
    activate();
    for (const auto& file : files) {
      const std::string uri = file->get_uri();
      if (auto draft = compose::draftFromMailto(uri)) {
        if (window_) window_->openCompose(std::move(*draft));
      } else if (file->has_uri_scheme("file") && !file->get_path().empty()) {
        if (operations_.compose) operations_.compose->attachFile(file->get_path());
      } else if (signIns_) {
        signIns_->deliver(uri);
      }
    }
  });
  app_->signal_shutdown().connect([this] { shutdown(); });
}

PelwynApplication::~PelwynApplication() = default;

int PelwynApplication::run(int argc, char** argv) {
  // The intents are on the session bus before the application asks for its name there: a call
  // that started Pelwyn through the bus's activation file finds them, and waits for the model.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    IntentsBus::Hooks hooks;
    hooks.showMainWindow = [this] { activate(); };
    hooks.showSearch = [this](const std::string& words) {
      if (model_) model_->searchText = words;
    };
    hooks.hold = [this] { app_->hold(); };
    hooks.release = [this] { app_->release(); };
    intentsBus_ = std::make_unique<IntentsBus>(bus, std::move(hooks));
    g_object_unref(bus);
  }
  // Started by the bus for a call (no window), Pelwyn stays a while after its last call: the
  // desktop's search asks several in a row.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--gapplication-service") app_->set_inactivity_timeout(10'000);
  return app_->run(argc, argv);
}

void PelwynApplication::startup() {
  adw_init();
  if (const char* scheme = std::getenv("PELWYN_COLOR_SCHEME")) {
    auto* manager = adw_style_manager_get_default();
    if (std::strcmp(scheme, "dark") == 0) adw_style_manager_set_color_scheme(manager, ADW_COLOR_SCHEME_FORCE_DARK);
    if (std::strcmp(scheme, "light") == 0) adw_style_manager_set_color_scheme(manager, ADW_COLOR_SCHEME_FORCE_LIGHT);
  }
  timings_ = std::make_unique<InterfaceTimings>(app_);
  auto css = Gtk::CssProvider::create();
  css->load_from_data(styleSheet);
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  nameAlertButtonsAsShown();
  keepTheInspectorOffTheKeys();

  main_ = std::make_unique<MainContext>(g_main_context_default());
  background_ = std::make_unique<BackgroundPool>(2);
  signIns_ = std::make_unique<BrowserSignIns>(*main_, openInBrowser, quenvale::HTTPSession());
  AppModel::Environment environment;
  environment.main = main_.get();
  clock_ = std::make_shared<SystemClock>(*main_);
  environment.clock = clock_;
  environment.settings =
      options_.screenshotMode ? Settings::inMemory() : std::make_shared<Settings>(Settings::defaultFile());
  // Every shown time follows one clock: the calendar's time format, whose "System setting" is
  // the desktop's clock (else the locale's).
  desktopClock_ = std::make_unique<DesktopClock>();
  auto followClock = [this, settings = environment.settings] {
    const TimeLocale shown = timeFormatLocale(calendarTimeFormatSetting(*settings), desktopClock_->hourCycle());
    setShownClock(shown.hourCycle ? std::optional(*shown.hourCycle == HourCycle::h23) : std::nullopt);
  };
  followClock();
  desktopClock_->changed().connect(followClock);
  calendarPreferencesChanged().connect(followClock);
  environment.background = background_->get_executor();
  environment.arguments = arguments_;
  // The store opens off the main thread; the rest of the start waits for it, holding the
  // application, and an activation meanwhile opens the window once the model is there.
  app_->hold();
  std::function<void(std::shared_ptr<AppModel>)> ready = [this](std::shared_ptr<AppModel> model) {
    model_ = std::move(model);
    startModel();
    app_->release();
    if (activationWaiting_) activate();
  };
  makeAppModelOffMain(options_, std::move(environment), windowStoreSeeders(), {}, std::move(ready));
  // The interface tests quit at any moment of the start, before the model and its commands too:
  // as the window's Quit once there is one, else at once (nothing can wait to be sent yet).
  if (std::getenv("PELWYN_UI_TEST")) {
    app_->add_action("test-quit", [this] {
      if (quitGuard_)
        quitGuard_->request();
      else
        app_->quit();
    });
  }
}

void PelwynApplication::startModel() {
  model_->registrar().onEveryChange(model_->smartCounts.id(), [this] { countsReady_ = true; });
  // The initialiser loads the accounts, counts and list, then starts the real services. The
  // notifications exist before it, since it installs the sync engine's new-mail handler.
  notifications_ = std::make_unique<MailNotifications>(app_, model_, [this] { activate(); });
  ProductionOptions production;
  production.db = model_->db();
  production.background = background_->get_executor();
  production.main = main_.get();
  production.crashReports = applicationCrashSettings();
  production.installCrashHandler = !options_.screenshotMode;
  LaunchServices services = productionLaunchServices(std::move(production));
  // The questions and panels of the operations belong to whichever main window is open then.
  auto parent = [this]() -> Gtk::Window* { return window_ ? &window_->window() : nullptr; };
  // The model's questions to the user (an AI app asking to connect) come over the main window,
  // which comes forward for them, opened when it was closed.
  auto front = [this]() -> Gtk::Window* {
    activate();
    return window_ ? &window_->window() : nullptr;
  };
  addWindowServices(services, *main_, parent, front);
  // The outside assistants' configurations, as the connection check reads and repairs them.
  services.connector = [settings = model_->environment().settings](const std::string& name) {
    return makeConnectorConfig(name, settings, systemConnectorPlatform());
  };
  services.postNewMail = [this](std::vector<quenvale::NewMailNotice> batch) {
    if (notifications_) notifications_->post(batch);
  };
  services.setConversationAlert = [this](ConversationAlert alert) {
    if (notifications_) notifications_->setConversationAlert(std::move(alert));
  };
  // Reminders have no scheduler on the desktop: the model announces them when they fall due
  // (at the start for those that fell due while Pelwyn was closed).
  if (auto reminders = model_->reminders) {
    std::weak_ptr<AppModel> weak = model_;
    reminders->announce = [this, weak](const MailReminder& reminder) {
      auto model = weak.lock();
      if (!model || !notifications_) return;
      // The message is read off the main thread; the notification is posted once it is read.
      model->spawn([this, weak, id = reminder.messageId]() -> asio::awaitable<void> {
        auto model = weak.lock();
        if (!model) co_return;
        std::function<std::optional<quenvale::Message>()> read = [db = model->db(), id] {
          try {
            return db->message(id);
          } catch (const std::exception&) {
            return std::optional<quenvale::Message>();
          }
        };
        const auto background = model->environment().background;
        model.reset();
        const auto message = co_await runOffMain<std::optional<quenvale::Message>>(background, std::move(read));
        if (!message || !notifications_) co_return;
        notifications_->postReminder(
            id, message->fromName && !message->fromName->empty() ? *message->fromName : message->fromAddress,
            message->subject);
      });
    };
    reminders->withdrawNotification = [this](const std::string& id) {
      if (notifications_) notifications_->withdraw(id);
    };
    // The interface tests see a reminder fall due within a second.
    if (std::getenv("PELWYN_UI_TEST")) model_->reminderRenewal = std::chrono::seconds(1);
  }
  model_->initialise(std::move(services));
  attachCalendar();
  // Making them also sends the messages that were waiting out their undo delay when the program
  // last ended, and offers back the text of compose windows that never closed.
  operations_ = makeWindowOperations(model_, *main_, parent);
  notifications_->setReply(
      [this](std::int64_t messageId) { openQuickReply(app_, model_, operations_.compose, messageId); });
  QuitGuard::Hooks quitting;
  quitting.hasPendingSends = [compose = operations_.compose] { return compose && !compose->pendingSends.empty(); };
  quitting.flushPendingSends = [compose = operations_.compose]() -> asio::awaitable<bool> {
    co_return co_await compose->flushPendingSends();
  };
  quitting.hasOpenDrafts = [compose = operations_.compose] { return compose && !compose->openDrafts.windows.empty(); };
  quitting.saveDrafts = [compose = operations_.compose]() -> asio::awaitable<bool> {
    co_return co_await compose->openDrafts.saveAll();
  };
  quitting.releaseDrafts = [compose = operations_.compose]() -> asio::awaitable<void> {
    co_await compose->openDrafts.finishQuit();
  };
  quitting.filesWaiting = [compose = operations_.compose] {
    return compose && (!compose->filesToAttach.empty() || !compose->attachmentWindowsOpening.empty());
  };
  quitting.openWaitingFiles = [compose = operations_.compose] {
    if (compose) compose->flushFilesToAttach();
  };
  quitting.quit = [this] { app_->quit(); };
  quitGuard_ = std::make_unique<QuitGuard>(*model_, std::move(quitting));
  commands_ = std::make_unique<MailCommands>(app_, model_, [this]() -> MainWindow& {
    activate();
    return *window_;
  });
  installActions();
  startStatusItem();
  startIntents(front);
  if (timingWanted()) std::fprintf(stderr, "pelwyn: model ready after %lld ms\n", msSinceStart());
}

namespace {

// Invitation mail leaves through the model's send path, while the model is there.
asio::awaitable<void> sendThroughModel(std::weak_ptr<AppModel> owner, quenvale::OutgoingMessage message) {
  auto model = owner.lock();
  if (!model) throw std::runtime_error("The application is quitting.");
  co_await model->performSend(std::move(message));
}

}  // namespace

void PelwynApplication::attachCalendar() {
  // Opening the calendar store may wait for the desktop's calendar service to start: it is
  // opened off the main thread, and the model's calendar side is attached over it once it is
  // there (the local calendar store where the desktop has no calendar service).
  std::weak_ptr<AppModel> weak = model_;
  MainContext* main = main_.get();
  asio::post(background_->get_executor(), [this, weak, main] {
    quenvale::SystemCalendarStore::shared();
    main->post([this, weak] {
      auto model = weak.lock();
      if (!model || model->calendarModel) return;
      CalendarModel::Services services;
      services.calendar = sharedCalendarStore();
      if (auto accounts = std::dynamic_pointer_cast<CalDAVAccounts>(model->calDAV()))
        services.calDAV = accounts->service();
      services.send = [weak](quenvale::OutgoingMessage message) { return sendThroughModel(weak, std::move(message)); };
      auto calendar = CalendarModel::attach(model, std::move(services));
      calendar->reloadVisibleEvents();
      if (window_) window_->calendarAttached();
    });
  });
}

// The panel's status item, where the desktop shows such items, while the setting allows it:
// switched off in the settings it goes at once, and switched on it comes back.
void PelwynApplication::startStatusItem() {
  followStatusItemSetting();
  model_->registrar().onEveryChange(model_->smartCounts.id(), [this] { showStatusItem(); });
  model_->registrar().onEveryChange(model_->pendingChanges.id(), [this] { showStatusItem(); });
  // The store tells on its writer's thread; the item is made and dropped on the main thread
  // (GLib's own idle source: adding one is safe from any thread).
  struct Told {
    PelwynApplication* application;
    std::weak_ptr<bool> alive;
  };
  std::weak_ptr<bool> alive = statusAlive_;
  statusSetting_ = model_->settings().observe([this, alive](const std::string& key) {
    if (key != "showMenuBarItem") return;
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer data) -> gboolean {
          auto* told = static_cast<Told*>(data);
          if (auto held = told->alive.lock(); held && *held) told->application->followStatusItemSetting();
          return G_SOURCE_REMOVE;
        },
        new Told{this, alive}, +[](gpointer data) { delete static_cast<Told*>(data); });
  });
}

void PelwynApplication::followStatusItemSetting() {
  if (!model_->boolSetting("showMenuBarItem")) {
    statusItem_.reset();
    return;
  }
  if (statusItem_) return;
  StatusItem::Actions actions;
  actions.open = [this] { activate(); };
  actions.getMail = [this] { model_->getMail(); };
  // New Message brings its compose window forward and nothing else: a main window closed stays
  // closed, one behind others stays there.
  actions.newMessage = [this] {
    if (!model_ || !operations_.compose) return;
    ComposeDraft draft;
    draft.id = compose::newComposeDraftId();
    compose::openComposeWindow(app_, model_, operations_.compose, std::move(draft));
  };
  actions.quit = [this] { quitGuard_->request(); };
  statusItem_ =
      std::make_unique<StatusItem>(g_application_get_dbus_connection(G_APPLICATION(app_->gobj())), std::move(actions));
  showStatusItem();
}

void PelwynApplication::showStatusItem() {
  if (!statusItem_) return;
  const auto summary = unreadSummary(allInboxesUnread(model_->smartCounts.peek()), model_->pendingChanges.peek());
  statusItem_->show(summary, summary.badge ? "mail-unread-symbolic" : "com.brennacott.kestovar-symbolic");
}

// The intents other programs and the desktop's shortcuts and search run. Their questions come
// over the main window, which comes forward for them.
void PelwynApplication::startIntents(std::function<Gtk::Window*()> front) {
  MailIntents::Services services;
  services.messages = model_->messageOps;
  services.compose = operations_.compose;
  services.prompts = std::make_shared<WindowPrompts>(*main_, front);
  if (auto actions = model_->mailActions) {
    std::weak_ptr<MailActions> weak = actions;
    services.loadBody = [weak](std::int64_t messageId) -> asio::awaitable<void> {
      auto held = weak.lock();
      if (!held || !held->content()) co_return;
      auto content = held->content();
      co_await content->loadBody(messageId);
    };
  }
  intents_ = MailIntents::make(model_, std::move(services));
  // The simple one as an action of the application too (org.gtk.Actions).
  std::weak_ptr<MailIntents> weak = intents_;
  app_->add_action_with_parameter("open-email", Glib::VARIANT_TYPE_INT64, [this, weak](const Glib::VariantBase& v) {
    const auto id = Glib::VariantBase::cast_dynamic<Glib::Variant<gint64>>(v).get();
    if (id <= 0) return;
    activate();
    if (auto held = weak.lock()) held->open(id);
  });
  if (intentsBus_) intentsBus_->ready(intents_, main_->executor());
}

void PelwynApplication::installActions() {
  // The application's commands are the windows' own (MailCommands' group): the application's
  // actions are on the session bus, and only the notifications' and the tests' are there.
  const auto commands = commands_->commandGroup();
  commands->add_action("quit", [this] { quitGuard_->request(); });
  commands->add_action("add-account", [this] {
    activate();
    model_->showAddAccount = true;
  });
  // The AI & API page as a sheet of the main window (the AI panel opens it here).
  commands->add_action("ai-settings", [this] {
    activate();
    model_->showAIPanel = true;
  });
  commands->add_action("about", [this] {
    activate();
    auto* about = adw_about_window_new();
    gtk_window_set_transient_for(GTK_WINDOW(about), window_->window().gobj());
    adw_about_window_set_application_name(ADW_ABOUT_WINDOW(about), "Pelwyn");
    adw_about_window_set_application_icon(ADW_ABOUT_WINDOW(about), "com.brennacott.kestovar");
    adw_about_window_set_version(ADW_ABOUT_WINDOW(about), applicationVersionText().c_str());
    adw_about_window_set_developer_name(ADW_ABOUT_WINDOW(about), "Brennacott");
    gtk_window_present(GTK_WINDOW(about));
  });
  commands->add_action("whats-new", [this] {
    activate();
    window_->showWhatsNew(WhatsNew::newest(installedReleaseNotes()));
  });
  // The interface tests post a notice with an Undo button through this action.
  if (std::getenv("PELWYN_UI_TEST")) {
    // The tests run the windows' commands from outside, by name, with the parameter (if any) the
    // array holds.
    app_->add_action_with_parameter(
        "test-command", Glib::VariantType("(sav)"), [commands](const Glib::VariantBase& value) {
          const gchar* name = nullptr;
          GVariant* parameters = nullptr;
          g_variant_get(const_cast<GVariant*>(value.gobj()), "(&s@av)", &name, &parameters);
          if (g_variant_n_children(parameters) == 0) {
            commands->activate_action(name);
          } else {
            GVariant* boxed = g_variant_get_child_value(parameters, 0);
            commands->activate_action(name, Glib::VariantBase(g_variant_get_variant(boxed)));
            g_variant_unref(boxed);
          }
          g_variant_unref(parameters);
        });
    app_->add_action("test-notice", [this] {
      std::weak_ptr<AppModel> weak = model_;
      Notice notice = Notice::make(Notice::Kind::info, "Message archived");
      notice.actionTitle = "Undo";
      notice.action = [weak] {
        if (auto model = weak.lock()) model->notice = Notice::make(Notice::Kind::success, "Archive undone");
      };
      notice.secondaryTitle = "Show Archive";
      notice.secondaryAction = [] {};
      model_->notice = std::move(notice);
    });
    // Posts the notifications of new mail for N messages of the list shown, unread ones first.
    app_->add_action_with_parameter("test-new-mail", Glib::VARIANT_TYPE_INT32, [this](const Glib::VariantBase& count) {
      const auto wanted = static_cast<std::size_t>(Glib::VariantBase::cast_dynamic<Glib::Variant<gint32>>(count).get());
      std::vector<quenvale::NewMailNotice> batch;
      for (bool seen : {false, true}) {
        for (const auto& row : model_->messages.peek()) {
          if (row.isSeen == seen && batch.size() < wanted)
            batch.push_back({row.messageId, "Demo", row.senderDisplayName(), row.subject});
        }
      }
      notifications_->post(batch);
    });
    // And save the main window as it is now into the file named (the suite's scene pictures).
    app_->add_action_with_parameter(
        "test-screenshot", Glib::VARIANT_TYPE_STRING, [this](const Glib::VariantBase& file) {
          const auto path = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(file).get();
          if (window_) saveWhenDrawn(window_->window(), path);
        });
    // The same for the settings window while it is open (its pages' pictures).
    app_->add_action_with_parameter(
        "test-settings-screenshot", Glib::VARIANT_TYPE_STRING, [this](const Glib::VariantBase& file) {
          const auto path = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(file).get();
          auto* settings = window_ ? window_->settingsWindow() : nullptr;
          if (settings)
            saveWhenDrawn(*settings, path);
          else
            std::fprintf(stderr, "pelwyn: could not save %s\n", path.c_str());
        });
    // Resizes the main window as a user dragging its edge would (the display has no window
    // manager to do it). A user goes on dragging until the window has the size: a window asked
    // for less than its minimum width stops there, and its minimum may only fall once it is that
    // narrow (its columns fold). So it is asked again at each frame until it has the size, or
    // another size is asked for, or it has not changed for a good many frames.
    app_->add_action_with_parameter(
        "test-window-size", Glib::VariantType("(ii)"), [this](const Glib::VariantBase& size) {
          const auto [width, height] =
              Glib::VariantBase::cast_dynamic<Glib::Variant<std::tuple<gint32, gint32>>>(size).get();
          if (window_) resizeAsDragged(window_->window(), width, height);
        });
    // The same for another of the application's windows, found by its title.
    app_->add_action_with_parameter(
        "test-titled-window-size", Glib::VariantType("(sii)"), [this](const Glib::VariantBase& value) {
          const auto [title, width, height] =
              Glib::VariantBase::cast_dynamic<Glib::Variant<std::tuple<Glib::ustring, gint32, gint32>>>(value).get();
          if (auto* window = titledWindow(title))
            resizeAsDragged(*window, width, height);
          else
            std::fprintf(stderr, "pelwyn: no window titled %s\n", title.c_str());
        });
    // And its picture, as the main window's above.
    app_->add_action_with_parameter(
        "test-titled-window-screenshot", Glib::VariantType("(ss)"), [this](const Glib::VariantBase& value) {
          const auto [title, path] =
              Glib::VariantBase::cast_dynamic<Glib::Variant<std::tuple<Glib::ustring, Glib::ustring>>>(value).get();
          if (auto* window = titledWindow(title))
            saveWhenDrawn(*window, path);
          else
            std::fprintf(stderr, "pelwyn: no window titled %s\n", title.c_str());
        });
    // Writes what holds each shown window's minimum width into the file named: the widgets whose
    // minimum is at least 300, each with its type, its accessible name or text and its minimum and
    // natural widths, indented by depth (a scenario says so when a window stays too wide).
    app_->add_action_with_parameter(
        "test-minimum-widths", Glib::VARIANT_TYPE_STRING, [](const Glib::VariantBase& file) {
          const auto path = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(file).get();
          std::string text;
          std::function<void(GtkWidget*, int)> walk = [&](GtkWidget* widget, int depth) {
            if (!gtk_widget_get_mapped(widget)) return;
            int minimum = 0, natural = 0;
            gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
            if (minimum < 300) return;
            std::string name;
            if (GTK_IS_LABEL(widget)) name = gtk_label_get_text(GTK_LABEL(widget));
            if (GTK_IS_WINDOW(widget) && gtk_window_get_title(GTK_WINDOW(widget)))
              name = gtk_window_get_title(GTK_WINDOW(widget));
            text += std::string(static_cast<std::size_t>(depth) * 2, ' ') + G_OBJECT_TYPE_NAME(widget) + " ." +
                    gtk_widget_get_css_name(widget) + " \"" + name + "\" " + std::to_string(minimum) + " " +
                    std::to_string(natural) + "\n";
            for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
                 child = gtk_widget_get_next_sibling(child))
              walk(child, depth + 1);
          };
          GListModel* toplevels = gtk_window_get_toplevels();
          for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
            auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
            walk(window, 0);
            g_object_unref(window);
          }
          Glib::file_set_contents(path, text);
        });
    // Writes the controls of every shown window that a user cannot reach whole, one a line, into
    // the file named: a button, a field or a switch that lies past the window's left or right
    // edge (a narrow window cuts it), or past its top or bottom edge outside anything that scrolls
    // down (a short window cuts it), and a button whose name is shortened with an ellipsis.
    app_->add_action_with_parameter("test-cut-controls", Glib::VARIANT_TYPE_STRING, [](const Glib::VariantBase& file) {
      const auto path = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(file).get();
      std::string text;
      auto isControl = [](GtkWidget* widget) {
        return GTK_IS_BUTTON(widget) || GTK_IS_MENU_BUTTON(widget) || GTK_IS_ENTRY(widget) ||
               GTK_IS_TEXT_VIEW(widget) || GTK_IS_SWITCH(widget) || GTK_IS_DROP_DOWN(widget) ||
               GTK_IS_SPIN_BUTTON(widget) || GTK_IS_SCALE(widget) || GTK_IS_SEARCH_ENTRY(widget) ||
               GTK_IS_PASSWORD_ENTRY(widget);
      };
      auto nameOf = [](GtkWidget* widget) -> std::string {
        if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)))
          return gtk_button_get_label(GTK_BUTTON(widget));
        if (GTK_IS_MENU_BUTTON(widget) && gtk_menu_button_get_label(GTK_MENU_BUTTON(widget)))
          return gtk_menu_button_get_label(GTK_MENU_BUTTON(widget));
        if (auto* tip = gtk_widget_get_tooltip_text(widget)) return tip;
        std::function<const char*(GtkWidget*)> firstText = [&](GtkWidget* under) -> const char* {
          for (GtkWidget* child = gtk_widget_get_first_child(under); child;
               child = gtk_widget_get_next_sibling(child)) {
            if (GTK_IS_LABEL(child)) return gtk_label_get_text(GTK_LABEL(child));
            if (const char* text = firstText(child)) return text;
          }
          return nullptr;
        };
        if (const char* text = firstText(widget)) return text;
        return G_OBJECT_TYPE_NAME(widget);
      };
      std::function<void(GtkWidget*, GtkWidget*, GtkWidget*, bool)> walk = [&](GtkWidget* widget, GtkWidget* window,
                                                                               GtkWidget* button, bool scrollsDown) {
        if (!gtk_widget_get_mapped(widget)) return;
        // A popover is a surface of its own, placed on the screen by the toolkit: its controls
        // are measured against its own edges.
        if (GTK_IS_POPOVER(widget)) {
          window = widget;
          scrollsDown = false;
        }
        // A row that scrolls only sideways is reached whole by scrolling it (and by Tab, which scrolls
        // the control it reaches into view): its content is not cut by the window's edge. The
        // scroller itself still is.
        if (GTK_IS_VIEWPORT(widget) || GTK_IS_SCROLLED_WINDOW(gtk_widget_get_parent(widget))) {
          GtkPolicyType sideways = GTK_POLICY_NEVER, down = GTK_POLICY_AUTOMATIC;
          if (auto* scroller = gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW))
            gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(scroller), &sideways, &down);
          if (sideways != GTK_POLICY_NEVER && down == GTK_POLICY_NEVER) return;
          // What scrolls down is reached by scrolling it: only the scroller is held to the
          // window's top and bottom.
          if (down != GTK_POLICY_NEVER) scrollsDown = true;
        }
        // (A sheet's card too: a card wider than the window loses its edge and its margin.)
        if (isControl(widget) || gtk_widget_has_css_class(widget, "sheet-card")) {
          graphene_rect_t bounds;
          const int width = gtk_widget_get_width(window);
          const int height = gtk_widget_get_height(window);
          if (gtk_widget_compute_bounds(widget, window, &bounds) && bounds.size.width > 0) {
            if (bounds.origin.x < -0.5f || bounds.origin.x + bounds.size.width > width + 0.5f)
              text += "past the edge: " + nameOf(widget) + " (" + G_OBJECT_TYPE_NAME(widget) + ") at " +
                      std::to_string(static_cast<int>(bounds.origin.x)) + ".." +
                      std::to_string(static_cast<int>(bounds.origin.x + bounds.size.width)) + " of " +
                      std::to_string(width) + "\n";
            if (!scrollsDown && bounds.size.height > 0 &&
                (bounds.origin.y < -0.5f || bounds.origin.y + bounds.size.height > height + 0.5f))
              text += std::string(bounds.origin.y < -0.5f ? "past the top: " : "past the bottom: ") + nameOf(widget) +
                      " (" + G_OBJECT_TYPE_NAME(widget) + ") at " + std::to_string(static_cast<int>(bounds.origin.y)) +
                      ".." + std::to_string(static_cast<int>(bounds.origin.y + bounds.size.height)) + " of " +
                      std::to_string(height) + "\n";
          }
          if (GTK_IS_BUTTON(widget)) button = widget;
        }
        // (A menu's chosen value, a sender's address, shortens as the window narrows: its list
        // shows it whole. A button's own name does not.)
        if (button && GTK_IS_LABEL(widget) && !gtk_widget_get_ancestor(widget, GTK_TYPE_DROP_DOWN) &&
            pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(widget))))
          text += std::string("shortened: ") + gtk_label_get_text(GTK_LABEL(widget)) + "\n";
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
          walk(child, window, button, scrollsDown);
      };
      GListModel* toplevels = gtk_window_get_toplevels();
      for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
        walk(window, window, nullptr, false);
        g_object_unref(window);
      }
      Glib::file_set_contents(path, text);
    });
    // Writes the text of every label shown cut off with an ellipsis, in every window and its
    // popovers, one a line, into the file named (nothing fits that a test expects whole).
    app_->add_action_with_parameter("test-cut-texts", Glib::VARIANT_TYPE_STRING, [](const Glib::VariantBase& file) {
      const auto path = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(file).get();
      std::string cut;
      std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        if (!gtk_widget_get_mapped(widget)) return;
        if (GTK_IS_LABEL(widget) && pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(widget))))
          cut += std::string(gtk_label_get_text(GTK_LABEL(widget))) + "\n";
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
          walk(child);
      };
      GListModel* toplevels = gtk_window_get_toplevels();
      for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
        walk(window);
        g_object_unref(window);
      }
      Glib::file_set_contents(path, cut);
    });
    // Selects the first listed message, as a click in the message list will.
    // Asks for the sign-in that grants the calendars of a Microsoft account (none is signed in).
    app_->add_action("test-calendar-access", [this] {
      if (!model_->calendarModel) return;
      quenvale::Account account;
      account.email = "ana@example.org";
      account.provider = quenvale::MailProvider::outlook;
      account.authType = quenvale::AuthType::oauth2;
      model_->calendarModel->calendarAccessAccount = account;
    });
    installCalendarTestActions(app_, model_);
    // Sets a reminder for the selected message that falls due in the seconds given.
    app_->add_action_with_parameter("test-remind", Glib::VARIANT_TYPE_INT32, [this](const Glib::VariantBase& value) {
      const auto seconds = Glib::VariantBase::cast_dynamic<Glib::Variant<gint32>>(value).get();
      const auto selected = model_->selectedMessageId.peek();
      const auto row = selected ? model_->summary(*selected) : std::nullopt;
      if (row && model_->reminders)
        model_->reminders->schedule(*row, model_->clock().now() + std::chrono::seconds(seconds));
    });
    app_->add_action("test-select-first", [this] {
      const auto& rows = model_->messages.peek();
      if (rows.empty()) return;
      model_->selectedMessageIds = std::set<std::int64_t>{rows.front().id};
      model_->selectedMessageId = rows.front().id;
    });
    // Selects the first listed message with this subject, as a click in the message list will.
    app_->add_action_with_parameter(
        "test-select-subject", Glib::VARIANT_TYPE_STRING, [this](const Glib::VariantBase& v) {
          const auto subject = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(v).get().raw();
          for (const auto& row : model_->messages.peek()) {
            if (row.subject != subject) continue;
            model_->selectedMessageIds = std::set<std::int64_t>{row.id};
            model_->selectedMessageId = row.id;
            return;
          }
        });
    // Takes back the request for the add-favourite sheet, as another part of the program would.
    app_->add_action("test-dismiss-add-favorite", [this] { model_->showAddFavorite = false; });
  }
}

Gtk::Window* PelwynApplication::titledWindow(const Glib::ustring& title) {
  for (auto* window : app_->get_windows())
    if (window && window->get_visible() && window->get_title() == title) return window;
  return nullptr;
}

void PelwynApplication::resizeAsDragged(Gtk::Window& window, int width, int height) {
  window.set_default_size(width, height);
  const unsigned request = ++windowSizeRequest_;
  // The window goes with its tick callback: the callback never outlives it.
  window.add_tick_callback([this, &window, width, height, request, still = 0,
                            last = std::pair{-1, -1}](const Glib::RefPtr<Gdk::FrameClock>&) mutable {
    if (request != windowSizeRequest_) return false;
    const std::pair now{window.get_width(), window.get_height()};
    if (now == std::pair{width, height}) return false;
    still = now == last ? still + 1 : 0;
    last = now;
    if (still > 240) {
      std::fprintf(stderr, "pelwyn: the window stays %dx%d, asked for %dx%d\n", now.first, now.second, width, height);
      return false;
    }
    window.set_default_size(width, height);
    window.queue_resize();
    return true;
  });
}

// The windows' lifetimes, one rule for all of them:
// - Every window, page and sheet has one owner. The main window is this object's (window_); a
//   message or compose window owns itself and goes once its toolkit window is destroyed; a sheet
//   or alert made with Gtk::make_managed belongs to the toolkit and goes with its toolkit window
//   (closed, destroyed with its parent, or at the quit); a web page belongs to the view that shows
//   it, and a page made ahead of need to its spare slot until a window takes it.
// - Every callback into a window or page (a GLib async result, an idle or timeout source, a
//   signal handler on a longer-lived object, a model observer, an action group, a shortcut's
//   target) is disconnected or cancelled when its owner goes (a connection, Watch or controller
//   the owner holds; a slot bound to the widget itself with sigc::mem_fun), or holds a weak
//   reference (alive_, self_) that it checks before it touches the owner.
// - Keyboard commands act on what the focused window shows now, never on a closed window's.
// The quit (shutdown) destroys every window first and then runs the main loop while the model
// goes: a callback that breaks the rule runs on freed memory there.
void PelwynApplication::activate() {
  if (!model_) {
    activationWaiting_ = true;
    return;
  }
  activationWaiting_ = false;
  if (!window_) {
    window_ = std::make_unique<MainWindow>(app_, model_, operations_);
    window_->setShowWelcomeArgument(showWelcome_);
    window_->openMessageWindow = [this](std::int64_t messageId) {
      MessageWindowHooks hooks;
      hooks.openCompose = [this](ComposeDraft draft) {
        if (window_) window_->openCompose(std::move(draft));
      };
      hooks.messageAssistant = [this](const quenvale::Message& message, bool enabled) -> Gtk::Widget* {
        return window_ ? window_->assistantPanel(message, enabled) : nullptr;
      };
      hooks.translate = [this](const quenvale::Message& message, const std::string& language) {
        if (window_) window_->translate(message, language);
      };
      hooks.openStoredDraft = [this](std::int64_t messageId, bool send, std::function<void()> finished) {
        return window_ && window_->openStoredDraft(messageId, send, std::move(finished));
      };
      hooks.mailboxes = operations_.mailboxes;
      openMessageWindowFor(app_, model_, *commands_, messageId, std::move(hooks));
    };
    commands_->attach(*window_);
    watchFirstFrame();
    // Closing the main window ends it (the application keeps running while other windows or the
    // status item hold it); a later activation makes a new one.
    window_->window().signal_destroy().connect([this] { mainWindowClosed(); });
  }
  window_->present();
}

void PelwynApplication::mainWindowClosed() {
  // The window's frame clock went with it, and its handler too.
  paintHandler_ = 0;
  commands_->detach();
  // The window object goes once the toolkit is done with the widgets; nothing reaches it meanwhile.
  closedWindow_ = std::move(window_);
  Glib::signal_idle().connect_once([this] { closedWindow_.reset(); });
}

void PelwynApplication::shutdown() {
  const auto quitStarted = std::chrono::steady_clock::now();
  if (paintHandler_ && window_) {
    if (auto* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_->window().gobj())))
      g_signal_handler_disconnect(clock, paintHandler_);
  }
  closedWindow_.reset();
  intentsBus_.reset();
  intents_.reset();
  *statusAlive_ = false;
  statusSetting_.reset();
  statusItem_.reset();
  timings_.reset();
  quitGuard_.reset();
  notifications_.reset();
  // 1. The windows. The main window goes with its object (the application would keep its toolkit
  // window, and its widgets' hold on the model, past the quit; its close handler moves the object
  // aside, and it goes at once), and the sheets and settings it owns with it. Then every other
  // toplevel: message and compose windows own themselves and go once their toolkit window is
  // destroyed, the sheets the toolkit owns go with theirs.
  if (window_) {
    gtk_window_destroy(window_->window().gobj());
    closedWindow_.reset();
  }
  commands_.reset();
  window_.reset();
  destroyToplevels();
  // 2. The pages made ahead of need, and what the windows left to run: the deferred deletes of the
  // windows that own themselves run now, and what was bound to a window went with it.
  reader::dropSpareMessagePage();
  editor::dropSpareEditorPage();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // A sign-in still waiting in the browser ends as cancelled; its thread is joined here.
  signIns_.reset();
  operations_ = {};
  stopLocalAPI();
  // 3. The model. The services' strands belong to the pool: the model, and the main-thread tasks
  // that still hold it, go before the pool does; what the pool still holds goes with its work,
  // and the main thread's queue is dropped before the pool's services go (endBackgroundWork).
  std::weak_ptr<AppModel> weak = model_;
  model_.reset();
  const auto started = std::chrono::steady_clock::now();
  while (!weak.expired() && std::chrono::steady_clock::now() - started < modelLetGoLimit) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!weak.expired()) g_usleep(10000);
  }
  endBackgroundWork();
  // 4. The store closed with the model's destructor, unless something still holds the model:
  // that is a fault, said so (the quit tests look for it).
  if (!weak.expired()) std::fprintf(stderr, "pelwyn: the application model is still held after the quit\n");
  clock_.reset();
  main_.reset();
  if (timingWanted())
    std::fprintf(stderr, "pelwyn: quit took %lld ms\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - quitStarted)
                                            .count()));
}

void PelwynApplication::destroyToplevels() {
  // The list holds its windows while they go: destroying one may destroy others with it.
  GList* toplevels = gtk_window_list_toplevels();
  g_list_foreach(
      toplevels, +[](gpointer window, gpointer) { g_object_ref(window); }, nullptr);
  for (GList* item = toplevels; item; item = item->next) gtk_window_destroy(GTK_WINDOW(item->data));
  g_list_free_full(toplevels, g_object_unref);
}

void PelwynApplication::stopLocalAPI() {
  auto server = model_ ? model_->apiServer.peek() : nullptr;
  if (!server) return;
  // Its listener and its clients' connections close first: a request still coming in would keep
  // the connections' thread, and the store the server holds, past the quit.
  auto stopped = std::make_shared<bool>(false);
  model_->spawn([server, stopped]() -> asio::awaitable<void> {
    try {
      co_await server->stop();
    } catch (const std::exception&) {
    }
    *stopped = true;
  });
  const auto started = std::chrono::steady_clock::now();
  while (!*stopped && std::chrono::steady_clock::now() - started < apiStopLimit) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!*stopped) g_usleep(5000);
  }
}

void PelwynApplication::endBackgroundWork() {
  if (!background_) return;
  // The pool's queued work ends on its own in a moment; what waits on a peer (an IDLE connection,
  // an API client's unfinished request, a timer of either) would keep it for ever. Past the
  // limit the pool stops: its threads leave, and the work still waiting is let go with the pool,
  // which ends its connections.
  std::promise<void> joined;
  auto done = joined.get_future();
  std::thread waiter([pool = background_.get(), &joined] {
    pool->join();
    joined.set_value();
  });
  if (done.wait_for(backgroundDrainLimit) != std::future_status::ready) {
    if (timingWanted()) std::fprintf(stderr, "pelwyn: background work stopped at the quit\n");
    background_->stop();
  }
  waiter.join();
  // Every timer of the clock goes now: a sleeping task (the older-mail pass between batches)
  // holds the mail server's strands of the pool, and its frame is posted to the main thread as
  // its timer goes, so it must go before the pool does. No timer fires once the main context is
  // gone either (the address-book teardown at exit runs the main loop once more).
  if (clock_) clock_->stop();
  // The pool's unfinished work is let go while its services (the strands the model's services
  // run on) still exist; letting it go posts the coroutine frames it held back to the main
  // thread. What waits there and never ran (holding the model, and frames holding those
  // strands) goes next, before the pool does.
  background_->letGo();
  if (main_) main_->dropQueued();
  background_.reset();
}

void PelwynApplication::watchFirstFrame() {
  auto& window = window_->window();
  window.signal_realize().connect([this] {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_->window().gobj()));
    if (!clock) return;
    paintHandler_ =
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                           auto* app = static_cast<PelwynApplication*>(self);
                           if (!app->framed_) {
                             app->framed_ = true;
                             if (timingWanted())
                               std::fprintf(stderr, "pelwyn: first frame after %lld ms\n", msSinceStart());
                           }
                           if ((app->countsReady_ || app->shotRetries_ > 0) && !app->shotTaken_) {
                             app->shotTaken_ = true;
                             if (timingWanted())
                               std::fprintf(stderr, "pelwyn: first frame with counts after %lld ms\n", msSinceStart());
                             // The frame with the counts is on screen: save it next.
                             Glib::signal_idle().connect_once([app] { app->saveScreenshot(); });
                           }
                         }),
                         this);
  });
  // Counts that arrive after the last frame ask for one more.
  model_->registrar().onEveryChange(model_->smartCounts.id(), [this] {
    if (window_) window_->window().queue_draw();
  });
  if (std::getenv("PELWYN_SCREENSHOT")) {
    // A store whose counts never come still gives a picture.
    Glib::signal_timeout().connect_once(
        [this] {
          if (shotTaken_) return;
          shotTaken_ = true;
          saveScreenshot();
        },
        15000);
  }
}

void PelwynApplication::saveScreenshot() {
  const char* path = std::getenv("PELWYN_SCREENSHOT");
  if (!path || !*path || !window_) return;
  // Let the dialogs of the start (welcome, add account) come up first: they are separate windows
  // and not in the picture, but they ask for a frame of the main window too.
  if (saveWindowPng(window_->window(), path)) {
    std::printf("%s\n", path);
    std::fflush(stdout);
  } else if (shotRetries_ < 20) {
    // A change after the frame (a late count, the calendars arriving) left the window waiting for
    // its next layout, which draws nothing: save after the next frame instead.
    ++shotRetries_;
    shotTaken_ = false;
    window_->window().queue_draw();
    return;
  } else {
    std::fprintf(stderr, "pelwyn: could not save the window to %s\n", path);
  }
  if (!std::getenv("PELWYN_KEEP_RUNNING")) app_->quit();
}

void saveWhenDrawn(Gtk::Window& window, const std::string& path) {
  if (saveWindowPng(window, path)) return;
  // A window waiting for its next layout (a late change, a size still being asked for) draws
  // nothing: try again at its next frames, for about ten seconds of them.
  auto framesLeft = std::make_shared<int>(600);
  window.queue_draw();
  window.add_tick_callback([&window, path, framesLeft](const Glib::RefPtr<Gdk::FrameClock>&) {
    if (saveWindowPng(window, path)) return false;
    if (--*framesLeft <= 0) {
      std::fprintf(stderr, "pelwyn: could not save %s\n", path.c_str());
      return false;
    }
    window.queue_draw();
    return true;
  });
}

bool saveWindowPng(Gtk::Window& window, const std::string& path) {
  GtkWidget* widget = GTK_WIDGET(window.gobj());
  const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  if (width <= 0 || height <= 0) {
    std::fprintf(stderr, "pelwyn: the window has no size yet (%d x %d)\n", width, height);
    return false;
  }
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  bool saved = false;
  if (node) {
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(widget));
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
    saved = texture && gdk_texture_save_to_png(texture, path.c_str());
    if (texture) g_object_unref(texture);
    gsk_render_node_unref(node);
  } else {
    std::fprintf(stderr, "pelwyn: the window drew nothing to save\n");
  }
  g_object_unref(paintable);
  return saved;
}

}  // namespace kestovar
