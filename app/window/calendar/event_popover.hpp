#pragma once
// The popover in which the user makes an event or a reminder, or changes an event: the kind
// switch (or "Edit Event"), a title that may carry the date, the time card with the day button,
// the time fields, the day chooser, "All-day", the alerts and the repeat menu, the place, the
// invitees, the calendar and the notes; a reminder's due date, list and notes instead; and the
// bottom row with its hint and its default button. Nothing is written while it is open: the
// draft is saved once, when the popover goes, unless Escape cancelled it.

#include <memory>

#include "app/window/calendar/editor_popover.hpp"
#include "app/window/calendar/event_form.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class CalendarContext;
namespace compose {
class AddressField;
}

class EventPopoverContent : public Gtk::Box {
 public:
  EventPopoverContent(CalendarContext& context, EventForm form, EditorPopover::Presentation presentation);
  ~EventPopoverContent() override;

  /// The popover has gone: the draft is saved as the form's closing says (once).
  void disappeared();
  const EventForm& form() const { return form_; }

 private:
  void buildForm();
  Gtk::Widget* eventForm();
  Gtk::Widget* reminderForm();
  void drawKind();
  void drawDates();
  void drawAlerts();
  void drawRepeat();
  void drawInvitees();
  void drawBottom();
  void guardClosing();
  void setTyping(const std::string& text);
  Gtk::Entry* timeField(const std::string& name, bool start);
  /// Writes the time typed in a time field into the draft, when it was changed.
  void applyTime(Gtk::Entry& field, bool start);
  void applyDueTime(Gtk::Entry& field);
  Gtk::Widget* dayButton();
  Gtk::Widget* notesField();
  void pressDefault();
  void appeared();

  CalendarContext& context_;
  EventForm form_;
  EditorPopover::Presentation presentation_;
  bool saved_ = false;
  bool updating_ = false;

  Gtk::Box header_{Gtk::Orientation::HORIZONTAL, 0};
  Gtk::Entry title_;
  Gtk::Box formBox_{Gtk::Orientation::VERTICAL, 10};
  Gtk::Label hint_;
  Gtk::Button default_;
  // The parts of the form shown now (made again when the kind changes).
  Gtk::Box* datesRow_ = nullptr;
  Gtk::Calendar* dayChooser_ = nullptr;
  Gtk::Box* alertsBox_ = nullptr;
  Gtk::MenuButton* repeat_ = nullptr;
  Gtk::Box* inviteeRows_ = nullptr;
  compose::AddressField* invitees_ = nullptr;
  Gtk::Box* dueRow_ = nullptr;
  // The time fields shown (of an event's dates or a reminder's due date), each with the text it
  // was given: a time typed there and not applied yet is applied when the popover goes.
  Gtk::Entry* startField_ = nullptr;
  Gtk::Entry* endField_ = nullptr;
  Gtk::Entry* dueField_ = nullptr;
  Glib::RefPtr<Gio::SimpleActionGroup> actions_;
  Glib::RefPtr<Gio::SimpleAction> repeatChoice_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar
