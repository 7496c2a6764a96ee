#include "app/window/widgets/interface_timings.hpp"

namespace kestovar {

namespace {

constexpr const char* watchedKey = "pelwyn-press-timings";

// A GTK emission hook on "map" or "unmap": menus (popover menus, whichever widget opens them)
// write their line; every popover gets its presses watched, as it is a surface of its own.
struct HookData {
  InterfaceTimings* timings;
  PerfLog* log;
  bool opened;
};

gboolean popoverShown(GSignalInvocationHint*, guint count, const GValue* params, gpointer data) {
  if (count < 1) return TRUE;
  auto* hook = static_cast<HookData*>(data);
  GObject* instance = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (!instance || !GTK_IS_POPOVER(instance)) return TRUE;
  if (GTK_IS_POPOVER_MENU(instance)) hook->log->log(hook->opened ? "menu opened" : "menu closed");
  if (hook->opened) hook->timings->watchPresses(*Glib::wrap(GTK_WIDGET(instance)));
  return TRUE;
}

gulong addHook(const char* signal, HookData* data) {
  return g_signal_add_emission_hook(
      g_signal_lookup(signal, GTK_TYPE_WIDGET), 0, popoverShown, data,
      +[](gpointer d) { delete static_cast<HookData*>(d); });
}

}  // namespace

InterfaceTimings::InterfaceTimings(const Glib::RefPtr<Gtk::Application>& application, PerfLog& log) : log_(log) {
  // The widget class registers its signals when it is first used: it is made ready here, before
  // any widget exists, so that the hooks find them.
  g_type_class_ref(GTK_TYPE_POPOVER_MENU);
  mapHook_ = addHook("map", new HookData{this, &log_, true});
  unmapHook_ = addHook("unmap", new HookData{this, &log_, false});
  for (auto* window : application->get_windows()) watchPresses(*window);
  windowAdded_ = application->signal_window_added().connect([this](Gtk::Window* window) { watchPresses(*window); });
}

InterfaceTimings::~InterfaceTimings() {
  windowAdded_.disconnect();
  g_signal_remove_emission_hook(g_signal_lookup("unmap", GTK_TYPE_WIDGET), unmapHook_);
  g_signal_remove_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), mapHook_);
}

void InterfaceTimings::watchPresses(Gtk::Widget& widget) {
  if (g_object_get_data(G_OBJECT(widget.gobj()), watchedKey)) return;
  g_object_set_data(G_OBJECT(widget.gobj()), watchedKey, GINT_TO_POINTER(1));
  // Seen first and passed on unchanged: the capture phase of the legacy controller sees every
  // event before any widget does, and answers that it did not handle it.
  auto* controller = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  g_signal_connect(controller, "event", G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer log) {
                     const GdkEventType type = gdk_event_get_event_type(event);
                     if (type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE) return FALSE;
                     const guint button = gdk_button_event_get_button(event);
                     if (button != GDK_BUTTON_PRIMARY && button != GDK_BUTTON_SECONDARY) return FALSE;
                     const bool down = type == GDK_BUTTON_PRESS;
                     const char* line = button == GDK_BUTTON_SECONDARY ? (down ? "right mouse down" : "right mouse up")
                                                                       : (down ? "left mouse down" : "left mouse up");
                     static_cast<PerfLog*>(log)->log(line);
                     return FALSE;
                   }),
                   &log_);
  gtk_widget_add_controller(widget.gobj(), controller);
}

void markContextMenuBuilt(PerfLog& log) { log.log("context menu built"); }

void markFlagChosenInContextMenu(PerfLog& log) { log.log("flag chosen in context menu"); }

void markFlagRowRedrawn(PerfLog& log) {
  log.log("flag row redrawn");
  Glib::signal_idle().connect_once([&log] { log.log("flag row next main-queue turn"); }, Glib::PRIORITY_DEFAULT);
}

}  // namespace kestovar
