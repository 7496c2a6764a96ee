/*
 * Builds the settings page for the application's own AI engines and for the outside apps and
 * clients that may use its data, and runs the sheets and alerts opened from it. Buttons mostly
 * change state in `page_` or `model_`; watches that read this state redraw the matching rows or
 * call `present()`, which opens one window at a time. `shown_` holds that window, and closing it
 * clears the state that asked for it, which lets the next one follow. Callbacks that can run after
 * the page is gone hold a weak pointer to `alive_` and test it before they touch the page.
 */
#include "app/window/api_settings/api_settings.hpp"

#include <gio/gdesktopappinfo.h>

#include <asio/async_result.hpp>

#include "app/model/main_task.hpp"
#include "app/window/ai_engines/ai_engine_section.hpp"
#include "app/window/settings/settings_widgets.hpp"
#include "app/window/widgets/menu_toggle.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/watch.hpp"
#include "core/support/localized.hpp"
#include "core/sync/localized_format.hpp"

namespace kestovar {

using quenvale::AIConnector;
using quenvale::AIConnectors;
using quenvale::APIClient;
using quenvale::APIScope;
using quenvale::localized;
namespace fs = std::filesystem;

namespace {

// Makes a left-aligned label that wraps and carries the given style classes. Wrapping may break
// inside a word, so that a long token or command without spaces still narrows with its window. The
// label is managed, so the container it is put in owns it.
Gtk::Label* pageLabel(const std::string& text, std::initializer_list<const char*> classes = {}) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->set_xalign(0);
  l->set_wrap(true);
  l->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  for (const char* c : classes) l->add_css_class(c);
  return l;
}

/// Puts `text` on the clipboard on a press. A token is taken off it again after a minute, unless
/// something else was copied meanwhile.
void copyToClipboard(Gtk::Widget& from, const std::string& text, bool secret) {
  // The provider starts with one reference, held here, and the clipboard takes its own when the
  // content is set. The text is copied into the GValue, so `text` need not outlive the call.
  GdkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(from.gobj()));
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_STRING);
  g_value_set_string(&value, text.c_str());
  GdkContentProvider* provider = gdk_content_provider_new_for_value(&value);
  g_value_unset(&value);
  gdk_clipboard_set_content(clipboard, provider);
  if (secret) {
    // The timeout is not tied to the widget, so it still runs after the sheet with the Copy button
    // has closed. It therefore keeps its own references to the clipboard and the provider.
    g_object_ref(clipboard);
    Glib::signal_timeout().connect_seconds_once(
        [clipboard, provider] {
          // The content is compared by pointer. As the reference to the provider is held for the
          // whole minute, no later provider can get the same address, so a match means that this
          // very token is still the content. If something else was copied after 20 seconds, the
          // pointers differ and that copy stays.
          if (gdk_clipboard_get_content(clipboard) == provider) gdk_clipboard_set_content(clipboard, nullptr);
          g_object_unref(provider);
          g_object_unref(clipboard);
        },
        60);
  } else {
    // A value that isn't secret needs no later comparison, so the reference goes at once and the
    // clipboard's own keeps the content.
    g_object_unref(provider);
  }
}

// Makes a row whose title and subtitle are shown as plain text. Client names and call details come
// from outside this page, and with markup or underlines on, a "&", "<" or "_" in them would be
// read as formatting. An empty subtitle is not set at all.
GtkWidget* pageRow(const std::string& title, const std::string& subtitle) {
  GtkWidget* row = adw_action_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title.c_str());
  adw_preferences_row_set_use_underline(ADW_PREFERENCES_ROW(row), FALSE);
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
  if (!subtitle.empty()) adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle.c_str());
  return row;
}

// Takes only the rows listed in `rows` out of the group, so that fixed rows such as the switch
// above the apps stay in place. The list is emptied as well: the next draw must not remove a row
// twice. A row added to a group but not to its list would stay there for good.
void removeRows(GtkWidget* group, std::vector<GtkWidget*>& rows) {
  for (GtkWidget* row : rows) adw_preferences_group_remove(ADW_PREFERENCES_GROUP(group), row);
  rows.clear();
}

/// The page's own looks: the orange Reconnect… and status line, the values to copy and the
/// connected sheet's example question on a light fill, its numbered circles and its badge.
void addPageStyle() {
  // The style is installed for the whole display, not for one page, so once per process is enough,
  // however many pages or sheets ask for it.
  static bool added = false;
  if (added) return;
  added = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(
      "button.connector-reconnect { background-color: @warning_bg_color; color: @warning_fg_color; }"
      "row.connector-warning .subtitle { color: @warning_color; opacity: 1; }"
      ".connected-step-number { min-width: 22px; min-height: 22px; border-radius: 11px; font-weight: 600;"
      " background-color: @accent_bg_color; color: @accent_fg_color; }"
      ".connected-badge { min-width: 22px; min-height: 22px; border-radius: 11px; background-color: @success_bg_color;"
      " color: white; box-shadow: 0 0 0 2px @dialog_bg_color; }"
      ".copy-value { border-radius: 6px; background-color: alpha(currentColor, 0.05); }"
      ".connected-example { padding: 10px; border-radius: 8px; background-color: alpha(currentColor, 0.05); }");
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

/// A value the user copies: its title, a Copy button and the value in a box that scrolls.
Gtk::Box* copyBlockFor(const std::string& title, const std::string& value, bool secret,
                       std::function<void(Gtk::Button&)> copied = {}) {
  auto* block = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
  auto* head = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  auto* name = pageLabel(title, {"heading"});
  name->set_hexpand(true);
  auto* copy = Gtk::make_managed<Gtk::Button>(localized("Copy"));
  copy->add_css_class("flat");
  setAccessibleLabel(*copy, localized("Copy") + " " + title);
  head->append(*name);
  // The Copy button must stay the last child of the head, and the head the first child of the
  // block: showSetup() finds the button by these two places.
  head->append(*copy);
  auto* shown = pageLabel(value, {"caption", "monospace"});
  shown->set_selectable(true);
  shown->set_margin(8);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // Without horizontal scrolling the value wraps to the width of the sheet. The box grows with its
  // text up to 120 pixels and scrolls beyond that.
  scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  scroller->set_max_content_height(120);
  scroller->set_child(*shown);
  scroller->add_css_class("copy-value");
  addPageStyle();
  block->append(*head);
  block->append(*scroller);
  // The value is captured by copy, so the button works for as long as it exists, whatever became
  // of the data the sheet was built from. Without a `copied` callback the button's title stays as
  // it is.
  copy->signal_clicked().connect([copy, value, secret, copied] {
    copyToClipboard(*copy, value, secret);
    if (copied) copied(*copy);
  });
  return block;
}

/// A copy button's title, "Copied" after its value was copied; it keeps the name it is read by
/// (GTK reads a new title in as the button's name).
void showCopied(Gtk::Button& button, bool copied, const std::string& readAs) {
  button.set_label(copied ? localized("Copied") : localized("Copy"));
  setAccessibleLabel(button, readAs);
}

// Lays the widgets out from left to right in the given order. An empty list gives an empty row,
// which showSetup() fills afterwards because its first button is optional.
Gtk::Box* buttonLine(std::initializer_list<Gtk::Widget*> widgets) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  for (auto* w : widgets) row->append(*w);
  return row;
}

// An empty box that takes the free width of its row, so that what follows it is pushed to the end.
Gtk::Widget* flexibleSpace() {
  auto* space = Gtk::make_managed<Gtk::Box>();
  space->set_hexpand(true);
  return space;
}

// Uses the installed app's own icon when it names one, else the icon of the row's state. The
// result is a Gtk::Image in both cases, which showConnected() relies on when it casts it back.
// Screen readers skip it, as the title beside it already names the app.
Gtk::Widget* connectorIcon(const APISettingsModel::RowState& state, int size) {
  Gtk::Image* image = nullptr;
  if (state.app && !state.app->icon.empty()) {
    image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(state.app->icon);
  } else {
    image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(state.iconName);
  }
  image->set_pixel_size(size);
  hideFromAccessibility(*image);
  return image;
}

/// The folder chooser of this computer: a portal-aware native chooser over the active window.
asio::awaitable<std::optional<fs::path>> chooseFolderWithDialog(const std::string& message, const fs::path& start,
                                                                bool showHidden) {
  // Without a current model or its main loop there is nothing to wait on, and the caller gets the
  // same empty answer as when the user cancels.
  MainContext* main = nullptr;
  if (auto model = AppModel::current()) main = model->environment().main;
  if (!main) co_return std::nullopt;
  // Joins the two halves of the wait: the chooser's response handler finishes this task, and the
  // coroutine below resumes with its result. It is shared because the handler holds it too.
  auto answer = std::make_shared<MainTask<std::optional<fs::path>>>(*main);
  // Found without wrapping the windows: a window made in C (an alert) would keep the wrapper
  // gtkmm makes for it, which the toolkit never deletes.
  GtkWindow* parent = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  // If more than one window says it is active, the last in the list is taken. If none is, `parent`
  // stays null and the chooser opens without a parent.
  for (GList* at = toplevels; at; at = at->next)
    if (gtk_window_is_active(GTK_WINDOW(at->data))) parent = GTK_WINDOW(at->data);
  // Only the list itself is the caller's to free; the windows in it belong to the toolkit.
  g_list_free(toplevels);
  auto chooser = Gtk::FileChooserNative::create(message, Gtk::FileChooser::Action::SELECT_FOLDER, localized("Allow"),
                                                localized("Cancel"));
  if (parent) gtk_native_dialog_set_transient_for(GTK_NATIVE_DIALOG(chooser->gobj()), parent);
  chooser->set_modal(true);
  // It opens at the folder it asks for, or the nearest folder above it that exists (an assistant
  // not yet started has made none of its own), never at the chooser's empty "Recent".
  std::error_code error;
  fs::path opening = start;
  // Climbs one level at a time. For a start of /home/u/.app/data where .app doesn't exist, it
  // tries /home/u/.app and then stops at /home/u. The root has no relative part, which ends the
  // loop there, and a relative path may run out to an empty one, for which no folder is set. The
  // error code keeps is_directory from throwing on a folder that can't be read.
  while (!opening.empty() && !fs::is_directory(opening, error) && opening.has_relative_path())
    opening = opening.parent_path();
  if (!opening.empty() && fs::is_directory(opening, error))
    chooser->set_current_folder(Gio::File::create_for_path(opening.string()));
  (void)showHidden;
  // The chooser holds itself until it answers, and goes as its answer's signal ends. Kept, its hidden
  // window would stay among the toplevels, where GTK 4.8's accessibility bridge crashes on it.
  auto held = std::make_shared<Glib::RefPtr<Gtk::FileChooserNative>>(chooser);
  chooser->signal_response().connect([held, answer](int response) {
    // Moving the reference out of `held` breaks the cycle in which the chooser owns its signal
    // handler and the handler owns the chooser. The local keeps it alive to the end of this
    // handler and then lets it go.
    const auto chooser = std::move(*held);
    std::optional<fs::path> chosen;
    // Each other response, such as Cancel or a closed chooser, leaves `chosen` empty. The task is
    // finished either way, as the coroutine would otherwise wait forever.
    if (response == static_cast<int>(Gtk::ResponseType::ACCEPT))
      if (auto file = chooser->get_file()) chosen = fs::path(file->get_path());
    chooser->hide();
    answer->finish(chosen);
  });
  chooser->show();
  auto chosen = co_await answer->result();
  co_return chosen;
}

/// Names the lists and scroll panes libadwaita makes inside `root` for screen readers.
void nameInnerParts(GtkWidget* root, const std::string& name) {
  // Walks the whole tree below `root`, but not `root` itself, and goes on below a part it has
  // renamed, since lists can sit inside scroll panes. A later call on a smaller subtree replaces
  // the names given by an earlier one.
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_LIST_BOX(child) || GTK_IS_SCROLLED_WINDOW(child)) renameInnerPart(child, name);
    nameInnerParts(child, name);
  }
}

/// What an alert's response handler needs: the page, while it lives.
struct AlertContext {
  // A bare pointer: it may be used only after `alive` was found not expired, because an alert can
  // be answered when the page is already destroyed.
  APISettings* page;
  std::weak_ptr<bool> alive;
};

// Runs when GLib drops the signal connection, thus once per alert whether or not it was answered.
// The response handlers must not delete the context themselves.
void freeAlertContext(gpointer data, GClosure*) { delete static_cast<AlertContext*>(data); }

}  // namespace

// One platform object is shared by all pages that weren't given their own. Its folder question is
// answered by chooseFolderWithDialog().
std::shared_ptr<SystemConnectorPlatform> systemConnectorPlatform() {
  static auto platform =
      std::make_shared<SystemConnectorPlatform>([](const std::string& message, const fs::path& start, bool hidden) {
        return chooseFolderWithDialog(message, start, hidden);
      });
  return platform;
}

