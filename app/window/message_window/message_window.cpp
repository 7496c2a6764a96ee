/*
 * Opens one stored message, with its conversation, in a window of its own and keeps that window
 * true to the mail store. The constructor builds all the widgets and actions, then `open` reads
 * the message in a coroutine, `opening` makes the reading pane, and `show` puts the message on
 * screen and fetches its missing body and attachments. Later selections go through `setShown` and
 * `load` to `show`, while mail changes come in through `reconcile`. Coroutines hold a weak handle
 * to the window and check it after waiting, because the user may close it meanwhile; counters drop
 * results that a newer request has overtaken. State changes end in `redraw` or `drawToolbar`,
 * which also tell the menus.
 */
#include "app/window/message_window/message_window.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/model/lists/mail_reminders.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/messages/reading_choices.hpp"
#include "app/model/off_main.hpp"
#include "app/window/main_window/notice_banner.hpp"
#include "app/window/message_window/message_printer.hpp"
#include "app/window/message_window/message_window_menus.hpp"
#include "app/window/message_window/message_window_rules.hpp"
#include "app/window/reader/message_zoom.hpp"
#include "app/window/reader/reading_pane.hpp"
#include "app/window/reader/spare_message_page.hpp"
#include "app/window/widgets/menu_toggle.hpp"
#include "app/window/widgets/table_keys.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/watch.hpp"
#include "app/window/widgets/width_bin.hpp"
#include "app/window/widgets/window_rules.hpp"
#include "core/support/localized.hpp"

namespace kestovar::message_window {

using quenvale::Attachment;
using quenvale::FlagColor;
using quenvale::localized;
using quenvale::Message;

namespace {

// Indexed by the number of the colour that `flagTint` returns, so the order has to follow the
// values of `FlagColor`: 0 reads "red" and yields the class `pelwyn-flag-tint-red`. The same words
// end the class names in the style sheet below, so a new colour needs an entry in both places.
constexpr const char* flagNames[] = {"red", "orange", "yellow", "green", "blue", "purple", "gray"};

// The provider is added to the whole display, so one installation serves every message window. The
// static flag keeps a second window from stacking another copy of the same rules.
void installWindowStyles() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(R"css(
.pelwyn-flag-tint-red { color: @red_3; }
.pelwyn-flag-tint-orange { color: @orange_3; }
.pelwyn-flag-tint-yellow { color: @yellow_5; }
.pelwyn-flag-tint-green { color: @green_4; }
.pelwyn-flag-tint-blue { color: @blue_3; }
.pelwyn-flag-tint-purple { color: @purple_3; }
.pelwyn-flag-tint-gray { color: @dark_1; }
)css");
  // Application priority puts these rules above the theme's, so the tint wins over the theme's own
  // button colour.
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Three symbols are given GTK icon names here; any other symbol goes through the shared `iconName`
// table.
std::string icon(std::string_view symbol) {
  if (symbol == "textformat.size.smaller") return "zoom-out-symbolic";
  if (symbol == "textformat.size.larger") return "zoom-in-symbolic";
  if (symbol == "printer") return "printer-symbolic";
  return std::string(iconName(symbol));
}

// The button carries no click handler. Its action name is looked up in the "msgwin" group that the
// constructor puts on the window, so enabling or disabling the action also sets the button's
// sensitivity. A button whose action takes a parameter needs its target value set by the caller as
// well.
Gtk::Button* toolButton(const std::string& title, std::string_view symbol, const std::string& help,
                        const char* action) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_icon_name(icon(symbol));
  button->set_action_name(action);
  nameWithHelp(*button, title, help);
  return button;
}

// Below this width the archive, answer and text-size buttons leave the header bar for a bar at
// the window's foot, so that the window fits a phone's width with every action in it.
constexpr int compactBelow = 660;

// GLib hands over a newly allocated string, so it is copied and then released with `g_free`.
std::string freshDraftId() {
  gchar* id = g_uuid_string_random();
  std::string out = id;
  g_free(id);
  return out;
}

// An instance owns itself: `openMessageWindowFor` creates it with `new`, and the window's destroy
// handler deletes it. The widgets are held as plain pointers because the window's widget tree owns
// them; they may be used only while `*self_` is not null.
class MessageWindow {
 public:
  MessageWindow(const Glib::RefPtr<Gtk::Application>& application, std::shared_ptr<AppModel> model,
                MessageWindowMenus& commands, std::int64_t messageId, MessageWindowHooks hooks);
  Gtk::Window* window() { return window_; }

 private:
  // A single message is not a conversation, and neither is a thread whose window has been marked
  // gone, so the pane is then given an empty thread.
  bool conversation() const { return thread_.size() >= 2 && !gone_; }
  const Message* current() const { return currentMessage(message_, shownId_); }
  /// The message and its conversation are read off the main thread; the reader is made once
  /// they land (whether its body is a page decides whether it takes the page made ahead).
  void open();
  void opening(AppModel::StoredMessage opened);
  /// Asks for the next window's page once this window's body is shown.
  void prepareNextPage(bool pageUsed);
  void prepareAfterPaint();
  void load();
  /// Shows the message `load` read (the newest load's only), then has what it lacks fetched.
  void show(std::uint64_t generation, std::int64_t id, std::optional<std::int64_t> previous,
            AppModel::StoredMessage stored);
  void handleMissing(std::int64_t id, std::optional<std::int64_t> previous);
  /// Nothing of the message or its conversation is left: the window says so.
  void markGone();
  void reconcile();
  void setShown(std::optional<std::int64_t> id);
  void refreshState();
  void redraw();
  void drawToolbar();
  MessageWindowCommands record();
  void changed();
  void drawNotice();

  // The actions, each on the current message.
  void moveAndClose(std::function<asio::awaitable<bool>(MessageOps&, std::int64_t)> move);
  void reply(ComposeDraft::Kind kind);
  void setZoom(double zoom);
  void setFlag(std::optional<FlagColor> color);
  void toggleFlag();
  void toggleSeen();
  void print();
  void setCompact(bool compact);

  std::shared_ptr<AppModel> model_;
  MessageWindowHooks hooks_;
  std::function<void()> menus_;
  // The message the window was opened for. It stays fixed while `shownId_` follows the selection
  // in the conversation, and `reconcile` uses it as one of the ids from which the conversation can
  // be found again.
  const std::int64_t messageId_;
  // The message on screen. During a load it is still the earlier one, so its id can differ from
  // `shownId_` until `show` replaces it.
  std::optional<Message> message_;
  std::vector<Attachment> attachments_;
  std::vector<Message> thread_;
  // The message asked for, set before its read begins. `handleMissing` compares against it to
  // ignore a failure for a message that is no longer wanted.
  std::optional<std::int64_t> shownId_;
  // Set by `markGone` and not cleared again: from then on `reconcile` and `handleMissing` return
  // at once.
  bool gone_ = false;
  std::optional<FlagColor> flag_;
  bool inJunk_ = false;
  bool seen_ = false;
  // Number of the newest load. `opening` takes 1; selecting two messages quickly takes 2 and 3,
  // and the read numbered 2 is dropped when it lands because the counter already says 3.
  std::uint64_t loading_ = 0;
  // The same scheme for `reconcile`, counted apart so that looking at the conversation again does
  // not cancel a message load under way.
  std::uint64_t reconciling_ = 0;
  bool reconcileOnOpening_ = false;
  // Kept for the reader until the opening read lands.
  std::optional<reader::ReadingPane::Hooks> paneHooks_;
  std::optional<reader::ReadingPane::Source> source_;
  // The change counter last seen by `watch_`. The value -1 means none has been seen yet, so the
  // first run records the counter without reading the conversation again.
  std::int64_t mailChanges_ = -1;
  MessagePrinter printer_;
  // The size set at opening, and the window's own measure of itself once shown.
  Size opened_;
  Size measured_;

