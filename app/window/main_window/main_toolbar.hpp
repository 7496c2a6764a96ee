#pragma once
// The main toolbar, laid into the header bar: the New Message and Get Mail pair, the respond,
// organize and view groups, the flag button (a split button: a click flags, the arrow picks a
// colour), and the assistant toggle at the far end. Each control reads the model and calls one
// of its operations or the message operations; the mail controls keep their place but go inert
// and invisible while a calendar or contacts scope is selected.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/model/compose/compose_draft.hpp"
#include "app/window/main_window/toolbar_rules.hpp"
#include "app/window/shell/ui_pch.hpp"
#include "app/window/shell/watch.hpp"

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

  /// Lays the items into the header bar and gives the window the assistant's shortcut
  /// (Ctrl+Alt+I) and the More menu's actions.
  void attach(AdwHeaderBar* header, Gtk::Window& window);

 private:
  struct SelectionButton {
    SelectionAction action;
    Gtk::Button* button = nullptr;
  };

  void draw();
  Gtk::Box* group(const std::string& name);
  Gtk::Button* iconButton(const ControlLook& look);
  void drawLook(Gtk::Button& button, const ControlLook& look);
  void run(SelectionAction action);
  void respond(ComposeDraft::Kind kind);
  void openFocused();
  void toggleAssistant();
  void pickFlag(std::optional<int> colorIndex);
  static void showMailOnly(Gtk::Widget& widget, bool mail);

  std::shared_ptr<AppModel> model_;
  std::shared_ptr<MessageOps> ops_;
  Hooks hooks_;
  std::vector<Gtk::Widget*> mailOnly_;
  std::vector<SelectionButton> selectionButtons_;
  Gtk::Button* compose_ = nullptr;
  Gtk::Button* getMail_ = nullptr;
  Gtk::ToggleButton* filter_ = nullptr;
  Gtk::MenuButton* more_ = nullptr;
  Gtk::Widget* flag_ = nullptr;
  Gtk::ToggleButton* assistant_ = nullptr;
  Glib::RefPtr<Gio::SimpleActionGroup> actions_;
  Glib::RefPtr<Gio::SimpleAction> conversations_;
  Glib::RefPtr<Gio::Menu> moreMenu_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  std::string flagClass_;
  std::string readTitle_;
  std::unique_ptr<Watch> watch_;
};

}  // namespace kestovar
