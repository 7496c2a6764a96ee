/*
 * Lays the calendar out as two nested stacks: the outer one holds the prompts and the calendar,
 * the inner one the time grid and the month grid. The toolbar writes the chosen mode and day to
 * the model and does not draw anything itself. Two watches read the model back: drawFace sets the
 * face, the title, the pressed mode button and the visible grid, and drawGrid fills that grid.
 * They exist only once attachWhenReady has found the calendar side, so handlers that can run
 * earlier check `context_->calendar()` for null.
 */
#include "app/window/calendar/calendar_screen.hpp"

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/calendar_screen_rules.hpp"
#include "app/window/calendar/editor_popover.hpp"
#include "app/window/calendar/event_editor.hpp"
#include "app/window/calendar/event_menu.hpp"
#include "app/window/calendar/event_popover.hpp"
#include "app/window/calendar/month_grid.hpp"
#include "app/window/calendar/recurring_delete_dialog.hpp"
#include "app/window/calendar/time_grid.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/width_bin.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::CalendarStore;
using quenvale::Instant;
using quenvale::localized;

namespace {

// A null `action` gives a page without a button. The new page has a floating reference, which the
// stack takes over when the page is added.
Gtk::Widget* statusPage(const std::string& title, const std::string& description, const char* icon,
                        Gtk::Widget* action) {
  auto* page = adw_status_page_new();
  adw_status_page_set_title(ADW_STATUS_PAGE(page), title.c_str());
  adw_status_page_set_description(ADW_STATUS_PAGE(page), description.c_str());
  adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), icon);
  if (action) adw_status_page_set_child(ADW_STATUS_PAGE(page), GTK_WIDGET(action->gobj()));
  auto* widget = Glib::wrap(page);
  widget->set_vexpand(true);
  widget->set_hexpand(true);
  nameScroller(*widget, title, false);
  return widget;
}

// An icon has no text of its own, so the help text also serves as the button's name.
Gtk::Button* iconButton(const char* icon, const std::string& help) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_icon_name(icon);
  nameWithHelp(*button, help, help);
  return button;
}

}  // namespace

namespace {

// Below this width the calendar's toolbar takes two rows.
constexpr int compactCalendarBelow = 600;

}  // namespace

// `context_` is set up first because both grids are built on a reference to it. It is also the
// first member, so it outlives the members declared after it.
CalendarScreen::CalendarScreen(std::shared_ptr<AppModel> model, std::function<void(std::int64_t)> openMessage,
                               AddressSources addressSources)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), context_(std::make_unique<CalendarContext>(std::move(model))) {
  context_->openMessage = std::move(openMessage);
  context_->addressSources = std::move(addressSources);
  set_hexpand(true);
  set_vexpand(true);
  // The key controller below sees keys only while the focus is on the screen or inside it, so the
  // screen itself must be able to take the focus.
  set_focusable(true);
  setAccessibleLabel(*this, localized("Calendar"));

  auto* proceed = Gtk::make_managed<Gtk::Button>(localized("Continue"));
  proceed->add_css_class("suggested-action");
  proceed->add_css_class("pill");
  proceed->set_halign(Gtk::Align::CENTER);
  // This button already shows while the screen waits for the calendar side. A click before the
  // calendar model exists does nothing.
  proceed->signal_clicked().connect([this] {
    auto calendar = context_->sharedModel()->calendarModel;
    if (!calendar) return;
    context_->model().spawn(
        [calendar]() -> asio::awaitable<void> { co_await calendar->requestSystemCalendarAccess(); });
  });
  // The stack names "first-use", "no-access" and "calendar" are the keys by which drawFace and
  // attachWhenReady pick a face, so they change together.
  faces_.add(
      *statusPage(
          localized("Your Calendars"),
          localized(
              "See your iCloud, Google and Exchange calendars next to your mail, and add invitations you accept."),
          "x-office-calendar-symbolic", proceed),
      "first-use");
  // There is no privacy pane to send the user to: the desktop's calendar service is either there
  // or not, so the prompt says what to do and offers no button.
  faces_.add(*statusPage(localized("No Access to Calendars"),
                         localized("Pelwyn cannot reach the calendars of this computer. Add a calendar account, or "
                                   "start the desktop's calendar service, to see your calendars here."),
                         "x-office-calendar-symbolic", nullptr),
             "no-access");

  // The toolbar row.
  auto* toolbar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  toolbar->add_css_class("calendar-toolbar");
  title_.add_css_class("calendar-title");
  title_.set_xalign(0);
  title_.set_hexpand(true);
  toolbar->append(title_);
  auto* modes = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  modes->add_css_class("linked");
  setAccessibleLabel(*modes, localized("View"));
  const std::tuple<Gtk::ToggleButton*, const char*, CalendarMode> modeButtons[] = {
      {&day_, "Day", CalendarMode::day}, {&week_, "Week", CalendarMode::week}, {&month_, "Month", CalendarMode::month}};
  for (const auto& [button, label, mode] : modeButtons) {
    button->set_label(localized(label));
    if (button != &day_) button->set_group(day_);
    button->signal_toggled().connect([this, button = button, mode = mode] {
      // Going from Week to Month emits `toggled` twice: for Week going off, which is ignored here,
      // and for Month going on, which writes the mode. `choosingMode_` is set while drawFace
      // presses a button to match the model.
      if (choosingMode_ || !button->get_active()) return;
      if (context_->model().calendarMode.peek() != mode) context_->model().calendarMode = mode;
    });
    modes->append(*button);
  }
  toolbar->append(*modes);
  auto* navigation = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  navigation->add_css_class("linked");
  auto* previous = iconButton("go-previous-symbolic", localized("Previous"));
  previous->signal_clicked().connect([this] {
    if (auto* calendar = context_->calendar()) calendar->moveCalendar(-1);
  });
  auto* today = Gtk::make_managed<Gtk::Button>(localized("Today"));
  today->signal_clicked().connect([this] {
    const Instant start = context_->userCalendar().startOfDay(context_->now());
    context_->model().calendarDay = std::chrono::time_point_cast<quenvale::Date::duration>(start);
  });
  auto* next = iconButton("go-next-symbolic", localized("Next"));
  next->signal_clicked().connect([this] {
    if (auto* calendar = context_->calendar()) calendar->moveCalendar(1);
  });
  navigation->append(*previous);
  navigation->append(*today);
  navigation->append(*next);
  toolbar->append(*navigation);
  newEvent_.set_icon_name("list-add-symbolic");
  nameWithHelp(newEvent_, localized("New Event"), localized("New Event"));
  newEvent_.signal_clicked().connect([this] { showNewEvent(); });
  toolbar->append(newEvent_);
  auto* bars = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  bars->append(*toolbar);
  // In a window as narrow as a phone the views and the way through the days take a row of their
  // own under the title and New Event.
  auto* lower = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  lower->add_css_class("calendar-toolbar");
  lower->set_visible(false);
  // An empty box that takes the spare width: it keeps the views at the left end of the lower row
  // and the arrows at the right.
  auto* between = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  between->set_hexpand(true);
  lower->append(*between);
  bars->append(*lower);
  // The bars are put in front of this separator at the end, when their width watcher exists, so
  // the order becomes bars, separator, grids.
  calendar_.append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
  // The grids must exist before `narrowed` first runs, as it calls `timeGrid_->setNarrow`. The
  // stack owns them; the members only point to them.
  timeGrid_ = Gtk::make_managed<TimeGrid>(*context_);
  monthGrid_ = Gtk::make_managed<MonthGrid>(*context_);
  grids_.add(*timeGrid_, "time");
  grids_.add(*monthGrid_, "month");
  grids_.set_vexpand(true);
  calendar_.append(grids_);
  // Narrowed: the title, Today and New Event above; the views, Previous and Next below.
  auto narrowed = [this, toolbar, lower, modes, navigation, previous, today, compact = std::optional<bool>()](
                      int width) mutable {
    const bool now = width < compactCalendarBelow;
    // `compact` starts empty, so the first call lays out whatever the width. After that only
    // crossing the limit moves widgets: from 599 to 600 does, from 600 to 900 does not.
    if (compact == now) return;
    compact = now;
    Gtk::Widget* moved[] = {modes, navigation, today};
    for (Gtk::Widget* widget : moved) {
      // Removing a managed widget drops its parent's reference, which may be the last one. This
      // extra reference keeps the widget alive until it has its new parent, and is given back
      // below.
      g_object_ref(widget->gobj());
      if (auto* parent = dynamic_cast<Gtk::Box*>(widget->get_parent())) parent->remove(*widget);
    }
    if (now) {
      lower->prepend(*modes);
      lower->append(*navigation);
      toolbar->insert_child_after(*today, title_);
    } else {
      // Each insertion names a sibling that must already be in the same box, so the modes go in
      // before the navigation that follows them. Today returns to its place between Previous and
      // Next.
      toolbar->insert_child_after(*modes, title_);
      toolbar->insert_child_after(*navigation, *modes);
      navigation->insert_child_after(*today, *previous);
    }
    for (Gtk::Widget* widget : moved) g_object_unref(widget->gobj());
    lower->set_visible(now);
    timeGrid_->setNarrow(now);
  };
  title_.set_ellipsize(Pango::EllipsizeMode::END);
  // Narrow until the bars know their width: laid out wide in a phone's window for a frame, they
  // would ask the window for more room than it has, and it would grow and stay wider.
  narrowed(0);
  // The bars have the calendar's width: they tell it when it changes.
  auto* sized = Gtk::make_managed<WidthBin>(narrowed);
  // The bin gets a copy of `narrowed` made after the call above, so the copy already remembers the
  // narrow layout. A first width of 500 then changes nothing, and one of 900 moves the widgets up.
  // Copied before that call, it would start with no layout remembered.
  sized->setChild(*bars);
  calendar_.prepend(*sized);
  faces_.add(calendar_, "calendar");
  faces_.set_vexpand(true);
  append(faces_);

  // Delete and Escape act on the selected event while the calendar has the keyboard.
  auto keys = Gtk::EventControllerKey::create();
  // The controller works in GTK's default bubble phase, so a focused child that uses the key gets
  // it first.
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType) {
        auto* calendar = context_->calendar();
        if (!calendar) return false;
        // The delete keys count as handled even when nothing could be deleted. Escape is taken
        // only when there is a selection to clear, and otherwise goes on to the widgets around the
        // screen.
        if (key == GDK_KEY_Delete || key == GDK_KEY_BackSpace || key == GDK_KEY_KP_Delete) {
          deleteSelected();
          return true;
        }
        if (key == GDK_KEY_Escape && calendar->selectedEventKey.peek()) {
          calendar->selectedEventKey = std::nullopt;
          return true;
        }
        return false;
      },
      false);
  add_controller(keys);

  newPopover_ = std::make_unique<EditorPopover>(newEvent_);
  newPopover_->popover().set_position(Gtk::PositionType::BOTTOM);
  attachWhenReady();
}

