/*
 * Turns one line of recipients into a row of toggle buttons plus an entry, and reports the joined
 * line to the owner. Input arrives as typing, keys, drops, pastes and menu actions; each changes
 * tokens_, then rebuildTokens() redraws the buttons and push() calls `changed` if the line differs
 * from line_. updating_ is raised while the code itself sets the entry or the buttons, so that
 * their signal handlers don't take this for user input. Work that runs later (idle calls,
 * timeouts, the clipboard) reaches the field through weak copies of self_, which no longer lock
 * once the field is destroyed.
 */
#include "app/window/compose/recipient_field.hpp"

#include <algorithm>

#include "app/model/compose/address_suggestions.hpp"
#include "app/window/compose/completion_popover.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar::compose {

using quenvale::localized;

namespace {

/// Where the last "," or ";" outside double quotes and angle brackets stands, if any.
std::optional<std::size_t> lastSeparator(const std::string& text) {
  std::optional<std::size_t> found;
  bool quoted = false, escaped = false;
  int angle = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A backslash inside quotes hides the next character, so `\"` doesn't end the quoted name.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '<') ++angle;
    // A ">" with no "<" before it is ignored. Were the depth to go below zero, no later separator
    // would be seen at depth 0.
    if (c == '>' && angle > 0) --angle;
    if ((c == ',' || c == ';') && angle == 0) found = i;
  }
  return found;
}

std::string leftTrimmed(std::string text) {
  const auto start = text.find_first_not_of(" \t");
  // Text of only blanks gives npos, and substr(npos) would throw, hence the separate empty result.
  return start == std::string::npos ? std::string() : text.substr(start);
}

/// The recipient field whose tokens were dragged last, and their texts; shared by every field,
/// main thread only. The next drop of text on a field clears it.
struct TokenDrag {
  // Weak, because the source field may be destroyed between the drag and the drop.
  std::weak_ptr<RecipientField*> source;
  // Compared with the dropped text by dropTokens(), so a record left over from an abandoned drag
  // doesn't turn a drop of different text into a move.
  std::vector<std::string> tokens;
};
TokenDrag& tokenDrag() {
  static TokenDrag drag;
  return drag;
}

}  // namespace

