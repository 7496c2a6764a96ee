/*
 * Fills the calendar views, saves events, and sends and answers invitations for the AppModel that
 * owns this object. Changes lead to reloadVisibleEvents, whose task reads the accounts, works out
 * which calendars are shown, loads their events and publishes the lists on the main thread. System
 * store reads run on the background executor and calendar service calls on the service's own, and
 * a generation number lets a newer reload discard an older one's results. Writes and answers are
 * routed by id: CalDAV ids go to the service, others to the system store or into mail. Objects are
 * made through attach, which also connects the hooks and the store watch.
 */
#include "app/model/calendar/calendar_model.hpp"
#include "app/model/lists/sort_orders.hpp"
#include "app/model/off_main.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>
#include <map>

#include "core/icalendar/calendar_object.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"
#include "core/sync/localized_format.hpp"

namespace kestovar {

using quenvale::CalDAVService;
using quenvale::CalendarStore;
using quenvale::EmailAddress;
using quenvale::Instant;
using quenvale::Invitation;

namespace {

Instant toInstant(quenvale::Date date) { return Instant(date); }
quenvale::Date toDate(Instant instant) { return std::chrono::time_point_cast<quenvale::Date::duration>(instant); }

// Changes only A to Z and ignores the locale. Bytes of other characters stay as they are, so the
// result has the same length as the input and positions found in one are valid in the other.
std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Characters that may stand in an address next to the part being compared (RFC 5322 atext and
// the dot), so that a match must be bounded by something else.
bool isAddressCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // Bytes from 0x80 up are parts of UTF-8 characters. Counting them as address characters means
  // that a match directly after a letter such as "é" is not taken for a whole address.
  return std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) != std::string_view::npos ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Returns the English key, which the caller passes through localized. A tentative answer reads
// "Maybe" in the user's notice, while the mail from replyMessage says "Tentative".
const char* responseNoticeTitle(Invitation::Response response) {
  switch (response) {
    case Invitation::Response::accepted:
      return "Accepted";
    case Invitation::Response::tentative:
      return "Maybe";
    case Invitation::Response::declined:
      return "Declined";
  }
  return "Accepted";
}

// Gives the method name for the calendar part of a mail, which tells the receiving program how to
// treat the attachment. These are protocol words and must not be translated.
const char* methodWord(Invitation::Method method) {
  switch (method) {
    case Invitation::Method::request:
      return "REQUEST";
    case Invitation::Method::cancel:
      return "CANCEL";
    case Invitation::Method::reply:
      return "REPLY";
    case Invitation::Method::publish:
      return "PUBLISH";
    case Invitation::Method::other:
      return "other";
  }
  return "other";
}

// The system store's events in [from, to) read on `background`; none without a store.
asio::awaitable<std::vector<CalendarStore::Event>> readSystemEvents(
    asio::any_io_executor background, std::shared_ptr<quenvale::SystemCalendarStore> store, Instant from, Instant to,
    std::optional<std::vector<std::string>> calendarIds) {
  // Without a store this finishes with an empty list and no trip to the background executor.
  // loadEvents relies on that when access is missing or no system calendar is wanted.
  if (!store) co_return std::vector<CalendarStore::Event>{};
  // The function owns the store pointer and the ids, so the read needs nothing from the
  // CalendarModel that started it.
  std::function<std::vector<CalendarStore::Event>()> read =
      [store = std::move(store), from, to, ids = std::move(calendarIds)] { return store->events(from, to, ids); };
  co_return co_await runOffMain<std::vector<CalendarStore::Event>>(std::move(background), std::move(read));
}

// Stands in for the service's read in loadEvents, so that both sides of the joined wait have the
// same type.
asio::awaitable<std::vector<CalendarStore::Event>> noEvents() { co_return std::vector<CalendarStore::Event>{}; }

// The frame keeps its arguments: the hook's lambda may be gone before the linking ends.
asio::awaitable<void> linkCalendars(std::weak_ptr<CalendarModel> weak, quenvale::Account account, bool quiet,
                                    bool afterSignIn) {
  if (auto self = weak.lock()) co_await self->addCalendars(std::move(account), quiet, afterSignIn);
}

}  // namespace

// The two known error types carry a description written for the user, so they are tried before
// falling back to what().
std::string CalendarModel::errorText(const std::exception& error) {
  if (auto* write = dynamic_cast<const CalDAVService::WriteError*>(&error)) return write->userDescription();
  if (auto* store = dynamic_cast<const CalendarStore::CalendarError*>(&error)) return store->userDescription();
  return error.what();
}

// MARK: Making

CalendarModel::CalendarModel(const std::shared_ptr<AppModel>& model, Services services)
    : visibleRange(model->registrar(), DateInterval{toInstant(model->clock().now()), toInstant(model->clock().now())}),
      visibleEvents(model->registrar()),
      todayEventCount(model->registrar(), 0),
      calendarAccess(model->registrar(),
                     services.calendar ? services.calendar->access() : CalendarStore::Access::denied),
      selectedEventKey(model->registrar()),
      editScopeDraft(model->registrar()),
      deleteScopeEvent(model->registrar()),
      copiedEvent(model->registrar()),
      cut(model->registrar()),
      calendarPasswordAccount(model->registrar()),
      calendarAccessAccount(model->registrar()),
      showAddCalendar(model->registrar(), false),
      invitationAnswers(model->registrar(), loadInvitationAnswers(model->settings())),
      model_(model),
      services_(std::move(services)) {}

// Builds the object and connects it to the model; main thread only. The model owns this object as
// well as the hooks, so every hook captures a weak pointer and does nothing once the object has
// gone.
std::shared_ptr<CalendarModel> CalendarModel::attach(const std::shared_ptr<AppModel>& model, Services services) {
  model->requireMainThread("CalendarModel::attach");
  std::shared_ptr<CalendarModel> calendar(new CalendarModel(model, std::move(services)));
  model->calendarModel = calendar;
  std::weak_ptr<CalendarModel> weak = calendar;
  model->hooks.reloadVisibleEvents = [weak] {
    if (auto self = weak.lock()) self->reloadVisibleEvents();
  };
  model->addCalendars = [weak](quenvale::Account account, bool quiet, bool afterSignIn) {
    return linkCalendars(weak, std::move(account), quiet, afterSignIn);
  };
  // Another writer of the system store (the API's calendar tools, on their own threads, or another
  // program changing the desktop's calendar accounts, heard on any thread) changes what the views
  // show: one reload follows however many changes came before it ran. Writes through the store on
  // the main thread are this object's own, each followed by its own reload.
  if (calendar->services_.calendar) {
    MainContext* main = model->environment().main;
    // Shared by the watcher and the task it posts. If five changes arrive before the main loop
    // runs, the first sets the flag and posts, the other four find it set and return, and one
    // reload follows.
    auto pending = std::make_shared<std::atomic<bool>>(false);
    using Change = quenvale::SystemCalendarStore::Change;
    calendar->storeWatch_ = calendar->services_.calendar->observe([weak, main, pending](Change change) {
      // The order matters: a write on the main thread returns before exchange is reached. The
      // other way round it would set the flag without posting anything, and later changes would be
      // swallowed.
      if ((change == Change::write && main->isCurrentThread()) || pending->exchange(true)) return;
      main->post([weak, pending] {
        // Cleared before the reload starts, so a change arriving while the reload reads gets a
        // reload of its own.
        pending->store(false);
        if (auto self = weak.lock()) self->reloadVisibleEvents();
      });
    });
  }
  // Moving within one day reloads nothing once events are shown.
  model->calendarDay.setAfter([weak](const quenvale::Date& previous) {
    auto self = weak.lock();
    if (!self) return;
    const auto& cal = self->services_.userCalendar;
    // Going from 09:00 to 15:00 of one day leaves the range as it was, so nothing is read. With an
    // empty list it reloads all the same, since the list may be empty only because nothing has
    // been loaded yet.
    if (cal.isSameDay(toInstant(previous), toInstant(self->model().calendarDay.peek())) &&
        !self->visibleEvents.peek().empty())
      return;
    self->reloadVisibleEvents();
  });
  return calendar;
}

// Ends the program if the state object has gone. Code that can resume after a wait, or run late
// from a task, must therefore test model_.expired() or lock model_ before calling this.
AppModel& CalendarModel::model() const {
  auto model = model_.lock();
  // The state object owns this object, so it outlives every call made on it.
  if (!model) std::abort();
  return *model;
}

// Runs an operation on the calendar service's executor and resumes the caller with its result; an
// exception from the operation is rethrown to the caller. services_.calDAV is dereferenced without
// a test, so each caller has to check it first.
template <class T>
asio::awaitable<T> CalendarModel::onService(asio::awaitable<T> operation) {
  // co_spawn's completion comes back through this coroutine's executor: the main thread.
  co_return co_await asio::co_spawn(services_.calDAV->executor(), std::move(operation), asio::use_awaitable);
}

// MARK: View state

void CalendarModel::moveCalendar(std::int64_t steps) {
  // Negative steps go back in time. Where the calendar cannot compute the new date, moved stays
  // empty and the current day is kept.
  const auto& cal = services_.userCalendar;
  const Instant day = toInstant(model().calendarDay.peek());
  std::optional<Instant> moved;
  switch (model().calendarMode.peek()) {
    case CalendarMode::day:
      moved = cal.addingDays(day, steps);
      break;
    case CalendarMode::week:
      // Keeps steps * 7 inside the 64-bit range, as signed overflow is undefined. A step count too
      // large for that moves nothing.
      if (steps <= std::numeric_limits<std::int64_t>::max() / 7 &&
          steps >= std::numeric_limits<std::int64_t>::min() / 7)
        moved = cal.addingDays(day, steps * 7);
      break;
    case CalendarMode::month:
      moved = cal.addingMonths(day, steps);
      break;
  }
  if (!moved) return;
  // The assignment is enough to refresh the views, because the reaction set in attach reloads when
  // the day changes.
  model().calendarDay = toDate(*moved);
}

// Lists the start of each day in the half-open visible range. It steps by calendar days instead of
// 24 hours, so a day shortened or lengthened by a clock change still gives one entry.
std::vector<Instant> CalendarModel::visibleDays() const {
  std::vector<Instant> days;
  const DateInterval range = visibleRange.get();
  Instant day = range.start;
  while (day < range.end) {
    days.push_back(day);
    auto next = services_.userCalendar.addingDays(day, 1);
    // Without this test a date that fails to advance would repeat the same day for ever.
    if (!next || *next <= day) break;
    day = *next;
  }
  return days;
}

// Nullopt means no filter at all, while an empty list means that no calendar is shown. Callers
// must keep the two apart: loadEvents reads everything for the first and nothing for the second.
std::optional<std::vector<std::string>> CalendarModel::shownCalendarIds() const {
  AppModel& m = model();
  // These pointers refer into the model's account list and hold only while that list is not
  // replaced, so only ids are returned.
  std::vector<const CalendarInfo*> all;
  for (const auto& account : m.calendarAccounts.get()) {
    for (const auto& calendar : account.calendars) all.push_back(&calendar);
  }
  std::vector<const CalendarInfo*> candidates = all;
  if (const auto& scope = m.selectedScope.get()) {
    // A calendar selected by itself is shown even if it is hidden, as the hidden set is not
    // consulted here. An id that no longer exists gives an empty list, not every calendar.
    if (scope->kind() == quenvale::MailboxScope::Kind::calendarItem) {
      std::vector<std::string> ids;
      for (const auto* calendar : all) {
        if (calendar->id == scope->identifier()) ids.push_back(calendar->id);
      }
      return ids;
    }
    if (scope->kind() == quenvale::MailboxScope::Kind::calendarAccount) {
      candidates.clear();
      for (const auto* calendar : all) {
        if (calendar->sourceId == scope->identifier()) candidates.push_back(calendar);
      }
    }
  }
  const auto& hidden = m.hiddenCalendarIds.get();
  // Candidates are always taken from all, so equal sizes mean that nothing was left out. Five
  // calendars with none hidden give nullopt; an account scope holding two of the five gives those
  // two ids.
  if (hidden.empty() && candidates.size() == all.size()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto* calendar : candidates) {
    if (!hidden.contains(calendar->id)) ids.push_back(calendar->id);
  }
  return ids;
}

// Reads the system store and the calendar service at the same time and returns one sorted list.
// The ids are split by owner, since neither side knows the other's.
asio::awaitable<std::vector<CalendarModel::Event>> CalendarModel::loadEvents(
    Instant from, Instant to, std::optional<std::vector<std::string>> calendarIds) {
  std::optional<std::vector<std::string>> storeIds, remoteIds;
  if (calendarIds) {
    // Both lists are created even if one stays empty, because an absent list would ask that side
    // for everything. With two CalDAV ids and no others, storeIds is empty and the system store is
    // skipped.
    storeIds.emplace();
    remoteIds.emplace();
    for (auto& id : *calendarIds) (CalDAVService::isCalDAV(id) ? *remoteIds : *storeIds).push_back(std::move(id));
  }
  // The system store answers synchronously (a database or the desktop's calendar server): a
  // month of it would hold up the main loop, so it is read on the background executor while the
  // calendar service lists its own events on its thread.
  std::shared_ptr<quenvale::SystemCalendarStore> store;
  if (services_.calendar && calendarAccess.peek() == Access::granted && (!storeIds || !storeIds->empty()))
    store = services_.calendar;
  // Taken now: the state object may be gone by the time the reads come back.
  asio::any_io_executor background = model().environment().background;
  auto local = readSystemEvents(background, std::move(store), from, to, std::move(storeIds));
  auto remote = services_.calDAV && (!remoteIds || !remoteIds->empty())
                    ? onService(services_.calDAV->events(from, to, std::move(remoteIds)))
                    : noEvents();
  // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
  using namespace asio::experimental::awaitable_operators;
  // The joined wait runs both reads together and ends when both have finished. If either one
  // throws, the whole load throws.
  auto both = std::move(local) && std::move(remote);
  auto read = co_await std::move(both);
  // The merge orders thousands of events for a month; it runs beside the main loop too.
  std::function<std::vector<Event>()> merge = [read = std::move(read)]() mutable {
    auto& [events, listed] = read;
    events.insert(events.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    sortRangeEvents(events);
    // The name refers to part of the captured pair, not to a local variable, so without std::move
    // the whole list would be copied.
    return std::move(events);
  };
  auto events = co_await runOffMain<std::vector<Event>>(std::move(background), std::move(merge));
  co_return events;
}

std::vector<CalendarModel::CalendarInfo> CalendarModel::writableCalendars() const {
  std::vector<CalendarInfo> writable;
  for (const auto& account : model().calendarAccounts.get()) {
    for (const auto& calendar : account.calendars) {
      if (calendar.isWritable) writable.push_back(calendar);
    }
  }
  return writable;
}

// Offers the accounts that have at least one writable calendar, keeping their order. Titles are
// counted first, without regard to case, and a second pass adds a suffix to those used more than
// once. The counts must be complete before that pass, or the first of two equal titles would go
// unmarked.
std::vector<CalendarGroup> CalendarModel::orderedCalendarAccounts() const {
  struct Kept {
    const CalendarAccount* account;
    std::vector<CalendarInfo> writable;
  };
  std::vector<Kept> kept;
  std::map<std::string, int> titles;
  for (const auto& account : model().calendarAccounts.get()) {
    Kept k{&account, {}};
    for (const auto& calendar : account.calendars) {
      if (calendar.isWritable) k.writable.push_back(calendar);
    }
    // Skipped before its title is counted, so an account that is not offered cannot force a suffix
    // onto one that is.
    if (k.writable.empty()) continue;
    ++titles[quenvale::unicode::lowercased(account.title)];
    kept.push_back(std::move(k));
  }
  std::vector<CalendarGroup> groups;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const CalendarAccount& account = *kept[i].account;
    std::string title = account.title;
    if (titles[quenvale::unicode::lowercased(account.title)] > 1) {
      // Used when none of the account's calendars has an "@" in its title. The number is the
      // position among all kept accounts, so two accounts titled "Work" in first and third place
      // become "Work – 1" and "Work – 3".
      std::string distinguishing = std::to_string(i + 1);
      for (const auto& calendar : account.calendars) {
        if (calendar.title.find('@') != std::string::npos) {
          distinguishing = calendar.title;
          break;
        }
      }
      title += " \u2013 " + distinguishing;
    }
    groups.push_back(CalendarGroup{account.id, std::move(title), account.icon, std::move(kept[i].writable)});
  }
  return groups;
}

std::optional<CalendarGroup> CalendarModel::calendarGroup(std::string_view calendarId) const {
  // Only writable calendars are in these groups, so the id of a read-only calendar finds nothing.
  // The list is a temporary that lives until the loop ends, which is why the group can be moved
  // out of it.
  for (auto& group : orderedCalendarAccounts()) {
    for (const auto& calendar : group.calendars) {
      if (calendar.id == calendarId) return std::move(group);
    }
  }
  return std::nullopt;
}

namespace {

// Assigns a changed set; an equal one is left alone so that its reaction (storing, reloading) does
// not run for nothing.
void assignIfChanged(Observed<std::set<std::string>>& field, std::set<std::string> value) {
  if (field.peek() != value) field = std::move(value);
}

}  // namespace

// Two sets change together. The sidebar set gets the account's id, and the hidden set gets the id
// of each of its calendars, because shownCalendarIds filters by calendar and knows nothing of
// hidden accounts.
void CalendarModel::hideCalendarAccount(const CalendarAccount& account) {
  AppModel& m = model();
  auto sidebar = m.sidebarHiddenCalendars.peek();
  sidebar.insert(account.id);
  auto hidden = m.hiddenCalendarIds.peek();
  for (const auto& calendar : account.calendars) hidden.insert(calendar.id);
  assignIfChanged(m.sidebarHiddenCalendars, std::move(sidebar));
  assignIfChanged(m.hiddenCalendarIds, std::move(hidden));
}

// Undoes hideCalendarAccount. It also shows calendars of the account that had been hidden one by
// one, as the set does not record how an id came into it.
void CalendarModel::showCalendarAccount(const std::string& accountId) {
  AppModel& m = model();
  auto sidebar = m.sidebarHiddenCalendars.peek();
  sidebar.erase(accountId);
  auto hidden = m.hiddenCalendarIds.peek();
  const auto& accounts = m.calendarAccounts.peek();
  auto found = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return a.id == accountId; });
  if (found == accounts.end()) {
    // The id matches no account, so it is taken as a calendar's own: hideCalendar puts calendar
    // ids into the same sidebar set.
    hidden.erase(accountId);
  } else {
    for (const auto& calendar : found->calendars) hidden.erase(calendar.id);
  }
  assignIfChanged(m.sidebarHiddenCalendars, std::move(sidebar));
  assignIfChanged(m.hiddenCalendarIds, std::move(hidden));
}

