/*
 * Keeps one draft in step with what is typed and picked in the event popover, and works out what
 * is saved when it closes. A form starts in newItem or editing, which read the settings once; the
 * writers then change the draft directly. datesEdited links three of these parts: the date writers
 * set it, setTitle stops moving dates once it is set, and closing uses it to choose the saved
 * title. Invitee text passes from setTyping into listed, and updateInviteeText joins both into
 * draft.invitees, which the hint, the button title and pressDefault read. pressDefault has to run
 * before closing, because closing looks at the sendInvitations flag it writes.
 */
#include "app/window/calendar/event_form.hpp"

#include <algorithm>

#include "app/model/calendar/calendar_model.hpp"
#include "core/outgoing/outgoing_message.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"
#include "core/sync/localized_format.hpp"

namespace kestovar {

using quenvale::CalendarStore;
using quenvale::EmailAddress;
using quenvale::Instant;
using quenvale::localized;
using quenvale::localizedFormat;
using quenvale::OutgoingMessage;

namespace {

// The length in bytes of a blank (a tab or a Unicode space separator) at `at`, or 0.
std::size_t blankAt(std::string_view text, std::size_t at) {
  // The cast matters where plain char is signed: a byte such as 0xC2 would be negative there and
  // never equal the constant.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The caller must pass a position inside the text, since this byte is read unchecked. The longer
  // forms test the size first, so a sequence cut off at the end counts as no blank.
  if (text[at] == ' ' || text[at] == '\t') return 1;
  if (at + 1 < text.size() && byte(at) == 0xC2 && byte(at + 1) == 0xA0) return 2;  // no-break space
  if (at + 2 < text.size() && byte(at) == 0xE2 && byte(at + 1) == 0x80 &&
      ((byte(at + 2) >= 0x80 && byte(at + 2) <= 0x8A) || byte(at + 2) == 0xAF))
    return 3;  // en quad ... hair space, narrow no-break space
  if (at + 2 < text.size() && byte(at) == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) return 3;
  if (at + 2 < text.size() && byte(at) == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) return 3;
  if (at + 2 < text.size() && byte(at) == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) return 3;
  return 0;
}

// The one key form for comparing addresses: the organizer, the statuses and names maps and the
// duplicate test all go through it, so entries differing only in case are the same person.
std::string lowerAddress(std::string_view address) { return quenvale::unicode::lowercased(address); }

// The pieces of the address field at commas and semicolons, each trimmed of blanks.
std::vector<std::string> typedPieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',' || text[i] == ';') {
      pieces.push_back(trimmedBlanks(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return pieces;
}

// Display names lose the characters that would split or delimit an entry once the names are joined
// into one address text: "Lee, Ann" becomes "Lee Ann".
std::string stripDelimiters(std::string_view text) {
  std::string out;
  for (char c : text)
    if (std::string_view(",;\"<>").find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

}  // namespace

std::string trimmedBlanks(std::string_view text) {
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t n = blankAt(text, from);
    if (n == 0) break;
    from += n;
  }
  std::size_t to = text.size();
  while (to > from) {
    std::size_t n = 0;
    for (std::size_t width : {1, 2, 3}) {
      // A blank may take one to three bytes, so each width is tried backwards, and it counts only
      // if the blank starting there is exactly that wide and so ends at `to`. This keeps the cut
      // from landing inside a character.
      if (to >= from + width && blankAt(text, to - width) == width) {
        n = width;
        break;
      }
    }
    if (n == 0) break;
    to -= n;
  }
  return std::string(text.substr(from, to - from));
}

// Squeezes the text, takes off an am/pm suffix, splits hour from minute and checks the ranges
// last. "2:30 PM" becomes "2:30pm", then "2:30" with afternoon set, then 14 and 30.
std::optional<std::pair<int, int>> parseTimeOfDay(std::string_view text) {
  // Letters and digits only: spaces of any kind, as the formatter writes them, are dropped.
  std::string compact;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == ':' || c == '.') {
      compact.push_back(c);
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      // Setting bit 0x20 lowers an ASCII letter, so the suffix test needs one case only.
      compact.push_back(static_cast<char>(c | 0x20));
    } else if (static_cast<unsigned char>(c) < 0x80 && c != ' ' && c != '\t') {
      // Other ASCII punctuation rejects the text, while bytes from 0x80 up are skipped, which
      // drops a narrow no-break space before "PM".
      return std::nullopt;
    }
  }
  std::optional<bool> afternoon;
  for (const auto& [suffix, pm] :
       {std::pair<std::string_view, bool>{"pm", true}, {"am", false}, {"p", true}, {"a", false}}) {
    if (compact.ends_with(suffix)) {
      afternoon = pm;
      compact.resize(compact.size() - suffix.size());
      break;
    }
  }
  int hour = 0, minute = 0;
  const auto separator = compact.find_first_of(":.");
  std::string_view hours = compact, minutes;
  if (separator != std::string::npos) {
    hours = std::string_view(compact).substr(0, separator);
    minutes = std::string_view(compact).substr(separator + 1);
  } else if (compact.size() == 3 || compact.size() == 4) {
    hours = std::string_view(compact).substr(0, compact.size() - 2);
    minutes = std::string_view(compact).substr(compact.size() - 2);
  }
  auto number = [](std::string_view digits, int& out) {
    // The limit of two digits also rules out overflow, and it turns away a second separator:
    // "9:30:15" leaves "30:15" as the minutes.
    if (digits.empty() || digits.size() > 2) return false;
    out = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  };
  if (!number(hours, hour)) return std::nullopt;
  // Missing minutes mean the full hour, but minutes that are given need two digits, so "9:5" is no
  // time.
  if (!minutes.empty() && (!number(minutes, minute) || minutes.size() != 2)) return std::nullopt;
  if (afternoon) {
    if (hour < 1 || hour > 12) return std::nullopt;
    // The remainder turns 12 into 0 before the afternoon is added: 12 am is 0, 12 pm is 12 and 2
    // pm is 14.
    hour = hour % 12 + (*afternoon ? 12 : 0);
  }
  if (hour > 23 || minute > 59) return std::nullopt;
  return std::pair(hour, minute);
}

EventForm EventForm::newItem(Instant start, std::optional<Instant> end, bool allDay, const Settings& settings) {
  EventForm form;
  form.eventLength = calendarEventLength(settings);
  form.defaultAlert = calendarDefaultAlertSetting(settings);
  // The setting is in minutes and the duration in seconds, hence the factor 60.
  const Instant until = end ? *end : allDay ? start : start + std::chrono::duration<double>(form.eventLength * 60.0);
  std::vector<int> alerts;
  if (form.defaultAlert) alerts.push_back(*form.defaultAlert);
  form.draft = EventDraft::newDraft(start, until, allDay, std::move(alerts));
  // With only a start given, the dates stay open to a date phrase in the title; a given end fixes
  // them.
  form.datesEdited = end.has_value();
  return form;
}

EventForm EventForm::editing(const CalendarStore::Event& event, const Settings& settings) {
  EventForm form;
  form.eventLength = calendarEventLength(settings);
  form.defaultAlert = calendarDefaultAlertSetting(settings);
  form.draft = EventDraft::fromEvent(event);
  // The copy is taken before anything can change the draft, as closing compares the two to find
  // out whether there is something to save.
  form.original = form.draft;
  form.datesEdited = true;
  form.listed = form.draft.existingAttendees;
  if (const auto& organizer = event.organizerEmail.get()) form.organizer = lowerAddress(*organizer);
  const auto& names = event.attendees.get();
  const auto& addresses = event.attendeeEmails.get();
  const auto& statuses = event.attendeeStatuses.get();
  // Names and addresses are matched by position, and the loop stops at the shorter list.
  for (std::size_t i = 0; i < names.size() && i < addresses.size(); ++i) {
    const std::string key = lowerAddress(addresses[i]);
    auto status = statuses.find(key);
    form.statuses[key] = status != statuses.end() ? status->second : std::string("NEEDS-ACTION");
    // A name that merely repeats the address is not kept, so the row has no name rather than the
    // address twice.
    if (names[i] != addresses[i]) form.names[key] = names[i];
  }
  return form;
}

// MARK: Dates

void EventForm::writeStart(Instant date) {
  // The length is measured before the start is overwritten. 10:00 to 11:00 moved to 14:00 ends at
  // 15:00; a zero or negative length puts the end on the new start.
  const auto length = draft.end - draft.start;
  draft.start = date;
  draft.end = length.count() > 0 ? date + length : date;
  datesEdited = true;
}

void EventForm::writeNewEventStart(Instant date) {
  draft.start = date;
  // Replaces whatever end was set before: with a length of 30, a start at 14:00 ends at 14:30.
  draft.end = date + std::chrono::duration<double>(eventLength * 60.0);
  datesEdited = true;
}

void EventForm::writeStartTime(Instant date) {
  if (draft.editingId)
    writeStart(date);
  else
    writeNewEventStart(date);
}

void EventForm::writeEnd(Instant date) {
  draft.end = date;
  datesEdited = true;
}

bool EventForm::writeDay(Instant day, const quenvale::Calendar& calendar) {
  // Hour and minute come from the current start and the seconds become zero. The move goes through
  // writeStart, so a new event keeps its present length here too, and a failed move leaves the
  // draft and datesEdited as they were.
  const auto fields = calendar.fields(draft.start);
  const auto moved = calendar.settingTime(calendar.startOfDay(day), fields.hour, fields.minute, 0);
  if (!moved) return false;
  writeStart(*moved);
  return true;
}

void EventForm::chooseDay(Instant day, const quenvale::Calendar& calendar) {
  writeDay(day, calendar);
  // The chooser closes even if writeDay fails; the draft then keeps its old dates.
  choosingDay = false;
}

// MARK: Title

void EventForm::setTitle(std::string title, Instant now, const quenvale::Calendar& calendar) {
  draft.title = std::move(title);
  // The dates set below do not raise datesEdited, so each further change of the title is read
  // again and can move them once more.
  if (datesEdited) return;
  const auto typed = CalendarModel::parseEventText(draft.title, now, calendar);
  if (!typed) return;
  std::chrono::duration<double> length(0);
  if (typed->duration) {
    length = std::chrono::duration<double>(*typed->duration);
  } else {
    // Without a length in the phrase the current one is kept but raised to 3600 seconds: 30
    // minutes become an hour, 90 minutes stay.
    length = std::max(draft.end - draft.start, std::chrono::duration<double>(3600.0));
  }
  draft.start = typed->date;
  draft.end = typed->date + length;
}

// MARK: Invitees

std::optional<std::string> EventForm::invalidInvitee() const {
  if (draft.kind == EventDraft::Kind::reminder) return std::nullopt;
  // The last, unfinished piece is checked as well, so a half-typed entry already disables the
  // default button and blocks closing by a click elsewhere.
  for (const auto& piece : typedPieces(typing)) {
    if (piece.empty()) continue;
    if (OutgoingMessage::addresses(piece).empty()) return piece;
  }
  return std::nullopt;
}

std::vector<Invitee> EventForm::inviteeRows() const {
  std::vector<Invitee> rows;
  for (const auto& entry : listed) {
    const std::string key = lowerAddress(entry.address);
    // The organizer stays in listed, and so in the saved invitees, but gets no row that could be
    // removed.
    if (organizer && key == *organizer) continue;
    Invitee row;
    if (entry.name && !entry.name->empty()) {
      row.name = entry.name;
    } else if (auto name = names.find(key); name != names.end()) {
      // The entry's own name wins, then the one the event held for this address. An address the
      // event did not have is in neither map, so its row keeps the default status.
      row.name = name->second;
    }
    row.address = entry.address;
    if (auto status = statuses.find(key); status != statuses.end()) row.status = status->second;
    rows.push_back(std::move(row));
  }
  return rows;
}

void EventForm::removeInvitee(const Invitee& invitee) {
  const std::string key = lowerAddress(invitee.address);
  // Removal goes by address, whatever name the row shows. The statuses and names maps are left
  // alone, so the same address typed again gets its earlier answer back.
  std::erase_if(listed, [&](const EmailAddress& entry) { return lowerAddress(entry.address) == key; });
  updateInviteeText();
}

bool EventForm::commitTyped() {
  if (trimmedBlanks(typing).empty()) return false;
  // The added comma ends the last entry, so setTyping treats it like one finished by hand. True
  // means that the field held text, even when an entry without a readable address stays in it.
  setTyping(typing + ",");
  return true;
}

void EventForm::setTyping(std::string text) {
  // Taking entries may leave other text in the field, which is read once more; the same pieces
  // left over give the same text, so this ends.
  for (int round = 0; round < 4; ++round) {
    typing = std::move(text);
    const auto pieces = typedPieces(typing);
    // A single piece is still being typed and stays as it is, including a trailing space before
    // the next word of a name.
    if (pieces.size() < 2) break;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      if (pieces[i].empty()) continue;
      const auto read = OutgoingMessage::addresses(pieces[i]);
      if (read.empty()) {
        kept.push_back(pieces[i]);
        continue;
      }
      const std::string key = lowerAddress(read.front().address);
      const bool known = std::any_of(listed.begin(), listed.end(),
                                     [&](const EmailAddress& entry) { return lowerAddress(entry.address) == key; });
      // One address is taken from each piece. A duplicate is not listed again, but its text leaves
      // the field too.
      if (!known) listed.push_back(read.front());
    }
    std::string next;
    for (const auto& piece : kept) next += piece + ", ";
    next += pieces.back();
    // Entries that could not be read are written back with ", " after them. "foo," first becomes
    // "foo, ", and the next round yields the same text and stops.
    if (next == typing) break;
    text = std::move(next);
    updateInviteeText();
  }
  updateInviteeText();
}

void EventForm::updateInviteeText() {
  // If the organizer is the only one listed, the list is left out, so that entry alone does not
  // make the event one with invitees to notify.
  const bool someoneElse = std::any_of(listed.begin(), listed.end(), [&](const EmailAddress& entry) {
    return !organizer || lowerAddress(entry.address) != *organizer;
  });
  std::vector<std::string> parts;
  if (someoneElse) {
    for (const auto& entry : listed) {
      std::string name = entry.name ? trimmedBlanks(stripDelimiters(*entry.name)) : std::string();
      // Quotes around the whole name are dropped. The size test keeps a lone quote, which is both
      // first and last character, from being cut.
      if (name.size() > 2 && name.front() == '\'' && name.back() == '\'')
        name = trimmedBlanks(std::string_view(name).substr(1, name.size() - 2));
      parts.push_back(name.empty() ? entry.address : name + " <" + entry.address + ">");
    }
  }
  // Text not yet taken is part of the draft as well, so an address typed without a closing comma
  // still counts for the button and the save.
  parts.push_back(trimmedBlanks(typing));
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += ", ";
    joined += part;
  }
  draft.invitees = std::move(joined);
}

// MARK: Bottom row and closing

namespace {

// The hint, the button title and pressDefault share this test, so the button reads "Send" exactly
// when pressing it sets the invitation flag.
bool hasReadableInvitee(const EventDraft& draft) {
  return draft.kind == EventDraft::Kind::event && !OutgoingMessage::addresses(draft.invitees).empty();
}

}  // namespace

EventForm::Hint EventForm::hint() const {
  // An unreadable entry comes first, even when other invitees are fine, because it is what
  // disables the button.
  if (auto entry = invalidInvitee())
    return {Hint::Kind::error, localizedFormat("\u201C%1$s\u201D isn\u2019t an email address.", {*entry})};
  if (hasReadableInvitee(draft))
    return {Hint::Kind::info, localized(draft.editingId ? "Invitees get the change." : "Invitees get an invitation.")};
  return {};
}

std::string EventForm::defaultButtonTitle() const {
  if (hasReadableInvitee(draft)) return localized("Send");
  return localized(draft.editingId ? "Done" : "Add");
}

bool EventForm::defaultButtonEnabled() const { return !trimmedBlanks(draft.title).empty() && !invalidInvitee(); }

void EventForm::pressDefault() { draft.sendInvitations = hasReadableInvitee(draft); }

bool EventForm::submitTitle() const { return !invalidInvitee(); }

EventForm::Closing EventForm::closing(Instant now, const quenvale::Calendar& calendar) const {
  Closing result;
  if (cancelled) return result;
  const std::string title = trimmedBlanks(draft.title);
  // The warning quotes the title, so a blank title gives none.
  if (auto entry = invalidInvitee(); entry && !title.empty()) {
    result.notice = Notice::make(
        Notice::Kind::warning, localizedFormat("\u201C%1$s\u201D wasn\u2019t invited", {*entry}),
        localizedFormat("It isn\u2019t an email address. \u201C%1$s\u201D was saved without it; open the event to "
                        "add the right address.",
                        {title}));
  }
  // An unchanged event is not saved unless invitations are to go out; a warning made above is
  // still returned. A new item has no original and always goes on to the save.
  if (original && !draft.sendInvitations && draft.sameContent(*original)) return result;
  EventDraft final = draft;
  if (!datesEdited) {
    // The title without its date phrase is used only where that phrase could set the dates. Once
    // they are set by hand, the words stay as typed, as they do when nothing but the phrase would
    // be left.
    if (auto typed = CalendarModel::parseEventText(draft.title, now, calendar); typed && !typed->title.empty())
      final.title = typed->title;
  }
  result.save = std::move(final);
  return result;
}

