// The dispatch of the calendar and contact tools: arguments, defaults and bounds, the
// confirmation step of the deletions, and the wording of the answers.

#include <algorithm>

#include "api/tools/mcp_tools.hpp"
#include "core/calendars/system_calendar_store.hpp"

namespace mailapi {

namespace {

// Answers the calendar and contact tools: performCalendarOrContact compares the tool's name with
// one branch after another, reads the arguments through the tool_arguments readers, fills in
// defaults and hands the result to service_. The helpers before it turn list arguments into values
// and refuse reversed time spans. Input that can't be used leaves as a ServiceError before the
// service changes anything. The two deletions read the item first, then either delete it on a
// redeemed confirmation or answer with a preview and a new value.
constexpr std::chrono::seconds listingSpan{691200};  // 8 days
constexpr std::chrono::seconds searchSpan{432000};   // 5 days

/// The texts of a list argument; anything but an array removes nothing.
std::vector<std::string> stringList(const nlohmann::json& arguments, const char* key) {
  // An absent key has to be caught here, since there is no element to hand to readStrings; a value
  // that is no array comes back from it as an empty list too.
  const auto it = arguments.find(key);
  return it == arguments.end() ? std::vector<std::string>{} : tool_arguments::readStrings(*it);
}

/// An address with a NUL is none: refused as it arrives, not by the address book or a server.
void refuseNul(const char* key, const std::string& value) {
  if (value.find('\0') != std::string::npos)
    throw ServiceError::invalid(std::string("`") + key + "` can't hold a NUL character.");
}

// One bad address refuses the whole call, so a list is never taken in part.
std::vector<std::string> addressList(const nlohmann::json& arguments, const char* key) {
  auto values = stringList(arguments, key);
  for (const auto& value : values) refuseNul(key, value);
  return values;
}

// With `addresses` set, each value must pass refuseNul, and the error names the list rather than
// the entry. Phone lists leave the flag off and are only trimmed by the reader.
std::vector<quenvale::ContactCard::Labeled> labelled(const nlohmann::json& arguments, const char* key,
                                                     bool addresses = false) {
  std::vector<quenvale::ContactCard::Labeled> out;
  const auto it = arguments.find(key);
  if (it == arguments.end()) return out;
  for (auto& entry : tool_arguments::readLabelledValues(*it)) {
    if (addresses) refuseNul(key, entry.value);
    out.push_back({std::move(entry.label), std::move(entry.value)});
  }
  return out;
}

// Midnight is that of the current calendar's time zone, not of UTC. The calendar works on Instant,
// which counts seconds as a double, so the result is floored to whole seconds on its way back to
// Date.
Date startOfToday() {
  const auto now =
      quenvale::Instant(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()));
  const auto start = quenvale::Calendar::current().startOfDay(now);
  return Date(
      std::chrono::duration_cast<Date::duration>(std::chrono::floor<std::chrono::seconds>(start).time_since_epoch()));
}

/// A span that ends where or before it starts finds nothing: the caller mixed up the two.
void checkOrder(Date from, Date to, const char* fromName, const char* toName) {
  // Equal ends are refused too: "2026-10-30" for both reads as the same local midnight. To cover
  // that one day, the second must be "2026-10-31".
  if (to <= from) throw ServiceError::invalid(std::string("`") + toName + "` must be after `" + fromName + "`.");
}

}  // namespace

