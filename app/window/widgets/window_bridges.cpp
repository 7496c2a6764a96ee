/*
 * Ties callbacks to whichever window currently holds a widget. SignalHandlers listens to the
 * widget's own signals; AnchorWindowHook builds on it to hang something on the window and take it
 * off again, and the close guard and the input watch each supply such a hang/unhang pair. The
 * object and window pointers these two classes keep are GObject weak pointers, so when the other
 * side dies first the later teardown finds null and does nothing. Member order matters: the hook
 * is declared last in its owners because its constructor may already call hang.
 */
#include "app/window/widgets/window_bridges.hpp"

namespace kestovar {

namespace {

// Gives null both for a widget that is in no widget tree with a root and for a root that is not a
// GtkWindow, so callers treat the two alike.
GtkWindow* windowOf(Gtk::Widget& widget) {
  GtkRoot* root = gtk_widget_get_root(widget.gobj());
  return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

}  // namespace

SignalHandlers::SignalHandlers(Gtk::Widget& widget) : object_(G_OBJECT(widget.gobj())) {
  // Sets object_ to null when the widget goes first; its handlers go with it, and the destructor
  // then has nothing to disconnect.
  g_object_add_weak_pointer(object_, reinterpret_cast<gpointer*>(&object_));
}

SignalHandlers::~SignalHandlers() {
  if (!object_) return;
  for (gulong id : ids_) g_signal_handler_disconnect(object_, id);
  g_object_remove_weak_pointer(object_, reinterpret_cast<gpointer*>(&object_));
}

void SignalHandlers::connect(const char* signal, std::function<void()> handler) {
  using Slot = std::function<void()>;
  // The closure owns the heap copy of the handler and deletes it on disconnection or when the
  // widget dies. The trampoline takes just the instance and the data, so it fits signals without
  // further arguments or a return value, such as "map".
  ids_.push_back(g_signal_connect_data(
      object_, signal, G_CALLBACK(+[](GtkWidget*, gpointer data) { (*static_cast<Slot*>(data))(); }),
      new Slot(std::move(handler)), +[](gpointer data, GClosure*) { delete static_cast<Slot*>(data); },
      GConnectFlags{}));
}

AnchorWindowHook::AnchorWindowHook(Gtk::Widget& anchor, bool whileMapped, std::function<void(GtkWindow*)> hang,
                                   std::function<void(GtkWindow*)> unhang)
    : anchor_(anchor), hang_(std::move(hang)), unhang_(std::move(unhang)), anchorHandlers_(anchor) {
  anchorHandlers_.connect("map", [this] { attach(); });
  if (whileMapped) anchorHandlers_.connect("unmap", [this] { detach(); });
  // An anchor that is already on screen emits no "map" until it is hidden and shown again, so it
  // is attached here.
  if (anchor_.get_mapped()) attach();
}

// Runs before the members are destroyed, while unhang_ and what it captures in the owner can still
// be used.
AnchorWindowHook::~AnchorWindowHook() { detach(); }

void AnchorWindowHook::attach() {
  GtkWindow* window = windowOf(anchor_);
  // Placed in the same window again: what hangs there stays the only one.
  if (window == window_) return;
  // Takes the hook off the old window before the new one is recorded, so at most one window
  // carries it. With no new window the hook simply ends up detached.
  detach();
  if (!window) return;
  window_ = window;
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  hang_(window_);
}

void AnchorWindowHook::detach() {
  if (!window_) return;
  // The order matters: unhang_ needs the live window, and removing the weak pointer needs window_
  // still set. A window destroyed earlier has already made window_ null, which ends the method
  // above.
  unhang_(window_);
  g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  window_ = nullptr;
}

// Passes false for whileMapped, so the guard keeps working while its anchor is hidden, for
// instance on a page that is not showing. The handler shares the function's holder, so
// setShouldClose takes effect without reconnecting.
WindowCloseGuard::WindowCloseGuard(Gtk::Widget& anchor, std::function<bool()> shouldClose)
    : shouldClose_(std::make_shared<std::function<bool()>>(std::move(shouldClose))),
      hook_(
          anchor, false,
          [this](GtkWindow* window) {
            // close-request stops at the first handler that answers TRUE: the window closes only
            // when this guard and every handler connected before or after it let it.
            handler_ = g_signal_connect_data(
                window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                  const auto& ask = **static_cast<std::shared_ptr<std::function<bool()>>*>(data);
                  // An empty function lets the window close; otherwise an answer of false becomes
                  // TRUE, which stops the closing.
                  return ask && !ask() ? TRUE : FALSE;
                }),
                new std::shared_ptr<std::function<bool()>>(shouldClose_),
                +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<std::function<bool()>>*>(data); },
                GConnectFlags{});
          },
          [this](GtkWindow* window) {
            g_signal_handler_disconnect(window, handler_);
            handler_ = 0;
          }) {}