  Gtk::Window* window_ = nullptr;
  AdwHeaderBar* header_ = nullptr;
  // The header's first buttons, in the header bar or, in a narrow window, in the bar at the foot.
  Gtk::Box* toolStart_ = nullptr;
  Gtk::Box* headerSlot_ = nullptr;
  Gtk::Box* footSlot_ = nullptr;
  Gtk::ActionBar* foot_ = nullptr;
  // Empty until the first `setCompact`, so that call takes effect even when it asks for the wide
  // layout.
  std::optional<bool> compact_;
  Gtk::Stack* stack_ = nullptr;
  reader::ReadingPane* pane_ = nullptr;
  Gtk::Button* junk_ = nullptr;
  Gtk::Button* close_ = nullptr;
  GtkWidget* flag_button_ = nullptr;
  MenuToggle* move_ = nullptr;
  Glib::RefPtr<Gio::Menu> moveMenu_;
  // The ids and titles the move menu was last built from; `drawToolbar` rebuilds the menu when
  // they differ.
  std::string moveKey_;
  // The style class now on the flag buttons, kept so that it can be removed before another is
  // added.
  std::string tint_;
  Glib::RefPtr<Gio::SimpleActionGroup> actions_;
  std::unique_ptr<Watch> watch_;
  // A message sent from here counts down its undo delay in a banner of this window too, whose
  // Undo (and Control+Z) takes it back.
  Gtk::Box* noticeHost_ = nullptr;
  NoticeBanner* banner_ = nullptr;
  std::unique_ptr<Watch> noticeWatch_;
  // Smaller and Bigger follow a text size set in another window at once.
  std::unique_ptr<reader::ZoomListening> zoom_;
  // The handle that callbacks and coroutines hold weakly. It needs two tests, `self && *self`: the
  // destroy handler sets the inner pointer to null at once, while the shared pointer itself lives
  // on until the object is deleted from an idle callback. Testing the lock alone would let a
  // callback through to widgets that are already destroyed.
  std::shared_ptr<MessageWindow*> self_ = std::make_shared<MessageWindow*>(this);
};

// The parameters `model` and `hooks` are moved from in the initializer list, so the body must use
// `model_` and `hooks_`. `printer_` is built from `model_` and therefore has to stay declared
// after it.
MessageWindow::MessageWindow(const Glib::RefPtr<Gtk::Application>& application, std::shared_ptr<AppModel> model,
                             MessageWindowMenus& commands, std::int64_t messageId, MessageWindowHooks hooks)
    : model_(std::move(model)),
      hooks_(std::move(hooks)),
      menus_(commands.menusFollower()),
      messageId_(messageId),
      printer_(model_) {
  installWindowStyles();
  window_ = newAdwWindow();
  window_->set_application(application);
  // As narrow as a phone: the buttons that do not fit the header bar go to its foot.
  window_->set_size_request(static_cast<int>(narrowestWidth), minimumContent.height);
  // The size the last message window had, or one fitted to the monitor.
  Size visible{1280, 800};
  // The first monitor in the list stands for the visible area. Without a display, a monitor or a
  // usable geometry, the 1280 by 800 above is kept. `g_list_model_get_item` returns a reference of
  // its own, which is given back below.
  if (auto display = Gdk::Display::get_default()) {
    auto monitors = display->get_monitors();
    if (monitors && monitors->get_n_items() > 0) {
      auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors->gobj(), 0));
      GdkRectangle area{};
      gdk_monitor_get_geometry(monitor, &area);
      g_object_unref(monitor);
      if (area.width > 0 && area.height > 0) visible = {double(area.width), double(area.height)};
    }
  }
  const Size size = openingSize(visible, model_->settings().text("messageWindowSize"));
  // The size is raised to the minimum content size in each direction, so a small stored size or a
  // small monitor cannot open a window below it.
  opened_ = {std::max(size.width, minimumContent.width), std::max(size.height, minimumContent.height)};
  window_->set_default_size(static_cast<int>(opened_.width), static_cast<int>(opened_.height));
  window_->signal_map().connect([this] {
    Glib::signal_timeout().connect_once(
        [weak = std::weak_ptr<MessageWindow*>(self_)] {
          auto self = weak.lock();
          if (!self || !*self) return;
          MessageWindow* w = *self;
          if (w->measured_.width <= 0)
            w->measured_ = {double(w->window_->get_width()), double(w->window_->get_height())};
        },
        200);
  });

  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  header_ = ADW_HEADER_BAR(adw_header_bar_new());
  // The title shows only where the desktop lists windows.
  // (An empty label: hidden from screen readers, which read the title as the window's name.)
  GtkWidget* title = gtk_label_new("");
  gtk_accessible_update_state(GTK_ACCESSIBLE(title), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  adw_header_bar_set_title_widget(header_, title);
  box->append(*Glib::wrap(GTK_WIDGET(header_)));

  // The toolbar: archive, delete, junk | the three answers | text size ... print, flag, move.
  auto group = [](std::initializer_list<Gtk::Widget*> widgets) {
    auto* linked = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 2);
    for (auto* widget : widgets) linked->append(*widget);
    return linked;
  };
  const auto junk = junkControl(false);
  junk_ = toolButton(junk.title, junk.symbol, junk.help, "msgwin.junk");
  auto* start = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 18);
  start->append(*group({toolButton(localized("Archive"), "archivebox", localized("Archive"), "msgwin.archive"),
                        toolButton(localized("Delete"), "trash", localized("Delete"), "msgwin.delete"), junk_}));
  auto* reply = toolButton(localized("Reply"), "arrowshape.turn.up.left", localized("Reply"), "msgwin.reply");
  // The target must be a 32-bit integer, the type with which the "reply" action is declared below.
  // The three answer buttons share that action and differ only in this value.
  reply->set_action_target_value(Glib::Variant<gint32>::create(static_cast<gint32>(ComposeDraft::Kind::reply)));
  auto* replyAll =
      toolButton(localized("Reply All"), "arrowshape.turn.up.left.2", localized("Reply All"), "msgwin.reply");
  replyAll->set_action_target_value(Glib::Variant<gint32>::create(static_cast<gint32>(ComposeDraft::Kind::replyAll)));
  auto* forward = toolButton(localized("Forward"), "arrowshape.turn.up.right", localized("Forward"), "msgwin.reply");
  forward->set_action_target_value(Glib::Variant<gint32>::create(static_cast<gint32>(ComposeDraft::Kind::forward)));
  start->append(*group({reply, replyAll, forward}));
  start->append(*group(
      {toolButton(localized("Smaller"), "textformat.size.smaller", localized("Make Text Smaller"), "msgwin.smaller"),
       toolButton(localized("Bigger"), "textformat.size.larger", localized("Make Text Bigger"), "msgwin.bigger")}));
  toolStart_ = start;
  headerSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  adw_header_bar_pack_start(header_, GTK_WIDGET(headerSlot_->gobj()));

  auto* menuButton =
      Gtk::make_managed<MenuToggle>("open-menu-symbolic", localized("Message Menu"), localized("Message Menu"));
  menuButton->setMenu(commands.messageWindowMenu());
  // Widgets packed at the end line up from the right edge inwards, so the calls run opposite to
  // the reading order: the menu packed first is outermost, then move, flag and print.
  adw_header_bar_pack_end(header_, GTK_WIDGET(menuButton->gobj()));
  // Menu toggles, not GTK's menu buttons: screen readers can press them and read their state.
  move_ = Gtk::make_managed<MenuToggle>(icon("folder"), localized("Move"), localized("Move to Mailbox"));
  // Starts empty and is filled by `drawToolbar` once the message's account is known. The toggle
  // keeps this same menu object, so later changes are made inside it and not by setting another.
  moveMenu_ = Gio::Menu::create();
  move_->setMenu(moveMenu_);
  adw_header_bar_pack_end(header_, GTK_WIDGET(move_->gobj()));
  auto flagMenu = Gio::Menu::create();
  auto colours = Gio::Menu::create();
  // The colours by name alone: a GTK 4 menu item shows its icon only when it has no label (the
  // list's context menu, a palette of swatches of our own, shows the colours themselves).
  for (auto color : quenvale::allFlagColors) {
    auto item = Gio::MenuItem::create(quenvale::localizedName(color), "");
    item->set_action_and_target("msgwin.flag", Glib::Variant<gint32>::create(static_cast<gint32>(color)));
    colours->append_item(item);
  }
  flagMenu->append_section(colours);
  auto clear = Gio::Menu::create();
  clear->append(localized("Clear Flag"), "msgwin.clear-flag");
  flagMenu->append_section(clear);
  // Flag: a click flags or clears, the arrow beside it chooses a colour.
  auto* flagColours =
      Gtk::make_managed<MenuToggle>("pan-down-symbolic", localized("Flag Colour"), localized("Flag Colour"));
  flagColours->setMenu(flagMenu);
  auto* flagGroup =
      group({toolButton(localized("Flag"), "flag.fill", localized("Flag"), "msgwin.toggle-flag"), flagColours});
  // The box around both the flag button and its colour arrow. The tint and the sensitivity are set
  // on it, so they cover the pair.
  flag_button_ = GTK_WIDGET(flagGroup->gobj());
  adw_header_bar_pack_end(header_, flag_button_);
  adw_header_bar_pack_end(
      header_, GTK_WIDGET(toolButton(localized("Print"), "printer", localized("Print"), "msgwin.print")->gobj()));

  stack_ = Gtk::make_managed<Gtk::Stack>();
  stack_->set_vexpand(true);
  auto* spinner = Gtk::make_managed<Gtk::Spinner>();
  spinner->set_spinning(true);
  spinner->set_size_request(32, 32);
  spinner->set_halign(Gtk::Align::CENTER);
  spinner->set_valign(Gtk::Align::CENTER);
  setAccessibleLabel(*spinner, localized("Loading message…"));
  // The message is read off the main thread and lands within a frame or two: the spinner shows
  // only when it takes longer, rather than flashing before the message.
  spinner->set_visible(false);
  Glib::signal_timeout().connect_once(
      [weak = std::weak_ptr<MessageWindow*>(self_), spinner] {
        // The spinner belongs to the widget tree, so its pointer is good only while the window
        // lives. If the message has arrived by now the stack shows another page, and making the
        // spinner visible changes nothing on screen.
        if (auto self = weak.lock(); self && *self) spinner->set_visible(true);
      },
      250);
  stack_->add(*spinner, "opening");
  auto* gonePage = adw_status_page_new();
  adw_status_page_set_title(ADW_STATUS_PAGE(gonePage), localized("This message is no longer here").c_str());
  adw_status_page_set_description(ADW_STATUS_PAGE(gonePage), localized("It was deleted or moved.").c_str());
  adw_status_page_set_icon_name(ADW_STATUS_PAGE(gonePage), "mail-unread-symbolic");
  close_ = Gtk::make_managed<Gtk::Button>(localized("Close"));
  close_->add_css_class("pill");
  close_->add_css_class("suggested-action");
  close_->set_halign(Gtk::Align::CENTER);
  close_->signal_clicked().connect([this] { window_->close(); });
  adw_status_page_set_child(ADW_STATUS_PAGE(gonePage), GTK_WIDGET(close_->gobj()));
  // Nothing to scroll to by keyboard on the status page; its scrolled window is named for it.
  nameScroller(*Glib::wrap(gonePage), localized("This message is no longer here"), false);
  stack_->add(*Glib::wrap(gonePage), "gone");

  reader::ReadingPane::Hooks paneHooks;
  paneHooks.openCompose = [this](ComposeDraft draft) {
    if (hooks_.openCompose) hooks_.openCompose(std::move(draft));
  };
  paneHooks.openStoredDraft = [this](std::int64_t messageId, bool send, std::function<void()> finished) {
    // Without a hook the answer is false, the same as when the hook itself declines.
    return hooks_.openStoredDraft && hooks_.openStoredDraft(messageId, send, std::move(finished));
  };
  // The assistant under the message: a summary asked for from the list shows here when the
  // main window has no preview pane.
  paneHooks.messageAssistant = hooks_.messageAssistant;
  paneHooks.translate = hooks_.translate;
  paneHooks.mailboxes = hooks_.mailboxes;
  paneHooks.deleteShown = [this](const Message&) {
    moveAndClose([](MessageOps& ops, std::int64_t id) { return ops.deleteMessage(id); });
  };
  reader::ReadingPane::Source source;
  // In a conversation the copy in `thread_` answers first, so the newly selected message is
  // available while its full read is still running. If the selected id is not in the thread, the
  // message on screen is returned.
  source.message = [this]() -> std::optional<Message> {
    if (conversation()) {
      for (const auto& m : thread_)
        if (m.id == shownId_) return m;
    }
    return message_;
  };
  // Unlike `message` above, this goes by `message_` through `current()` and does not turn to the
  // thread's copies.
  source.loaded = [this]() -> std::optional<Message> {
    if (auto* m = current()) return *m;
    return std::nullopt;
  };
  source.thread = [this] { return conversation() ? thread_ : std::vector<Message>{}; };
  source.attachments = [this] { return attachments_; };
  // The window shows one message at a time, so the pane is told of a single selection whatever the
  // length of the conversation.
  source.selectedCount = [] { return std::size_t{1}; };
  source.select = [this](const Message& m) { setShown(m.id); };
  // The pane does not exist yet, so its hooks and source wait in members until `opening` moves
  // them into it.
  paneHooks_ = std::move(paneHooks);
  source_ = std::move(source);
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->set_child(*stack_);
  overlay->set_vexpand(true);
  noticeHost_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  noticeHost_->set_halign(Gtk::Align::END);
  noticeHost_->set_valign(Gtk::Align::END);
  noticeHost_->set_margin_end(16);
  noticeHost_->set_margin_bottom(16);
  overlay->add_overlay(*noticeHost_);
  box->append(*overlay);
  foot_ = Gtk::make_managed<Gtk::ActionBar>();
  footSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  footSlot_->set_hexpand(true);
  footSlot_->set_halign(Gtk::Align::CENTER);
  foot_->set_center_widget(*footSlot_);
  box->append(*foot_);
  // The layout is chosen from the opening width before the first allocation, so the buttons start
  // in the right bar; the width bin then follows each real width. A width of 659 is compact, 660
  // is not. All the slots and the foot bar must exist by this call.
  setCompact(opened_.width < compactBelow);
  auto* bin = Gtk::make_managed<WidthBin>([this](int width) { setCompact(width < compactBelow); });
  bin->setChild(*box);
  adw_window_set_content(ADW_WINDOW(window_->gobj()), GTK_WIDGET(bin->gobj()));

  actions_ = Gio::SimpleActionGroup::create();
  actions_->add_action("archive", [this] {
    moveAndClose([](MessageOps& ops, std::int64_t id) { return ops.moveMessage(id, quenvale::MailboxRole::archive); });
  });
  actions_->add_action(
      "delete", [this] { moveAndClose([](MessageOps& ops, std::int64_t id) { return ops.deleteMessage(id); }); });
  actions_->add_action("junk", [this] {
    // The role is decided when the button is pressed, from the state last read: a message in Junk
    // goes back to the inbox, any other goes to Junk.
    const auto role = inJunk_ ? quenvale::MailboxRole::inbox : quenvale::MailboxRole::junk;
    moveAndClose([role](MessageOps& ops, std::int64_t id) { return ops.moveMessage(id, role); });
  });
  actions_->add_action_with_parameter("reply", Glib::VARIANT_TYPE_INT32, [this](const Glib::VariantBase& kind) {
    this->reply(static_cast<ComposeDraft::Kind>(Glib::VariantBase::cast_dynamic<Glib::Variant<gint32>>(kind).get()));
  });
  // Both steps start from the size in the settings and not from a value kept here, so they
  // continue correctly after another window has changed it.
  actions_->add_action("smaller", [this] { setZoom(smallerZoom(reading::messageZoom(model_->settings()))); });
  actions_->add_action("bigger", [this] { setZoom(biggerZoom(reading::messageZoom(model_->settings()))); });
  actions_->add_action("print", [this] { print(); });
  actions_->add_action("toggle-flag", [this] { toggleFlag(); });
  actions_->add_action_with_parameter("flag", Glib::VARIANT_TYPE_INT32, [this](const Glib::VariantBase& color) {
    setFlag(quenvale::flagColorFromRawValue(Glib::VariantBase::cast_dynamic<Glib::Variant<gint32>>(color).get()));
  });
  actions_->add_action("clear-flag", [this] { setFlag(std::nullopt); });
  // The parameter is a 64-bit mailbox id and has to match the type of the targets that
  // `drawToolbar` puts on the menu items.
  actions_->add_action_with_parameter("move", Glib::VARIANT_TYPE_INT64, [this](const Glib::VariantBase& mailbox) {
    const auto id = Glib::VariantBase::cast_dynamic<Glib::Variant<gint64>>(mailbox).get();
    moveAndClose([id](MessageOps& ops, std::int64_t message) { return ops.moveMessage(message, id); });
  });
  window_->insert_action_group("msgwin", actions_);
  closeOnTableKeys(*window_, inMessage);
  // Control+Z takes back the message the banner counts down for, after the focused part had its
  // chance at the key.
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::BUBBLE);
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) {
        // Masking leaves just the three modifiers that matter, so Caps Lock or Num Lock does not
        // stop the shortcut. With Caps Lock on the key arrives as a capital Z, which is why both
        // key values are accepted. Control+Shift+Z fails the comparison and passes on.
        const auto modifiers =
            state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::ALT_MASK);
        if (!banner_ || modifiers != Gdk::ModifierType::CONTROL_MASK) return false;
        return (keyval == GDK_KEY_z || keyval == GDK_KEY_Z) && banner_->undoByKey();
      },
      false);
  window_->add_controller(keys);

  // The menus are given a function and not a fixed record, so they get the window's state as it is
  // when they ask. After the window is destroyed it returns an empty record.
  commands.addMessageWindow(*window_, [weak = std::weak_ptr<MessageWindow*>(self_)] {
    auto self = weak.lock();
    return self && *self ? (*self)->record() : MessageWindowCommands{};
  });
  // Activation reads the flag and the junk state again: another window may have changed them.
  window_->property_is_active().signal_changed().connect([this] {
    // The property changes on losing focus too, and only gaining it calls for a fresh read.
    if (window_->is_active()) refreshState();
  });
  window_->signal_close_request().connect(
      [this] {
        // The size is written while the window still has its measurements. Whether a maximized or
        // full-screen window counts is left to `storesSize`. Returning false lets the close go on.
        if (storesSize(window_->is_maximized(), window_->is_fullscreen()))
          model_->settings().set("messageWindowSize",
                                 sizeText({double(window_->get_width()), double(window_->get_height())}));
        return false;
      },
      false);
  // Order matters here. The handle is cleared first, so that anything still on its way stops at
  // its check; then the watches and the zoom listener, whose callbacks capture `this`, are
  // dropped, and the printer lets go of the page. The object is deleted only after that, from an
  // idle callback, because this handler is itself running inside a signal of the window.
  window_->signal_destroy().connect([this] {
    *self_ = nullptr;
    watch_.reset();
    noticeWatch_.reset();
    zoom_.reset();
    printer_.attach(nullptr);
    // The toolkit does not delete the wrapper of a window made in C: it goes with this object.
    Glib::signal_idle().connect_once([this] {
      // Copied to a local because `window_` is a member and is gone once `this` is deleted.
      auto* wrapper = window_;
      delete this;
      delete wrapper;
    });
  });
  zoom_ = std::make_unique<reader::ZoomListening>(model_->settings(), [this] { drawToolbar(); });
  // Draws the opening page, an empty title and a toolbar without a message before any read starts.
  // It touches the actions, the move menu, and the junk, flag and close buttons, so it has to stay
  // after all of them are made.
  redraw();
  open();
  // Mail changes read the conversation again (not at the start: the opening reads it).
  watch_ = std::make_unique<Watch>(model_->registrar(), [this] {
    // If the counter is 12 on the first run, 12 is merely recorded. A later run with 13 records it
    // and calls `reconcile`, and another run with 13 does nothing.
    const auto changes = model_->mailChanges.get();
    if (mailChanges_ >= 0 && changes != mailChanges_) {
      mailChanges_ = changes;
      reconcile();
      return;
    }
    mailChanges_ = changes;
  });
  noticeWatch_ = std::make_unique<Watch>(model_->registrar(), [this] { drawNotice(); });
}

