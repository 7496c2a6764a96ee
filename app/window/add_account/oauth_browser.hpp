#pragma once
// OAuth sign-in through the user's own web browser. The provider's page opens in the default
// browser; when the user has signed in, the provider redirects to the application's callback
// scheme, which the desktop file registers as ours, so the desktop hands that address to the
// running application ("open" on the GApplication), and the waiting sign-in takes it.
//
// A sign-in waits on a thread of its own: the user may take minutes in the browser, and neither
// the main thread nor the model's background threads may be held that long.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/accounts/oauth.hpp"
#include "core/support/http_client.hpp"

namespace kestovar {

class AppModel;
class MainContext;

/// The user left the sign-in (closed the sheet) before the browser came back. Not a failure
/// to show.
class SignInCancelled : public std::runtime_error {
 public:
  SignInCancelled();
};

/// One sign-in's wait for its callback address.
class CallbackWait : public quenvale::AuthorizationBrowser, public std::enable_shared_from_this<CallbackWait> {
 public:
  /// Shows `url`; called on the waiting thread once the wait is ready for its callback.
  using Open = std::function<void(const std::string& url, const std::shared_ptr<CallbackWait>& wait)>;
  explicit CallbackWait(Open open);

  /// Blocks the calling thread until this sign-in's callback arrives (returned), the wait is
  /// cancelled (SignInCancelled) or fails (its error). A wait cancelled before it began throws
  /// at once.
  std::string authorize(const std::string& url, const std::string& callbackScheme) override;
  /// Completes the wait with `uri` when it is this sign-in's callback: the callback scheme and
  /// the "state" its page was opened with. Anything else is refused (false): another scheme, a
  /// missing or different state (a stale or forged link), a wait not begun or already ended.
  bool deliver(std::string_view uri);
  void cancel();
  void fail(std::exception_ptr error);

 private:
  void end(std::optional<std::string> callback, std::exception_ptr failure);

  Open open_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> scheme_;
  std::optional<std::string> state_;
  std::optional<std::string> callback_;
  std::exception_ptr failure_;
  bool ended_ = false;
};

/// The application's browser sign-ins and the door through which callbacks come back.
class BrowserSignIns {
 public:
  /// Shows a page in the user's browser; runs on the main thread and throws when it cannot.
  using OpenPage = std::function<void(const std::string& url)>;
  /// Runs on the main thread: the tokens, or the failure (SignInCancelled when cancelled).
  using Done = std::function<void(std::optional<quenvale::OAuthTokens>, std::exception_ptr)>;

  /// The newest instance is the one `installed()` gives the sheets.
  BrowserSignIns(MainContext& main, OpenPage open, quenvale::HTTPSession session);
  /// Cancels every waiting sign-in and waits for their threads.
  ~BrowserSignIns();
  BrowserSignIns(const BrowserSignIns&) = delete;
  BrowserSignIns& operator=(const BrowserSignIns&) = delete;

  /// Main thread. Starts a sign-in with `provider`; cancel it through the returned wait.
  std::shared_ptr<CallbackWait> start(const quenvale::OAuthProvider& provider, std::optional<std::string> loginHint,
                                      Done done);
  /// Main thread. An address the application was asked to open: true when it completed a
  /// waiting sign-in; false (ignored) otherwise.
  bool deliver(std::string_view uri);

  /// The application's instance; none before start-up and after shut-down.
  static BrowserSignIns* installed();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<bool> finished;  // set under mutex_
  };
  void joinFinished();

  MainContext& main_;
  OpenPage open_;
  quenvale::HTTPSession session_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<CallbackWait>> waits_;
  std::vector<Worker> workers_;
};

/// A sign-in again through the browser, started from the sheet of an account that can no longer
/// log in. The tokens that come back go to the model (AppModel::reauthenticate) whether or not
/// the sheet is still open: the user may finish in the browser after closing it with "Not Now".
/// The sheet hears the outcome only while it holds the returned handle; dropping the handle does
/// not cancel the wait. Quitting does (BrowserSignIns going).
class BrowserReauthentication {
 public:
  /// Main thread: the outcome of the whole sign-in (none: the account signs in again).
  using Finished = std::function<void(std::exception_ptr)>;

  /// Main thread. Starts the sign-in for `account` with `provider`; the handle the sheet holds.
  static std::shared_ptr<BrowserReauthentication> start(BrowserSignIns& signIns, std::shared_ptr<AppModel> model,
                                                        quenvale::Account account,
                                                        const quenvale::OAuthProvider& provider, Finished finished);

  explicit BrowserReauthentication(Finished finished) : finished_(std::move(finished)) {}

 private:
  Finished finished_;
};

/// The Google Calendar scope, asked for together with mail when the account also serves calendars.
inline constexpr const char* googleCalendarScope = "https://www.googleapis.com/auth/calendar";

/// The provider a sign-in again uses: Google accounts with linked calendars grant calendar
/// access in the same consent; every other account signs in with the provider unchanged.
quenvale::OAuthProvider signInAgainProvider(const quenvale::OAuthProvider& provider,
                                            const std::optional<std::int64_t>& accountId,
                                            const std::map<std::int64_t, std::int64_t>& calendarLinks);

/// The question the main window asks before a sign-in that lets Pelwyn use a mail account's
/// calendars (the title, the message and the button that goes on to the sign-in).
struct CalendarAccessPrompt {
  std::string title;
  std::string message;
  std::string continueTitle;
};
CalendarAccessPrompt calendarAccessPrompt(const quenvale::Account& account);

/// The sign-in for that access, from the provider of the account: Microsoft asks for the
/// calendar scopes alone, Google for its own scopes and the calendar's (keeping those granted).
quenvale::OAuthProvider calendarAccessProvider(const quenvale::OAuthProvider& provider,
                                               const quenvale::Account& account);

/// Opens `url` in the desktop's default browser (an OpenPage); throws with the desktop's reason
/// when it cannot.
void openInBrowser(const std::string& url);

/// Whether a sign-in failure is the user's own cancellation (nothing to show).
bool isSignInCancelled(const std::exception_ptr& failure);

}  // namespace kestovar