// MARK: Repeat and alerts

std::string EventForm::repeatSummary() const {
  switch (draft.repeats) {
    case CalendarStore::Repeat::daily:
      return localized("Repeats every day");
    case CalendarStore::Repeat::weekly:
      return localized("Repeats every week");
    case CalendarStore::Repeat::monthly:
      return localized("Repeats every month");
    case CalendarStore::Repeat::yearly:
      return localized("Repeats every year");
    case CalendarStore::Repeat::never:
      break;
  }
  // The row for an event that does not repeat offers to add a repeat instead of naming the state.
  return localized("Add Repeat");
}

std::string EventForm::repeatChoiceTitle(CalendarStore::Repeat repeat) {
  switch (repeat) {
    case CalendarStore::Repeat::daily:
      return localized("Every Day");
    case CalendarStore::Repeat::weekly:
      return localized("Every Week");
    case CalendarStore::Repeat::monthly:
      return localized("Every Month");
    case CalendarStore::Repeat::yearly:
      return localized("Every Year");
    case CalendarStore::Repeat::never:
      break;
  }
  return localized("Never");
}

std::string EventForm::alertLabel(int minutes) {
  switch (minutes) {
    case 0:
      return localized("Alert at start");
    case 60:
      return localized("Alert 1 hour before start");
    case 120:
      return localized("Alert 2 hours before start");
    case 1440:
      return localized("Alert 1 day before");
    case 2880:
      return localized("Alert 2 days before");
    case 10080:
      return localized("Alert 1 week before");
    default:
      // Takes any other count, including the menu's 5, 10, 15 and 30: 45 reads "Alert 45 minutes
      // before start".
      return localizedFormat("Alert %1$s minutes before start", {std::to_string(minutes)});
  }
}

