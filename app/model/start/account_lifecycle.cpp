// Adding an account, syncing or retrying one, signing in again, renaming, and linking the
// calendars of accounts that arrived through the synced account list.
#include "app/model/app_model.hpp"
#include "app/model/off_main.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

using quenvale::Account;
using quenvale::AccountIssue;

AppModel::AccountAlreadyAdded::AccountAlreadyAdded(std::string address)
    : std::runtime_error(address +
                         quenvale::localized(" is already in Pelwyn. To show its calendars, use Add Calendar… in "
                                             "Settings › Accounts.")),
      email(std::move(address)) {}

asio::awaitable<void> AppModel::checkNotAlreadyAdded(Account account) {
  auto self = shared_from_this();
  std::function<bool()> read = [db = db_, email = account.email, host = account.imapHost] {
    return db->existingAccount(email, host).has_value();
  };  // named: see offMain
  if (co_await offMain<bool>(std::move(read))) throw AccountAlreadyAdded(account.email);
}

void AppModel::clearIssues(std::int64_t accountId) {
  const auto& issues = accountIssues.peek();
  const bool any = std::any_of(issues.begin(), issues.end(),
                               [&](const AccountIssue& issue) { return issue.account.id == accountId; });
  if (!any) return;
  accountIssues.modify([&](std::vector<AccountIssue>& list) {
    std::erase_if(list, [&](const AccountIssue& issue) { return issue.account.id == accountId; });
  });
}

void AppModel::accountRefresh() {
  try {
    reloadAccounts();
  } catch (const std::exception& error) {
    errorMessage = std::string(error.what());
  }
  refreshCountsAndList();
}

namespace {

// The secret under a credential key before an addition wrote its own, so that a failed
// addition leaves the store as it found it: the earlier secret back (it may be another
// account's, stored under the same user name and host), or no secret at all.
struct SecretRollback {
  const quenvale::CredentialStore& store;
  std::string key;
  std::optional<std::string> before;
  bool armed = true;

  SecretRollback(const quenvale::CredentialStore& s, std::string k) : store(s), key(std::move(k)) {
    before = store.secret(key);
  }
  void undo() const {
    try {
      if (before) {
        store.save(*before, key);
      } else {
        store.deleteItem(key);
      }
    } catch (const std::exception&) {
    }
  }
};

}  // namespace

namespace detail {

// The steps of an addition after the login check, shared by both credential kinds.
asio::awaitable<Account> storeAddedAccount(std::shared_ptr<AppModel> self, Account account,
                                           std::function<void(const quenvale::CredentialStore&)> saveSecret) {
  const quenvale::CredentialStore& store = *self->credentials;
  SecretRollback rollback(store, account.credentialKey());
  Account stored;
  try {
    saveSecret(store);
    stored = self->db()->addAccount(account);
  } catch (const std::exception&) {
    rollback.undo();
    throw;
  }
  self->selectedScope = quenvale::MailboxScope::role(quenvale::MailboxRole::inbox);
  self->accountRefresh();
  if (auto list = self->accountSync.peek()) co_await list->accountSaved(stored.syncId);
  co_return stored;
}

}  // namespace detail

asio::awaitable<Account> AppModel::addAccount(Account account, std::string password) {
  auto self = shared_from_this();
  auto checking = checkNotAlreadyAdded(account);  // named: GCC 12 destroys temporaries of a throwing call twice
  co_await std::move(checking);
  auto server = mailServer;
  if (!server || !credentials) throw std::runtime_error(quenvale::localized("Pelwyn is still starting."));
  co_await server->checkLogin(account, password);
  std::function<void(const quenvale::CredentialStore&)> save =
      [password, key = account.credentialKey()](const quenvale::CredentialStore& store) { store.save(password, key); };
  Account stored = co_await detail::storeAddedAccount(self, account, std::move(save));
  co_return stored;
}

asio::awaitable<Account> AppModel::addAccount(Account account, quenvale::OAuthTokens tokens) {
  auto self = shared_from_this();
  auto checking = checkNotAlreadyAdded(account);  // named: GCC 12 destroys temporaries of a throwing call twice
  co_await std::move(checking);
  auto server = mailServer;
  if (!server || !credentials) throw std::runtime_error(quenvale::localized("Pelwyn is still starting."));
  co_await server->checkLogin(account, tokens);
  std::function<void(const quenvale::CredentialStore&)> save =
      [tokens, account](const quenvale::CredentialStore& store) { store.saveTokens(tokens, account); };
  Account stored = co_await detail::storeAddedAccount(self, account, std::move(save));
  co_return stored;
}

