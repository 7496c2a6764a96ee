// The accounts and mail of the screenshot data set, and the order in which the set is built.

#include "core/sample/screenshot_data.hpp"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "core/icalendar/invitation.hpp"
#include "core/sample/private_files.hpp"
#include "core/store/records.hpp"

namespace quenvale {

namespace {

using std::string;

// Both types are taken to count from the same epoch, so this and dateOf change only the unit and
// add no offset.
Instant instantOf(Date date) {
  return Instant(std::chrono::duration_cast<std::chrono::duration<double>>(date.time_since_epoch()));
}

Date dateOf(Instant instant) { return Date(std::chrono::duration_cast<Date::duration>(instant.time_since_epoch())); }

/// "Thu 22 Oct, 10:00" or "Thu, Oct 22, 10:00 AM": the start as the user's locale writes an
/// abbreviated weekday, day, abbreviated month, hour and minute, in the current time zone.
string meetingStartText(Instant start) {
  // ICU functions report errors through this status and do nothing when it already holds a
  // failure, so it is checked at two points instead of after every call.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale& locale = icu::Locale::getDefault();
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  // Must be checked before the generator is used, since a failed creation may leave the pointer
  // null.
  if (U_FAILURE(status)) return {};
  // The skeleton names only the wanted fields; the generator chooses their order and punctuation
  // for the locale. The "j" asks for the locale's own hour cycle, which is why one locale gives
  // "10:00" and another "10:00 AM".
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("EEEdMMMjmm"), status);
  icu::SimpleDateFormat format(pattern, locale, status);
  // Catches a failure of the pattern lookup as well as of the formatter. The caller then gets an
  // empty text, and the invitation's subject ends after the "@".
  if (U_FAILURE(status)) return {};
  const std::string zone = TimeZone::current().identifier();
  // The formatter takes ownership of the new time zone, so it must not be deleted here.
  format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  icu::UnicodeString text;
  // ICU dates are milliseconds since 1970, hence the factor of 1000 on the seconds.
  format.format(secondsOf(start) * 1000.0, text);
  string out;
  text.toUTF8String(out);
  return out;
}

// One row of the table in screenshotMessages. The rows are filled by position, so the order of
// these fields must match the order of the values there.
struct ScreenshotMessage {
  // Marks the row, and lets build recognise the thread's root. The uid that is stored comes from
  // build's counter, which gives the same number as long as the rows run on from 2 without a gap.
  std::int64_t uid;
  std::int64_t accountId;
  MailboxRole mailbox;
  string senderName;
  string senderAddress;
  string subject;
  double ageHours;
  bool seen;
  std::optional<FlagColor> flag;
  // True for the replies in the launch plan thread but false for its first message, which has no
  // earlier thread to join.
  bool inPlanThread;
  std::optional<ScreenshotData::AttachmentFields> attachment;
  bool newsletter;
  std::optional<string> listUnsubscribe;
  // Set for the sent reply and the draft, which the user writes to somebody else. Without it,
  // build's default recipient is used.
  std::optional<EmailAddress> recipient;
  string body;
};

}  // namespace

Date ScreenshotData::screenshotClock(Date now, const Calendar& calendar) {
  // Starting from the beginning of the day makes the result independent of the hour of `now`:
  // 00:05 and 23:10 on one day both give 09:41 of that day.
  if (auto at = calendar.settingTime(calendar.startOfDay(instantOf(now)), 9, 41, 0)) return dateOf(*at);
  return now;
}

ScreenshotData::AddedAccount ScreenshotData::addAccount(Database& db, std::string_view address,
                                                        std::string_view displayName, std::string_view host,
                                                        std::string_view fullName,
                                                        const std::vector<string>& customFolders) {
  Account account =
      Account::make(std::nullopt, string(address), std::nullopt, string(displayName), string(fullName), string(host),
                    993, ConnectionSecurity::tls, string(host), 465, ConnectionSecurity::tls, AuthType::password,
                    MailProvider::generic, std::chrono::system_clock::now(), false);
  // The account has no id yet. The insert supplies it, and the returned copy carries it for the
  // messages and calendars that build adds later.
  return storeAccountWithMailboxes(db, std::move(account), customFolders);
}

