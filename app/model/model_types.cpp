/*
 * Converts the model's enums to and from their stored names, builds and compares event drafts, and
 * supplies error texts, line splitting and a hash. Parsing accepts exact names and returns nothing
 * otherwise, while writing always yields a name. A draft made from an event keeps the original
 * repetition and start beside the editable ones, so later edits can be told from what was there.
 */
#include "app/model/model_types.hpp"

#include <algorithm>
#include <functional>

#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::CalendarStore;

std::string_view rawValue(CalendarMode mode) {
  switch (mode) {
    case CalendarMode::day:
      return "day";
    case CalendarMode::week:
      return "week";
    case CalendarMode::month:
      return "month";
  }
  // Reached only by a value outside the enumerators, for instance one cast from an integer.
  return "month";
}

std::optional<CalendarMode> calendarModeFromRaw(std::string_view text) {
  if (text == "day") return CalendarMode::day;
  if (text == "week") return CalendarMode::week;
  if (text == "month") return CalendarMode::month;
  return std::nullopt;
}

namespace {

// Serves both directions, so a new criterion needs an entry here: without one it would be written
// as "unread" and its own name would not be read back.
constexpr std::pair<ListFilterCriterion, std::string_view> criterionNames[] = {
    {ListFilterCriterion::unread, "unread"}, {ListFilterCriterion::flagged, "flagged"},
    {ListFilterCriterion::toMe, "toMe"},     {ListFilterCriterion::ccMe, "ccMe"},
    {ListFilterCriterion::vip, "vip"},       {ListFilterCriterion::attachments, "attachments"},
    {ListFilterCriterion::today, "today"},
};

}  // namespace

std::string_view rawValue(ListFilterCriterion criterion) {
  for (const auto& [value, name] : criterionNames) {
    if (value == criterion) return name;
  }
  return "unread";
}

std::optional<ListFilterCriterion> listFilterCriterionFromRaw(std::string_view text) {
  for (const auto& [value, name] : criterionNames) {
    if (name == text) return value;
  }
  return std::nullopt;
}

std::string_view EventDraft::rawValue(Kind kind) { return kind == Kind::event ? "event" : "reminder"; }

std::optional<EventDraft::Kind> EventDraft::kindFromRaw(std::string_view text) {
  if (text == "event") return Kind::event;
  if (text == "reminder") return Kind::reminder;
  return std::nullopt;
}

EventDraft EventDraft::newDraft(quenvale::Instant start, quenvale::Instant end, bool isAllDay,
                                std::vector<int> alerts) {
  EventDraft draft;
  draft.start = start;
  draft.end = end;
  draft.isAllDay = isAllDay;
  // Sets the optional even for an empty list, so "no alerts" stays distinct from an absent value.
  draft.alerts = std::move(alerts);
  return draft;
}

// Flattens the attendees into one editable text, so A and B become "A, B", and also keeps them as
// addresses without names in `existingAttendees`. The URL fills the notes only when the event has
// none.
EventDraft EventDraft::fromEvent(const CalendarStore::Event& event) {
  EventDraft draft;
  draft.title = event.title.get();
  draft.start = event.start;
  draft.end = event.end;
  draft.isAllDay = event.isAllDay;
  draft.alerts = event.alerts;
  draft.location = event.location.get().value_or("");
  const auto& emails = event.attendeeEmails.get();
  for (std::size_t i = 0; i < emails.size(); ++i) {
    if (i) draft.invitees += ", ";
    draft.invitees += emails[i];
    draft.existingAttendees.emplace_back(std::nullopt, emails[i]);
  }
  draft.calendarId = event.calendarId;
  if (event.notes.get()) {
    draft.notes = *event.notes.get();
  } else if (event.url.get()) {
    draft.notes = *event.url.get();
  }
  draft.editingId = event.id;
  draft.repeats = event.repeats.value_or(CalendarStore::Repeat::never);
  draft.originalRepeats = draft.repeats;
  draft.repeatRule = event.repeatRule;
  // A separate copy: editing `start` later does not lose which occurrence the draft came from.
  draft.occurrenceStart = event.start;
  return draft;
}

// Narrower than `==`, which also compares fields such as `editingId`. Invitees are compared as
// text, so a changed space or order counts as an edit.
bool EventDraft::sameContent(const EventDraft& other) const {
  return title == other.title && start == other.start && end == other.end && isAllDay == other.isAllDay &&
         location == other.location && invitees == other.invitees && calendarId == other.calendarId &&
         notes == other.notes && repeats == other.repeats && alerts == other.alerts;
}

InvitationSenderError::InvitationSenderError()
    : std::runtime_error(quenvale::localized(
          "Pelwyn can’t tell which account this calendar belongs to, so it didn’t send the invitations. Choose a "
          "default From account in Settings › Composing, then press Send again.")) {}

// The base class is initialised before the member, so the message reads the parameter before it is
// moved from.
AccountAlreadyAdded::AccountAlreadyAdded(std::string email)
    : std::runtime_error(email +
                         quenvale::localized(" is already in Pelwyn. To show its calendars, use Add Calendar… in "
                                             "Settings › Accounts.")),
      email(std::move(email)) {}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Without a further line feed the piece runs to the end of the text, and `start` then passes
    // the size and ends the loop. "a\n\nb" gives "a" and "b": the empty middle piece has `end ==
    // start`. A carriage return stays in its piece.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace kestovar

std::size_t std::hash<kestovar::OriginalAttachments>::operator()(
    const kestovar::OriginalAttachments& value) const noexcept {
  std::size_t seed = std::hash<std::int64_t>{}(value.messageId);
  // Each step depends on the seed so far, so order matters. The list sizes go in as well, marking
  // where one list ends and the next begins. The fields used are those `==` compares, which keeps
  // equal values at equal hashes.
  auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  mix(value.files.size());
  for (const auto& file : value.files) mix(std::filesystem::hash_value(file));
  mix(value.failed.size());
  for (auto id : value.failed) mix(std::hash<std::int64_t>{}(id));
  mix(value.failedNames.size());
  for (const auto& name : value.failedNames) mix(std::hash<std::string>{}(name));
  return seed;
}