// Runs through `noticeWatch_` and brings the banner in line with the model's notice: the same
// countdown keeps its banner, another one replaces it, and an ended one removes it.
void MessageWindow::drawNotice() {
  // Only a send's countdown: the other notices are the main window's.
  const auto& notice = model_->notice.get();
  const bool counting = notice && notice->countdown;
  // Rebuilding the banner for a notice it already shows would disturb the running countdown, so an
  // equal id leaves it alone.
  if (banner_ && counting && banner_->notice().id == notice->id) return;
  if (banner_) {
    // Removed from an idle callback: the banner may be inside its own button's handler now.
    NoticeBanner* old = banner_;
    // Cleared at once, although the widget is removed later, so Control+Z cannot reach a banner
    // that is on its way out. The idle callback therefore works on the local pointer, and a new
    // banner may already stand beside the hidden one.
    banner_ = nullptr;
    old->set_visible(false);
    Glib::signal_idle().connect_once([weak = std::weak_ptr<MessageWindow*>(self_), old] {
      auto self = weak.lock();
      if (self && *self) (*self)->noticeHost_->remove(*old);
    });
  }
  if (!counting) return;
  const std::string id = notice->id;
  // The callback holds the model weakly and compares ids before clearing, so a banner that
  // finishes late does not wipe out a newer notice which has taken its place.
  banner_ = Gtk::make_managed<NoticeBanner>(*notice, [model = std::weak_ptr<AppModel>(model_), id] {
    auto held = model.lock();
    if (!held) return;
    const auto& current = held->notice.peek();
    if (current && current->id == id) held->notice = std::nullopt;
  });
  noticeHost_->append(*banner_);
}