// self_ is the field's only strong holder of the pointer to itself; callbacks that may outlive the
// field take weak copies of it. The row sits inside a scroller, and the entry stands after the
// token box in it.
RecipientField::RecipientField(const std::string& label)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL), self_(std::make_shared<RecipientField*>(this)) {
  set_hexpand(true);
  // EXTERNAL scrolls sideways without a scroll bar and without asking for the width of the whole
  // row, so many tokens don't widen the window.
  scroller_.set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::NEVER);
  scroller_.set_hexpand(true);
  scroller_.set_propagate_natural_height(true);
  scroller_.set_focusable(false);
  setAccessibleLabel(scroller_, label);
  scroller_.set_child(row_);
  row_.append(tokenBox_);
  row_.append(entry_);
  append(scroller_);
  setAccessibleLabel(tokenBox_, label + " " + localized("recipients"));
  entry_.set_hexpand(true);
  entry_.set_has_frame(false);
  setAccessibleLabel(entry_, label);
  add_css_class("recipient-field");

  // Must come before the connection below, which needs the list that this call puts into
  // completionList_.
  completion_ = makeCompletionPopover(*this, completionList_);
  std::weak_ptr<RecipientField*> weak = self_;
  completionList_->signal_row_activated().connect([weak](Gtk::ListBoxRow* row) {
    if (auto self = weak.lock(); self && row) (*self)->chooseCompletion(static_cast<std::size_t>(row->get_index()));
  });

  // These actions back the "token." items of showMenu() and work on menuToken_, which showMenu()
  // sets first. They check the index again because the tokens may have changed while the menu was
  // open.
  actions_ = Gio::SimpleActionGroup::create();
  actions_->add_action("edit", [this] { editToken(menuToken_); });
  actions_->add_action("copy", [this] {
    if (menuToken_ < tokens_.size()) get_clipboard()->set_text(tokens_[menuToken_]);
  });
  actions_->add_action("add-contact", [this] {
    if (menuToken_ >= tokens_.size() || !addToContacts) return;
    const auto addresses = quenvale::OutgoingMessage::addresses(tokens_[menuToken_]);
    // A token that holds no address or several names no single contact, so nothing is handed over.
    if (addresses.size() == 1) addToContacts(addresses.front().name, addresses.front().address);
  });
  actions_->add_action("remove", [this] {
    if (menuToken_ >= tokens_.size()) return;
    tokens_.erase(tokens_.begin() + static_cast<std::ptrdiff_t>(menuToken_));
    rebuildTokens();
    push();
  });
  insert_action_group("token", actions_);

  // Runs for edits of the user. Its order matters: token selection is dropped, finished entries
  // become tokens, the owner is told, and only then is a completion considered.
  entry_.signal_changed().connect([this] {
    if (updating_) return;
    const std::string text = entry_.get_text();
    // Text shorter than last time means something was deleted. The list is then closed rather than
    // offered again, so a preselected suggestion doesn't return while the user is erasing.
    // typedLength_ counts bytes and has to follow each change of the entry made by code as well.
    const bool deleted = text.size() < typedLength_;
    typedLength_ = text.size();
    // Typing gives up the token selection; otherwise the next Backspace would remove tokens
    // instead of the character just typed.
    if (std::find(selected_.begin(), selected_.end(), true) != selected_.end()) {
      selected_.assign(tokens_.size(), false);
      updating_ = true;
      for (auto* button : buttons_) button->set_active(false);
      updating_ = false;
    }
    // Only the part up to the last separator is committed; what follows it stays in the entry.
    if (lastSeparator(text)) commitTyped(false);
    push();
    if (deleted) {
      hideCompletion();
      return;
    }
    // The text changes before the cursor moves past what was typed: the completion, which is
    // offered only with the cursor at the end, looks once the key has been handled.
    if (completionLook_) return;
    // One look at a time is pending. The connection is cleared before the offer so that the next
    // change can schedule a new one, and returning false ends the idle source after one run.
    completionLook_ = Glib::signal_idle().connect([weak = std::weak_ptr<RecipientField*>(self_)] {
      if (auto self = weak.lock(); self && *self) {
        (*self)->completionLook_ = {};
        (*self)->offerCompletion();
      }
      return false;
    });
  });

  auto keys = Gtk::EventControllerKey::create();
  // Capture lets onKey() see a key before the entry does; a key it answers with true never reaches
  // the entry.
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) { return onKey(keyval, state); }, false);
  add_controller(keys);

  // Tokens dragged here from another recipient line move here (with Alt held they are copied);
  // other text dropped becomes tokens too. Ahead of the entry, which would take the text as typed.
  auto drop = Gtk::DropTarget::create(G_TYPE_STRING, Gdk::DragAction::COPY | Gdk::DragAction::MOVE);
  drop->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  // The handler holds the drop target as a plain pointer, since a counted reference kept in its
  // own signal would keep the target alive for good.
  drop->signal_drop().connect(
      [this, drop = drop.get()](const Glib::ValueBase& value, double, double) {
        const char* text = g_value_get_string(value.gobj());
        if (!text) return false;
        // Takes the drag record and empties it in one step, so a later drop can't be matched with
        // this drag.
        TokenDrag dragged = std::exchange(tokenDrag(), TokenDrag{});
        auto source = dragged.source.lock();
        RecipientField* from = source ? *source : nullptr;
        const bool copying =
            (drop->get_current_event_state() & Gdk::ModifierType::ALT_MASK) == Gdk::ModifierType::ALT_MASK;
        // Half-typed text becomes a token first and therefore stands in tokens_ before
        // dropTokens() works on them.
        commitTyped(true);
        const auto result = dropTokens(tokens_, text, dragged.tokens, from && from != this, copying);
        tokens_ = result.tokens;
        selected_.assign(tokens_.size(), false);
        rebuildTokens();
        push();
        // The removal rebuilds the source's buttons, among them the one the drag started from. It
        // goes through the weak pointer, as the source may be gone by then.
        if (result.movesFromSource) {
          // Taken out of the source once this drop is over.
          Glib::signal_idle().connect_once([weak = dragged.source, moved = dragged.tokens] {
            if (auto field = weak.lock(); field && *field) (*field)->removeTokens(moved);
          });
        }
        return true;
      },
      false);
  add_controller(drop);

  auto focus = Gtk::EventControllerFocus::create();
  focus->signal_enter().connect([this] {
    // A refused focus returns before `began`, so the owner isn't told that editing started. The
    // idle call checks editing() again, because the focus may have moved elsewhere by the time it
    // runs.
    if (refusesAutomaticFocus && !userPressing_ && refusesAutomaticFocus()) {
      // Handed on once the focus change has finished: the toolkit is still moving it now.
      Glib::signal_idle().connect_once(
          [weak = std::weak_ptr<RecipientField*>(self_)] {
            auto field = weak.lock();
            if (field && *field && (*field)->editing() && (*field)->focusRefused) (*field)->focusRefused();
          },
          Glib::PRIORITY_HIGH);
      return;
    }
    if (began) began();
  });
  signal_map().connect([this] { watchWindowInput(); });
  // Leaving the field turns the remaining text into tokens. push() comes after it because parsing
  // can change the line's text, as when quotes around a name are dropped.
  focus->signal_leave().connect([this] {
    hideCompletion();
    commitTyped(true);
    push();
  });
  add_controller(focus);
}