// Whatever calls back into the screen ends first, while the widgets and `context_` still exist:
// the timer, the watches, then the dialogs and the popover. If the screen closes before the
// calendar side came, the watches and dialogs are still null and resetting them does nothing.
CalendarScreen::~CalendarScreen() {
  waiting_.disconnect();
  faceWatch_.reset();
  gridWatch_.reset();
  deleteDialog_.reset();
  editDialog_.reset();
  newPopover_.reset();
}

void CalendarScreen::attachWhenReady() {
  // The calendar side is attached once the system calendar store is open; until then the screen
  // waits with the first-use face.
  if (!context_->calendar()) {
    faces_.set_visible_child("first-use");
    // Looks again every 100 ms. Once the calendar is there, the nested call passes the check and
    // does the attaching, and returning false ends the timer, so the part below runs once.
    waiting_ = Glib::signal_timeout().connect(
        [this] {
          if (!context_->calendar()) return true;
          attachWhenReady();
          return false;
        },
        100);
    return;
  }
  deleteDialog_ = std::make_unique<RecurringDeleteDialog>(*context_, *this);
  editDialog_ = std::make_unique<RecurringEditDialog>(*context_, *this);
  // drawFace and drawGrid use the calendar without a null check, so the watches may be made only
  // after the check above.
  faceWatch_ = std::make_unique<Watch>(context_->model().registrar(), [this] { drawFace(); });
  gridWatch_ = std::make_unique<Watch>(context_->model().registrar(), [this] { drawGrid(); });
  context_->styleChanged().connect([this] { drawFace(); });
}

