// Linking a mail account's calendars through the calendar service, and the links kept afterwards.
// Whatever happens while linking ends as one notice (or, for a quiet linking, nothing the user
// need not act on); only a refused password and a missing calendar grant ask something of the
// user, and those ask through the model's request fields that the windows watch.

#include "app/model/calendar/calendar_model.hpp"
#include "core/caldav_client/caldav_error.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

using quenvale::Account;
using quenvale::CalDAVService;

namespace {

// The number is that of the CalDAV record, not of the mail account. calendarAccount compares the
// result with the ids in calendarAccounts, so both have to be built from the same prefix.
std::string accountIdentifier(std::int64_t recordId) {
  return std::string(CalDAVService::accountPrefix) + std::to_string(recordId);
}

bool sameAddress(const std::optional<std::string>& tokenAddress, const std::string& accountAddress) {
  return !tokenAddress || quenvale::unicode::lowercased(*tokenAddress) == quenvale::unicode::lowercased(accountAddress);
}

}  // namespace

// Maps each linked mail account's id to its CalDAV record's id. An empty map means nothing is
// linked, while nullopt means the read failed. reloadVisibleEventsNow replaces its links for the
// first and keeps the earlier ones for the second. It touches no model state, because
// readCalendarAccounts runs it on the background executor.
std::optional<std::map<std::int64_t, std::int64_t>> CalendarModel::readCalendarLinks(const quenvale::AppDatabase& db) {
  std::map<std::int64_t, std::int64_t> links;
  try {
    for (const auto& record : db.calDAVAccounts()) {
      // A record without an id is left out, as a link would have nothing to point to. If two
      // records name the same mail account, the later one wins.
      if (record.id) links[record.accountId] = *record.id;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return links;
}

std::vector<CalendarModel::CalendarAccount> CalendarModel::linkedCalendarAccounts() const {
  std::vector<CalendarAccount> linked;
  for (const auto& account : model().calendarAccounts.get()) {
    // The id's prefix is the only thing that tells a linked account from one of the system
    // store's, as both kinds share one list.
    if (account.id.starts_with(CalDAVService::accountPrefix)) linked.push_back(account);
  }
  return linked;
}

// Goes from the mail account to its record through calendarLinks, then from the record to the
// listed account. A link from 3 to 12 looks for the prefix followed by "12". The answer is nullopt
// without an id, without a link, or when the linked account is not in the list last read.
std::optional<CalendarModel::CalendarAccount> CalendarModel::calendarAccount(
    std::optional<std::int64_t> mailAccountId) const {
  if (!mailAccountId) return std::nullopt;
  const auto& links = model().calendarLinks.get();
  const auto link = links.find(*mailAccountId);
  if (link == links.end()) return std::nullopt;
  const std::string id = accountIdentifier(link->second);
  for (const auto& account : model().calendarAccounts.get()) {
    if (account.id == id) return account;
  }
  return std::nullopt;
}

// Without an id there is no key to unlink by, so nothing happens. A failure to unlink goes to
// errorMessage, and the reload still runs so that the views show what the stores really hold.
void CalendarModel::removeLinkedCalendars(const Account& account) {
  if (!account.id) return;
  try {
    if (services_.calDAV) services_.calDAV->unlink(*account.id);
  } catch (const std::exception& error) {
    model().errorMessage = errorText(error);
  }
  if (services_.settingsSaved) {
    // The hook is copied into the task, which then needs neither this object nor services_ when it
    // runs.
    auto saved = services_.settingsSaved;
    model().spawn([saved]() -> asio::awaitable<void> {
      saved("calendars");
      co_return;
    });
  }
  reloadVisibleEvents();
}

asio::awaitable<void> CalendarModel::refreshLinkedCalendars() {
  // Keeps this object alive across the wait, since the caller may drop its own reference while the
  // service works.
  auto keep = shared_from_this();
  if (!services_.calDAV) co_return;
  // A pass already running answers false at once, so two refreshes never overlap.
  const bool changed = co_await onService(services_.calDAV->syncAll());
  if (changed) co_await reloadVisibleEventsNow();
}

// MARK: Linking

std::function<void()> CalendarModel::requestAction(Observed<std::optional<Account>> CalendarModel::*field,
                                                   const Account& account) {
  // The model holds the notice and the notice holds this action, so strong pointers here would let
  // the model keep itself alive.
  std::weak_ptr<CalendarModel> weak = weak_from_this();
  std::weak_ptr<AppModel> owner = model_;
  return [weak, owner, field, account] {
    auto self = weak.lock();
    // A coroutine in flight can keep this object a little longer than the model, so locking one
    // does not prove that the other is still there.
    if (!self || owner.expired()) return;
    (self.get()->*field) = account;
  };
}

// Turns the outcome of a linking into a notice or a request. The quiet flag silences only notFound
// and unsupported. The added and alreadyOnDevice outcomes are shown regardless, and needsAccess is
// decided by afterSignIn instead.
void CalendarModel::postLinkNotice(const CalDAVService::LinkResult& result, const Account& account, bool quiet,
                                   bool afterSignIn) {
  using Kind = CalDAVService::LinkResult::Kind;
  AppModel& m = model();
  const std::string& email = account.email;
  switch (result.kind) {
    case Kind::added: {
      if (services_.settingsSaved) {
        auto saved = services_.settingsSaved;
        m.spawn([saved]() -> asio::awaitable<void> {
          saved("calendars");
          co_return;
        });
      }
      const std::string title =
          quenvale::localizedCount("%lld calendar added", "%lld calendars added", result.calendarCount);
      Notice notice =
          Notice::make(Notice::Kind::success, title,
                       quenvale::localized("From ") + email + quenvale::localized(". They're under All Calendars."));
      notice.actionTitle = quenvale::localized("Show Calendar");
      // Weak because the model itself stores this notice. Pressing the button once the model has
      // gone does nothing.
      std::weak_ptr<AppModel> owner = model_;
      notice.action = [owner] {
        if (auto alive = owner.lock()) alive->selectedScope = quenvale::MailboxScope::calendar();
      };
      m.notice = std::move(notice);
      break;
    }
    case Kind::alreadyOnDevice:
      m.notice = Notice::make(Notice::Kind::info, quenvale::localized("Calendars already on this computer"),
                              email + quenvale::localized(" is in \u201c") + result.existing +
                                  quenvale::localized("\u201d, so Pelwyn didn't add its calendars again."));
      break;
    case Kind::notFound:
      if (!quiet)
        m.notice = Notice::make(Notice::Kind::warning, quenvale::localized("No calendars found"),
                                email + quenvale::localized(" has no calendar server Pelwyn could find."));
      break;
    case Kind::needsAccess:
      // This stops a circle. A refusal sets calendarAccessAccount, the sign-in ends in
      // finishCalendarSignIn, and that calls addCalendars with afterSignIn true. If access is
      // refused again, the user gets a button instead of another sign-in window straight away.
      if (afterSignIn) {
        Notice notice = Notice::make(Notice::Kind::warning, quenvale::localized("Calendar access wasn't given"),
                                     quenvale::localized("Allow calendar access for ") + email +
                                         quenvale::localized(" in the sign-in window to show its calendars."));
        notice.actionTitle = quenvale::localized("Try Again");
        notice.action = requestAction(&CalendarModel::calendarAccessAccount, account);
        m.notice = std::move(notice);
      } else {
        // The first refusal goes straight to the sign-in; only a second one is reported.
        calendarAccessAccount = account;
      }
      break;
    case Kind::unsupported:
      if (!quiet) {
        Notice notice =
            Notice::make(Notice::Kind::info, quenvale::localized("Calendars aren't available for this account"),
                         quenvale::localized("Add it in Settings \u203a Online Accounts to see its calendars."));
        // The button is added only when there is something for it to open. Without the hook the
        // notice stands as text alone.
        if (services_.openOnlineAccounts) {
          notice.actionTitle = quenvale::localized("Open Online Accounts");
          auto open = services_.openOnlineAccounts;
          std::weak_ptr<AppModel> owner = model_;
          notice.action = [owner, open] {
            if (!owner.expired()) open();
          };
        }
        m.notice = std::move(notice);
      }
      break;
  }
}

// Settles access to the system store, links on the service's executor, reports the outcome, and
// reloads whatever that outcome was. After the linking either result or failure is set, never
// both.
asio::awaitable<void> CalendarModel::addCalendars(Account account, bool quiet, bool afterSignIn) {
  auto keep = shared_from_this();
  AppModel& m = model();
  // Access is asked for before linking, because the service can use the callback below to look for
  // the same account in the system store.
  if (services_.calendar && calendarAccess.peek() == Access::notDetermined) {
    services_.calendar->requestAccess();
    const Access now = services_.calendar->access();
    // Written only when it differs, so an unchanged answer does not set off the field's watchers.
    if (calendarAccess.peek() != now) calendarAccess = now;
  }
  std::optional<CalDAVService::LinkResult> result;
  std::optional<std::string> failure;
  bool unauthorized = false;
  if (services_.calDAV) {
    // The callback is handed to the service, so it owns copies of the store pointer, address and
    // host and reaches for nothing in the model. Without a store it answers that no existing
    // account is known.
    auto store = services_.calendar;
    const std::string email = account.email;
    const std::string host = account.imapHost;
    CalDAVService::AlreadyOnDevice onDevice =
        [store, email, host](const std::vector<std::string>& titles) -> std::optional<std::string> {
      if (!store) return std::nullopt;
      return store->existingAccount(email, host, titles);
    };
    try {
      result = co_await onService(services_.calDAV->link(account, std::move(onDevice)));
    } catch (const quenvale::CalDAVError& error) {
      // The kind is read here because everything after this block works from the failure text
      // alone, and only a refused password leads to the password request.
      unauthorized = error.kind() == quenvale::CalDAVError::Kind::unauthorized;
      failure = error.what();
    } catch (const std::exception& error) {
      failure = errorText(error);
    }
  } else {
    result = CalDAVService::LinkResult{};  // nothing to link with: no calendar server found
  }
  const std::string title = quenvale::localized("Couldn't add the calendars of ") + account.email;
  if (result) {
    postLinkNotice(*result, account, quiet, afterSignIn);
  } else if (unauthorized) {
    // Shown even when quiet: only the user can give the calendar's own password.
    Notice notice = Notice::make(Notice::Kind::failure, title,
                                 quenvale::localized("The calendar server didn't accept the mail password. If the "
                                                     "calendar has a password of its own, enter it."));
    notice.actionTitle = quenvale::localized("Enter Calendar Password\u2026");
    notice.action = requestAction(&CalendarModel::calendarPasswordAccount, account);
    m.notice = std::move(notice);
  } else if (!quiet && failure) {
    m.notice = Notice::make(Notice::Kind::failure, title, *failure);
  }
  // Runs after a failure too: access granted at the top of this method brings the system store's
  // calendars into view even if the linking itself came to nothing.
  co_await reloadVisibleEventsNow();
}

// Stores the password under the calendar's own credential key and starts the linking again. That
// attempt is not quiet, because the user has just asked for it and is waiting for an answer.
void CalendarModel::saveCalendarPassword(const std::string& password, const Account& account) {
  if (password.empty()) return;
  AppModel& m = model();
  try {
    // Thrown inside the try so that a missing keyring reaches the user through errorMessage, the
    // same way as a failed save.
    if (!m.credentials) throw std::runtime_error(quenvale::localized("The keyring isn't available."));
    m.credentials->save(password, CalDAVService::calendarCredentialKey(account));
  } catch (const std::exception& error) {
    m.errorMessage = std::string(error.what());
  }
  std::weak_ptr<CalendarModel> weak = weak_from_this();
  m.spawn([weak, account]() -> asio::awaitable<void> {
    if (auto self = weak.lock()) co_await self->addCalendars(account, false, false);
  });
}

// Checks the sign-in before using it: first the calendar grant (Google only), then the address. If
// either check fails, nothing is stored and a notice offers another try. Otherwise the service
// hears of the new tokens and the linking runs again.
asio::awaitable<void> CalendarModel::finishCalendarSignIn(Account account, quenvale::OAuthTokens tokens) {
  auto keep = shared_from_this();
  AppModel& m = model();
  const bool microsoft = account.provider == quenvale::MailProvider::outlook;
  // Dereferences tokens.email, so it may be called only after sameAddress has returned false,
  // which cannot happen without an address.
  const auto anotherAccount = [&] {
    Notice notice = Notice::make(Notice::Kind::warning, quenvale::localized("Signed in with another account"),
                                 quenvale::localized("You signed in to ") + (microsoft ? "Microsoft" : "Google") +
                                     quenvale::localized(" as ") + *tokens.email +
                                     quenvale::localized(". Try again with ") + account.email + ".");
    notice.actionTitle = quenvale::localized("Try Again");
    notice.action = requestAction(&CalendarModel::calendarAccessAccount, account);
    m.notice = std::move(notice);
  };
  if (!microsoft) {
    if (!tokens.grants(quenvale::GoogleCalendarClient::scope)) {
      Notice notice = Notice::make(
          Notice::Kind::warning, quenvale::localized("Calendar access wasn't given"),
          quenvale::localized("Tick \u201cSee, edit, share and permanently delete all the calendars\u2026\u201d in "
                              "Google's window."));
      notice.actionTitle = quenvale::localized("Try Again");
      notice.action = requestAction(&CalendarModel::calendarAccessAccount, account);
      m.notice = std::move(notice);
      co_return;
    }
  }
  // Has to come before the tokens are saved, or one person's tokens would be filed under another
  // account.
  if (!sameAddress(tokens.email, account.email)) {
    anotherAccount();
    co_return;
  }
  if (!microsoft) {
    try {
      if (!m.credentials) throw std::runtime_error(quenvale::localized("The keyring isn't available."));
      m.credentials->saveTokens(tokens, account);
    } catch (const std::exception& error) {
      m.errorMessage = std::string(error.what());
    }
  }
  // Awaited before the linking is started, so that link does not begin until the service has been
  // told of the new tokens.
  if (services_.calDAV) co_await onService(services_.calDAV->tokensChanged(account));
  std::weak_ptr<CalendarModel> weak = weak_from_this();
  m.spawn([weak, account]() -> asio::awaitable<void> {
    // The last argument marks this attempt as following a sign-in, which makes postLinkNotice
    // report a further refusal instead of asking again.
    if (auto self = weak.lock()) co_await self->addCalendars(account, false, true);
  });
}

// The answer is stored in calendarAccess before the reload, because readCalendarAccounts and
// loadEvents use the system store only while that field says granted.
asio::awaitable<void> CalendarModel::requestSystemCalendarAccess() {
  auto keep = shared_from_this();
  if (services_.calendar) {
    services_.calendar->requestAccess();
    const Access now = services_.calendar->access();
    if (calendarAccess.peek() != now) calendarAccess = now;
  }
  co_await reloadVisibleEventsNow();
}

}  // namespace kestovar
