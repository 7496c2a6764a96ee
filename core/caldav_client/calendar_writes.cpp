// The calendar service's writes: adding, changing, moving, answering and deleting events. Every
// write goes to the server first, with the stored entity tag as precondition, and then to the row.
//
// GCC 12 mishandles temporaries with destructors inside co_await and co_return expressions, so the
// coroutines here give their blocking work and their results names first.

#include <asio/dispatch.hpp>

#include <algorithm>

#include "core/caldav_client/calendar_service.hpp"
#include "core/caldav_client/calendar_service_detail.hpp"
#include "core/caldav_client/dav_url.hpp"
#include "core/store/migrations.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

using WriteError = CalDAVService::WriteError;

// The UID also becomes the resource name when create and addObject append ".ics" to it, so one
// spelling in lower case serves both.
std::string newUID() { return unicode::lowercased(randomUUIDString()); }

Instant now() {
  return instantFromSeconds(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Folds the ASCII letters and leaves other bytes alone, so the result doesn't depend on the locale
// and UTF-8 sequences stay whole. Both sides of an address comparison have to pass through here:
// the sets of addresses are searched with the folded form, and an entry in capitals would not be
// found.
std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// Rethrows the stored exception to find its type, since an exception_ptr can't be inspected
// directly. It must hold an exception. Each of the three clients has its own error type, and
// status 412 counts only when the error's kind says that the status came from an HTTP or API
// answer. deleteEvent uses this to tell a changed event from other failures.
bool isPreconditionFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CalDAVError& error) {
    return error.kind() == CalDAVError::Kind::http && error.status() == 412;
  } catch (const GoogleCalendarClient::GoogleError& error) {
    return error.kind() == GoogleCalendarClient::GoogleError::Kind::api && error.status() == 412;
  } catch (const MicrosoftCalendarClient::MicrosoftError& error) {
    return error.kind() == MicrosoftCalendarClient::MicrosoftError::Kind::api && error.status() == 412;
  } catch (...) {
    return false;
  }
}

// The organizer of a meeting without one is the account's own address.
void applyDefaultOrganizer(CalendarStore::NewEvent& event, const Account& account) {
  // An event without attendees gets no organizer, so a private appointment isn't turned into a
  // meeting. An organizer that the caller set is kept.
  if (event.attendees.empty() || event.organizer) return;
  event.organizer =
      EmailAddress(account.fullName.empty() ? std::nullopt : std::optional(account.fullName), account.email);
}

// The attendees of the master that are not the user, when the user organizes it.
std::vector<EmailAddress> attendeesToTell(const CalendarObject::Component* master,
                                          const std::set<std::string>& addresses) {
  std::vector<EmailAddress> attendees;
  if (!master || !master->organizerEmail || !addresses.contains(lower(*master->organizerEmail))) return attendees;
  for (const auto& email : master->attendeeEmails) {
    if (!addresses.contains(lower(email))) attendees.emplace_back(email);
  }
  return attendees;
}

