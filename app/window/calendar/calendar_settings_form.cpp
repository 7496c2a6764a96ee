/*
 * Builds the calendar's settings page, where each choice is stored at once and then announced
 * through `calendarPreferencesChanged`. The rows look at the raw stored values, so a value that
 * matches no choice shows as no selection, even where the readers of the preferences fall back to
 * a default. The default calendar is a menu tied to a radio action, and drawCalendars rebuilds it
 * after a choice and whenever the watch sees the accounts change.
 */
#include "app/window/calendar/calendar_settings_form.hpp"

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/calendar_preferences.hpp"
#include "app/window/settings/settings_widgets.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

namespace {

// A row that picks one of `labels` and stores the matching value under `key` at once (the
// settings window's combo row, its parts named for screen readers).
GtkWidget* choiceRow(const std::string& title, const std::vector<std::string>& labels, int selected,
                     std::function<void(guint)> chosen) {
  // A stored value that matches no choice selects none.
  return settings::comboRow(
      title, labels, selected >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(selected)) : std::nullopt,
      [chosen = std::move(chosen)](std::size_t index) { chosen(static_cast<guint>(index)); });
}

// Gives the position of the first choice with that value, or -1, which choiceRow shows as no
// selection.
template <class Choice>
int indexOf(const std::vector<Choice>& choices, int value) {
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].value == value) return static_cast<int>(i);
  return -1;
}

}  // namespace

CalendarSettingsForm::CalendarSettingsForm(std::shared_ptr<AppModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0),
      model_(std::move(model)),
      clock_(std::make_unique<DesktopClock>()),
      // A toggle owning its menu: GTK's menu button is an outer widget a screen reader cannot press.
      calendarButton_("", localized("Default calendar"), localized("The calendar new events go to")) {
  installCalendarStyle();
  Settings& settings = model_->settings();
  // The value is written before the signal goes out, so a listener that reads the settings finds
  // the new one. Each row's callback keeps its own copy of this closure.
  auto stored = [this](const char* key, SettingValue value) {
    model_->settings().set(key, std::move(value));
    calendarPreferencesChanged().emit();
  };
  auto* page = settings::preferencesPage(localized("Calendar"));
  auto* display = settings::preferencesGroup(localized("Display"));
  const auto cal = quenvale::Calendar::current();
  // The row's callback keeps a copy of this list, so the index it receives always refers to the
  // labels shown. The same holds for the other lists below.
  const auto formats = timeFormatChoices(quenvale::Instant(model_->clock().now()), cal, clock_->hourCycle());
  std::vector<std::string> labels;
  int chosen = -1;
  const auto format = settings.object("calendarTimeFormat");
  for (std::size_t i = 0; i < formats.size(); ++i) {
    labels.push_back(formats[i].label);
    if (format && format->asText() && *format->asText() == rawValue(formats[i].value)) chosen = static_cast<int>(i);
  }
  // A missing key selects the first choice. A stored text that matches no choice leaves -1 and
  // selects none.
  if (!format) chosen = 0;
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(display),
                            choiceRow(localized("Time format"), labels, chosen, [formats, stored](guint index) {
                              stored("calendarTimeFormat", std::string(rawValue(formats[index].value)));
                            }));
  const auto weekdays = firstWeekdayChoices(cal.firstWeekday);
  labels.clear();
  for (const auto& choice : weekdays) labels.push_back(choice.label);
  const auto firstWeekday = settings.object("calendarFirstWeekday");
  // A missing or non-numeric value gives 0, the region's row. An out-of-range value such as 9
  // selects no row, although calendarFirstWeekdaySetting reads it as 0.
  const int weekday = firstWeekday && firstWeekday->asInteger() ? static_cast<int>(*firstWeekday->asInteger()) : 0;
  adw_preferences_group_add(
      ADW_PREFERENCES_GROUP(display),
      choiceRow(localized("Start week on"), labels, indexOf(weekdays, weekday),
                [weekdays, stored](guint index) { stored("calendarFirstWeekday", weekdays[index].value); }));
  adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(display));

  auto* events = settings::preferencesGroup(
      localized("New Events"),
      localized("New events go to the default calendar unless you choose another one for them."));
  // The default calendar: a menu, since its choices come in sections by account.
  auto* calendarRow = adw_action_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(calendarRow), localized("Default calendar").c_str());
  calendarButton_.set_child(calendarLabel_);
  calendarButton_.remove_css_class("flat");
  calendarButton_.set_valign(Gtk::Align::CENTER);
  adw_action_row_add_suffix(ADW_ACTION_ROW(calendarRow), GTK_WIDGET(calendarButton_.gobj()));
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(events), calendarRow);
  actions_ = Gio::SimpleActionGroup::create();
  actions_->add_action_radio_string(
      "calendar",
      [this, stored](const Glib::ustring& id) {
        // An action with its own handler does not change its state by itself. Without this call
        // the menu's mark would stay on the previous calendar.
        if (auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(actions_->lookup_action("calendar")))
          action->change_state(id);
        // The system default is stored as an empty text, which calendarDefaultCalendarSetting
        // reads as none. This comes before drawCalendars, which takes the button's text from the
        // store.
        stored("calendarDefaultCalendar", id.raw());
        drawCalendars();
      },
      calendarDefaultCalendarSetting(settings).value_or(""));
  // The prefix and the action's name together make the "settings.calendar" that the menu items in
  // drawCalendars call.
  insert_action_group("settings", actions_);

  const auto alerts = defaultAlertChoices();
  labels.clear();
  for (const auto& choice : alerts) labels.push_back(choice.label);
  const auto alert = settings.object("calendarDefaultAlert");
  const int alertValue = !alert ? 60 : alert->asInteger() ? static_cast<int>(*alert->asInteger()) : 60;
  // Any negative value means no alert, so -5 becomes -1 and selects None. A stored 45 is a valid
  // alert but not among the choices, and selects nothing.
  adw_preferences_group_add(
      ADW_PREFERENCES_GROUP(events),
      choiceRow(localized("Default alert"), labels, indexOf(alerts, alertValue < 0 ? -1 : alertValue),
                [alerts, stored](guint index) { stored("calendarDefaultAlert", alerts[index].value); }));
  const auto lengths = eventLengthChoices();
  labels.clear();
  for (const auto& choice : lengths) labels.push_back(choice.label);
  const auto length = settings.object("calendarEventLength");
  // A missing or non-numeric length selects 30 minutes. A stored 20 selects nothing, though new
  // events still last 20 minutes.
  adw_preferences_group_add(
      ADW_PREFERENCES_GROUP(events),
      choiceRow(localized("New events last"), labels,
                indexOf(lengths, length && length->asInteger() ? static_cast<int>(*length->asInteger()) : 30),
                [lengths, stored](guint index) { stored("calendarEventLength", lengths[index].value); }));
  adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(events));
  auto* pageWidget = Glib::wrap(page);
  pageWidget->set_vexpand(true);
  append(*pageWidget);
  // Calendars added or removed elsewhere come and go in the menu while the form is open.
  watch_ = std::make_unique<Watch>(model_->registrar(), [this] { drawCalendars(); });
}

