#pragma once
// The orders the model applies to lists in memory (folders of one account, events of a range and
// of one day, inline images of a reopened draft, contacts). Each is a strict weak ordering meant
// for std::stable_sort: elements neither of which precedes the other keep their order.

#include <string_view>
#include <vector>

#include "core/contacts/contact_card.hpp"
#include "core/icalendar/calendar_store.hpp"
#include "core/model/mailbox.hpp"

namespace kestovar {

/// The order file managers use, in the user's locale (quenvale::collation): accented letters
/// where the locale files them, letters without regard to case, runs of digits by their value
/// ("Folder 9" before "Folder 10"); true only when `a` sorts strictly before `b`.
bool naturalLess(std::string_view a, std::string_view b);
/// Code point by code point after canonical composition (NFC), a proper prefix first; case
/// sensitive ("Zoom" before "budget", "img10" before "img9").
bool plainLess(std::string_view a, std::string_view b);

/// Role rank (inbox 0 ... all 6, no role 100), then the path in natural order.
bool mailboxPrecedes(const quenvale::Mailbox& a, const quenvale::Mailbox& b);
/// Start, then title in plain order.
bool rangeEventPrecedes(const quenvale::CalendarStore::Event& a, const quenvale::CalendarStore::Event& b);
/// Sorts `events` as std::stable_sort with `rangeEventPrecedes` does, with each title put in
/// composed form once and each event moved once: a month holds thousands of events, many of them
/// starting together.
void sortRangeEvents(std::vector<quenvale::CalendarStore::Event>& events);
/// All-day events before timed ones, then start.
bool dayEventPrecedes(const quenvale::CalendarStore::Event& a, const quenvale::CalendarStore::Event& b);
/// Content id in plain order (inline images of a draft).
template <class InlineFile>
bool inlineFilePrecedes(const InlineFile& a, const InlineFile& b) {
  return plainLess(a.contentId, b.contentId);
}
/// Display name in natural order.
bool contactPrecedes(const quenvale::ContactCard& a, const quenvale::ContactCard& b);

}  // namespace kestovar
