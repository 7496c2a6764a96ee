// Filter settings and the rule, block and unblock actions; importance marks; smart mailboxes;
// duplicate cleaning and synchronising accounts.
#include "app/model/messages/mail_actions.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <set>

#include "app/model/app_model.hpp"
#include "app/model/messages/attachment_ops.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/off_main.hpp"
#include "app/model/start/shell_services.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::MailboxRole;
using quenvale::MailboxScope;
using quenvale::MessageSummary;
using quenvale::PendingAction;

// MARK: Making the operations

std::shared_ptr<ListChangeSink> AppModel::listSink() { return std::make_shared<ModelListSink>(weak_from_this()); }

// Must run on a model already owned by a shared pointer, since shared_from_this() throws
// std::bad_weak_ptr otherwise. messageOps is made before mailActions, which is handed it. Without
// a messageServices factory the services stay at their defaults.
void AppModel::makeMessageOperations() {
  auto self = shared_from_this();
  LaunchServices::MessageServices services;
  if (launch.messageServices) services = launch.messageServices(sync.peek());
  messageOps = MessageOps::make(self, listSink(), launch.messagePrompts);
  // The model holds messageOps, which holds this callback; a strong pointer in it would form a
  // cycle and keep the model from being destroyed.
  std::weak_ptr<AppModel> weak = self;
  messageOps->filtersSaved = [weak](std::string key) {
    auto model = weak.lock();
    auto list = model ? model->accountSync.peek() : nullptr;
    if (list) model->spawn([list, key]() -> asio::awaitable<void> { co_await list->filtersSaved(key); });
  };
  // Saving needs the window's panels; without them attachments are shown but not handled here.
  if (services.attachments && launch.fileChooser) {
    // The launcher given at launch is preferred; the Gio one stands in when there is none.
    std::shared_ptr<Launcher> launcher = launch.launcher;
    if (!launcher) launcher = std::make_shared<GioLauncher>();
    attachmentOps = AttachmentOps::make(self, services.attachments, launch.fileChooser, launcher);
  }
  mailActions = MailActions::attach(self, messageOps, services.content, launch.reminders);
}

// MARK: The actions

std::shared_ptr<MailActions> MailActions::attach(std::shared_ptr<AppModel> model, std::shared_ptr<MessageOps> ops,
                                                 std::shared_ptr<MessageContentService> content,
                                                 std::shared_ptr<MailReminderStore> reminders) {
  std::shared_ptr<MailActions> actions(
      new MailActions(model, std::move(ops), std::move(content), std::move(reminders)));
  // The callbacks stored in the model hold the actions weakly: they do not prolong their life, and
  // do nothing once the actions are gone.
  std::weak_ptr<MailActions> weak = actions;
  model->selectionDidLoad = [weak](const MessageSummary& row) {
    if (auto self = weak.lock()) self->selectionDidLoad(row);
  };
  model->afterRefresh = [weak] {
    if (auto self = weak.lock()) self->afterRefresh();
  };
  // Also an assignment of the value it holds persists it and reloads list and selection.
  std::weak_ptr<AppModel> weakModel = model;
  // The new value is stored before the list reloads, and the selection is loaded from the reload's
  // callback. The model is captured weakly because this closure is kept in one of its own fields.
  model->organizeByConversation.setAfter([weakModel](const bool&) {
    auto m = weakModel.lock();
    if (!m) return;
    m->settings().set("organizeByConversation", m->organizeByConversation.peek());
    m->reloadList(false, [weakModel] {
      if (auto alive = weakModel.lock()) alive->loadSelection();
    });
  });
  return actions;
}

MailActions::MailActions(std::shared_ptr<AppModel> model, std::shared_ptr<MessageOps> ops,
                         std::shared_ptr<MessageContentService> content, std::shared_ptr<MailReminderStore> reminders)
    : loadingBodyId(model->registrar()),
      model_(model),
      ops_(std::move(ops)),
      content_(std::move(content)),
      reminders_(std::move(reminders)) {}

