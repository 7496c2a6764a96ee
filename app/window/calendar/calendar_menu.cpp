/*
 * Keeps a menu button's label and menu in step with one calendar id and with the calendars the
 * model lists. A choice in the menu and a call of setCalendarId both set the action's state and
 * calendarId_ before running the watch, whose callback, draw(), builds the label and the menu
 * anew. Only a choice in the menu reaches chosen_, so an owner can set an id without being called
 * back.
 */
#include "app/window/calendar/calendar_menu.hpp"

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/event_menu_rules.hpp"
#include "app/window/widgets/menu_button_names.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/watch.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

namespace {

// One row per calendar, its colour dot before its title; choosing it is the picker's action.
Glib::RefPtr<Gio::Menu> calendarRows(const std::vector<quenvale::CalendarStore::CalendarInfo>& calendars) {
  auto rows = Gio::Menu::create();
  for (const auto& info : calendars) {
    auto item = Gio::MenuItem::create(info.title, "");
    // The target is the calendar's id, the same text the radio action keeps as its state, so the
    // row whose id equals the state is shown as chosen.
    item->set_action_and_target("picker.calendar", Glib::Variant<Glib::ustring>::create(info.id));
    GIcon* dot = colorDotIcon(info.colorHex, 10);
    g_menu_item_set_icon(item->gobj(), dot);
    // g_menu_item_set_icon stores the icon in serialised form, so the reference from colorDotIcon
    // is given back here.
    g_object_unref(dot);
    rows->append_item(item);
  }
  return rows;
}

}  // namespace

CalendarMenu::CalendarMenu(CalendarContext& context, std::string calendarId,
                           std::function<void(const std::string&)> chosen, Rows rows)
    : context_(context),
      calendarId_(std::move(calendarId)),
      chosen_(std::move(chosen)),
      rows_(rows),
      label_(Gtk::Orientation::HORIZONTAL, 6) {
  actions_ = Gio::SimpleActionGroup::create();
  choice_ = actions_->add_action_radio_string(
      "calendar",
      [this](const Glib::ustring& id) {
        choice_->change_state(id);
        calendarId_ = id.raw();
        watch_->run();
        // Called last, so that the callback already finds the new id in calendarId() and in the
        // action's state.
        if (chosen_) chosen_(calendarId_);
      },
      calendarId_);
  insert_action_group("picker", actions_);
  set_child(label_);
  set_hexpand(false);
  set_halign(Gtk::Align::START);
  readAsItsToggle(*this, quenvale::localized("Calendar"));
  watch_ = std::make_unique<Watch>(context_.model().registrar(), [this] { draw(); });
}

// Defined here because the header only declares Watch, and unique_ptr needs the whole type to
// delete it. As the last member, watch_ is destroyed before the label and the action.
CalendarMenu::~CalendarMenu() = default;

void CalendarMenu::setCalendarId(std::string id) {
  calendarId_ = std::move(id);
  choice_->change_state(Glib::ustring(calendarId_));
  watch_->run();
}

void CalendarMenu::draw() {
  const auto* calendar = context_.calendar();
  const auto groups = calendar ? calendar->orderedCalendarAccounts() : std::vector<CalendarGroup>{};
  while (auto* child = label_.get_first_child()) label_.remove(*child);
  if (rows_ == Rows::plain) {
    drawPlain();
    return;
  }
  const auto label = calendarMenuLabel(calendarId_, groups);
  if (label.calendar) {
    auto* dot = Gtk::make_managed<Gtk::Image>(colorDot(label.calendar->colorHex, 10));
    dot->set_pixel_size(10);
    hideFromAccessibility(*dot);
    label_.append(*dot);
    label_.append(*Gtk::make_managed<Gtk::Label>(label.calendar->title));
    if (label.account) {
      auto* account = Gtk::make_managed<Gtk::Label>(*label.account);
      account->add_css_class("dim-label");
      label_.append(*account);
    }
  } else {
    label_.append(*Gtk::make_managed<Gtk::Label>(quenvale::localized("Choose a Calendar")));
  }

  auto menu = Gio::Menu::create();
  // The flat form takes groups.front(), so calendarMenuIsFlat may hold only for a list with at
  // least one group.
  if (calendarMenuIsFlat(groups)) {
    menu->append_section(calendarRows(groups.front().calendars));
  } else {
    for (const auto& group : groups) {
      auto item = Gio::MenuItem::create(group.title, calendarRows(group.calendars));
      if (!group.icon.empty()) item->set_icon(Gio::ThemedIcon::create("x-office-calendar-symbolic"));
      menu->append_item(item);
    }
  }
  set_menu_model(menu);
}

// Expects the label already emptied by draw(). A calendarId_ that is not among the writable
// calendars adds no dot or title, just as an empty one does.
void CalendarMenu::drawPlain() {
  const auto* calendar = context_.calendar();
  const auto writable = calendar ? calendar->writableCalendars() : std::vector<quenvale::CalendarStore::CalendarInfo>{};
  for (const auto& info : writable) {
    if (info.id != calendarId_) continue;
    auto* dot = Gtk::make_managed<Gtk::Image>(colorDot(info.colorHex, 10));
    dot->set_pixel_size(10);
    hideFromAccessibility(*dot);
    label_.append(*dot);
    label_.append(*Gtk::make_managed<Gtk::Label>(info.title));
    break;
  }
  // No calendar chosen: no row is shown as chosen, and the label is the pull-down's mark alone.
  label_.append(*decorativeIcon("pan-down-symbolic"));
  set_menu_model(calendarRows(writable));
}

}  // namespace kestovar