// The watch ends before the button and label that its callback writes to.
CalendarSettingsForm::~CalendarSettingsForm() { watch_.reset(); }

void CalendarSettingsForm::drawCalendars() {
  // The result is not used: the read makes the watch run this again when the accounts change.
  model_->calendarAccounts.get();
  std::vector<CalendarChoiceGroup> groups;
  // Without a calendar model there are no groups, and the menu keeps the choices that belong to no
  // account.
  if (auto calendar = model_->calendarModel) {
    for (const auto& group : calendar->orderedCalendarAccounts()) {
      CalendarChoiceGroup choice{group.title, {}};
      for (const auto& info : group.calendars) choice.calendars.emplace_back(info.id, info.title);
      groups.push_back(std::move(choice));
    }
  }
  const std::string stored = calendarDefaultCalendarSetting(model_->settings()).value_or("");
  auto menu = Gio::Menu::create();
  // The flat list becomes menu sections: a heading closes the section being filled and opens the
  // next. The rows "System default", heading "Work", "A", "B" give an untitled section with the
  // first row, then a section "Work" with A and B.
  auto section = Gio::Menu::create();
  std::string heading;
  std::string shown = localized("System default");
  for (const auto& choice : defaultCalendarChoices(groups, stored)) {
    if (choice.kind == CalendarChoice::Kind::heading) {
      menu->append_section(heading.empty() ? Glib::ustring() : Glib::ustring(heading), section);
      section = Gio::Menu::create();
      heading = choice.label;
      continue;
    }
    auto item = Gio::MenuItem::create(choice.label, "");
    // The identifier travels as a separate string target, of the same type as the radio action's
    // state, so GTK can mark the current item and no character in it needs escaping.
    item->set_action_and_target("settings.calendar", Glib::Variant<Glib::ustring>::create(choice.value));
    section->append_item(item);
    if (choice.value == stored) shown = choice.label;
  }
  // No heading follows the last section, so it is added here.
  menu->append_section(heading.empty() ? Glib::ustring() : Glib::ustring(heading), section);
  calendarButton_.setMenu(menu);
  calendarLabel_.set_text(shown);
}

}  // namespace kestovar