// Handles the system store's accounts only. Linked ones are recognised by their prefix and left
// alone here; removeLinkedCalendars takes care of those.
void CalendarModel::removeSystemCalendarAccount(const CalendarAccount& account) {
  if (!services_.calendar || account.id.starts_with(quenvale::CalDAVService::accountPrefix)) return;
  AppModel& m = model();
  try {
    // Comes before the sets are touched, so that a failed removal leaves the account's hidden
    // state as it was.
    services_.calendar->removeAccount(account.id);
    auto sidebar = m.sidebarHiddenCalendars.peek();
    sidebar.erase(account.id);
    auto hidden = m.hiddenCalendarIds.peek();
    for (const auto& calendar : account.calendars) hidden.erase(calendar.id);
    assignIfChanged(m.sidebarHiddenCalendars, std::move(sidebar));
    assignIfChanged(m.hiddenCalendarIds, std::move(hidden));
  } catch (const std::exception& error) {
    m.errorMessage = errorText(error);
  }
  reloadVisibleEvents();
}

// Puts the calendar's id into both sets, so it leaves the sidebar and its events leave the views.
// showCalendar takes it out of both.
void CalendarModel::hideCalendar(const CalendarInfo& calendar) {
  AppModel& m = model();
  auto sidebar = m.sidebarHiddenCalendars.peek();
  sidebar.insert(calendar.id);
  auto hidden = m.hiddenCalendarIds.peek();
  hidden.insert(calendar.id);
  assignIfChanged(m.sidebarHiddenCalendars, std::move(sidebar));
  assignIfChanged(m.hiddenCalendarIds, std::move(hidden));
}