// With the model gone the body is dropped without being run.
void MailActions::spawn(std::function<asio::awaitable<void>()> body) {
  if (auto model = model_.lock()) model->spawn(std::move(body));
}

// Puts one store write in line behind those asked before it, so writes take effect in the order
// asked. A std::exception from the write becomes its text and reaches landed as the failure;
// success passes none. The chain is made at the first write and reused after that.
void MailActions::writeInTurn(StoreWrite write) {
  auto model = model_.lock();
  if (!model) return;
  if (!storeWrites_)
    storeWrites_ = StoreWriteChain::make(model->db(), model->environment().background, model->environment().main);
  // The chain goes on without the actions or the model: a write asked just before the quit is
  // still done, and only its landing is dropped.
  storeWrites_->add([weak = model_, body = std::move(write.write), landed = std::move(write.landed)](
                        const quenvale::AppDatabase& db) mutable -> StoreWriteChain::Landing {
    // The text is copied out because the exception object ends with its catch block, while the
    // landing runs later.
    std::optional<std::string> failure;
    try {
      body(db);
    } catch (const std::exception& error) {
      failure = std::string(error.what());
    }
    return [weak, landed = std::move(landed), failure] {
      if (auto model = weak.lock(); model && landed) landed(*model, failure);
    };
  });
}

// MARK: Filter settings

void MailActions::announceFilters(std::string key) {
  auto model = model_.lock();
  if (!model) return;
  auto list = model->accountSync.peek();
  if (!list) return;
  spawn([list, key]() -> asio::awaitable<void> { co_await list->filtersSaved(key); });
}

// One path for the filter settings: field names the model's observed value, and save and load are
// the database methods for the same type. The value is shown first, then written in turn; the
// landing either announces the key or shows the error and puts back what the store holds. done
// hears the outcome even when the actions are gone, but not when the model is gone, as the landing
// is then dropped.
template <class Value>
void MailActions::saveFilter(std::string key, Observed<Value> AppModel::*field, Value value,
                             void (quenvale::AppDatabase::*save)(const Value&) const,
                             Value (quenvale::AppDatabase::*load)() const, std::function<void(bool)> done) {
  auto model = model_.lock();
  if (!model) return;
  // Shown at once, so a change made before this one is written builds on it; written in its turn.
  (*model).*field = value;
  // Numbers the changes of each key. If changes 1 and 2 are asked and 1 fails, the counter stands
  // at 2 when it lands, so the value of change 2 stays shown.
  const std::uint64_t asked = ++filterChanges_[key];
  // Shared by the write, which fills it only on a refused save, and the landing, which reads it.
  // Empty therefore means there is nothing to put back.
  auto stored = std::make_shared<std::optional<Value>>();
  std::weak_ptr<MailActions> weak = weak_from_this();
  writeInTurn({[value, stored, save, load](const quenvale::AppDatabase& db) {
                 try {
                   (db.*save)(value);
                 } catch (...) {
                   // What the store holds comes back on a refused save (the default when unreadable).
                   try {
                     *stored = (db.*load)();
                   } catch (const std::exception&) {
                     *stored = Value{};
                   }
                   // Thrown on so that writeInTurn records the failure; swallowing it here would
                   // make the landing announce a save that did not happen.
                   throw;
                 }
               },
               [weak, key, asked, field, stored, done = std::move(done)](AppModel& model,
                                                                         const std::optional<std::string>& failure) {
                 // The actions may be gone while the model lives, so the error is shown without
                 // them; only the restore and the announcement need them.
                 auto self = weak.lock();
                 if (failure) {
                   model.errorMessage = *failure;
                   // Not over a change asked after this one.
                   if (self && self->filterChanges_[key] == asked && *stored) model.*field = **stored;
                 } else if (self) {
                   self->announceFilters(key);
                 }
                 if (done) done(!failure);
               }});
}

