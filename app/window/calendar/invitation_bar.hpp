#pragma once
// The strip inside a message that deals with meetings. For a message that carries an invitation:
// a date tile, the meeting's title, date, place and organiser, and by its method the answer
// buttons (Accept, Maybe, Decline), the answer given, "Cancelled" or an attendee's answer. For an
// ordinary message that proposes a meeting date: the event it offers, with "Add to Calendar" and
// "Edit…". Otherwise it takes no space.
//
// The reading pane hosts it between the message header and the body: it makes one bar and calls
// `setMessage` whenever it draws, with the shown message and its attachment records. The calendar
// part is fetched and read, and the text searched for proposed dates, away from the main thread;
// the bar shows once that is done, and again whenever the records change (they may come in after
// the message). One press of an answer sends one answer; the buttons give way to a spinner until
// it is sent.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/window/widgets/ui_pch.hpp"
#include "app/window/widgets/watch.hpp"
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
  void lookUpInvitation();
  void searchDates();
  void answer(quenvale::Invitation::Response response);
  void addOffered(const quenvale::CalendarStore::NewEvent& event);
  /// An answer or an addition is done; `status` is what the bar says of it.
  void finish(std::int64_t messageId, std::optional<std::string> status);
  bool working() const { return busy_ && message_ && message_->id == busy_; }

  std::unique_ptr<CalendarContext> context_;
  std::optional<quenvale::Message> message_;
  std::vector<quenvale::Attachment> attachments_;
  std::optional<quenvale::Invitation> invite_;
  /// Whether the invitation was read from the records shown (none: the message carries none).
  bool inviteKnown_ = false;
  /// The first date the message's text proposes, once searched.
  std::optional<quenvale::Instant> proposed_;
  /// Whether the invitation and the dates were asked for the message, records and text shown.
  bool invitationAsked_ = false;
  bool datesAsked_ = false;
  std::optional<std::string> status_;
  /// The message whose answer or addition is in flight.
  std::optional<std::int64_t> busy_;
  bool actionsEnabled_ = true;
  std::uint64_t invitationLoad_ = 0;
  std::uint64_t datesLoad_ = 0;
  std::unique_ptr<Watch> watch_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar
