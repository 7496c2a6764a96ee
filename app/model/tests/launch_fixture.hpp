/*
 * Builds the fakes, wraps them in the factories the initialiser asks for, and starts a model over
 * them. A test first prepares the database, settings, secrets and fakes, then calls started() and
 * runs the main loop, and finally looks at the model and at what the fakes recorded. The
 * startOnMain helpers run a coroutine beside the test and keep its outcome, for operations that
 * must wait while the test does something else.
 */
#pragma once
// A state object started by the initialiser over fakes of every service, with secrets in memory.

#include <asio/co_spawn.hpp>

#include "app/model/tests/fakes.hpp"
#include "app/model/tests/launch_fakes.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "core/accounts/secret_backend.hpp"

namespace kestovar::testing {

class LaunchTest : public ModelTest {
 protected:
  // ModelTest is constructed first, so main_ already exists when the fakes that need the context
  // are made from it.
  LaunchTest()
      : secrets_(std::make_shared<quenvale::MemorySecrets>()),
        sync_(std::make_shared<RecordingSync>()),
        server_(std::make_shared<FakeMailServer>(*main_)),
        accountList_(std::make_shared<RecordingAccountList>()),
        api_(std::make_shared<FakeAPIServer>()),
        classifier_(std::make_shared<FakeClassifier>(*main_)),
        claude_(std::make_shared<FakeConnector>()),
        codex_(std::make_shared<FakeConnector>()),
        presenter_(std::make_shared<FakePresenter>(*main_)),
        crash_(std::make_shared<FakeCrashReports>()),
        calendars_(std::make_shared<FakeCalendars>()) {}

  // Makes a new store object on each call, yet all of them share secrets_, so what the model saves
  // can be read back here. A test that replaces secrets_ must do so before the model asks for its
  // stores.
  quenvale::CredentialStore accountStore() const {
    return quenvale::CredentialStore("com.brennacott.kestovar.account", true, true, secrets_);
  }
  quenvale::CredentialStore clientKeys() const {
    return quenvale::CredentialStore("com.brennacott.kestovar.aiclient", true, false, secrets_);
  }

  // The factories capture this and read the members when they are called, so a fake replaced
  // before started() is the one the model gets. The presenter is the exception: its pointer is
  // copied here.
  LaunchServices services() {
    LaunchServices s;
    s.accountCredentials = [this] { return accountStore(); };
    s.aiClientKeys = [this] { return clientKeys(); };
    s.engine = [this](quenvale::CredentialStore, std::function<asio::awaitable<void>()>) {
      // A factory that is never called leaves no key in made_, which lets a test tell "not asked
      // for" from "asked for and given null".
      ++made_["engine"];
      return LaunchServices::Engine{sync_, server_};
    };
    s.accountList = [this](auto) {
      ++made_["accountList"];
      return accountList_;
    };
    s.panelTools = [this](const auto&) {
      ++made_["panelTools"];
      return std::shared_ptr<mailapi::PanelTools>();
    };
    s.apiServer = [this](const auto&, LaunchServices::APICallbacks callbacks) {
      ++made_["apiServer"];
      // Kept so that a test can play the server and call the model back. They stay empty when the
      // initialiser makes no API server, as in screenshot mode.
      callbacks_ = std::move(callbacks);
      return api_;
    };
    s.calendarService = [this](quenvale::CredentialStore) {
      ++made_["calendarService"];
      return calendars_;
    };
    s.classifier = [this] { return classifier_; };
    s.connector = [this](const std::string& name) -> std::shared_ptr<AIConnectorConfig> {
      // Every name other than "Claude" gets codex_.
      return name == "Claude" ? claude_ : codex_;
    };
    s.crashReports = [this] { return crash_; };
    s.presenter = presenter_;
    s.calendarAccess = [] { return quenvale::CalendarStore::Access::notDetermined; };
    s.observeCalendarStore = [this](std::function<void()> observer) { calendarObserver_ = std::move(observer); };
    s.supportAddress = "help@pelwyn.example";
    return s;
  }

  // Keeps a model the test has already created, for instance with its own background executor; the
  // screenshotMode argument then does not reach that model's environment. After model_.reset() the
  // next call builds a fresh model from the current database and settings. The reference is valid
  // until model_ is reset.
  AppModel& started(bool screenshotMode = false) {
    screenshotMode_ = screenshotMode;
    if (!model_) {
      auto env = environment();
      env.screenshotMode = screenshotMode;
      model_ = AppModel::create(db_, env);
    }
    model_->initialise(services());
    return *model_;
  }

  quenvale::Account storedAccount(std::string email, std::string username = "") {
    quenvale::Account account;
    account.email = email;
    account.username = username.empty() ? email : username;
    account.imapHost = "127.0.0.1";
    account.smtpHost = "127.0.0.1";
    account.syncId = "sync-" + email;
    return db_->addAccount(account);
  }

  std::shared_ptr<quenvale::MemorySecrets> secrets_;
  std::shared_ptr<RecordingSync> sync_;
  std::shared_ptr<FakeMailServer> server_;
  std::shared_ptr<RecordingAccountList> accountList_;
  std::shared_ptr<FakeAPIServer> api_;
  std::shared_ptr<FakeClassifier> classifier_;
  std::shared_ptr<FakeConnector> claude_;
  std::shared_ptr<FakeConnector> codex_;
  std::shared_ptr<FakePresenter> presenter_;
  std::shared_ptr<FakeCrashReports> crash_;
  std::shared_ptr<FakeCalendars> calendars_;
  LaunchServices::APICallbacks callbacks_;
  std::function<void()> calendarObserver_;
  std::map<std::string, int> made_;
  bool screenshotMode_ = false;
};

}  // namespace kestovar::testing

namespace kestovar::testing {

/// The outcome of a coroutine started on the main context: its value or its failure, once done.
template <class T>
struct Outcome {
  // Set on failure as well as on success, so check failure or value to learn which it was.
  bool done = false;
  std::optional<T> value;
  std::exception_ptr failure;
};

template <class T>
std::shared_ptr<Outcome<T>> startOnMain(MainContext& main, asio::awaitable<T> work) {
  // The completion handler holds its own reference, so it can still write the outcome after the
  // test has let go of its pointer.
  auto outcome = std::make_shared<Outcome<T>>();
  asio::co_spawn(asio::any_io_executor(main.executor()), std::move(work), [outcome](std::exception_ptr e, T value) {
    outcome->done = true;
    outcome->failure = e;
    // After an exception the value argument is not a result of the work, so value stays empty.
    if (!e) outcome->value = std::move(value);
  });
  return outcome;
}

// Work without a result completes with the exception pointer alone, so it needs its own handler
// signature; Done{} marks success in value.
inline std::shared_ptr<Outcome<Done>> startOnMain(MainContext& main, asio::awaitable<void> work) {
  auto outcome = std::make_shared<Outcome<Done>>();
  asio::co_spawn(asio::any_io_executor(main.executor()), std::move(work), [outcome](std::exception_ptr e) {
    outcome->done = true;
    outcome->failure = e;
    if (!e) outcome->value = Done{};
  });
  return outcome;
}

}  // namespace kestovar::testing