// The key given here both numbers the changes and is what gets announced, so it must differ from
// the keys of the other settings; a shared key would let a change of one block the restore of
// another.
void MailActions::saveRules(const std::vector<quenvale::MailRule>& rules, std::function<void(bool)> done) {
  saveFilter<std::vector<quenvale::MailRule>>("rules", &AppModel::mailRules, rules,
                                              &quenvale::AppDatabase::saveMailRules, &quenvale::AppDatabase::mailRules,
                                              std::move(done));
}

void MailActions::saveJunkSettings(const quenvale::JunkSettings& settings, std::function<void(bool)> done) {
  saveFilter<quenvale::JunkSettings>("junk", &AppModel::junkSettings, settings,
                                     &quenvale::AppDatabase::saveJunkSettings, &quenvale::AppDatabase::junkSettings,
                                     std::move(done));
}

void MailActions::saveBlockedSettings(const quenvale::BlockedSettings& settings, std::function<void(bool)> done) {
  saveFilter<quenvale::BlockedSettings>("blocked", &AppModel::blockedSettings, settings,
                                        &quenvale::AppDatabase::saveBlockedSettings,
                                        &quenvale::AppDatabase::blockedSettings, std::move(done));
}

void MailActions::blockSender(const std::string& address) {
  auto model = model_.lock();
  if (!model) return;
  // Works on a copy of the settings, which saveBlockedSettings then shows and stores as a whole.
  // As an earlier unsaved change is already in the model, blocking two senders in quick succession
  // keeps both.
  auto blocked = model->blockedSettings.peek();
  blocked.add(address);
  // A banner saying the sender is blocked while the list was not saved would be untrue: the
  // failed save's error is what the user sees.
  const bool toTrash = blocked.arrival == quenvale::BlockedSettings::Arrival::moveToTrash;
  saveBlockedSettings(blocked, [weak = model_, address, toTrash](bool saved) {
    auto model = weak.lock();
    if (!saved || !model) return;
    model->notice = Notice::make(Notice::Kind::success, quenvale::localized("Blocked ") + address,
                                 toTrash ? quenvale::localized("New mail from this sender goes to the Trash.")
                                         : quenvale::localized("New mail from this sender is marked as read."));
  });
}

void MailActions::unblockSender(const std::string& address) {
  auto model = model_.lock();
  if (!model) return;
  std::string lowered = address;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto blocked = model->blockedSettings.peek();
  std::erase(blocked.senders, lowered);
  saveBlockedSettings(blocked);
}

void MailActions::forgetLearnedJunkSenders() {
  auto model = model_.lock();
  if (!model) return;
  std::weak_ptr<MailActions> weak = weak_from_this();
  // Goes to writeInTurn directly instead of through saveFilter, because no value is shown in the
  // model beforehand and so none has to be put back.
  writeInTurn({[](const quenvale::AppDatabase& db) { db.forgetLearnedSenders(); },
               [weak](AppModel& model, const std::optional<std::string>& failure) {
                 if (failure) model.errorMessage = *failure;
                 if (auto self = weak.lock()) self->announceFilters("learned");
               }});
}

