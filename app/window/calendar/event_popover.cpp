/*
 * Builds the editor for one event or reminder around form_, whose draft holds what the user has
 * entered. Signal handlers write changes into form_, and the draw methods then make the affected
 * widgets again from it, so widgets can be thrown away without losing the draft. buildForm() picks
 * the event or the reminder part and resets the pointers by which the draw methods tell what is on
 * screen. Several redraws wait for an idle callback, guarded by alive_, so that a widget is not
 * destroyed inside its own signal. Saving hangs on closing: pressDefault() and Escape tell the
 * form how it ends, and disappeared() takes in times still being typed and starts the save.
 */
#include "app/window/calendar/event_popover.hpp"

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/calendar_menu.hpp"
#include "app/window/calendar/invitee_list.hpp"
#include "app/window/compose/address_field.hpp"
#include "app/window/widgets/menu_button_names.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::CalendarStore;
using quenvale::Instant;
using quenvale::localized;

namespace {

Gtk::Box* cardOf(Gtk::Widget& child) {
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  card->add_css_class("calendar-card");
  card->append(child);
  return card;
}

// "All-day" as a switch beside its text: GTK 4.8's check button gives a screen reader no action
// that presses it. `toggled` learns each change.
Gtk::Box* allDaySwitch(bool active, std::function<void(bool)> toggled) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  row->append(*Gtk::make_managed<Gtk::Label>(localized("All-day")));
  auto* control = Gtk::make_managed<Gtk::Switch>();
  control->set_active(active);
  control->set_valign(Gtk::Align::CENTER);
  setAccessibleLabel(*control, localized("All-day"));
  // Connected after set_active(), so the starting state does not reach `toggled`; a caller hears
  // of changes made later.
  control->property_active().signal_changed().connect(
      [control, toggled = std::move(toggled)] { toggled(control->get_active()); });
  row->append(*control);
  return row;
}

// Removing a managed child drops the box's hold on it and normally destroys it. Pointers kept to
// such children are stale afterwards, which is why callers set theirs to null or to new widgets.
void clearBox(Gtk::Box& box) {
  while (auto* child = box.get_first_child()) box.remove(*child);
}

// The day a Gtk::Calendar shows, at midnight in the user's calendar.
std::optional<Instant> dayOf(Gtk::Calendar& chooser, const quenvale::Calendar& calendar) {
  // Glib::DateTime counts months from 1, so 5 March 2024 is passed on as {2024, 3, 5, 0, 0, 0}.
  // The result is empty when the calendar can make no instant of those fields.
  const Glib::DateTime date = chooser.get_date();
  return calendar.date({date.get_year(), date.get_month(), date.get_day_of_month(), 0, 0, 0});
}

void showDay(Gtk::Calendar& chooser, Instant day, const quenvale::Calendar& calendar) {
  const auto fields = calendar.fields(day);
  // Noon keeps the chosen day clear of clock changes: where clocks go forward at midnight, 00:00
  // does not exist on that day. The hour is dropped again by dayOf().
  chooser.select_day(Glib::DateTime::create_local(static_cast<int>(fields.year), fields.month, fields.day, 12, 0, 0));
}

}  // namespace

