#pragma once
// The invitee list's rows: the people invited to an event (the organiser left out), each with
// the symbol, colour and words of their answer.

#include <optional>
#include <string>
#include <vector>

#include "core/icalendar/calendar_store.hpp"

namespace kestovar {

struct Invitee {
  std::optional<std::string> name;    ///< absent when none was given or it equals the address
  std::string address;                ///< as the event or the user gave it
  std::optional<std::string> status;  ///< iCalendar PARTSTAT; absent: gets the invitation on sending
  /// The row's identity: the address in lower case.
  std::string id() const;
  /// The name, else the address.
  const std::string& shownName() const { return name ? *name : address; }
  bool operator==(const Invitee&) const = default;
};

/// The rows of an event's invitees: attendees paired with their addresses by position (up to the
/// shorter list), the organiser left out, "NEEDS-ACTION" for an attendee without a status.
std::vector<Invitee> inviteesOf(const quenvale::CalendarStore::Event& event);

/// How an answer is shown; the status is compared exactly.
struct InviteeStatusLook {
  enum class Tint { secondary, green, red, orange };
  const char* icon;  ///< an icon-theme name
  Tint tint;
  std::string text;  ///< "Accepted", "No answer yet" ...
  bool operator==(const InviteeStatusLook&) const = default;
};
InviteeStatusLook inviteeStatusLook(const std::optional<std::string>& status);

/// The row's help tag: "address · status" with a name, else the status alone.
std::string inviteeHelp(const Invitee& invitee);
/// The remove button's accessible label: "Remove " and the name or address.
std::string inviteeRemoveLabel(const Invitee& invitee);

}  // namespace kestovar