// Runs the rules over the distinct messages of the selected rows, then reloads accounts, counts
// and list, as rules may have changed them. The shared pointers taken at the start keep the
// actions and the model alive across the wait.
asio::awaitable<void> MailActions::applyRulesToSelection(std::optional<std::int64_t> clicked) {
  auto self = shared_from_this();
  auto model = model_.lock();
  if (!model || !ops_ || !content_) co_return;
  std::vector<std::int64_t> ids;
  // Several rows may stand for the same message: rows with ids 4, 4, 9 give 4, 9, so the rules get
  // each message once and in row order.
  std::set<std::int64_t> seen;
  for (const auto& row : ops_->selectedSummaries(clicked))
    if (seen.insert(row.messageId).second) ids.push_back(row.messageId);
  if (ids.empty()) co_return;
  // Counts the rule runs in progress. The failure is kept as text and handled after the decrement,
  // so an early return on error cannot leave the count too high.
  ++running_;
  std::optional<std::int64_t> count;
  std::optional<std::string> failure;
  try {
    count = co_await content_->applyRules(std::move(ids));
  } catch (const std::exception& error) {
    failure = std::string(error.what());
  }
  --running_;
  if (failure) {
    model->errorMessage = *failure;
    co_return;
  }
  // The rules have been applied by now, so a failed account reload is only shown; the refresh and
  // the notice still follow.
  try {
    model->reloadAccounts();
  } catch (const std::exception& error) {
    model->errorMessage = std::string(error.what());
  }
  model->refreshCountsAndList();
  // The count is set here, since a failure has already returned above. Zero gets its own notice
  // instead of "Rules applied to 0 messages".
  if (*count == 0) {
    model->notice = Notice::make(Notice::Kind::info, quenvale::localized("No rule matched"));
  } else {
    model->notice = Notice::make(
        Notice::Kind::success,
        quenvale::localizedCount("Rules applied to %lld message", "Rules applied to %lld messages", *count));
  }
}

// MARK: Importance

void MailActions::toggleImportance(bool important, std::optional<std::int64_t> clicked) {
  // Marks the selected rows as important or not. The rows, the time and the database are fetched
  // here; the coroutine then gets copies and does the store work through runOffMain.
  auto model = model_.lock();
  if (!model || !ops_) return;
  const auto rows = ops_->selectedSummaries(clicked);
  if (rows.empty()) return;
  std::vector<std::int64_t> ids;
  for (const auto& row : rows) ids.push_back(row.messageId);
  // The marks are read and written away from the main thread: a write waits for the store's writer.
  auto db = model->db();
  // Read once, so that the whole selection is saved with the same time.
  const auto now = model->clock().now();
  asio::any_io_executor background = model->environment().background;
  auto self = shared_from_this();
  spawn([self, db, background, ids = std::move(ids), important, now]() -> asio::awaitable<void> {
    std::function<std::optional<std::string>()> write = [db, ids, important, now]() -> std::optional<std::string> {
      try {
        std::vector<std::pair<std::int64_t, quenvale::Classification>> marks;
        for (const std::int64_t id : ids) {
          // The stored category is kept, because the user's mark changes the priority and not the
          // kind of mail; a message without a classification gets primary.
          const std::optional<quenvale::Classification> stored = db->classification(id);
          marks.emplace_back(
              id, quenvale::Classification{stored ? stored->category : quenvale::MailCategory::primary,
                                           important ? quenvale::MailPriority::important : quenvale::MailPriority::low,
                                           important ? quenvale::localized("You marked this important")
                                                     : quenvale::localized("You marked this not important"),
                                           quenvale::Classification::Source::user, false});
        }
        // The marks are handed over in one call after the last one has been read, so a failed read
        // saves none of them.
        db->saveClassifications(marks, now);
        return std::nullopt;
      } catch (const std::exception& error) {
        return std::string(error.what());
      }
    };
    const std::optional<std::string> failure =
        co_await runOffMain<std::optional<std::string>>(background, std::move(write));
    // The model was not held during the write, so it is locked again. The refresh follows a
    // failure too, which brings the rows back to what the store holds.
    auto model = self->model_.lock();
    if (!model) co_return;
    if (failure) model->errorMessage = *failure;
    model->refreshCountsAndList();
  });
}

// MARK: Smart mailboxes

