#pragma once
// One line of recipients (To, Cc, Bcc) as tokens: an entry that reads as one address is drawn as
// a token showing its name; any other text stays as typed and is still part of the line. Typing
// "," or ";" ends the token being typed, except inside double quotes or angle brackets still
// open (a display name such as "Smith, John" being typed stays whole rather than falling into
// two broken entries); a pasted line gives a token per entry. A click selects a
// token (Shift and Control add to the selection); Backspace in the empty entry selects the last
// one, Delete and Backspace remove the selected ones; Control+C copies them, Control+X cuts them,
// Control+A selects them all. Tokens dragged to another recipient line move there (with Alt held
// they are copied). Each address token has a menu: Edit Address, Copy Address, Remove Address. While an entry is typed
// at the end of the line, the completion list offers the addresses the application knows: Up and Down move through it,
// Return or Tab takes the selected one, a click takes a row, Escape closes it.
//
// The line goes to the owner through `changed` whenever it changes (the typed entry included);
// setText() shows a line from the owner unless the field is being edited. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/window/compose/compose_rules.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar::compose {

class RecipientField : public Gtk::Box {
 public:
  /// `label` names the field for assistive technology ("To", "Cc", "Bcc").
  explicit RecipientField(const std::string& label);
  ~RecipientField() override;

  /// The line as the owner holds it; ignored while the field is being edited.
  void setText(const std::string& line);
  const std::string& text() const { return line_; }
  std::function<void(const std::string& line)> changed;
  /// Suggestions for the text being typed (the owner's known addresses).
  std::function<std::vector<quenvale::EmailAddress>(const std::string& text)> suggest;
  /// "Add to Contacts" of an address token's menu (the name as the token reads it); the item is
  /// offered only while this is set.
  std::function<void(std::optional<std::string> name, std::string address)> addToContacts;
  /// Editing began (the owner loads its known addresses).
  std::function<void()> began;
  /// Asked when the field gets the keyboard: while it answers true, the field keeps the keyboard
  /// only when a click or key press of the user in its window brought it there; given the
  /// keyboard by anything else (the window's own first focus, a program), it hands it on to
  /// `focusRefused`.
  std::function<bool()> refusesAutomaticFocus;
  std::function<void()> focusRefused;
  /// Offers the completion list again for what is being typed (the known addresses arrived).
  void refreshCompletion();

  const std::vector<std::string>& tokens() const { return tokens_; }
  Gtk::Entry& entry() { return entry_; }
  bool completionShown() const;
  void focusEntry() { entry_.grab_focus(); }

 private:
  void rebuildTokens();
  /// The tokens moved to another line leave this one (the first equal token for each).
  void removeTokens(const std::vector<std::string>& moved);
  void push();
  void commitTyped(bool all);
  void selectToken(std::size_t index, bool extend);
  std::vector<std::size_t> selected() const;
  void removeSelected();
  void copySelected(bool cut);
  void pasteClipboard();
  void editToken(std::size_t index);
  void showMenu(std::size_t index, double x, double y, Gtk::Widget& on);
  void offerCompletion();
  void hideCompletion();
  void chooseCompletion(std::size_t index);
  bool onKey(guint keyval, Gdk::ModifierType state);

  std::vector<std::string> tokens_;
  std::vector<bool> selected_;
  std::string line_;
  bool updating_ = false;
  bool deleting_ = false;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box row_{Gtk::Orientation::HORIZONTAL, 4};
  Gtk::Box tokenBox_{Gtk::Orientation::HORIZONTAL, 4};
  Gtk::Entry entry_;
  std::vector<Gtk::ToggleButton*> buttons_;
  bool editing() const;
  Gtk::Popover* completion_ = nullptr;
  Gtk::ListBox* completionList_ = nullptr;
  std::size_t typedLength_ = 0;
  CompletionList offered_;
  Glib::RefPtr<Gio::SimpleActionGroup> actions_;
  std::size_t menuToken_ = 0;
  /// Follows the presses of the window the field is in (see refusesAutomaticFocus).
  void watchWindowInput();
  /// A mouse button or key was pressed in the field's window in the last half second.
  bool userPressing_ = false;
  std::uint64_t pressSerial_ = 0;  // the latest press, which alone ends userPressing_
  GtkWindow* inputWindow_ = nullptr;
  GtkEventController* inputWatch_ = nullptr;
  std::shared_ptr<RecipientField*> self_;
  /// The look for a completion after a change, once the cursor has followed it.
  sigc::connection completionLook_;
};

}  // namespace kestovar::compose
