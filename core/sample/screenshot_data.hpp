#pragma once
// The screenshot data set: one fixed, self-consistent scene (three accounts of one user, their
// mail with a meeting invitation, five calendars with two weeks of events, three outside AI
// clients with their recent activity, contact cards and a demo picture) written into an empty
// in-memory store, so that every screen can be shown with plausible content at 09:41.
//
// Everyone in it is fictional. The names below are the one source of them: the accounts, the
// mail, the calendars, the API activity, the contact cards and the screenshot scenes all use
// these texts, so the same people and companies appear everywhere.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/icalendar/time_zone.hpp"
#include "core/model/date.hpp"
#include "core/model/email_address.hpp"
#include "core/model/message.hpp"
#include "core/model/message_location.hpp"
#include "core/sample/stored_account.hpp"
#include "core/store/app_database.hpp"

namespace quenvale {

namespace ScreenshotData {

// MARK: The people and companies of the scene

inline constexpr std::string_view userFullName = "Olivia Bennett";
inline constexpr std::string_view userFirstName = "Olivia";
/// The user's employer: its short name is the work account's display name.
inline constexpr std::string_view companyName = "Fernhill";
inline constexpr std::string_view workDomain = "fernhill.io";
inline constexpr std::string_view workAddress = "olivia@fernhill.io";
inline constexpr std::string_view workHost = "mail.fernhill.io";
inline constexpr std::string_view iCloudAddress = "olivia.bennett@icloud.com";
inline constexpr std::string_view iCloudHost = "imap.mail.me.com";
inline constexpr std::string_view gmailAddress = "olivia.bennett.uk@gmail.com";
inline constexpr std::string_view gmailHost = "imap.gmail.com";

inline constexpr std::string_view partnerName = "James Carter";
inline constexpr std::string_view partnerFirstName = "James";
inline constexpr std::string_view partnerAddress = "james.carter@brightwave.com";
inline constexpr std::string_view partnerDomain = "brightwave.com";
inline constexpr std::string_view partnerCompany = "Brightwave";
inline constexpr std::string_view partnerJobTitle = "Head of Product";
inline constexpr std::string_view partnerProduct = "Pulse";
inline constexpr std::string_view partnerHeadquarters = "Brightwave HQ";

inline constexpr std::string_view colleagueName = "Noah Patel";
inline constexpr std::string_view colleagueFirstName = "Noah";
inline constexpr std::string_view colleagueAddress = "noah@fernhill.io";
inline constexpr std::string_view secondColleagueName = "Maya Chen";
inline constexpr std::string_view secondColleagueAddress = "maya@fernhill.io";

inline constexpr std::string_view clientName = "Camille Laurent";
inline constexpr std::string_view clientAddress = "camille@studiolumiere.fr";
inline constexpr std::string_view clientStudio = "Studio Lumière";

inline constexpr std::string_view developerName = "Leo Fischer";
inline constexpr std::string_view developerAddress = "leo@pixelforge.dev";
inline constexpr std::string_view developerStudio = "Pixelforge";

inline constexpr std::string_view familyName = "Emma Bennett";
inline constexpr std::string_view familyFirstName = "Emma";
inline constexpr std::string_view familyAddress = "emma.bennett@icloud.com";

inline constexpr std::string_view friendName = "Sam Okafor";
inline constexpr std::string_view friendFirstName = "Sam";
inline constexpr std::string_view friendAddress = "sam.okafor@gmail.com";

// MARK: Fixed texts the scenes look for

inline constexpr std::string_view launchMeetingTitle = "Pulse Launch Kick-off";
inline constexpr std::string_view launchMeetingLocation = "Brightwave HQ, 4th floor";
inline constexpr std::string_view launchMeetingUID = "pulse-launch-kickoff@brightwave.com";
inline constexpr std::string_view launchPlanSubject = "Launch plan for the Pulse app";
/// The invitation's calendar file, in the folder the build is given.
inline constexpr std::string_view invitationFileName = "kestovar-screenshot-invite.ics";
inline constexpr std::string_view demoImageFileName = "Lake Como.jpg";

// MARK: Writing the data set

/// The stored account and the ids of its standard mailboxes by role.
using AddedAccount = StoredAccount;

/// Fills an empty store: the three accounts, the invitation (its calendar file written into
/// `fileFolder`) and 17 further messages, the calendars and events (days from `clock` in
/// `calendar`), then the API clients and their activity (times from the system clock). Each step
/// writes in transactions of its own; the first error ends the build and what was written stays.
void build(const AppDatabase& store, Date clock, const std::filesystem::path& fileFolder, const Calendar& calendar);
/// The same with the user's private temporary folder and the current calendar.
void build(const AppDatabase& store, Date clock);

/// 09:41:00 of the day of `now` in `calendar`; `now` itself when that time cannot be formed.
Date screenshotClock(Date now, const Calendar& calendar);

/// In the caller's write transaction: one account of the set (not a demo account; IMAP 993 and
/// SMTP 465 with TLS on the one host, password sign-in, generic provider, created now by the
/// system clock, a fresh sync id) with its six standard mailboxes and the custom folders.
AddedAccount addAccount(Database& db, std::string_view address, std::string_view displayName, std::string_view host,
                        std::string_view fullName, const std::vector<std::string>& customFolders);

struct AttachmentFields {
  std::string filename;
  std::string mimeType;
  std::int64_t size = 0;
};

/// What one message of the set is made from.
struct MessageFields {
  std::int64_t mailboxId = 0;
  std::int64_t accountId = 0;
  std::string senderName;
  std::string senderAddress;
  double ageHours = 0;
  std::string subject;
  std::string body;
  bool seen = false;
  std::optional<FlagColor> flagColor;
  std::optional<AttachmentFields> attachment;
  bool newsletter = false;
  std::optional<std::string> listUnsubscribe;
  /// Absent: the message becomes the root of its own conversation.
  std::optional<std::int64_t> threadId;
  /// Absent: the default recipient alone.
  std::optional<std::vector<EmailAddress>> recipients;
};

/// Stores one message with its location (uid `uidCounter`, then advanced) and attachment in one
/// write transaction, then in a second one makes it its own conversation's root when it has no
/// thread id and gives its location the flag colour. Returns the stored message.
Message addMessage(const MessageFields& fields, std::int64_t& uidCounter, const EmailAddress& defaultRecipient,
                   Date clock, const AppDatabase& store);

/// One line of the API activity: a client, a tool name, a detail text and how many hours ago.
struct ActivityEntry {
  APIClient client;
  std::string action;
  std::string detail;
  double ageHours = 0;
};

/// In the caller's write transaction: inserts each entry as a successful audit entry dated
/// `timeBase` minus its age (plain inserts: nothing cut, nothing pruned), then sets lastUsedAt of
/// the three clients to 3, 72 and 150 minutes before `timeBase`.
void recordAPIActivity(Database& db, const std::vector<ActivityEntry>& entries, Date timeBase, const APIClient& first,
                       const APIClient& second, const APIClient& third);

/// The id of the first calendar titled exactly `title`. A missing one is a defect of the fixed
/// data and ends the program.
std::int64_t calendarId(std::string_view title, const std::vector<CalDAVCalendarRecord>& calendars);

/// The meeting of the invitation: 10:00 on the first Thursday after the day of `clock` (a week
/// later when `clock` is a Thursday); `clock` plus three days when there is none.
Instant launchMeetingStart(Date clock, const Calendar& calendar);

/// Three calendar accounts (work over Microsoft Graph, Gmail over Google Calendar, iCloud over
/// CalDAV), five calendars and sixteen events over the week holding `reference` and the next.
void addCalendars(const AppDatabase& store, std::int64_t workAccountId, std::int64_t iCloudAccountId,
                  std::int64_t gmailAccountId, Date reference, const Calendar& calendar);

/// Three outside AI clients with their scopes (their tokens are dropped: none can sign in) and
/// seven lines of activity before `timeBase`.
void addAPIClients(const AppDatabase& store, Date timeBase);

// MARK: Contacts and the demo picture

/// A contact card as the contact book takes it, as plain values.
struct ContactCard {
  struct Labeled {
    std::string label;  ///< "work", "home" or "mobile"
    std::string value;
    bool operator==(const Labeled&) const = default;
  };
  std::string id;
  std::string givenName;
  std::string middleName;
  std::string familyName;
  std::string nickname;
  std::string organization;
  std::string jobTitle;
  std::vector<Labeled> emails;
  std::vector<Labeled> phones;
  bool operator==(const ContactCard&) const = default;
};

/// The eight cards that stand in for the contact store in screenshot mode, "demo-1" to
/// "demo-8". Some names are deliberately written in lower case: they are what tidying contact
/// names has to correct (and the composer's "van" what it has to leave alone).
std::vector<ContactCard> contacts();

/// Draws the landscape picture (1600 x 1200) and writes it as a JPEG at quality 90 named
/// "Lake Como.jpg" in `folder`, replacing an older one. Absent when drawing or writing fails.
std::optional<std::filesystem::path> writeDemoImage(const std::filesystem::path& folder);
/// The same in the user's private temporary folder.
std::optional<std::filesystem::path> writeDemoImage();

}  // namespace ScreenshotData

}  // namespace quenvale
