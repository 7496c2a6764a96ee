// The remind-me reminders as the settings store keeps them.
#include "app/model/lists/mail_reminders.hpp"

#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace kestovar {

using quenvale::MessageSummary;

namespace {

constexpr std::string_view remindersKey = "mailReminders";

// A missing entry and one of another type both give none, so the constructor can skip a damaged
// reminder with one check.
std::optional<std::int64_t> integerIn(const SettingDictionary& entry, std::string_view name) {
  auto found = entry.find(name);
  if (found == entry.end()) return std::nullopt;
  if (const auto* value = found->second.asInteger()) return *value;
  return std::nullopt;
}

std::int64_t reminderSeconds(quenvale::Date date) {
  return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

// Identifies a reminder among the announced ones by message and whole second. A reminder moved to
// another time has another key and is announced again.
std::pair<std::int64_t, std::int64_t> reminderKey(const MailReminder& reminder) {
  return {reminder.messageId, reminderSeconds(reminder.date)};
}

// An ICU calendar at `now` in the zone; the skipped wall times move to the next valid one, the
// repeated ones take their first occurrence.
std::unique_ptr<icu::Calendar> reminderCalendarAt(quenvale::Date now, const std::string& zone) {
  UErrorCode status = U_ZERO_ERROR;
  // The calendar takes ownership of the zone, even when creation fails, so it must not be deleted
  // here. For a name ICU does not know it gives a zone that behaves like GMT.
  icu::TimeZone* timeZone =
      zone.empty() ? icu::TimeZone::createDefault() : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone));
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(timeZone, status));
  if (U_FAILURE(status) || !calendar) return nullptr;
  calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  calendar->setTime(
      static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()),
      status);
  if (U_FAILURE(status)) return nullptr;
  return calendar;
}

// Changes the calendar passed in and keeps its day. The instant is worked out only by getTime, so
// that is where a failure shows.
std::optional<quenvale::Date> reminderAtHour(icu::Calendar& calendar, int hour) {
  calendar.set(UCAL_HOUR_OF_DAY, hour);
  calendar.set(UCAL_MINUTE, 0);
  calendar.set(UCAL_SECOND, 0);
  calendar.set(UCAL_MILLISECOND, 0);
  UErrorCode status = U_ZERO_ERROR;
  const UDate ms = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return quenvale::Date(
      std::chrono::duration_cast<quenvale::Date::duration>(std::chrono::milliseconds(static_cast<std::int64_t>(ms))));
}

}  // namespace

// Restores the stored reminders in their order. Entries that are damaged are skipped without
// counting towards maxReminders.
MailReminders::MailReminders(std::shared_ptr<Settings> settings, Registrar& registrar, quenvale::Date now)
    : settings_(std::move(settings)), list_(registrar), now_(registrar, now) {
  auto stored = settings_->list(remindersKey);
  if (!stored) return;
  std::vector<MailReminder> read;
  for (const auto& value : *stored) {
    if (read.size() == maxReminders) break;
    const auto* entry = value.asDictionary();
    if (!entry) continue;
    auto message = integerIn(*entry, "messageId");
    auto thread = integerIn(*entry, "threadId");
    auto seconds = integerIn(*entry, "date");
    if (!message || !thread || !seconds) continue;
    MailReminder reminder{*message, *thread, quenvale::Date(std::chrono::seconds(*seconds))};
    // write leaves this field out for reminders not yet announced, so a missing field means false.
    // Restoring the key keeps renew from announcing the same reminder again after a restart.
    if (auto flag = entry->find("announced"); flag != entry->end() && flag->second.asBool() && *flag->second.asBool())
      announced_.insert(reminderKey(reminder));
    read.push_back(reminder);
  }
  list_ = std::move(read);
}

// Adds without replacing anything, so a message can have several reminders; schedule is the one
// that replaces.
void MailReminders::add(MailReminder reminder) {
  // Kept to whole seconds, as stored: a reminder read back equals the one added.
  reminder.date = std::chrono::floor<std::chrono::seconds>(reminder.date);
  list_.modify([&](std::vector<MailReminder>& list) { list.push_back(reminder); });
  write();
}