void CalendarModel::showCalendar(bool shown, const CalendarInfo& calendar) {
  if (!shown) return hideCalendar(calendar);
  AppModel& m = model();
  auto sidebar = m.sidebarHiddenCalendars.peek();
  sidebar.erase(calendar.id);
  auto hidden = m.hiddenCalendarIds.peek();
  hidden.erase(calendar.id);
  assignIfChanged(m.sidebarHiddenCalendars, std::move(sidebar));
  assignIfChanged(m.hiddenCalendarIds, std::move(hidden));
}

// Changes only whether the events are shown. The sidebar set is left alone, so the calendar keeps
// its place there, unlike with hideCalendar.
void CalendarModel::setCalendarShown(const std::string& calendarId, bool visible) {
  AppModel& m = model();
  auto hidden = m.hiddenCalendarIds.peek();
  if (visible) {
    hidden.erase(calendarId);
  } else {
    hidden.insert(calendarId);
  }
  assignIfChanged(m.hiddenCalendarIds, std::move(hidden));
}

// Reads links and accounts together on the background executor, so that they reach the model from
// one pass. The function it sends there owns everything it uses and does not refer back to this
// object.
asio::awaitable<CalendarModel::CalendarAccountsRead> CalendarModel::readCalendarAccounts() const {
  // What the read depends on is taken on the main thread.
  std::shared_ptr<quenvale::SystemCalendarStore> store;
  if (services_.calendar && calendarAccess.peek() == Access::granted) store = services_.calendar;
  std::function<CalendarAccountsRead()> read = [store, calDAV = services_.calDAV, db = model().db(),
                                                order = model().calendarAccountOrder.peek()] {
    CalendarAccountsRead out;
    out.links = readCalendarLinks(*db);
    // System accounts come first and linked ones are appended, but the sort below decides the
    // final order from the order the user has stored.
    if (store) out.accounts = store->accounts();
    if (calDAV) {
      auto remote = calDAV->calendarAccounts();
      out.accounts.insert(out.accounts.end(), std::make_move_iterator(remote.begin()),
                          std::make_move_iterator(remote.end()));
    }
    out.accounts = AppModel::sortCalendarAccounts(std::move(out.accounts), order);
    return out;
  };
  co_return co_await runOffMain<CalendarAccountsRead>(model().environment().background, std::move(read));
}