void MailActions::saveSmartMailbox(const quenvale::SmartMailbox& box) {
  // Carries the id the store gave the mailbox from the write to the landing. It stays empty when
  // the save fails, and the selection is then left alone.
  auto stored = std::make_shared<std::optional<std::int64_t>>();
  writeInTurn({[box, stored](const quenvale::AppDatabase& db) { *stored = db.saveSmartMailbox(box).id; },
               [stored](AppModel& model, const std::optional<std::string>& failure) {
                 if (failure) model.errorMessage = *failure;
                 // Shown once the sidebar has it.
                 model.spawn([weak = model.weak_from_this(), shown = *stored]() -> asio::awaitable<void> {
                   auto model = weak.lock();
                   if (!model) co_return;
                   // The selection waits for this reload, because a scope chosen earlier would
                   // name a mailbox the sidebar does not list yet.
                   co_await model->reloadStore();
                   if (shown) model->selectedScope = MailboxScope::smart(*shown);
                 });
               }});
}

// The copy is built field by field and its id is left out, so the source's row is not named as the
// one to save. The mailbox and each condition get new identifiers, because the copied ones would
// be shared with the original.
void MailActions::duplicateSmartMailbox(const quenvale::SmartMailbox& box) {
  auto model = model_.lock();
  if (!model) return;
  quenvale::SmartMailbox copy;
  copy.syncId = quenvale::randomUUIDString();
  copy.name = box.name + quenvale::localized(" copy");
  copy.matchAll = box.matchAll;
  copy.conditions = box.conditions;
  for (auto& condition : copy.conditions) condition.id = quenvale::randomUUIDString();
  copy.sortOrder = 0;
  copy.createdAt = model->clock().now();
  saveSmartMailbox(copy);
}

// A mailbox without an id has no row to delete, so nothing happens. The scope built from the id is
// what both the selection and the favorites are compared with.
void MailActions::deleteSmartMailbox(const quenvale::SmartMailbox& box) {
  auto model = model_.lock();
  if (!model || !box.id) return;
  // The mailbox is left, and unpinned, at once; the store forgets it in its turn.
  const auto scope = MailboxScope::smart(*box.id);
  if (model->selectedScope.peek() == scope) model->selectedScope = MailboxScope::role(MailboxRole::inbox);
  // Favorites are edited as a copy and assigned and saved only if something was erased, so
  // deleting an unpinned mailbox leaves them untouched.
  auto favorites = model->favorites.peek();
  if (std::erase(favorites, scope) > 0) {
    model->favorites = favorites;
    model->saveFavorites(favorites);
  }
  writeInTurn({[id = *box.id](const quenvale::AppDatabase& db) { db.deleteSmartMailbox(id); },
               [](AppModel& model, const std::optional<std::string>& failure) {
                 if (failure) model.errorMessage = *failure;
                 // The store is reloaded after a failure as well, so a mailbox that could not be
                 // deleted still shows in the sidebar.
                 model.spawn([weak = model.weak_from_this()]() -> asio::awaitable<void> {
                   if (auto model = weak.lock()) co_await model->reloadStore();
                 });
               }});
}

// MARK: Duplicates and synchronising

