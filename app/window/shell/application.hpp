#pragma once
// The application: one GtkApplication ("com.brennacott.kestovar") with its state object and main
// window. It also saves a PNG of the first complete frame when asked to (PELWYN_SCREENSHOT), so
// that the run command and the screenshot suite see the window without a person at a screen.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/model/clock.hpp"
#include "app/model/start/factory.hpp"
#include "app/window/main_window/window_operations.hpp"
#include "app/window/shell/quit_guard.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class AppModel;
class MailCommands;
class BrowserSignIns;
class MailNotifications;
class StatusItem;
class IntentsBus;
class MainContext;
class MainWindow;
class InterfaceTimings;
class DesktopClock;
class BackgroundPool;

class PelwynApplication {
 public:
  /// `arguments`: the launch arguments as given (the model reads them); `options` and
  /// `showWelcome` were taken out of argv before GTK parses it.
  PelwynApplication(LaunchOptions options, std::vector<std::string> arguments, bool showWelcome);
  ~PelwynApplication();

  int run(int argc, char** argv);

  /// "-ShowWelcome", taken out of argv like the model's own launch options.
  static bool takeShowWelcome(int& argc, char** argv);

 private:
  void startup();
  /// The start's steps that need the state object, once its store is open.
  void startModel();
  void activate();
  void mainWindowClosed();
  void shutdown();
  /// Destroys every toplevel window that is left, the toolkit's own among them.
  static void destroyToplevels();
  /// Stops the local API server, waiting for it up to apiStopLimit.
  void stopLocalAPI();
  /// Waits for the background pool's work up to backgroundDrainLimit, then stops the pool; the
  /// work left is let go with it.
  void endBackgroundWork();
  void watchFirstFrame();
  void saveScreenshot();
  void installActions();
  /// The mail intents on the session bus and the open-email action.
  void startIntents(std::function<Gtk::Window*()> front);

  /// How long the quit waits for the local API server to stop, for the main-thread tasks that
  /// still hold the model, and then for the background work: a quit ends within about their sum
  /// whatever is connected.
  static constexpr std::chrono::milliseconds apiStopLimit{300};
  static constexpr std::chrono::milliseconds modelLetGoLimit{400};
  static constexpr std::chrono::milliseconds backgroundDrainLimit{300};

  LaunchOptions options_;
  std::vector<std::string> arguments_;
  bool showWelcome_ = false;
  Glib::RefPtr<Gtk::Application> app_;
  std::unique_ptr<MainContext> main_;
  std::shared_ptr<SystemClock> clock_;
  std::unique_ptr<BackgroundPool> background_;
  std::shared_ptr<AppModel> model_;
  std::unique_ptr<MainWindow> window_;
  /// A main window the user closed, kept until the toolkit is done with its widgets.
  std::unique_ptr<MainWindow> closedWindow_;
  std::unique_ptr<MailNotifications> notifications_;
  std::unique_ptr<BrowserSignIns> signIns_;
  WindowOperations operations_;
  std::unique_ptr<MailCommands> commands_;
  std::unique_ptr<StatusItem> statusItem_;
  /// The watch on "showMenuBarItem", and whether the application still takes its news.
  std::shared_ptr<void> statusSetting_;
  std::shared_ptr<bool> statusAlive_ = std::make_shared<bool>(true);
  std::shared_ptr<MailIntents> intents_;
  std::unique_ptr<IntentsBus> intentsBus_;
  /// The presses and menus of every window, in the timing log.
  std::unique_ptr<InterfaceTimings> timings_;
  std::unique_ptr<DesktopClock> desktopClock_;
  /// Quits once the messages still waiting out their undo delay are sent.
  std::unique_ptr<QuitGuard> quitGuard_;
  void startStatusItem();
  /// Makes or drops the status item as "showMenuBarItem" says.
  void followStatusItemSetting();
  /// The unread summary on the status item, while there is one.
  void showStatusItem();
  /// Attaches the model's calendar side once the system calendar store is open.
  void attachCalendar();
  /// An activation came before the state object: the window opens when it comes.
  bool activationWaiting_ = false;
  bool countsReady_ = false;
  bool framed_ = false;
  bool shotTaken_ = false;
  /// The latest size the interface tests asked a window for (each asks until it is met).
  unsigned windowSizeRequest_ = 0;
  /// The interface tests' resize, asked again at each frame until the window has the size.
  void resizeAsDragged(Gtk::Window& window, int width, int height);
  /// The shown window with this title, if any.
  Gtk::Window* titledWindow(const Glib::ustring& title);
  /// Saves that found the window between a change and its next layout (nothing to draw yet).
  int shotRetries_ = 0;
  gulong paintHandler_ = 0;
};

/// Saves the window as drawn (its own content, without decorations of a window manager).
bool saveWindowPng(Gtk::Window& window, const std::string& path);
/// Saves the window as saveWindowPng does, at one of its next frames if it has nothing drawn yet.
void saveWhenDrawn(Gtk::Window& window, const std::string& path);

}  // namespace kestovar