// Sets one reminder in place of those for the same message or the same thread. The new one goes to
// the end, which matters because reminder returns the first match.
void MailReminders::schedule(quenvale::Date date, std::int64_t messageId, std::int64_t threadId) {
  std::vector<MailReminder> replaced;
  std::vector<MailReminder> kept;
  for (const auto& r : list_.peek())
    (r.messageId == messageId || r.threadId == threadId ? replaced : kept).push_back(r);
  if (withdrawNotification) {
    std::set<std::int64_t> withdrawn;
    // Notifications are named by message alone, so two replaced reminders of one message need a
    // single withdrawal.
    for (const auto& r : replaced)
      if (withdrawn.insert(r.messageId).second) withdrawNotification("remind-" + std::to_string(r.messageId));
  }
  // Without this, setting a reminder again for the very second already announced would leave it
  // silent.
  for (const auto& r : replaced) announced_.erase(reminderKey(r));
  kept.push_back({messageId, threadId, std::chrono::floor<std::chrono::seconds>(date)});
  list_ = std::move(kept);
  write();
}

void MailReminders::schedule(const MessageSummary& row, quenvale::Date date) {
  schedule(date, row.messageId, row.threadId);
}

// The argument is still read after list_ has changed, so callers must pass a copy and not an
// element of the list, as clearIfDue and clearDue do.
void MailReminders::remove(const MailReminder& reminder) {
  list_.modify([&](std::vector<MailReminder>& list) { std::erase(list, reminder); });
  announced_.erase(reminderKey(reminder));
  write();
  if (withdrawNotification) withdrawNotification("remind-" + std::to_string(reminder.messageId));
}

std::optional<MailReminder> MailReminders::reminder(const MessageSummary& row) const {
  for (const auto& r : list_.get())
    if (r.messageId == row.messageId || r.threadId == row.threadId) return r;
  return std::nullopt;
}

bool MailReminders::isDue(const MessageSummary& row) const {
  const auto found = reminder(row);
  return found && isDue(*found);
}

std::vector<MailReminder> MailReminders::dueList() const {
  std::vector<MailReminder> due;
  for (const auto& r : list_.get())
    if (isDue(r)) due.push_back(r);
  return due;
}

// Looks only at the first reminder matching the row; clearDue removes every due one of the message
// or thread.
void MailReminders::clearIfDue(const MessageSummary& row) {
  if (const auto found = reminder(row); found && isDue(*found)) remove(*found);
}

void MailReminders::clearDue(std::int64_t messageId, std::optional<std::int64_t> threadId) {
  // Collected first, because remove changes the list that would otherwise still be walked.
  std::vector<MailReminder> going;
  for (const auto& r : list_.peek())
    if (r.date <= now_.peek() && (r.messageId == messageId || (threadId && r.threadId == *threadId)))
      going.push_back(r);
  for (const auto& r : going) remove(r);
}

