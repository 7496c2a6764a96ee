/*
 * Builds the main window's toolbar groups and keeps them in step with the model. build() makes the
 * widgets, gives the window the "toolbar" actions and starts a Watch, whose draw() reads the model
 * and updates icons, names, enabled states and the More menu. Clicks go the other way: they change
 * a model value, start a message operation or call a hook, and the look follows when draw() runs
 * again. Since draw() uses widgets that build() creates, nothing may draw before build() has made
 * them.
 */
#include "app/window/main_window/main_toolbar.hpp"

#include "app/model/app_model.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/window/sidebar/sidebar_content.hpp"
#include "app/window/widgets/table_keys.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/window_rules.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::FlagColor;
using quenvale::localized;
using quenvale::MailboxRole;

namespace {

// Header bar buttons are flat; a disabled one fades further than GTK's own dimming, so an
// unusable group reads as such at a glance.
std::string toolbarStyle() {
  std::string css = R"css(
.toolbar-group button:disabled { opacity: 0.3; }
@keyframes toolbar-spin { to { -gtk-icon-transform: rotate(1turn); } }
button.toolbar-syncing image { animation: toolbar-spin 1s linear infinite; }
)css";
  // One rule for each flag colour: a colour named "red" gives the class "flag-tint-red", the same
  // form of name that draw() puts on the flag button.
  for (FlagColor color : quenvale::allFlagColors) {
    const std::string name(flagColorName(color));
    css += "button.flag-tint-" + name + " image { color: " + cssColorOf(name) + "; }\n";
  }
  return css;
}

std::string newDraftId() {
  // GLib hands over ownership of this string, so it is copied and then freed with g_free.
  gchar* id = g_uuid_string_random();
  std::string out = id;
  g_free(id);
  return out;
}

}  // namespace

MainToolbar::MainToolbar(std::shared_ptr<AppModel> model, std::shared_ptr<MessageOps> ops, Hooks hooks)
    : model_(std::move(model)), ops_(std::move(ops)), hooks_(std::move(hooks)) {
  css_ = Gtk::CssProvider::create();
  css_->load_from_data(toolbarStyle());
  // The provider styles the whole display rather than one widget, so it would outlive the toolbar
  // if the destructor did not remove it.
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css_,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  actions_ = Gio::SimpleActionGroup::create();
  toggleRead_ = actions_->add_action("toggle-read", [this] {
    // The coroutine captures its own reference to the operations, so it does not reach through the
    // toolbar while it runs.
    auto ops = ops_;
    model_->spawn([ops]() -> asio::awaitable<void> { co_await ops->toggleSeenOfSelection(); });
  });
  openWindow_ = actions_->add_action("open-window", [this] { openFocused(); });
  // Activating the action only flips the model's value; the tick in the menu changes when draw()
  // sets the action's state from the model.
  conversations_ = actions_->add_action_bool(
      "conversations", [this] { model_->organizeByConversation = !model_->organizeByConversation.peek(); },
      model_->organizeByConversation.peek());
  // The type "i" has to match the Variant<int> targets of the colour items in build(), or GIO
  // would not activate the action for them.
  actions_->add_action_with_parameter("flag", Glib::VariantType("i"), [this](const Glib::VariantBase& value) {
    pickFlag(Glib::VariantBase::cast_dynamic<Glib::Variant<int>>(value).get());
  });
  actions_->add_action("clear-flag", [this] { pickFlag(std::nullopt); });
}

MainToolbar::~MainToolbar() {
  // The watch goes first, so no draw() can run while the other members are being destroyed.
  watch_.reset();
  Gtk::StyleContext::remove_provider_for_display(Gdk::Display::get_default(), css_);
}

Gtk::Box* MainToolbar::group(const std::string& name) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 2);
  box->add_css_class("toolbar-group");
  box->set_valign(Gtk::Align::CENTER);
  setAccessibleLabel(*box, name);
  return box;
}

void MainToolbar::drawLook(Gtk::Button& button, const ControlLook& look) {
  showIcon(button, std::string(iconName(look.symbol)));
  nameOnce(button, look.title, look.help);
  if (button.get_sensitive() != look.enabled) button.set_sensitive(look.enabled);
}

void MainToolbar::showIcon(Gtk::Button& button, const std::string& icon) {
  // Set again, even to the same name, the button's image is made anew and the bar laid out again.
  if (button.get_icon_name().raw() != icon) button.set_icon_name(icon);
}

// Remembers the last name and help given to each widget, so a draw() that changes neither does not
// call nameWithHelp again.
void MainToolbar::nameOnce(Gtk::Widget& widget, const std::string& name, const std::string& help) {
  auto& named = named_[&widget];
  // The lookup above creates a blank pair for a new widget. Without the check for an empty name, a
  // look with blank texts would count as already applied.
  if (named.first == name && named.second == help && !named.first.empty()) return;
  named = {name, help};
  nameWithHelp(widget, name, help);
}

Gtk::Button* MainToolbar::iconButton(const ControlLook& look) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->add_css_class("flat");
  drawLook(*button, look);
  return button;
}

// Meant to run once for a toolbar: a second call would append to selectionButtons_ and mailOnly_
// again and leave the earlier widgets in them.
const MainToolbar::Groups& MainToolbar::build(Gtk::Window& window) {
  // The menu entries name their actions with this prefix, as in "toolbar.flag"; they resolve only
  // for widgets inside a window that has the group.
  window.insert_action_group("toolbar", actions_);

  auto* newMail = group(localized("Mail"));
  compose_ = iconButton(newMessageLook());
  compose_->signal_clicked().connect([this] {
    // Every click is a new draft with its own id, so each opens its own window.
    ComposeDraft draft;
    draft.id = newDraftId();
    if (hooks_.openCompose) hooks_.openCompose(std::move(draft));
  });
  getMail_ = iconButton(getMailLook(false));
  getMail_->signal_clicked().connect([this] { model_->getMail(); });
  newMail->append(*compose_);
  newMail->append(*getMail_);

  // Each button starts with the look for empty facts and is stored beside its action, so draw()
  // can work out its look again from the current selection.
  auto addSelection = [this](Gtk::Box& box, SelectionAction action) {
    auto* button = iconButton(selectionButtonLook(action, {}));
    button->signal_clicked().connect([this, action] { run(action); });
    selectionButtons_.push_back({action, button});
    box.append(*button);
  };
  auto* respond = group(localized("Respond"));
  for (auto a : {SelectionAction::reply, SelectionAction::replyAll, SelectionAction::forward})
    addSelection(*respond, a);
  auto* organize = group(localized("Organize"));
  for (auto a : {SelectionAction::archive, SelectionAction::remove, SelectionAction::junk}) addSelection(*organize, a);

  auto* view = group(localized("View"));
  filter_ = readableToggle();
  filter_->add_css_class("flat");
  // The signal also fires when draw() calls set_active. Comparing first means only a change made
  // by the user is written to the model, which keeps the two from chasing each other.
  filter_->signal_toggled().connect([this] {
    if (model_->filterUnread.peek() != filter_->get_active()) model_->filterUnread = filter_->get_active();
  });
  view->append(*filter_);
  moreMenu_ = Gio::Menu::create();
  // This section must stay first: draw() replaces the read entry by removing position 0 of the
  // More menu.
  auto first = Gio::Menu::create();
  first->append(readToggleTitle(false), "toolbar.toggle-read");
  moreMenu_->append_section(first);
  auto second = Gio::Menu::create();
  second->append(localized("Open in New Window"), "toolbar.open-window");
  moreMenu_->append_section(second);
  auto third = Gio::Menu::create();
  third->append(localized("Organize by Conversation"), "toolbar.conversations");
  moreMenu_->append_section(third);
  // Must equal the title just put into the menu, since draw() rebuilds that section only when the
  // wanted title differs from this one.
  readTitle_ = readToggleTitle(false);
  more_ = Gtk::make_managed<MenuToggle>(std::string(iconName("ellipsis")), localized("More"), localized("More"));
  more_->setMenu(moreMenu_);
  view->append(*more_);

  // The flag: a click flags (or unflags) the selection, the menu beside it picks a colour.
  auto flagMenu = Gio::Menu::create();
  auto colours = Gio::Menu::create();
  // The colours by name alone: a GTK 4 menu item shows its icon only when it has no label (the
  // list's context menu, a palette of swatches of our own, shows the colours themselves).
  for (FlagColor color : quenvale::allFlagColors) {
    auto item = Gio::MenuItem::create(flagColorTitle(color), "");
    // The target is the colour's raw value, which pickFlag() turns back into a colour with
    // flagColorFromRawValue.
    item->set_action_and_target("toolbar.flag",
                                Glib::Variant<int>::create(static_cast<int>(quenvale::rawValue(color))));
    colours->append_item(item);
  }
  flagMenu->append_section(colours);
  auto clear = Gio::Menu::create();
  clear->append(localized("Clear Flag"), "toolbar.clear-flag");
  flagMenu->append_section(clear);
  auto* flagGroup = group(localized("Flag"));
  auto* pair = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  pair->add_css_class("linked");
  flag_ = Gtk::make_managed<Gtk::Button>();
  flag_->set_icon_name(std::string(iconName("flag.fill")));
  flag_->add_css_class("flat");
  nameWithHelp(*flag_, localized("Flag"), localized("Flag"));
  // -1 stands for no particular colour and makes pickFlag() toggle the flag; the menu beside the
  // button passes a colour's raw value instead.
  flag_->signal_clicked().connect([this] { pickFlag(-1); });
  flagColours_ = Gtk::make_managed<MenuToggle>("pan-down-symbolic", localized("Flag Colour"), localized("Flag Colour"));
  flagColours_->setMenu(flagMenu);
  pair->append(*flag_);
  pair->append(*flagColours_);
  flagGroup->append(*pair);

  auto* assistantGroup = group(localized("Assistant"));
  assistant_ = readableToggle();
  assistant_->add_css_class("flat");
  // As with the filter toggle, the comparison stops a set_active from draw() being written back to
  // the model.
  assistant_->signal_toggled().connect([this] {
    if (model_->aiPanelShown.peek() != assistant_->get_active()) model_->aiPanelShown = assistant_->get_active();
  });
  assistantGroup->append(*assistant_);

  groups_ = Groups{newMail, getMail_, respond, organize, flagGroup, view, assistantGroup};
  // The assistant group is left out of this list, so it stays visible and usable when the scope is
  // not a mail one.
  for (Gtk::Box* box : {newMail, respond, organize, view, flagGroup}) mailOnly_.push_back(box);

  tableShortcuts(window, inMail, {{"main.assistant", [this] {
                                     toggleAssistant();
                                     return true;
                                   }}});

  // Started after the widgets exist, because draw() uses the buttons, menus and toggles made
  // above.
  watch_ = std::make_unique<Watch>(model_->registrar(), [this] { draw(); });
  return groups_;
}

