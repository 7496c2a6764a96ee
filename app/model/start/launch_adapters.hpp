#pragma once
// The launch services (launch_services.hpp) over the real services: the sync engine with its
// sender and queue, the local API server and the assistant panel's tools over one mail service
// that sees the system calendar store and the contact book, the calendar accounts' service, the
// classifier, the kept crash reports, the desktop's contact book and network monitor.

#include <asio/any_io_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/diagnostics/crash_reports.hpp"
#include "app/model/start/launch_services.hpp"
#include "core/accounts/credential_resolver.hpp"
#include "core/contacts/contact_card.hpp"
#include "core/mailrules/classification_service.hpp"

namespace mailapi {
class APIServer;
class MailEngine;
}  // namespace mailapi
namespace quenvale {
class CalDAVService;
class MailSender;
class SyncEngine;
class SystemCalendarStore;
}  // namespace quenvale

namespace kestovar {

class MainContext;
class CrashReporting;

/// The thread of the local API server's connections: one io_context run by one thread, so that
/// a request is read and answered without a hand-off between threads. It looks briefly for a
/// client's next request before it sleeps (`mailapi::runPolling`).
class APIConnectionThread {
 public:
  APIConnectionThread();
  /// Waits a moment for open connections to end. A connection still waiting after that (a
  /// pairing question before its time limit, a long tool call) keeps the loop, which then ends
  /// on its own thread: work coming back to it finds it there. Not on the thread itself.
  ~APIConnectionThread();
  APIConnectionThread(const APIConnectionThread&) = delete;
  APIConnectionThread& operator=(const APIConnectionThread&) = delete;
  asio::any_io_executor executor() { return loop_->io.get_executor(); }

 private:
  struct Loop {
    asio::io_context io{1};
    std::promise<void> done;
  };
  std::shared_ptr<Loop> loop_ = std::make_shared<Loop>();
  std::future<void> ended_ = loop_->done.get_future();
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{loop_->io.get_executor()};
  std::thread thread_;
};

/// The model's API server control over the local API server.
class APIServerControl final : public LocalAPIService {
 public:
  APIServerControl(std::unique_ptr<APIConnectionThread> thread, std::shared_ptr<mailapi::APIServer> server)
      : thread_(std::move(thread)), server_(std::move(server)) {}
  asio::awaitable<void> start(int port) override;
  asio::awaitable<void> stop() override;
  const std::shared_ptr<mailapi::APIServer>& server() const { return server_; }

 private:
  // The server goes first: its connections close on the thread, which then ends.
  std::unique_ptr<APIConnectionThread> thread_;
  std::shared_ptr<mailapi::APIServer> server_;
};

/// The sign-in checks, drafts, sending and older mail over the sync engine and the mail sender.
class EngineMailServer final : public MailServerService {
 public:
  /// The sender's work runs on `executor` (the engine's sessions are reached from there).
  /// What the sender's submissions and the login checks learned of each account's server: its
  /// SIZE limit, by account id, and by credential key for the check of an account not stored yet.
  /// Written on the sender's and the engine's threads, read on the main thread.
  struct SizeLimits {
    mutable std::mutex lock;
    std::map<std::int64_t, std::optional<std::int64_t>> octets;
    std::map<std::string, std::optional<std::int64_t>> octetsBeforeStored;
    void learned(std::int64_t accountId, std::optional<std::int64_t> limit) {
      std::lock_guard held(lock);
      octets[accountId] = limit;
    }
    void learnedBeforeStored(const std::string& credentialKey, std::optional<std::int64_t> limit) {
      std::lock_guard held(lock);
      octetsBeforeStored[credentialKey] = limit;
    }
  };
  EngineMailServer(std::shared_ptr<quenvale::SyncEngine> engine, std::shared_ptr<quenvale::MailSender> sender,
                   asio::any_io_executor executor, std::shared_ptr<SizeLimits> limits = nullptr)
      : engine_(std::move(engine)),
        sender_(std::move(sender)),
        executor_(std::move(executor)),
        limits_(std::move(limits)) {}
  std::optional<std::int64_t> messageSizeLimit(const quenvale::Account& account) const override;
  asio::awaitable<void> checkLogin(quenvale::Account account, std::string password) override;
  asio::awaitable<void> checkLogin(quenvale::Account account, quenvale::OAuthTokens tokens) override;
  asio::awaitable<void> syncAfterCurrent(quenvale::Account account) override;
  asio::awaitable<void> updatePassword(std::string password, quenvale::Account account) override;
  asio::awaitable<void> updateTokens(quenvale::OAuthTokens tokens, quenvale::Account account) override;
  asio::awaitable<bool> backfill(quenvale::Account account, std::int64_t batch) override;
  asio::awaitable<void> send(quenvale::OutgoingMessage message) override;
  asio::awaitable<void> sendReporting(quenvale::OutgoingMessage message, SendProgress progress) override;
  asio::awaitable<void> fileSentCopy(std::int64_t accountId, std::string messageId, std::string bytes) override;
  asio::awaitable<std::optional<std::int64_t>> saveDraft(quenvale::OutgoingMessage message,
                                                         std::optional<std::int64_t> replacing) override;
  asio::awaitable<void> deleteDraft(std::int64_t uid, std::int64_t accountId) override;
  asio::awaitable<void> deleteSentDraft(std::optional<std::int64_t> uid, std::int64_t accountId,
                                        std::optional<std::string> messageId) override;
  asio::awaitable<void> syncMailboxNow(quenvale::Mailbox mailbox, quenvale::Account account) override;

 private:
  std::shared_ptr<quenvale::SyncEngine> engine_;
  std::shared_ptr<quenvale::MailSender> sender_;
  asio::any_io_executor executor_;
  std::shared_ptr<SizeLimits> limits_;
  /// Where a login check's size limit goes.
  std::function<void(std::optional<std::int64_t>)> heardFor(const quenvale::Account& account) const;
};

/// The calendar accounts over the CalDAV service (which also reaches Google and Microsoft).
class CalDAVAccounts final : public CalendarAccountsService {
 public:
  explicit CalDAVAccounts(std::shared_ptr<quenvale::CalDAVService> service) : service_(std::move(service)) {}
  asio::awaitable<bool> syncAll() override;
  asio::awaitable<void> tokensChanged(quenvale::Account account) override;
  const std::shared_ptr<quenvale::CalDAVService>& service() const { return service_; }

 private:
  std::shared_ptr<quenvale::CalDAVService> service_;
};

/// The classifier over the classification service. An interruption cancels the run in progress,
/// which ends before its next model request and keeps what it stored.
class ClassificationClassifier final : public ClassifierService {
 public:
  ClassificationClassifier(std::shared_ptr<quenvale::AppDatabase> db,
                           std::shared_ptr<quenvale::OnDeviceLanguageModel> model, asio::any_io_executor executor,
                           quenvale::ClassificationService::Options options = {});
  asio::awaitable<std::int64_t> classify(int modelBudget, int rulesVersion) override;
  void interrupt() override;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

/// The kept crash and hang reports; uploads run on `background`.
class KeptCrashReports final : public CrashReportService {
 public:
  KeptCrashReports(CrashReports reports, asio::any_io_executor background,
                   std::shared_ptr<CrashReporting> reporting = nullptr);
  std::vector<std::filesystem::path> pending() override;
  asio::awaitable<void> upload(std::vector<std::filesystem::path> reports) override;
  void discard(const std::vector<std::filesystem::path>& reports) override;
  std::vector<std::filesystem::path> copyForMessage(const std::vector<std::filesystem::path>& reports) override;
  std::string systemLine() override;
  /// Reports of this run appear at the next launch: there is nothing new to tell while it runs.
  void setOnNewReports(std::function<void()>) override {}

 private:
  CrashReports reports_;
  asio::any_io_executor background_;
  std::shared_ptr<CrashReporting> reporting_;
};

/// The contact book as the sync engine's filters read it.
class ContactBookAddresses final : public ContactAddressSource {
 public:
  explicit ContactBookAddresses(std::shared_ptr<quenvale::ContactBook> book) : book_(std::move(book)) {}
  bool isAuthorized() const override;
  std::vector<std::vector<std::string>> cardEmails() const override;

 private:
  std::shared_ptr<quenvale::ContactBook> book_;
};

/// The screenshot data set's cards as the contact book takes them.
std::vector<quenvale::ContactCard> screenshotContacts();

/// The process's system calendar store and contact book, held without owning them.
std::shared_ptr<quenvale::SystemCalendarStore> sharedCalendarStore();
std::shared_ptr<quenvale::ContactBook> sharedContactBook();

/// What the production makers work with.
struct ProductionOptions {
  std::shared_ptr<quenvale::AppDatabase> db;
  /// The services' own executor (a thread pool); blocking work (secrets, uploads) runs there too.
  asio::any_io_executor background;
  MainContext* main = nullptr;
  /// The system calendar store and contact book the mail service's calendar and contact tools
  /// use; sharedCalendarStore() and sharedContactBook() unless tests give their own.
  std::function<std::shared_ptr<quenvale::SystemCalendarStore>()> calendarStore;
  std::function<std::shared_ptr<quenvale::ContactBook>()> contactBook;
  /// The secret store's backend; the platform's when null.
  std::shared_ptr<quenvale::SecretBackend> secrets;
  /// Connections of token refreshes and calendar requests.
  quenvale::HTTPSession::Options http;
  /// The crash reports' settings; none leaves the crash reports out.
  std::optional<CrashReportSettings> crashReports;
  /// Whether the crash handler and the hang watchdog are installed (the application: yes).
  bool installCrashHandler = false;
};

/// The application's crash-report settings: the default folder, the maker's endpoint (or the one
/// PELWYN_CRASH_ENDPOINT names), this build's version line and the user's locale.
CrashReportSettings applicationCrashSettings();

/// Every maker the initialiser calls, over the real services. The presenter, notifications and
/// the AI clients' configurations are the windows' part and stay empty here.
LaunchServices productionLaunchServices(ProductionOptions options);

}  // namespace kestovar