// Makes the parts that last as long as the popover's content: the header, the title, the bottom
// row and the actions. What depends on the kind goes into formBox_, which buildForm() empties and
// fills again.
EventPopoverContent::EventPopoverContent(CalendarContext& context, EventForm form,
                                         EditorPopover::Presentation presentation)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 10),
      context_(context),
      form_(std::move(form)),
      presentation_(std::move(presentation)) {
  set_margin(12);
  set_size_request(320, -1);
  setAccessibleLabel(*this, localized(form_.draft.editingId ? "Edit Event" : "New Event"));

  // The menus made in drawAlerts() and eventForm() reach these actions by the prefix "form", under
  // which the group is inserted below. An item's target must have the action's parameter type, or
  // GTK shows the item as insensitive.
  actions_ = Gio::SimpleActionGroup::create();
  actions_->add_action_with_parameter("set-alert", Glib::VARIANT_TYPE_INT32, [this](const Glib::VariantBase& v) {
    form_.setAlerts(Glib::VariantBase::cast_dynamic<Glib::Variant<gint32>>(v).get());
    drawAlerts();
  });
  actions_->add_action("clear-alerts", [this] {
    form_.clearAlerts();
    drawAlerts();
  });
  actions_->add_action_with_parameter("add-alert", Glib::VARIANT_TYPE_INT32, [this](const Glib::VariantBase& v) {
    form_.addAlert(Glib::VariantBase::cast_dynamic<Glib::Variant<gint32>>(v).get());
    drawAlerts();
  });
  // The pair is the alert's position in the draft, then the new value. Choosing the value 10 in
  // the second alert's menu sends (1, 10).
  actions_->add_action_with_parameter("replace-alert", Glib::VariantType("(ii)"), [this](const Glib::VariantBase& v) {
    const auto pair = Glib::VariantBase::cast_dynamic<Glib::Variant<std::tuple<gint32, gint32>>>(v).get();
    form_.replaceAlert(static_cast<std::size_t>(std::get<0>(pair)), std::get<1>(pair));
    drawAlerts();
  });
  repeatChoice_ = actions_->add_action_radio_string(
      "repeat",
      [this](const Glib::ustring& raw) {
        // With an activation handler connected, the action does not change its own state. Without
        // this line the menu would go on marking the old choice.
        repeatChoice_->change_state(raw);
        // A raw value that stands for no repeat leaves the draft as it was.
        if (auto repeat = CalendarStore::repeatFromRaw(raw.raw())) form_.draft.repeats = *repeat;
        drawRepeat();
      },
      CalendarStore::rawValue(form_.draft.repeats));
  insert_action_group("form", actions_);

  header_.set_hexpand(true);
  append(header_);
  drawKind();

  title_.set_text(form_.draft.title);
  title_.add_css_class("calendar-title-entry");
  title_.set_has_frame(false);
  setAccessibleLabel(title_, localized("Title"));
  // Connected after the title is filled in, so showing an existing title does not have it read for
  // a date.
  title_.signal_changed().connect([this] {
    // The title can move the draft's dates. Comparing them before and after spares the dates row,
    // with its time fields, from being made again at each key press that changes no date.
    const auto before = std::pair(form_.draft.start, form_.draft.end);
    form_.setTitle(title_.get_text(), context_.now(), context_.userCalendar());
    if (before != std::pair(form_.draft.start, form_.draft.end)) drawDates();
    drawBottom();
  });
  title_.signal_activate().connect([this] {
    // Closing is what leads to the save, in disappeared(). When the form does not accept the
    // submission, the popover stays open.
    if (form_.submitTitle()) presentation_.close();
  });
  append(*cardOf(title_));

  formBox_.set_hexpand(true);
  append(formBox_);
  buildForm();

  auto* bottom = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  hint_.set_wrap(true);
  // The limit of two lines works only together with wrapping and ellipsizing; a longer hint ends
  // in an ellipsis instead of making the popover taller.
  hint_.set_lines(2);
  hint_.set_ellipsize(Pango::EllipsizeMode::END);
  hint_.set_xalign(0);
  hint_.set_hexpand(true);
  bottom->append(hint_);
  default_.add_css_class("suggested-action");
  default_.set_valign(Gtk::Align::CENTER);
  default_.signal_clicked().connect([this] { pressDefault(); });
  bottom->append(default_);
  append(*bottom);
  drawBottom();

  // Escape cancels: nothing is saved, whatever was changed.
  auto keys = Gtk::EventControllerKey::create();
  // In the capture phase this box sees Escape before the focused field inside it can use the key
  // up.
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType) {
        if (key != GDK_KEY_Escape) return false;
        // Escape in the invitees' open list of suggestions closes only the list.
        if (invitees_ && invitees_->completionShown()) return false;
        // The form must know of the cancelling before the popover closes, because disappeared()
        // asks it what to save.
        form_.escape();
        presentation_.close();
        return true;
      },
      false);
  add_controller(keys);
  signal_map().connect([this] { appeared(); });
}

// Idle callbacks hold weak pointers to alive_. These expire when the member is released, so a
// callback that runs later returns before it touches this object.
EventPopoverContent::~EventPopoverContent() { *alive_ = false; }

// Runs each time the content is mapped. Some of this has to wait until then, since the popover is
// not yet an ancestor while the constructor runs.
void EventPopoverContent::appeared() {
  title_.grab_focus();
  std::weak_ptr<bool> alive = alive_;
  // Once more after the popover is on screen, so that the title has the keyboard in every case.
  Glib::signal_idle().connect_once([this, alive] {
    // Without selecting: by now the user may have typed a first letter, and a selected text would
    // be replaced by the next one.
    if (!alive.expired()) title_.grab_focus_without_selecting();
  });
  // The default calendar may have been unknown when the form was built. The form is made again so
  // that the calendar menu, which gets its choice when it is created, shows the id just filled in.
  if (!form_.draft.calendarId) {
    if (auto* calendar = context_.calendar()) form_.draft.calendarId = calendar->defaultCalendarId();
    buildForm();
  }
  // Fields that activate the default, such as the location, press this button on Return. The
  // widget is set on the popover, found here by walking up from the content.
  if (auto* popover = gtk_widget_get_ancestor(GTK_WIDGET(gobj()), GTK_TYPE_POPOVER))
    gtk_popover_set_default_widget(GTK_POPOVER(popover), GTK_WIDGET(default_.gobj()));
  guardClosing();
}