WindowCloseGuard::~WindowCloseGuard() = default;

WindowReader::WindowReader(Gtk::Widget& anchor, std::function<void(Gtk::Window&)> found)
    : anchor_(anchor), found_(std::move(found)), anchorHandlers_(anchor) {
  anchorHandlers_.connect("map", [this] { report(); });
  if (anchor_.get_mapped()) report();
}

// Tells a report still waiting in the main loop not to touch this object.
WindowReader::~WindowReader() { *alive_ = false; }

void WindowReader::report() {
  GtkWindow* window = windowOf(anchor_);
  if (!window) return;
  // On a later turn of the main loop, never inside the update that placed the widget.
  std::weak_ptr<bool> alive = alive_;
  // Keeps the window alive until the idle callback has run; the matching unref there happens even
  // when the reader is gone by then.
  g_object_ref(window);
  Glib::signal_idle().connect_once([this, alive, window] {
    // The flag is tested before any member is read, since `this` may no longer exist on this later
    // turn.
    if (auto flag = alive.lock(); flag && *flag && found_) found_(*Glib::wrap(window));
    g_object_unref(window);
  });
}

UserInputWatch::UserInputWatch(Gtk::Widget& anchor, std::function<void()> input)
    : input_(std::make_shared<std::function<void()>>(std::move(input))),
      hook_(
          anchor, true, [this](GtkWindow* window) { watch(window); },
          [this](GtkWindow* window) {
            // Removing the controller drops the window's reference to it, so the pointer is
            // cleared straight after.
            gtk_widget_remove_controller(GTK_WIDGET(window), controller_);
            controller_ = nullptr;
          }) {}

UserInputWatch::~UserInputWatch() = default;

void UserInputWatch::watch(GtkWindow* window) {
  // At the window, before any widget in it: every event of the window passes here first, and
  // goes on as it came.
  controller_ = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(controller_, GTK_PHASE_CAPTURE);
  using Input = std::shared_ptr<std::function<void()>>;
  g_signal_connect_data(
      controller_, "event", G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer data) -> gboolean {
        bool counts = false;
        switch (gdk_event_get_event_type(event)) {
          case GDK_BUTTON_PRESS:
            counts = gdk_button_event_get_button(event) == GDK_BUTTON_PRIMARY;
            break;
          case GDK_KEY_PRESS:
            counts = !gdk_key_event_is_modifier(event);
            break;
          case GDK_SCROLL:
            counts = true;
            break;
          default:
            break;
        }
        // A copy: the handler may end the watch.
        if (counts)
          if (auto input = **static_cast<Input*>(data)) input();
        return FALSE;
      }),
      new Input(input_), +[](gpointer data, GClosure*) { delete static_cast<Input*>(data); }, GConnectFlags{});
  // The window takes ownership of the controller here; controller_ is kept just to remove it
  // later.
  gtk_widget_add_controller(GTK_WIDGET(window), controller_);
}

BlocksMessageCommands::BlocksMessageCommands(Gtk::Popover& popover, OpenPopovers& table)
    : popover_(popover), registration_(table), handlers_(popover) {
  // Counted while on screen: a popover is mapped exactly while it is popped up. Its anchor
  // leaving the window unmaps it.
  handlers_.connect("map", [this] {
    // The window is read first, so the popover is counted under the window it is in now, not one
    // it was in before.
    readWindow();
    registration_.setShown(true);
  });
  handlers_.connect("unmap", [this] { registration_.setShown(false); });
  handlers_.connect("unrealize", [this] { registration_.setWindow(std::nullopt); });
  readWindow();
  // A popover that is already up when this is built has had its "map", so its present state is
  // taken over directly.
  registration_.setShown(popover_.get_mapped());
}

BlocksMessageCommands::~BlocksMessageCommands() = default;

void BlocksMessageCommands::readWindow() {
  GtkWindow* window = windowOf(popover_);
  if (window)
    registration_.setWindow(static_cast<OpenPopovers::WindowKey>(window));
  else
    registration_.setWindow(std::nullopt);
}

}  // namespace kestovar