void CalendarModel::reloadVisibleEvents() {
  // A reload in flight may keep this object a little longer than the state object.
  auto owner = model_.lock();
  // Returns quietly where model() would end the program, because a late hook or posted task may
  // call this after the state object has gone.
  if (!owner) return;
  std::weak_ptr<CalendarModel> weak = weak_from_this();
  owner->spawn([weak]() -> asio::awaitable<void> {
    if (auto self = weak.lock()) co_await self->reloadVisibleEventsNow();
  });
}

// Publishes the visible range, then accounts, events and today's count as each is read. Main
// thread only. After each wait it checks that the state object still exists before using the model
// again, since the reference m does not keep it alive.
asio::awaitable<void> CalendarModel::reloadVisibleEventsNow() {
  auto keep = shared_from_this();
  if (model_.expired()) co_return;
  AppModel& m = model();
  m.requireMainThread("CalendarModel::reloadVisibleEventsNow");
  // Each reload takes the next number. If reload 7 is still reading when 8 starts, 7 finds the
  // number changed after its wait and stops, so a slow old read cannot overwrite newer data.
  const std::uint64_t generation = ++reloadGeneration_;
  const quenvale::Calendar cal = m.viewCalendar(services_.userCalendar);
  const Instant day = cal.startOfDay(toInstant(m.calendarDay.peek()));
  // Falls back to the starting point when the calendar cannot compute the date, which gives an
  // empty range instead of a failure.
  auto after = [&cal](Instant from, std::int64_t days) { return cal.addingDays(from, days).value_or(from); };
  DateInterval range{day, after(day, 1)};
  switch (m.calendarMode.peek()) {
    case CalendarMode::day:
      break;
    case CalendarMode::week:
      if (auto start = cal.startOfWeek(day)) {
        range = {*start, after(*start, 7)};
      } else {
        range = {day, after(day, 7)};
      }
      break;
    case CalendarMode::month:
      if (auto month = cal.startOfMonth(day)) {
        if (auto start = cal.startOfWeek(*month)) {
          // Six whole weeks. A month of 31 days that starts on the last day of a week needs 6 + 31
          // = 37 cells, which is more than five rows of seven can hold.
          range = {*start, after(*start, 42)};
        } else {
          range = {*month, cal.addingMonths(*month, 1).value_or(after(*month, 30))};
        }
      } else {
        range = {day, after(day, 30)};
      }
      break;
  }
  // Published before the first wait, so the views change to the new days at once while the earlier
  // events stay until the read has finished.
  visibleRange = range;
  auto reading = readCalendarAccounts();
  auto read = co_await std::move(reading);
  // A newer reload applies its own read.
  if (model_.expired() || generation != reloadGeneration_) co_return;
  // An absent value means that the links could not be read. The earlier ones are then kept, so a
  // passing database error does not make linked accounts look unlinked.
  if (read.links) m.calendarLinks = std::move(*read.links);
  m.calendarAccounts = std::move(read.accounts);

  auto shown = shownCalendarIds();
  // Noted before the list of ids is moved into loadEvents. It decides below whether the events
  // just read can also serve for today's count.
  const bool showsAll = !shown;
  auto events = co_await loadEvents(range.start, range.end, std::move(shown));
  // The state object may have gone while the calendar service read; `m` would dangle.
  if (model_.expired()) co_return;
  // Today's count follows the hidden set but not the sidebar selection, so picking a single
  // calendar does not change it. Absent means that nothing is hidden and all calendars count.
  std::optional<std::vector<std::string>> notHidden;
  if (const auto& hidden = m.hiddenCalendarIds.peek(); !hidden.empty()) {
    notHidden.emplace();
    for (const auto& account : m.calendarAccounts.peek()) {
      for (const auto& calendar : account.calendars) {
        if (!hidden.contains(calendar.id)) notHidden->push_back(calendar.id);
      }
    }
  }
  const Instant today = cal.startOfDay(toInstant(m.clock().now()));
  const Instant tomorrow = after(today, 1);
  std::int64_t todayCount = 0;
  if (showsAll && !notHidden && range.start <= today && tomorrow <= range.end) {
    // Today is in view and every calendar is shown: its events are among those just read, so the
    // stores are not read a second time.
    for (const auto& event : events) {
      // Counts events that overlap today. One from 22:00 yesterday to 00:00 today is left out, as
      // its end is not after today's start, while one from 23:00 today to 01:00 counts. An event
      // of no length at exactly 00:00 would fail the first test and is admitted by the second.
      if (event.start < tomorrow && (event.end > today || (event.end == event.start && event.start >= today)))
        ++todayCount;
    }
  } else {
    // Reached when the view is filtered or does not include the whole of today, so the events
    // already read cannot give the count.
    const auto todays = co_await loadEvents(today, tomorrow, std::move(notHidden));
    todayCount = static_cast<std::int64_t>(todays.size());
  }
  // Checked again because reading today's events may have waited as well. Only the latest reload
  // goes on to replace the shown events.
  if (model_.expired() || generation != reloadGeneration_) co_return;
  // A month holds thousands of events: the list given up is freed beside the main loop.
  if (events != visibleEvents.peek()) visibleEvents.patch([&](std::vector<Event>& shown) { shown.swap(events); });
  // After the swap this holds the list that was on show before. If the two were equal, it holds
  // the new copy, which is no longer needed.
  releaseOffMain(m.environment().background, std::move(events));
  if (todayEventCount.peek() != todayCount) todayEventCount = todayCount;
  // Counts reloads that ran to the end; one overtaken by a newer reload returns earlier and is not
  // counted.
  ++reloadsApplied_;
}