void EventPopoverContent::drawKind() {
  clearBox(header_);
  // An existing item keeps its kind, so the header is a plain heading and no toggle is offered.
  if (form_.draft.editingId) {
    auto* label = Gtk::make_managed<Gtk::Label>(localized("Edit Event"));
    label->add_css_class("heading");
    label->set_xalign(0);
    label->set_hexpand(true);
    header_.append(*label);
    return;
  }
  // The kind of a new item: two linked toggles.
  auto* kinds = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  kinds->add_css_class("linked");
  kinds->set_hexpand(true);
  kinds->set_homogeneous(true);
  auto* event = Gtk::make_managed<Gtk::ToggleButton>(localized("Event"));
  auto* reminder = Gtk::make_managed<Gtk::ToggleButton>(localized("Reminder"));
  reminder->set_group(*event);
  (form_.draft.kind == EventDraft::Kind::event ? event : reminder)->set_active(true);
  // One handler serves both toggles: they form a group, so pressing "Reminder" also switches
  // "Event" off and fires this signal. It is connected after the starting toggle is set, and so
  // does not run for that.
  event->signal_toggled().connect([this, event] {
    const auto kind = event->get_active() ? EventDraft::Kind::event : EventDraft::Kind::reminder;
    if (kind == form_.draft.kind) return;
    form_.draft.kind = kind;
    // The form is rebuilt first, then the hint, the button and the close guard are brought in
    // line, since they can differ between an event and a reminder.
    buildForm();
    drawBottom();
    guardClosing();
  });
  kinds->append(*event);
  kinds->append(*reminder);
  header_.append(*kinds);
}

// Makes the lower part again from the draft. Anything that must outlive a rebuild belongs in
// form_, as choosingDay and the typed invitee text do.
void EventPopoverContent::buildForm() {
  title_.set_placeholder_text(localized(form_.draft.kind == EventDraft::Kind::reminder ? "Title or Describe Reminder"
                                                                                       : "Title or Describe Event"));
  clearBox(formBox_);
  // The old widgets are gone, so the pointers to them are cleared before the new form sets its
  // own. Those left null tell the draw methods that their part is not shown: a reminder has no
  // datesRow_, so drawDates() returns at once.
  datesRow_ = nullptr;
  dayChooser_ = nullptr;
  alertsBox_ = nullptr;
  repeat_ = nullptr;
  inviteeRows_ = nullptr;
  invitees_ = nullptr;
  dueRow_ = nullptr;
  startField_ = endField_ = dueField_ = nullptr;
  formBox_.append(*(form_.draft.kind == EventDraft::Kind::event ? eventForm() : reminderForm()));
}

// Serves both forms. Whether the day chooser is open is kept in form_.choosingDay, not in the
// widget, so it survives a rebuild.
Gtk::Widget* EventPopoverContent::dayButton() {
  auto& text = context_.text();
  auto* button = Gtk::make_managed<Gtk::Button>(EventForm::dayButtonLabel(form_.draft.start, text));
  button->add_css_class("calendar-day-button");
  button->add_css_class("flat");
  if (form_.choosingDay) button->add_css_class("choosing");
  button->set_tooltip_text(localized("Choose the day"));
  setAccessibleLabel(*button, EventForm::dayButtonAccessibleLabel(form_.draft.start, text));
  button->signal_clicked().connect([this] {
    form_.choosingDay = !form_.choosingDay;
    if (dayChooser_) {
      // The chooser is hidden, not removed, and a date typed in the title may have moved the draft
      // since it was last seen. It is therefore set to the draft's day each time it opens.
      if (form_.choosingDay) showDay(*dayChooser_, form_.draft.start, context_.userCalendar());
      dayChooser_->set_visible(form_.choosingDay);
    }
    drawDates();
  });
  return button;
}

namespace {

// A time field remembers the text it was given: leaving it unchanged writes nothing (so passing
// through the start field keeps a dragged length).
void setShownTime(Gtk::Entry& field, const std::string& text) {
  field.set_text(text);
  // The field owns this copy of the text; GLib frees it when another replaces it or when the field
  // is finalized.
  g_object_set_data_full(G_OBJECT(field.gobj()), "shown-time", g_strdup(text.c_str()), g_free);
}

bool timeChanged(Gtk::Entry& field) {
  const auto* shown = static_cast<const char*>(g_object_get_data(G_OBJECT(field.gobj()), "shown-time"));
  // A field that was never given a text counts as changed. Otherwise the texts are compared:
  // "9:00" edited to "9:30" and back to "9:00" is unchanged and writes nothing.
  return !shown || field.get_text().raw() != shown;
}

}  // namespace

// Makes the start or the end field and records it in startField_ or endField_, so that
// disappeared() can find a time typed but not yet applied.
Gtk::Entry* EventPopoverContent::timeField(const std::string& name, bool start) {
  auto* field = Gtk::make_managed<Gtk::Entry>();
  const Instant shown = start ? form_.draft.start : form_.draft.end;
  setShownTime(*field, context_.text().time(shown, DateStyle::omitted, TimeStyle::shortened));
  field->set_width_chars(7);
  field->set_max_width_chars(9);
  setAccessibleLabel(*field, name);
  // Return and leaving the field both come here. After Return has applied a time, leaving finds
  // the text equal to the remembered one and does nothing more.
  auto apply = [this, field, start] {
    if (!timeChanged(*field)) return;
    applyTime(*field, start);
    // Redrawn after this handler: the field may be inside its own signal now.
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
      if (alive.expired()) return;
      drawDates();
      drawBottom();
    });
  };
  field->signal_activate().connect(apply);
  auto focus = Gtk::EventControllerFocus::create();
  focus->signal_leave().connect(apply);
  field->add_controller(focus);
  (start ? startField_ : endField_) = field;
  return field;
}

void EventPopoverContent::applyTime(Gtk::Entry& field, bool start) {
  const auto typed = parseTimeOfDay(field.get_text().raw());
  const auto cal = context_.userCalendar();
  if (typed) {
    // The typed time is put on the day that this end of the event already has. With an event from
    // 23:00 to 01:00, typing 02:00 in the end field gives 02:00 on the following day.
    const Instant day = cal.startOfDay(start ? form_.draft.start : form_.draft.end);
    if (auto date = cal.settingTime(day, typed->first, typed->second, 0)) {
      if (start) {
        form_.writeStartTime(*date);
      } else {
        // The end offers no time before the start.
        form_.writeEnd(std::max(*date, form_.draft.start));
      }
    }
  }
  // Applied once: the field now stands for what it holds.
  setShownTime(field, field.get_text());
}

// The counterpart of applyTime() for a reminder: the due time is the draft's start, so the day is
// taken from there and just the time is replaced. Text that cannot be read as a time leaves the
// draft alone.
void EventPopoverContent::applyDueTime(Gtk::Entry& field) {
  const auto cal = context_.userCalendar();
  if (auto typed = parseTimeOfDay(field.get_text().raw()))
    if (auto date = cal.settingTime(cal.startOfDay(form_.draft.start), typed->first, typed->second, 0))
      form_.writeStart(*date);
  setShownTime(field, field.get_text());
}

void EventPopoverContent::drawDates() {
  if (!datesRow_) return;
  clearBox(*datesRow_);
  // Cleared before the all-day case is decided: an all-day event shows no time fields, and
  // disappeared() must then find null here.
  startField_ = endField_ = nullptr;
  datesRow_->append(*dayButton());
  if (!form_.draft.isAllDay) {
    datesRow_->append(*timeField(localized("Start time"), true));
    auto* dash = Gtk::make_managed<Gtk::Label>("\u2013");
    dash->add_css_class("dim-label");
    datesRow_->append(*dash);
    datesRow_->append(*timeField(localized("End time"), false));
  }
}