RecipientField::~RecipientField() {
  // inputWindow_ is set to null when the window goes away, so a value here means the window still
  // exists. The weak pointer has to be withdrawn, or the window would later write null into this
  // field's freed memory.
  if (inputWindow_) {
    if (inputWatch_) gtk_widget_remove_controller(GTK_WIDGET(inputWindow_), inputWatch_);
    g_object_remove_weak_pointer(G_OBJECT(inputWindow_), reinterpret_cast<gpointer*>(&inputWindow_));
  }
}

// Called each time the field is mapped. The same window is left alone; after a move to another one
// the old watch is taken off first, so that one window at most is watched.
void RecipientField::watchWindowInput() {
  auto* window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(gobj())));
  if (!window || window == inputWindow_) return;
  if (inputWindow_) {
    if (inputWatch_) gtk_widget_remove_controller(GTK_WIDGET(inputWindow_), inputWatch_);
    g_object_remove_weak_pointer(G_OBJECT(inputWindow_), reinterpret_cast<gpointer*>(&inputWindow_));
  }
  inputWindow_ = window;
  g_object_add_weak_pointer(G_OBJECT(inputWindow_), reinterpret_cast<gpointer*>(&inputWindow_));
  // At the window, ahead of every widget in it: a press is seen before the focus moves for it, and
  // counts for half a second. The focus may come that much later: a press in a window that is not
  // active moves the window's focus at once, but the field hears of it only when the window
  // becomes active.
  inputWatch_ = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(inputWatch_, GTK_PHASE_CAPTURE);
  using Weak = std::weak_ptr<RecipientField*>;
  // The handler's data is a heap copy of the weak pointer, freed by the destroy callback together
  // with the connection. It returns FALSE throughout, so the events go on to the widgets.
  g_signal_connect_data(
      inputWatch_, "event", G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer data) -> gboolean {
        const auto type = gdk_event_get_event_type(event);
        if (type != GDK_BUTTON_PRESS && type != GDK_KEY_PRESS) return FALSE;
        auto field = static_cast<Weak*>(data)->lock();
        if (!field || !*field) return FALSE;
        (*field)->userPressing_ = true;
        // Each press outdates the timers of earlier ones. With presses at 0 and 300 ms, the first
        // timer fires at 500 ms, finds serial 2 instead of 1 and leaves the flag set; the second
        // clears it at 800 ms.
        const auto press = ++(*field)->pressSerial_;
        Glib::signal_timeout().connect_once(
            [weak = Weak(field), press] {
              if (auto held = weak.lock(); held && *held && (*held)->pressSerial_ == press)
                (*held)->userPressing_ = false;
            },
            500);
        return FALSE;
      }),
      new Weak(self_), +[](gpointer data, GClosure*) { delete static_cast<Weak*>(data); }, GConnectFlags(0));
  // The window takes over the controller here; inputWatch_ is a borrowed pointer, good only as
  // long as the window lives.
  gtk_widget_add_controller(GTK_WIDGET(inputWindow_), inputWatch_);
}