// MARK: Saving events

std::optional<std::string> CalendarModel::defaultCalendarId() const {
  // Tries the user's stored choice, then the system store's default, then the first writable
  // calendar. A stored id that has since disappeared or become read-only is passed over but not
  // erased, so it applies again if the calendar comes back.
  const auto writable = writableCalendars();
  if (auto stored = model().settings().text("calendarDefaultCalendar"); stored && !stored->empty()) {
    if (std::any_of(writable.begin(), writable.end(), [&](const auto& c) { return c.id == *stored; })) return stored;
  }
  if (services_.calendar && calendarAccess.peek() == Access::granted) {
    if (auto id = services_.calendar->defaultCalendarId()) return id;
  }
  if (!writable.empty()) return writable.front().id;
  return std::nullopt;
}

bool CalendarModel::containsWholeAddress(std::string_view text, std::string_view address) {
  // An empty search string is found at every position, so an account without an address would
  // otherwise match any title.
  if (address.empty()) return false;
  const std::string haystack = asciiLower(text);
  const std::string needle = asciiLower(address);
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
    const bool before = at > 0 && isAddressCharacter(haystack[at - 1]);
    const std::size_t end = at + needle.size();
    // A dot after the address ends a sentence unless a label follows it ("bob@x.test.evil").
    bool afterward = end < haystack.size() && isAddressCharacter(haystack[end]);
    if (afterward && haystack[end] == '.' && (end + 1 == haystack.size() || !isAddressCharacter(haystack[end + 1])))
      afterward = false;
    if (!before && !afterward) return true;
  }
  return false;
}

// Picks the mail account an invitation goes out from: the one named by the calendar's account,
// then the only iCloud account for an iCloud calendar, then the default From account, then the
// only account there is. It throws if none of these settles it, so it never picks arbitrarily
// among several. Demo accounts are not considered.
std::int64_t CalendarModel::invitationSender(const std::optional<std::string>& calendarId) const {
  AppModel& m = model();
  std::vector<const quenvale::Account*> candidates;
  for (const auto& account : m.accounts.peek()) {
    if (!account.isDemo) candidates.push_back(&account);
  }
  const CalendarAccount* owner = nullptr;
  if (calendarId) {
    for (const auto& account : m.calendarAccounts.peek()) {
      if (std::any_of(account.calendars.begin(), account.calendars.end(),
                      [&](const auto& c) { return c.id == *calendarId; })) {
        owner = &account;
        break;
      }
    }
  }
  if (owner) {
    for (const auto* candidate : candidates) {
      if (containsWholeAddress(owner->title, candidate->email) ||
          containsWholeAddress(owner->systemTitle, candidate->email)) {
        if (candidate->id) return *candidate->id;
        break;
      }
    }
    // Covers an iCloud calendar account whose titles name no known address. With two iCloud mail
    // accounts the choice would be a guess, so the search goes on to the settings.
    if (owner->icon == "icloud") {
      const quenvale::Account* only = nullptr;
      int count = 0;
      for (const auto* candidate : candidates) {
        if (candidate->provider == quenvale::MailProvider::icloud) {
          only = candidate;
          ++count;
        }
      }
      if (count == 1 && only->id) return *only->id;
    }
  }
  const std::int64_t preferred = m.settings().integer("composeDefaultFrom");
  // The stored id counts only if it still belongs to a candidate, so a setting left over from a
  // removed account has no effect.
  for (const auto* candidate : candidates) {
    if (candidate->id == preferred) return preferred;
  }
  if (candidates.size() == 1 && candidates.front()->id) return *candidates.front()->id;
  throw InvitationSenderError();
}

