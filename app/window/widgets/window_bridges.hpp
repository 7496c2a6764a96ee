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

/// Something a watch hangs on the window that shows its anchor: hung when the anchor is mapped
/// (moved to the new window when it is mapped in another), taken off when the watch ends and, with
/// `whileMapped`, when the anchor is unmapped. A window destroyed first takes it along.
class AnchorWindowHook {
 public:
  AnchorWindowHook(Gtk::Widget& anchor, bool whileMapped, std::function<void(GtkWindow*)> hang,
                   std::function<void(GtkWindow*)> unhang);
  ~AnchorWindowHook();
  AnchorWindowHook(const AnchorWindowHook&) = delete;
  AnchorWindowHook& operator=(const AnchorWindowHook&) = delete;

 private:
  void attach();
  void detach();

  Gtk::Widget& anchor_;
  std::function<void(GtkWindow*)> hang_;
  std::function<void(GtkWindow*)> unhang_;
  GtkWindow* window_ = nullptr;
  SignalHandlers anchorHandlers_;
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
  std::shared_ptr<std::function<bool()>> shouldClose_;
  gulong handler_ = 0;
  AnchorWindowHook hook_;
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
  /// Puts the event watch on `window`.
  void watch(GtkWindow* window);

  std::shared_ptr<std::function<void()>> input_;
  GtkEventController* controller_ = nullptr;
  AnchorWindowHook hook_;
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
