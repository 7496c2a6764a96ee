// The in-memory orders of the model's lists.
#include "app/model/lists/sort_orders.hpp"

#include <algorithm>

#include "core/support/collation.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

namespace {

// Puts mailboxes, calendar events and contacts in order, resting on two text orders: collation for
// paths and display names, normalized text for event titles. The comparators keep no state and
// leave ties to the sort that uses them. sortRangeEvents sorts by itself, repeating the rule of
// rangeEventPrecedes over keys made beforehand, so a change to that rule must be made in both.
int roleRank(const std::optional<quenvale::MailboxRole>& role) { return role ? static_cast<int>(*role) : 100; }

}  // namespace

bool naturalLess(std::string_view a, std::string_view b) { return quenvale::collation::naturalLess(a, b); }

bool plainLess(std::string_view a, std::string_view b) { return quenvale::unicode::nfc(a) < quenvale::unicode::nfc(b); }

bool mailboxPrecedes(const quenvale::Mailbox& a, const quenvale::Mailbox& b) {
  const int ra = roleRank(a.role), rb = roleRank(b.role);
  if (ra != rb) return ra < rb;
  return naturalLess(a.path, b.path);
}

bool rangeEventPrecedes(const quenvale::CalendarStore::Event& a, const quenvale::CalendarStore::Event& b) {
  if (a.start != b.start) return a.start < b.start;
  // Identical titles are settled here without normalizing either; titles that differ only in
  // composition go on and still tie in plainLess.
  if (*a.title == *b.title) return false;
  return plainLess(*a.title, *b.title);
}

void sortRangeEvents(std::vector<quenvale::CalendarStore::Event>& events) {
  struct Key {
    quenvale::Instant start;
    std::string_view title;  // composed form
    std::size_t index;
  };
  auto isASCII = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  std::vector<std::string> composed;
  composed.reserve(events.size());  // the keys view these: no reallocation
  std::vector<Key> keys;
  keys.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string& title = *events[i].title;
    // An ASCII text is its own composed form.
    if (isASCII(title)) {
      // This view points into the event's own title, so no event may be moved before the sort is
      // done.
      keys.push_back({events[i].start, title, i});
    } else {
      keys.push_back({events[i].start, composed.emplace_back(quenvale::unicode::nfc(title)), i});
    }
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.title < b.title;
  });
  std::vector<quenvale::CalendarStore::Event> sorted;
  sorted.reserve(events.size());
  // Each index occurs once among the keys, so no event is moved from twice.
  for (const Key& key : keys) sorted.push_back(std::move(events[key.index]));
  events = std::move(sorted);
}

bool dayEventPrecedes(const quenvale::CalendarStore::Event& a, const quenvale::CalendarStore::Event& b) {
  if (a.isAllDay != b.isAllDay) return a.isAllDay;
  return a.start < b.start;
}

bool contactPrecedes(const quenvale::ContactCard& a, const quenvale::ContactCard& b) {
  return naturalLess(a.displayName(), b.displayName());
}

}  // namespace kestovar
