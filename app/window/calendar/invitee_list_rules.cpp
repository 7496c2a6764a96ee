/*
 * Derives the invitee rows from a stored event and chooses how each answer looks and reads.
 * inviteesOf fills in a status for each row, while a row without one stands for a person not yet
 * invited; inviteeStatusLook tells the two apart, and inviteeHelp reuses its words.
 */
#include "app/window/calendar/invitee_list_rules.hpp"

#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"
#include "core/sync/localized_format.hpp"

namespace kestovar {

using quenvale::localized;

std::string Invitee::id() const { return quenvale::unicode::lowercased(address); }

std::vector<Invitee> inviteesOf(const quenvale::CalendarStore::Event& event) {
  const auto& names = event.attendees.get();
  const auto& addresses = event.attendeeEmails.get();
  const auto& statuses = event.attendeeStatuses.get();
  const std::optional<std::string> organizer =
      event.organizerEmail.get() ? std::optional(quenvale::unicode::lowercased(*event.organizerEmail.get()))
                                 : std::nullopt;
  std::vector<Invitee> rows;
  for (std::size_t i = 0; i < names.size() && i < addresses.size(); ++i) {
    const std::string key = quenvale::unicode::lowercased(addresses[i]);
    // Both sides are in lower case, so a difference in capitals doesn't let the organiser into the
    // list.
    if (organizer && key == *organizer) continue;
    Invitee row;
    if (names[i] != addresses[i]) row.name = names[i];
    row.address = addresses[i];
    auto status = statuses.find(key);
    // The lookup uses the lower-case address, so it finds only statuses stored under lower-case
    // keys.
    row.status = status != statuses.end() ? status->second : std::string("NEEDS-ACTION");
    rows.push_back(std::move(row));
  }
  return rows;
}

InviteeStatusLook inviteeStatusLook(const std::optional<std::string>& status) {
  using Tint = InviteeStatusLook::Tint;
  if (!status) return {"avatar-default-symbolic", Tint::secondary, localized("Gets an invitation when you send")};
  if (*status == "ACCEPTED") return {"emblem-ok-symbolic", Tint::green, localized("Accepted")};
  if (*status == "DECLINED") return {"window-close-symbolic", Tint::red, localized("Declined")};
  if (*status == "TENTATIVE") return {"dialog-question-symbolic", Tint::orange, localized("Maybe")};
  // Takes NEEDS-ACTION and any value not matched above, including "accepted" in lower case.
  return {"dialog-question-symbolic", Tint::secondary, localized("No answer yet")};
}

std::string inviteeHelp(const Invitee& invitee) {
  const std::string status = inviteeStatusLook(invitee.status).text;
  // Without a name the row already shows the address, so the help leaves it out.
  if (!invitee.name) return status;
  return invitee.address + " \u00B7 " + status;
}

std::string inviteeRemoveLabel(const Invitee& invitee) {
  return quenvale::localizedFormat("Remove %1$s", {invitee.shownName()});
}

}  // namespace kestovar
