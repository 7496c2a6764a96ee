/*
 * Turns the mail commands into one group of actions, shares that group with the application's
 * windows, and builds the menus whose items name those actions. A chosen command first looks for
 * an active message window and acts on its message; otherwise it checks that the main window
 * accepts commands and works on the list's selection through the model. drawMenus is the single
 * place where state flows back: it reads the model, then sets item titles, check marks and enabled
 * states. It runs on watched model changes, on focus and window activity changes, and after
 * settings written here. Work that finishes later tests the shared alive_ flag before it touches
 * the object again.
 */
#include "app/window/shell/mail_commands.hpp"

#include <algorithm>

#include "app/model/app_model.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/off_main.hpp"
#include "app/model/start/settings.hpp"
#include "app/model/start/shell_services.hpp"
#include "app/window/compose/compose_rules.hpp"
#include "app/window/main_window/main_window.hpp"
#include "app/window/message_list/message_context_menu.hpp"
#include "app/window/reader/message_zoom.hpp"
#include "app/window/sidebar/mailbox_menu.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::FlagColor;
using quenvale::localized;
using quenvale::MailboxRole;
using quenvale::MessageSort;

namespace {

// These strings serve both as the states of the "sort-by" action and as the targets of its menu
// items ("mail.sort-by::from"), so the three places must agree. Date leaves the switch and shares
// its return with any value the switch doesn't name.
const char* sortName(MessageSort sort) {
  switch (sort) {
    case MessageSort::from:
      return "from";
    case MessageSort::subject:
      return "subject";
    case MessageSort::date:
      break;
  }
  return "date";
}

// cast_dynamic throws std::bad_cast when the variant holds another type, so T has to match the
// parameter type the action was registered with: gint32 for an action declared with "i".
template <class T>
T variantValue(const Glib::VariantBase& value) {
  return Glib::VariantBase::cast_dynamic<Glib::Variant<T>>(value).get();
}

std::string markupEscaped(const std::string& text) {
  // The -1 means the text ends at its NUL. GLib returns a new string, which is copied and then
  // freed with g_free.
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

}  // namespace

// The order matters: the group must exist before any window is given it, and addActions fills the
// group before the accelerators name its actions. Windows already open are covered by the loop,
// later ones by the signal.
MailCommands::MailCommands(Glib::RefPtr<Gtk::Application> application, std::shared_ptr<AppModel> model,
                           std::function<MainWindow&()> mainWindow)
    : app_(std::move(application)), model_(std::move(model)), mainWindow_(std::move(mainWindow)) {
  file_ = Gio::Menu::create();
  view_ = Gio::Menu::create();
  mailbox_ = Gio::Menu::create();
  message_ = Gio::Menu::create();
  // The commands act in the application's own windows, which each get them; they are never on
  // the session bus, where the application's own actions are (any program there could run them).
  group_ = Gio::SimpleActionGroup::create();
  for (auto* window : app_->get_windows()) giveCommands(*window);
  windowAdded_ = app_->signal_window_added().connect([this](Gtk::Window* window) { giveCommands(*window); });
  // A message window's commands go when it leaves the application (its closing), not when the
  // toolkit lets go of it: whatever still holds the window must not keep it taking the keys.
  windowRemoved_ = app_->signal_window_removed().connect([this](Gtk::Window* window) { forget(window); });
  addActions();
  buildMenus();
  // The table's accelerators, each action's keys together (an action may have two).
  std::map<std::string, std::vector<Glib::ustring>> accelerators;
  // set_accels_for_action replaces an action's whole list of keys, so the rows are gathered by
  // action first. Calling it once for each row would leave an action with two keys only its last
  // one.
  for (const auto& row : keyboardShortcuts(KeyBinding::accelerator))
    accelerators[row.action].push_back(row.accelerator);
  for (const auto& [action, keys] : accelerators) app_->set_accels_for_action(action, keys);
}

// The flag goes down before anything else, so a redraw set off by the teardown returns at once,
// and coroutines or window handlers that run later find the commands gone.
MailCommands::~MailCommands() {
  *alive_ = false;
  windowAdded_.disconnect();
  windowRemoved_.disconnect();
  for (auto& follow : mainWindowFollowers_) follow.disconnect();
  // A window that outlives the commands keeps the group: it no longer runs them.
  for (const auto& name : group_->list_actions()) group_->remove_action(name);
  watch_.reset();
  // Destroying the window emits its destroy signal, whose handler clears shortcuts_; this has to
  // happen while the members still exist.
  if (shortcuts_) gtk_window_destroy(shortcuts_->gobj());
}

void MailCommands::giveCommands(Gtk::Window& window) { window.insert_action_group(commandPrefix, group_); }

// Registers a command without a parameter and keeps its handle under the same name. The drawing
// methods look handles up with actions_[name], which would yield a null pointer for a name that
// was not stored, so each name they use must be registered first.
Glib::RefPtr<Gio::SimpleAction> MailCommands::action(const std::string& name, std::function<void()> run) {
  auto made = group_->add_action(name, std::move(run));
  actions_[name] = made;
  return made;
}

// The commands that take a parameter or hold a state are added to the group directly, and stored
// in actions_ by hand where drawMenus needs them. "settings-tab" is not stored, as nothing here
// changes its state.
void MailCommands::addActions() {
  action("new-message", [this] { compose(); });
  action("save-as", [this] { saveAs(); });
  action("print", [this] { print(); });
  action("shortcuts", [this] { showShortcuts(); });
  action("show-main-window", [this] { mainWindow_().present(); });
  action("get-all-mail", [this] { model_->getMail(); });
  // The settings window on the page "settingsTab" names; "settings-tab" names the page first.
  action("preferences", [this] { mainWindow_().presentPreferences(); });
  group_->add_action_with_parameter("settings-tab", Glib::VARIANT_TYPE_STRING, [this](const Glib::VariantBase& tag) {
    // The page is written before the window is presented, so "settingsTab" already names the
    // wanted page when the settings open.
    model_->settings().set("settingsTab",
                           Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(tag).get().raw());
    mainWindow_().presentPreferences();
  });
  action("clean-up-duplicates", [this] {
    // Called for its effect alone: the main window is asked for before the flag is raised.
    // "new-smart-mailbox" does the same.
    mainWindow_();
    model_->showDuplicateCleaner = true;
  });
  // The Message submenu's own: disabled, the submenu cannot be opened (nothing selected or shown).
  action("message-menu", [] {});

  action("new-mailbox", [this] {
    // Without a default account nothing opens; drawMenus disables the command by the same test.
    if (auto account = defaultAccountId(*model_)) mainWindow_().presentFolderPrompt(FolderPrompt::create(*account, {}));
  });
  action("new-smart-mailbox", [this] {
    mainWindow_();
    model_->requestNewSmartMailbox = true;
  });
  // The parameter is a pair of a role name and account ids, for example ("junk", [3, 7]) to erase
  // the junk of accounts 3 and 7. The menu items made in drawMenus must carry exactly this type.
  actions_["erase"] =
      group_->add_action_with_parameter("erase", Glib::VariantType("(sax)"), [this](const Glib::VariantBase& value) {
        auto tuple =
            Glib::VariantBase::cast_dynamic<Glib::Variant<std::tuple<Glib::ustring, std::vector<gint64>>>>(value).get();
        // Only "junk" selects the junk mailbox; any other string means the trash.
        const auto role = std::get<0>(tuple) == "junk" ? MailboxRole::junk : MailboxRole::trash;
        const auto& ids = std::get<1>(tuple);
        mainWindow_().presentFolderPrompt(FolderPrompt::erase(role, {ids.begin(), ids.end()}));
      });

  // View.
  actions_["sort-by"] = group_->add_action_radio_string(
      "sort-by",
      [this](const Glib::ustring& value) {
        for (auto sort : quenvale::allMessageSorts)
          if (value == sortName(sort)) model_->sortBy = sort;
      },
      sortName(model_->sortBy.peek()));
  actions_["sort-order"] = group_->add_action_radio_string(
      "sort-order", [this](const Glib::ustring& value) { model_->sortAscending = value == "ascending"; },
      model_->sortAscending.peek() ? "ascending" : "descending");
  // The toggles invert the value the model or settings hold, not the action's own state, so a
  // check mark that has not been redrawn yet cannot turn the choice the wrong way.
  actions_["organize-by-conversation"] = group_->add_action_bool(
      "organize-by-conversation", [this] { model_->organizeByConversation = !model_->organizeByConversation.peek(); },
      model_->organizeByConversation.peek());
  actions_["show-categories"] = group_->add_action_bool("show-categories", [this] {
    model_->settings().set("showCategories", !model_->boolSetting("showCategories"));
    // The categories split the inbox's counts as well as its list.
    model_->refreshCountsAndList();
    drawMenus();
  });
  actions_["unread-first"] = group_->add_action_bool("unread-first", [this] {
    // A missing value and one that is not a boolean both count as off, so the first use of the
    // command stores true. drawMenus reads the setting by the same rule.
    const auto* stored =
        model_->settings().object("unreadFirst") ? model_->settings().object("unreadFirst")->asBool() : nullptr;
    model_->settings().set("unreadFirst", !(stored && *stored));
    model_->reloadList(false);
    drawMenus();
  });
  action("actual-size", [this] { setZoom(1.0); });
  action("zoom-in", [this] { setZoom(zoomedIn(zoom())); });
  action("zoom-out", [this] { setZoom(zoomedOut(zoom())); });

  // Message: every one acts on an active message window's message when there is one (through a
  // copy of its commands: the command may close the window), else checks, when chosen, that the
  // main window takes list commands.
  using InWindow = std::function<void(const MessageWindowCommands&)>;
  // Registers a command for the list with an optional form for message windows. While a message
  // window is active the main window's selection is left alone: with no inWindow, or with a
  // message that has no id, the command does nothing rather than fall through to the list.
  auto list = [this](const std::string& name, std::function<void(MessageOps&)> run, InWindow inWindow = {}) {
    action(name, [this, run, inWindow] {
      Gtk::Window* window = nullptr;
      if (auto commands = activeMessageWindow(&window)) {
        if (inWindow && commands->message && commands->message->id) inWindow(*commands);
        return;
      }
      if (!actsOnList() || !model_->messageOps) return;
      run(*model_->messageOps);
    });
  };
  // Runs an asynchronous operation on the selection. The shared pointer is copied and passed on by
  // value, so the operations object lives until the coroutine ends even if the model drops its own
  // pointer.
  auto spawned = [this](std::function<asio::awaitable<void>(std::shared_ptr<MessageOps>)> body) {
    auto ops = model_->messageOps;
    model_->spawn([ops, body]() -> asio::awaitable<void> { co_await body(ops); });
  };
  // The four commands differ only in the draft they prepare, so one loop registers them and each
  // closure keeps its own copy of the name.
  for (const std::string name : {"reply", "reply-all", "forward", "send-again"}) {
    // An answer of the shown message (or the active message window's) in a compose window.
    auto answer = [this, name](const quenvale::Message& message) {
      if (!message.id) return;
      ComposeDraft draft;
      // Sending again builds its draft from the message itself; the other three only name the
      // account, the message they answer and the kind of answer.
      if (name == "send-again") {
        draft = compose::sendAgainDraft(message);
      } else {
        draft.kind = name == "reply"       ? ComposeDraft::Kind::reply
                     : name == "reply-all" ? ComposeDraft::Kind::replyAll
                                           : ComposeDraft::Kind::forward;
        draft.accountId = message.accountId;
        draft.replyToMessageId = message.id;
      }
      mainWindow_().openCompose(std::move(draft));
    };
    list(
        name,
        [this, answer](MessageOps&) {
          // The list form answers the message that is loaded in the main window. Until one is
          // loaded, choosing the command has no effect.
          if (auto message = model_->loadedMessage()) answer(*message);
        },
        [answer](const MessageWindowCommands& commands) { answer(*commands.message); });
  }
  list(
      "toggle-read",
      [spawned](MessageOps&) {
        spawned(
            [](std::shared_ptr<MessageOps> ops) -> asio::awaitable<void> { co_await ops->toggleSeenOfSelection(); });
      },
      [](const MessageWindowCommands& c) { c.toggleSeen(); });
  list(
      "toggle-flag", [](MessageOps& ops) { ops.toggleFlagOfSelection(); },
      [this](const MessageWindowCommands& c) {
        // The colour to set is the last one used in the list, so both places follow the same
        // choice; red stands in when there are no list operations.
        const auto last = model_->messageOps ? model_->messageOps->lastFlagColor() : FlagColor::red;
        c.setFlag(toggledFlag(c.flag, last));
      });
  // Written out rather than passed to the list helper, because that helper only makes commands
  // without a parameter. The checks and their order are the same.
  actions_["flag-colour"] =
      group_->add_action_with_parameter("flag-colour", Glib::VariantType("i"), [this](const Glib::VariantBase& value) {
        const auto color = quenvale::flagColorFromRawValue(variantValue<gint32>(value));
        // A number that stands for no flag colour gives an empty result and changes nothing.
        if (!color) return;
        if (auto commands = activeMessageWindow()) {
          if (commands->message && commands->message->id) commands->setFlag(*color);
          return;
        }
        if (!actsOnList() || !model_->messageOps) return;
        model_->messageOps->flagSelection(*color);
      });
  list(
      "clear-flag", [](MessageOps& ops) { ops.unflagSelection(); },
      [](const MessageWindowCommands& c) { c.setFlag(std::nullopt); });
  // The whole selection gets one direction, taken from its first message: if that one is
  // important, all are asked to become not important, even where the selection is mixed. There is
  // no message window form, so the command does nothing there.
  list("toggle-important", [this](MessageOps& ops) {
    // The store's importance of the first selected message decides the direction: the one the
    // menus hold when it is current, else read first (away from the main thread).
    const auto rows = ops.selectedKeys();
    if (rows.empty() || !model_->mailActions) return;
    const std::int64_t first = rows.front().messageId;
    const std::int64_t changes = model_->mailChanges.peek();
    // Tests mailActions again because it may run later, once the store has answered.
    auto toggle = [this](bool important) {
      if (model_->mailActions) model_->mailActions->toggleImportance(!important);
    };
    // The remembered answer counts only for the same message at the same count of mail changes.
    // Known for message 42 at count 7, it is read again once the count is 8, since the importance
    // may have changed.
    if (knownImportance_ && knownImportance_->messageId == first && knownImportance_->changes == changes)
      toggle(knownImportance_->important);
    else
      readImportance(first, changes, toggle);
  });
  list(
      "archive",
      [spawned](MessageOps&) {
        spawned([](std::shared_ptr<MessageOps> ops) -> asio::awaitable<void> {
          co_await ops->moveSelectedRows(MailboxRole::archive);
        });
      },
      [](const MessageWindowCommands& c) { c.archive(); });
  list(
      "junk",
      [spawned](MessageOps& ops) {
        // The direction is settled when the command is chosen, before the coroutine starts, so a
        // selection that changes later cannot turn a move to the junk into a move to the inbox.
        const MailboxRole role = ops.selectionIsInJunk() ? MailboxRole::inbox : MailboxRole::junk;
        spawned(
            [role](std::shared_ptr<MessageOps> ops) -> asio::awaitable<void> { co_await ops->moveSelectedRows(role); });
      },
      [](const MessageWindowCommands& c) { c.junkOrInbox(); });
  list(
      "delete",
      [spawned](MessageOps&) {
        spawned([](std::shared_ptr<MessageOps> ops) -> asio::awaitable<void> { co_await ops->deleteSelectedRows(); });
      },
      [](const MessageWindowCommands& c) { c.remove(); });
  list("apply-rules", [this](MessageOps&) {
    if (auto actions = model_->mailActions)
      model_->spawn([actions]() -> asio::awaitable<void> { co_await actions->applyRulesToSelection(); });
  });
  // Shared by the list and message window forms. The current block list decides the direction, so
  // the same command blocks an address and, used again, unblocks it.
  auto toggleBlock = [this](const std::string& address) {
    if (!model_->mailActions) return;
    if (model_->blockedSettings.peek().blocks(address))
      model_->mailActions->unblockSender(address);
    else
      model_->mailActions->blockSender(address);
  };
  list(
      "block-sender",
      [toggleBlock](MessageOps& ops) {
        // The cheap count of keys comes first, so a long selection is refused before its summaries
        // are fetched. The summaries are counted again, as front() needs one to be there.
        if (ops.selectedKeys().size() != 1) return;
        const auto rows = ops.selectedSummaries();
        if (rows.size() == 1) toggleBlock(rows.front().fromAddress);
      },
      [toggleBlock](const MessageWindowCommands& c) { toggleBlock(c.message->fromAddress); });
}

// Takes a function rather than a value: it is called whenever the state is needed, so title, flag
// and read state are those of that moment. The handlers test the flag because the window may
// outlive the commands.
void MailCommands::addMessageWindow(Gtk::Window& window, std::function<MessageWindowCommands()> commands) {
  messageWindows_.push_back({&window, std::move(commands)});
  std::weak_ptr<bool> alive = alive_;
  window.property_is_active().signal_changed().connect([this, alive] {
    if (auto living = alive.lock(); living && *living) drawMenus();
  });
  // The address is only compared with the stored entries, not followed, so it may be passed on
  // while the window is being destroyed.
  window.signal_destroy().connect([this, alive, gone = &window] {
    auto living = alive.lock();
    if (living && *living) forget(gone);
  });
  drawMenus();
}

// Reached from both the application's window-removed signal and the window's destroy signal. The
// second call finds no entry and returns, as it does for windows that are not message windows, so
// the menus are redrawn once.
void MailCommands::forget(Gtk::Window* window) {
  if (!std::erase_if(messageWindows_, [window](const MessageWindowEntry& entry) { return entry.window == window; }))
    return;
  drawMenus();
}

// Gives other code a redraw function it can keep for as long as it likes: after the commands are
// destroyed, calling it does nothing.
std::function<void()> MailCommands::menusFollower() {
  std::weak_ptr<bool> alive = alive_;
  return [this, alive] {
    if (auto living = alive.lock(); living && *living) drawMenus();
  };
}

// Finds the visible, active message window and returns a fresh copy of its commands; the window
// itself is stored through the pointer when one is passed. Each call asks the window again, so a
// caller should keep the result while it works on it.
std::optional<MessageWindowCommands> MailCommands::activeMessageWindow(Gtk::Window** window) {
  for (const auto& entry : messageWindows_) {
    // (A hidden window keeps the toolkit's "active" from before it was hidden.)
    if (!entry.window->is_active() || !entry.window->get_visible()) continue;
    // An open popover takes the keys for itself. The empty result sends callers on to the main
    // window's checks, which require that window to be active.
    if (OpenPopovers::shared().hasOpenPopover(static_cast<OpenPopovers::WindowKey>(entry.window->gobj())))
      return std::nullopt;
    if (window) *window = entry.window;
    return entry.commands();
  }
  return std::nullopt;
}

// Hooks the menus into the main window's primary menu and starts the redraws. attached_ is set
// first because the redraws and the command checks read it.
void MailCommands::attach(MainWindow& window) {
  attached_ = &window;
  auto menus = Gio::Menu::create();
  menus->append_submenu(localized("View"), view_);
  menus->append_submenu(localized("Mailbox"), mailbox_);
  auto messageItem = Gio::MenuItem::create(localized("Message"), message_);
  messageItem->set_attribute_value("action", Glib::Variant<Glib::ustring>::create("mail.message-menu"));
  menus->append_item(messageItem);
  // The section with New Message, Save As and Print goes to the top and the three submenus
  // directly under it; what the primary menu already held moves down by two.
  window.primaryMenu()->insert_section(0, file_);
  window.primaryMenu()->insert_section(1, menus);
  // The list commands follow the focus: a text field keeps its own keys (Delete, Control+R).
  // Held until the window is detached: the commands may go first (at the quit).
  for (auto& follow : mainWindowFollowers_) follow.disconnect();
  mainWindowFollowers_ = {window.window().property_focus_widget().signal_changed().connect([this] { drawMenus(); }),
                          window.window().property_is_active().signal_changed().connect([this] { drawMenus(); })};
  watch_ = std::make_unique<Watch>(model_->registrar(), [this] { drawMenus(); });
}

// attached_ is cleared before the redraw, so mainWindowTakesCommands answers no and the list
// commands are drawn as disabled.
void MailCommands::detach() {
  attached_ = nullptr;
  for (auto& follow : mainWindowFollowers_) follow.disconnect();
  drawMenus();
}

// The one gate for commands aimed at the main window. It needs an attached, active window with no
// open popover and no editable widget in focus; GtkText, which holds the focus inside an entry, is
// such a widget.
bool MailCommands::mainWindowTakesCommands() {
  if (!attached_) return false;
  auto& window = attached_->window();
  if (!window.is_active()) return false;
  if (OpenPopovers::shared().hasOpenPopover(static_cast<OpenPopovers::WindowKey>(window.gobj()))) return false;
  if (auto* focus = window.get_focus(); focus && GTK_IS_EDITABLE(focus->gobj())) return false;
  return true;
}

// Used at the moment a command is chosen, hence peek(): the scope is read without making it
// something to follow. A calendar in view has no message list to act on.
bool MailCommands::actsOnList() {
  const auto& scope = model_->selectedScope.peek();
  return mainWindowTakesCommands() && !(scope && scope->isCalendar());
}

// Collects what messageMenu needs to decide titles and enabled states. The values are read with
// get(), so that watch_ draws the menus again when they change. Each early return leaves the later
// facts at their defaults.
MessageMenuFacts MailCommands::facts() {
  MessageMenuFacts f;
  f.mainWindowActive = mainWindowTakesCommands();
  const auto& scope = model_->selectedScope.get();
  f.calendarShown = scope && scope->isCalendar();
  // The results are dropped on purpose: reading these two makes a change of the selection or of
  // the list redraw the menus, though the facts come from messageOps.
  model_->selectedMessageIds.get();
  model_->messages.get();
  f.messageLoaded = model_->loadedMessage().has_value();
  f.hasRules = !model_->mailRules.get().empty();
  if (!model_->messageOps) return f;
  auto& ops = *model_->messageOps;
  // The selection's keys only: the menus are drawn again at every change of a selection that may
  // hold every row of a long list.
  const auto rows = ops.selectedKeys();
  f.selected = rows.size();
  if (rows.empty()) return f;
  // One unread row is enough for selectionHasUnread, while allFlagged needs a flag on every row:
  // with two of three flagged it stays false. The empty selection returned above, so all_of cannot
  // be true for lack of rows.
  f.selectionHasUnread = std::any_of(rows.begin(), rows.end(), [](const auto& row) { return !row.isSeen; });
  f.inJunk = ops.selectionIsInJunk();
  f.allFlagged = std::all_of(rows.begin(), rows.end(), [](const auto& row) { return row.flag().has_value(); });
  // The importance is the store's, read away from the main thread: until it is in, the menu
  // offers to mark the message important, and it is drawn again once it is.
  const std::int64_t first = rows.front().messageId;
  const std::int64_t changes = model_->mailChanges.get();
  if (knownImportance_ && knownImportance_->messageId == first && knownImportance_->changes == changes)
    f.firstImportant = knownImportance_->important;
  else
    readImportance(first, changes, nullptr);
  if (rows.size() == 1) {
    // Summaries are fetched only for a single row, where the sender item has a use.
    if (const auto shown = ops.selectedSummaries(); shown.size() == 1)
      f.senderBlocked = model_->blockedSettings.get().blocks(shown.front().fromAddress);
  }
  return f;
}

// Reads one message's importance in the background and remembers it with the change count it was
// asked at. With a callback the answer goes there; without one the menus are redrawn. Only redraw
// requests are skipped as repeats, because a command that waits for its answer must get it.
void MailCommands::readImportance(std::int64_t messageId, std::int64_t changes, std::function<void(bool)> then) {
  const auto asked = std::pair{messageId, changes};
  if (!then && importanceAsked_ == asked) return;  // on its way
  importanceAsked_ = asked;
  std::weak_ptr<bool> alive = alive_;
  // Both handles are copied here, so the background read uses only its own database handle and
  // message id and touches neither the commands nor the model.
  auto background = model_->environment().background;
  auto db = model_->db();
  model_->spawn([this, alive, background, db, messageId, changes, then]() -> asio::awaitable<void> {
    std::function<bool()> read = [db, messageId] {
      try {
        const auto c = db->classification(messageId);
        // A message without a classification counts as not important.
        return c && c->priority == quenvale::MailPriority::important;
      } catch (const std::exception&) {
        return false;  // read as not important: the menu offers to mark it
      }
    };
    const bool important = co_await runOffMain<bool>(background, std::move(read));
    // The commands may have been destroyed during the wait, so the flag is tested before any
    // member is used.
    auto living = alive.lock();
    if (!living || !*living) co_return;
    // Stored before the callback or the redraw, since a redraw looks here first.
    knownImportance_ = Importance{messageId, changes, important};
    if (then)
      then(important);
    else
      drawMenus();
  });
}

// Without a stored value the zoom is 1.0, the same value "actual-size" sets.
double MailCommands::zoom() {
  return model_->settings().has("messageZoom") ? model_->settings().number("messageZoom") : 1.0;
}

void MailCommands::setZoom(double zoom) {
  reader::setMessageZoom(model_->settings(), zoom);
  drawMenus();
}

namespace {

// Puts a plain item at `index` of a section, or drops it (empty label). Only a changed item is
// replaced: a rebuilt menu would make the open popover rebuild its submenus.
void placeItem(Gio::Menu& section, int index, const std::string& label, const std::string& action) {
  // An index at or past the end has nothing to compare or remove; the insert below then appends.
  // Dropping an item shifts the ones after it, which is why the sender item, the one whose title
  // may be missing, is placed last in its section.
  if (index < section.get_n_items()) {
    auto attribute = [&](const char* name) {
      gchar* value = nullptr;
      std::string out;
      // With the format "s" GLib hands over a copy of the string. If the attribute is missing,
      // value stays null, which g_free accepts.
      if (g_menu_model_get_item_attribute(G_MENU_MODEL(section.gobj()), index, name, "s", &value)) out = value;
      g_free(value);
      return out;
    };
    // GIO splits "mail.sort-order::ascending" into the action "mail.sort-order" and the target
    // "ascending", so only the part before "::" can be compared. The target itself is not checked:
    // an item that keeps its label and place must keep its target too.
    if (!label.empty() && attribute("label") == label && attribute("action") == action.substr(0, action.find("::")))
      return;
    section.remove(index);
  }
  if (!label.empty()) section.insert(index, label, action);
}

}  // namespace

// Runs once and lays out the fixed frame. The sections kept in members are the ones the drawing
// methods fill or change later; several, such as order_ and marks_, start empty. Because the
// Gio::Menu objects are changed in place, menus already on show follow.
void MailCommands::buildMenus() {
  file_->append(localized("New Message"), "mail.new-message");
  file_->append(localized("Save As…"), "mail.save-as");
  file_->append(localized("Print…"), "mail.print");

  auto sort = Gio::Menu::create();
  auto sorts = Gio::Menu::create();
  // The targets are the strings sortName returns; the radio mark appears on the item whose target
  // equals the action's state.
  sorts->append(localized("Date"), "mail.sort-by::date");
  sorts->append(localized("From"), "mail.sort-by::from");
  sorts->append(localized("Subject"), "mail.sort-by::subject");
  sort->append_section(sorts);
  order_ = Gio::Menu::create();
  sort->append_section(order_);
  auto unread = Gio::Menu::create();
  unread->append(localized("Unread Messages First"), "mail.unread-first");
  sort->append_section(unread);
  auto toggles = Gio::Menu::create();
  toggles->append_submenu(localized("Sort By"), sort);
  toggles->append(localized("Organize by Conversation"), "mail.organize-by-conversation");
  toggles->append(localized("Show Mail Categories"), "mail.show-categories");
  view_->append_section(toggles);
  auto zooms = Gio::Menu::create();
  zooms->append(localized("Actual Size"), "mail.actual-size");
  zooms->append(localized("Zoom In"), "mail.zoom-in");
  zooms->append(localized("Zoom Out"), "mail.zoom-out");
  view_->append_section(zooms);
  windowItem_ = Gio::Menu::create();
  view_->append_section(windowItem_);

  auto fetch = Gio::Menu::create();
  fetch->append(localized("Get All New Mail"), "mail.get-all-mail");
  mailbox_->append_section(fetch);
  auto create = Gio::Menu::create();
  create->append(localized("New Mailbox…"), "mail.new-mailbox");
  create->append(localized("New Smart Mailbox…"), "mail.new-smart-mailbox");
  create->append(localized("Clean Up Duplicates…"), "mail.clean-up-duplicates");
  mailbox_->append_section(create);
  auto erase = Gio::Menu::create();
  // The order is tied to the roles array in drawMenus, which goes by position: first the trash,
  // then the junk.
  for (const char* title : {"Erase Deleted Items", "Erase Junk Mail"}) {
    auto submenu = Gio::Menu::create();
    auto all = Gio::Menu::create();
    auto each = Gio::Menu::create();
    submenu->append_section(all);
    submenu->append_section(each);
    // Two sections for each title: the first holds the leading erase item, the second the
    // remaining ones.
    eraseMenus_.push_back({all, each});
    erase->append_submenu(localized(title), submenu);
  }
  mailbox_->append_section(erase);

  auto respond = Gio::Menu::create();
  respond->append(localized("Reply"), "mail.reply");
  respond->append(localized("Reply All"), "mail.reply-all");
  respond->append(localized("Forward"), "mail.forward");
  respond->append(localized("Send Again"), "mail.send-again");
  message_->append_section(respond);
  marks_ = Gio::Menu::create();
  message_->append_section(marks_);
  followUps_ = Gio::Menu::create();
  message_->append_section(followUps_);
  auto colours = Gio::Menu::create();
  auto each = Gio::Menu::create();
  // The colours by name alone: a GTK 4 menu item shows its icon only when it has no label (the
  // list's context menu, a palette of swatches of our own, shows the colours themselves).
  for (FlagColor color : quenvale::allFlagColors) {
    auto item = Gio::MenuItem::create(quenvale::localizedName(color), "");
    // The target is the colour's number as an int32, which the "flag-colour" action turns back
    // into a colour. It must stay an "i" variant, or the item would not match its action.
    item->set_action_and_target("mail.flag-colour", Glib::Variant<gint32>::create(static_cast<gint32>(color)));
    each->append_item(item);
  }
  colours->append_section(each);
  auto clear = Gio::Menu::create();
  clear->append(localized("Clear Flag"), "mail.clear-flag");
  colours->append_section(clear);
  flagColours_ = colours;
  auto colourSection = Gio::Menu::create();
  colourSection->append_submenu(localized("Flag Colour"), colours);
  importance_ = Gio::Menu::create();
  colourSection->append_section(importance_);
  message_->append_section(colourSection);
  moves_ = Gio::Menu::create();
  message_->append_section(moves_);
  rules_ = Gio::Menu::create();
  message_->append_section(rules_);

  // The message window's form: no follow-ups, importance or rules; its titles follow its message.
  windowMessage_ = Gio::Menu::create();
  // The same Gio::Menu object as in the main window's form, so both show the same four items;
  // flagColours_ is shared below in the same way.
  windowMessage_->append_section(respond);
  windowMarks_ = Gio::Menu::create();
  // These two titles hold places 0 and 1 ahead of the colour submenu. drawMessageWindowMenu
  // replaces items by index, so without them its first call would remove the submenu at place 0.
  windowMarks_->append(localized("Mark as Read"), "mail.toggle-read");
  windowMarks_->append(localized("Flag"), "mail.toggle-flag");
  windowMarks_->append_submenu(localized("Flag Colour"), flagColours_);
  windowMessage_->append_section(windowMarks_);
  windowMoves_ = Gio::Menu::create();
  windowMessage_->append_section(windowMoves_);
  windowSender_ = Gio::Menu::create();
  windowMessage_->append_section(windowSender_);
}

// Draws the message window's form and then sets the Message commands for that window. The actions
// are shared with the main window, so this has to run after drawMenus has set them for the list.
void MailCommands::drawMessageWindowMenu(const MessageWindowCommands& commands) {
  MessageWindowFacts f;
  f.hasMessage = commands.message && commands.message->id;
  f.seen = commands.seen;
  f.flag = commands.flag;
  f.inJunk = commands.inJunk;
  // Read even when there is no message, so that a change of the block list still leads to a
  // redraw.
  const auto& blocked = model_->blockedSettings.get();
  if (commands.message) f.senderBlocked = blocked.blocks(commands.message->fromAddress);
  const auto menu = kestovar::messageWindowMenu(f);
  placeItem(*windowMarks_, 0, menu.readTitle, "mail.toggle-read");
  placeItem(*windowMarks_, 1, menu.flagTitle, "mail.toggle-flag");
  placeItem(*windowMoves_, 0, localized("Archive"), "mail.archive");
  placeItem(*windowMoves_, 1, menu.junkTitle, "mail.junk");
  placeItem(*windowMoves_, 2, localized("Delete"), "mail.delete");
  placeItem(*windowSender_, 0, menu.senderTitle.value_or(""), "mail.block-sender");
  for (const char* name : {"reply", "reply-all", "forward", "send-again", "toggle-read", "toggle-flag", "flag-colour",
                           "clear-flag", "archive", "junk", "delete", "block-sender"})
    actions_[name]->set_enabled(menu.enabled);
  // These two have no form for a single message window, so they are off whatever its message is.
  actions_["toggle-important"]->set_enabled(false);
  actions_["apply-rules"]->set_enabled(false);
  actions_["save-as"]->set_enabled(menu.enabled);
  actions_["print"]->set_enabled(menu.enabled);
}

// Brings menus and actions in line with the model. It may be called at any time and as often as
// needed: unchanged items are left in place, and after the destructor has begun it returns at
// once.
void MailCommands::drawMenus() {
  if (!*alive_) return;
  const auto f = facts();
  const auto menu = messageMenu(f);
  const auto windowCommands = activeMessageWindow();

  // Set for the main window here; if a message window is active, drawMessageWindowMenu at the end
  // overrides both.
  actions_["save-as"]->set_enabled(f.messageLoaded && f.mainWindowActive);
  actions_["print"]->set_enabled(f.messageLoaded && f.mainWindowActive);

  const auto titles = orderTitles(model_->sortBy.get());
  placeItem(*order_, 0, titles.descending, "mail.sort-order::descending");
  placeItem(*order_, 1, titles.ascending, "mail.sort-order::ascending");
  placeItem(*windowItem_, 0, mainWindowItemTitle(model_->selectedScope.get(), model_->windowTitle()),
            "mail.show-main-window");
  // change_state moves only the mark. It does not activate the action, so the handlers that write
  // to the model are not run by a redraw.
  actions_["sort-by"]->change_state(Glib::Variant<Glib::ustring>::create(sortName(model_->sortBy.get())));
  actions_["sort-order"]->change_state(
      Glib::Variant<Glib::ustring>::create(model_->sortAscending.get() ? "ascending" : "descending"));
  actions_["organize-by-conversation"]->change_state(Glib::Variant<bool>::create(model_->organizeByConversation.get()));
  actions_["show-categories"]->change_state(Glib::Variant<bool>::create(model_->boolSetting("showCategories")));
  const auto unreadFirst = model_->settings().object("unreadFirst");
  actions_["unread-first"]->change_state(
      Glib::Variant<bool>::create(unreadFirst && unreadFirst->asBool() && *unreadFirst->asBool()));
  const auto zoomState = zoomItems(zoom());
  actions_["actual-size"]->set_enabled(zoomState.actualSize);
  actions_["zoom-in"]->set_enabled(zoomState.zoomIn);
  actions_["zoom-out"]->set_enabled(zoomState.zoomOut);

  actions_["new-mailbox"]->set_enabled(defaultAccountId(*model_).has_value());
  auto items = eraseItems(model_->accounts.get());
  // The erase submenus are rebuilt only when the accounts give a different list, so an ordinary
  // redraw leaves an open submenu alone.
  if (items != erasing_) {
    erasing_ = items;
    const char* roles[] = {"trash", "junk"};
    for (std::size_t m = 0; m < eraseMenus_.size(); ++m) {
      auto& [all, each] = eraseMenus_[m];
      all->remove_all();
      each->remove_all();
      // With three items, the first goes into the section of its own and the other two into the
      // section below it. Both the trash and the junk submenu get the same titles and ids, and
      // differ in the role they pass.
      for (std::size_t i = 0; i < items.size(); ++i) {
        auto item = Gio::MenuItem::create(items[i].title, "");
        std::vector<gint64> ids(items[i].accountIds.begin(), items[i].accountIds.end());
        item->set_action_and_target(
            "mail.erase", Glib::Variant<std::tuple<Glib::ustring, std::vector<gint64>>>::create({roles[m], ids}));
        (i == 0 ? all : each)->append_item(item);
      }
    }
  }

  placeItem(*marks_, 0, menu.readTitle, "mail.toggle-read");
  placeItem(*marks_, 1, menu.flagTitle, "mail.toggle-flag");
  placeItem(*importance_, 0, menu.importantTitle, "mail.toggle-important");
  placeItem(*moves_, 0, localized("Archive"), "mail.archive");
  placeItem(*moves_, 1, menu.junkTitle, "mail.junk");
  placeItem(*moves_, 2, localized("Delete"), "mail.delete");
  placeItem(*rules_, 0, localized("Apply Rules"), "mail.apply-rules");
  placeItem(*rules_, 1, menu.senderTitle.value_or(""), "mail.block-sender");

  // Follow-ups belong to exactly one selected message of the list, so an active message window
  // empties the section.
  drawFollowUps(menu.actsOnList && f.selected == 1 && !windowCommands);

  // The whole menu is off unless the main window takes commands; then the items' own rules.
  const bool on = menu.enabled;
  // With nothing to act on an item is off rather than doing nothing.
  for (const char* name : {"reply", "reply-all", "forward"}) actions_[name]->set_enabled(on && menu.respondEnabled);
  for (const char* name : {"toggle-read", "toggle-flag", "archive", "junk", "delete", "block-sender", "clear-flag"})
    actions_[name]->set_enabled(on && menu.selectionEnabled);
  // The submenu can be opened if either side has something to act on, even when the main window
  // has no target but a message window is active.
  actions_["message-menu"]->set_enabled(windowCommands.has_value() || menu.hasTarget);
  actions_["send-again"]->set_enabled(on && menu.sendAgainEnabled);
  actions_["flag-colour"]->set_enabled(on && menu.flagColourEnabled);
  actions_["toggle-important"]->set_enabled(on && menu.importantEnabled);
  actions_["apply-rules"]->set_enabled(on && menu.applyRulesEnabled);
  // An active message window decides the Message commands instead.
  if (windowCommands) drawMessageWindowMenu(*windowCommands);
}

void MailCommands::drawFollowUps(bool oneSelected) {
  // The list's own follow-up items for its one selected message, without "Remind Me Later…":
  // that sheet belongs to the list. Their items run the list's row actions of the main window.
  std::vector<MenuEntry> entries;
  // Stays 0 with no entries when nothing suitable is selected, which empties the section.
  std::int64_t row = 0;
  if (oneSelected)
    if (const auto selected = model_->selectedMessageId.get()) {
      row = *selected;
      entries = followUpEntriesFor(*model_, row, false);
    }
  // The row is compared as well as the entries: two messages may offer equal items, but the built
  // items carry the row they act on. Going from message 42 to 57 must rebuild them, or they would
  // still act on 42.
  if (entries == followUpsShown_ && row == followUpsRow_) return;
  followUpsShown_ = entries;
  followUpsRow_ = row;
  // The items go straight into the section (not as a section of their own): a submenu removed
  // from inside a nested section would leave its page behind in the popover.
  followUps_->remove_all();
  if (entries.empty()) return;
  const auto built = menuModelFor(entries, row);
  // menuModelFor returns its items grouped in sections. This loop lifts them out by one level in
  // their order, and skips anything at the top level that is not a section.
  for (int s = 0; s < built->get_n_items(); ++s) {
    const auto section = built->get_item_link(s, Gio::MenuModel::Link::SECTION);
    if (!section) continue;
    for (int i = 0; i < section->get_n_items(); ++i) {
      // The copy takes the item's attributes and links, so a submenu comes along. The menu copies
      // the item on appending, and this reference is then released.
      GMenuItem* item = g_menu_item_new_from_model(section->gobj(), i);
      g_menu_append_item(followUps_->gobj(), item);
      g_object_unref(item);
    }
  }
}

void MailCommands::compose() { mainWindow_().openCompose(); }

// An active message window settles the matter even if it offers no print function: the main
// window's message is not printed in its place.
void MailCommands::print() {
  if (auto commands = activeMessageWindow()) {
    if (commands->print) commands->print();
    return;
  }
  if (mainWindowTakesCommands()) mainWindow_().printMessage();
}

// Picks the message now, reads its source in a coroutine, then asks for a file. Only the id, the
// subject and a weak hold on the window go into the wait, so a later change of selection does not
// change what is saved.
void MailCommands::saveAs() {
  // The active message window's message, else the message the main window shows.
  Gtk::Window* window = nullptr;
  std::optional<quenvale::Message> message;
  if (auto commands = activeMessageWindow(&window)) {
    message = commands->message;
  } else {
    if (!mainWindowTakesCommands()) return;
    message = model_->loadedMessage();
    // attached_ is not null here, as mainWindowTakesCommands has just answered yes.
    window = &attached_->window();
  }
  auto actions = model_->mailActions;
  if (!message || !message->id || !actions) return;
  std::weak_ptr<bool> alive = alive_;
  const std::int64_t id = *message->id;
  std::string subject = message->subject;
  // The window may close while the source is read: it is held weakly.
  auto parent = std::shared_ptr<GWeakRef>(new GWeakRef, [](GWeakRef* ref) {
    g_weak_ref_clear(ref);
    delete ref;
  });
  g_weak_ref_init(parent.get(), window->gobj());
  model_->spawn([this, alive, actions, id, subject, parent]() -> asio::awaitable<void> {
    auto source = co_await actions->messageSource(id);
    auto living = alive.lock();
    // No source means no dialog opens.
    if (!source || !living || !*living) co_return;
    // Returns a strong reference, or null if the window is gone. The reference keeps the window
    // alive through chooseFile and is released after it; without a window the dialog opens with no
    // parent.
    auto* still = static_cast<GtkWindow*>(g_weak_ref_get(parent.get()));
    chooseFile(subject, std::move(*source), still ? Glib::wrap(still) : nullptr);
    if (still) g_object_unref(still);
  });
}

// Shows the save dialog and returns without waiting for the answer. What the answer needs travels
// in Pending, so the handler uses nothing of the commands themselves and still works if they are
// gone by then.
void MailCommands::chooseFile(const std::string& subject, std::string source, Gtk::Window* parent) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(localized("Save Message").c_str(), parent ? parent->gobj() : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, localized("Save").c_str(), localized("Cancel").c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), emlFileName(subject).c_str());
  // GLib owns the returned path and gives null when no download folder is set up; the dialog then
  // chooses its own starting folder.
  if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
    GFile* folder = g_file_new_for_path(downloads);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder, nullptr);
    g_object_unref(folder);
  }
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, localized("Email Message").c_str());
  gtk_file_filter_add_mime_type(filter, "message/rfc822");
  gtk_file_filter_add_suffix(filter, "eml");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  g_object_unref(filter);

  // Owned by the signal connection. The model is held weakly, so an open dialog does not keep it
  // alive; if it is gone when the user accepts, nothing is written.
  struct Pending {
    std::weak_ptr<AppModel> model;
    std::string source;
  };
  auto* pending = new Pending{model_, std::move(source)};
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        if (response == GTK_RESPONSE_ACCEPT) {
          GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
          // g_file_get_path gives null for a place without a local path, and then nothing is
          // written.
          char* path = file ? g_file_get_path(file) : nullptr;
          auto model = p->model.lock();
          if (path && model && model->mailActions) model->mailActions->writeMessageSource(path, p->source);
          g_free(path);
          if (file) g_object_unref(file);
        }
        // Releases the reference held since the dialog was made, for every response including a
        // cancel. Once the signal connection goes with it, its destroy function frees Pending.
        g_object_unref(dialog);
      }),
      pending, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, G_CONNECT_DEFAULT);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Makes the window on first use and presents the existing one after that. The description is built
// as text in one pass over the table for each section, and every string put into it is escaped.
void MailCommands::showShortcuts() {
  if (!shortcuts_) {
    // GTK 4.8 builds a shortcuts window only from a description: written from the one table, a
    // section for each part of the application (a section longer than the window would be split
    // into pages, whose switcher GTK sizes below zero).
    std::string ui =
        R"(<interface><object class="GtkShortcutsWindow" id="shortcuts"><property name="modal">1</property>)";
    const auto& rows = keyboardShortcuts();
    for (const char* section : shortcutSections()) {
      ui += R"(<child><object class="GtkShortcutsSection"><property name="section-name">)" + markupEscaped(section) +
            R"(</property><property name="title">)" + markupEscaped(localized(section)) + "</property>";
      std::string group;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& s = rows[i];
        if (std::string_view(shortcutSection(s.group)) != section) continue;
        // A new heading starts whenever the group's name changes from the row before. Rows of one
        // group must therefore stand together in the table, or its heading would appear twice.
        if (group != s.group) {
          if (!group.empty()) ui += "</object></child>";
          group = s.group;
          ui += R"(<child><object class="GtkShortcutsGroup"><property name="title">)" +
                markupEscaped(localized(s.group)) + "</property>";
        }
        // An action's keys side by side, as one row.
        std::string keys = s.accelerator;
        // Joins the following rows of the same action and group, moving the outer index along so
        // they are not listed again. Two rows with F5 and F6 become one row reading "F5 F6", as
        // GTK takes several accelerators separated by spaces. Rows with an empty action are not
        // joined, since an empty name does not show that they belong together.
        while (i + 1 < rows.size() && *s.action && std::string_view(rows[i + 1].action) == s.action &&
               std::string_view(rows[i + 1].group) == s.group)
          keys += std::string(" ") + rows[++i].accelerator;
        ui += R"(<child><object class="GtkShortcutsShortcut"><property name="title">)" +
              markupEscaped(localized(s.title)) + R"(</property><property name="accelerator">)" + markupEscaped(keys) +
              "</property></object></child>";
      }
      // Closes the last open group; a section with no rows has opened none.
      if (!group.empty()) ui += "</object></child>";
      ui += "</object></child>";
    }
    ui += "</object></interface>";
    auto builder = Gtk::Builder::create_from_string(ui);
    // A plain pointer is enough: GTK itself holds a top-level window until it is destroyed, after
    // the builder has gone.
    shortcuts_ = builder->get_widget<Gtk::Window>("shortcuts");
    // Closed, it goes (and is made again when asked for): a hidden window kept in GTK 4.8's list
    // of windows can be handed to a screen reader without an address on the bus, which crashes.
    shortcuts_->set_hide_on_close(false);
    // Without this the next call would present a destroyed window. The destructor destroys a
    // window that is still open, so the handler does not run after the commands are gone.
    shortcuts_->signal_destroy().connect([this] { shortcuts_ = nullptr; });
    shortcuts_->set_title(localized("Keyboard Shortcuts"));
  }
  // Set at each call, because the main window may have been attached or replaced since the
  // shortcuts window was made.
  if (attached_) shortcuts_->set_transient_for(attached_->window());
  shortcuts_->present();
}

}  // namespace kestovar