// Moves the one set of buttons between the header bar and the foot, so there are no duplicates to
// keep in step. The early return matters because the width bin reports widths again and again
// during a resize, and moving the widgets each time would be wasted work.
void MessageWindow::setCompact(bool compact) {
  if (compact_ == compact) return;
  compact_ = compact;
  moveInto(*toolStart_, compact ? *footSlot_ : *headerSlot_);
  headerSlot_->set_visible(!compact);
  foot_->set_revealed(compact);
  foot_->set_visible(compact);
}

// Asks for the conversation and the attachments along with the message, so that the first drawing
// needs no second read. The model is captured by itself, which keeps it alive through the read
// even if the window closes.
void MessageWindow::open() {
  std::weak_ptr<MessageWindow*> weak = self_;
  auto model = model_;
  model_->spawn([weak, model, id = messageId_]() -> asio::awaitable<void> {
    std::vector<std::int64_t> ids{id};
    const AppModel::StoredParts parts{.conversation = true, .attachments = true};
    auto opened = co_await model->readStoredMessage(std::move(ids), parts);
    auto self = weak.lock();
    if (self && *self) (*self)->opening(std::move(opened));
  });
}

// Runs once per window, since it moves the stored hooks and source into the pane. The pane has to
// exist before `message_` or `thread_` is filled, because `redraw` uses `pane_` without a check as
// soon as there is something to read.
void MessageWindow::opening(AppModel::StoredMessage opened) {
  const auto& found = opened.message;
  // A body that is a page (HTML, a conversation, or a body still to come) takes the page made ahead.
  const bool pageUsed = found && (opened.conversation.size() >= 2 || !found->isBodyLoaded ||
                                  (found->bodyHTML && !found->bodyHTML->empty()));
  // A single plain-text message whose body is already stored leaves the prepared page for a later
  // window. One with an HTML body, one in a thread of two or more, or one still waiting for its
  // body takes it now.
  auto warmed = pageUsed ? reader::takeMessagePage(model_) : nullptr;
  pane_ =
      Gtk::make_managed<reader::ReadingPane>(model_, std::move(*paneHooks_), std::move(*source_), std::move(warmed));
  paneHooks_.reset();
  source_.reset();
  printer_.attach(&pane_->page());
  stack_->add(*pane_, "reader");
  if (found) {
    // The thread is set before `show`, whose `redraw` chooses between single message and
    // conversation by its size. When nothing was found it stays empty, and `show` then ends in
    // `markGone` by way of `handleMissing`.
    thread_ = std::move(opened.conversation);
    if (model_->reminders) model_->reminders->clearDue(found->id.value_or(messageId_), found->threadId);
  }
  // The message read here is the one shown: no second read.
  shownId_ = messageId_;
  // `found` refers into `opened`, which is moved away here, so uses of the message through `found`
  // belong above this line.
  show(++loading_, messageId_, std::nullopt, std::move(opened));
  prepareNextPage(pageUsed);
  // Comes after `show` so that `shownId_`, the thread and the pane are in place. If the message
  // turned out to be gone, `reconcile` returns at once.
  if (reconcileOnOpening_) reconcile();
}

