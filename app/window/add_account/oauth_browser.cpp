/*
 * Runs each browser sign-in on a worker thread that blocks in a CallbackWait until its answer
 * arrives. The page is opened by a task posted to the main thread, and the tokens or the failure
 * go back there the same way. An incoming address is offered to the live waits in turn, and the
 * one whose scheme and state match takes it and wakes its thread. The registry's mutex guards the
 * lists of waits and workers, while each wait has a mutex of its own. Threads are joined outside
 * the registry's lock, since a worker needs that lock to finish.
 */
#include "app/window/add_account/oauth_browser.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

#include "app/model/app_model.hpp"
#include "app/model/main_context.hpp"
#include "core/accounts/url_text.hpp"
#include "core/caldav_client/calendar_service.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

namespace {

// Not owned: the constructor sets it and the destructor clears it. No lock guards it, so instances
// are created, destroyed and looked up on one thread.
BrowserSignIns* current = nullptr;

// Returns the first "state" item, so "app:/cb?code=7&state=k3" gives "k3". An address without one
// gives nullopt, which is distinct from an empty value.
std::optional<std::string> stateOf(std::string_view url) {
  for (const auto& [name, value] : quenvale::urltext::queryItems(url))
    if (name == "state") return value;
  return std::nullopt;
}

// Schemes compare without regard to case (RFC 3986 section 3.1).
bool hasScheme(std::string_view uri, std::string_view scheme) {
  // The length test comes first and keeps the index in range. For the scheme "myapp",
  // "MyApp:/done" passes, while "myapps:/done" fails because its character at index 5 is not a
  // colon.
  if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
  return std::equal(scheme.begin(), scheme.end(), uri.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

SignInCancelled::SignInCancelled() : std::runtime_error(quenvale::localized("The sign-in was cancelled.")) {}

// A null failure and every other kind of exception give false; nothing is thrown on to the caller.
bool isSignInCancelled(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const SignInCancelled&) {
    return true;
  } catch (...) {
  }
  return false;
}

// MARK: One wait

CallbackWait::CallbackWait(Open open) : open_(std::move(open)) {}

// Needs the wait to be owned by a shared_ptr, because shared_from_this() hands it to the opener.
// It stores what deliver() compares with, opens the page without holding the lock, then sleeps
// until end() has run.
std::string CallbackWait::authorize(const std::string& url, const std::string& callbackScheme) {
  bool begun = false;
  {
    std::lock_guard lock(mutex_);
    // When cancelled beforehand, no page is opened, and the wait below returns at once with the
    // stored failure.
    if (!ended_) {
      scheme_ = callbackScheme;
      // Without a state in the page's address no callback could be told from a forged one.
      state_ = stateOf(url).value_or("");
      begun = true;
    }
  }
  // Opened only when the wait can take its callback, so a fast browser cannot come back first.
  if (begun && open_) open_(url, shared_from_this());
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so an end() that ran while the page was being opened
  // is not missed.
  changed_.wait(lock, [this] { return ended_; });
  if (failure_) std::rethrow_exception(failure_);
  // Without a failure there must be a callback, so fail() has to be given a non-null error.
  return *callback_;
}

bool CallbackWait::deliver(std::string_view uri) {
  {
    std::lock_guard lock(mutex_);
    // scheme_ and state_ are set together under the lock, so testing the first also shows that the
    // second may be dereferenced. An empty state refuses every address.
    if (ended_ || !scheme_ || state_->empty() || !hasScheme(uri, *scheme_)) return false;
    const auto state = stateOf(uri);
    if (!state || *state != *state_) return false;
  }
  // Called after the lock is released, because end() locks the same non-recursive mutex.
  end(std::string(uri), nullptr);
  return true;
}

void CallbackWait::cancel() { end(std::nullopt, std::make_exception_ptr(SignInCancelled())); }

void CallbackWait::fail(std::exception_ptr error) { end(std::nullopt, std::move(error)); }

void CallbackWait::end(std::optional<std::string> callback, std::exception_ptr failure) {
  {
    std::lock_guard lock(mutex_);
    // The first outcome wins: a cancel after the callback, or a second callback, changes nothing.
    if (ended_) return;
    ended_ = true;
    callback_ = std::move(callback);
    failure_ = std::move(failure);
  }
  changed_.notify_all();
}

// MARK: The application's sign-ins

BrowserSignIns::BrowserSignIns(MainContext& main, OpenPage open, quenvale::HTTPSession session)
    : main_(main), open_(std::move(open)), session_(std::move(session)) {
  current = this;
}

BrowserSignIns::~BrowserSignIns() {
  // A newer instance may have taken the place already, and it must stay installed.
  if (current == this) current = nullptr;
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    // Ending the waits first wakes threads blocked in authorize(); joining them without this could
    // last as long as the user stays in the browser.
    for (const auto& weak : waits_)
      if (auto wait = weak.lock()) wait->cancel();
    // Moved out so that the joins happen unlocked. A worker takes mutex_ as its last step, and
    // joining it with the lock held would deadlock.
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.thread.join();
}

BrowserSignIns* BrowserSignIns::installed() { return current; }

std::shared_ptr<CallbackWait> BrowserSignIns::start(const quenvale::OAuthProvider& provider,
                                                    std::optional<std::string> loginHint, Done done) {
  // Threads of earlier sign-ins are cleared away here, before the lock below, which joinFinished()
  // takes itself.
  joinFinished();
  // The page opens from the main thread; a browser that cannot be started fails the wait.
  MainContext* main = &main_;
  OpenPage open = open_;
  auto wait =
      std::make_shared<CallbackWait>([main, open](const std::string& url, const std::shared_ptr<CallbackWait>& wait) {
        // The queued task does not keep the wait alive, and a wait that is gone by then opens no
        // page.
        std::weak_ptr<CallbackWait> weak = wait;
        main->post([open, url, weak] {
          auto wait = weak.lock();
          if (!wait) return;
          try {
            open(url);
          } catch (...) {
            wait->fail(std::current_exception());
          }
        });
      });
  auto finished = std::make_shared<bool>(false);
  // Held until the worker is recorded, so even a very quick thread cannot mark itself finished
  // before workers_ contains it.
  std::lock_guard lock(mutex_);
  std::erase_if(waits_, [](const std::weak_ptr<CallbackWait>& weak) { return weak.expired(); });
  waits_.push_back(wait);
  // The thread's copy of `wait` keeps it alive, since waits_ holds only weak pointers and the
  // caller may drop the returned one.
  std::thread thread([this, main, wait, provider, loginHint = std::move(loginHint), done = std::move(done), finished] {
    std::optional<quenvale::OAuthTokens> tokens;
    std::exception_ptr failure;
    // An exception that left the thread's function would end the program, so each one is turned
    // into a failure for `done`.
    try {
      tokens = quenvale::signIn(provider, *wait, loginHint, session_);
    } catch (...) {
      failure = std::current_exception();
    }
    // The posted task holds no `this`, so it can still run after the registry is destroyed.
    main->post([done, tokens = std::move(tokens), failure] { done(tokens, failure); });
    std::lock_guard lock(mutex_);
    *finished = true;
  });
  workers_.push_back({std::move(thread), finished});
  return wait;
}

std::shared_ptr<BrowserReauthentication> BrowserReauthentication::start(BrowserSignIns& signIns,
                                                                        std::shared_ptr<AppModel> model,
                                                                        quenvale::Account account,
                                                                        const quenvale::OAuthProvider& provider,
                                                                        Finished finished) {
  auto handle = std::make_shared<BrowserReauthentication>(std::move(finished));
  // Weak, so the running sign-in does not keep the handle alive and a closed sheet is not called.
  std::weak_ptr<BrowserReauthentication> listener = handle;
  std::weak_ptr<AppModel> weak = model;
  const std::string email = account.email;
  signIns.start(provider, email,
                [weak, listener, account](std::optional<quenvale::OAuthTokens> tokens, std::exception_ptr failure) {
                  auto model = weak.lock();
                  if (!model) return;
                  model->spawn([weak, listener, account, tokens, failure]() -> asio::awaitable<void> {
                    std::exception_ptr outcome = failure;
                    // The coroutine holds the model weakly and locks it again here, as it may have
                    // gone since the task was spawned. Without tokens, the sign-in's failure is
                    // passed on unchanged.
                    if (auto model = weak.lock(); model && tokens) {
                      try {
                        co_await model->reauthenticate(account, *tokens);
                      } catch (...) {
                        outcome = std::current_exception();
                      }
                    }
                    // Told only to a sheet still open.
                    if (auto open = listener.lock(); open && open->finished_) open->finished_(outcome);
                  });
                });
  return handle;
}

void BrowserSignIns::joinFinished() {
  std::vector<Worker> done;
  {
    std::lock_guard lock(mutex_);
    // Moves running workers to the front and finished ones behind `split`. From finished, running,
    // finished, one stays and two are taken out to be joined; destroying a thread that is still
    // joinable would end the program.
    auto split = std::partition(workers_.begin(), workers_.end(), [](const Worker& w) { return !*w.finished; });
    std::move(split, workers_.end(), std::back_inserter(done));
    workers_.erase(split, workers_.end());
  }
  for (auto& worker : done) worker.thread.join();
}

bool BrowserSignIns::deliver(std::string_view uri) {
  // Strong copies keep the waits alive while they are tried without the registry's lock.
  std::vector<std::shared_ptr<CallbackWait>> waits;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : waits_)
      if (auto wait = weak.lock()) waits.push_back(std::move(wait));
  }
  for (const auto& wait : waits)
    if (wait->deliver(uri)) return true;
  return false;
}