// Moves rows with a due reminder to the front, the latest due first, and leaves the others in
// their order. Without a due reminder the rows come back unchanged.
std::vector<MessageSummary> MailReminders::dueFirst(std::vector<MessageSummary> rows) const {
  const auto& list = list_.peek();
  const auto now = now_.peek();
  if (std::none_of(list.begin(), list.end(), [&](const MailReminder& r) { return r.date <= now; })) return rows;
  // The first reminder of a row decides, as `reminder` finds it: by message, else by thread,
  // whichever comes first in the order set.
  std::unordered_map<std::int64_t, std::size_t> byMessage, byThread;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // emplace keeps the first index for an id, so later reminders of the same message or thread do
    // not replace it.
    byMessage.emplace(list[i].messageId, i);
    byThread.emplace(list[i].threadId, i);
  }
  struct Due {
    std::size_t row;
    quenvale::Date date;
  };
  std::vector<Due> due;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::optional<std::size_t> first;
    if (auto m = byMessage.find(rows[i].messageId); m != byMessage.end()) first = m->second;
    if (auto t = byThread.find(rows[i].threadId); t != byThread.end())
      first = first ? std::min(*first, t->second) : t->second;
    // If the message matches reminder 3 and the thread reminder 1, number 1 decides. When that one
    // lies in the future the row is not due, even if number 3 has passed.
    if (first && list[*first].date <= now) due.push_back({i, list[*first].date});
  }
  if (due.empty()) return rows;
  std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.date > b.date; });
  std::unordered_set<std::int64_t> dueIds;
  std::vector<MessageSummary> ordered;
  ordered.reserve(rows.size());
  for (const auto& d : due) {
    dueIds.insert(rows[d.row].id);
    // Copied, not moved, because the last loop still reads the id of every row.
    ordered.push_back(rows[d.row]);
  }
  for (auto& row : rows)
    if (!dueIds.contains(row.id)) ordered.push_back(std::move(row));
  return ordered;
}

// Announces each reminder once when its time has come, including those that passed while the
// program was not running. The callback runs while the list is being walked, so it must not add or
// remove reminders.
void MailReminders::renew(quenvale::Date now) {
  if (now_.peek() != now) now_ = now;
  bool changed = false;
  for (const auto& r : list_.peek()) {
    if (r.date > now || announced(r)) continue;
    announced_.insert(reminderKey(r));
    changed = true;
    if (announce) announce(r);
  }
  // Saved once after the loop, and only if something was announced, so the regular calls do not
  // rewrite the settings each time.
  if (changed) write();
}

bool MailReminders::announced(const MailReminder& reminder) const { return announced_.contains(reminderKey(reminder)); }

// Gives 21:00 of the same day up to 19:59 local time; from 20:00 on there is no result.
std::optional<quenvale::Date> MailReminders::tonight(quenvale::Date now, const std::string& timeZone) {
  auto calendar = reminderCalendarAt(now, timeZone);
  if (!calendar) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const int hour = calendar->get(UCAL_HOUR_OF_DAY, status);
  if (U_FAILURE(status) || hour > 19) return std::nullopt;
  return reminderAtHour(*calendar, 21);
}

quenvale::Date MailReminders::tomorrowMorning(quenvale::Date now, const std::string& timeZone) {
  auto calendar = reminderCalendarAt(now, timeZone);
  if (!calendar) return now + std::chrono::hours(24);
  UErrorCode status = U_ZERO_ERROR;
  // Adds a calendar day and not 24 hours, so the date is right across a clock change: 23:30 on 2
  // March gives 08:00 on 3 March.
  calendar->add(UCAL_DATE, 1, status);
  if (U_FAILURE(status)) {
    calendar = reminderCalendarAt(now, timeZone);
    if (!calendar) return now;
  }
  // Taken before the hour is set, since reminderAtHour changes the calendar. If that fails, the
  // same time of the next day is still at hand.
  const UDate shifted = calendar->getTime(status);
  if (auto morning = reminderAtHour(*calendar, 8)) return *morning;
  return quenvale::Date(std::chrono::duration_cast<quenvale::Date::duration>(
      std::chrono::milliseconds(static_cast<std::int64_t>(shifted))));
}

// Replaces the whole stored list under the field names the constructor reads. Only reminders still
// in the list are written, so an announced key left without its reminder is not carried over a
// restart.
void MailReminders::write() {
  SettingList list;
  list.reserve(list_.peek().size());
  for (const auto& reminder : list_.peek()) {
    SettingDictionary entry;
    entry.emplace("messageId", reminder.messageId);
    entry.emplace("threadId", reminder.threadId);
    entry.emplace("date", reminderSeconds(reminder.date));
    if (announced(reminder)) entry.emplace("announced", true);
    list.push_back(std::move(entry));
  }
  settings_->set(remindersKey, std::move(list));
}

}  // namespace kestovar