// GTK gives the focus to the text widget inside the entry, hence the ancestor test. A window
// remembers its focus widget while inactive, so the field counts as being edited then too.
bool RecipientField::editing() const {
  const auto* window = dynamic_cast<const Gtk::Window*>(get_root());
  if (!window) return false;
  const Gtk::Widget* focused = window->get_focus();
  return focused && (focused == this || focused->is_ancestor(const_cast<RecipientField&>(*this)));
}

void RecipientField::setText(const std::string& line) {
  if (editing()) return;
  std::vector<std::string> all = tokens_;
  all.push_back(entry_.get_text());
  // An equal line changes nothing, which keeps the buttons and the token selection.
  if (lineFromTokens(all) == line) return;
  tokens_ = tokensFromLine(line);
  updating_ = true;
  entry_.set_text("");
  typedLength_ = 0;
  updating_ = false;
  // Sets line_ directly instead of through push(), so that the owner's own line isn't reported
  // back to it.
  line_ = lineFromTokens(tokens_);
  rebuildTokens();
}

// Makes all buttons anew. Their handlers hold the token's index, so this has to run after each
// change to tokens_; afterwards buttons_, selected_ and tokens_ have the same length and order.
void RecipientField::rebuildTokens() {
  for (auto* button : buttons_) tokenBox_.remove(*button);
  buttons_.clear();
  selected_.resize(tokens_.size(), false);
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    auto* button = Gtk::make_managed<Gtk::ToggleButton>();
    const bool address = isAddressToken(tokens_[i]);
    button->set_label(tokenLabel(tokens_[i]));
    button->add_css_class(address ? "recipient-token" : "flat");
    // Set before the toggled handler is connected, so restoring the state doesn't run it.
    button->set_active(selected_[i]);
    // A click leaves the focus where it is, and the toggled handler then puts it in the entry,
    // where onKey() can act on the selection.
    button->set_focus_on_click(false);
    nameWithHelp(*button, tokens_[i], tokens_[i]);
    button->signal_toggled().connect([this, i, button] {
      if (updating_ || i >= selected_.size()) return;
      selected_[i] = button->get_active();
      entry_.grab_focus();
    });
    // Dragged: the selected tokens when this one is among them, else this one alone, as the
    // line's text.
    auto drag = Gtk::DragSource::create();
    drag->set_actions(Gdk::DragAction::COPY | Gdk::DragAction::MOVE);
    drag->signal_prepare().connect(
        [this, i](double, double) -> Glib::RefPtr<Gdk::ContentProvider> {
          // An empty provider means that no drag starts.
          if (i >= tokens_.size()) return {};
          auto chosen = selected();
          // With tokens 0 and 2 selected, dragging 2 takes both, while dragging 1 takes only 1 and
          // ignores the selection.
          if (std::find(chosen.begin(), chosen.end(), i) == chosen.end()) chosen = {i};
          const auto clip = copyTokens(tokens_, chosen);
          std::vector<std::string> texts;
          for (auto index : chosen) texts.push_back(tokens_[index]);
          // The receiving field gets only text through the drag itself; this record tells it which
          // field and which tokens the text came from.
          tokenDrag() = TokenDrag{self_, std::move(texts)};
          Glib::Value<Glib::ustring> value;
          value.init(value.value_type());
          value.set(clip.clipboard);
          return Gdk::ContentProvider::create(value);
        },
        false);
    button->add_controller(drag);
    // Free text gets neither the menu nor editing by double click, though it can be selected and
    // dragged.
    if (address) {
      auto press = Gtk::GestureClick::create();
      press->set_button(GDK_BUTTON_SECONDARY);
      press->signal_pressed().connect([this, i, button](int, double x, double y) { showMenu(i, x, y, *button); });
      button->add_controller(press);
      auto twice = Gtk::GestureClick::create();
      twice->signal_pressed().connect([this, i](int count, double, double) {
        if (count == 2) editToken(i);
      });
      button->add_controller(twice);
    }
    tokenBox_.append(*button);
    buttons_.push_back(button);
  }
  // A hidden box takes no spacing in the row, so the entry starts at the left edge when there are
  // no tokens.
  tokenBox_.set_visible(!tokens_.empty());
}

