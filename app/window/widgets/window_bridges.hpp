#pragma once
// Small bridges between a widget and the window that holds it:
// - WindowCloseGuard lets a view keep its window open (the window's close-request): the window
//   closes only when the guard and every other handler agree;
// - WindowReader tells a view which window holds it, on a later turn of the main loop, each time
//   it is placed in a window;
// - UserInputWatch tells a view of each left-button press, key press and scroll in the window
//   that holds it, wherever in the window it lands, and passes every event on unchanged;
// - BlocksMessageCommands counts a popover in the open popovers of its window while it is shown,
//   so that the message commands leave the selection alone while the user types into it.

#include <functional>
#include <memory>
#include <optional>

#include "app/model/start/shell_services.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

/// Handlers of a widget's GObject signals, disconnected when this goes (unless the widget went
/// first). The GTK signals are connected directly: the toolkit's own emission order matters here.
class SignalHandlers {
 public:
  explicit SignalHandlers(Gtk::Widget& widget);
  ~SignalHandlers();
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;
  void connect(const char* signal, std::function<void()> handler);

 private:
  GObject* object_;
  std::vector<gulong> ids_;
};

class WindowCloseGuard {
 public:
  /// `shouldClose` answers false to keep the window open.
  WindowCloseGuard(Gtk::Widget& anchor, std::function<bool()> shouldClose);
  ~WindowCloseGuard();
  WindowCloseGuard(const WindowCloseGuard&) = delete;
  WindowCloseGuard& operator=(const WindowCloseGuard&) = delete;

  void setShouldClose(std::function<bool()> shouldClose) { *shouldClose_ = std::move(shouldClose); }

 private:
  void attach();
  void detach();

  Gtk::Widget& anchor_;
  std::shared_ptr<std::function<bool()>> shouldClose_;
  GtkWindow* window_ = nullptr;
  gulong handler_ = 0;
  SignalHandlers anchorHandlers_;
};

class WindowReader {
 public:
  WindowReader(Gtk::Widget& anchor, std::function<void(Gtk::Window&)> found);
  ~WindowReader();
  WindowReader(const WindowReader&) = delete;
  WindowReader& operator=(const WindowReader&) = delete;

 private:
  void report();

  Gtk::Widget& anchor_;
  std::function<void(Gtk::Window&)> found_;
  SignalHandlers anchorHandlers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class UserInputWatch {
 public:
  /// `input` is called once for each left-button press, key press (a modifier key alone is none)
  /// and scroll (wheel or touchpad) in the anchor's window, while the anchor is shown there.
  UserInputWatch(Gtk::Widget& anchor, std::function<void()> input);
  ~UserInputWatch();
  UserInputWatch(const UserInputWatch&) = delete;
  UserInputWatch& operator=(const UserInputWatch&) = delete;

 private:
  void attach();
  void detach();

  Gtk::Widget& anchor_;
  std::shared_ptr<std::function<void()>> input_;
  GtkWindow* window_ = nullptr;
  GtkEventController* controller_ = nullptr;
  SignalHandlers anchorHandlers_;
};

/// The window identity the registry counts by.
inline OpenPopovers::WindowKey windowKey(Gtk::Window& window) { return window.gobj(); }

class BlocksMessageCommands {
 public:
  explicit BlocksMessageCommands(Gtk::Popover& popover, OpenPopovers& table = OpenPopovers::shared());
  ~BlocksMessageCommands();
  BlocksMessageCommands(const BlocksMessageCommands&) = delete;
  BlocksMessageCommands& operator=(const BlocksMessageCommands&) = delete;

 private:
  void readWindow();

  Gtk::Popover& popover_;
  PopoverRegistration registration_;
  SignalHandlers handlers_;
};

}  // namespace kestovar
