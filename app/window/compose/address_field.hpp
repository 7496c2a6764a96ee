#pragma once
// A one-line field for e-mail addresses separated by commas or semicolons, completed from the
// addresses the application knows (the contacts first, then the people of the stored mail). The
// line stays plain text: a chosen suggestion becomes "Name <address>, " in the line, no token.
//
// While an entry is typed at the very end of the line (no selection, no input-method
// composition), the list of at most 8 suggestions opens by itself; deleting never opens it. The
// first title that begins with what was typed is selected. Up and Down move through the list,
// Return or Tab puts the selected suggestion into the line, a click puts its title there (turned
// into the completed form as the list closes), Escape closes it. With the list closed, Return
// goes to `onReturn`, the text already handed to `changed`. A title still in the line when
// editing ends is turned into the completed form too. When the known addresses arrive while the
// user types, the list opens with them. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/window/compose/address_sources.hpp"
#include "app/window/compose/compose_rules.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class AppModel;
class Watch;

namespace compose {

class AddressField : public Gtk::Box {
 public:
  /// `placeholder` is shown while the field is empty; `label` names it for assistive technology
  /// (the placeholder when empty).
  AddressField(std::shared_ptr<AppModel> model, AddressSources sources, const std::string& placeholder,
               const std::string& label = {});
  ~AddressField() override;

  /// Shows the owner's text, unless the field already holds it (caret and selection kept).
  void setText(const std::string& text);
  std::string text() const { return entry_.get_text(); }
  /// The field's text, on every change that is not the insertion of a completion, on commit and
  /// before `onReturn`.
  std::function<void(const std::string& text)> changed;
  /// Return with no completion being chosen; true when it was used. When absent or false, the
  /// entry's own activation follows.
  std::function<bool()> onReturn;

  Gtk::Entry& entry() { return entry_; }
  bool completionShown() const;

 private:
  void textChanged();
  void scheduleCompletion();
  void completeIfStillValid(const std::string& captured);
  void hideCompletion();
  /// Return or Tab on a selected title: the whole line in the completed form.
  void insertCompletion(std::size_t index);
  /// A click on a title: the title in place of the partial entry, then the commit.
  void insertTitle(std::size_t index);
  void commit();
  bool onKey(guint keyval);
  void show(const std::string& text);
  /// The caret, in characters of the entry.
  int caret() const;
  bool typing() const;

  std::shared_ptr<AppModel> model_;
  AddressSources sources_;
  Gtk::Entry entry_;
  Gtk::Popover* completion_ = nullptr;
  Gtk::ListBox* completionList_ = nullptr;
  /// The titles last offered, each with its suggestion; kept when the list closes.
  std::vector<Completion> offered_;
  /// Where the partial entry of the list shown began and ended (characters).
  int partialStart_ = 0;
  int partialEnd_ = 0;
  bool completing_ = false;
  bool updating_ = false;
  bool composing_ = false;
  std::size_t length_ = 0;
  std::unique_ptr<Watch> addressWatch_;
  std::shared_ptr<AddressField*> self_;
};

}  // namespace compose
}  // namespace kestovar