// Builds the fixed frame of the page from top to bottom and then the watches that fill it with
// rows. A null `platform` stands for this computer's own; another one can be passed to take its
// place.
APISettings::APISettings(std::shared_ptr<AppModel> model, std::shared_ptr<ConnectorPlatform> platform)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      model_(std::move(model)),
      page_(std::make_shared<APISettingsModel>(model_, platform ? std::move(platform) : systemConnectorPlatform())) {
  GtkWidget* pageWidget = settings::preferencesPage();
  append(*Glib::wrap(pageWidget));
  Glib::wrap(pageWidget)->set_vexpand(true);
  // 1. The models this application uses itself, at the top of the page and scrolled with it.
  {
    // The engines this application uses for its own AI features; their keys in the Secret Service.
    std::shared_ptr<Settings> settings = model_->environment().settings;
    // The section gets a function that makes the engine settings when asked, and that function
    // shares ownership of the stored settings instead of going through the page.
    auto* section = makeAIEngineSection(
        {[settings] { return ai::EngineSettings(*settings, quenvale::CredentialStore::aiProviders()); }, nullptr,
         model_->environment().main});
    GtkWidget* enginesGroup = settings::preferencesGroup("");
    settings::addToGroup(enginesGroup, *section);
    settings::addToPage(pageWidget, enginesGroup);
  }

  // 2. The outside apps.
  appsGroup_ = settings::preferencesGroup(
      localized("AI Apps That Can Use Pelwyn"),
      localized("The Claude, ChatGPT and other apps read your mail, calendar and contacts from their own windows, "
                "when you ask them there. This doesn't change the models Pelwyn uses above. Runs only on this "
                "computer; you choose what each app may do, every request is listed below, and AI apps can never "
                "change Pelwyn's settings, accounts or passwords."));
  settings::addToGroup(appsGroup_,
                       settings::switchRow(
                           localized("Allow AI apps to use my mail, calendar and contacts"), model_->apiEnabled(),
                           [this](bool on) {
                             // Redrawing sets the switch from the model, which can call this
                             // handler again. By then both values agree, so nothing is stored and
                             // the two don't set each other off in a loop.
                             if (on != model_->apiEnabled()) model_->setAPIEnabled(on);
                           },
                           &apiSwitch_));
  settings::addToPage(pageWidget, appsGroup_);

  // 3. What they did.
  activityGroup_ = settings::preferencesGroup(localized("Activity"));
  settings::addToPage(pageWidget, activityGroup_);

  // 4. Advanced: the server's state and address.
  advancedGroup_ = settings::preferencesGroup("");
  // The switch of this row only writes `showAdvanced`. Showing and hiding the parts below is done
  // in drawClients(), which reads that state.
  expander_ = settings::switchRow(
      localized("Advanced"), false, [this](bool on) { page_->showAdvanced = on; }, &advancedToggle_);
  settings::addToGroup(advancedGroup_, expander_);
  statusRow_ = pageRow(localized("Status"), "");
  auto* statusBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  statusIcon_ = Gtk::make_managed<Gtk::Image>();
  hideFromAccessibility(*statusIcon_);
  statusText_ = Gtk::make_managed<Gtk::Label>();
  statusBox->append(*statusIcon_);
  statusBox->append(*statusText_);
  adw_action_row_add_suffix(ADW_ACTION_ROW(statusRow_), GTK_WIDGET(statusBox->gobj()));
  settings::addToGroup(advancedGroup_, statusRow_);
  addressRow_ = pageRow(localized("Address"), "");
  addressText_ = Gtk::make_managed<Gtk::Label>();
  addressText_->set_selectable(true);
  addressText_->add_css_class("monospace");
  addressText_->add_css_class("dim-label");
  adw_action_row_add_suffix(ADW_ACTION_ROW(addressRow_), GTK_WIDGET(addressText_->gobj()));
  settings::addToGroup(advancedGroup_, addressRow_);
  settings::addToPage(pageWidget, advancedGroup_);

  // 5. The clients, while Advanced is open.
  clientsGroup_ = settings::preferencesGroup(
      localized("Clients"), localized("For other MCP tools, scripts and the REST API: each client has its own token "
                                      "and permissions."));
  auto* newClient = Gtk::make_managed<Gtk::Button>(localized("New Client…"));
  newClient->add_css_class("flat");
  // No sheet is opened here: the flag is read by present(), which shows the sheet at once or after
  // the window now open has closed.
  newClient->signal_clicked().connect([this] { page_->showNewClient = true; });
  adw_preferences_group_set_header_suffix(ADW_PREFERENCES_GROUP(clientsGroup_), GTK_WIDGET(newClient->gobj()));
  settings::addToPage(pageWidget, clientsGroup_);

  // These come after the groups and labels because the draw methods use them without testing for
  // null. Each watch runs its method again when a state that the method read with get() changes,
  // so a value read with peek() doesn't cause a redraw.
  connectorsWatch_ = std::make_unique<Watch>(model_->registrar(), [this] { drawConnectors(); });
  activityWatch_ = std::make_unique<Watch>(model_->registrar(), [this] { drawActivity(); });
  advancedWatch_ = std::make_unique<Watch>(model_->registrar(), [this] { drawAdvanced(); });
  clientsWatch_ = std::make_unique<Watch>(model_->registrar(), [this] { drawClients(); });
  presentWatch_ = std::make_unique<Watch>(model_->registrar(), [this] { present(); });
  // The whole page is named first and the groups after it, so that a list inside a group ends up
  // with the group's own name.
  nameInnerParts(pageWidget, localized("AI & API"));
  for (GtkWidget* group : {appsGroup_, activityGroup_, advancedGroup_, clientsGroup_}) {
    // A group without a title, as the one with the server's status, is named "Advanced".
    const char* title = adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(group));
    nameInnerParts(group, title && *title ? title : localized("Advanced").c_str());
  }

  // The clients and the activity are read while the page is on screen, every 3 seconds.
  signal_map().connect([this] {
    page_->startRefreshing();
    // The connected sheet for pictures, without connecting anything.
    const auto& arguments = model_->environment().arguments;
    // Takes both screenshot mode and the argument. The page can be mapped more than once, so a
    // connected sheet that is already asked for isn't replaced. The test uses peek(), since only
    // the present value matters here.
    if (model_->environment().screenshotMode &&
        std::find(arguments.begin(), arguments.end(), "-PreviewConnected") != arguments.end() &&
        !page_->connected.peek()) {
      page_->connected = APISettingsModel::ConnectedInfo{
          "preview",
          AIConnector::claudeDesktop,
          localized("Who are my most frequent contacts?"),
          {localized("Quit Claude (Ctrl+Q) and open it again."),
           localized("Start a new chat and ask about your mail, calendar or contacts.")},
          std::vector<APIScope>(std::begin(quenvale::recommendedAPIScopes), std::end(quenvale::recommendedAPIScopes))};
    }
  });
  // The counterpart of the start above: a page that is hidden or in another tab reads nothing.
  signal_unmap().connect([this] { page_->stopRefreshing(); });
}

// The refreshing stops and the watch that opens windows goes before the open window is destroyed,
// so that none of these steps can make present() open another one.
APISettings::~APISettings() {
  *alive_ = false;
  page_->stopRefreshing();
  presentWatch_.reset();
  permissionsWatch_.reset();
  // `shown_` is emptied before the window is destroyed, so the destroy handler from setShown()
  // finds no match and does nothing. Destroying also skips the close request, so the sheet's
  // `closed` callback isn't run on a page that is being taken down. An alert is destroyed through
  // its C object.
  if (auto* window = std::exchange(shown_, nullptr)) {
    if (shownSheet_)
      window->destroy();
    else
      gtk_window_destroy(window->gobj());
  }
}

// Null while the page isn't inside a window; the sheets and alerts then open without a parent.
Gtk::Window* APISettings::parentWindow() { return dynamic_cast<Gtk::Window*>(get_root()); }

