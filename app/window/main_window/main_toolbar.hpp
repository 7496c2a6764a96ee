#pragma once
// The main toolbar's controls in groups the main window lays into its header bars (and, in a
// narrow window, into the bar at its foot): the New Message and Get Mail pair, the respond and
// organize groups, the flag (a button that flags, beside a menu that picks a colour), the view
// group (the quick filter toggle and the More menu) and the assistant toggle. Each control reads
// the model and calls one of its operations or the message operations; the mail controls keep
// their place but go inert and invisible while a calendar or contacts scope is selected. Every
// button is flat, as header bar buttons are.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/compose/compose_draft.hpp"
#include "app/window/main_window/toolbar_rules.hpp"
#include "app/window/widgets/menu_toggle.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "app/window/widgets/watch.hpp"

namespace kestovar {

class AppModel;
class MessageOps;

class MainToolbar {
 public:
  struct Hooks {
    /// Opens a compose window for the draft.
    std::function<void(ComposeDraft)> openCompose;
    /// Opens a message window for a message record's id.
    std::function<void(std::int64_t)> openMessage;
  };

  MainToolbar(std::shared_ptr<AppModel> model, std::shared_ptr<MessageOps> ops, Hooks hooks);
  ~MainToolbar();
  MainToolbar(const MainToolbar&) = delete;
  MainToolbar& operator=(const MainToolbar&) = delete;

  /// The groups, each a box the window places (and may move between its bars).
  struct Groups {
    Gtk::Box* mail = nullptr;
    /// Get Mail, in `mail` (the window may give it a place of its own).
    Gtk::Button* getMail = nullptr;
    Gtk::Box* respond = nullptr;
    Gtk::Box* organize = nullptr;
    Gtk::Box* flag = nullptr;
    Gtk::Box* view = nullptr;
    Gtk::Box* assistant = nullptr;
  };

  /// Makes the groups and gives the window the assistant's shortcut (Ctrl+Alt+I) and the More
  /// menu's actions. The groups belong to whatever the window puts them in.
  const Groups& build(Gtk::Window& window);
  const Groups& groups() const { return groups_; }

 private:
  struct SelectionButton {
    SelectionAction action;
    Gtk::Button* button = nullptr;
  };

  void draw();
  Gtk::Box* group(const std::string& name);
  Gtk::Button* iconButton(const ControlLook& look);
  void drawLook(Gtk::Button& button, const ControlLook& look);
  /// Names the control and gives it its help when they are not those it was given last: a
  /// selection draws the toolbar again, and each naming is an update of the accessibility tree.
  void nameOnce(Gtk::Widget& widget, const std::string& name, const std::string& help);
  void run(SelectionAction action);
  void respond(ComposeDraft::Kind kind);
  void openFocused();
  void toggleAssistant();
  void pickFlag(std::optional<int> colorIndex);
  static void showMailOnly(Gtk::Widget& widget, bool mail);
  static void showIcon(Gtk::Button& button, const std::string& icon);

  std::shared_ptr<AppModel> model_;
  std::shared_ptr<MessageOps> ops_;
  Hooks hooks_;
  std::vector<Gtk::Widget*> mailOnly_;
  std::vector<SelectionButton> selectionButtons_;
  Gtk::Button* compose_ = nullptr;
  Gtk::Button* getMail_ = nullptr;
  Gtk::ToggleButton* filter_ = nullptr;
  MenuToggle* more_ = nullptr;
  Gtk::Button* flag_ = nullptr;
  MenuToggle* flagColours_ = nullptr;
  Groups groups_;
  Gtk::ToggleButton* assistant_ = nullptr;
  Glib::RefPtr<Gio::SimpleActionGroup> actions_;
  Glib::RefPtr<Gio::SimpleAction> conversations_;
  Glib::RefPtr<Gio::SimpleAction> toggleRead_;
  Glib::RefPtr<Gio::SimpleAction> openWindow_;
  Glib::RefPtr<Gio::Menu> moreMenu_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  std::string flagClass_;
  std::string readTitle_;
  std::map<Gtk::Widget*, std::pair<std::string, std::string>> named_;
  std::optional<bool> mailShown_;
  std::unique_ptr<Watch> watch_;
};

}  // namespace kestovar