// Returns nothing when the name is none of these tools, which perform takes as the sign to try the
// mail tools. `caller` serves only to bind and redeem confirmation values.
std::optional<std::string> MCPTools::performCalendarOrContact(const std::string& name, const nlohmann::json& arguments,
                                                              const std::string& caller) const {
  using namespace tool_arguments;
  if (name == "list_events") {
    const auto from = readDate(arguments, "from").value_or(startOfToday());
    // The default end counts from `from`, not from today: a start of 2026-10-30 gives 2026-11-07.
    // The span is a fixed number of seconds, so a clock change within it moves the local hour of
    // the end.
    const auto to = readDate(arguments, "to").value_or(from + listingSpan);
    // The defaults are checked as well: a `to` in the past without a `from` is refused, because
    // `from` is then today's midnight.
    checkOrder(from, to, "from", "to");
    return jsonText(nlohmann::json(service_.events(from, to)));
  }
  if (name == "find_free_slots") {
    // Unlike list_events this starts at the current second, so the part of today that has passed
    // is not searched.
    const auto from = readDate(arguments, "from")
                          .value_or(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    const auto to = readDate(arguments, "to").value_or(from + searchSpan);
    checkOrder(from, to, "from", "to");
    const auto minutes = integer(arguments, "minutes").value_or(30);
    const auto dayStart = integer(arguments, "day_start_hour").value_or(9);
    const auto dayEnd = integer(arguments, "day_end_hour").value_or(18);
    // A single given hour is compared with the other's default: day_start_hour 20 alone fails, as
    // 18 <= 20.
    if (dayEnd <= dayStart) throw ServiceError::invalid("`day_end_hour` must be after `day_start_hour`.");
    return jsonText(nlohmann::json(service_.freeSlots(from, to, minutes, dayStart, dayEnd)));
  }
  if (name == "create_event") {
    const auto title = text(arguments, "title");
    if (!title || title->empty()) throw ServiceError::invalid("`title` and `start` are required.");
    const auto start = readDate(arguments, "start");
    if (!start) throw ServiceError::invalid("`title` and `start` are required.");
    // A bare date ("2026-10-30") asks for a day, not a time.
    const bool allDay = optionalBoolean(arguments, "all_day").value_or(text(arguments, "start")->size() == 10);
    const auto givenEnd = readDate(arguments, "end");
    if (givenEnd) checkOrder(*start, *givenEnd, "start", "end");
    // Without an end, an all-day event lasts 24 hours and a timed one an hour, so 14:00 ends at
    // 15:00.
    const auto end = givenEnd.value_or(*start + std::chrono::seconds(allDay ? 86400 : 3600));
    const auto instant = [](Date date) {
      return quenvale::Instant(std::chrono::duration<double>(date.time_since_epoch()));
    };
    // The arguments are positional, so the four empty ones must keep their places. A missing
    // location or notes stays absent instead of becoming an empty text.
    const quenvale::CalendarStore::NewEvent event(
        *title, instant(*start), instant(end), allDay, text(arguments, "location"), text(arguments, "notes"),
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, quenvale::CalendarStore::Repeat::never);
    return "Added: " + jsonText(nlohmann::json(service_.createEvent(event)));
  }
  if (name == "update_event") {
    const auto id = text(arguments, "id");
    if (!id || id->empty()) throw ServiceError::invalid("`id` is required.");
    // A field left out stays empty and differs from one sent as "", which is passed on as a new
    // value.
    MailService::EventChanges changes;
    changes.title = text(arguments, "title");
    changes.start = readDate(arguments, "start");
    changes.end = readDate(arguments, "end");
    // The order can be checked here only when both ends are given; a single one would need the
    // stored event, which this branch doesn't read.
    if (changes.start && changes.end) checkOrder(*changes.start, *changes.end, "start", "end");
    changes.allDay = optionalBoolean(arguments, "all_day");
    changes.location = text(arguments, "location");
    changes.notes = text(arguments, "notes");
    return "Changed: " + jsonText(nlohmann::json(service_.updateEvent(*id, changes)));
  }
  if (name == "delete_event") {
    const auto id = text(arguments, "id");
    if (!id || id->empty()) throw ServiceError::invalid("`id` is required.");
    // Looked up first, so an unknown id fails in the preview too.
    const auto event = service_.event(*id);
    // A matching value is spent before the deletion runs, so if deleteEvent throws, the next
    // attempt needs a new preview.
    if (confirmed(name, caller, arguments)) {
      service_.deleteEvent(*id);
      return "Deleted the event \u201c" + event.title + "\u201d.";
    }
    // The new value is bound to these arguments, so it can't confirm the deletion of another id.
    return "Preview: this event would be deleted. Ask the user, then call again with confirm=true. " +
           confirmationRequest(name, caller, arguments) + "\n" + jsonText(nlohmann::json(event));
  }
  if (name == "list_contacts") {
    const auto query = text(arguments, "query");
    const bool lowercaseOnly = boolean(arguments, "lowercase_names_only");
    const auto offset = integer(arguments, "offset").value_or(0);
    const auto limit = integer(arguments, "limit").value_or(100);
    return jsonText(nlohmann::json(service_.contacts(query, lowercaseOnly, offset, limit)));
  }
  if (name == "get_contact") return jsonText(nlohmann::json(service_.contact(readContactId(arguments))));
  if (name == "list_mail_correspondents") {
    const auto query = text(arguments, "query");
    const bool unmatchedOnly = boolean(arguments, "unmatched_only");
    const bool includeAutomated = boolean(arguments, "include_automated");
    const auto limit = integer(arguments, "limit").value_or(100);
    // Starting from an array makes an empty result read [] and not null.
    auto list = nlohmann::json::array();
    for (const auto& person : service_.correspondents(query, unmatchedOnly, includeAutomated, limit))
      list.push_back(correspondentJSON(person));
    return jsonText(list);
  }
  if (name == "create_contact") {
    quenvale::ContactCard card;
    // A new card has no earlier values to keep, so a missing name becomes an empty text, unlike in
    // update_contact.
    card.givenName = text(arguments, "given_name").value_or("");
    card.middleName = text(arguments, "middle_name").value_or("");
    card.familyName = text(arguments, "family_name").value_or("");
    card.nickname = text(arguments, "nickname").value_or("");
    card.organization = text(arguments, "organization").value_or("");
    card.jobTitle = text(arguments, "job_title").value_or("");
    card.emails = labelled(arguments, "emails", true);
    card.phones = labelled(arguments, "phones");
    return "Added: " + jsonText(nlohmann::json(service_.createContact(card)));
  }
  if (name == "update_contact") {
    quenvale::ContactChange change;
    change.givenName = text(arguments, "given_name");
    change.middleName = text(arguments, "middle_name");
    change.familyName = text(arguments, "family_name");
    change.nickname = text(arguments, "nickname");
    change.organization = text(arguments, "organization");
    change.jobTitle = text(arguments, "job_title");
    change.addEmails = labelled(arguments, "add_emails", true);
    // Addresses to remove are taken exactly as sent, while those to add lose surrounding spaces
    // and tabs.
    change.removeEmails = addressList(arguments, "remove_emails");
    change.addPhones = labelled(arguments, "add_phones");
    change.removePhones = stringList(arguments, "remove_phones");
    const auto id = readContactId(arguments);
    return "Updated: " + jsonText(nlohmann::json(service_.updateContact(id, change)));
  }
  if (name == "delete_contact") {
    const auto id = readContactId(arguments);
    // The card is read before the deletion because both answers need it: one for the name, the
    // other for the whole preview.
    const auto card = service_.contact(id);
    if (confirmed(name, caller, arguments)) {
      service_.deleteContact(id);
      return "Deleted the contact " + card.displayName() + ".";
    }
    return "Preview: this contact would be deleted. Ask the user, then call again with confirm=true. " +
           confirmationRequest(name, caller, arguments) + "\n" + jsonText(nlohmann::json(card));
  }
  return std::nullopt;
}

}  // namespace mailapi
