#pragma once
// The application's commands beyond the toolbar: New Message and Save As, the View, Mailbox and
// Message menus inside the primary menu, the main-window item, and their keyboard shortcuts,
// listed in the shortcuts window. Each command reads the model when it runs; the list commands
// act only while the main window is active with no popover open and no text field focused.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/window/menu_rules.hpp"
#include "app/window/ui_pch.hpp"
#include "app/window/watch.hpp"

namespace kestovar {

class AppModel;
class MainWindow;

class MailCommands {
 public:
  /// `mainWindow` gives the main window, opening it when none is open.
  MailCommands(Glib::RefPtr<Gtk::Application> application, std::shared_ptr<AppModel> model,
               std::function<MainWindow&()> mainWindow);
  ~MailCommands();
  MailCommands(const MailCommands&) = delete;
  MailCommands& operator=(const MailCommands&) = delete;

  /// Puts the menus into the main window's primary menu and follows its focus.
  void attach(MainWindow& window);
  /// The shortcuts window (made once, then brought forward).
  void showShortcuts();

 private:
  void addActions();
  void buildMenus();
  void drawMenus();
  MessageMenuFacts facts();
  bool mainWindowTakesCommands();
  bool actsOnList();
  void saveAs();
  void chooseFile(const std::string& subject, std::string source);
  void compose();
  double zoom();
  void setZoom(double zoom);
  Glib::RefPtr<Gio::SimpleAction> action(const std::string& name, std::function<void()> run);

  Glib::RefPtr<Gtk::Application> app_;
  std::shared_ptr<AppModel> model_;
  std::function<MainWindow&()> mainWindow_;
  MainWindow* attached_ = nullptr;
  Glib::RefPtr<Gio::Menu> file_, view_, mailbox_, message_;
  // The sections whose items follow the model.
  Glib::RefPtr<Gio::Menu> order_, windowItem_, marks_, importance_, moves_, rules_;
  std::vector<std::pair<Glib::RefPtr<Gio::Menu>, Glib::RefPtr<Gio::Menu>>> eraseMenus_;
  std::vector<EraseItem> erasing_;
  std::map<std::string, Glib::RefPtr<Gio::SimpleAction>> actions_;
  Gtk::Window* shortcuts_ = nullptr;
  std::unique_ptr<Watch> watch_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar
