#pragma once
// The strip inside a message that deals with meetings. For a message that carries an invitation:
// a date tile, the meeting's title, date, place and organiser, and by its method the answer
// buttons (Accept, Maybe, Decline), the answer given, "Cancelled" or an attendee's answer. For an
// ordinary message that proposes a meeting date: the event it offers, with "Add to Calendar" and
// "Edit…". Otherwise it takes no space.
//
// The message view hosts it between the message header and the assistant: it makes one bar and
// calls `setMessage` whenever it shows another message. One press of an answer sends one answer;
// the buttons give way to a spinner until it is sent.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/window/shell/ui_pch.hpp"
#include "app/window/shell/watch.hpp"
#include "core/icalendar/invitation.hpp"
#include "core/model/attachment.hpp"
#include "core/model/message.hpp"

namespace kestovar {

class AppModel;
class CalendarContext;

class MessageCalendarBar : public Gtk::Box {
 public:
  explicit MessageCalendarBar(std::shared_ptr<AppModel> model);
  ~MessageCalendarBar() override;

  /// The message shown now and its attachment records.
  void setMessage(const quenvale::Message& message, std::vector<quenvale::Attachment> attachments);
  /// Where message actions must not run (a preview), the buttons show but do nothing.
  void setActionsEnabled(bool enabled) { actionsEnabled_ = enabled; }

 private:
  void draw();
  void answer(quenvale::Invitation::Response response);
  void addOffered(const quenvale::CalendarStore::NewEvent& event);

  std::unique_ptr<CalendarContext> context_;
  std::optional<quenvale::Message> message_;
  std::vector<quenvale::Attachment> attachments_;
  std::optional<quenvale::Invitation> invite_;
  std::optional<std::string> status_;
  bool working_ = false;
  bool actionsEnabled_ = true;
  std::uint64_t loading_ = 0;
  std::unique_ptr<Watch> watch_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar
