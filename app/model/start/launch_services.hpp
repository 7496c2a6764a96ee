#pragma once
// The services the initialiser creates besides the sync engine and the account-list sync
// (services.hpp), as small interfaces the state object drives from the main thread. Each
// operation is a coroutine that runs on the service's own executor and completes back on the
// caller's. The application hands in adapters over the real services (launch_adapters.hpp);
// tests hand in fakes.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/services.hpp"
#include "core/accounts/credential_store.hpp"
#include "core/accounts/oauth.hpp"
#include "core/icalendar/calendar_store.hpp"
#include "core/model/account.hpp"
#include "core/model/mailbox.hpp"
#include "core/outgoing/outgoing_message.hpp"
#include "core/store/app_database.hpp"
#include "core/store/signature.hpp"

namespace mailapi {
class PanelTools;
}

namespace kestovar {
class MessageContentService;
class AttachmentSource;
class MessagePrompts;
class FileChooser;
class Launcher;
class MailReminderStore;
}  // namespace kestovar
namespace quenvale {
class ContactBook;
}

namespace kestovar {

struct APIState;
class NetworkPathSource;
class PowerSaverSource;

/// The sync engine's work besides passes: sign-in, sending, drafts and older mail.
class MailServerService {
 public:
  virtual ~MailServerService() = default;
  /// Both servers must accept the credential; throws the engine's LoginError naming the stage.
  virtual asio::awaitable<void> checkLogin(quenvale::Account account, std::string password) = 0;
  virtual asio::awaitable<void> checkLogin(quenvale::Account account, quenvale::OAuthTokens tokens) = 0;
  /// Waits until no pass of the account runs, then passes it; throws its failure.
  virtual asio::awaitable<void> syncAfterCurrent(quenvale::Account account) = 0;
  virtual asio::awaitable<void> updatePassword(std::string password, quenvale::Account account) = 0;
  virtual asio::awaitable<void> updateTokens(quenvale::OAuthTokens tokens, quenvale::Account account) = 0;
  /// One batch of older mail; true while the account has more.
  virtual asio::awaitable<bool> backfill(quenvale::Account account, std::int64_t batch) = 0;
  virtual asio::awaitable<void> send(quenvale::OutgoingMessage message) = 0;
  /// What a send tells as it goes, on the service's thread.
  struct SendProgress {
    /// The server said go ahead to DATA: from here on it may take the message.
    std::function<void()> contentStarting;
    /// The whole content is about to be handed over (its end of data goes next): from here on the
    /// server may hold the message. A throw stops the send before that end goes.
    std::function<void()> contentEnding;
    /// The server took the message: its Message-ID and the bytes submitted, told before they are
    /// filed in Sent.
    std::function<void(const std::string& messageId, const std::string& bytes)> delivered;
  };
  /// Sends as send() does and says how far it went (nothing, for a service that cannot tell).
  virtual asio::awaitable<void> sendReporting(quenvale::OutgoingMessage message, SendProgress /*progress*/) {
    co_await send(std::move(message));
  }
  /// Files a message delivered earlier in the account's Sent mailbox, once: nothing when a message
  /// with its Message-ID is there. Throws the server's failure.
  virtual asio::awaitable<void> fileSentCopy(std::int64_t /*accountId*/, std::string /*messageId*/,
                                             std::string /*bytes*/) {
    throw std::runtime_error("The Sent copy cannot be filed here.");
    co_return;
  }
  /// Saves the draft, replacing the draft at `replacing`; the new UID when the server told it.
  virtual asio::awaitable<std::optional<std::int64_t>> saveDraft(quenvale::OutgoingMessage message,
                                                                 std::optional<std::int64_t> replacing) = 0;
  virtual asio::awaitable<void> deleteDraft(std::int64_t uid, std::int64_t accountId) = 0;
  /// Removes the stored copies of a draft that was sent: the one at `uid` when known and those
  /// stored under exactly the draft's own `messageId`. Here: the one at `uid`.
  virtual asio::awaitable<void> deleteSentDraft(std::optional<std::int64_t> uid, std::int64_t accountId,
                                                std::optional<std::string> /*messageId*/) {
    if (uid) co_await deleteDraft(*uid, accountId);
  }
  virtual asio::awaitable<void> syncMailboxNow(quenvale::Mailbox mailbox, quenvale::Account account) = 0;
  /// The largest message the account's outgoing server takes, as its last session with it
  /// announced (SMTP SIZE: a submission, or the login check when the account was added or signed
  /// in again); none while unknown. Main thread.
  virtual std::optional<std::int64_t> messageSizeLimit(const quenvale::Account& /*account*/) const {
    return std::nullopt;
  }
};

/// The local API server: start and stop; its state comes back through the state callback.
class LocalAPIService {
 public:
  virtual ~LocalAPIService() = default;
  virtual asio::awaitable<void> start(int port) = 0;
  virtual asio::awaitable<void> stop() = 0;
};

/// The calendar service of calendar accounts.
class CalendarAccountsService {
 public:
  virtual ~CalendarAccountsService() = default;
  /// Syncs every calendar account; true when something changed.
  virtual asio::awaitable<bool> syncAll() = 0;
  /// Drops the cached tokens of the account, so that later requests use its new ones.
  virtual asio::awaitable<void> tokensChanged(quenvale::Account account) = 0;
};

/// The message classifier. One run at a time.
class ClassifierService {
 public:
  virtual ~ClassifierService() = default;
  /// One run over unclassified inbox mail; how many messages it classified. Never throws.
  virtual asio::awaitable<std::int64_t> classify(int modelBudget, int rulesVersion) = 0;
  /// Asks a run in progress to end before its next model request (what it has done stays).
  virtual void interrupt() = 0;
};

/// One outside assistant's configuration that this application writes its entry into.
class AIConnectorConfig {
 public:
  virtual ~AIConnectorConfig() = default;
  /// The token written in this application's entry; none when unreachable or absent.
  virtual std::optional<std::string> savedToken() = 0;
  /// 0 nothing to do, 1 entry rewritten, 2 no entry for this application, 3 unusable.
  virtual int refreshEntry(const std::optional<std::string>& token, int port) = 0;
};

/// The kept crash and hang reports as the offer uses them.
class CrashReportService {
 public:
  virtual ~CrashReportService() = default;
  virtual std::vector<std::filesystem::path> pending() = 0;
  /// Uploads the reports (off the main thread); throws when the upload failed.
  virtual asio::awaitable<void> upload(std::vector<std::filesystem::path> reports) = 0;
  virtual void discard(const std::vector<std::filesystem::path>& reports) = 0;
  /// Copies of the reports for a message, in a new folder of this user alone; the copies that
  /// could be made, in order.
  virtual std::vector<std::filesystem::path> copyForMessage(const std::vector<std::filesystem::path>& reports) = 0;
  /// The application's version and build and the system's version, one line.
  virtual std::string systemLine() = 0;
  /// Called on the main thread whenever new reports have been kept.
  virtual void setOnNewReports(std::function<void()> onNew) = 0;
};

/// What the state object asks of the desktop (the windows provide it).
class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual void bringToFront() = 0;
  /// A modal question with the buttons `allow` (default) and `deny` (Escape); true for `allow`.
  virtual asio::awaitable<bool> ask(std::string message, std::string informative, std::string allow,
                                    std::string deny) = 0;
  /// Takes the open question back from the user (its asker no longer waits for the answer):
  /// it closes, and ask() answers false.
  virtual void takeBack() = 0;
  /// Opens an address with the desktop's handler for its scheme.
  virtual void openURL(const std::string& url) = 0;
};

