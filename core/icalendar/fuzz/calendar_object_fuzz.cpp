// Fuzz target: calendar objects read from hostile text, expanded over a year, and the readers
// and editors of stored text run on them.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/icalendar/calendar_object.hpp"

// Runs one input through two separate readers, CalendarObject and Invitation, and through the
// edits that depend on each, then through two functions that take the raw text whether or not it
// parsed. Results are discarded, so a run reports only crashes, sanitizer findings and exceptions
// that escape.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenvale;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const Calendar calendar{*TimeZone::named("Europe/Berlin"), 2};
  const Instant from = instantFromSeconds(1735689600);  // 2025-01-01
  const Instant to = instantFromSeconds(1767225600);    // 2026-01-01
  if (auto object = CalendarObject::parse(text, calendar)) {
    for (const auto& occurrence : object->occurrences(from, to, calendar)) (void)occurrence;
    const auto& first = *object->components.front();
    // EditError is an accepted refusal; any other exception ends the run. If the removal throws,
    // the update below is skipped for that input.
    try {
      (void)CalendarObject::removingOccurrences(text, first.start, false, from, calendar);
      // Moves the event by 86,400 s at both ends, which keeps its length.
      CalendarStore::NewEvent edit(first.summary, first.start + std::chrono::duration<double>(86400),
                                   first.end + std::chrono::duration<double>(86400), first.isAllDay, first.location,
                                   first.notes, first.url, std::nullopt, 10, std::nullopt,
                                   CalendarStore::Repeat::weekly);
      edit.keepsRecurrence = true;
      // Names the occurrence by its start before the move, not by the new start.
      edit.occurrenceStart = first.start;
      (void)CalendarObject::updating(text, edit, 1, false, from, calendar);
    } catch (const CalendarObject::EditError&) {
    }
  }
  if (auto invitation = Invitation::parse(text, calendar)) {
    (void)invitation->attendee({"me@example.com"});
    (void)invitation->reply(Invitation::Response::accepted, EmailAddress(std::string("Me, Myself"), "me@example.com"),
                            from);
    (void)Invitation::message(text, Invitation::Method::cancel, std::nullopt, std::nullopt,
                              Invitation::CancelKind::occurrence(invitation->start, true), from, calendar);
  }
  (void)CalendarObject::settingAnswer(text, "ACCEPTED", {"me@example.com"});
  (void)CalendarObject::startStyle(text, calendar);
  return 0;
}