// Shows three states of the draft: no list at all, which leaves alerts to the calendar; an empty
// list, which shows just the button for adding; and a list with one row for each alert.
void EventPopoverContent::drawAlerts() {
  if (!alertsBox_) return;
  clearBox(*alertsBox_);
  // The three kinds of menu offer the same choices and differ in the action they call, so the
  // caller passes in how to make an item from a choice.
  auto choicesMenu = [](const std::function<Glib::RefPtr<Gio::MenuItem>(const NumberChoice&)>& item) {
    auto menu = Gio::Menu::create();
    for (const auto& choice : EventForm::alertChoices()) menu->append_item(item(choice));
    return menu;
  };
  auto menuButton = [](const std::string& label, bool dim) {
    auto* button = Gtk::make_managed<Gtk::MenuButton>();
    readAsItsToggle(*button, label);
    auto* text = Gtk::make_managed<Gtk::Label>(label);
    if (dim) text->add_css_class("dim-label");
    button->set_child(*text);
    button->add_css_class("flat");
    button->set_halign(Gtk::Align::START);
    return button;
  };
  if (!form_.draft.alerts) {
    auto* button = menuButton(localized("Alerts as set in the calendar"), true);
    auto menu = choicesMenu([](const NumberChoice& choice) {
      auto item = Gio::MenuItem::create(choice.label, "");
      item->set_action_and_target("form.set-alert", Glib::Variant<gint32>::create(choice.value));
      return item;
    });
    auto none = Gio::Menu::create();
    // This action is declared without a parameter, so the item carries no target.
    none->append(localized("No Alerts"), "form.clear-alerts");
    menu->append_section(none);
    button->set_menu_model(menu);
    alertsBox_->append(*button);
    return;
  }
  const auto& alerts = *form_.draft.alerts;
  for (std::size_t i = 0; i < alerts.size(); ++i) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    std::string label = EventForm::alertLabel(alerts[i]);
    auto* button = menuButton(label, false);
    // The marker is a dimmed label of its own, so the button's plain text is swapped for a box of
    // two labels. The marker is also added to `label`, so that the accessible name given below
    // includes it.
    if (form_.showsDefaultMarker()) {
      auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
      content->append(*Gtk::make_managed<Gtk::Label>(label));
      auto* marker = Gtk::make_managed<Gtk::Label>(localized("(default)"));
      marker->add_css_class("dim-label");
      content->append(*marker);
      button->set_child(*content);
      label += " " + localized("(default)");
    }
    readAsItsToggle(*button, label);
    // Rows know their alert by position, so they must be made again after any change to the list.
    // If the first of three alerts is removed, the one at index 1 moves to 0 and its old menu
    // would point at the wrong alert.
    const auto index = static_cast<gint32>(i);
    button->set_menu_model(choicesMenu([index](const NumberChoice& choice) {
      auto item = Gio::MenuItem::create(choice.label, "");
      item->set_action_and_target("form.replace-alert",
                                  Glib::Variant<std::tuple<gint32, gint32>>::create(std::tuple(index, choice.value)));
      return item;
    }));
    row->append(*button);
    auto* remove = Gtk::make_managed<Gtk::Button>();
    remove->set_icon_name("list-remove-symbolic");
    remove->add_css_class("flat");
    remove->add_css_class("dim-label");
    nameWithHelp(*remove, localized("Remove this alert"), localized("Remove this alert"));
    remove->signal_clicked().connect([this, i] {
      form_.removeAlert(i);
      std::weak_ptr<bool> alive = alive_;
      // The redraw destroys the row holding the button just clicked, so it waits until the click
      // has been handled.
      Glib::signal_idle().connect_once([this, alive] {
        if (!alive.expired()) drawAlerts();
      });
    });
    row->append(*remove);
    alertsBox_->append(*row);
  }
  auto* add = menuButton(form_.addAlertTitle(), true);
  add->set_menu_model(choicesMenu([](const NumberChoice& choice) {
    auto item = Gio::MenuItem::create(choice.label, "");
    item->set_action_and_target("form.add-alert", Glib::Variant<gint32>::create(choice.value));
    return item;
  }));
  alertsBox_->append(*add);
}

// Replaces just the button's label. The menu stays as it is, since its mark follows the state of
// the "repeat" action.
void EventPopoverContent::drawRepeat() {
  if (!repeat_) return;
  auto* label = Gtk::make_managed<Gtk::Label>(form_.repeatSummary());
  if (form_.draft.repeats == CalendarStore::Repeat::never) label->add_css_class("dim-label");
  repeat_->set_child(*label);
  readAsItsToggle(*repeat_, form_.repeatSummary());
}

void EventPopoverContent::drawInvitees() {
  if (!inviteeRows_) return;
  clearBox(*inviteeRows_);
  const auto rows = form_.inviteeRows();
  if (rows.empty()) return;
  inviteeRows_->append(*Gtk::make_managed<InviteeListView>(rows, [this](const Invitee& invitee) {
    form_.removeInvitee(invitee);
    std::weak_ptr<bool> alive = alive_;
    // The redraw destroys the list view that is calling back, so it waits until the callback has
    // returned.
    Glib::signal_idle().connect_once([this, alive] {
      if (alive.expired()) return;
      drawInvitees();
      drawBottom();
      guardClosing();
    });
  }));
}