// With a page in use there are two triggers, the timer and the end of the page's load, and neither
// cancels the other. `prepareSpareMessagePage` may therefore be called twice for one window and
// has to cope with that.
void MessageWindow::prepareNextPage(bool pageUsed) {
  std::weak_ptr<MessageWindow*> weak = self_;
  if (!pageUsed) {
    // After the window's first frame.
    Glib::signal_idle().connect_once(
        [weak] {
          if (auto alive = weak.lock(); alive && *alive) (*alive)->prepareAfterPaint();
        },
        Glib::PRIORITY_LOW);
    return;
  }
  // A page that never loads (a body still to come that turns out plain text) asks a moment later.
  Glib::signal_timeout().connect_once(
      [weak] {
        if (auto alive = weak.lock(); alive && *alive)
          reader::prepareSpareMessagePage((*alive)->window_->get_application(), (*alive)->model_);
      },
      3000);
  // Once this window's own page is in and painted: made before, the next page's web process
  // would start beside this one's load, and its making would come before the frame that shows it.
  g_signal_connect_data(
      pane_->page().page().view(), "load-changed",
      G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        // Earlier stages of the load are passed over. At the finish the handler runs once and
        // disconnects itself; its data pointer is allocated for this connection alone, so matching
        // on it removes no other handler. The disconnect comes last because it leads to the
        // release of that data.
        if (event != WEBKIT_LOAD_FINISHED) return;
        auto* self = static_cast<std::weak_ptr<MessageWindow*>*>(data);
        if (auto alive = self->lock(); alive && *alive) (*alive)->prepareAfterPaint();
        g_signal_handlers_disconnect_by_data(view, data);
      }),
      new std::weak_ptr<MessageWindow*>(self_),
      +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<MessageWindow*>*>(data); }, GConnectFlags(0));
}