void APISettings::drawConnectors() {
  addPageStyle();
  // Brings the switch in line when the setting was changed elsewhere. It is touched only when it
  // differs, and its handler then finds that the model already has the value.
  if (apiSwitch_ && apiSwitch_->get_active() != model_->apiEnabled()) apiSwitch_->set_active(model_->apiEnabled());
  // Read what the rows depend on, so that a change of any draws them again.
  model_->apiClients.get();
  model_->brokenConnections.get();
  model_->awaitingFirstUse.get();
  // All rows are made anew on each draw. That keeps their buttons and menus in step with the state
  // without tracking what changed, but pointers to a row must not be kept beyond the next draw.
  removeRows(appsGroup_, connectorRows_);
  for (AIConnector connector : quenvale::allAIConnectors) {
    const auto state = page_->row(connector);
    const std::string title(AIConnectors::title(connector));
    GtkWidget* row = pageRow(title, state.statusText);
    // Only the status line turns orange, not the app's name.
    if (state.warning) gtk_widget_add_css_class(row, "connector-warning");
    adw_action_row_add_prefix(ADW_ACTION_ROW(row), GTK_WIDGET(connectorIcon(state, 28)->gobj()));
    // Shared by Connect, Reconnect and the menu's entry. Connecting is asynchronous and may
    // outlast this widget, so the coroutine works on its own shared pointer to the page's model
    // and not on `this`.
    auto run = [this, connector] {
      auto page = page_;
      model_->spawn([page, connector]() -> asio::awaitable<void> { co_await page->connect(connector); });
    };
    // The link is an extra beside the row's usual control. As it is added first, it stands to the
    // left of it.
    if (state.status == APISettingsModel::RowState::Status::contactsHint) {
      auto* allow = Gtk::make_managed<Gtk::LinkButton>("", localized("Allow"));
      allow->add_css_class("caption");
      setAccessibleLabel(*allow, localized("Allow") + " " + title);
      allow->set_valign(Gtk::Align::CENTER);
      allow->signal_activate_link().connect(
          [this, connector] {
            page_->allowContacts(connector);
            // Returning true, in a handler that runs before the toolkit's own, stops the link
            // button from trying to open its empty address.
            return true;
          },
          false);
      adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(allow->gobj()));
    }
    // Decides which control stands at the end of the row: a plain button to connect, a coloured
    // one to reconnect, or the badge with the granted permissions and a menu.
    switch (state.control) {
      case APISettingsModel::RowState::Control::connect: {
        auto* button = Gtk::make_managed<Gtk::Button>(localized("Connect…"));
        button->set_valign(Gtk::Align::CENTER);
        setAccessibleLabel(*button, localized("Connect ") + title);
        button->signal_clicked().connect(run);
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(button->gobj()));
        break;
      }
      case APISettingsModel::RowState::Control::reconnect: {
        auto* button = Gtk::make_managed<Gtk::Button>(localized("Reconnect…"));
        button->set_valign(Gtk::Align::CENTER);
        button->add_css_class("connector-reconnect");
        setAccessibleLabel(*button, localized("Reconnect ") + title);
        button->signal_clicked().connect(run);
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(button->gobj()));
        break;
      }
      case APISettingsModel::RowState::Control::connected: {
        auto* badge = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
        badge->set_valign(Gtk::Align::CENTER);
        auto* check = Gtk::make_managed<Gtk::Image>();
        check->set_from_icon_name("emblem-ok-symbolic");
        hideFromAccessibility(*check);
        auto* connectedLabel = Gtk::make_managed<Gtk::Label>(localized("Connected"));
        badge->add_css_class("success");
        badge->append(*check);
        badge->append(*connectedLabel);
        auto* summary = Gtk::make_managed<Gtk::Label>(state.summary);
        summary->add_css_class("caption");
        summary->add_css_class("dim-label");
        // A long list of permissions is cut off with an ellipsis at about 28 characters, which
        // leaves room for the app's name and the menu.
        summary->set_ellipsize(Pango::EllipsizeMode::END);
        summary->set_max_width_chars(28);
        summary->set_valign(Gtk::Align::CENTER);
        auto menu = Gio::Menu::create();
        auto actions = Gio::SimpleActionGroup::create();
        // The menu's entries name their actions as prefix, dot and action. The group is inserted
        // into the toggle under the same prefix further down; if the two strings differed, the
        // entries would be greyed out.
        const std::string prefix = "connector-" + std::string(AIConnectors::rawValue(connector));
        actions->add_action("permissions", [this, connector] { page_->showPermissions(connector); });
        actions->add_action("reconnect", run);
        actions->add_action("disconnect", [this, connector] { page_->disconnect(connector); });
        auto top = Gio::Menu::create();
        top->append(localized("Permissions…"), prefix + ".permissions");
        top->append(localized("Reconnect…"), prefix + ".reconnect");
        auto bottom = Gio::Menu::create();
        bottom->append(localized("Disconnect…"), prefix + ".disconnect");
        menu->append_section(top);
        menu->append_section(bottom);
        // One control for screen readers (a menu button of GTK 4.8 is two nested buttons with one
        // name): the toggle is the button, its menu behind it.
        auto* more = Gtk::make_managed<MenuToggle>("view-more-symbolic", localized("More for ") + title,
                                                   localized("Permissions, reconnecting and disconnecting"));
        more->add_css_class("flat");
        more->set_valign(Gtk::Align::CENTER);
        more->setMenu(menu);
        more->insert_action_group(prefix, actions);
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(badge->gobj()));
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(summary->gobj()));
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(more->gobj()));
        break;
      }
    }
    settings::addToGroup(appsGroup_, row);
    // Remembered for the next draw, which removes exactly these rows.
    connectorRows_.push_back(row);
  }
}

void APISettings::drawActivity() {
  const auto entries = page_->shownActivity();
  removeRows(activityGroup_, activityRows_);
  // The placeholder is listed like any other row, so the next draw takes it away once there are
  // calls to show.
  if (entries.empty()) {
    GtkWidget* row = pageRow(localized("Calls from AI clients appear here."), "");
    gtk_widget_add_css_class(row, "dim-label");
    settings::addToGroup(activityGroup_, row);
    activityRows_.push_back(row);
    return;
  }
  // Read once for the whole list, so that all the ages are measured from the same moment.
  const auto now = model_->clock().now();
  for (const auto& entry : entries) {
    GtkWidget* row = pageRow(APISettingsModel::activityLine(entry), entry.detail);
    adw_action_row_set_subtitle_lines(ADW_ACTION_ROW(row), 2);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(entry.succeeded ? "emblem-ok-symbolic" : "dialog-error-symbolic");
    icon->add_css_class(entry.succeeded ? "dim-label" : "error");
    // Here the icon does get a spoken name: nothing else in the row is certain to tell whether the
    // call succeeded.
    setAccessibleLabel(*icon, entry.succeeded ? localized("Done") : localized("Refused or failed"));
    adw_action_row_add_prefix(ADW_ACTION_ROW(row), GTK_WIDGET(icon->gobj()));
    auto* when = Gtk::make_managed<Gtk::Label>(relativeTimeText(entry.at, now));
    when->add_css_class("caption");
    when->add_css_class("dim-label");
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(when->gobj()));
    settings::addToGroup(activityGroup_, row);
    activityRows_.push_back(row);
  }
}

void APISettings::drawAdvanced() {
  // Reading the state with get() ties the drawing to the server, so a start, a stop or a failure
  // shows up without the page being opened again.
  const auto& state = model_->apiState.get();
  switch (state.kind) {
    case APIState::Kind::running:
      statusText_->set_text(localized("Running"));
      statusIcon_->set_from_icon_name("emblem-ok-symbolic");
      // The same icon is used for all states, so each case also removes the colour another one may
      // have left. After a failure and a restart the icon would otherwise carry both "warning" and
      // "success".
      statusIcon_->remove_css_class("warning");
      statusIcon_->add_css_class("success");
      break;
    case APIState::Kind::failed:
      statusText_->set_text(state.message);
      statusIcon_->set_from_icon_name("dialog-warning-symbolic");
      statusIcon_->remove_css_class("success");
      statusIcon_->add_css_class("warning");
      break;
    default:
      statusText_->set_text(localized("Off"));
      statusIcon_->set_from_icon_name("media-record-symbolic");
      statusIcon_->remove_css_class("success");
      statusIcon_->remove_css_class("warning");
      break;
  }
  // Shown in every state, also while the server is off, so that it can be copied beforehand.
  addressText_->set_text(model_->mcpEndpoint());
  if (apiSwitch_ && apiSwitch_->get_active() != model_->apiEnabled()) apiSwitch_->set_active(model_->apiEnabled());
}