void MailActions::cleanDuplicates(std::vector<quenvale::DuplicateGroup> groups, CleanedDuplicates done) {
  // Resolves the duplicate groups in the store and queues the matching server changes in one
  // write. With the model gone, done is not called.
  auto model = model_.lock();
  if (!model) return;
  struct Cleaned {
    std::int64_t removed = 0;
    std::optional<std::string> queueFailure;
  };
  // The result is shared because the write fills it and the landing reads it later.
  auto cleaned = std::make_shared<Cleaned>();
  // In screenshot mode the duplicates are still resolved in the store, but no change is queued for
  // the server.
  const bool queue = !model->environment().screenshotMode;
  writeInTurn({[groups = std::move(groups), cleaned, queue](const quenvale::AppDatabase& db) {
                 // If this throws, the queueing below is skipped and the landing gets the error as
                 // refused, with removed still 0.
                 const auto resolution = quenvale::resolveDuplicates(db, groups);
                 cleaned->removed = resolution.moved;
                 // Each queueing stands alone: a refused one must not keep the others from the
                 // server, or the copies already gone here would stay there for good.
                 const std::pair<PendingAction, const std::vector<quenvale::ServerLocation>*> steps[] = {
                     {PendingAction::flagged(true), &resolution.flagged},
                     {PendingAction::seen(true), &resolution.seen},
                     {PendingAction::move(MailboxRole::trash), &resolution.server},
                 };
                 // Empty lists are skipped. With nothing to flag, 3 places to mark seen and 2 to
                 // move, two actions are queued; if both are refused, the first error is the one
                 // kept.
                 for (const auto& [action, places] : steps) {
                   if (places->empty() || !queue) continue;
                   try {
                     db.enqueue(action, *places);
                   } catch (const std::exception& error) {
                     if (!cleaned->queueFailure) cleaned->queueFailure = std::string(error.what());
                   }
                 }
               },
               [cleaned, done = std::move(done)](AppModel& model, const std::optional<std::string>& refused) {
                 // A queueing failure does not undo the cleaning, so it is shown while done still
                 // gets the number moved. A refused cleaning is shown here only when there is no
                 // done to receive it.
                 if (cleaned->queueFailure) model.errorMessage = *cleaned->queueFailure;
                 if (refused && !done) model.errorMessage = *refused;
                 model.refreshCountsAndList();
                 auto held = model.shared_from_this();
                 // The changes just queued are sent on from here; the shared pointer keeps the
                 // model alive until the replay ends.
                 model.spawn([held]() -> asio::awaitable<void> { co_await held->replayQueuedChanges(); });
                 if (done) done(refused ? 0 : cleaned->removed, refused);
               }});
}

// Exactly one id that is found among the accounts synchronises that account and fetches the
// changes of the account list beside it. An empty list, two or more ids, or a single unknown id
// fall through to syncNow().
void MailActions::synchroniseAccounts(const std::vector<std::int64_t>& accountIds) {
  auto model = model_.lock();
  if (!model) return;
  if (accountIds.size() == 1) {
    const auto& accounts = model->accounts.peek();
    auto found = std::find_if(accounts.begin(), accounts.end(),
                              [&](const quenvale::Account& account) { return account.id == accountIds.front(); });
    if (found != accounts.end()) {
      auto self = shared_from_this();
      spawn([self]() -> asio::awaitable<void> { co_await self->fetchAccountListChanges(); });
      model->syncAccount(*found);
      return;
    }
  }
  model->syncNow();
}

asio::awaitable<void> MailActions::fetchAccountListChanges() {
  auto model = model_.lock();
  auto list = model ? model->accountSync.peek() : nullptr;
  // The model is let go before the wait, so the fetch does not keep it alive; the list has its own
  // shared pointer.
  model.reset();
  if (list) co_await list->fetchNow();
}

// None can mean that there is no content service, in which case no error is set, or that reading
// failed, in which case the reason is put in errorMessage. The caller cannot tell the two apart
// from the result.
asio::awaitable<std::optional<std::string>> MailActions::messageSource(std::int64_t messageId) {
  auto model = model_.lock();
  if (!model || !content_) co_return std::nullopt;
  std::optional<std::string> source;
  std::optional<std::string> failure;
  try {
    source = co_await content_->rawSource(messageId);
  } catch (const std::exception& error) {
    failure = std::string(error.what());
  }
  if (failure) {
    if (auto alive = model_.lock())
      alive->errorMessage = quenvale::localized("The message could not be read from the server: ") + *failure;
    co_return std::nullopt;
  }
  co_return source;
}

// A std::system_error is turned into an error message and false; other exceptions pass on to the
// caller. The result is false even when the model is gone and the message cannot be shown.
bool MailActions::writeMessageSource(const std::filesystem::path& file, const std::string& source) {
  try {
    writeFileAtomically(file, source);
    return true;
  } catch (const std::system_error& error) {
    if (auto model = model_.lock()) model->errorMessage = error.code().message();
    return false;
  }
}

}  // namespace kestovar