// Saves a new event and tells the caller what mail is still to be sent. CalDAV calendars are left
// entirely to the service. For the system store, an event with attendees comes back as a mail
// delivery carrying the calendar text, and one without attendees as a default Delivery.
asio::awaitable<CalendarModel::Delivery> CalendarModel::saveEvent(NewEvent event) {
  auto keep = shared_from_this();
  const std::optional<std::string> target = event.calendarId ? event.calendarId : defaultCalendarId();
  if (target && CalDAVService::isCalDAV(*target)) {
    if (!services_.calDAV) throw CalDAVService::WriteError(CalDAVService::WriteError::Kind::notFound);
    co_return co_await onService(services_.calDAV->add(event, *target));
  }
  if (!services_.calendar) throw CalendarStore::CalendarError::noAccess();
  if (event.attendees.empty()) {
    services_.calendar->add(event);
    co_return Delivery{};
  }
  // The sender first: without one nothing is written, so the user can choose a From account and
  // send again without making a second copy of the event.
  const std::int64_t sender = invitationSender(event.calendarId ? event.calendarId : defaultCalendarId());
  const Event saved = services_.calendar->add(event);
  AppModel& m = model();
  const std::int64_t sequence = AppModel::nextInvitationSequence(m.settings(), saved.externalId);
  // Uses the identifier the store gave the event, so that later replies can be matched to it. A
  // random one is made only when the store gave none.
  const std::string uid = saved.externalId.value_or(quenvale::randomUUIDString());
  std::optional<EmailAddress> organizer;
  for (const auto& account : m.accounts.peek()) {
    if (account.id == sender) {
      organizer = EmailAddress(account.senderName(), account.email);
      break;
    }
  }
  const quenvale::TimeZone zone = saved.timeZone.value_or(services_.userCalendar.timeZone);
  // An end before the start is replaced by the start, so a draft from 10:00 to 09:00 is sent as
  // 10:00 to 10:00 and never with a negative length.
  std::string ics = quenvale::CalendarObject::ics(
      uid, event.title, event.start, event.end < event.start ? event.start : event.end, event.isAllDay, event.location,
      event.notes, event.url, std::nullopt, std::nullopt, event.repeats, organizer, event.attendees, {}, sequence,
      false, std::nullopt, zone, toInstant(m.clock().now()));
  Delivery delivery;
  delivery.kind = Delivery::Kind::mail;
  delivery.accountId = sender;
  delivery.ics = std::move(ics);
  co_return delivery;
}

// MARK: Invitation and cancellation mail

