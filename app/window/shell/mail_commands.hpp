#pragma once
// The application's commands beyond the toolbar: New Message and Save As, the View, Mailbox and
// Message menus inside the primary menu, the main-window item, and their keyboard shortcuts,
// listed in the shortcuts window. Each command reads the model when it runs; the list commands
// act only while the main window is active with no popover open and no text field focused.
// While a message window is active instead, the Message commands (and their keys) act on that
// window's message, through the commands the window hands over, and its own menu button shows
// the Message menu in that form.
// The commands are the actions "mail.…" of every window of the application, never actions of the
// application itself: those are on the session bus for any program to run.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/window/message_list/message_menu_rules.hpp"
#include "app/window/message_window/message_window_menus.hpp"
#include "app/window/widgets/menu_rules.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "app/window/widgets/watch.hpp"
#include "core/model/message.hpp"

namespace kestovar {

class AppModel;
class MainWindow;

class MailCommands final : public MessageWindowMenus {
 public:
  /// `mainWindow` gives the main window, opening it when none is open.
  MailCommands(Glib::RefPtr<Gtk::Application> application, std::shared_ptr<AppModel> model,
               std::function<MainWindow&()> mainWindow);
  ~MailCommands();
  MailCommands(const MailCommands&) = delete;
  MailCommands& operator=(const MailCommands&) = delete;

  /// Puts the menus into the main window's primary menu and follows its focus.
  void attach(MainWindow& window);
  /// The main window closed: the commands no longer look at it.
  void detach();
  /// The shortcuts window (made once, then brought forward).
  void showShortcuts();

  void addMessageWindow(Gtk::Window& window, std::function<MessageWindowCommands()> commands) override;
  std::function<void()> menusFollower() override;
  Glib::RefPtr<Gio::MenuModel> messageWindowMenu() const override { return windowMessage_; }
  /// The group of the commands ("mail.…"), which the application's other commands join.
  static constexpr const char* commandPrefix = "mail";
  Glib::RefPtr<Gio::SimpleActionGroup> commandGroup() const { return group_; }

 private:
  void addActions();
  void buildMenus();
  void drawMenus();
  MessageMenuFacts facts();
  /// Reads whether the message is marked important, away from the main thread, keeps the answer
  /// for (message, `changes`), then runs `then` with it, or draws the menus again without one.
  void readImportance(std::int64_t messageId, std::int64_t changes, std::function<void(bool)> then);
  bool mainWindowTakesCommands();
  bool actsOnList();
  /// The commands of the message window that is active with no popover open, if any.
  std::optional<MessageWindowCommands> activeMessageWindow(Gtk::Window** window = nullptr);
  void drawMessageWindowMenu(const MessageWindowCommands& commands);
  /// The follow-up items of the list's selected message, while exactly one is selected.
  void drawFollowUps(bool oneSelected);
  void saveAs();
  /// Prints the active message window's message, else the message the main window shows.
  void print();
  void chooseFile(const std::string& subject, std::string source, Gtk::Window* parent);
  void compose();
  double zoom();
  void setZoom(double zoom);
  Glib::RefPtr<Gio::SimpleAction> action(const std::string& name, std::function<void()> run);
  void giveCommands(Gtk::Window& window);
  /// A message window closed: its commands no longer act.
  void forget(Gtk::Window* window);

  Glib::RefPtr<Gtk::Application> app_;
  Glib::RefPtr<Gio::SimpleActionGroup> group_;
  sigc::connection windowAdded_, windowRemoved_;
  /// The attached main window's focus and activity, which redraw the menus.
  std::vector<sigc::connection> mainWindowFollowers_;
  std::shared_ptr<AppModel> model_;
  std::function<MainWindow&()> mainWindow_;
  MainWindow* attached_ = nullptr;
  Glib::RefPtr<Gio::Menu> file_, view_, mailbox_, message_;
  // The sections whose items follow the model.
  Glib::RefPtr<Gio::Menu> order_, windowItem_, marks_, importance_, moves_, rules_;
  Glib::RefPtr<Gio::Menu> flagColours_;
  Glib::RefPtr<Gio::Menu> followUps_;
  std::vector<MenuEntry> followUpsShown_;
  std::int64_t followUpsRow_ = 0;
  // The message window's form: its whole menu and the sections whose titles follow the message.
  Glib::RefPtr<Gio::Menu> windowMessage_, windowMarks_, windowMoves_, windowSender_;
  struct MessageWindowEntry {
    Gtk::Window* window;
    std::function<MessageWindowCommands()> commands;
  };
  std::vector<MessageWindowEntry> messageWindows_;
  std::vector<std::pair<Glib::RefPtr<Gio::Menu>, Glib::RefPtr<Gio::Menu>>> eraseMenus_;
  std::vector<EraseItem> erasing_;
  std::map<std::string, Glib::RefPtr<Gio::SimpleAction>> actions_;
  Gtk::Window* shortcuts_ = nullptr;
  /// The importance of a message as read for a count of the model's mail changes.
  struct Importance {
    std::int64_t messageId = 0;
    std::int64_t changes = 0;
    bool important = false;
  };
  std::optional<Importance> knownImportance_;
  std::optional<std::pair<std::int64_t, std::int64_t>> importanceAsked_;
  std::unique_ptr<Watch> watch_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar
