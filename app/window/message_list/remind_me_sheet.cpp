// The remind-me-later sheet.
#include "app/window/message_list/remind_me_sheet.hpp"

#include "app/model/app_model.hpp"
#include "app/model/lists/mail_reminders.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

namespace {

// Holds what the sheet's signal handlers share: each captures the same shared pointer, so the
// state outlives the function that builds the window. Times flow both ways through it: `show`
// writes a date into the calendar and the two spin buttons, `picked` reads them back, and
// `keepFromEarliest` joins the two after each change by the user. The widget pointers are plain
// ones to widgets the window owns, and must be set before `show` or `picked` runs.
struct SheetState {
  std::shared_ptr<AppModel> model;
  // A copy, since the caller's reference need not last until a button is clicked.
  quenvale::MessageSummary row;
  std::optional<MailReminder> current;
  // Fixed when the sheet opens, so the limit does not move while the user is choosing.
  quenvale::Date earliest;
  Gtk::Window* window = nullptr;
  Gtk::Calendar* calendar = nullptr;
  Gtk::SpinButton* hour = nullptr;
  Gtk::SpinButton* minute = nullptr;
  // True while `show` sets the widgets one by one. Each setter can signal a change, and a check in
  // between would judge a mix of the old and the new time.
  bool adjusting = false;

  // Reads the fields as local wall-clock time with seconds at zero, then converts to Unix time.
  quenvale::Date picked() const {
    const auto day = calendar->get_date();
    auto local =
        Glib::DateTime::create_local(day.get_year(), day.get_month(), day.get_day_of_month(),
                                     static_cast<int>(hour->get_value()), static_cast<int>(minute->get_value()), 0);
    return quenvale::Date(std::chrono::seconds(local.to_unix()));
  }
  void show(quenvale::Date date) {
    adjusting = true;
    auto local = Glib::DateTime::create_now_local(
        std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count());
    calendar->select_day(local);
    hour->set_value(local.get_hour());
    minute->set_value(local.get_minute());
    adjusting = false;
  }
  /// A time before the sheet opened is not taken: the picker moves to the earliest one.
  void keepFromEarliest() {
    if (adjusting) return;
    // The picker has no seconds, so the limit drops its own. Opened at 10:15:40, it compares with
    // 10:15:00: a pick of 10:15 stays, while 10:14 moves to 10:15.
    if (picked() < std::chrono::floor<std::chrono::minutes>(earliest)) show(earliest);
  }
};

}  // namespace

void presentRemindMeLater(std::shared_ptr<AppModel> model, const quenvale::MessageSummary& row, Gtk::Window* parent) {
  auto state = std::make_shared<SheetState>();
  state->model = model;
  state->row = row;
  state->earliest = model->clock().now();
  // Without a reminder store `current` stays empty, and the sheet then offers no removal.
  if (model->reminders) state->current = model->reminders->reminder(row);

  // The toolkit owns the sheet: it goes when it closes, and its wrapper with it.
  auto* window = Gtk::manage(newAdwWindow());
  state->window = window;
  window->set_title(localized("Remind Me"));
  window->set_modal(true);
  window->set_resizable(false);
  if (parent) window->set_transient_for(*parent);
  window->set_default_size(340, -1);

  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  box->set_margin(20);
  auto* heading = Gtk::make_managed<Gtk::Label>(localized("Remind Me"));
  heading->add_css_class("heading");
  heading->set_xalign(0);
  box->append(*heading);
  auto* subject = Gtk::make_managed<Gtk::Label>(row.subject.empty() ? localized("(No Subject)") : row.subject);
  subject->add_css_class("dim-label");
  subject->set_xalign(0);
  subject->set_ellipsize(Pango::EllipsizeMode::END);
  subject->set_single_line_mode(true);
  box->append(*subject);
  state->calendar = Gtk::make_managed<Gtk::Calendar>();
  setAccessibleLabel(*state->calendar, localized("Date"));
  box->append(*state->calendar);
  auto* time = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  time->set_halign(Gtk::Align::CENTER);
  state->hour = Gtk::make_managed<Gtk::SpinButton>(Gtk::Adjustment::create(8, 0, 23, 1, 1), 1, 0);
  state->minute = Gtk::make_managed<Gtk::SpinButton>(Gtk::Adjustment::create(0, 0, 59, 1, 5), 1, 0);
  // Wrapping does not carry into the day. With today selected, going up from 23 gives 00 today,
  // which is before the opening time, so the picker jumps to that time.
  state->hour->set_wrap(true);
  state->minute->set_wrap(true);
  setAccessibleLabel(*state->hour, localized("Hour"));
  setAccessibleLabel(*state->minute, localized("Minute"));
  time->append(*state->hour);
  time->append(*Gtk::make_managed<Gtk::Label>(":"));
  time->append(*state->minute);
  box->append(*time);

  // Tomorrow at 08:00, or the reminder's own time while it is still ahead.
  auto initial = MailReminders::tomorrowMorning(state->earliest);
  if (state->current && state->current->date > state->earliest) initial = state->current->date;
  // Set before the handlers below are connected, so filling in the first time triggers no check.
  state->show(initial);
  state->calendar->signal_day_selected().connect([state] { state->keepFromEarliest(); });
  state->hour->signal_value_changed().connect([state] { state->keepFromEarliest(); });
  state->minute->signal_value_changed().connect([state] { state->keepFromEarliest(); });

  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  if (state->current) {
    auto* remove = Gtk::make_managed<Gtk::Button>(localized("Remove Reminder"));
    remove->add_css_class("destructive-action");
    remove->signal_clicked().connect([state] {
      if (state->model->reminders && state->current) state->model->reminders->remove(*state->current);
      state->window->close();
    });
    buttons->append(*remove);
  }
  auto* spacer = Gtk::make_managed<Gtk::Box>();
  spacer->set_hexpand(true);
  buttons->append(*spacer);
  auto* cancel = Gtk::make_managed<Gtk::Button>(localized("Cancel"));
  cancel->signal_clicked().connect([state] { state->window->close(); });
  buttons->append(*cancel);
  auto* set = Gtk::make_managed<Gtk::Button>(localized("Remind Me"));
  set->add_css_class("suggested-action");
  set->signal_clicked().connect([state] {
    if (state->model->reminders) state->model->reminders->schedule(state->row, state->picked());
    state->window->close();
  });
  buttons->append(*set);
  box->append(*buttons);
  // An AdwWindow takes its child through its own content property, not GTK's `set_child`.
  adw_window_set_content(ADW_WINDOW(window->gobj()), GTK_WIDGET(box->gobj()));
  window->set_default_widget(*set);
  cancelOnEscape(*window, [state] { state->window->close(); });
  // Return sets the reminder wherever the focus is (the time fields take Return themselves).
  auto keys = Gtk::EventControllerKey::create();
  // In the capture phase the window sees the key before the focused widget does, so Return sets
  // the reminder even with the focus on Cancel.
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [set](guint key, guint, Gdk::ModifierType) {
        if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter) return false;
        set->activate();
        return true;
      },
      false);
  window->add_controller(keys);
  // The state lives as long as the window.
  window->signal_destroy().connect([state] { state->window = nullptr; });
  // Closing must destroy the window rather than hide it, or the destroy handler above would not
  // run on close.
  window->set_hide_on_close(false);
  window->present();
}

}  // namespace kestovar
