#include "app/window/calendar/calendar_test_actions.hpp"

#include "app/model/app_model.hpp"
#include "app/window/calendar/calendar_settings_form.hpp"

namespace kestovar {

namespace {

Gtk::Window* testWindow(const Glib::RefPtr<Gtk::Application>& application, const char* title, Gtk::Widget& content) {
  // The toolkit owns the window: it goes when it closes or at the quit, and its wrapper with it.
  auto* window = Gtk::make_managed<Gtk::Window>();
  window->set_title(title);
  window->set_default_size(640, -1);
  window->set_child(content);
  application->add_window(*window);
  window->present();
  return window;
}

}  // namespace

void installCalendarTestActions(const Glib::RefPtr<Gtk::Application>& application, std::shared_ptr<AppModel> model) {
  // The action outlives the quit with the application: it holds the model only while it lives.
  application->add_action("test-calendar-settings", [application, weak = std::weak_ptr<AppModel>(model)] {
    if (auto model = weak.lock())
      testWindow(application, "Calendar Settings", *Gtk::make_managed<CalendarSettingsForm>(model));
  });
}

}  // namespace kestovar
