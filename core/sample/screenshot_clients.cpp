// The outside AI clients of the screenshot data set and a short log of what they did.

#include "core/sample/screenshot_data.hpp"
#include "core/store/records.hpp"
#include "core/store/settings_records.hpp"

namespace quenvale {

void ScreenshotData::recordAPIActivity(Database& db, const std::vector<ActivityEntry>& entries, Date timeBase,
                                       const APIClient& first, const APIClient& second, const APIClient& third) {
  // Goes through a floating-point count of seconds because the ages are fractions of an hour: 0.05
  // becomes 180 seconds, which a count of whole hours would lose.
  const auto hoursBefore = [&](double hours) {
    return timeBase - std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(hours * 3600));
  };
  for (const ActivityEntry& entry : entries) {
    AuditEntry audit;
    audit.clientId = entry.client.id;
    audit.clientName = entry.client.name;
    audit.action = entry.action;
    audit.detail = entry.detail;
    audit.succeeded = true;
    audit.at = hoursBefore(entry.ageHours);
    insertRecord(db, audit);
  }
  // Each age repeats the smallest ageHours that addAPIClients gives the same client, so the last
  // use agrees with its newest logged action. Change the two together.
  const std::pair<const APIClient*, double> lastUses[] = {{&first, 0.05}, {&second, 1.2}, {&third, 2.5}};
  for (const auto& [client, hours] : lastUses) {
    Arguments arguments;
    // The values bind in the order of the question marks: the time first, then the id.
    arguments.append(hoursBefore(hours));
    arguments.append(client->id);
    db.execute("UPDATE apiClient SET lastUsedAt = ? WHERE id = ?", arguments);
  }
}

void ScreenshotData::addAPIClients(const AppDatabase& store, Date timeBase) {
  using S = APIScope;
  // The tokens are dropped at once: no screenshot client can ever sign in.
  const APIClient claude = store
                               .createAPIClient("Claude", {S::read, S::organize, S::draft, S::calendarRead,
                                                           S::calendarWrite, S::contactsRead, S::contactsWrite})
                               .client;
  // Only the client record is kept from each result. Its id must exist before the activity below
  // can refer to it.
  const APIClient chatGPT = store.createAPIClient("ChatGPT", {S::read, S::calendarRead, S::contactsRead}).client;
  const APIClient perplexity = store.createAPIClient("Perplexity", {S::read, S::contactsRead}).client;

  const std::string plan(launchPlanSubject);
  // Each entry holds its own copy of the client, from which recordAPIActivity takes the id and
  // name. The ages rise down the list, so it runs from newest to oldest.
  const std::vector<ActivityEntry> entries = {
      {claude, "create_draft", "Re: " + plan + " — reply saved to Drafts", 0.05},
      {claude, "create_event", std::string(launchMeetingTitle) + " · Thu 29 Oct, 10:00–11:00 · Work", 0.1},
      {claude, "find_free_slots", "Thursday, 60 minutes — 4 free slots", 0.12},
      {claude, "read_thread", plan + " (3 messages)", 0.15},
      {claude, "search_emails", "PDFs from " + std::string(partnerFirstName) + " this week — 2 results", 0.17},
      {chatGPT, "get_inbox_summary", "Today: 7 messages, 3 unread, 2 important", 1.2},
      {perplexity, "search_emails", "“Offsite agenda” — 1 result", 2.5},
  };
  // One transaction covers the seven inserts and the three updates, so the log and the last-use
  // times are stored together or not at all.
  store.dbWriter().write([&](Database& db) { recordAPIActivity(db, entries, timeBase, claude, chatGPT, perplexity); });
}

}  // namespace quenvale