// Waits for the next completed frame before asking for the spare page. A window without a frame
// clock has no frame to wait for, so the request is made directly.
void MessageWindow::prepareAfterPaint() {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_->gobj()));
  if (!clock) {
    reader::prepareSpareMessagePage(window_->get_application(), model_);
    return;
  }
  g_signal_connect_data(
      clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* clock, gpointer data) {
        auto* self = static_cast<std::weak_ptr<MessageWindow*>*>(data);
        if (auto alive = self->lock(); alive && *alive)
          reader::prepareSpareMessagePage((*alive)->window_->get_application(), (*alive)->model_);
        g_signal_handlers_disconnect_by_data(clock, data);
      }),
      new std::weak_ptr<MessageWindow*>(self_),
      +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<MessageWindow*>*>(data); }, GConnectFlags(0));
  // Asks for a frame explicitly: in an idle window nothing else might cause one, and "after-paint"
  // would not come until something did.
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
}

// Returns early only when the wanted message is also the one on screen. If the id is already
// `shownId_` but `message_` is still another message, the load is started again.
void MessageWindow::setShown(std::optional<std::int64_t> id) {
  if (id == shownId_ && message_ && message_->id == id) return;
  shownId_ = id;
  load();
}

// The counter goes up even when no read follows, which makes any read still on its way out of
// date. Selecting message 9 and then going back to 7, still on screen, thus discards the late
// answer for 9.
void MessageWindow::load() {
  const std::uint64_t generation = ++loading_;
  const auto id = shownId_;
  if (!id) return redraw();
  // The message already on screen stays; only the selection moved back to it.
  if (message_ && message_->id == id) return redraw();
  // Remembered for `handleMissing`, so the window can return to this message if the new one is no
  // longer stored.
  const auto previous = message_ ? message_->id : std::nullopt;
  std::weak_ptr<MessageWindow*> weak = self_;
  auto model = model_;
  model_->spawn([weak, model, generation, id = *id, previous]() -> asio::awaitable<void> {
    std::vector<std::int64_t> ids{id};
    const AppModel::StoredParts parts{.attachments = true};
    auto stored = co_await model->readStoredMessage(std::move(ids), parts);
    auto self = weak.lock();
    if (self && *self && (*self)->loading_ == generation) (*self)->show(generation, id, previous, std::move(stored));
  });
}

// Draws what is already stored first, then fills the gaps in a fixed order: flag and junk state,
// body, attachments, read mark. Each stage draws its own result, so a slow download does not hold
// back the text. The message is marked read at the end, and a message that was replaced by another
// selection before then is not marked.
void MessageWindow::show(std::uint64_t generation, std::int64_t id, std::optional<std::int64_t> previous,
                         AppModel::StoredMessage stored) {
  if (!stored.message) return handleMissing(id, previous);
  message_ = std::move(stored.message);
  attachments_ = std::move(stored.attachments);
  redraw();
  auto ops = model_->messageOps;
  auto actions = model_->mailActions;
  auto model = model_;
  std::weak_ptr<MessageWindow*> weak = self_;
  model_->spawn([weak, model, ops, actions, generation, id, previous]() -> asio::awaitable<void> {
    // Looked up afresh after each wait, since the window may have closed or another message may
    // have been selected in between. A null result ends the work without touching the window, and
    // a pointer from before a wait must not be used after it.
    auto alive = [&]() -> MessageWindow* {
      auto self = weak.lock();
      if (!self || !*self || (*self)->loading_ != generation) return nullptr;
      return *self;
    };
    if (ops) {
      const auto flag = co_await ops->flagColor(id);
      const bool junk = co_await ops->isInJunk(id);
      if (auto* self = alive()) {
        self->flag_ = flag;
        self->inJunk_ = junk;
        self->drawToolbar();
      } else {
        co_return;
      }
    }
    auto* self = alive();
    if (!self) co_return;
    // A failed download is ignored and the message is read again in either case, so the pane shows
    // whatever the store holds. If the message has disappeared in the meantime, the fallback in
    // `handleMissing` takes over.
    if (!self->message_->isBodyLoaded && actions && actions->content()) {
      try {
        co_await actions->content()->loadBody(id);
      } catch (const std::exception&) {
      }
      if (!alive()) co_return;
      std::vector<std::int64_t> ids{id};
      const AppModel::StoredParts parts{};
      auto again = co_await model->readStoredMessage(std::move(ids), parts);
      if (!(self = alive())) co_return;
      if (!again.message) co_return self->handleMissing(id, previous);
      self->message_ = std::move(again.message);
      self->redraw();
    }
    // Decided on the message as it was read again above, so attachments noticed only with the body
    // are included. Only the list of attachments is replaced; the message itself stays.
    if (self->message_->hasAttachments && actions && actions->content()) {
      try {
        co_await actions->content()->ensureAttachments(id);
      } catch (const std::exception&) {
      }
      if (!alive()) co_return;
      std::vector<std::int64_t> ids{id};
      const AppModel::StoredParts parts{.attachments = true};
      auto again = co_await model->readStoredMessage(std::move(ids), parts);
      if (!(self = alive())) co_return;
      if (!again.message) co_return self->handleMissing(id, previous);
      self->attachments_ = std::move(again.attachments);
      self->redraw();
    }
    if (ops) {
      co_await ops->markMessageRead(id);
      // Read back and not assumed, so the menus show what was stored even if the marking had no
      // effect.
      const bool seen = co_await ops->isMessageRead(id);
      if ((self = alive())) {
        self->seen_ = seen;
        self->changed();
      }
    }
  });
}

// Finds something else to show when message `id` is not stored any more. Suppose 7 is on screen, 9
// is selected and 9 is missing: `previous` is 7, and if 7 is picked, `setShown` makes it current
// again and `load` merely redraws, because `message_` is still 7. When neither `previous` nor the
// rest of the thread offers a candidate, the window is marked gone.
void MessageWindow::handleMissing(std::int64_t id, std::optional<std::int64_t> previous) {
  if (shownId_ != id || gone_) return;
  std::erase_if(thread_, [id](const Message& m) { return m.id == id; });
  std::vector<std::int64_t> remaining;
  for (const auto& m : thread_)
    if (m.id) remaining.push_back(*m.id);
  if (!previous && remaining.empty()) return markGone();
  // Which one is still stored is read off the main thread.
  std::function<std::optional<std::int64_t>()> pick = [db = model_->db(), previous, remaining] {
    return fallbackId(previous, remaining, [&db](std::int64_t candidate) {
      // A candidate that cannot be read counts as not stored, so an error moves the choice on and
      // does not end the coroutine.
      try {
        return db->message(candidate).has_value();
      } catch (const std::exception&) {
        return false;
      }
    });
  };
  const std::uint64_t generation = loading_;
  std::weak_ptr<MessageWindow*> weak = self_;
  auto background = model_->environment().background;
  model_->spawn([weak, background, generation, id, pick = std::move(pick)]() -> asio::awaitable<void> {
    const auto next = co_await runOffMain<std::optional<std::int64_t>>(background, pick);
    auto self = weak.lock();
    if (!self || !*self) co_return;
    MessageWindow& w = **self;
    // Another message was asked for meanwhile, or this one is settled already.
    if (w.loading_ != generation || w.shownId_ != id || w.gone_) co_return;
    if (next) co_return w.setShown(next);
    w.markGone();
  });
}

