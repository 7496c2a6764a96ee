#include "app/window/calendar/calendar_test_actions.hpp"

#include "app/model/app_model.hpp"
#include "app/window/calendar/calendar_settings_form.hpp"
#include "app/window/calendar/invitation_bar.hpp"

namespace kestovar {

namespace {

Gtk::Window* testWindow(const Glib::RefPtr<Gtk::Application>& application, const char* title, Gtk::Widget& content) {
  auto* window = new Gtk::Window();
  window->set_title(title);
  window->set_default_size(640, -1);
  window->set_child(content);
  application->add_window(*window);
  window->signal_close_request().connect(
      [window] {
        Glib::signal_idle().connect_once([window] { delete window; });
        return false;
      },
      false);
  window->present();
  return window;
}

}  // namespace

void installCalendarTestActions(const Glib::RefPtr<Gtk::Application>& application, std::shared_ptr<AppModel> model) {
  // The bar of the first listed message whose subject holds the given text, once the message is
  // selected and its attachment records are known (as the message view has them): each call
  // selects it, and the one that finds the records opens the bar.
  application->add_action_with_parameter(
      "test-invitation-bar", Glib::VARIANT_TYPE_STRING, [application, model](const Glib::VariantBase& value) {
        const auto wanted = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get().raw();
        for (const auto& row : model->messages.peek()) {
          if (row.subject.find(wanted) == std::string::npos) continue;
          if (model->selectedMessageId.peek() != row.id) {
            model->selectedMessageIds = std::set<std::int64_t>{row.id};
            model->selectedMessageId = row.id;
            return;
          }
          const auto& shown = model->selectedMessage.peek();
          if (!shown || shown->id != row.messageId || model->selectedAttachments.peek().empty()) return;
          auto* bar = Gtk::make_managed<MessageCalendarBar>(model);
          bar->set_margin(12);
          bar->setMessage(*shown, model->selectedAttachments.peek());
          testWindow(application, "Invitation Bar", *bar);
          return;
        }
      });
  application->add_action("test-calendar-settings", [application, model] {
    testWindow(application, "Calendar Settings", *Gtk::make_managed<CalendarSettingsForm>(model));
  });
}

}  // namespace kestovar