// Takes the invitee text to the form, which may keep a different remainder than was typed. The
// field is then set to form_.typing, and the rows, the hint and the close guard follow.
void EventPopoverContent::setTyping(const std::string& text) {
  form_.setTyping(text);
  if (invitees_ && invitees_->text() != form_.typing) {
    // Setting the text can fire the field's own change callback. The flag makes that callback
    // return, so this method is not entered again from within itself.
    updating_ = true;
    invitees_->setText(form_.typing);
    updating_ = false;
  }
  drawInvitees();
  drawBottom();
  guardClosing();
}

Gtk::Widget* EventPopoverContent::notesField() {
  auto* notes = Gtk::make_managed<Gtk::TextView>();
  notes->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
  notes->get_buffer()->set_text(form_.draft.notes);
  // Tab moves on to the next control instead of being written into the notes.
  notes->set_accepts_tab(false);
  notes->add_css_class("inline");
  setAccessibleLabel(*notes, localized("Add Notes or URL"));
  notes->get_buffer()->signal_changed().connect([this, notes] { form_.draft.notes = notes->get_buffer()->get_text(); });
  // From one line, growing to five.
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  // Twenty pixels stand for one line, so the field grows with its text from 20 to 100 pixels and
  // scrolls beyond that.
  scroller->set_max_content_height(5 * 20);
  scroller->set_min_content_height(20);
  scroller->set_child(*notes);
  setAccessibleLabel(*scroller, localized("Add Notes or URL"));
  auto* placeholder = Gtk::make_managed<Gtk::Label>(localized("Add Notes or URL"));
  placeholder->add_css_class("dim-label");
  placeholder->set_xalign(0);
  // The placeholder lies over the text view; without this it would catch the clicks meant to put
  // the cursor there.
  placeholder->set_can_target(false);
  // Set by hand here, because the buffer was filled before the handler that keeps this up to date
  // was connected.
  placeholder->set_visible(form_.draft.notes.empty());
  notes->get_buffer()->signal_changed().connect(
      [placeholder, notes] { placeholder->set_visible(notes->get_buffer()->get_char_count() == 0); });
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->set_child(*scroller);
  overlay->add_overlay(*placeholder);
  placeholder->set_valign(Gtk::Align::START);
  return overlay;
}

// Creates the containers first and fills them through the same draw methods that later refresh
// them, so those methods must run after datesRow_, alertsBox_ and repeat_ are set.
Gtk::Widget* EventPopoverContent::eventForm() {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);

  auto* time = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  datesRow_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  time->append(*datesRow_);
  dayChooser_ = Gtk::make_managed<Gtk::Calendar>();
  setAccessibleLabel(*dayChooser_, localized("Day"));
  dayChooser_->set_visible(form_.choosingDay);
  // The day is set before the handler is connected, so filling the chooser does not count as the
  // user choosing a day.
  showDay(*dayChooser_, form_.draft.start, context_.userCalendar());
  dayChooser_->signal_day_selected().connect([this] {
    const auto cal = context_.userCalendar();
    if (auto day = dayOf(*dayChooser_, cal)) form_.chooseDay(*day, cal);
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
      // The member is read again here because the form may have been rebuilt since the day was
      // picked, with another chooser in place.
      if (alive.expired() || !dayChooser_) return;
      dayChooser_->set_visible(form_.choosingDay);
      drawDates();
    });
  });
  time->append(*dayChooser_);
  time->append(*allDaySwitch(form_.draft.isAllDay, [this](bool on) {
    form_.draft.isAllDay = on;
    // Can redraw at once, unlike the reminder's switch: this one sits outside the dates row and
    // survives.
    drawDates();
  }));
  alertsBox_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
  time->append(*alertsBox_);
  repeat_ = Gtk::make_managed<Gtk::MenuButton>();
  repeat_->add_css_class("flat");
  repeat_->set_halign(Gtk::Align::START);
  auto repeats = Gio::Menu::create();
  for (auto repeat : {CalendarStore::Repeat::never, CalendarStore::Repeat::daily, CalendarStore::Repeat::weekly,
                      CalendarStore::Repeat::monthly, CalendarStore::Repeat::yearly}) {
    auto item = Gio::MenuItem::create(EventForm::repeatChoiceTitle(repeat), "");
    // The target uses the same raw values as the action's state, which is how GTK finds the item
    // to mark as chosen.
    item->set_action_and_target("form.repeat", Glib::Variant<Glib::ustring>::create(CalendarStore::rawValue(repeat)));
    repeats->append_item(item);
  }
  repeat_->set_menu_model(repeats);
  time->append(*repeat_);
  box->append(*cardOf(*time));
  drawDates();
  drawAlerts();
  drawRepeat();

  auto* location = Gtk::make_managed<Gtk::Entry>();
  location->set_placeholder_text(localized("Add Location or Video Call"));
  location->set_has_frame(false);
  location->set_text(form_.draft.location);
  location->set_activates_default(true);
  setAccessibleLabel(*location, localized("Location"));
  location->signal_changed().connect([this, location] { form_.draft.location = location->get_text(); });
  box->append(*cardOf(*location));

  auto* people = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  inviteeRows_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  people->append(*inviteeRows_);
  invitees_ = Gtk::make_managed<compose::AddressField>(context_.sharedModel(), context_.addressSources,
                                                       localized("Add Invitees"));
  // Filled before `changed` is set, so text carried over from an earlier build is not handled as
  // new typing.
  invitees_->setText(form_.typing);
  invitees_->entry().set_tooltip_text(
      localized("Email addresses, separated by commas or Return. They get an invitation by email."));
  invitees_->changed = [this](const std::string& text) {
    if (!updating_) setTyping(text);
  };
  invitees_->onReturn = [this] {
    // False means that nothing was taken from the field, and Return goes on to the handler below.
    // True means that the form took the typed text, and the field is brought in line with what is
    // left.
    if (!form_.commitTyped()) return false;
    setTyping(form_.typing);
    return true;
  };
  // An empty field leaves Return to the popover's default button.
  invitees_->entry().signal_activate().connect([this] { pressDefault(); });
  people->append(*invitees_);
  box->append(*cardOf(*people));
  drawInvitees();

  auto* calendar = Gtk::make_managed<CalendarMenu>(
      context_, form_.draft.calendarId.value_or(""), [this](const std::string& id) { form_.draft.calendarId = id; },
      CalendarMenu::Rows::plain);
  box->append(*calendar);
  box->append(*cardOf(*notesField()));
  return box;
}