// Called on the source field after a drop elsewhere. It works by text instead of index, since
// indices may have shifted by then, and pushes so that this line's owner learns of the loss too.
void RecipientField::removeTokens(const std::vector<std::string>& moved) {
  tokens_ = withoutTokens(tokens_, moved);
  selected_.assign(tokens_.size(), false);
  rebuildTokens();
  push();
}

// The typed text counts as the last entry of the line. line_ is stored before `changed` is called,
// so an owner that reads text() or causes another push() from there meets the new value.
void RecipientField::push() {
  std::vector<std::string> all = tokens_;
  all.push_back(entry_.get_text());
  const std::string line = lineFromTokens(all);
  if (line == line_) return;
  line_ = line;
  if (changed) changed(line_);
}

void RecipientField::commitTyped(bool all) {
  const std::string text = entry_.get_text();
  std::string head = text, rest;
  if (!all) {
    const auto cut = lastSeparator(text);
    if (!cut) return;
    head = text.substr(0, *cut);
    rest = leftTrimmed(text.substr(*cut + 1));
  }
  auto made = tokensFromLine(head);
  // True for an entry that was empty already. A lone "," makes no token either, but its rest ""
  // differs from the text, so the entry is still cleared.
  if (made.empty() && rest == text) return;
  tokens_.insert(tokens_.end(), made.begin(), made.end());
  updating_ = true;
  entry_.set_text(rest);
  entry_.set_position(-1);
  typedLength_ = rest.size();
  updating_ = false;
  rebuildTokens();
}

std::vector<std::size_t> RecipientField::selected() const {
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < selected_.size() && i < tokens_.size(); ++i)
    if (selected_[i]) chosen.push_back(i);
  return chosen;
}

// An index out of range selects nothing, though without `extend` the old selection is still
// cleared.
void RecipientField::selectToken(std::size_t index, bool extend) {
  if (!extend) std::fill(selected_.begin(), selected_.end(), false);
  if (index < selected_.size()) selected_[index] = true;
  updating_ = true;
  for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->set_active(selected_[i]);
  updating_ = false;
}

void RecipientField::removeSelected() {
  // The clipboard text of the cut is left unused: deleting tokens doesn't touch the clipboard.
  tokens_ = cutTokens(tokens_, selected()).tokens;
  selected_.assign(tokens_.size(), false);
  rebuildTokens();
  push();
  entry_.grab_focus();
}

void RecipientField::copySelected(bool cut) {
  // Copying leaves the tokens where they are; only a cut takes them out of this line.
  const auto clip = cut ? cutTokens(tokens_, selected()) : copyTokens(tokens_, selected());
  // Nothing selected gives empty text, and the clipboard keeps what it had.
  if (clip.clipboard.empty()) return;
  get_clipboard()->set_text(clip.clipboard);
  if (!cut) return;
  tokens_ = clip.tokens;
  selected_.assign(tokens_.size(), false);
  rebuildTokens();
  push();
  entry_.grab_focus();
}

// The read finishes later, so the field is looked up again then; the handler's own reference to
// the clipboard keeps that object alive until the read ends. A failed read, empty text or a
// destroyed field changes nothing.
void RecipientField::pasteClipboard() {
  std::weak_ptr<RecipientField*> weak = self_;
  auto clipboard = get_clipboard();
  clipboard->read_text_async([weak, clipboard](Glib::RefPtr<Gio::AsyncResult>& result) {
    std::string text;
    try {
      text = clipboard->read_text_finish(result);
    } catch (const Glib::Error&) {
      return;
    }
    auto self = weak.lock();
    if (!self || text.empty()) return;
    RecipientField& field = **self;
    // A line of entries becomes tokens; a piece of one entry goes where the caret is.
    if (lastSeparator(text) || isAddressToken(text)) {
      // Text already typed becomes a token first, so the size read on the next line places the
      // pasted entries after it.
      field.commitTyped(true);
      field.tokens_ = pasteTokens(field.tokens_, field.tokens_.size(), text);
      field.selected_.assign(field.tokens_.size(), false);
      field.rebuildTokens();
      field.push();
    } else {
      int at = field.entry_.get_position();
      // insert_text() moves `at` past the inserted text, which is where the caret goes next. The
      // entry's changed handler does the push.
      field.entry_.insert_text(text, -1, at);
      field.entry_.set_position(at);
    }
  });
}

