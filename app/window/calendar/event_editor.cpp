/*
 * Opens a modal window for a new event and saves what was entered. The given event moves into a
 * shared EditorState, the fields' handlers write to that state, and Add hands a copy of the event
 * to a task that saves it. Dates are typed as text: readDateField parses them, and both fields are
 * redrawn from the state after each attempt, so unreadable text gives way to the last good date.
 * The window and its handlers own the state, while the save holds it weakly and can thus tell
 * whether the window is still there.
 */
#include "app/window/calendar/event_editor.hpp"

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/calendar_menu.hpp"
#include "app/window/calendar/event_form.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::CalendarStore;
using quenvale::Instant;
using quenvale::localized;

namespace {

// The editor's state, kept as long as its window.
struct EditorState {
  CalendarStore::NewEvent event;
  std::string calendarId;
  // True while a save runs, so that typing in the title meanwhile does not enable Add again.
  bool saving = false;
  Gtk::Button* add = nullptr;
  Gtk::Entry* start = nullptr;
  Gtk::Entry* end = nullptr;
};

// A field of a date and time: the date as "YYYY-MM-DD" and, unless all day, the time.
std::string dateFieldText(CalendarContext& context, Instant date, bool allDay) {
  // readDateField has to cope with this text as well as with typed dates, since a field is read
  // back on leaving it even when nothing was changed.
  return context.text().time(date, DateStyle::abbreviated, allDay ? TimeStyle::omitted : TimeStyle::shortened);
}

// Reads a field back: the day kept from `current` unless a date is typed in ISO form before the
// time; the time from what follows.
std::optional<Instant> readDateField(const std::string& text, Instant current, bool allDay,
                                     const quenvale::Calendar& calendar) {
  // Starting from the current fields keeps what the text leaves out: "2031-05-04" alone moves the
  // day and keeps a time of 09:30.
  auto fields = calendar.fields(current);
  std::string rest = text;
  // Dashes at indexes 4 and 7 mark an ISO date: "2031-05-04 14:30" gives 2031, 5 and 4 and leaves
  // " 14:30" for the time.
  if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
    try {
      fields.year = std::stoi(text.substr(0, 4));
      fields.month = std::stoi(text.substr(5, 2));
      fields.day = std::stoi(text.substr(8, 2));
    } catch (const std::exception&) {
      return std::nullopt;
    }
    rest = text.substr(10);
  } else {
    // The shown text: the time after its last comma.
    const auto comma = text.rfind(',');
    rest = comma == std::string::npos ? std::string() : text.substr(comma + 1);
    // The shown form of an all-day date has no time to read, so the date comes back unchanged.
    if (allDay) return current;
  }
  if (!allDay) {
    // A blank rest keeps the hour and minute. Text that is there but is no time rejects the whole
    // input, a typed day included.
    if (auto time = parseTimeOfDay(trimmedBlanks(rest))) {
      fields.hour = time->first;
      fields.minute = time->second;
    } else if (!trimmedBlanks(rest).empty()) {
      return std::nullopt;
    }
  }
  // The seconds of the current date must not linger behind a newly typed time.
  fields.second = 0;
  return calendar.date(fields);
}

}  // namespace

void presentEventEditor(CalendarContext& context, Gtk::Widget& from, CalendarStore::NewEvent event) {
  auto state = std::make_shared<EditorState>();
  state->event = std::move(event);
  auto* root = gtk_widget_get_root(from.gobj());
  // The toolkit owns the window: it goes when it closes, and its wrapper with it.
  auto* window = ADW_WINDOW(Gtk::manage(newAdwWindow())->gobj());
  if (root && GTK_IS_WINDOW(root)) gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(root));
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_title(GTK_WINDOW(window), localized("New Event").c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 460, -1);
  // The handlers keep this plain pointer, so the context must outlive the window.
  CalendarContext* ctx = &context;
  Gtk::Window* shown = Glib::wrap(GTK_WINDOW(window));

  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
  box->set_margin(20);
  auto* heading = Gtk::make_managed<Gtk::Label>(localized("New Event"));
  heading->add_css_class("title-2");
  heading->set_xalign(0);
  box->append(*heading);

  auto* grid = Gtk::make_managed<Gtk::Grid>();
  grid->set_row_spacing(8);
  grid->set_column_spacing(12);
  int row = 0;
  // Puts the label in the current row without moving on; attaching the field then advances row.
  // Each label therefore has to come before its field.
  auto label = [&](const std::string& text) {
    auto* l = Gtk::make_managed<Gtk::Label>(text);
    l->set_xalign(1);
    grid->attach(*l, 0, row);
    return l;
  };
  label(localized("Title:"));
  auto* title = Gtk::make_managed<Gtk::Entry>();
  title->set_text(state->event.title);
  title->set_placeholder_text(localized("e.g. Meeting with Ana"));
  title->set_hexpand(true);
  // Enter here presses the window's default button, which is Add. In the date fields Enter applies
  // the date instead.
  title->set_activates_default(true);
  setAccessibleLabel(*title, localized("Title"));
  grid->attach(*title, 1, row++);

  label(localized("Location:"));
  auto* location = Gtk::make_managed<Gtk::Entry>();
  location->set_text(state->event.location.value_or(""));
  setAccessibleLabel(*location, localized("Location"));
  location->signal_changed().connect([state, location] {
    const std::string text = location->get_text();
    state->event.location = text.empty() ? std::nullopt : std::optional(text);
  });
  grid->attach(*location, 1, row++);

  label(localized("All day"));
  auto* allDay = Gtk::make_managed<Gtk::Switch>();
  allDay->set_active(state->event.isAllDay);
  allDay->set_halign(Gtk::Align::START);
  setAccessibleLabel(*allDay, localized("All day"));
  grid->attach(*allDay, 1, row++);

  auto dateField = [&](const std::string& name, bool start) {
    label(name);
    auto* field = Gtk::make_managed<Gtk::Entry>();
    field->set_text(dateFieldText(context, start ? state->event.start : state->event.end, state->event.isAllDay));
    setAccessibleLabel(*field, name);
    grid->attach(*field, 1, row++);
    return field;
  };
  state->start = dateField(localized("Starts:"), true);
  state->end = dateField(localized("Ends:"), false);
  auto redrawDates = [ctx, state] {
    state->start->set_text(dateFieldText(*ctx, state->event.start, state->event.isAllDay));
    state->end->set_text(dateFieldText(*ctx, state->event.end, state->event.isAllDay));
  };
  // A new start moves the end by as much: the length stays, zero included.
  auto applyStart = [ctx, state, redrawDates] {
    // The end is set first, while the old start is still there to give the length: 10:00 to 11:30
    // with a new start of 14:00 ends at 15:30.
    if (auto date =
            readDateField(state->start->get_text(), state->event.start, state->event.isAllDay, ctx->userCalendar())) {
      state->event.end = *date + (state->event.end - state->event.start);
      state->event.start = *date;
    }
    // Also runs after a failed read, which puts the last good date back. After a good one it turns
    // ISO input into the shown form.
    redrawDates();
  };
  auto applyEnd = [ctx, state, redrawDates] {
    if (auto date = readDateField(state->end->get_text(), state->event.end, state->event.isAllDay, ctx->userCalendar()))
      state->event.end = std::max(*date, state->event.start);  // never before the start
    redrawDates();
  };
  for (auto [field, apply] :
       {std::pair<Gtk::Entry*, std::function<void()>>{state->start, applyStart}, {state->end, applyEnd}}) {
    field->signal_activate().connect(apply);
    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_leave().connect(apply);
    field->add_controller(focus);
  }
  allDay->property_active().signal_changed().connect([state, allDay, redrawDates] {
    // The start and end themselves are not changed, so switching all day off again brings their
    // times back.
    state->event.isAllDay = allDay->get_active();
    redrawDates();
  });

  label(localized("Calendar:"));
  auto* calendars = context.calendar();
  // The event's own calendar comes first, then the default one. An empty string means neither and
  // is saved as no calendar.
  state->calendarId = state->event.calendarId.value_or(
      calendars && calendars->defaultCalendarId() ? *calendars->defaultCalendarId() : std::string());
  grid->attach(*Gtk::make_managed<CalendarMenu>(context, state->calendarId,
                                                [state](const std::string& id) { state->calendarId = id; }),
               1, row++);

  label(localized("Notes:"));
  auto* notes = Gtk::make_managed<Gtk::TextView>();
  notes->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
  notes->get_buffer()->set_text(state->event.notes.value_or(""));
  setAccessibleLabel(*notes, localized("Notes"));
  notes->get_buffer()->signal_changed().connect([state, notes] {
    const std::string text = notes->get_buffer()->get_text();
    state->event.notes = text.empty() ? std::nullopt : std::optional(text);
  });
  auto* notesScroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  notesScroller->set_child(*notes);
  // The notes grow with their text from 60 to 120 pixels and scroll after that.
  notesScroller->set_min_content_height(3 * 20);
  notesScroller->set_max_content_height(6 * 20);
  notesScroller->set_propagate_natural_height(true);
  notesScroller->add_css_class("card");
  grid->attach(*notesScroller, 1, row++);
  box->append(*grid);

  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  buttons->set_halign(Gtk::Align::END);
  auto* cancel = Gtk::make_managed<Gtk::Button>(localized("Cancel"));
  cancel->signal_clicked().connect([shown] { shown->close(); });
  buttons->append(*cancel);
  state->add = Gtk::make_managed<Gtk::Button>(localized("Add"));
  state->add->add_css_class("suggested-action");
  auto refreshAdd = [state, title] {
    state->event.title = title->get_text();
    state->add->set_sensitive(!state->saving && !trimmedBlanks(state->event.title).empty());
  };
  title->signal_changed().connect(refreshAdd);
  // Run once by hand: the initial title was set before the handler was connected, so no signal has
  // set the state of Add.
  refreshAdd();
  std::weak_ptr<EditorState> weakState = state;
  state->add->signal_clicked().connect([ctx, state, shown, weakState] {
    if (state->saving || trimmedBlanks(state->event.title).empty()) return;
    state->event.calendarId = state->calendarId.empty() ? std::nullopt : std::optional(state->calendarId);
    // One press, one event: Add waits until this save has ended.
    state->saving = true;
    state->add->set_sensitive(false);
    auto model = ctx->sharedModel();
    auto calendar = model->calendarModel;
    if (!calendar) return;
    // The task takes the event as it is now, so later typing does not alter what is saved. Closing
    // the window does not stop the save: the state is held weakly, and when it can no longer be
    // locked, the pointers to the window and its button must not be used.
    model->spawn([model, calendar, event = state->event, shown, weakState]() -> asio::awaitable<void> {
      std::optional<std::string> failure;
      try {
        co_await calendar->saveEvent(event);
      } catch (const std::exception& error) {
        failure = CalendarModel::errorText(error);
      }
      auto held = weakState.lock();
      if (failure) {
        model->errorMessage = *failure;
        // The window stays open with what was typed, and Add is enabled for another try unless the
        // title is now blank.
        if (held) {
          held->saving = false;
          held->add->set_sensitive(!trimmedBlanks(held->event.title).empty());
        }
        co_return;
      }
      // The calendar is refreshed even when the window was closed during the save.
      calendar->reloadVisibleEvents();
      if (held) shown->close();
    });
  });
  buttons->append(*state->add);
  box->append(*buttons);
  gtk_window_set_default_widget(GTK_WINDOW(window), GTK_WIDGET(state->add->gobj()));
  cancelOnEscape(*shown, [shown] { shown->close(); });

  adw_window_set_content(window, GTK_WIDGET(box->gobj()));
  // The state lives as long as the window.
  g_object_set_data_full(
      G_OBJECT(window), "pelwyn-editor-state", new std::shared_ptr<EditorState>(state),
      +[](gpointer data) { delete static_cast<std::shared_ptr<EditorState>*>(data); });
  // Each showing asks for the system calendar when it is not open to us yet.
  if (calendars && calendars->calendarAccess.peek() != CalendarStore::Access::granted) {
    // The window does not wait for the answer; it is presented right after the request is started.
    auto calendar = context.sharedModel()->calendarModel;
    context.model().spawn([calendar]() -> asio::awaitable<void> { co_await calendar->requestSystemCalendarAccess(); });
  }
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace kestovar