/// The parts of the application's start the initialiser cannot make by itself. Each maker is
/// called once, in the initialiser's order, with the callbacks the state object gives that
/// service. Empty makers leave the service out.
struct LaunchServices {
  struct Engine {
    std::shared_ptr<SyncService> sync;
    std::shared_ptr<MailServerService> server;
  };
  struct APICallbacks {
    std::function<asio::awaitable<void>(APIState)> onState;
    std::function<asio::awaitable<void>(std::string)> onRejected;
    std::function<asio::awaitable<std::optional<std::string>>(std::string)> onPair;
  };

  /// The account passwords and tokens, and the AI clients' tokens.
  std::function<quenvale::CredentialStore()> accountCredentials;
  std::function<quenvale::CredentialStore()> aiClientKeys;
  /// The contact book: the system's, or in screenshot mode an in-memory one with the cards of
  /// screenshotContacts().
  std::function<std::shared_ptr<quenvale::ContactBook>(bool screenshotMode)> contactBook;
  /// The contact book as the sync engine's contact-address provider reads it.
  std::function<std::shared_ptr<ContactAddressSource>(const std::shared_ptr<quenvale::ContactBook>&)> addressSource;
  std::function<Engine(quenvale::CredentialStore credentials, std::function<asio::awaitable<void>()> onChange)> engine;
  std::function<std::shared_ptr<AccountListService>(
      std::function<asio::awaitable<void>(std::vector<quenvale::Account>)> onChange)>
      accountList;
  std::function<std::shared_ptr<mailapi::PanelTools>(const std::shared_ptr<quenvale::ContactBook>&)> panelTools;
  std::function<std::shared_ptr<LocalAPIService>(const std::shared_ptr<quenvale::ContactBook>&, APICallbacks)>
      apiServer;
  /// Made on first use of the calendar service.
  std::function<std::shared_ptr<CalendarAccountsService>(quenvale::CredentialStore credentials)> calendarService;
  std::function<std::shared_ptr<ClassifierService>()> classifier;
  /// The connector of "Claude" (the desktop assistant) and of every other name (the coding one).
  std::function<std::shared_ptr<AIConnectorConfig>(const std::string& name)> connector;
  std::function<std::shared_ptr<CrashReportService>()> crashReports;
  /// The system calendar's access state, and the registration of an observer of its changes
  /// (called on the main thread for the life of the application).
  std::function<quenvale::CalendarStore::Access()> calendarAccess;
  std::function<void(std::function<void()>)> observeCalendarStore;
  std::shared_ptr<Presenter> presenter;
  std::shared_ptr<NetworkPathSource> network;
  /// Whether the system saves power (older mail is fetched with longer pauses then); none: never.
  std::shared_ptr<PowerSaverSource> power;
  /// The new-mail notification post, and the hook asked before a notice alerts.
  std::function<void(std::vector<quenvale::NewMailNotice>)> postNewMail;
  std::function<void(std::function<std::optional<bool>(std::int64_t)>)> setConversationAlert;
  /// The conversation's alert choice of a message (false muted, true alert), and whether its
  /// sender is a VIP; none when neither says.
  std::function<std::optional<bool>(const quenvale::AppDatabase&, std::int64_t)> conversationAlert;
  std::function<std::optional<bool>(const quenvale::AppDatabase&, std::int64_t)> vipSender;
  std::function<void()> registerForRemoteNotifications;
  std::function<void()> setUpNotifications;
  /// What the screenshot scenes need of the screenshot data set.
  struct ScreenshotFacts {
    /// The featured contact's given name and the user's first name.
    std::string featuredGivenName;
    std::string userFirstName;
    /// The demo signature ("Work") the compose and signature scenes store.
    std::function<quenvale::Signature(quenvale::Date now)> demoSignature;
    /// Draws the demo picture in this user's private folder; its path, or none.
    std::function<std::optional<std::filesystem::path>()> writeDemoImage;
    /// Runs the per-message assistant (summary, or a reply with the note).
    std::function<void(const quenvale::Message&, std::optional<std::string> replyNote)> runAssistant;
    /// Reads the contacts into the contact list; the card ids with their given names, in order.
    std::function<std::vector<std::pair<std::string, std::string>>()> contactCards;
  };
  ScreenshotFacts screenshot;
  /// The maker's support address (the crash-report fallback).
  std::string supportAddress = "support@pelwyn.example";
  /// What the message operations use: the engine's message content and attachment cache (made
  /// with the engine, from its credential store), the window's questions and file panels, the
  /// desktop, and the message list's reminders. Empty makers and null entries leave that part
  /// out.
  struct MessageServices {
    std::shared_ptr<MessageContentService> content;
    std::shared_ptr<AttachmentSource> attachments;
  };
  std::function<MessageServices(const std::shared_ptr<SyncService>& engine)> messageServices;
  std::shared_ptr<MessagePrompts> messagePrompts;
  std::shared_ptr<FileChooser> fileChooser;
  std::shared_ptr<Launcher> launcher;
  std::shared_ptr<MailReminderStore> reminders;
};

}  // namespace kestovar
