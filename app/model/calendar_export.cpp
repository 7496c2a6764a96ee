// Exporting one event as an iCalendar file for a new message. The file goes into a folder that
// only this user can enter, made afresh for the process, so that no other account on the machine
// can read the event or put a file of its own in its place.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "app/model/calendar_model.hpp"
#include "core/icalendar/calendar_object.hpp"
#include "core/support/crypto.hpp"

namespace kestovar {

using quenvale::Instant;

namespace {

// Writes `text` whole to a new file beside `path` and renames it over `path`.
bool writeAtomically(const std::filesystem::path& path, const std::string& text) {
  std::string pattern = (path.parent_path() / ".export-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool ok = written == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(pattern.c_str(), path.c_str()) != 0) {
    ::unlink(pattern.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> CalendarModel::exportEvent(const Event& event) {
  if (!exportFolder_) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelwyn-export-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::nullopt;  // mkdtemp makes it with mode 0700
    exportFolder_ = pattern;
  }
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
  const std::filesystem::path file = *exportFolder_ / (name + ".ics");
  if (!writeAtomically(file, text)) return std::nullopt;
  return file;
}

}  // namespace kestovar