void RecipientField::editToken(std::size_t index) {
  if (index >= tokens_.size()) return;
  // Keeps text already typed from being overwritten. The new tokens go to the end, so `index`
  // still names the same token.
  commitTyped(true);
  const std::string token = tokens_[index];
  tokens_.erase(tokens_.begin() + static_cast<std::ptrdiff_t>(index));
  selected_.assign(tokens_.size(), false);
  rebuildTokens();
  updating_ = true;
  entry_.set_text(token);
  typedLength_ = token.size();
  updating_ = false;
  entry_.grab_focus();
  entry_.select_region(0, -1);
  // The token now counts as typed text, which stands last: editing "a" in "a, b, c" reports "b, c,
  // a".
  push();
}

void RecipientField::showMenu(std::size_t index, double x, double y, Gtk::Widget& on) {
  if (index >= tokens_.size()) return;
  menuToken_ = index;
  auto model = Gio::Menu::create();
  const auto addresses = quenvale::OutgoingMessage::addresses(tokens_[index]);
  if (addresses.size() == 1) {
    if (auto name = cleanDisplayName(addresses.front().name)) {
      auto title = Gio::Menu::create();
      // No action named "none" is in the group, so GTK shows this item greyed out and it serves as
      // a heading.
      title->append(*name + " <" + addresses.front().address + ">", "token.none");
      model->append_section(title);
    }
  }
  auto actions = Gio::Menu::create();
  actions->append(localized("Edit Address"), "token.edit");
  actions->append(localized("Copy Address"), "token.copy");
  if (addresses.size() == 1 && addToContacts) actions->append(localized("Add to Contacts"), "token.add-contact");
  model->append_section(actions);
  auto remove = Gio::Menu::create();
  remove->append(localized("Remove Address"), "token.remove");
  model->append_section(remove);
  auto* menu = Gtk::make_managed<Gtk::PopoverMenu>(model);
  menu->set_parent(on);
  menu->set_has_arrow(false);
  // The click position is relative to the token's button, which is also the menu's parent.
  Gdk::Rectangle at(static_cast<int>(x), static_cast<int>(y), 1, 1);
  menu->set_pointing_to(at);
  menu->signal_closed().connect([menu] { Glib::signal_idle().connect_once([menu] { menu->unparent(); }); });
  menu->popup();
}

bool RecipientField::completionShown() const { return completion_ && completion_->get_visible(); }

void RecipientField::offerCompletion() {
  const std::string typed = entry_.get_text();
  // The cursor position counts characters while the std::string counts bytes: "é" is one character
  // but two bytes, so the length is taken from a ustring.
  const bool atEnd = entry_.get_position() == static_cast<int>(Glib::ustring(typed).size());
  int start = 0, end = 0;
  const bool selection = entry_.get_selection_bounds(start, end);
  std::string query = typed;
  // For blank text find_first_not_of() gives npos, which erases everything, and an empty query
  // closes the list.
  query.erase(0, query.find_first_not_of(" \t"));
  if (!suggest || !atEnd || selection || query.empty()) {
    hideCompletion();
    return;
  }
  // `suggest` gets the whole line with the typed entry last, so it can see which recipients are
  // already there; the list itself is made for the typed part alone.
  std::string text = lineFromTokens(tokens_);
  text = text.empty() ? typed : text + ", " + typed;
  offered_ = completionList(query, suggest(text));
  if (offered_.items.empty()) {
    hideCompletion();
    return;
  }
  while (auto* row = completionList_->get_row_at_index(0)) completionList_->remove(*row);
  // Rows are added in the order of offered_.items, so a row's index is also the item's index in
  // chooseCompletion().
  for (const auto& item : offered_.items) {
    auto* label = Gtk::make_managed<Gtk::Label>(item.title);
    label->set_xalign(0);
    label->set_margin_start(6);
    label->set_margin_end(6);
    label->set_margin_top(3);
    label->set_margin_bottom(3);
    completionList_->append(*label);
  }
  if (offered_.selected)
    completionList_->select_row(*completionList_->get_row_at_index(static_cast<int>(*offered_.selected)));
  else
    completionList_->unselect_all();
  if (!completion_->get_visible()) completion_->popup();
}