std::vector<NumberChoice> EventForm::alertChoices() {
  std::vector<NumberChoice> choices{{localized("At time of event"), 0}};
  // A value added to this menu also needs a case in alertLabel if it should not be shown in
  // minutes.
  for (int minutes : {5, 10, 15, 30})
    choices.push_back({localizedFormat("%1$s minutes before", {std::to_string(minutes)}), minutes});
  choices.push_back({localized("1 hour before"), 60});
  choices.push_back({localized("2 hours before"), 120});
  choices.push_back({localized("1 day before"), 1440});
  choices.push_back({localized("2 days before"), 2880});
  choices.push_back({localized("1 week before"), 10080});
  return choices;
}

void EventForm::setAlerts(int minutes) { draft.alerts = std::vector<int>{minutes}; }

// Stores a list that is present but empty, which is not the same as a draft without a list.
void EventForm::clearAlerts() { draft.alerts = std::vector<int>{}; }

void EventForm::addAlert(int minutes) {
  std::vector<int> alerts = draft.alerts.value_or(std::vector<int>{});
  if (std::find(alerts.begin(), alerts.end(), minutes) != alerts.end()) return;
  alerts.push_back(minutes);
  // The longest lead time comes first: adding 60 to 1440 and 10 gives 1440, 60, 10. Positions can
  // shift, so an index for replaceAlert or removeAlert must come from the current list.
  std::stable_sort(alerts.begin(), alerts.end(), std::greater<int>());
  draft.alerts = std::move(alerts);
}

void EventForm::replaceAlert(std::size_t index, int minutes) {
  // The new value stays in its place without sorting. A missing list or an index past the end
  // changes nothing.
  if (draft.alerts && index < draft.alerts->size()) (*draft.alerts)[index] = minutes;
}

void EventForm::removeAlert(std::size_t index) {
  if (draft.alerts && index < draft.alerts->size())
    draft.alerts->erase(draft.alerts->begin() + static_cast<std::ptrdiff_t>(index));
}

bool EventForm::showsDefaultMarker() const {
  return defaultAlert && draft.alerts && *draft.alerts == std::vector<int>{*defaultAlert};
}

std::string EventForm::addAlertTitle() const {
  return localized(draft.alerts && !draft.alerts->empty() ? "Add Another Alert" : "Add Alert");
}

std::string EventForm::dayButtonLabel(Instant date, CalendarText& text) {
  return text.time(date, DateStyle::abbreviated, TimeStyle::omitted);
}

std::string EventForm::dayButtonAccessibleLabel(Instant date, CalendarText& text) {
  return localizedFormat("Day, %1$s", {text.time(date, DateStyle::complete, TimeStyle::omitted)});
}

}  // namespace kestovar