void CalendarScreen::drawFace() {
  auto* calendar = context_->calendar();
  AppModel& model = context_->model();
  // Values read with `get()` are the ones whose change runs this again: the access, the linked
  // accounts, the mode and the day.
  const auto access = calendar->calendarAccess.get();
  const auto face = calendarFace(access, !model.calendarAccounts.get().empty());
  faces_.set_visible_child(face == CalendarFace::calendar   ? "calendar"
                           : face == CalendarFace::noAccess ? "no-access"
                                                            : "first-use");
  const CalendarMode mode = model.calendarMode.get();
  const Instant day(model.calendarDay.get());
  title_.set_text(calendarTitle(mode, day, context_->text()));
  // `set_active` emits `toggled` before it returns. The flag keeps the button's handler from
  // taking this for a user's choice and writing to the model in the middle of a draw.
  choosingMode_ = true;
  (mode == CalendarMode::day ? day_ : mode == CalendarMode::week ? week_ : month_).set_active(true);
  choosingMode_ = false;
  const bool timeGrid = mode != CalendarMode::month;
  grids_.set_visible_child(timeGrid ? "time" : "month");
  // Each change of mode, and each return from another face, shows the morning first.
  if (!shownMode_ || *shownMode_ != static_cast<int>(mode)) {
    // Month is recorded too, though it has nothing to scroll, so going from Week to Month and back
    // scrolls again. Moving to another day in the same mode keeps the scroll position.
    shownMode_ = static_cast<int>(mode);
    if (timeGrid) timeGrid_->scrollToMorning();
  }
}

// Fills only the grid of the current mode. The other may hold old content, which is harmless
// because a change of mode runs this again before that content matters.
void CalendarScreen::drawGrid() {
  auto* calendar = context_->calendar();
  AppModel& model = context_->model();
  // Read here so that a change of any of them draws the grid again.
  calendar->visibleEvents.get();
  calendar->visibleRange.get();
  calendar->selectedEventKey.get();
  model.calendarDay.get();
  const CalendarMode mode = model.calendarMode.get();
  if (mode == CalendarMode::month) {
    monthGrid_->refresh();
    // The month starts the time grid afresh: no new event's range waits for the way back.
    if (timeGrid_->creating()) timeGrid_->setCreating(std::nullopt);
  } else
    timeGrid_->setDays(calendar->visibleDays());
}

void CalendarScreen::showNewEvent() {
  // The closure below takes the context rather than `this`. The pointer stays good because the
  // destructor drops the popover before the context goes.
  CalendarContext* context = context_.get();
  const Instant start =
      proposedEventStart(Instant(context_->model().calendarDay.peek()), context_->now(), context_->userCalendar());
  // A slot shared by both callbacks: the first puts the content it builds there, the second tells
  // that content it has gone. It does not own the widget, and stays null if no content was built.
  auto shown = std::make_shared<EventPopoverContent*>(nullptr);
  newPopover_->present(
      [context, start, shown](const EditorPopover::Presentation& presentation) -> Gtk::Widget* {
        *shown = Gtk::make_managed<EventPopoverContent>(
            *context, EventForm::newItem(start, std::nullopt, false, context->model().settings()), presentation);
        return *shown;
      },
      [shown] {
        if (*shown) (*shown)->disappeared();
      });
}

void CalendarScreen::deleteSelected() {
  auto* calendar = context_->calendar();
  const auto selected = calendar->selectedEvent();
  const auto choice = deleteChoice(selected, calendar->writableCalendars());
  // Past this line `selected` holds an event, since deleteChoice gives `nothing` for an empty one.
  // Both other choices take the same call.
  if (choice == DeleteChoice::nothing) return;
  deleteEventFromCalendar(*context_, *selected);
}

void CalendarScreen::editNewEvent(CalendarStore::NewEvent event) {
  presentEventEditor(*context_, *this, std::move(event));
}

}  // namespace kestovar