void APISettings::drawClients() {
  // One flag governs three parts: the group of clients, the status row and the address row. The
  // row with the switch stays visible, as it is the only way to open them again.
  const bool advanced = page_->showAdvanced.get();
  gtk_widget_set_visible(clientsGroup_, advanced);
  gtk_widget_set_visible(statusRow_, advanced);
  gtk_widget_set_visible(addressRow_, advanced);
  // The flag can be changed by other means than the switch. Setting the switch only when it
  // differs keeps its handler from writing the value back for nothing.
  if (advancedToggle_->get_active() != advanced) advancedToggle_->set_active(advanced);
  const auto clients = model_->apiClients.get();
  removeRows(clientsGroup_, clientRows_);
  // While Advanced is closed the old rows are gone and none are made. Opening it changes
  // `showAdvanced`, which runs this method again with the clients of that moment.
  if (!advanced) return;
  if (clients.empty()) {
    GtkWidget* row = pageRow(localized("No clients yet"), "");
    gtk_widget_add_css_class(row, "dim-label");
    settings::addToGroup(clientsGroup_, row);
    clientRows_.push_back(row);
    return;
  }
  for (const auto& client : clients) {
    // The client is told apart by its name and the start of its token. With the prefix "abc" and
    // the usage "Never used", the subtitle reads "abc… · Never used".
    GtkWidget* row = pageRow(client.name, client.tokenPrefix + "\u2026 \u00B7 " + page_->usageText(client));
    auto* summary = Gtk::make_managed<Gtk::Label>(quenvale::apiScopeSummary(client.scopes));
    summary->add_css_class("caption");
    summary->add_css_class("dim-label");
    summary->set_wrap(true);
    // Two lines at most: GTK counts lines only for a label that ellipsizes.
    summary->set_ellipsize(Pango::EllipsizeMode::END);
    summary->set_lines(2);
    summary->set_max_width_chars(30);
    summary->set_justify(Gtk::Justification::RIGHT);
    summary->set_xalign(1);
    auto* edit = Gtk::make_managed<Gtk::Button>(localized("Edit…"));
    edit->set_valign(Gtk::Align::CENTER);
    setAccessibleLabel(*edit, localized("Edit ") + client.name);
    // The handler keeps a copy of the client as it was drawn. It may be outdated by the time of
    // the press, but showPermissions() looks the client up again by its id.
    edit->signal_clicked().connect([this, client] { page_->editing = client; });
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(summary->gobj()));
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(edit->gobj()));
    settings::addToGroup(clientsGroup_, row);
    clientRows_.push_back(row);
  }
}

// MARK: Sheets and alerts

Gtk::Window* APISettings::sheet(const std::string& title, int width, Gtk::Widget& content,
                                std::function<void()> closed) {
  // The toolkit owns the sheet: it goes when it closes, with the page (below) or at the quit, and
  // its wrapper with it.
  auto* window = Gtk::make_managed<Gtk::Window>();
  window->set_title(title);
  window->set_modal(true);
  // Opens at its width; narrower on a phone's width, its texts wrapping and its fields narrowing.
  window->set_default_size(width, -1);
  // Being transient for the page's window keeps the sheet above it, and being modal keeps input
  // from the page below.
  if (auto* parent = parentWindow()) window->set_transient_for(*parent);
  window->set_child(content);
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [window](guint key, guint, Gdk::ModifierType) {
        if (key != GDK_KEY_Escape) return false;
        // Escape takes the same way as the Done buttons and the window's own close button, so the
        // handling of the close request below covers them all.
        window->close();
        return true;
      },
      false);
  window->add_controller(keys);
  std::weak_ptr<bool> alive = alive_;
  window->signal_close_request().connect(
      [this, window, alive, closed] {
        // The order of the test matters: `shown_` belongs to the page and may be read only when
        // the page still lives. A window that is no longer the shown one closes without clearing
        // any state.
        const bool current = !alive.expired() && shown_ == window;
        // Emptied at once, ahead of the `closed` callback in the idle. That callback clears the
        // state that asked for the sheet, which runs present() again, and present() does nothing
        // while a window counts as shown.
        if (current) shown_ = nullptr;
        // The toolkit destroys the window as this returns, so it leaves the toplevels at once: never
        // hidden first, as GTK 4.8's accessibility bridge crashes when asked for a hidden toplevel.
        if (current)
          Glib::signal_idle().connect_once([alive, closed] {
            if (!alive.expired()) closed();
          });
        // False lets the toolkit go on and destroy the window. With true it would stay open.
        return false;
      },
      false);
  setShown(window, true);
  window->present();
  // The pointer is good until the window closes. The callers use it to choose the default button
  // and to close the sheet from their handlers.
  return window;
}

void APISettings::setShown(Gtk::Window* window, bool isSheet) {
  // Every sheet and alert is managed: the toolkit deletes its wrapper when it destroys it.
  shown_ = window;
  // Tells the destructor whether to destroy the window through its wrapper or, for an alert,
  // through its C object.
  shownSheet_ = isSheet;
  // Destroyed without closing (the quit destroys every window): no longer shown.
  window->signal_destroy().connect([this, window, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired() && shown_ == window) shown_ = nullptr;
  });
}

void APISettings::present() {
  // Read every state that presents something, whichever is set now.
  const auto setup = page_->setupShown.get();
  // Each state is copied, and the show methods get references to these copies, which end when this
  // method returns. A handler in a sheet must therefore capture copies of what it needs, never the
  // reference it was handed.
  const auto connected = page_->connected.get();
  const auto token = page_->newToken.get();
  const auto failure = page_->connectResult.get();
  const auto deleting = page_->deleting.get();
  const auto editing = page_->editing.get();
  const bool newClient = page_->showNewClient.get();
  if (shown_) return;  // one at a time; the next follows when this one closes
  // The order is the priority when several states are set. If a failure and a pending removal
  // meet, the failure is shown first; answering it clears `connectResult`, which runs this method
  // again, and then the removal is asked about.
  if (failure) return showConnectFailure(*failure);
  if (connected) return showConnected(*connected);
  if (setup) return showSetup(*setup);
  if (token) return showToken(*token);
  if (deleting) return confirmRemoval(*deleting);
  if (editing) return showPermissions(*editing);
  if (newClient) return showNewClient();
}

