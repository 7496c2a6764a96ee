#include "app/window/main_window/first_list.hpp"

#include "app/model/app_model.hpp"

namespace kestovar {

namespace {

struct Waiting {
  Waiting(Gtk::Window& shown, const std::shared_ptr<AppModel>& model, std::function<void()> then)
      : model(model), then(std::move(then)) {
    g_weak_ref_init(&window, shown.gobj());
  }
  ~Waiting() { g_weak_ref_clear(&window); }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

  std::weak_ptr<AppModel> model;
  std::function<void()> then;
  GWeakRef window;
};

using Held = std::shared_ptr<Waiting>;

void afterPaint(GdkFrameClock* clock, gpointer data) {
  const Held waiting = *static_cast<Held*>(data);
  if (auto model = waiting->model.lock()) {
    // Not yet: no list is read, or one is on its way.
    if (!model->shownContext || model->isLoadingList.peek()) return;
    // After this frame, once nothing else waits; not once the window is gone (the application
    // may be shutting down).
    Glib::signal_idle().connect_once(
        [waiting] {
          auto* window = static_cast<GtkWidget*>(g_weak_ref_get(&waiting->window));
          const bool shown = window && gtk_widget_get_mapped(window);
          if (window) g_object_unref(window);
          if (shown && !waiting->model.expired()) waiting->then();
        },
        Glib::PRIORITY_LOW);
  }
  g_signal_handlers_disconnect_by_data(clock, data);
}

}  // namespace

void afterFirstListDrawn(Gtk::Window& window, const std::shared_ptr<AppModel>& model, std::function<void()> then) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  if (!clock || !model) return;
  g_signal_connect_data(
      clock, "after-paint", G_CALLBACK(afterPaint), new Held(std::make_shared<Waiting>(window, model, std::move(then))),
      +[](gpointer data, GClosure*) { delete static_cast<Held*>(data); }, GConnectFlags(0));
}

}  // namespace kestovar