void MainToolbar::showMailOnly(Gtk::Widget& widget, bool mail) {
  // Outside mail the group keeps its place (the toolbar does not jump) but cannot be seen,
  // clicked or reached by assistive technologies.
  widget.set_opacity(mail ? 1.0 : 0.0);
  widget.set_can_target(mail);
  widget.set_sensitive(mail);
  // The state list of this variadic call has to end with -1.
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, mail ? FALSE : TRUE, -1);
}

void MainToolbar::draw() {
  const bool mail = isMailScope(model_->selectedScope.get());
  // The groups are touched only when the scope crosses between mail and something else, not on
  // every redraw.
  if (mailShown_ != mail) {
    mailShown_ = mail;
    for (auto* widget : mailOnly_) showMailOnly(*widget, mail);
  }

  const bool syncing = model_->isSyncing.get();
  drawLook(*getMail_, getMailLook(syncing));
  if (syncing)
    getMail_->add_css_class("toolbar-syncing");
  else
    getMail_->remove_css_class("toolbar-syncing");

  // With nothing selected, the && stops before ops_ is asked, and the selection counts as not
  // being in junk.
  const auto facts = selectionFacts(*model_, !model_->selectedMessageIds.get().empty() && ops_->selectionIsInJunk());
  for (auto& s : selectionButtons_) drawLook(*s.button, selectionButtonLook(s.action, facts));

  const bool filtering = model_->filterUnread.get();
  const auto look = filterLook(filtering, model_->listFilter);
  showIcon(*filter_, std::string(iconName(look.symbol)));
  nameOnce(*filter_, look.title, look.help);
  // set_active emits "toggled", but the model already holds this value, so the handler in build()
  // writes nothing.
  if (filter_->get_active() != filtering) filter_->set_active(filtering);

  // Entries with nothing to act on are off rather than doing nothing.
  const auto more = moreMenuLook(facts, facts.anySelected && ops_->selectionHasUnread());
  toggleRead_->set_enabled(more.readEnabled);
  openWindow_->set_enabled(more.openEnabled);
  const std::string& readTitle = more.readTitle;
  // An item in a Gio::Menu keeps the label it was added with, so a new title takes a new section.
  // Removing position 0 and prepending puts it back in the same place, with the other two sections
  // untouched.
  if (readTitle != readTitle_) {
    readTitle_ = readTitle;
    auto section = Gio::Menu::create();
    section->append(readTitle, "toolbar.toggle-read");
    moreMenu_->remove(0);
    moreMenu_->prepend_section(section);
  }
  // This is what moves the tick beside the entry, also when the value was changed from elsewhere.
  conversations_->change_state(Glib::Variant<bool>::create(model_->organizeByConversation.get()));

  const auto flag = flagLook(facts);
  flag_->set_sensitive(flag.enabled);
  flagColours_->set_sensitive(flag.enabled);
  const std::string tint = "flag-tint-" + std::string(flagColorName(ops_->lastFlagColor()));
  // flagClass_ holds the tint now on the button, so the old class is removed before the new one is
  // added and the button has a single tint. Going from "flag-tint-red" to "flag-tint-blue" drops
  // the red class first.
  if (tint != flagClass_) {
    if (!flagClass_.empty()) flag_->remove_css_class(flagClass_);
    flag_->add_css_class(tint);
    flagClass_ = tint;
  }

  const bool shown = model_->aiPanelShown.get();
  const auto assistant = assistantLook(shown);
  showIcon(*assistant_, std::string(iconName(assistant.symbol)));
  nameOnce(*assistant_, assistant.title, assistant.help);
  if (assistant_->get_active() != shown) assistant_->set_active(shown);
}

// Replies and forwards go through respond() and opening through openFocused(), both finished on
// return; the other actions are spawned as coroutines, so the model may change only after this
// method has returned.
void MainToolbar::run(SelectionAction action) {
  auto ops = ops_;
  switch (action) {
    case SelectionAction::reply:
      return respond(ComposeDraft::Kind::reply);
    case SelectionAction::replyAll:
      return respond(ComposeDraft::Kind::replyAll);
    case SelectionAction::forward:
      return respond(ComposeDraft::Kind::forward);
    case SelectionAction::openWindow:
      return openFocused();
    case SelectionAction::archive:
      model_->spawn([ops]() -> asio::awaitable<void> { co_await ops->moveSelectedRows(MailboxRole::archive); });
      return;
    case SelectionAction::remove:
      model_->spawn([ops]() -> asio::awaitable<void> { co_await ops->deleteSelectedRows(); });
      return;
    case SelectionAction::junk: {
      // Asked again at the click: the selection may have changed since the button was drawn.
      const MailboxRole role = ops->selectionIsInJunk() ? MailboxRole::inbox : MailboxRole::junk;
      model_->spawn([ops, role]() -> asio::awaitable<void> { co_await ops->moveSelectedRows(role); });
      return;
    }
    case SelectionAction::markRead:
      model_->spawn([ops]() -> asio::awaitable<void> { co_await ops->toggleSeenOfSelection(); });
      return;
  }
}

void MainToolbar::respond(ComposeDraft::Kind kind) {
  // Only the shown message is answered, and only once its body is loaded.
  auto message = model_->loadedMessage();
  // With no loaded message there is nothing to answer, so the click ends here without opening an
  // empty draft.
  if (!message) return;
  ComposeDraft draft;
  draft.id = newDraftId();
  draft.kind = kind;
  draft.accountId = message->accountId;
  draft.replyToMessageId = message->id;
  if (hooks_.openCompose) hooks_.openCompose(std::move(draft));
}

// The selected id is used to find a summary, and the hook gets that summary's messageId rather
// than the selected id itself. No selection, or an id without a summary, opens nothing.
void MainToolbar::openFocused() {
  const auto& focused = model_->selectedMessageId.peek();
  if (!focused) return;
  auto summary = model_->summary(*focused);
  if (!summary) return;
  if (hooks_.openMessage) hooks_.openMessage(summary->messageId);
}

void MainToolbar::toggleAssistant() { model_->aiPanelShown = !model_->aiPanelShown.peek(); }

// Takes three kinds of value: none clears the flag, a negative number toggles it, and any other
// number is read as a colour's raw value. A number that matches no colour leaves the flags alone.
void MainToolbar::pickFlag(std::optional<int> colorIndex) {
  if (model_->selectedMessageIds.peek().empty()) return;
  // Tested before the colour lookup, so the -1 of the flag button is never taken for a raw value.
  if (colorIndex && *colorIndex < 0) {
    ops_->toggleFlagOfSelection();
  } else if (!colorIndex) {
    ops_->unflagSelection();
  } else if (auto color = quenvale::flagColorFromRawValue(*colorIndex)) {
    // A colour of the menu always sets that colour, the one the selection already shows too
    // ("Clear Flag" takes the flag away; only the list's palette toggles).
    ops_->flagSelection(*color);
  }
  watch_->run();  // the remembered colour lives in the settings, which are not observed
}

}  // namespace kestovar