void APISettings::showConnectFailure(const APISettingsModel::ConnectResult& result) {
  GtkWidget* dialog = adw_message_dialog_new(parentWindow() ? parentWindow()->gobj() : nullptr, result.title.c_str(),
                                             result.message.c_str());
  adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(dialog), "ok", localized("OK").c_str());
  adw_message_dialog_set_default_response(ADW_MESSAGE_DIALOG(dialog), "ok");
  // The only answer is also the one given when the alert is closed with Escape, so the handler
  // runs in that case too and clears the failure.
  adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(dialog), "ok");
  setShown(Gtk::manage(Glib::wrap(GTK_WINDOW(dialog))), false);
  // The context belongs to the connection and is freed with it by freeAlertContext().
  g_signal_connect_data(dialog, "response", G_CALLBACK(&APISettings::failureAnswered), new AlertContext{this, alive_},
                        &freeAlertContext, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

void APISettings::failureAnswered(AdwMessageDialog*, const char*, gpointer data) {
  auto* context = static_cast<AlertContext*>(data);
  // The page may be gone by now, so nothing behind `context->page` is read before this test. The
  // other response handler follows the same rule.
  if (context->alive.expired()) return;
  // Before the state is cleared, not after: clearing `connectResult` can run present(), which
  // returns at once while `shown_` is set, and a waiting sheet would then not appear.
  context->page->shown_ = nullptr;
  context->page->page_->connectResult = std::nullopt;
}

void APISettings::removalAnswered(AdwMessageDialog*, const char* response, gpointer data) {
  auto* context = static_cast<AlertContext*>(data);
  if (context->alive.expired()) return;
  context->page->shown_ = nullptr;
  // Only the explicit "remove" removes the client. Cancel, Escape and closing the alert all end in
  // the other branch, which just withdraws the question.
  if (std::string_view(response) == "remove")
    context->page->page_->removeClient();
  else
    context->page->page_->deleting = std::nullopt;
}

void APISettings::confirmRemoval(const APIClient& client) {
  const std::string title = quenvale::localizedFormat("Remove \u201C%1$s\u201D?", {client.name});
  GtkWidget* dialog = adw_message_dialog_new(parentWindow() ? parentWindow()->gobj() : nullptr, title.c_str(),
                                             localized("Its token stops working immediately.").c_str());
  adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(dialog), "cancel", localized("Cancel").c_str());
  adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(dialog), "remove", localized("Remove").c_str());
  adw_message_dialog_set_response_appearance(ADW_MESSAGE_DIALOG(dialog), "remove", ADW_RESPONSE_DESTRUCTIVE);
  // Cancel is both the default and the answer for closing, so neither Enter nor Escape can remove
  // a client by accident.
  adw_message_dialog_set_default_response(ADW_MESSAGE_DIALOG(dialog), "cancel");
  adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(dialog), "cancel");
  setShown(Gtk::manage(Glib::wrap(GTK_WINDOW(dialog))), false);
  g_signal_connect_data(dialog, "response", G_CALLBACK(&APISettings::removalAnswered), new AlertContext{this, alive_},
                        &freeAlertContext, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

void APISettings::showSetup(const APISettingsModel::ShownSetup& shown) {
  const std::string title(AIConnectors::title(shown.connector));
  const std::string heading = quenvale::localizedFormat("Connect %1$s", {title});
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
  box->set_margin(20);
  box->append(*pageLabel(heading, {"title-2"}));
  auto* steps = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  for (std::size_t i = 0; i < shown.setup.steps.size(); ++i) {
    auto* step = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto* number = Gtk::make_managed<Gtk::Label>(std::to_string(i + 1) + ".");
    number->add_css_class("dim-label");
    number->add_css_class("numeric");
    // Keeps the number beside the first line when the step's text wraps over several.
    number->set_valign(Gtk::Align::START);
    auto* text = pageLabel(shown.setup.steps[i]);
    text->set_hexpand(true);
    step->append(*number);
    step->append(*text);
    steps->append(*step);
  }
  box->append(*steps);
  // "Copied" moves to the field copied last (fields told apart by their label).
  auto buttons = std::make_shared<std::vector<std::pair<std::string, Gtk::Button*>>>();
  for (const auto& [fieldLabel, value] : shown.setup.fields) {
    auto name = fieldLabel;
    // The callback shares the list of buttons, which is still being filled at this point. By the
    // time of a press it holds every field's button. The values are not treated as secret, so they
    // stay on the clipboard.
    auto* block = copyBlockFor(fieldLabel, value, false, [buttons, name](Gtk::Button&) {
      // Goes through all the fields on each press. With the fields A, B and C, pressing B after A
      // puts A back to "Copy" and sets B to "Copied".
      for (auto& [other, button] : *buttons) showCopied(*button, other == name, localized("Copy") + " " + other);
    });
    // The block's button is the last child of its first row.
    auto* head = dynamic_cast<Gtk::Box*>(block->get_first_child());
    if (head) buttons->emplace_back(fieldLabel, dynamic_cast<Gtk::Button*>(head->get_last_child()));
    box->append(*block);
  }
  box->append(*pageLabel(localized("Pelwyn keeps the token for this app in a file only you can read; the command "
                                   "holds none. If the app stops working, connect it again here."),
                         {"caption", "dim-label"}));
  auto* done = Gtk::make_managed<Gtk::Button>(localized("Done"));
  done->add_css_class("suggested-action");
  auto* row = buttonLine({});
  // The Open button is offered only when the app is installed and has a desktop entry to start it
  // from.
  if (auto app = page_->platform().installedApp(shown.connector); app && app->desktopEntry) {
    auto* open = Gtk::make_managed<Gtk::Button>(quenvale::localizedFormat("Open %1$s", {title}));
    open->signal_clicked().connect([id = app->id] {
      // The app is looked up again by its id at the press. If its desktop file has been removed
      // since, the lookup gives null and nothing happens.
      if (GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str())) {
        g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr);
        g_object_unref(info);
      }
    });
    row->append(*open);
  }
  // Keeps Done at the right end whether or not there is an Open button on the left.
  row->append(*flexibleSpace());
  row->append(*done);
  box->append(*row);
  auto* window = sheet(heading, 560, *box, [this] { page_->setupShown = std::nullopt; });
  // A single value (the command-line assistant's command) is on the clipboard as the sheet shows.
  if (shown.setup.fields.size() == 1 && buttons->size() == 1 && buttons->front().second) {
    // With two or more fields nothing is copied until the user presses a button, as it isn't clear
    // which value is wanted first. With one, its button says "Copied" from the start.
    Gtk::Button* only = buttons->front().second;
    copyToClipboard(*only, shown.setup.fields.front().second, false);
    showCopied(*only, true, localized("Copy") + " " + buttons->front().first);
  }
  window->set_default_widget(*done);
  done->signal_clicked().connect([window] { window->close(); });
  // The focus goes to Done and not to the first Copy button, so that Enter closes the sheet.
  done->grab_focus();
}