// Builds the reminder's form. The draft's start serves as the due date, so the day button and the
// chooser work on the same field as for an event.
Gtk::Widget* EventPopoverContent::reminderForm() {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
  auto* due = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  auto* remind = Gtk::make_managed<Gtk::CheckButton>(localized("Remind me"));
  remind->set_active(form_.draft.hasDueDate);
  due->append(*remind);
  dueRow_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  due->append(*dueRow_);
  auto drawDue = [this] {
    if (!dueRow_) return;
    clearBox(*dueRow_);
    dueField_ = nullptr;
    dueRow_->set_visible(form_.draft.hasDueDate);
    dueRow_->append(*dayButton());
    if (!form_.draft.isAllDay) {
      // The due date's time moves the whole draft, its length kept.
      auto* field = Gtk::make_managed<Gtk::Entry>();
      setShownTime(*field, context_.text().time(form_.draft.start, DateStyle::omitted, TimeStyle::shortened));
      field->set_width_chars(7);
      setAccessibleLabel(*field, localized("Due time"));
      auto apply = [this, field] {
        if (timeChanged(*field)) applyDueTime(*field);
      };
      field->signal_activate().connect(apply);
      auto focus = Gtk::EventControllerFocus::create();
      focus->signal_leave().connect(apply);
      field->add_controller(focus);
      dueField_ = field;
      dueRow_->append(*field);
    }
    dueRow_->append(*allDaySwitch(form_.draft.isAllDay, [this](bool on) {
      form_.draft.isAllDay = on;
      std::weak_ptr<bool> alive = alive_;
      // The switch sits in the due row that a rebuild destroys, so the rebuild waits until its
      // signal is over.
      Glib::signal_idle().connect_once([this, alive] {
        if (!alive.expired()) buildForm();
      });
    }));
  };
  drawDue();
  remind->signal_toggled().connect([this, remind] {
    form_.draft.hasDueDate = remind->get_active();
    // The row is hidden, not emptied, so unticking "Remind me" and ticking it again brings back
    // the same day and time.
    if (dueRow_) dueRow_->set_visible(form_.draft.hasDueDate);
  });
  dayChooser_ = Gtk::make_managed<Gtk::Calendar>();
  dayChooser_->set_visible(form_.choosingDay);
  showDay(*dayChooser_, form_.draft.start, context_.userCalendar());
  dayChooser_->signal_day_selected().connect([this] {
    const auto cal = context_.userCalendar();
    if (auto day = dayOf(*dayChooser_, cal)) form_.chooseDay(*day, cal);
    std::weak_ptr<bool> alive = alive_;
    // A rebuild replaces this very chooser, so it waits until the chooser's signal has ended.
    Glib::signal_idle().connect_once([this, alive] {
      if (!alive.expired()) buildForm();
    });
  });
  due->append(*dayChooser_);
  box->append(*cardOf(*due));

  std::vector<CalendarStore::ReminderList> lists;
  // Without a calendar model or its service the lists stay empty, and the picker is left out.
  if (auto* calendar = context_.calendar(); calendar && calendar->services().calendar)
    lists = calendar->services().calendar->reminderLists();
  if (!lists.empty()) {
    auto names = Gtk::StringList::create({});
    // The first list is shown when the draft's id matches none. Showing it writes nothing to the
    // draft; the handler below does so when the selection changes.
    guint chosen = 0;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      names->append(lists[i].title);
      if (form_.draft.reminderListId == lists[i].id) chosen = static_cast<guint>(i);
    }
    auto* picker = Gtk::make_managed<Gtk::DropDown>(names);
    picker->set_selected(chosen);
    setAccessibleLabel(*picker, localized("List"));
    // The lists are captured by value, as the local vector is gone when the signal fires. Names
    // were added in the same order, so a position in the picker is also one in this copy.
    picker->property_selected().signal_changed().connect([this, picker, lists] {
      const auto index = picker->get_selected();
      // With nothing selected GTK reports a position beyond any list, and the draft then keeps its
      // id.
      if (index < lists.size()) form_.draft.reminderListId = lists[index].id;
    });
    box->append(*cardOf(*picker));
  }
  box->append(*cardOf(*notesField()));
  // Reminders' access is asked for as soon as their notes show; the answer is read again, and a
  // refusal reported, when the reminder is saved.
  if (auto* calendar = context_.calendar(); calendar && calendar->services().calendar)
    (void)calendar->services().calendar->requestReminderAccess();
  return box;
}