void openInBrowser(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return;
  // The message is copied before g_clear_error() frees it; that call also accepts a null error.
  std::string text = error ? error->message : quenvale::localized("No web browser could be opened.");
  g_clear_error(&error);
  throw std::runtime_error(text);
}

// MARK: Which consent

quenvale::OAuthProvider signInAgainProvider(const quenvale::OAuthProvider& provider,
                                            const std::optional<std::int64_t>& accountId,
                                            const std::map<std::int64_t, std::int64_t>& calendarLinks) {
  // The mail scopes stay: the tokens must still log in to the mail servers (a calendar-only
  // consent would sign the account out of its mail).
  if (provider.name == "Google" && accountId && calendarLinks.count(*accountId))
    return provider.adding({googleCalendarScope});
  // Reached by other providers, by a sign-in without an account id and by Google accounts without
  // a link. With links {7: 2}, Google account 7 gets the calendar scope and account 8 comes here.
  return provider;
}

CalendarAccessPrompt calendarAccessPrompt(const quenvale::Account& account) {
  using quenvale::localized;
  // Only outlook is told apart. Any other provider gets the Google wording, so this is meant for
  // accounts of those two.
  const bool microsoft = account.provider == quenvale::MailProvider::outlook;
  CalendarAccessPrompt prompt;
  prompt.title = microsoft ? localized("Show Outlook Calendars?") : localized("Show Google Calendars?");
  prompt.message = localized("To show the calendars of ") + account.email + ", " +
                   (microsoft ? "Microsoft" : "Google") +
                   localized(" asks you to allow Pelwyn to use them. Your mail keeps working either way.");
  prompt.continueTitle = microsoft ? localized("Continue to Microsoft") : localized("Continue to Google");
  return prompt;
}

quenvale::OAuthProvider calendarAccessProvider(const quenvale::OAuthProvider& provider,
                                               const quenvale::Account& account) {
  const auto scopes = quenvale::CalDAVService::calendarScopes(account);
  // Takes the place of the provider's own scopes for outlook, while the other branch adds to them.
  if (account.provider == quenvale::MailProvider::outlook) return provider.calendarConsent(scopes);
  return provider.adding(scopes);
}

}  // namespace kestovar
