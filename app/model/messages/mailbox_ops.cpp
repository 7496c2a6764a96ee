// The mailbox prompt, the accounts a prompt or action covers, and the folder operations behind
// the prompts.
#include "app/model/messages/mailbox_ops.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

#include "app/model/app_model.hpp"
#include "app/model/messages/mailbox_ops_detail.hpp"

namespace kestovar {

using quenvale::MailboxRole;
using quenvale::MailboxScope;

// MARK: The prompt

FolderPrompt FolderPrompt::create(std::int64_t accountId, std::optional<std::int64_t> parent) {
  // Only the fields that belong to the kind are filled in; the rest keep their defaults, and
  // identity() does not read them for that kind. The other three factories work the same way.
  FolderPrompt prompt;
  prompt.kind = Kind::create;
  prompt.accountId = accountId;
  prompt.parent = parent;
  return prompt;
}

FolderPrompt FolderPrompt::rename(quenvale::Mailbox mailbox) {
  FolderPrompt prompt;
  prompt.kind = Kind::rename;
  prompt.mailbox = std::move(mailbox);
  return prompt;
}

FolderPrompt FolderPrompt::remove(quenvale::Mailbox mailbox) {
  FolderPrompt prompt;
  prompt.kind = Kind::remove;
  prompt.mailbox = std::move(mailbox);
  return prompt;
}

// The role and the account list are stored exactly as given: an empty list stays empty here and
// shows as "[]" in the identity.
FolderPrompt FolderPrompt::erase(MailboxRole role, std::vector<std::int64_t> accountIds) {
  FolderPrompt prompt;
  prompt.kind = Kind::erase;
  prompt.role = role;
  prompt.accountIds = std::move(accountIds);
  return prompt;
}

// Equality of prompts rests on this text alone, so two rename prompts for mailbox 12 are equal
// even when their mailbox records differ in name. An absent parent or mailbox id is written as 0.
std::string FolderPrompt::identity() const {
  switch (kind) {
    case Kind::create:
      return "create-" + std::to_string(accountId) + "-" + std::to_string(parent.value_or(0));
    case Kind::rename:
      return "rename-" + std::to_string(mailbox.id.value_or(0));
    case Kind::remove:
      return "delete-" + std::to_string(mailbox.id.value_or(0));
    // The order of the accounts counts: {1, 2} and {2, 1} give different texts, and so different
    // prompts.
    case Kind::erase: {
      std::string text = "erase-" + std::string(quenvale::rawValue(role)) + "-[";
      for (std::size_t i = 0; i < accountIds.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(accountIds[i]);
      }
      return text + "]";
    }
  }
  // Reached only if kind holds a value outside the enumeration, since each case above returns.
  return {};
}

// MARK: The operations object

std::shared_ptr<MailboxOps> MailboxOps::make(std::shared_ptr<AppModel> model, Services services) {
  // The constructor is private, which rules out std::make_shared. The object has to be owned by a
  // shared_ptr from the start, because the operations call shared_from_this().
  return std::shared_ptr<MailboxOps>(new MailboxOps(std::move(model), std::move(services)));
}

// The model must not be null here: both observed fields take its registrar. Afterwards only a weak
// reference is kept, so each method locks it again and copes with a model that has gone.
MailboxOps::MailboxOps(std::shared_ptr<AppModel> model, Services services)
    : folderPrompt(model->registrar()),
      exportProgress(model->registrar()),
      model_(model),
      services_(std::move(services)) {}

// Once the model is gone the body is dropped without being run.
void MailboxOps::spawn(std::function<asio::awaitable<void>()> body) {
  if (auto model = model_.lock()) model->spawn(std::move(body));
}

void MailboxOps::reloadAfterChange() {
  if (auto model = model_.lock()) model->accountRefresh();
}

// MARK: Accounts of a prompt

std::vector<std::int64_t> MailboxOps::mailAccountIds() {
  // An account that has no id yet is left out, as the demo accounts are.
  auto model = model_.lock();
  std::vector<std::int64_t> ids;
  if (!model) return ids;
  for (const auto& account : model->accounts.peek())
    if (!account.isDemo && account.id) ids.push_back(*account.id);
  return ids;
}

std::int64_t MailboxOps::accountIdForNewMailbox() {
  auto model = model_.lock();
  if (!model) return 0;
  // A role scope, or a selected mailbox the model no longer finds, falls through to the first
  // account that is not a demo and has an id.
  if (const auto& scope = model->selectedScope.peek()) {
    if (scope->kind() == MailboxScope::Kind::mailbox) {
      if (auto mailbox = model->mailbox(scope->id())) return mailbox->accountId;
    } else if (scope->kind() == MailboxScope::Kind::accountFlagged) {
      return scope->id();
    }
  }
  for (const auto& account : model->accounts.peek())
    if (!account.isDemo && account.id) return *account.id;
  return 0;
}

std::vector<std::int64_t> MailboxOps::accountIds(const MailboxScope& scope) {
  auto model = model_.lock();
  if (!model) return {};
  // What the scope's id means depends on its kind: here it is an account already, while for a
  // mailbox it must be looked up first.
  if (scope.kind() == MailboxScope::Kind::accountFlagged) return {scope.id()};
  if (scope.kind() == MailboxScope::Kind::mailbox) {
    if (auto mailbox = model->mailbox(scope.id())) return {mailbox->accountId};
    // An unknown mailbox covers no account at all. Falling through instead would widen the action
    // to all the mail accounts.
    return {};
  }
  return mailAccountIds();
}

// MARK: Folder operations

asio::awaitable<void> MailboxOps::runMailboxOperation(std::function<asio::awaitable<void>()> operation) {
  // The failure is kept as text and handled after the try block, so success and failure share the
  // same reload. The local self keeps this object alive while the operation is suspended.
  auto self = shared_from_this();
  ++running_;
  std::optional<std::string> failure;
  try {
    co_await operation();
  } catch (const std::exception& error) {
    failure = std::string(error.what());
  }
  // Locked only now, as the model may have gone while the operation was waiting.
  if (auto model = model_.lock()) {
    if (failure) model->errorMessage = *failure;
    reloadAfterChange();
  }
  // Counted down last, so running() stays above zero until the reload has been asked for.
  --running_;
}

asio::awaitable<void> MailboxOps::createMailbox(std::string name, std::int64_t accountId,
                                                std::optional<std::int64_t> parentId) {
  auto self = shared_from_this();
  // The local copy keeps the service alive across the suspension.
  auto folders = services_.folders;
  if (!folders) throw std::runtime_error("The sync engine is not running.");
  const quenvale::Mailbox created = co_await folders->createMailbox(std::move(name), accountId, parentId);
  auto model = model_.lock();
  if (!model) co_return;
  // This has to come before the search below, which reads the model's mailboxes.
  reloadAfterChange();
  // The engine may hand back the record before the store gave it an id: the reloaded mailboxes
  // know it by its account and path.
  std::optional<std::int64_t> id = created.id;
  if (!id) {
    for (const auto& mailbox : model->mailboxes.peek())
      if (mailbox.accountId == created.accountId && mailbox.path == created.path) id = mailbox.id;
  }
  // With no id found even after the reload, the selection stays where it was.
  if (id) model->selectedScope = MailboxScope::mailbox(*id);
}

// Failures pass to whoever awaits this, and nothing is reloaded here; runMailboxOperation adds
// both when it wraps the call. The same holds for deleting and erasing.
asio::awaitable<void> MailboxOps::renameMailbox(std::int64_t id, std::string to) {
  auto folders = services_.folders;
  if (!folders) throw std::runtime_error("The sync engine is not running.");
  co_await folders->renameMailbox(id, std::move(to));
}

asio::awaitable<void> MailboxOps::deleteMailbox(std::int64_t id) {
  auto folders = services_.folders;
  if (!folders) throw std::runtime_error("The sync engine is not running.");
  co_await folders->deleteMailbox(id);
}

asio::awaitable<void> MailboxOps::eraseMailboxes(MailboxRole role, std::vector<std::int64_t> accountIds) {
  auto folders = services_.folders;
  if (!folders) throw std::runtime_error("The sync engine is not running.");
  co_await folders->erase(role, std::move(accountIds));
}

void MailboxOps::confirmDeleteMailbox(const quenvale::Mailbox& mailbox) {
  auto model = model_.lock();
  if (!model || !mailbox.id) return;
  const MailboxScope scope = MailboxScope::mailbox(*mailbox.id);
  // Only a selection of this very mailbox moves to the inbox; any other selection is left alone.
  if (model->selectedScope.peek() == scope) model->selectedScope = MailboxScope::role(MailboxRole::inbox);
  removeFavorite(scope);
  auto self = shared_from_this();
  // Copied out because the task may run after the caller's mailbox reference has ended.
  const std::int64_t id = *mailbox.id;
  spawn([self, id]() -> asio::awaitable<void> {
    // This lambda is not a coroutine itself: it hands back deleteMailbox's awaitable, which
    // carries its own copy of the id.
    std::function<asio::awaitable<void>()> operation = [self, id]() { return self->deleteMailbox(id); };
    co_await self->runMailboxOperation(std::move(operation));
  });
}

void MailboxOps::removeFavorite(const MailboxScope& scope) {
  auto model = model_.lock();
  if (!model) return;
  // Removes every entry equal to the scope. The list is saved afterwards even when nothing
  // matched.
  model->favorites.modify([&](std::vector<MailboxScope>& favorites) { std::erase(favorites, scope); });
  model->saveFavorites(model->favorites.peek());
}

bool MailboxOps::hasOnlyDemoAccounts(const std::vector<quenvale::Account>& accounts) {
  // The emptiness test is needed because std::all_of is true for an empty range: no accounts at
  // all must not count as only demo accounts.
  return !accounts.empty() &&
         std::all_of(accounts.begin(), accounts.end(), [](const quenvale::Account& account) { return account.isDemo; });
}

}  // namespace kestovar
