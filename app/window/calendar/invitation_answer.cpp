/*
 * Sends answers to calendar invitations and draws the three-button control that offers them. A
 * press goes through one static entry point that records the event's id, announces the change and
 * spawns the sending coroutine. Every live control listens to that announcement and redraws from
 * the shared set of ids, so two controls on the same event grey out together.
 */
#include "app/window/calendar/invitation_answer.hpp"

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/event_menu_rules.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::Invitation;
using quenvale::localized;

namespace {

std::set<std::string>& answeringEvents() {
  static std::set<std::string> events;
  return events;
}

}  // namespace

bool AnswersInFlight::running(const std::string& eventId) { return answeringEvents().contains(eventId); }

sigc::signal<void()>& AnswersInFlight::changed() {
  static sigc::signal<void()> signal;
  return signal;
}

bool AnswersInFlight::answer(CalendarContext& context, const quenvale::CalendarStore::Event& event,
                             Invitation::Response response) {
  auto calendar = context.sharedModel()->calendarModel;
  // The calendar test comes first, so a missing calendar leaves no id behind. A second press finds
  // its id present, insert reports false, and nothing is sent.
  if (!calendar || !answeringEvents().insert(event.id).second) return false;
  changed().emit();
  context.model().spawn([calendar, event, response]() -> asio::awaitable<void> {
    co_await calendar->answerInvitation(event, response);
    // Erase before emitting: listeners redraw inside the emit and would otherwise still see the
    // answer as running.
    answeringEvents().erase(event.id);
    changed().emit();
  });
  return true;
}

InvitationAnswer::InvitationAnswer(CalendarContext& context, quenvale::CalendarStore::Event event)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 6),
      context_(context),
      event_(std::move(event)),
      accept_(localized("Accept")),
      maybe_(localized("Maybe")),
      decline_(localized("Decline")) {
  caption_.set_xalign(0);
  caption_.add_css_class("heading");
  append(caption_);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  const std::pair<Gtk::Button*, Invitation::Response> buttons[] = {{&accept_, Invitation::Response::accepted},
                                                                   {&maybe_, Invitation::Response::tentative},
                                                                   {&decline_, Invitation::Response::declined}};
  for (const auto& [button, response] : buttons) {
    button->signal_clicked().connect([this, answer = response] {
      // Every press answers, the current answer's included; one at a time per event.
      AnswersInFlight::answer(context_, event_, answer);
    });
    row->append(*button);
  }
  append(*row);
  inFlight_ = AnswersInFlight::changed().connect([this] { draw(); });
  // Covers a control built while an answer is already under way: it starts insensitive.
  draw();
}

// The signal is static and outlives this widget; a connection left behind would call draw on a
// destroyed object.
InvitationAnswer::~InvitationAnswer() { inFlight_.disconnect(); }

void InvitationAnswer::draw() {
  const auto look = invitationAnswerLook(event_.answer(context_.model().ownAddresses()));
  caption_.set_text(look.caption);
  const std::pair<Gtk::Button*, const char*> buttons[] = {
      {&accept_, "ACCEPTED"}, {&maybe_, "TENTATIVE"}, {&decline_, "DECLINED"}};
  const bool sending = AnswersInFlight::running(event_.id);
  for (const auto& [button, status] : buttons) {
    // With emphasis "TENTATIVE", only maybe_ keeps the class; the other two lose it, so repeated
    // draws never leave two highlighted.
    if (look.emphasis == status)
      button->add_css_class("suggested-action");
    else
      button->remove_css_class("suggested-action");
    button->set_sensitive(!sending);
  }
}

}  // namespace kestovar