// The counts and the list are refreshed too, since they may still include the message that turned
// out to be missing.
void MessageWindow::markGone() {
  gone_ = true;
  model_->refreshCountsAndList();
  redraw();
}

// Reads the conversation again after mail has changed and adjusts the window to it. The shown
// message comes first among the ids, then the one the window was opened for, then the rest of the
// thread, so the conversation can still be found after some of them are deleted. Repeated ids are
// left in.
void MessageWindow::reconcile() {
  if (gone_) return;
  // Mail that changed while the opening read was on its way is looked at once it lands.
  if (!pane_) {
    reconcileOnOpening_ = true;
    return;
  }
  std::vector<std::int64_t> candidates;
  if (shownId_) candidates.push_back(*shownId_);
  candidates.push_back(messageId_);
  for (const auto& m : thread_)
    if (m.id) candidates.push_back(*m.id);
  const std::uint64_t generation = ++reconciling_;
  std::weak_ptr<MessageWindow*> weak = self_;
  auto model = model_;
  model_->spawn([weak, model, generation, candidates = std::move(candidates)]() -> asio::awaitable<void> {
    auto asked = candidates;
    const AppModel::StoredParts parts{.conversation = true};
    auto anchor = co_await model->readStoredMessage(std::move(asked), parts);
    auto self = weak.lock();
    if (!self || !*self || (*self)->reconciling_ != generation || (*self)->gone_) co_return;
    MessageWindow& w = **self;
    if (!anchor.message) co_return w.handleMissing(w.shownId_.value_or(w.messageId_), std::nullopt);
    auto ids = [](const std::vector<Message>& list) {
      std::vector<std::optional<std::int64_t>> out;
      for (const auto& m : list) out.push_back(m.id);
      return out;
    };
    // Only ids and their order are compared. A change that leaves both alone, such as a flag, does
    // not redraw the pane and so does not disturb the reader.
    if (ids(anchor.conversation) == ids(w.thread_)) co_return;
    w.thread_ = std::move(anchor.conversation);
    // If the thread was 4, 5, 6 with 5 shown and is now 4, 6, the shown message has left it, so
    // the newest remaining one is loaded. `setShown` draws the result, hence the return before
    // `redraw`.
    if (w.shownId_ &&
        std::none_of(w.thread_.begin(), w.thread_.end(), [&](const Message& m) { return m.id == w.shownId_; })) {
      w.setShown(newestId(w.thread_));
      co_return;
    }
    w.redraw();
  });
}

// Reads just the flag, junk and read states, leaving body and attachments alone. All three answers
// are collected before any field is written, so the toolbar changes once and not step by step.
void MessageWindow::refreshState() {
  const auto* m = current();
  if (!m || !m->id || !model_->messageOps) return;
  auto ops = model_->messageOps;
  std::weak_ptr<MessageWindow*> weak = self_;
  const std::int64_t id = *m->id;
  model_->spawn([weak, ops, id]() -> asio::awaitable<void> {
    const auto flag = co_await ops->flagColor(id);
    const bool junk = co_await ops->isInJunk(id);
    const bool seen = co_await ops->isMessageRead(id);
    auto self = weak.lock();
    if (!self || !*self) co_return;
    (*self)->flag_ = flag;
    (*self)->inJunk_ = junk;
    (*self)->seen_ = seen;
    (*self)->drawToolbar();
  });
}

// The single place that chooses the visible page, from the thread's size, the gone mark and
// whether a message is held. It always finishes with the toolbar, so callers need not draw that
// separately.
void MessageWindow::redraw() {
  switch (contentFor(thread_.size(), gone_, message_.has_value())) {
    case Content::opening:
      stack_->set_visible_child("opening");
      break;
    case Content::goneBeforeShowing:
      stack_->set_visible_child("gone");
      // The toolbar is of no use on this page, so Close becomes the default and takes the focus:
      // Enter then closes the window.
      window_->set_default_widget(*close_);
      close_->grab_focus();
      break;
    case Content::single:
    case Content::conversation:
      stack_->set_visible_child("reader");
      pane_->refresh();
      break;
  }
  window_->set_title(message_ ? message_->subject : std::string());
  drawToolbar();
}

// Brings actions, icons, tint and move menu in line with the present state. It can run at any
// time, also before a message has arrived; `current()` is then null and the move menu comes out
// empty.
void MessageWindow::drawToolbar() {
  const auto* m = current();
  const auto state = toolbarState(reading::messageZoom(model_->settings()), m != nullptr);
  auto enable = [this](const char* name, bool on) {
    if (auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(actions_->lookup_action(name)))
      action->set_enabled(on);
  };
  enable("smaller", state.smaller);
  enable("bigger", state.bigger);
  enable("print", state.print);
  enable("toggle-flag", state.flag);
  enable("flag", state.flag);
  enable("clear-flag", state.flag);
  // Set by hand because the colour arrow and the move toggle open menus and have no action whose
  // state they could follow.
  gtk_widget_set_sensitive(flag_button_, state.flag);
  move_->set_sensitive(state.move);
  const auto junk = junkControl(inJunk_);
  junk_->set_icon_name(icon(junk.symbol));
  nameWithHelp(*junk_, junk.title, junk.help);
  std::optional<std::int64_t> stored;
  if (model_->settings().has("lastFlagColor")) stored = model_->settings().integer("lastFlagColor");
  const std::string tint = std::string("pelwyn-flag-tint-") + flagNames[static_cast<int>(flagTint(flag_, stored))];
  // The old class has to go before the new one is added; with both present, the order of the rules
  // in the style sheet would decide the colour.
  if (tint != tint_) {
    if (!tint_.empty()) gtk_widget_remove_css_class(flag_button_, tint_.c_str());
    gtk_widget_add_css_class(flag_button_, tint.c_str());
    tint_ = tint;
  }
  // The move menu: the message's own account's folders in the user's order, without Drafts.
  std::vector<MoveTarget> targets;
  if (m) {
    // The folders are asked for only when the message's account is still in the list. If it is
    // not, the targets stay empty and the menu is cleared.
    for (const auto& account : model_->accounts.peek()) {
      if (account.id != m->accountId) continue;
      targets = moveTargets(model_->orderedMailboxes(m->accountId));
      break;
    }
  }
  std::string key;
  // A folder with id 12 and title "Work" adds "12Work" and a line break. A renamed, added, removed
  // or reordered folder changes the text and rebuilds the menu; otherwise it is left as it is, so
  // redrawing does not reset a menu the user has open.
  for (const auto& target : targets) key += std::to_string(target.mailboxId) + target.title + "\n";
  if (key != moveKey_) {
    moveKey_ = key;
    moveMenu_->remove_all();
    for (const auto& target : targets) {
      auto item = Gio::MenuItem::create(target.title, "");
      item->set_action_and_target("msgwin.move", Glib::Variant<gint64>::create(target.mailboxId));
      moveMenu_->append_item(item);
    }
  }
  changed();
}

// Packs a copy of the current message and its state with the commands that act on this window. The
// menus may keep the record longer than the window lives, so each command goes through the weak
// handle and does nothing after the window is destroyed.
MessageWindowCommands MessageWindow::record() {
  MessageWindowCommands commands;
  if (const auto* m = current()) commands.message = *m;
  commands.seen = seen_;
  commands.flag = flag_;
  commands.inJunk = inJunk_;
  std::weak_ptr<MessageWindow*> weak = self_;
  auto with = [weak](auto run) {
    return [weak, run](auto... args) {
      auto self = weak.lock();
      if (self && *self) run(**self, args...);
    };
  };
  commands.toggleSeen = with([](MessageWindow& w) { w.toggleSeen(); });
  commands.setFlag = [weak](std::optional<FlagColor> color) {
    auto self = weak.lock();
    if (self && *self) (*self)->setFlag(color);
  };
  // Archive, junk and delete run through the same actions as the toolbar buttons, so menu and
  // toolbar cannot drift apart.
  commands.archive = with([](MessageWindow& w) { w.actions_->activate_action("archive"); });
  commands.junkOrInbox = with([](MessageWindow& w) { w.actions_->activate_action("junk"); });
  commands.remove = with([](MessageWindow& w) { w.actions_->activate_action("delete"); });
  commands.print = with([](MessageWindow& w) { w.print(); });
  return commands;
}

void MessageWindow::changed() {
  if (menus_) menus_();
}

// Shared by archive, delete, junk and move. The id is taken when the command is given, so
// selecting another message during the wait does not redirect the move. The window closes only if
// the operation reports success; otherwise it stays open with the message in it.
void MessageWindow::moveAndClose(std::function<asio::awaitable<bool>(MessageOps&, std::int64_t)> move) {
  const auto* m = current();
  auto ops = model_->messageOps;
  if (!m || !m->id || !ops) return;
  std::weak_ptr<MessageWindow*> weak = self_;
  const std::int64_t id = *m->id;
  model_->spawn([weak, ops, move, id]() -> asio::awaitable<void> {
    const bool moved = co_await move(*ops, id);
    auto self = weak.lock();
    if (moved && self && *self) (*self)->window_->close();
  });
}

// The draft carries the original's id, its account and the kind of answer, and none of its text.
// The hook receives it under a fresh id, so two answers to one message are separate drafts.
void MessageWindow::reply(ComposeDraft::Kind kind) {
  const auto* m = current();
  if (!m || !m->id || !hooks_.openCompose) return;
  ComposeDraft draft;
  draft.id = freshDraftId();
  draft.kind = kind;
  draft.accountId = m->accountId;
  draft.replyToMessageId = *m->id;
  hooks_.openCompose(std::move(draft));
}

void MessageWindow::setZoom(double zoom) {
  // Every message view hears of it, this window's pane and toolbar among them.
  reader::setMessageZoom(model_->settings(), zoom);
}

// The new colour is drawn before it is stored, so the click shows at once. An empty colour clears
// the flag. The toolbar is drawn again after the write because its tint also depends on the
// "lastFlagColor" setting, which is read anew each time.
void MessageWindow::setFlag(std::optional<FlagColor> color) {
  const auto* m = current();
  auto ops = model_->messageOps;
  if (!m || !m->id || !ops) return;
  const std::int64_t id = *m->id;
  flag_ = color;
  drawToolbar();
  std::weak_ptr<MessageWindow*> weak = self_;
  model_->spawn([weak, ops, id, color]() -> asio::awaitable<void> {
    co_await ops->setFlagColor(color, id);
    auto self = weak.lock();
    if (self && *self) (*self)->drawToolbar();
  });
}

// A flagged message is cleared whatever its colour. An unflagged one gets the colour
// `lastFlagColor` derives from the setting, which is passed as empty when no colour has been
// stored yet.
void MessageWindow::toggleFlag() {
  if (flag_) return setFlag(std::nullopt);
  std::optional<std::int64_t> stored;
  if (model_->settings().has("lastFlagColor")) stored = model_->settings().integer("lastFlagColor");
  setFlag(lastFlagColor(stored));
}

// Works on the stored state and not on `seen_`, which may be out of date if another window changed
// it: a message stored as read becomes unread, and the other way round. The change covers all the
// locations found for the message, and with none found nothing is written.
void MessageWindow::toggleSeen() {
  const auto* m = current();
  auto ops = model_->messageOps;
  if (!m || !m->id || !ops) return;
  const std::int64_t id = *m->id;
  // The message's locations are read off the main thread (none when they cannot be read).
  std::function<std::vector<std::int64_t>()> read = [db = model_->db(), id] {
    try {
      return db->locationIds(id);
    } catch (const std::exception&) {
      return std::vector<std::int64_t>{};
    }
  };
  auto background = model_->environment().background;
  std::weak_ptr<MessageWindow*> weak = self_;
  model_->spawn([weak, ops, background, read = std::move(read), id]() -> asio::awaitable<void> {
    auto locations = co_await runOffMain<std::vector<std::int64_t>>(background, read);
    if (locations.empty()) co_return;
    const bool seen = co_await ops->isMessageRead(id);
    co_await ops->setSeen(std::move(locations), !seen);
    const bool now = co_await ops->isMessageRead(id);
    auto self = weak.lock();
    if (!self || !*self) co_return;
    (*self)->seen_ = now;
    (*self)->changed();
  });
}

// Prints the message on screen. In a conversation that is the selected message, not the whole
// thread.
void MessageWindow::print() {
  const auto* m = current();
  if (!m) return;
  printer_.print(*m, window_);
}

}  // namespace
}  // namespace kestovar::message_window

namespace kestovar {

Gtk::Window* openMessageWindowFor(const Glib::RefPtr<Gtk::Application>& application,
                                  const std::shared_ptr<AppModel>& model, MessageWindowMenus& commands,
                                  std::int64_t messageId, MessageWindowHooks hooks) {
  // No owner is kept for the new object: it deletes itself, and the window's wrapper with it,
  // after the window is destroyed. The returned pointer is therefore for use only while the window
  // is open, and the caller must not delete it.
  auto* window = new message_window::MessageWindow(application, model, commands, messageId, std::move(hooks));
  window->window()->present();
  return window->window();
}

}  // namespace kestovar