// The lines of a text, each property with its folded continuation lines (RFC 5545 3.1).
std::vector<std::string> propertyLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a line break ends at the end of the text. The position then becomes size
    // + 1, which ends the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    // Both CRLF and bare LF endings are taken. joinedLines writes CRLF after every entry, so a
    // text that passes through both functions comes out with CRLF and without its empty lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    // A continuation is added to its property with the fold still in it. "SUMMARY:Team" followed
    // by " lunch" becomes one entry holding "SUMMARY:Team\r\n lunch". Dropping or copying the
    // entry therefore takes the whole property, and writing it back needs no new folding.
    if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      lines.back() += "\r\n" + line;
    } else if (!line.empty()) {
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

// The name ends at the first ";" or ":", whichever comes first, so "dtstart;VALUE=DATE:..." gives
// "DTSTART". A line with neither is returned whole. Upper case lets callers compare with fixed
// names, as iCalendar names ignore case.
std::string propertyName(std::string_view line) {
  const auto end = line.find_first_of(";:");
  return unicode::uppercased(line.substr(0, end == std::string_view::npos ? line.size() : end));
}

// The changed occurrence of a series: the master's properties and its nested components, without
// its repetition and times, with the occurrence's own.
std::vector<std::string> occurrenceBlock(const std::vector<std::string>& master, Instant recurrenceId, Instant start,
                                         Instant end, std::int64_t sequence, Instant stamp,
                                         const std::optional<CalDAVService::OccurrenceText>& texts) {
  // These properties are either written anew at the head of the block or belong to the series as a
  // whole. Copying them too would give the occurrence two starts, or a repetition of its own.
  static const std::set<std::string> replaced = {"DTSTART", "DTEND",  "DURATION", "RRULE",   "RDATE",
                                                 "EXDATE",  "EXRULE", "SEQUENCE", "DTSTAMP", "RECURRENCE-ID"};
  static const std::set<std::string> described = {"SUMMARY", "LOCATION", "DESCRIPTION"};
  // All times of the block are written in UTC, so it needs no time zone definition from the rest
  // of the text.
  const auto utc = CalendarObject::DateStyle::utcStyle();
  std::vector<std::string> block{"BEGIN:VEVENT",
                                 CalendarObject::dateProperty("RECURRENCE-ID", recurrenceId, "", utc),
                                 CalendarObject::dateProperty("DTSTART", start, "", utc),
                                 CalendarObject::dateProperty("DTEND", end, "", utc),
                                 "SEQUENCE:" + std::to_string(sequence),
                                 CalendarObject::dateProperty("DTSTAMP", stamp, "", utc)};
  if (texts) {
    // The title is written even when empty, while an empty location or note gets no line. Since
    // the master's three describing properties are skipped whenever texts is set, clearing the
    // location of one occurrence really removes it instead of bringing back the series' location.
    block.push_back("SUMMARY:" + CalendarObject::escapeText(texts->title));
    if (texts->location && !texts->location->empty())
      block.push_back("LOCATION:" + CalendarObject::escapeText(*texts->location));
    if (texts->notes && !texts->notes->empty())
      block.push_back("DESCRIPTION:" + CalendarObject::escapeText(*texts->notes));
  }
  // Depth counts the components nested in the event, such as alarms. The filters apply at depth 0
  // alone, so the DESCRIPTION or DURATION of an alarm is copied while the event's own is replaced.
  int depth = 0;
  // The first and last entries are the master's BEGIN:VEVENT and END:VEVENT, which the block
  // writes itself. The bound i + 1 < size also holds for an empty list, where size - 1 would wrap
  // around.
  for (std::size_t i = 1; i + 1 < master.size(); ++i) {
    const std::string name = propertyName(master[i]);
    // BEGIN raises the depth before the filters and END lowers it after them, so both border lines
    // of a nested component count as inside it and are copied with its content.
    if (name == "BEGIN") ++depth;
    if (depth == 0 && replaced.contains(name)) continue;
    if (depth == 0 && texts && described.contains(name)) continue;
    if (name == "END") --depth;
    block.push_back(master[i]);
  }
  block.push_back("END:VEVENT");
  return block;
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace

// MARK: Errors

CalDAVService::WriteError::WriteError(Kind kind) : std::runtime_error(englishText(kind)), kind_(kind) {}

// The English text serves twice: as what() of the exception, and as the key that userDescription
// hands to localized. Changing a sentence here therefore also changes the key its translation is
// looked up by.
const char* CalDAVService::WriteError::englishText(Kind kind) {
  switch (kind) {
    case Kind::readOnly:
      return "This calendar can't be changed.";
    case Kind::notFound:
      return "The event no longer exists.";
    case Kind::occurrenceNotFound:
      return "Pelwyn couldn\u2019t find this occurrence in the repeating event, so nothing was deleted.";
    case Kind::meetingCantMove:
      return "Pelwyn can only move a meeting with invitees to another calendar of the same account, so they "
             "aren\u2019t told it was cancelled. Nothing was changed.";
    case Kind::changedWhileMoving:
      return "The event changed on another device while it was being moved (someone may have been invited), so the "
             "original was kept and isn\u2019t cancelled. The copy is in its new place too: delete the one you "
             "don\u2019t want.";
  }
  return "";
}

std::string CalDAVService::WriteError::userDescription() const { return localized(englishText(kind_)); }

// MARK: Backend primitives

std::vector<CalDAVCalendar> CalendarConnection::calendars() const {
  // The connection passes each call to the one client it holds: Google first, then Microsoft, then
  // CalDAV. With none of them set, the call throws notFound instead of using an empty client. The
  // other four primitives choose in the same order, so a new kind of backend has to be added to
  // all five.
  if (google) return google->calendars();
  if (microsoft) return microsoft->calendars();
  if (!client) throw CalDAVService::WriteError(CalDAVService::WriteError::Kind::notFound);
  return client->calendars(home);
}

std::vector<CalDAVObject> CalendarConnection::objects(std::string_view calendarURL, Instant from, Instant to) const {
  if (google) return google->objects(calendarURL, from, to);
  if (microsoft) return microsoft->objects(calendarURL, from, to);
  if (!client) throw CalDAVService::WriteError(CalDAVService::WriteError::Kind::notFound);
  const auto date = [](Instant instant) {
    // The CalDAV client takes Date, so the time since the epoch is carried over and converted to
    // Date's own tick length.
    return Date{std::chrono::duration_cast<Date::duration>(instant.time_since_epoch())};
  };
  return client->objects(calendarURL, date(from), date(to));
}

CalDAVObject CalendarConnection::create(const CalendarStore::NewEvent& event, std::string_view calendarURL,
                                        const Calendar&) const {
  // The web services build the event themselves and return what they stored. For CalDAV the text
  // is made here and sent to a new resource.
  if (google) return google->create(event, calendarURL);
  if (microsoft) return microsoft->create(event, calendarURL);
  if (!client) throw CalDAVService::WriteError(CalDAVService::WriteError::Kind::notFound);
  const std::string uid = newUID();
  const std::string text = CalendarObject::ics(event, uid, 0);
  const auto url = davurl::appendingPathComponent(calendarURL, uid + ".ics");
  if (!url) throw CalDAVService::WriteError(CalDAVService::WriteError::Kind::notFound);
  // A new resource is sent without an entity tag and with the last argument true. Replacements in
  // this class and in the service pass the stored tag and false. The returned object holds the
  // text as it was sent, next to the tag from the answer.
  const auto etag = client->put(text, *url, std::nullopt, true);
  return {*url, etag, text};
}

CalDAVObject CalendarConnection::update(const CalendarStore::NewEvent& event, const CalDAVObject& stored,
                                        std::string_view calendarURL, const Calendar& calendar) const {
  if (google) return google->update(event, stored.href, calendarURL);
  if (microsoft) return microsoft->update(event, stored.href, calendarURL);
  if (!client) throw CalDAVService::WriteError(CalDAVService::WriteError::Kind::notFound);
  const auto object = CalendarObject::parse(stored.ics, calendar);
  const auto* master = object ? detail::master(*object) : nullptr;
  // Each change raises the SEQUENCE, by which other calendars tell a newer version of a meeting
  // from an older one: a stored 3 is written as 4. A text without a readable master starts at 1.
  const std::int64_t sequence = master ? master->sequence + 1 : 1;
  auto text = CalendarObject::updating(stored.ics, event, sequence, event.clientSchedules, now(), calendar);
  // When the stored text can't be edited in place, a fresh one is made. It keeps the master's UID
  // where there is one, so that the server and the attendees still see the same event. A new UID
  // is the last resort.
  if (!text) text = CalendarObject::ics(event, master ? master->uid : newUID(), sequence);
  const auto etag = client->put(*text, stored.href, stored.etag, false);
  return {stored.href, etag, *text};
}

// The web clients get the precondition as well. An empty ifMatch comes from deleteEvent when it
// removes a whole series through its master, for which it has no tag at hand.
void CalendarConnection::remove(std::string_view url, const std::optional<std::string>& ifMatch) const {
  if (google) return google->remove(url, ifMatch);
  if (microsoft) return microsoft->remove(url, ifMatch);
  if (!client) throw CalDAVService::WriteError(CalDAVService::WriteError::Kind::notFound);
  client->remove(url, ifMatch);
}

// MARK: Targets and delivery

asio::awaitable<CalDAVService::Target> CalDAVService::target(std::int64_t calendarRowId) {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  // Follows the chain from the calendar's row to its calendar account and from there to the mail
  // account. A gap anywhere, such as an account removed meanwhile, ends as notFound before
  // anything is sent.
  const auto calendar = db_->calDAVCalendar(calendarRowId);
  if (!calendar) throw WriteError(WriteError::Kind::notFound);
  std::optional<CalDAVAccountRecord> row;
  for (auto& candidate : db_->calDAVAccounts()) {
    if (candidate.id == calendar->calDAVAccountId) {
      row = std::move(candidate);
      break;
    }
  }
  if (!row) throw WriteError(WriteError::Kind::notFound);
  std::optional<Account> account;
  for (auto& candidate : db_->accounts()) {
    if (candidate.id == row->accountId) {
      account = std::move(candidate);
      break;
    }
  }
  if (!account) throw WriteError(WriteError::Kind::notFound);
  auto backend = co_await this->backend(*row, *account);
  // A missing connection or an unreadable address is reported before the read-only check. Callers
  // may rely on a returned target being writable, with a base address that parses.
  if (!backend || !davurl::parse(calendar->href)) throw WriteError(WriteError::Kind::notFound);
  if (!calendar->isWritable) throw WriteError(WriteError::Kind::readOnly);
  Target result{std::move(*backend), calendar->href, calendarRowId, std::move(*account),
                row->server == migrations::googleCalendarServer || row->server == migrations::microsoftGraphServer};
  co_return result;
}

asio::awaitable<CalDAVService::InvitationDelivery> CalDAVService::invitationDelivery(
    CalendarStore::NewEvent& event, const Target& target, std::vector<EmailAddress> removed) {
  // Decides who tells the attendees: nobody, the server, or the caller by mail. The event is taken
  // by reference because clientSchedules may be set on it, so callers have to await this before
  // they copy the event into their blocking work. The event and the target must outlive the call.
  InvitationDelivery delivery;
  delivery.kind = InvitationDelivery::Kind::none;
  // Removed attendees count too: taking the last guest off a meeting leaves no attendees, yet that
  // guest may still have to be told.
  if (event.attendees.empty() && removed.empty()) co_return delivery;
  // When the user wants nobody told, clientSchedules is set so that the choice travels with the
  // event into the text that is written.
  if (!event.notifyAttendees) {
    event.clientSchedules = true;
    co_return delivery;
  }
  delivery.kind = InvitationDelivery::Kind::server;
  // Google and Microsoft count as delivering themselves, so the question below goes to CalDAV
  // servers alone. It is a network request and therefore runs on the pool.
  if (target.isGoogleOrMicrosoft || !target.backend.client) co_return delivery;
  auto check = [client = *target.backend.client, base = target.base] { return client.schedulesInvitations(base); };
  const bool serverDelivers = co_await blocking(std::move(check));
  if (serverDelivers) co_return delivery;
  // The server doesn't deliver, so the caller must send mail. The removed attendees are passed on
  // in this case alone, and the text to send is filled in by add or update once the write has
  // succeeded.
  event.clientSchedules = true;
  delivery.kind = InvitationDelivery::Kind::mail;
  delivery.accountId = target.account.id.value_or(0);
  delivery.removed = std::move(removed);
  co_return delivery;
}

// MARK: Adding and changing

asio::awaitable<CalDAVService::InvitationDelivery> CalDAVService::add(CalendarStore::NewEvent event,
                                                                      std::string calendarId) {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  const auto rowId = calendarRowId(calendarId);
  if (!rowId) throw WriteError(WriteError::Kind::notFound);
  const Target target = co_await this->target(*rowId);
  applyDefaultOrganizer(event, target.account);
  std::vector<EmailAddress> nobodyRemoved;
  // This has to finish before the lambda below copies the event, since it may change
  // clientSchedules. The organizer is filled in earlier still, so that it is part of that copy.
  InvitationDelivery delivery = co_await invitationDelivery(event, target, std::move(nobodyRemoved));
  auto create = [backend = target.backend, event, base = target.base, calendar = options_.calendar] {
    return backend.create(event, base, calendar);
  };
  const CalDAVObject object = co_await blocking(std::move(create));
  // The row is inserted after the server has accepted the event. A failed request throws out of
  // the await above and leaves the store as it was.
  db_->insertCalDAVEvent({std::nullopt, *rowId, object.href, object.etag, object.ics});
  // The web services keep the occurrences of a series as rows of their own, and the insert above
  // stored a single one. A sync straight away reads the others. Its result isn't looked at, as the
  // event itself has been added either way.
  if (event.repeats != CalendarStore::Repeat::never && target.isGoogleOrMicrosoft && target.account.id) {
    for (const auto& row : db_->calDAVAccounts()) {
      if (row.accountId == *target.account.id) {
        co_await sync(row);
        break;
      }
    }
  }
  if (delivery.kind == InvitationDelivery::Kind::mail) delivery.ics = object.ics;
  co_return delivery;
}

asio::awaitable<CalDAVService::InvitationDelivery> CalDAVService::update(std::string eventId,
                                                                         CalendarStore::NewEvent event) {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  const auto reference = eventReference(eventId);
  if (!reference) throw WriteError(WriteError::Kind::notFound);
  const auto row = db_->calDAVEvent(reference->rowId);
  if (!row || !davurl::parse(row->href)) throw WriteError(WriteError::Kind::notFound);
  const Target target = co_await this->target(row->calDAVCalendarId);
  applyDefaultOrganizer(event, target.account);
  // A listed event's id carries the start of its occurrence: row 12 shown at second 5000 ends in
  // "12:5000". That start is used when the caller gave none, so the backend can tell which
  // occurrence was edited. A start set by the caller wins.
  if (!event.occurrenceStart && reference->occurrenceStart) {
    event.occurrenceStart = instantFromSeconds(*reference->occurrenceStart);
  }

  std::vector<EmailAddress> removed;
  // Works out who was taken off the meeting, comparing addresses without regard to ASCII case.
  // With Ann, Bob and Cem stored and Bob and Cem in the new event, Ann is in the removed list.
  // This must use the stored row from before the write, and it is skipped when nobody is to be
  // told.
  if (event.notifyAttendees) {
    const auto stored = CalendarObject::parse(row->ics, options_.calendar);
    const auto* master = stored ? detail::master(*stored) : nullptr;
    std::set<std::string> kept;
    for (const auto& attendee : event.attendees) kept.insert(lower(attendee.address));
    if (master) {
      for (const auto& email : master->attendeeEmails) {
        if (!kept.contains(lower(email))) removed.emplace_back(email);
      }
    }
  }
  InvitationDelivery delivery = co_await invitationDelivery(event, target, std::move(removed));
  // The row's address, tag and text go along as one object. The CalDAV path edits that text, so
  // properties of the event are carried over from what is stored here.
  auto write = [backend = target.backend, event, stored = CalDAVObject{row->href, row->etag, row->ics},
                base = target.base,
                calendar = options_.calendar] { return backend.update(event, stored, base, calendar); };
  const CalDAVObject object = co_await blocking(std::move(write));
  // The address is written back too, as the backend returns the object it now holds and that need
  // not have the old one.
  db_->updateCalDAVEvent(reference->rowId, object.href, object.etag, object.ics);
  if (delivery.kind == InvitationDelivery::Kind::mail) delivery.ics = object.ics;
  co_return delivery;
}

// MARK: Moving

asio::awaitable<CalDAVService::InvitationDelivery> CalDAVService::moveOccurrence(std::string eventId, Instant start,
                                                                                 Instant end) {
  // Named values, not temporaries, as the coroutine's arguments: GCC 12 frees a temporary of a
  // co_await expression wrongly.
  std::optional<OccurrenceText> own;
  // The empty text leaves the occurrence with the title, location and notes of the master, and
  // just its times change.
  const InvitationDelivery delivery = co_await writeOccurrence(std::move(eventId), start, end, std::move(own));
  co_return delivery;
}

asio::awaitable<CalDAVService::InvitationDelivery> CalDAVService::updateOccurrence(std::string eventId,
                                                                                   CalendarStore::NewEvent event) {
  const Instant start = event.start;
  // An end before the start is raised to the start: 10:00 to 09:00 is written as 10:00 to 10:00,
  // an event without length.
  const Instant end = std::max(event.start, event.end);
  // The optional is filled even when location and notes are empty. That is what tells
  // occurrenceBlock to drop the master's texts, in contrast to moveOccurrence.
  std::optional<OccurrenceText> own(std::in_place);
  own->title = event.title;
  own->location = event.location;
  own->notes = event.notes;
  const InvitationDelivery delivery = co_await writeOccurrence(std::move(eventId), start, end, std::move(own));
  co_return delivery;
}

asio::awaitable<CalDAVService::InvitationDelivery> CalDAVService::writeOccurrence(std::string eventId, Instant start,
                                                                                  Instant end,
                                                                                  std::optional<OccurrenceText> own) {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  const auto reference = eventReference(eventId);
  if (!reference) throw WriteError(WriteError::Kind::notFound);
  // An id without a start names the whole row, which isn't enough to pick one occurrence.
  if (!reference->occurrenceStart) throw WriteError(WriteError::Kind::occurrenceNotFound);
  const auto row = db_->calDAVEvent(reference->rowId);
  if (!row || !davurl::parse(row->href)) throw WriteError(WriteError::Kind::notFound);
  const auto object = CalendarObject::parse(row->ics, options_.calendar);
  const auto* master = object ? detail::master(*object) : nullptr;
  // An event that doesn't repeat has no occurrence to change. All-day series are refused as well,
  // since the block below gives its start and end as UTC times and not as plain days.
  if (!master || master->isAllDay || (!master->rrule && master->rdates.empty()))
    throw WriteError(WriteError::Kind::occurrenceNotFound);
  const Instant shown = instantFromSeconds(*reference->occurrenceStart);
  // The id holds the start as it is listed, while RECURRENCE-ID names the start the rule gives. An
  // occurrence due at 09:00 and already moved to 11:00 is listed at 11:00, but its new block must
  // again say 09:00 to take the place of the earlier change.
  const Instant recurrenceId = CalendarObject::originalStart(row->ics, shown, options_.calendar);
  const std::int64_t sequence = master->sequence + 1;
  const std::string organizer = master->organizerEmail.value_or("");
  const std::vector<std::string> attendees = master->attendeeEmails;

  // The stored text with the occurrence's block in place of an earlier change of it.
  const auto lines = propertyLines(row->ics);
  // The lines are sorted into three piles: the master event, the other changed occurrences, and
  // everything outside events, such as the calendar's properties and time zones. Working on lines
  // instead of the parsed object keeps properties the parser has no field for.
  std::vector<std::string> masterBlock, others, kept;
  std::vector<std::string>* current = nullptr;
  std::vector<std::string> block;
  // Depth is 0 outside the calendar, 1 directly in it and 2 or more inside a component. An event
  // is collected when it begins at depth 1 and is complete when its END brings the depth back to
  // 1, so an alarm ending inside it doesn't cut it short.
  int depth = 0;
  for (const auto& line : lines) {
    const std::string name = propertyName(line);
    if (name == "BEGIN" && unicode::uppercased(line) == "BEGIN:VEVENT" && depth == 1) {
      block.assign(1, line);
      current = &block;
      ++depth;
      continue;
    }
    if (current) {
      current->push_back(line);
      if (name == "BEGIN") ++depth;
      if (name == "END") --depth;
      if (depth == 1) {
        // Each event is wrapped in a calendar of its own and parsed, to learn whether it is the
        // master or which occurrence it stands for.
        const auto changed =
            CalendarObject::parse("BEGIN:VCALENDAR\r\n" + joinedLines(block) + "END:VCALENDAR\r\n", options_.calendar);
        const CalendarObject::Component* component =
            changed && !changed->components.empty() ? changed->components.front().get() : nullptr;
        if (component && !component->recurrenceId) {
          masterBlock = block;
        } else if (!(component && component->recurrenceId == recurrenceId)) {
          others.insert(others.end(), block.begin(), block.end());
        }
        current = nullptr;
      }
      continue;
    }
    // The depth changes only when the name matches, as && stops before the increment otherwise. A
    // time zone goes from 1 to 2 and back to 1, and both its border lines are kept.
    if (name == "BEGIN" && ++depth == 1) continue;  // the VCALENDAR itself
    if (name == "END" && --depth == 0) break;
    kept.push_back(line);
  }
  // Without the master's lines there is nothing to build the occurrence from, and writing the rest
  // would lose the series on the server.
  if (masterBlock.empty()) throw WriteError(WriteError::Kind::occurrenceNotFound);
  const auto occurrence = occurrenceBlock(masterBlock, recurrenceId, start, end, sequence, now(), own);
  std::string text = "BEGIN:VCALENDAR\r\n";
  // The calendar's properties and time zones come first, as iCalendar wants properties ahead of
  // components, then the master, the untouched changes and the new one. The calendar's own border
  // lines were left out of the piles and are added here.
  text += joinedLines(kept) + joinedLines(masterBlock) + joinedLines(others) + joinedLines(occurrence) +
          "END:VCALENDAR\r\n";

  const Target target = co_await this->target(row->calDAVCalendarId);
  // Editing the text in place works for CalDAV alone. Google and Microsoft targets have no such
  // client and end here, before any write.
  if (!target.backend.client) throw WriteError(WriteError::Kind::notFound);
  const auto calendar = db_->calDAVCalendar(row->calDAVCalendarId);
  if (calendar && !calendar->isWritable) throw WriteError(WriteError::Kind::readOnly);
  auto write = [client = *target.backend.client, text, href = row->href, etag = row->etag] {
    return client.put(text, href, etag, false);
  };
  const std::optional<std::string> etag = co_await blocking(std::move(write));
  // The local row takes exactly the text that was sent, together with the new tag, so the next
  // change has a matching precondition.
  db_->updateCalDAVEvent(reference->rowId, row->href, etag, text);

  InvitationDelivery delivery;
  // Attendees are told when the user's account is the organizer. Moving an occurrence in one's own
  // copy of somebody else's meeting sends nothing.
  const bool organises = !organizer.empty() && lower(organizer) == lower(target.account.email);
  if (organises && !attendees.empty() && target.account.id) {
    auto check = [client = *target.backend.client, base = target.base] { return client.schedulesInvitations(base); };
    const bool serverTells = co_await blocking(std::move(check));
    delivery.kind = serverTells ? InvitationDelivery::Kind::server : InvitationDelivery::Kind::mail;
    delivery.accountId = *target.account.id;
    // The mail carries the changed occurrence alone, in a small calendar of its own, and not the
    // whole series. When the server tells the attendees, this text stays unset.
    if (!serverTells)
      delivery.ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + std::string(kProductIdLine) + "\r\n" +
                     joinedLines(occurrence) + "END:VCALENDAR\r\n";
  }
  co_return delivery;
}

asio::awaitable<bool> CalDAVService::move(std::string eventId, std::string destinationCalendarId,
                                          std::set<std::string>) {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  const auto reference = eventReference(eventId);
  if (!reference) throw WriteError(WriteError::Kind::notFound);
  const auto row = db_->calDAVEvent(reference->rowId);
  if (!row) throw WriteError(WriteError::Kind::notFound);
  const auto calendar = db_->calDAVCalendar(row->calDAVCalendarId);
  if (!calendar || !davurl::parse(row->href)) throw WriteError(WriteError::Kind::notFound);
  const auto object = CalendarObject::parse(row->ics, options_.calendar);
  const auto* master = object ? detail::master(*object) : nullptr;
  const bool invitees = detail::hasInvitees(row->ics, options_.calendar);

  std::optional<CalDAVCalendarRecord> destination;
  // A destination of another kind, or the calendar the event is already in, leaves destination
  // empty, and with it the server move is ruled out.
  const auto destinationRow =
      isCalDAV(destinationCalendarId) ? calendarRowId(destinationCalendarId) : std::optional<std::int64_t>();
  if (destinationRow && *destinationRow != row->calDAVCalendarId) destination = db_->calDAVCalendar(*destinationRow);
  // The server moves the resource itself when both calendars belong to the same account and the
  // event doesn't repeat. The event stays one and the same throughout, which is why this path is
  // open to meetings with invitees.
  const bool serverMove = destination && destination->calDAVAccountId == calendar->calDAVAccountId && master &&
                          !master->rrule && master->rdates.empty() && davurl::parse(destination->href);
  if (serverMove) {
    const Target target = co_await this->target(row->calDAVCalendarId);
    if (!destination->isWritable) throw WriteError(WriteError::Kind::readOnly);
    if (target.backend.kind == CalendarConnection::Kind::calDAV && target.backend.client) {
      // The resource keeps its name in the new collection: "x.ics" in one calendar becomes "x.ics"
      // in the other.
      const auto newURL = davurl::appendingPathComponent(destination->href, davurl::lastPathComponent(row->href));
      if (!newURL) throw WriteError(WriteError::Kind::notFound);
      auto send = [client = *target.backend.client, from = row->href, to = *newURL, etag = row->etag] {
        return client.move(from, to, etag);
      };
      const std::optional<std::string> etag = co_await blocking(std::move(send));
      // The new row is stored before the old one is deleted, so a failing insert doesn't leave the
      // event without any row. The new row has an id of its own, and event ids made from the old
      // one no longer lead anywhere.
      db_->insertCalDAVEvent({std::nullopt, *destinationRow, *newURL, etag, row->ics});
      db_->deleteCalDAVEvent(reference->rowId);
      co_return true;
    }
  }
  // Any other way to move means a copy and a deletion, and deleting a meeting may tell its guests
  // that it is cancelled.
  if (invitees) throw WriteError(WriteError::Kind::meetingCantMove);
  // False means that nothing was written, neither here nor on the server, and that the caller has
  // to move the event by other means.
  co_return false;
}

// MARK: Answering

asio::awaitable<bool> CalDAVService::respond(std::string eventId, Invitation::Response response,
                                             std::set<std::string> addresses) {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  const auto reference = eventReference(eventId);
  if (!reference) throw WriteError(WriteError::Kind::notFound);
  const auto row = db_->calDAVEvent(reference->rowId);
  if (!row || !davurl::parse(row->href)) throw WriteError(WriteError::Kind::notFound);
  const Target target = co_await this->target(row->calDAVCalendarId);
  // There are three ways to answer. Google takes the answer and returns the updated event.
  // Microsoft takes it and returns none. On a CalDAV server the user's status is set in the text,
  // which is then written back. Callers get true when the service or server passes the answer on
  // to the organizer.
  if (target.backend.google) {
    auto answer = [client = *target.backend.google, response, href = row->href, base = target.base] {
      return client.respond(response, href, base);
    };
    const CalDAVObject object = co_await blocking(std::move(answer));
    db_->updateCalDAVEvent(reference->rowId, object.href, object.etag, object.ics);
    co_return true;
  }
  if (target.backend.microsoft) {
    auto answer = [client = *target.backend.microsoft, response, href = row->href] {
      client.respond(response, href);
      // The client's call gives nothing back, but blocking needs a result it can
      // default-construct, so a value is made up. The remove lambdas further down do the same.
      return true;
    };
    co_await blocking(std::move(answer));
    // Graph answers with no event; the stored copy records the answer itself.
    if (auto text = CalendarObject::settingAnswer(row->ics, Invitation::rawValue(response), addresses)) {
      // The stored tag is kept, since the service gave no new one. If the text can't be changed,
      // the row stays as it is and the answer still counts as given.
      db_->updateCalDAVEvent(reference->rowId, row->href, row->etag, *text);
    }
    co_return true;
  }
  if (!target.backend.client) throw WriteError(WriteError::Kind::notFound);
  const auto text = CalendarObject::settingAnswer(row->ics, Invitation::rawValue(response), addresses);
  // No text comes back when the answer can't be set, and then nothing is sent.
  if (!text) throw WriteError(WriteError::Kind::notFound);
  auto write = [client = *target.backend.client, text = *text, href = row->href, etag = row->etag] {
    return client.put(text, href, etag, false);
  };
  const std::optional<std::string> etag = co_await blocking(std::move(write));
  db_->updateCalDAVEvent(reference->rowId, row->href, etag, *text);
  auto check = [client = *target.backend.client, base = target.base] { return client.schedulesInvitations(base); };
  const bool serverTells = co_await blocking(std::move(check));
  // False tells the caller that the answer is stored but that the server won't tell the organizer.
  co_return serverTells;
}

asio::awaitable<bool> CalDAVService::applyReply(std::string replyText, std::set<std::string> addresses) {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  const auto reply = Invitation::parse(replyText, options_.calendar);
  // Anything but a usable REPLY is ignored with false instead of an error, as the text comes from
  // outside. The same goes for an unknown status or an event that isn't found below.
  if (!reply || reply->method != Invitation::Method::reply || reply->uid.empty()) co_return false;
  // A REPLY names the one attendee who answers; the first with a status stands for it.
  const auto answering = std::find_if(reply->attendees.begin(), reply->attendees.end(),
                                      [](const Invitation::Person& person) { return person.status.has_value(); });
  if (answering == reply->attendees.end()) co_return false;
  const auto response = Invitation::responseFromRaw(unicode::uppercased(*answering->status));
  if (!response) co_return false;

  std::optional<CalDAVEventRecord> row;
  std::int64_t storedSequence = 0;
  for (auto& candidate : db_->calDAVEvents(std::nullopt)) {
    // A plain search skips most rows without parsing them. It can also hit a UID quoted in a
    // description, so the master's own UID is compared afterwards.
    if (candidate.ics.find(reply->uid) == std::string::npos) continue;
    const auto object = CalendarObject::parse(candidate.ics, options_.calendar);
    const auto* master = object ? detail::master(*object) : nullptr;
    if (!master || master->uid != reply->uid) continue;
    // An answer matters to the organizer alone. If the event was organized by someone else, the
    // search ends here and the stored text isn't touched.
    if (!master->organizerEmail || !addresses.contains(lower(*master->organizerEmail))) co_return false;
    storedSequence = master->sequence;
    row = std::move(candidate);
    break;
  }
  // An answer to an older version is ignored: with SEQUENCE 3 stored, a reply to 2 may concern a
  // time that no longer holds. An equal or higher number is taken.
  if (!row || !davurl::parse(row->href) || reply->sequence < storedSequence) co_return false;
  // Sets the status only where the answering address is already an attendee.
  const auto text = CalendarObject::settingAnswer(row->ics, Invitation::rawValue(*response), {lower(answering->email)});
  // The same reply read twice changes nothing the second time, so no request is made and the
  // result is false.
  if (!text || *text == row->ics) co_return false;
  const Target target = co_await this->target(row->calDAVCalendarId);
  if (!target.backend.client) co_return false;  // Google and Microsoft record answers themselves
  auto write = [client = *target.backend.client, text = *text, href = row->href, etag = row->etag] {
    return client.put(text, href, etag, false);
  };
  const std::optional<std::string> etag = co_await blocking(std::move(write));
  db_->updateCalDAVEvent(*row->id, row->href, etag, *text);
  co_return true;
}

// MARK: Meetings kept as their organiser sent them

asio::awaitable<std::optional<std::string>> CalDAVService::addObject(std::string calendarId, std::string ics) {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  const auto rowId = calendarRowId(calendarId);
  if (!rowId) throw WriteError(WriteError::Kind::notFound);
  const Target target = co_await this->target(*rowId);
  std::optional<std::string> id;
  // The web services don't take a calendar text as it is. The empty id tells the caller that
  // nothing was stored, without this being an error.
  if (target.isGoogleOrMicrosoft || !target.backend.client) co_return id;
  // The resource's name is ours; the UID inside stays the organiser's.
  const auto url = davurl::appendingPathComponent(target.base, newUID() + ".ics");
  if (!url) throw WriteError(WriteError::Kind::notFound);
  auto write = [client = *target.backend.client, ics, url = *url] { return client.put(ics, url, std::nullopt, true); };
  const std::optional<std::string> etag = co_await blocking(std::move(write));
  // The lambda above has its own copy of the text, so the original can be moved into the row now.
  const CalDAVEventRecord row = db_->insertCalDAVEvent({std::nullopt, *rowId, *url, etag, std::move(ics)});
  // The id has no start part, unlike those of listed occurrences, so it stands for the whole row.
  if (row.id) id = std::string(calendarPrefix) + std::to_string(*row.id);
  co_return id;
}

std::optional<CalDAVService::StoredObject> CalDAVService::objectWithUID(std::string_view uid) const {
  if (uid.empty()) return std::nullopt;
  // Rows of Google and Microsoft accounts are left out of the result, because their texts can't be
  // replaced through replaceObject.
  std::set<std::int64_t> webAccounts;
  for (const auto& account : db_->calDAVAccounts()) {
    if (account.id &&
        (account.server == migrations::googleCalendarServer || account.server == migrations::microsoftGraphServer))
      webAccounts.insert(*account.id);
  }
  // Only texts that hold the UID are read; a few more than one allow for texts that merely
  // mention it (a description quoting another meeting's UID).
  for (auto& row : db_->writableCalDAVEventsHolding(uid, 64)) {
    if (!row.id) continue;
    const auto object = CalendarObject::parse(row.ics, options_.calendar);
    const auto* master = object ? detail::master(*object) : nullptr;
    // The row may merely mention the UID, so the exact comparison with the master's decides. The
    // first row that passes all checks is returned.
    if (!master || master->uid != uid) continue;
    const auto calendar = db_->calDAVCalendar(row.calDAVCalendarId);
    if (!calendar || !calendar->isWritable || webAccounts.contains(calendar->calDAVAccountId)) continue;
    return StoredObject{std::string(calendarPrefix) + std::to_string(*row.id),
                        std::string(calendarPrefix) + std::to_string(row.calDAVCalendarId), std::move(row.ics)};
  }
  return std::nullopt;
}

bool CalDAVService::keepsMeetingTexts(std::string_view calendarId) const {
  // A failed read of the store counts as no, as does an unknown or read-only calendar, so callers
  // get a plain answer and need not catch anything from the reads.
  const auto rowId = calendarRowId(calendarId);
  if (!rowId) return false;
  try {
    const auto calendar = db_->calDAVCalendar(*rowId);
    if (!calendar || !calendar->isWritable) return false;
    for (const auto& account : db_->calDAVAccounts()) {
      if (account.id == calendar->calDAVAccountId)
        return account.server != migrations::googleCalendarServer && account.server != migrations::microsoftGraphServer;
    }
  } catch (const std::exception&) {
  }
  return false;
}

asio::awaitable<CalDAVService::WritableObject> CalDAVService::writableObject(const std::string& eventId) {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  const auto reference = eventReference(eventId);
  if (!reference) throw WriteError(WriteError::Kind::notFound);
  // Gathers what replaceObject and removeObject both need: the row with its tag, its id and a
  // CalDAV client. They share these checks, so both refuse the same events. The row is read before
  // the target is awaited, and the tag in it guards the write that follows.
  auto row = db_->calDAVEvent(reference->rowId);
  if (!row || !davurl::parse(row->href)) throw WriteError(WriteError::Kind::notFound);
  const Target target = co_await this->target(row->calDAVCalendarId);
  // Google and Microsoft calendars can be writable and still have no CalDAV client. For work on
  // whole texts they count as read-only.
  if (!target.backend.client) throw WriteError(WriteError::Kind::readOnly);
  co_return WritableObject{std::move(*row), reference->rowId, *target.backend.client};
}

asio::awaitable<void> CalDAVService::replaceObject(std::string eventId, std::string ics) {
  const WritableObject object = co_await writableObject(eventId);
  auto write = [client = object.client, ics, href = object.row.href, etag = object.row.etag] {
    return client.put(ics, href, etag, false);
  };
  const std::optional<std::string> etag = co_await blocking(std::move(write));
  // Reached after the server took the text. If the request throws, the row keeps its old text and
  // tag.
  db_->updateCalDAVEvent(object.rowId, object.row.href, etag, ics);
}

asio::awaitable<void> CalDAVService::removeObject(std::string eventId) {
  const WritableObject object = co_await writableObject(eventId);
  auto remove = [client = object.client, href = object.row.href, etag = object.row.etag] {
    client.remove(href, etag);
    return true;
  };
  co_await blocking(std::move(remove));
  db_->deleteCalDAVEvent(object.rowId);
}

// MARK: Deleting

asio::awaitable<std::optional<CalDAVService::Cancellation>> CalDAVService::deleteEvent(std::string eventId,
                                                                                       CalendarStore::DeleteScope scope,
                                                                                       bool notify,
                                                                                       std::set<std::string> addresses,
                                                                                       bool keepingMeetings) {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  using Scope = CalendarStore::DeleteScope;
  const auto reference = eventReference(eventId);
  if (!reference) throw WriteError(WriteError::Kind::notFound);
  const auto row = db_->calDAVEvent(reference->rowId);
  if (!row) throw WriteError(WriteError::Kind::notFound);
  const auto calendar = db_->calDAVCalendar(row->calDAVCalendarId);
  if (!calendar) throw WriteError(WriteError::Kind::notFound);
  std::optional<CalDAVAccountRecord> accountRow;
  for (auto& candidate : db_->calDAVAccounts()) {
    if (candidate.id == calendar->calDAVAccountId) accountRow = std::move(candidate);
  }
  if (!accountRow) throw WriteError(WriteError::Kind::notFound);
  std::optional<Account> account;
  for (auto& candidate : db_->accounts()) {
    if (candidate.id == accountRow->accountId) account = std::move(candidate);
  }
  if (!account) throw WriteError(WriteError::Kind::notFound);
  const auto backend = co_await this->backend(*accountRow, *account);
  if (!backend || !davurl::parse(row->href)) throw WriteError(WriteError::Kind::notFound);
  if (!calendar->isWritable) throw WriteError(WriteError::Kind::readOnly);
  // While moving, this deletion is the second half of a copy and must not cancel a meeting.
  // Without a tag, a guest invited on another device in the meantime would go unnoticed, so a row
  // lacking one is refused just like one with invitees.
  if (keepingMeetings && (detail::hasInvitees(row->ics, options_.calendar) || !row->etag)) {
    throw WriteError(WriteError::Kind::changedWhileMoving);
  }
  // Google and Microsoft send their own cancellations, and delete one occurrence or the whole of
  // a series themselves: the whole series through its master, named by the occurrence's marker.
  const bool web = backend->isWebAPI();
  if (web) {
    const auto series = CalendarObject::seriesMarker(row->ics);
    if (scope == Scope::all && series) {
      // The series is removed below without a precondition, so a change to it could not be noticed
      // while moving.
      if (keepingMeetings) throw WriteError(WriteError::Kind::changedWhileMoving);
      auto removeSeries = [backend = *backend, url = *series] {
        // The address is the master's and not the row's. The row's tag belongs to the occurrence,
        // so it isn't sent.
        backend.remove(url, std::nullopt);
        return true;
      };
      co_await blocking(std::move(removeSeries));
      // The occurrences of the series are separate rows with the same marker. Removing the master
      // on the server ends all of them, so every matching row in this calendar goes too.
      for (const auto& other : db_->calDAVEvents(std::vector<std::int64_t>{row->calDAVCalendarId})) {
        if (other.id && CalendarObject::seriesMarker(other.ics) == series) db_->deleteCalDAVEvent(*other.id);
      }
      std::optional<Cancellation> none;
      co_return none;
    }
  } else if (!backend->client) {
    throw WriteError(WriteError::Kind::notFound);
  }
  const auto object = CalendarObject::parse(row->ics, options_.calendar);
  const auto* master = object ? detail::master(*object) : nullptr;
  // Without this, an organizer whose set lacks the account's address would not be recognised, and
  // would then be listed among the guests to tell.
  addresses.insert(lower(account->email));

  auto cancellationFor = [&](const std::string& text, Invitation::CancelKind kind) -> std::optional<Cancellation> {
    // Nothing is prepared for web calendars, which send cancellations themselves, nor when the
    // user wants no message. An empty list of attendees also gives none, so a returned
    // Cancellation has at least one recipient.
    if (web || !notify || !account->id || !davurl::parse(calendar->href)) return std::nullopt;
    auto attendees = attendeesToTell(master, addresses);
    if (attendees.empty()) return std::nullopt;
    return Cancellation{*account->id, text, std::move(attendees), kind};
  };
  const std::optional<CalDAVClient> client = backend->client;

  const bool repeats = !web && master && (master->rrule || !master->rdates.empty());
  // An event that doesn't repeat is removed whole for any scope. That includes a single occurrence
  // in a web calendar, which is a resource of its own there.
  bool whole = scope == Scope::all || !repeats;
  std::optional<Instant> original;
  if (!whole) {
    if (!reference->occurrenceStart) throw WriteError(WriteError::Kind::occurrenceNotFound);
    original =
        CalendarObject::originalStart(row->ics, instantFromSeconds(*reference->occurrenceStart), options_.calendar);
    // Deleting from the first occurrence onwards leaves nothing, so the resource is removed
    // instead of keeping an empty series. For a series starting on Monday, "future" from that
    // Monday removes it, while from the next Monday it is shortened.
    if (scope == Scope::futureEvents && *original <= master->start) whole = true;
  }

  if (!whole) {
    // The event stays on the server with a shorter text. The flag chooses between taking out this
    // one occurrence and ending the series before it.
    const auto text =
        CalendarObject::removingOccurrences(row->ics, *original, scope == Scope::thisEvent, now(), options_.calendar);
    if (!text) throw WriteError(WriteError::Kind::occurrenceNotFound);
    auto write = [client = *client, text = *text, href = row->href, etag = row->etag] {
      return client.put(text, href, etag, false);
    };
    const std::optional<std::string> etag = co_await blocking(std::move(write));
    db_->updateCalDAVEvent(reference->rowId, row->href, etag, *text);
    std::optional<Cancellation> cancellation =
        cancellationFor(*text, Invitation::CancelKind::occurrence(*original, scope == Scope::futureEvents));
    if (cancellation) {
      auto check = [client = *client, base = calendar->href] { return client.schedulesInvitations(base); };
      const bool serverTells = co_await blocking(std::move(check));
      // A server that schedules by itself has told the attendees through the write, and a mail
      // from here would tell them twice.
      if (serverTells) cancellation.reset();
    }
    co_return cancellation;
  }

  // Prepared before the removal, while the stored text and its attendees are at hand. The server
  // is also asked about its scheduling first: if that request fails, the event still exists and
  // the user can try again.
  std::optional<Cancellation> cancellation = cancellationFor(row->ics, Invitation::CancelKind::event());
  if (cancellation) {
    auto check = [client = *client, base = calendar->href] { return client.schedulesInvitations(base); };
    const bool serverTells = co_await blocking(std::move(check));
    if (serverTells) cancellation.reset();
  }
  auto remove = [backend = *backend, href = row->href, etag = row->etag] {
    backend.remove(href, etag);
    return true;
  };
  std::exception_ptr failure;
  try {
    co_await blocking(std::move(remove));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A 412 means that the server's copy no longer matches the stored tag. During a move this gets
    // its own message, since the copy already exists in the new place. Other failures reach the
    // caller unchanged, and in both cases the row stays.
    if (keepingMeetings && isPreconditionFailure(failure)) throw WriteError(WriteError::Kind::changedWhileMoving);
    std::rethrow_exception(failure);
  }
  db_->deleteCalDAVEvent(reference->rowId);
  // A value here asks the caller to send the cancellation. Empty means that there is nobody to
  // tell or that the server does it.
  co_return cancellation;
}

}  // namespace quenvale
