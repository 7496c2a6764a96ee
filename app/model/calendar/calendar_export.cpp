// Exporting one event as an iCalendar file for a new message. The file goes into this user's own
// temporary folder and is written without following links, so that no other account on the
// machine can read the event or have us write through a file of its own.

#include "app/model/calendar/calendar_model.hpp"
#include "core/icalendar/calendar_object.hpp"
#include "core/sample/private_files.hpp"
#include "core/support/crypto.hpp"

namespace kestovar {

using quenvale::Instant;

std::optional<std::filesystem::path> CalendarModel::exportEvent(const Event& event) {
  // An occurrence of a series sent on its own is a copy: under the series' UID it would stand
  // for the whole series in the recipient's calendar.
  const std::string uid = event.isRecurring || !event.externalId ? quenvale::randomUUIDString() : *event.externalId;
  const std::string text = quenvale::CalendarObject::ics(
      uid, event.title, event.start, event.end, event.isAllDay, event.location.get(), event.notes.get(),
      event.url.get(), std::nullopt, std::nullopt, CalendarStore::Repeat::never, std::nullopt, {}, {}, 0, false,
      std::nullopt, services_.userCalendar.timeZone, Instant(model().clock().now()));
  std::string name = event.title;
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  const auto first = name.find_first_not_of(" \t");
  name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(" \t") - first + 1);
  if (name.empty() || name == "." || name == "..") name = "Event";
  try {
    return quenvale::PrivateFiles::write(quenvale::PrivateFiles::temporaryFolder(), name + ".ics", text);
  } catch (const quenvale::PrivateFileError&) {
    return std::nullopt;
  }
}

}  // namespace kestovar