void RecipientField::hideCompletion() {
  if (completion_ && completion_->get_visible()) completion_->popdown();
}

// Suggestions that arrive late must not open the list in a field the user has left.
void RecipientField::refreshCompletion() {
  if (editing()) offerCompletion();
}

// The suggestion replaces the typed text, which is dropped without becoming a token.
void RecipientField::chooseCompletion(std::size_t index) {
  if (index >= offered_.items.size()) return;
  tokens_.push_back(offered_.items[index].token);
  updating_ = true;
  entry_.set_text("");
  typedLength_ = 0;
  updating_ = false;
  hideCompletion();
  rebuildTokens();
  push();
  entry_.grab_focus();
}

// Answers true for a key dealt with here; false lets it go on to the entry and the window.
bool RecipientField::onKey(guint keyval, Gdk::ModifierType state) {
  const bool control = (state & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK;
  const bool anySelected = std::find(selected_.begin(), selected_.end(), true) != selected_.end();
  const bool shown = completionShown();
  auto* row = shown ? completionList_->get_selected_row() : nullptr;
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      if (row) {
        chooseCompletion(static_cast<std::size_t>(row->get_index()));
        return true;
      }
      if (!std::string(entry_.get_text()).empty()) {
        hideCompletion();
        commitTyped(true);
        push();
        return true;
      }
      // Return in an empty entry isn't used here and stays free for others.
      return false;
    case GDK_KEY_Tab:
      if (row) {
        chooseCompletion(static_cast<std::size_t>(row->get_index()));
        return true;
      }
      hideCompletion();
      commitTyped(true);
      push();
      // The text is committed, yet Tab goes on, so the focus still moves to the next widget.
      return false;
    case GDK_KEY_Up:
    case GDK_KEY_Down: {
      if (!shown) return false;
      const int count = static_cast<int>(offered_.items.size());
      // With no row selected, Down starts at -1 and lands on 0, Up starts at count and lands on
      // the last row. The clamp stops at the ends instead of wrapping; count is at least 1, as an
      // empty list isn't shown.
      int at = row ? row->get_index() : (keyval == GDK_KEY_Down ? -1 : count);
      at = std::clamp(at + (keyval == GDK_KEY_Down ? 1 : -1), 0, count - 1);
      completionList_->select_row(*completionList_->get_row_at_index(at));
      return true;
    }
    case GDK_KEY_Escape:
      if (!shown) return false;
      hideCompletion();
      return true;
    case GDK_KEY_BackSpace:
      if (anySelected) {
        removeSelected();
        return true;
      }
      // Removal takes two presses: the first selects the last token, the next finds it selected
      // and removes it.
      if (std::string(entry_.get_text()).empty() && !tokens_.empty()) {
        selectToken(tokens_.size() - 1, false);
        return true;
      }
      return false;
    case GDK_KEY_Delete:
      if (!anySelected) return false;
      removeSelected();
      return true;
    default:
      break;
  }
  // Without selected tokens these keys fall through, and the entry copies or cuts its own text.
  if (control && (keyval == GDK_KEY_c || keyval == GDK_KEY_x) && anySelected) {
    copySelected(keyval == GDK_KEY_x);
    return true;
  }
  // While there is typed text, Control+A is left to the entry and selects that text.
  if (control && keyval == GDK_KEY_a && std::string(entry_.get_text()).empty() && !tokens_.empty()) {
    selected_.assign(tokens_.size(), true);
    updating_ = true;
    for (auto* button : buttons_) button->set_active(true);
    updating_ = false;
    return true;
  }
  if (control && keyval == GDK_KEY_v) {
    pasteClipboard();
    return true;
  }
  return false;
}

}  // namespace kestovar::compose