// Reads the hint and the default button from the form again. Call it after a change to the draft
// that can affect either.
void EventPopoverContent::drawBottom() {
  const auto hint = form_.hint();
  hint_.set_text(hint.text);
  hint_.set_visible(hint.kind != EventForm::Hint::Kind::none);
  // The label is reused from hint to hint, so the classes of the last one are taken off first;
  // otherwise an error's look would stay on a plain hint.
  hint_.remove_css_class("calendar-hint-error");
  hint_.remove_css_class("calendar-hint");
  hint_.remove_css_class("dim-label");
  if (hint.kind == EventForm::Hint::Kind::error) {
    hint_.add_css_class("calendar-hint-error");
  } else {
    hint_.add_css_class("calendar-hint");
    hint_.add_css_class("dim-label");
  }
  default_.set_label(form_.defaultButtonTitle());
  default_.set_sensitive(form_.defaultButtonEnabled());
}

// Passes the form's view on closing to the popover's guard, if it has one. The guard holds a
// copied flag, so this must run again after changes that can alter the answer, such as the kind or
// a typed invitee.
void EventPopoverContent::guardClosing() {
  if (presentation_.guard) presentation_.guard->blocked = form_.closeBlocked();
}

void EventPopoverContent::pressDefault() {
  // Checked here too because Return in the invitees field calls this directly, where an
  // insensitive button would not stop it.
  if (!form_.defaultButtonEnabled()) return;
  form_.pressDefault();
  presentation_.close();
}

// Must run while the content and its fields still exist, since it reads text from them. The flag
// is set before anything else, so a second call does nothing, even when the first had nothing to
// save.
void EventPopoverContent::disappeared() {
  if (saved_) return;
  saved_ = true;
  // A time typed and not applied yet (the popover closed by a click outside, before Return or
  // the field's focus-out) is part of what is saved.
  if (startField_ && timeChanged(*startField_)) applyTime(*startField_, true);
  if (endField_ && timeChanged(*endField_)) applyTime(*endField_, false);
  if (dueField_ && timeChanged(*dueField_)) applyDueTime(*dueField_);
  // Asked after the pending times are applied, so that the draft handed over includes them.
  auto closing = form_.closing(context_.now(), context_.userCalendar());
  auto model = context_.sharedModel();
  if (!closing.save) {
    // With nothing to save, a notice is shown straight away; otherwise it waits for the save to
    // succeed.
    if (closing.notice) model->notice = std::move(closing.notice);
    return;
  }
  auto calendar = model->calendarModel;
  if (!calendar) return;
  // The save runs on after the popover: it holds its own draft and notice.
  model->spawn([model, calendar, draft = std::move(*closing.save),
                notice = std::move(closing.notice)]() mutable -> asio::awaitable<void> {
    // From here on the content may be destroyed, so the coroutine works with its captures and
    // never with `this`. The notice is given to the model only when the save reports success.
    const bool saved = co_await calendar->saveEventDraft(std::move(draft));
    if (saved && notice) model->notice = std::move(notice);
  });
}

}  // namespace kestovar