Message ScreenshotData::addMessage(const MessageFields& fields, std::int64_t& uidCounter,
                                   const EmailAddress& defaultRecipient, Date clock, const AppDatabase& store) {
  const std::int64_t uid = uidCounter;
  // Fractions of an hour are kept by counting in floating-point seconds: an age of 0.3 is 1080
  // seconds, so with a clock of 09:41 the message is dated 09:23.
  const auto age = std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(fields.ageHours * 3600));
  Message message = Message::make(
      std::nullopt, fields.accountId, "<shot-" + std::to_string(uid) + "@" + string(workDomain) + ">", fields.subject,
      EmailAddress(fields.senderName, fields.senderAddress),
      fields.recipients.value_or(std::vector<EmailAddress>{defaultRecipient}), {}, clock - age, fields.body,
      static_cast<std::int64_t>(fields.body.size()), fields.attachment.has_value(), fields.newsletter);
  message.threadId = fields.threadId;
  message.listUnsubscribe = fields.listUnsubscribe.value_or("");
  // This value goes with an unsubscribe header and is left unset without one. A message can
  // therefore be marked as a newsletter and still offer no one-click unsubscribe, as uids 8 and 11
  // do.
  if (fields.listUnsubscribe) message.listUnsubscribePost = "List-Unsubscribe=One-Click";
  std::vector<Attachment> attachments;
  if (fields.attachment)
    attachments.push_back(
        attachmentWithoutContent(fields.attachment->filename, fields.attachment->mimeType, fields.attachment->size));
  // The insert learns only whether the message is flagged; the colour follows in the update below.
  // The message is moved from here on, so later steps work with `stored`, which has the id.
  Message stored =
      store.insert(std::move(message), fields.mailboxId, uid, fields.seen, fields.flagColor.has_value(), attachments);
  // Advanced only after the insert has returned, so an insert that throws does not use up a
  // number.
  ++uidCounter;
  // A second transaction is needed because a root's thread id is its own row id, which is not
  // known until the insert is done.
  store.dbWriter().write([&](Database& db) {
    if (!fields.threadId) {
      db.execute("UPDATE message SET threadId = ? WHERE id = ?", {*stored.id, *stored.id});
      // Repeats the update in the returned copy, so the caller sees the same thread id as the
      // database.
      stored.threadId = stored.id;
    }
    if (fields.flagColor)
      db.execute("UPDATE messageLocation SET flagColor = ? WHERE messageId = ?",
                 {static_cast<std::int64_t>(*fields.flagColor), *stored.id});
  });
  return stored;
}

std::int64_t ScreenshotData::calendarId(std::string_view title, const std::vector<CalDAVCalendarRecord>& calendars) {
  // A calendar with the right title but no id is passed over, so the id is present whenever it is
  // read.
  for (const CalDAVCalendarRecord& calendar : calendars)
    if (calendar.title == title && calendar.id) return *calendar.id;
  std::cerr << "screenshot data: no calendar titled " << title << "\n";
  std::abort();
}