void APISettings::showConnected(const APISettingsModel::ConnectedInfo& info) {
  addPageStyle();
  const std::string title(AIConnectors::title(info.connector));
  const std::string connectedTitle = quenvale::localizedFormat("%1$s is connected", {title});
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  box->set_margin_start(28);
  box->set_margin_end(28);
  box->set_margin_bottom(20);
  auto state = page_->row(info.connector);
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->set_halign(Gtk::Align::CENTER);
  overlay->set_margin_top(28);
  auto* icon = connectorIcon(state, 64);
  // Without an installed app a star takes the icon's place. It is drawn at 34 pixels but asks for
  // 64 by 64, so the badge and the text below sit where they would with a real icon.
  if (!state.app) {
    auto* symbol = dynamic_cast<Gtk::Image*>(icon);
    symbol->set_from_icon_name("starred-symbolic");
    symbol->set_pixel_size(34);
    symbol->set_size_request(64, 64);
    symbol->add_css_class("accent");
  }
  // The badge stands out 6 pixels beyond the icon's corner.
  icon->set_margin_start(6);
  // With 6 pixels on either side, the 64 pixel icon covers 6 to 70 of a width of 76, and the 22
  // pixel badge at the end covers 54 to 76. The margin at the start has no badge to make room for:
  // it balances the other one and keeps the icon in the centre.
  icon->set_margin_end(6);
  icon->set_margin_bottom(6);
  overlay->set_child(*icon);
  auto* badge = Gtk::make_managed<Gtk::Image>();
  badge->set_from_icon_name("emblem-ok-symbolic");
  badge->set_pixel_size(14);
  badge->add_css_class("connected-badge");
  badge->set_halign(Gtk::Align::END);
  badge->set_valign(Gtk::Align::END);
  hideFromAccessibility(*badge);
  overlay->add_overlay(*badge);
  box->append(*overlay);
  auto* heading = pageLabel(connectedTitle, {"title-2"});
  // Replaces the left alignment that pageLabel() sets. The justification is needed as well,
  // because it places the lines within a heading that wraps.
  heading->set_xalign(0.5);
  heading->set_justify(Gtk::Justification::CENTER);
  heading->set_margin_top(14);
  box->append(*heading);
  auto* lead = pageLabel(localized("One last step and you can ask about your mail."), {"dim-label"});
  lead->set_xalign(0.5);
  lead->set_margin_top(4);
  box->append(*lead);
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  card->add_css_class("card");
  card->set_margin_top(20);
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  inner->set_margin(16);
  card->append(*inner);
  for (std::size_t i = 0; i < info.steps.size(); ++i) {
    auto* step = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    auto* number = Gtk::make_managed<Gtk::Label>(std::to_string(i + 1));
    number->add_css_class("connected-step-number");
    // Pinned to the top left corner, the number keeps its round shape; stretched to the height of
    // a wrapped step it would turn into a tall pill.
    number->set_valign(Gtk::Align::START);
    number->set_halign(Gtk::Align::START);
    number->set_size_request(22, 22);
    auto* text = pageLabel(info.steps[i]);
    text->set_hexpand(true);
    step->append(*number);
    step->append(*text);
    inner->append(*step);
  }
  auto* example = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  // The 22 pixels of a step's number and the gap of 10 after it make 32, so the example lines up
  // with the text of the steps.
  example->set_margin_start(32);
  example->add_css_class("connected-example");
  auto* bubble = Gtk::make_managed<Gtk::Image>();
  bubble->set_from_icon_name("user-available-symbolic");
  bubble->add_css_class("dim-label");
  hideFromAccessibility(*bubble);
  auto* question = pageLabel("\u201C" + info.example + "\u201D");
  auto attributes = Pango::AttrList();
  auto italic = Pango::Attribute::create_attr_style(Pango::Style::ITALIC);
  attributes.insert(italic);
  question->set_attributes(attributes);
  question->set_hexpand(true);
  auto* copy = Gtk::make_managed<Gtk::Button>(localized("Copy"));
  copy->add_css_class("flat");
  setAccessibleLabel(*copy, localized("Copy the example question"));
  // The question is copied into the handler because `info` doesn't outlive the call to present().
  // The button then says "Copied" until the sheet closes.
  copy->signal_clicked().connect([copy, text = info.example] {
    copyToClipboard(*copy, text, false);
    showCopied(*copy, true, localized("Copy the example question"));
  });
  example->append(*bubble);
  example->append(*question);
  example->append(*copy);
  inner->append(*example);
  box->append(*card);
  auto* permission = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  permission->set_margin_top(14);
  auto* lock = Gtk::make_managed<Gtk::Image>();
  lock->set_from_icon_name("security-high-symbolic");
  lock->add_css_class("dim-label");
  lock->set_valign(Gtk::Align::START);
  hideFromAccessibility(*lock);
  auto* allowed = pageLabel(APISettingsModel::permissionLine(info.connector, info.scopes), {"caption", "dim-label"});
  allowed->set_hexpand(true);
  permission->append(*lock);
  permission->append(*allowed);
  box->append(*permission);
  auto* permissions = Gtk::make_managed<Gtk::Button>(localized("Permissions…"));
  auto* done = Gtk::make_managed<Gtk::Button>(localized("Done"));
  done->add_css_class("suggested-action");
  auto* row = buttonLine({permissions, flexibleSpace(), done});
  row->set_margin_top(20);
  box->append(*row);
  auto* window = sheet(connectedTitle, 480, *box, [this] { page_->connected = std::nullopt; });
  window->set_default_widget(*done);
  done->signal_clicked().connect([window] { window->close(); });
  // Closed first; the permissions follow once the sheet is gone.
  permissions->signal_clicked().connect([this, window, connector = info.connector] {
    // Closing queues the callback that clears `connected`, and the idle below is queued after it,
    // so the two run in that order. The other way round, `connected` would still be set and
    // present() would put this sheet first again.
    window->close();
    Glib::signal_idle().connect_once([this, connector, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.expired()) page_->showPermissions(connector);
    });
  });
  done->grab_focus();
}

void APISettings::showToken(const APISettingsModel::NewToken& token) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
  box->set_margin(20);
  const std::string title = quenvale::localizedFormat("Token for %1$s", {token.name});
  box->append(*pageLabel(title, {"title-2"}));
  box->append(*pageLabel(localized("Copy it now: for your security it is not shown again. If you lose it, remove the "
                                   "client and create a new one."),
                         {"dim-label"}));
  // A block counts as secret when its value contains the token anywhere, for instance inside a
  // longer command or configuration. Copying such a block starts the one minute timer, while a
  // block without the token stays on the clipboard.
  const auto blocks = page_->tokenBlocks(token);
  for (std::size_t i = 0; i < blocks.size(); ++i)
    box->append(
        *copyBlockFor(blocks[i].title, blocks[i].value, blocks[i].value.find(token.token) != std::string::npos));
  auto* done = Gtk::make_managed<Gtk::Button>(localized("Done"));
  done->add_css_class("suggested-action");
  box->append(*buttonLine({flexibleSpace(), done}));
  // The blocks can be taller than a small screen. The sheet follows its content up to 640 pixels
  // and scrolls from there, with the Done button inside the scrolled part.
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  scroller->set_max_content_height(640);
  scroller->set_child(*box);
  // Closing drops the token from the page's state, so the sheet can't be opened with it a second
  // time.
  auto* window = sheet(title, 560, *scroller, [this] { page_->newToken = std::nullopt; });
  window->set_default_widget(*done);
  done->signal_clicked().connect([window] { window->close(); });
  done->grab_focus();
}

namespace {

/// The permission switches, grouped Mail, Calendar, Contacts, each reading `isOn` and telling `set`.
GtkWidget* scopeSwitches(std::function<bool(APIScope)> isOn, std::function<void(APIScope, bool)> set,
                         std::map<APIScope, Gtk::Switch*>* switches = nullptr) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  struct Group {
    const char* title;
    std::vector<APIScope> scopes;
  };
  // Gives the order on screen as well as the grouping. A permission that is in none of these lists
  // gets no switch and can't be granted from either sheet.
  const Group groups[] = {
      {"Mail", {APIScope::read, APIScope::organize, APIScope::delete_, APIScope::draft, APIScope::send}},
      {"Calendar", {APIScope::calendarRead, APIScope::calendarWrite, APIScope::calendarDelete}},
      {"Contacts", {APIScope::contactsRead, APIScope::contactsWrite, APIScope::contactsDelete}},
  };
  for (const auto& group : groups) {
    GtkWidget* g = settings::preferencesGroup(localized(group.title));
    for (APIScope scope : group.scopes) {
      Gtk::Switch* control = nullptr;
      // `isOn` is asked once, while the row is built. Later changes from elsewhere don't reach the
      // switch by themselves: a caller that needs them takes the switches through the map and sets
      // them.
      settings::addToGroup(
          g, settings::switchRow(
                 quenvale::localizedName(scope), isOn(scope), [set, scope](bool on) { set(scope, on); }, &control));
      if (switches) (*switches)[scope] = control;
    }
    box->append(*Glib::wrap(g));
  }
  return GTK_WIDGET(box->gobj());
}

}  // namespace

