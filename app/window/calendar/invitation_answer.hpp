#pragma once
// Answering an invitation from the calendar: the control of the event details ("Going?" above
// Accept, Maybe and Decline, the current answer's button prominent), and the one path every
// answer of the calendar window takes. While an answer to an event is on its way, no second
// answer to it starts: a double press sends one answer, and the buttons wait meanwhile.

#include <set>
#include <string>

#include "app/window/widgets/ui_pch.hpp"
#include "core/icalendar/calendar_store.hpp"
#include "core/icalendar/invitation.hpp"

namespace kestovar {

class CalendarContext;

/// The events whose answer is being sent now, by event id.
class AnswersInFlight {
 public:
  static bool running(const std::string& eventId);
  static sigc::signal<void()>& changed();
  /// Starts one answer through the model unless one to the same event is running; false when
  /// it did not start.
  static bool answer(CalendarContext& context, const quenvale::CalendarStore::Event& event,
                     quenvale::Invitation::Response response);
};

class InvitationAnswer : public Gtk::Box {
 public:
  InvitationAnswer(CalendarContext& context, quenvale::CalendarStore::Event event);
  ~InvitationAnswer() override;

 private:
  void draw();
  CalendarContext& context_;
  quenvale::CalendarStore::Event event_;
  Gtk::Label caption_;
  Gtk::Button accept_, maybe_, decline_;
  sigc::connection inFlight_;
};

}  // namespace kestovar