Instant ScreenshotData::launchMeetingStart(Date clock, const Calendar& calendar) {
  const Instant today = calendar.startOfDay(instantOf(clock));
  // Seven days in a row hold each weekday once, so exactly one Thursday is met. Counting starts at
  // 1 to leave out the clock's own day: from Thursday the 22nd the result is the 29th, from
  // Wednesday the 21st it is the 22nd.
  for (int days = 1; days <= 7; ++days) {
    const auto day = calendar.addingDays(today, days);
    // Weekdays count from Sunday as 1, which makes Thursday 5.
    if (day && calendar.weekday(*day) == 5) {
      if (auto start = calendar.settingTime(*day, 10, 0, 0)) return *start;
    }
  }
  // Reached when the calendar cannot form the Thursday or its 10:00. The 259,200 seconds are three
  // times 86,400, and the clock's time of day is kept, so the meeting is then not at 10:00.
  return instantOf(clock) + std::chrono::duration<double>(259'200);
}

namespace {

/// The invitation (uid 1): its calendar file and the message that carries it.
void addInvitation(const AppDatabase& store, const ScreenshotData::AddedAccount& work,
                   const std::filesystem::path& fileFolder, Date clock, const Calendar& calendar) {
  using namespace ScreenshotData;
  // The one start time feeds both the calendar file and the subject line, so the two agree. The
  // end lies 3600 seconds later, giving 10:00 to 11:00 in the usual case.
  const Instant start = launchMeetingStart(clock, calendar);
  const Instant end = start + std::chrono::duration<double>(3600);
  const EmailAddress partner{string(partnerName), string(partnerAddress)};
  const EmailAddress user{string(userFullName), string(workAddress)};
  const EmailAddress colleague{string(colleagueName), string(colleagueAddress)};
  const string ics =
      Invitation::request(string(launchMeetingUID), 0, string(launchMeetingTitle), start, end, false,
                          string(launchMeetingLocation), string("Lock the launch date and the press plan."), partner,
                          {user, colleague}, instantOf(std::chrono::system_clock::now()), calendar);
  // Written before the message is stored, because the attachment record below needs the file's
  // path.
  const std::filesystem::path file = PrivateFiles::write(fileFolder, invitationFileName, ics);

  const string body = string(partnerName) + " has invited you to " + string(launchMeetingTitle) +
                      ".\n\nLet's lock the launch date and the press plan. The updated deck is in the thread.";
  // Dated 540 seconds, or nine minutes, before the clock: 09:32 for 09:41. That makes it the
  // newest message of the set, ahead of uid 4 at 18 minutes. The size is a set figure here, not
  // the body's length as in addMessage.
  Message message =
      Message::make(std::nullopt, *work.account.id, "<shot-invite@" + string(partnerDomain) + ">",
                    "Invitation: " + string(launchMeetingTitle) + " @ " + meetingStartText(start), partner,
                    {user, colleague}, {}, clock - std::chrono::seconds(540), body, 2000, true, false);
  message.listUnsubscribe = "";
  Attachment invite = attachmentWithoutContent("invite.ics", "text/calendar", static_cast<std::int64_t>(ics.size()));
  // Points the attachment at the real file. Its displayed name, "invite.ics", differs from the
  // name on disk, so the file has to be found through this path.
  invite.localPath = file.string();
  // Takes uid 1 in the work inbox, unread and unflagged. The counter in build starts at 2 for this
  // reason.
  const Message stored =
      store.insert(std::move(message), work.mailboxes.at(MailboxRole::inbox), 1, false, false, {invite});
  // Makes the invitation the root of its own conversation, as addMessage does for a message
  // without a thread id.
  store.dbWriter().write(
      [&](Database& db) { db.execute("UPDATE message SET threadId = id WHERE id = ?", {*stored.id}); });
}

// The place in this list decides the stored uid, while ageHours alone decides the date, so the
// rows need not be in order of time. Uid 2 must stay ahead of uids 3 and 4, which join its thread.
// A new row goes at the end with the next number.
std::vector<ScreenshotMessage> screenshotMessages(std::int64_t work, std::int64_t iCloud, std::int64_t gmail) {
  using namespace ScreenshotData;
  using AF = AttachmentFields;
  // Shared by the first message and its replies, so that the "Re:" subjects match it exactly.
  const string plan(launchPlanSubject);
  const EmailAddress partner{string(partnerName), string(partnerAddress)};
  const EmailAddress developer{string(developerName), string(developerAddress)};
  const string user(userFullName);
  return {
      {2, work, MailboxRole::inbox, string(partnerName), string(partnerAddress), plan, 26, true, std::nullopt, false,
       AF{string(partnerProduct) + " Launch Plan.pdf", "application/pdf", 2'400'000}, false, std::nullopt, std::nullopt,
       "Hi Olivia,\n\nHere is the launch plan for the Pulse app. Could your team review the timeline on page 4 "
       "before Thursday?\n\nThanks,\nJames"},
      {3, work, MailboxRole::sent, user, string(workAddress), "Re: " + plan, 20, true, std::nullopt, true, std::nullopt,
       false, std::nullopt, partner,
       "Thanks James, we'll go through it today and send you our comments tomorrow morning.\n\nOlivia"},
      {4, work, MailboxRole::inbox, string(partnerName), string(partnerAddress), "Re: " + plan, 0.3, false,
       FlagColor::red, true, AF{"Press Kit.zip", "application/zip", 18'200'000}, false, std::nullopt, std::nullopt,
       "Good news: the board approved the budget. Shall we meet on Thursday at 10:00 to lock the launch date? "
       "I've added the updated plan and the press kit.\n\nBest,\nJames Carter\nHead of Product, Brightwave"},
      {5, work, MailboxRole::inbox, string(colleagueName), string(colleagueAddress), "Design review moved to 14:00",
       1.1, false, std::nullopt, false, std::nullopt, false, std::nullopt, std::nullopt,
       "Heads-up: the design review is now at 14:00 in the Orion room. I'll bring the new onboarding screens.\n\n"
       "Noah"},
      {6, work, MailboxRole::inbox, string(clientName), string(clientAddress), "Contract for the spring campaign", 3.5,
       true, FlagColor::orange, false, AF{"Contract — " + string(clientStudio) + ".pdf", "application/pdf", 820'000},
       false, std::nullopt, std::nullopt,
       "Bonjour Olivia,\n\nPlease find attached the signed contract for the spring campaign.\n\nBien à vous,\n"
       "Camille"},
      {7, work, MailboxRole::inbox, "Paybridge", "receipts@paybridge.com", "Your receipt from Cobalt Cloud #2291-4471",
       5, true, std::nullopt, false, AF{"Receipt-2291-4471.pdf", "application/pdf", 64'000}, false, std::nullopt,
       std::nullopt, "Amount paid: £49.00\nDate paid: 14 October 2026\nPayment method: Visa ending in 4242"},
      {8, work, MailboxRole::inbox, "Trackline", "notifications@trackline.app", "3 issues assigned to you in Mobile", 6,
       true, std::nullopt, false, std::nullopt, true, std::nullopt, std::nullopt,
       "MOB-412 Calendar sync on iPad · MOB-415 Dark mode polish · MOB-418 Search filters"},
      {9, work, MailboxRole::inbox, string(secondColleagueName), string(secondColleagueAddress), "Offsite agenda 🎉", 8,
       true, FlagColor::green, false, std::nullopt, false, std::nullopt, std::nullopt,
       "Here's the agenda for next Friday's offsite in Lisbon. Flights are booked!"},
      {10, work, MailboxRole::inbox, "The Inbox Weekly", "hello@inboxweekly.news",
       "This week: AI agents that read your inbox", 11, true, std::nullopt, false, std::nullopt, true,
       string("<https://inboxweekly.news/unsubscribe?u=8f2c>, <mailto:unsubscribe@inboxweekly.news>"), std::nullopt,
       "Five tools changing how teams handle email, a deep dive on local-first apps, and the best launches of the "
       "week."},
      {11, work, MailboxRole::inbox, "Aerolume Airways", "noreply@aerolume.com", "Your trip to Lisbon: check in now",
       14, true, std::nullopt, false, std::nullopt, true, std::nullopt, std::nullopt,
       "AL 1432 · Fri 6 Nov · London Heathrow (LHR) → Lisbon (LIS) · Seat 14A"},
      {12, work, MailboxRole::inbox, string(developerName), string(developerAddress), "Quick question about the API",
       30, true, std::nullopt, false, std::nullopt, false, std::nullopt, std::nullopt,
       "Is the calendar endpoint available on the starter plan? We'd love to try it next week."},
      {13, work, MailboxRole::inbox, "Papyr", "news@papyr.app", "New in Papyr: shared docs", 50, true, std::nullopt,
       false, std::nullopt, true, string("<https://papyr.app/unsubscribe/7d41>"), std::nullopt,
       "Discover what's new this month."},
      {14, iCloud, MailboxRole::inbox, string(familyName), string(familyAddress), "Dinner on Sunday?", 2, false,
       std::nullopt, false, std::nullopt, false, std::nullopt, std::nullopt,
       "Mum and Dad are coming over on Sunday at 7. Can you bring dessert? 🍰"},
      {15, iCloud, MailboxRole::inbox, "Driftbox", "billing@driftbox.com", "Your Driftbox receipt", 40, true,
       std::nullopt, false, std::nullopt, false, std::nullopt, std::nullopt,
       "Driftbox Plus, 200 GB: £2.99 a month. Thank you for staying with us."},
      {16, iCloud, MailboxRole::junk, "Prize Centre", "winner@prize-centre.example", "Congratulations! You've won", 9,
       false, std::nullopt, false, std::nullopt, false, std::nullopt, std::nullopt, "Click to claim."},
      {17, work, MailboxRole::drafts, user, string(workAddress), "Re: Quick question about the API", 0.5, true,
       std::nullopt, false, std::nullopt, false, std::nullopt, developer,
       "Hi Leo,\n\nYes: the calendar endpoint is on every plan, the starter plan included.\n\nOlivia"},
      {18, gmail, MailboxRole::inbox, string(friendName), string(friendAddress), "Tickets for Saturday", 4, true,
       std::nullopt, false, std::nullopt, false, std::nullopt, std::nullopt,
       "Got the tickets! Meet at the station at 6:30?"},
  };
}

}  // namespace

void ScreenshotData::build(const AppDatabase& store, Date clock, const std::filesystem::path& fileFolder,
                           const Calendar& calendar) {
  const string fullName(userFullName);
  // The accounts come first because the messages, the mailboxes they lie in and the calendars all
  // refer to ids created here.
  const AddedAccount work = store.dbWriter().write([&](Database& db) {
    return addAccount(db, workAddress, companyName, workHost, fullName, {"Clients", "Projects", "Receipts"});
  });
  const AddedAccount iCloud = store.dbWriter().write(
      [&](Database& db) { return addAccount(db, iCloudAddress, "iCloud", iCloudHost, fullName, {"Travel"}); });
  const AddedAccount gmail = store.dbWriter().write(
      [&](Database& db) { return addAccount(db, gmailAddress, "Gmail", gmailHost, fullName, {}); });

  addInvitation(store, work, fileFolder, clock, calendar);
  // Goes on after the invitation's uid 1. One counter serves all three accounts, so no uid occurs
  // twice in the set.
  std::int64_t uidCounter = 2;
  const EmailAddress defaultRecipient(fullName, string(workAddress));
  // Empty until uid 2 has been stored, then the thread id for the replies that follow.
  std::optional<std::int64_t> planThread;
  for (const ScreenshotMessage& m : screenshotMessages(*work.account.id, *iCloud.account.id, *gmail.account.id)) {
    // Gmail is the remaining case: a row whose account is neither work nor iCloud is filed there
    // without a check.
    const AddedAccount& owner = m.accountId == *work.account.id     ? work
                                : m.accountId == *iCloud.account.id ? iCloud
                                                                    : gmail;
    MessageFields fields;
    // Throws if the account has no mailbox of that role. The roles used in the rows (inbox, sent,
    // drafts and junk) are among the six that each account is given.
    fields.mailboxId = owner.mailboxes.at(m.mailbox);
    fields.accountId = m.accountId;
    fields.senderName = m.senderName;
    fields.senderAddress = m.senderAddress;
    fields.ageHours = m.ageHours;
    fields.subject = m.subject;
    fields.body = m.body;
    fields.seen = m.seen;
    fields.flagColor = m.flag;
    fields.attachment = m.attachment;
    fields.newsletter = m.newsletter;
    fields.listUnsubscribe = m.listUnsubscribe;
    // Rows outside the plan thread leave the thread id absent, and addMessage then makes them
    // their own root.
    if (m.inPlanThread) fields.threadId = planThread;
    if (m.recipient) fields.recipients = std::vector<EmailAddress>{*m.recipient};
    const Message stored = addMessage(fields, uidCounter, defaultRecipient, clock, store);
    // A root's row id is also its thread id. If uid 2 is stored as row 7, uids 3 and 4 both get
    // thread id 7.
    if (m.uid == 2) planThread = stored.id;
  }

  addCalendars(store, *work.account.id, *iCloud.account.id, *gmail.account.id, clock, calendar);
  addAPIClients(store, std::chrono::system_clock::now());
}

void ScreenshotData::build(const AppDatabase& store, Date clock) {
  build(store, clock, PrivateFiles::temporaryFolder(), Calendar::current());
}

}  // namespace quenvale