std::string CalendarModel::escapeHTML(std::string_view text) {
  // Works through the source one character at a time, so the ampersands it writes are not escaped
  // again. Quotation marks are left as they are: the result is meant for text between tags, not
  // for attribute values.
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '\n':
        escaped += "<br>";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string CalendarModel::invitationRow(std::string_view label, std::string_view value) {
  // An empty value gives no row at all, so callers can pass every field without testing it; an
  // event without a place simply has no "Where" line.
  if (value.empty()) return {};
  return "<tr><td style=\"padding:6px 16px 6px 0;color:#6e6e73;vertical-align:top;white-space:nowrap\">" +
         escapeHTML(label) + "</td><td style=\"padding:6px 0;color:#1d1d1f\">" + escapeHTML(value) + "</td></tr>";
}

std::string CalendarModel::invitationDateText(Instant start, bool isAllDay) const {
  const quenvale::LocalDateTime f = services_.userCalendar.fields(start);
  // strftime prints the fields as they are given, and mktime is not called to complete them, so
  // each field used must be set by hand, the weekday included. Years count from 1900 and months
  // from 0, so 2030 becomes 130 and March becomes 2.
  std::tm tm{};
  tm.tm_year = static_cast<int>(f.year - 1900);
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  // Sunday is 0 in struct tm; the calendar counts Sunday as 1.
  tm.tm_wday = services_.userCalendar.weekday(start) - 1;
  char buffer[128];
  std::string text;
  // strftime returns 0 when the result does not fit. The buffer's content is then undefined, so it
  // is used only after a positive result.
  if (std::strftime(buffer, sizeof buffer, "%A, %e %B %Y", &tm) > 0) text = buffer;
  if (!isAllDay && std::strftime(buffer, sizeof buffer, " %H:%M", &tm) > 0) text += buffer;
  // %e pads a one-digit day with a space.
  if (auto at = text.find(",  "); at != std::string::npos) text.erase(at + 1, 1);
  return text;
}

// Builds one mail with three forms of the same news: plain text, HTML and the calendar part.
// account.id must be set, as it is dereferenced; sendInvitationMail ensures this by choosing the
// account by its id.
quenvale::OutgoingMessage CalendarModel::invitationMessage(Invitation::Method method, std::string imip,
                                                           const std::string& title, const EventDraft& draft,
                                                           std::vector<EmailAddress> to,
                                                           const quenvale::Account& account) const {
  const bool cancel = method == Invitation::Method::cancel;
  const std::string date = invitationDateText(draft.start, draft.isAllDay);
  const std::string subject = cancel ? quenvale::localizedFormat("Cancelled: %1$s @ %2$s", {title, date})
                                     : quenvale::localizedFormat("Invitation: %1$s @ %2$s", {title, date});
  const std::string heading =
      cancel ? quenvale::localizedFormat("\u201C%1$s\u201D on %2$s has been cancelled.", {title, date})
             : quenvale::localizedFormat("You are invited to \u201C%1$s\u201D on %2$s.", {title, date});
  std::string text = heading;
  if (!draft.location.empty()) text += "\n" + quenvale::localizedFormat("Location: %1$s", {draft.location});

  const std::string kicker = quenvale::localized(cancel ? "Cancelled" : "Invitation");
  const std::string footer =
      quenvale::localized(cancel ? "This event was cancelled. Your calendar app can remove it."
                                 : "Use Accept or Decline in your mail or calendar app to answer.");
  const std::string organizer = account.senderName().value_or(account.email) + " <" + account.email + ">";
  // Notes are dropped from a cancellation. As the value is then empty, invitationRow leaves out
  // the whole row.
  const std::string notes = cancel ? std::string() : draft.notes;
  std::string html =
      "<!doctype html><html><body style=\"margin:0;background:#f5f5f7;font:15px/1.5 "
      "-apple-system,BlinkMacSystemFont,'Helvetica Neue',Arial,sans-serif\">\n"
      "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\"><tr><td align=\"center\" "
      "style=\"padding:28px 16px\">\n"
      "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
      "style=\"max-width:560px;background:#ffffff;border-radius:14px\">\n"
      "<tr><td style=\"padding:26px 28px 8px\">\n"
      "<div style=\"font-size:13px;font-weight:600;color:#0071e3;text-transform:uppercase;letter-spacing:.04em\">";
  html += escapeHTML(kicker);
  html += "</div>\n<div style=\"font-size:22px;font-weight:700;color:#1d1d1f;margin-top:4px\">";
  html += escapeHTML(title);
  html +=
      "</div>\n</td></tr>\n<tr><td style=\"padding:8px 28px 22px\"><table role=\"presentation\" cellpadding=\"0\" "
      "cellspacing=\"0\">\n";
  html += invitationRow(quenvale::localized("When"), date);
  html += invitationRow(quenvale::localized("Where"), draft.location);
  html += invitationRow(quenvale::localized("Organizer"), organizer);
  html += invitationRow(quenvale::localized("Notes"), notes);
  html +=
      "\n</table></td></tr>\n<tr><td style=\"padding:14px 28px;border-top:1px solid #e5e5ea;color:#6e6e73;"
      "font-size:13px\">";
  html += escapeHTML(footer);
  html += "</td></tr>\n</table></td></tr></table></body></html>";

  quenvale::OutgoingMessage message(*account.id, std::move(to), {}, {}, subject, text, {}, std::nullopt, {},
                                    std::nullopt);
  // The method named here and the one inside the calendar text must agree, or the receiving
  // program may not act on the mail. Both come from the same argument of sendInvitationMail.
  message.calendarPart = quenvale::OutgoingMessage::CalendarPart{methodWord(method), std::move(imip)};
  message.htmlBody = std::move(html);
  return message;
}

// Looks up the sending account, turns the stored calendar text into a message for the given
// method, and mails it. Failures are thrown, so the caller should post a success notice only after
// this returns.
asio::awaitable<void> CalendarModel::sendInvitationMail(Invitation::Method method, std::string ics, std::string title,
                                                        EventDraft draft, std::vector<EmailAddress> to,
                                                        std::int64_t accountId, Invitation::CancelKind cancel) {
  auto keep = shared_from_this();
  AppModel& m = model();
  std::optional<quenvale::Account> account;
  for (const auto& candidate : m.accounts.peek()) {
    if (candidate.id == accountId && !candidate.isDemo) {
      account = candidate;
      break;
    }
  }
  if (!account) throw InvitationSenderError();
  // For a cancellation the recipients also become the attendees named in the message, which allows
  // cancelling for only some of the guests. The copy is taken here because the list itself is
  // moved into the mail below.
  const std::optional<std::vector<EmailAddress>> attendees =
      method == Invitation::Method::cancel ? std::optional(to) : std::nullopt;
  auto imip = Invitation::message(ics, method, attendees, EmailAddress(account->senderName(), account->email), cancel,
                                  toInstant(m.clock().now()), services_.userCalendar);
  if (!imip) throw CalDAVService::WriteError(CalDAVService::WriteError::Kind::notFound);
  auto message = invitationMessage(method, std::move(*imip), title, draft, std::move(to), *account);
  co_await services_.send(std::move(message));
}

void CalendarModel::postDeliveryNotice(bool invitationsSent, std::int64_t accountId) {
  AppModel& m = model();
  std::string address;
  for (const auto& account : m.accounts.peek()) {
    if (account.id == accountId) {
      address = account.email;
      break;
    }
  }
  m.notice = Notice::make(Notice::Kind::success,
                          quenvale::localized(invitationsSent ? "Invitations sent" : "Cancellation sent"),
                          quenvale::localizedFormat("Emailed from %1$s.", {address}));
}

// MARK: Answering invitations

std::string CalendarModel::unsentAnswerText(ReplyOutcome outcome) {
  // Gives the reason shown when no answer went out. The sent outcome has an empty text, and
  // answerInvitation does not ask for it in that case.
  switch (outcome) {
    case ReplyOutcome::sent:
      return {};
    case ReplyOutcome::noOrganizer:
      return quenvale::localized("The invitation names no organizer to send your answer to.");
    case ReplyOutcome::notInvited:
      return quenvale::localized("None of your addresses is among the invitees, so no answer could be sent.");
    case ReplyOutcome::noAccount:
      return quenvale::localized("There is no mail account to send your answer from.");
    case ReplyOutcome::unreadable:
      return quenvale::localized("Pelwyn couldn\u2019t read this invitation, so it didn\u2019t send your answer.");
  }
  return {};
}

quenvale::OutgoingMessage CalendarModel::replyMessage(const quenvale::Account& account, EmailAddress organizer,
                                                      const std::string& title, Invitation::Response response,
                                                      std::string replyText, const std::string& address) {
  // The word serves twice: an acceptance of "Lunch" by Ann gets the subject "Accepted: Lunch" and
  // the text "Ann accepted this invitation." The address takes the name's place when the account
  // has none.
  const char* english = response == Invitation::Response::accepted    ? "Accepted"
                        : response == Invitation::Response::tentative ? "Tentative"
                                                                      : "Declined";
  const std::string label = quenvale::localized(english);
  quenvale::OutgoingMessage message(*account.id, {std::move(organizer)}, {}, {}, label + ": " + title,
                                    account.senderName().value_or(address) + " " +
                                        quenvale::unicode::lowercased(label) + quenvale::localized(" this invitation."),
                                    {}, std::nullopt, {}, std::nullopt);
  message.calendarPart = quenvale::OutgoingMessage::CalendarPart{"REPLY", std::move(replyText)};
  return message;
}

// Mails an answer to the organizer. Expected obstacles come back as a ReplyOutcome, so that the
// user can be told the reason, while a failure to send is thrown.
asio::awaitable<CalendarModel::ReplyOutcome> CalendarModel::mailInvitationReply(Event event,
                                                                                Invitation::Response response) {
  auto keep = shared_from_this();
  AppModel& m = model();
  const auto& organizerEmail = event.organizerEmail.get();
  if (!organizerEmail || organizerEmail->empty()) co_return ReplyOutcome::noOrganizer;
  const std::set<std::string> own = m.ownAddresses();
  std::optional<std::string> mine;
  for (const auto& email : event.attendeeEmails.get()) {
    if (own.contains(quenvale::unicode::lowercased(email))) {
      // Keeps the spelling used in the invitation, not the lowercased form used for comparing, so
      // the reply names the invitee as the organizer wrote it.
      mine = email;
      break;
    }
  }
  if (!mine) mine = event.myEmail;
  if (!mine) co_return ReplyOutcome::notInvited;

  const quenvale::Account* sender = nullptr;
  const std::string wanted = quenvale::unicode::lowercased(*mine);
  for (const auto& account : m.accounts.peek()) {
    if (!account.isDemo && quenvale::unicode::lowercased(account.email) == wanted) {
      sender = &account;
      break;
    }
  }
  // No account has the invited address itself, for instance when it is an alias. The first account
  // that is not a demo then sends the mail, while the reply inside still names the invited
  // address.
  if (!sender) {
    for (const auto& account : m.accounts.peek()) {
      if (!account.isDemo) {
        sender = &account;
        break;
      }
    }
  }
  if (!sender || !sender->id) co_return ReplyOutcome::noAccount;
  // Copied because the pointer leads into the model's account list, which may be replaced while
  // the mail is being sent.
  const quenvale::Account account = *sender;

  const Instant now = toInstant(m.clock().now());
  std::optional<std::string> ics;
  if (services_.calDAV) ics = services_.calDAV->ics(event.id);
  // Without the original text from the service, an equivalent is rebuilt from the event's fields.
  // The repeat rule and notes are left out. The event's own id is used if it has no external one.
  if (!ics) {
    std::vector<EmailAddress> attendees;
    for (const auto& email : event.attendeeEmails.get()) attendees.emplace_back(email);
    ics = quenvale::CalendarObject::ics(event.externalId.value_or(event.id), event.title, event.start, event.end,
                                        event.isAllDay, event.location, std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, CalendarStore::Repeat::never,
                                        EmailAddress(event.organizer.get(), *organizerEmail), attendees, {}, 0, false,
                                        std::nullopt, services_.userCalendar.timeZone, now);
  }
  // Both the original and the rebuilt text pass through the same parser, so the reply is made in
  // one way whatever its source.
  const auto invitation = Invitation::parse(*ics, services_.userCalendar);
  if (!invitation) co_return ReplyOutcome::unreadable;

  co_await services_.send(
      replyMessage(account, EmailAddress(event.organizer.get(), *organizerEmail), event.title.get(), response,
                   invitation->reply(response, EmailAddress(account.senderName(), *mine), now), *mine));
  co_return ReplyOutcome::sent;
}

// Returns true only if a calendar changed. False covers a missing service, a reply that changed
// nothing, and a failure, which is reported through errorMessage.
asio::awaitable<bool> CalendarModel::applyInvitationReply(std::string replyText) {
  auto keep = shared_from_this();
  if (!services_.calDAV) co_return false;
  bool changed = false;
  try {
    std::set<std::string> addresses = model().ownAddresses();
    changed = co_await onService(services_.calDAV->applyReply(std::move(replyText), std::move(addresses)));
  } catch (const std::exception& error) {
    // Checked first because model() ends the program when the state object has gone, which may
    // have happened while the service was working.
    if (!model_.expired()) model().errorMessage = errorText(error);
  }
  if (changed && !model_.expired()) co_await reloadVisibleEventsNow();
  co_return changed;
}

// Lets the calendar service answer for its own events, and mails the reply when the event is not
// the service's or the service reports that the organizer was not told.
asio::awaitable<void> CalendarModel::answerInvitation(Event event, Invitation::Response response) {
  auto keep = shared_from_this();
  AppModel& m = model();
  std::optional<std::string> failure;
  bool told = false;
  // Stays empty when the service told the organizer itself. Below, an empty outcome without a
  // failure therefore counts as an answer sent.
  std::optional<ReplyOutcome> outcome;
  try {
    if (CalDAVService::isCalDAV(event.id) && services_.calDAV) {
      const std::set<std::string> own = m.ownAddresses();
      told = co_await onService(services_.calDAV->respond(event.id, response, own));
    }
    if (!told) outcome = co_await mailInvitationReply(event, response);
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  if (failure) {
    m.errorMessage = *failure;
  } else if (!outcome || *outcome == ReplyOutcome::sent) {
    // The organizer's name is preferred, then the address. With neither, the notice is left
    // without a name.
    const std::string who = event.organizer.get().value_or(event.organizerEmail.get().value_or(""));
    m.notice = Notice::make(Notice::Kind::success, quenvale::localized(responseNoticeTitle(response)),
                            quenvale::localizedFormat("%1$s will get your answer.", {who}));
  } else {
    // Nothing reached the organizer: say so rather than report an answer as sent.
    m.notice = Notice::make(Notice::Kind::warning, quenvale::localized("Answer not sent to the organizer"),
                            unsentAnswerText(*outcome));
  }
  // Runs after a failure as well, because the service may have recorded the answer before a later
  // step went wrong.
  co_await reloadVisibleEventsNow();
}

}  // namespace kestovar
