/*
 * Turns typing in a plain text entry into address suggestions and writes the chosen one back as
 * text. A change by the user is reported to the owner first, then an idle callback checks that the
 * line is still as it was and fills the popover. Choosing a row or leaving the field ends in a
 * commit, which resolves a title left in the line and reports the result. Text set by the code
 * itself is kept out of this path by flags, and deferred work holds a weak token, so it does
 * nothing once the field is gone.
 */
#include "app/window/compose/address_field.hpp"

#include <algorithm>

#include "app/model/app_model.hpp"
#include "app/model/compose/address_suggestions.hpp"
#include "app/window/compose/completion_popover.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/watch.hpp"
#include "core/support/localized.hpp"

namespace kestovar::compose {

using quenvale::localized;

namespace {

// GTK counts positions in characters and std::string in bytes: "é" is 1 character but 2 bytes.
// Carets and the stored bounds of the partial entry are therefore characters, converted only when
// the string is cut.
int characters(const std::string& text) { return static_cast<int>(Glib::ustring(text).size()); }

// `characters` must not exceed the text's length, or the pointer walks past its end; callers clamp
// it first.
std::size_t byteOffset(const std::string& text, int characters) {
  const char* begin = text.c_str();
  return static_cast<std::size_t>(g_utf8_offset_to_pointer(begin, characters) - begin);
}

}  // namespace

AddressField::AddressField(std::shared_ptr<AppModel> model, AddressSources sources, const std::string& placeholder,
                           const std::string& label)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL),
      model_(std::move(model)),
      sources_(std::move(sources)),
      self_(std::make_shared<AddressField*>(this)) {
  set_hexpand(true);
  entry_.set_hexpand(true);
  entry_.set_has_frame(false);
  if (!placeholder.empty()) entry_.set_placeholder_text(placeholder);
  setAccessibleLabel(entry_, label.empty() ? placeholder : label);
  append(entry_);

  completion_ = makeCompletionPopover(*this, completionList_);
  // Callbacks that may run after the field is destroyed lock this token first. `self_` is the last
  // member declared and so the first destroyed, which makes the lock fail before the other members
  // go.
  std::weak_ptr<AddressField*> weak = self_;
  completionList_->signal_row_activated().connect([weak](Gtk::ListBoxRow* row) {
    if (auto self = weak.lock(); self && row) (*self)->insertTitle(static_cast<std::size_t>(row->get_index()));
  });

  entry_.signal_changed().connect([this] { textChanged(); });
  // An input method composing a character: no list opens until it is done.
  if (auto* text = gtk_editable_get_delegate(GTK_EDITABLE(entry_.gobj()))) {
    // The handler owns a heap copy of the token, which the closure's destroy function deletes when
    // the signal is disconnected or the text widget goes.
    g_signal_connect_data(
        text, "preedit-changed", G_CALLBACK(+[](GtkWidget*, const char* preedit, gpointer data) {
          if (auto self = static_cast<std::weak_ptr<AddressField*>*>(data)->lock())
            (*self)->composing_ = preedit && *preedit;
        }),
        new std::weak_ptr<AddressField*>(self_),
        +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<AddressField*>*>(data); }, GConnectFlags(0));
  }

  auto keys = Gtk::EventControllerKey::create();
  // In the capture phase the field sees a key before the entry inside it does; otherwise the entry
  // could use up Return or the arrows before the list gets them.
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect([this](guint keyval, guint, Gdk::ModifierType) { return onKey(keyval); },
                                     false);
  add_controller(keys);

  auto focus = Gtk::EventControllerFocus::create();
  focus->signal_enter().connect([this] {
    model_->loadKnownAddressesIfNeeded();
    if (sources_.readContactsIfNeeded) sources_.readContactsIfNeeded();
  });
  focus->signal_leave().connect([this] {
    hideCompletion();
    commit();
  });
  add_controller(focus);

  // The known addresses or the contacts arrived: what is being typed is offered them at once.
  addressWatch_ = std::make_unique<Watch>(model_->registrar(), [weak] {
    auto self = weak.lock();
    if (!self) return;
    (*self)->model_->mailAddresses.get();
    if ((*self)->sources_.contactCards) (*self)->sources_.contactCards();
    // The list is filled from an idle callback, outside the watch's own run. The token is locked
    // again because the field may have gone in between, and a field without the keyboard opens no
    // list.
    Glib::signal_idle().connect_once([weak] {
      if (auto self = weak.lock(); self && (*self)->typing()) (*self)->scheduleCompletion();
    });
  });
}

// Defined here, where `Watch` is a complete type; the header only declares it, and the unique_ptr
// needs the full type to delete it.
AddressField::~AddressField() = default;

bool AddressField::completionShown() const { return completion_ && completion_->get_visible(); }

int AddressField::caret() const { return entry_.get_position(); }

bool AddressField::typing() const {
  // The keyboard is in the entry's text, not in the entry itself.
  auto* text = gtk_editable_get_delegate(GTK_EDITABLE(const_cast<GtkEntry*>(entry_.gobj())));
  return text && gtk_widget_has_focus(GTK_WIDGET(text));
}

void AddressField::show(const std::string& text) {
  updating_ = true;
  entry_.set_text(text);
  entry_.set_position(-1);
  // `textChanged` returns early while `updating_` is set and records no length, so it is stored
  // here. With a stale length, the next keystroke could be taken for a deletion, or a deletion for
  // typing.
  length_ = text.size();
  updating_ = false;
}

void AddressField::setText(const std::string& text) {
  // An owner that passes the text from `changed` straight back ends here, so its echo neither
  // moves the caret nor closes the list.
  if (entry_.get_text().raw() == text) return;
  hideCompletion();
  show(text);
}

void AddressField::textChanged() {
  if (updating_ || completing_) return;
  const std::string text = entry_.get_text();
  // Lengths are compared in bytes, so replacing a selection with something shorter also counts as
  // deleting and opens no list.
  const bool deleted = text.size() < length_;
  length_ = text.size();
  if (changed) changed(text);
  if (deleted) {
    hideCompletion();
    return;
  }
  scheduleCompletion();
}

void AddressField::scheduleCompletion() {
  // After the key has been handled: the caret follows the text only then.
  Glib::signal_idle().connect_once(
      [weak = std::weak_ptr<AddressField*>(self_), captured = std::string(entry_.get_text())] {
        if (auto self = weak.lock()) (*self)->completeIfStillValid(captured);
      });
}

// `captured` is the line when the work was scheduled. After two quick keystrokes the first
// callback finds a different text and gives up, leaving the second to build the list.
void AddressField::completeIfStillValid(const std::string& captured) {
  const std::string text = entry_.get_text();
  int start = 0, end = 0;
  const bool selection = entry_.get_selection_bounds(start, end);
  const int at = caret();
  if (text != captured || completing_ || composing_ || selection || !typing() || at != characters(text)) {
    return;
  }
  const std::size_t partial = partialEntryStart(text, text.size());
  if (partial == text.size()) {
    hideCompletion();
    return;
  }
  const auto contacts = sources_.contactCards ? sources_.contactCards() : std::vector<quenvale::ContactCard>();
  const auto list = completionList(std::string_view(text).substr(partial),
                                   addressSuggestions(text, 8, contacts, model_->mailAddresses.peek()));
  // Row numbers are used as indexes into `offered_`, so the rows below are rebuilt from it in the
  // same order. It outlasts the list because `commit` still looks up titles in it.
  offered_ = list.items;
  partialStart_ = characters(text.substr(0, partial));
  partialEnd_ = at;
  if (offered_.empty()) {
    hideCompletion();
    return;
  }
  while (auto* row = completionList_->get_row_at_index(0)) completionList_->remove(*row);
  for (const auto& item : offered_) {
    auto* label = Gtk::make_managed<Gtk::Label>(item.title);
    label->set_xalign(0);
    label->set_margin_start(6);
    label->set_margin_end(6);
    label->set_margin_top(3);
    label->set_margin_bottom(3);
    completionList_->append(*label);
    // The keyboard stays in the line: a click on a row does not take it.
    if (auto* row = label->get_parent()) row->set_focusable(false);
  }
  if (list.selected)
    completionList_->select_row(*completionList_->get_row_at_index(static_cast<int>(*list.selected)));
  else
    completionList_->unselect_all();
  if (!completion_->get_visible()) completion_->popup();
}

void AddressField::hideCompletion() {
  if (completion_ && completion_->get_visible()) completion_->popdown();
}

// The line is rebuilt from its text up to the end of the partial entry. `show` silences the change
// signal, so it is the final `commit` that tells the owner.
void AddressField::insertCompletion(std::size_t index) {
  if (index >= offered_.size()) return;
  completing_ = true;
  const std::string text = entry_.get_text();
  const std::string upTo = text.substr(0, byteOffset(text, std::min(partialEnd_, characters(text))));
  show(completedText(upTo, offered_[index].address));
  hideCompletion();
  completing_ = false;
  commit();
}

void AddressField::insertTitle(std::size_t index) {
  if (index >= offered_.size()) return;
  completing_ = true;
  const std::string text = entry_.get_text();
  const int count = characters(text);
  // The bounds date from when the list was filled; clamping them keeps the offsets inside a line
  // that has become shorter since.
  const std::size_t from = byteOffset(text, std::min(partialStart_, count));
  const std::size_t to = byteOffset(text, std::min(partialEnd_, count));
  show(text.substr(0, from) + offered_[index].title + text.substr(to));
  hideCompletion();
  completing_ = false;
  commit();
  // A plain focus grab would select the whole line, and the next character typed would replace it.
  entry_.grab_focus_without_selecting();
  entry_.set_position(-1);
}

// `changed` is called even when nothing was resolved, so the owner must accept the same text more
// than once.
void AddressField::commit() {
  const std::string text = entry_.get_text();
  const std::string resolved = resolvedLastEntry(text, offered_);
  if (resolved != text) show(resolved);
  if (changed) changed(resolved);
}

// True means the key is used up here; false lets it travel on to the entry. A row counts as
// selected only while the list is shown, since a closed list keeps its rows and selection.
bool AddressField::onKey(guint keyval) {
  const bool shown = completionShown();
  auto* row = shown ? completionList_->get_selected_row() : nullptr;
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      if (row) {
        insertCompletion(static_cast<std::size_t>(row->get_index()));
        return true;
      }
      // This Return only closes the list; another one is needed to reach `onReturn`.
      if (shown) {
        // The partial entry stays as typed.
        hideCompletion();
        commit();
        return true;
      }
      if (!onReturn) return false;
      if (changed) changed(entry_.get_text());
      return onReturn();
    case GDK_KEY_Tab:
      if (row) {
        insertCompletion(static_cast<std::size_t>(row->get_index()));
        return true;
      }
      // Tab is passed on so that the focus can move, and leaving the field then commits the text.
      hideCompletion();
      return false;
    case GDK_KEY_Up:
    case GDK_KEY_Down: {
      if (!shown) return false;
      const int count = static_cast<int>(offered_.size());
      // With no row selected, Down starts before the first row and Up after the last: of 3 rows
      // they pick 0 and 2. The clamp stops at both ends without wrapping, and needs at least one
      // row, which holds because an empty list is never opened.
      int at = row ? row->get_index() : (keyval == GDK_KEY_Down ? -1 : count);
      at = std::clamp(at + (keyval == GDK_KEY_Down ? 1 : -1), 0, count - 1);
      completionList_->select_row(*completionList_->get_row_at_index(at));
      return true;
    }
    case GDK_KEY_Escape:
      // With the list closed, Escape is left to whatever surrounds the field.
      if (!shown) return false;
      hideCompletion();
      commit();
      return true;
    default:
      return false;
  }
}

}  // namespace kestovar::compose