void AppModel::syncAccount(const Account& account) {
  ++syncsRunning;
  if (!isSyncing.peek()) isSyncing = true;
  auto self = shared_from_this();
  spawn([self, account]() -> asio::awaitable<void> {
    std::exception_ptr failure;
    if (auto engine = self->sync.peek()) {
      try {
        co_await engine->sync(account);
      } catch (const std::exception&) {
        failure = std::current_exception();
      }
    }
    if (account.id) self->clearIssues(*account.id);
    if (failure)
      self->accountIssues.modify([&](std::vector<AccountIssue>& list) { list.emplace_back(account, failure); });
    self->syncEnded();
    // The accounts, folders, counts and list as the sync left them, read off the main thread.
    co_await self->reloadAfterChanges();
  });
}

asio::awaitable<std::optional<AccountIssue>> AppModel::retrySync(Account account) {
  auto self = shared_from_this();
  if (!account.id) co_return std::nullopt;
  const std::int64_t id = *account.id;
  if (auto running = retries.find(id); running != retries.end()) {
    auto task = running->second;
    co_await task->result();
    co_return std::nullopt;
  }
  auto task = std::make_shared<MainTask<std::optional<AccountIssue>>>(*env_.main);
  retries[id] = task;
  ++syncsRunning;
  if (!isSyncing.peek()) isSyncing = true;
  spawn([self, task, account]() -> asio::awaitable<void> {
    std::optional<AccountIssue> issue;
    if (auto server = self->mailServer) {
      try {
        co_await server->syncAfterCurrent(account);
      } catch (const std::exception&) {
        issue.emplace(account, std::current_exception());
      }
    }
    task->finish(std::move(issue));
  });
  std::optional<AccountIssue> result = co_await task->result();
  retries.erase(id);
  syncEnded();
  clearIssues(id);
  if (result) accountIssues.modify([&](std::vector<AccountIssue>& list) { list.push_back(*result); });
  accountRefresh();
  co_return result;
}

asio::awaitable<void> AppModel::reauthenticate(Account account, std::string password) {
  auto self = shared_from_this();
  if (auto server = mailServer) co_await server->updatePassword(std::move(password), account);
  if (account.id) self->clearIssues(*account.id);
  self->accountRefresh();
}

asio::awaitable<void> AppModel::reauthenticate(Account account, quenvale::OAuthTokens tokens) {
  auto self = shared_from_this();
  if (auto server = mailServer) co_await server->updateTokens(std::move(tokens), account);
  if (auto calendars = self->calDAV()) co_await calendars->tokensChanged(account);
  if (account.id) self->clearIssues(*account.id);
  self->accountRefresh();
}

void AppModel::renameAccount(const Account& account, std::string fullName, std::string displayName) {
  if (!account.id) return;
  // Spaces of every kind and tabs go at both ends (a name pasted from a web page brings no-break
  // spaces); line breaks stay.
  fullName = quenvale::unicode::trimmedBlanks(fullName);
  displayName = quenvale::unicode::trimmedBlanks(displayName);
  if (displayName.empty()) displayName = account.email;
  // Shown at once, stored in turn off the main thread; the account list learns of it once stored.
  const std::int64_t id = *account.id;
  auto shown = accounts.peek();
  for (auto& candidate : shown) {
    if (candidate.id != id) continue;
    candidate.fullName = fullName;
    candidate.displayName = displayName;
  }
  if (shown != accounts.peek()) accounts = std::move(shown);
  writeStore([id, fullName, displayName, syncId = account.syncId](const quenvale::AppDatabase& db) {
    std::optional<std::string> failure;
    try {
      db.updateAccountNames(id, fullName, displayName);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    return [failure, syncId](AppModel& model) {
      // Refused: the names the store still holds are shown again.
      if (failure) {
        model.errorMessage = *failure;
        model.accountRefresh();
      } else {
        model.refreshCountsAndList();
      }
      auto self = model.shared_from_this();
      model.spawn([self, syncId]() -> asio::awaitable<void> {
        if (auto list = self->accountSync.peek()) co_await list->accountSaved(syncId);
      });
    };
  });
}

void AppModel::linkSyncedCalendars() {
  // Which accounts' calendars the cloud holds is read off the main thread; the accounts and links
  // are those known once it is read.
  auto self = shared_from_this();
  spawn([self]() -> asio::awaitable<void> {
    std::function<std::vector<std::string>()> read = [db = self->db_]() -> std::vector<std::string> {
      try {
        return db->cloudCalendarSyncIds();
      } catch (const std::exception&) {
        return {};
      }
    };  // named: see offMain
    const auto synced = co_await self->offMain<std::vector<std::string>>(std::move(read));
    if (synced.empty() || !self->addCalendars) co_return;
    for (const auto& account : self->accounts.peek()) {
      if (account.isDemo || !account.id) continue;
      if (std::find(synced.begin(), synced.end(), account.syncId) == synced.end()) continue;
      if (self->calendarLinks.peek().count(*account.id)) continue;
      self->spawn([self, account]() -> asio::awaitable<void> {
        if (self->addCalendars) co_await self->addCalendars(account, true, false);
      });
    }
  });
}

}  // namespace kestovar