void APISettings::showNewClient() {
  // A new client starts with reading mail alone, and everything beyond that is the user's choice.
  // The set is shared by the switches and the Create button, so it lives as long as their
  // handlers.
  auto chosen = std::make_shared<std::set<APIScope>>(std::set<APIScope>{APIScope::read});
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
  box->set_margin(20);
  box->append(*pageLabel(localized("New AI Client"), {"title-2"}));
  auto* nameRow = adw_entry_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(nameRow), localized("Name:").c_str());
  // The row's title stands above the field once it has the focus; the example shows in it then.
  if (GtkEditable* field = gtk_editable_get_delegate(GTK_EDITABLE(nameRow)); field && GTK_IS_TEXT(field))
    g_object_set(field, "placeholder-text", localized("e.g. Claude Code").c_str(), nullptr);
  GtkWidget* nameGroup = settings::preferencesGroup("");
  settings::addToGroup(nameGroup, nameRow);
  box->append(*Glib::wrap(nameGroup));
  // Starts with the text for a client that can't send, which matches the first choice above.
  auto* note = pageLabel(APISettingsModel::newClientNote(false), {"caption", "dim-label"});
  box->append(*Glib::wrap(scopeSwitches([chosen](APIScope s) { return chosen->count(s) > 0; },
                                        [chosen, note](APIScope s, bool on) {
                                          if (on)
                                            chosen->insert(s);
                                          else
                                            chosen->erase(s);
                                          // The note depends on the send permission only. Turning
                                          // it on makes the count 1 and shows the other text;
                                          // turning it off makes it 0 and brings the first one
                                          // back. Flipping another switch sets the same text
                                          // again.
                                          note->set_text(
                                              APISettingsModel::newClientNote(chosen->count(APIScope::send)));
                                        })));
  box->append(*note);
  auto* cancel = Gtk::make_managed<Gtk::Button>(localized("Cancel"));
  auto* create = Gtk::make_managed<Gtk::Button>(localized("Create"));
  create->add_css_class("suggested-action");
  // The name is empty at first, so there is nothing to create yet.
  create->set_sensitive(false);
  box->append(*buttonLine({flexibleSpace(), cancel, create}));
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  scroller->set_max_content_height(640);
  scroller->set_child(*box);
  auto* window = sheet(localized("New AI Client"), 480, *scroller, [this] { page_->showNewClient = false; });
  window->set_default_widget(*create);
  g_signal_connect(nameRow, "changed", G_CALLBACK(+[](GtkEditable* entry, gpointer button) {
                     const std::string text = gtk_editable_get_text(entry);
                     // The name is trimmed before the test, so one made only of spaces leaves
                     // Create off.
                     gtk_widget_set_sensitive(GTK_WIDGET(button), !APISettingsModel::trimmedName(text).empty());
                   }),
                   create->gobj());
  cancel->signal_clicked().connect([window] { window->close(); });
  create->signal_clicked().connect([this, window, nameRow, chosen, create] {
    const std::string name = gtk_editable_get_text(GTK_EDITABLE(nameRow));
    // Once the client is stored this sheet closes and the token sheet follows (one sheet at a
    // time); a refused client leaves it open beside its error.
    const bool asked =
        page_->createClient(name, *chosen, [this, window, create, alive = std::weak_ptr<bool>(alive_)](bool created) {
          // The answer may come after the user has closed the sheet. Comparing `window` with
          // `shown_` doesn't touch the window itself, so a pointer to a destroyed one is harmless
          // here, and the buttons are used only when the sheet is still the one shown.
          if (alive.expired() || shown_ != window) return;
          if (created)
            window->close();
          else
            create->set_sensitive(true);
        });
    // Goes off once the request has been taken up. A refusal turns it on again in the callback
    // above, so the user can try once more with the same entries.
    if (asked) create->set_sensitive(false);
  });
  gtk_widget_grab_focus(nameRow);
}

void APISettings::showPermissions(const APIClient& opened) {
  // Looks the client up by its id each time, since its permissions change while the sheet is open.
  // It uses peek(), so a caller that wants to follow changes must read the list with get() itself.
  // If the client is no longer in the list, the copy the sheet was opened with is returned.
  auto current = [this, opened]() {
    for (const auto& c : model_->apiClients.peek())
      if (c.id == opened.id) return c;
    return opened;
  };
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  auto* head = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
  head->set_margin(20);
  head->append(*pageLabel(opened.name, {"title-3"}));
  head->append(*pageLabel(opened.tokenPrefix + "\u2026", {"caption", "monospace", "dim-label"}));
  box->append(*head);
  // Shared with the watch below, which needs the switches after this method has returned.
  // scopeSwitches() fills it.
  auto switches = std::make_shared<std::map<APIScope, Gtk::Switch*>>();
  auto* toggles = Glib::wrap(scopeSwitches([current](APIScope s) { return current().allows(s); },
                                           [this, current](APIScope s, bool on) {
                                             // Each flip is saved at once; a switch set back from the store saves
                                             // nothing.
                                             if (current().allows(s) != on) model_->setScope(s, on, current());
                                           },
                                           switches.get()));
  toggles->set_margin_start(20);
  toggles->set_margin_end(20);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  scroller->set_max_content_height(460);
  scroller->set_child(*toggles);
  box->append(*scroller);
  auto* remove = Gtk::make_managed<Gtk::Button>(localized("Remove Client…"));
  remove->add_css_class("destructive-action");
  auto* done = Gtk::make_managed<Gtk::Button>(localized("Done"));
  done->add_css_class("suggested-action");
  auto* row = buttonLine({remove, flexibleSpace(), done});
  row->set_margin(20);
  row->set_margin_top(8);
  box->append(*row);
  // The switches show what the store holds after every save (a failed one flips back).
  permissionsWatch_ = std::make_unique<Watch>(model_->registrar(), [this, switches, current] {
    // The result isn't used: this read is what makes the watch run again after a save, because
    // current() only peeks.
    model_->apiClients.get();
    const auto client = current();
    for (auto& [scope, control] : *switches)
      if (control->get_active() != client.allows(scope)) control->set_active(client.allows(scope));
  });
  auto* window = sheet(opened.name, 460, *box, [this] {
    // The watch writes to the switches of this sheet, so it has no use once the sheet has closed.
    // Clearing `editing` afterwards lets present() open what comes next.
    permissionsWatch_.reset();
    page_->editing = std::nullopt;
  });
  window->set_default_widget(*done);
  done->signal_clicked().connect([window] { window->close(); });
  remove->signal_clicked().connect([this, window, current] {
    // Taken before the window closes, and as the store has it now, so the question about the
    // removal carries the current client and not the one the sheet was opened with.
    auto client = current();
    window->close();
    // Runs after the idle that clears `editing`, so this sheet is gone and its state settled
    // before the alert about the removal is asked for.
    Glib::signal_idle().connect_once([this, client, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.expired()) page_->deleting = client;
    });
  });
  done->grab_focus();
}

}  // namespace kestovar
