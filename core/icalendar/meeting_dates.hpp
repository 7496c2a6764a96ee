#pragma once
// Proposed meeting dates in ordinary message text ("can we meet on Tuesday at 3pm?"), so that the
// message view can suggest one. A chain of cheap filters around a small date detector: bulk mail
// is skipped, the quoted part of a reply cut off, only dates in the coming year count, a date
// without a time must have been written with a colon, the sentence must name a kind of meeting,
// and notices of opening or service hours are rejected. At most two dates come back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/icalendar/time_zone.hpp"
#include "core/model/message.hpp"

namespace quenvale {

struct MeetingDates {
  /// The dates the message proposes, in text order; empty for bulk mail.
  static std::vector<Instant> find(const Message& message, Instant now, const Calendar& calendar);
  /// The same search on a plain text.
  static std::vector<Instant> find(std::string_view text, Instant now, const Calendar& calendar);

  /// Newsletters and mailing-list messages with a usable List-Unsubscribe header.
  static bool isBulk(const Message& message);
  /// The text without quoted lines and without everything from a reply header on, cut to its
  /// first 4000 characters.
  static std::string replyCut(std::string_view text);
  /// The lower-cased sentence around a match (byte offsets), with the line before it when that
  /// line names the meeting.
  static std::string context(std::string_view text, std::size_t begin, std::size_t end);
  /// Opening hours, office hours, "Monday to Friday" service notices.
  static bool isHoursNotice(std::string_view context);

  static const std::vector<std::string>& meetingCues();

  /// One date or time expression found in a text.
  struct Detection {
    std::size_t begin = 0;  ///< byte offsets of the matched text
    std::size_t end = 0;
    std::optional<Instant> date;  ///< a day named without a time is at 12:00
    double duration = 0;          ///< positive only for a span ("from 3 to 4 pm")
  };
  /// The date detector: English day names, "today", "tomorrow", day-and-month dates, ISO dates
  /// and times ("3pm", "15:00", "3-4 pm"), resolved against `now` in the calendar's zone. Text
  /// that is not valid UTF-8 gives nothing (`find` repairs it first).
  static std::vector<Detection> detect(std::string_view text, Instant now, const Calendar& calendar);
};

}  // namespace quenvale
