/*
 * Runs the account passes and mailbox pulls of the engine on its strand. A public operation wraps
 * its work in a body for onEngine; the functions ending in OnEngine expect to be on the strand
 * already and call one another directly. A pass goes from syncOnEngine through pullSession to
 * pullOnEngine, which hands each round to storePull, and that one passes new inbox mail to
 * announceNewMail. Other operations run at every co_await, so the sets syncing and mailboxPulls
 * keep passes and single pulls of one account apart, and shared maps must be looked up again after
 * a wait.
 */
#include "core/sync/sync_engine.hpp"

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <stdexcept>

#include "core/sync/pull_server_step.hpp"

namespace quenvale {

namespace {

using ListAndCapabilities = std::pair<std::vector<tarnwick::Mailbox::Info>, ServerCapabilities>;

}  // namespace

std::shared_ptr<SyncEngine> SyncEngine::make(std::shared_ptr<AppDatabase> db, CredentialStore credentials,
                                             Window window, OnChange onChange, Environment environment) {
  // The constructor is protected, so make_shared could not call it. The object has to be owned by
  // a shared_ptr because the operations call shared_from_this().
  return std::shared_ptr<SyncEngine>(
      new SyncEngine(std::move(db), std::move(credentials), window, std::move(onChange), std::move(environment)));
}

SyncEngine::SyncEngine(std::shared_ptr<AppDatabase> db, CredentialStore credentials, Window window, OnChange onChange,
                       Environment environment)
    : db(std::move(db)),
      credentials(std::move(credentials)),
      window(window),
      onChange(std::move(onChange)),
      resolver(std::make_shared<CredentialResolver>(this->credentials, environment.http)),
      contactAddresses([]() -> asio::awaitable<std::set<std::string>> { co_return std::set<std::string>{}; }),
      environment_(std::move(environment)),
      strand_(asio::make_strand(environment_.executor)) {
  // syncAll() calls through the queue without a check, so an engine without one is refused here.
  if (!environment_.queue) throw std::invalid_argument("the sync engine needs the queue of server actions");
  // Without an executor of their own, credential look-ups block a thread of the engine's executor.
  if (!environment_.blockingExecutor) environment_.blockingExecutor = environment_.executor;
  // The two factories are replaced as a pair: giving only one of them still yields the standard
  // ones for both.
  if (!environment_.trialServers.imap || !environment_.trialServers.smtp)
    environment_.trialServers = TrialServers::standard();
  if (!environment_.idleClock) environment_.idleClock = std::make_shared<SteadyIdleClock>();
  filter_ = std::make_shared<NewMailFilter>(this->db, environment_.queue, strand_);
  // Until a provider is set, the filter works with the default one, which answers with an empty
  // set.
  filter_->setContactAddressProvider(contactAddresses);
}

// Engine and filter each hold the provider, so a change has to reach both.
void SyncEngine::setContactAddressProvider(ContactAddressProvider provider) {
  contactAddresses = std::move(provider);
  filter_->setContactAddressProvider(contactAddresses);
}

void SyncEngine::setNewMailHandler(NewMailHandler handler) { newMailHandler = std::move(handler); }

std::chrono::system_clock::time_point SyncEngine::now() const {
  return environment_.now ? environment_.now() : std::chrono::system_clock::now();
}

asio::awaitable<void> SyncEngine::notifyChange() {
  if (onChange) co_await onChange();
}

// Finds the session by account id alone: a session already kept is returned even when other fields
// of the account have changed, until forget() drops it. Nothing suspends between the look-up and
// the insertion, so two operations on the strand cannot make two sessions for one account.
std::shared_ptr<SyncEngine::Session> SyncEngine::session(const Account& account) {
  if (!account.id) throw SyncError::missingAccount();
  if (auto found = sessions.find(*account.id); found != sessions.end()) return found->second;
  auto made = makeSession(account);
  sessions[*account.id] = made;
  return made;
}

asio::awaitable<std::shared_ptr<SyncEngine::Session>> SyncEngine::pullSession(const Account& account,
                                                                              const Mailbox& mailbox) {
  // Comes first because it throws for an account without id; the lines below dereference the id
  // unchecked.
  std::shared_ptr<Session> accountSession = session(account);
  if (mailbox.role == MailboxRole::inbox || folderConnectionRefused.contains(*account.id)) co_return accountSession;
  std::shared_ptr<Session>& folders = folderSessions[*account.id];
  if (!folders) folders = makeSession(account);
  // A pointer of its own, since forget() may erase the map entry while the connection opens. The
  // reference folders is not used after that wait for the same reason.
  std::shared_ptr<Session> chosen = folders;
  bool connected = false;
  try {
    co_await chosen->server();
    connected = true;
  } catch (...) {
    // Whatever kept the second connection from opening, the account's own one is tried next:
    // when it fails too, the pull reports that failure as it always did. The other folders of
    // the pass follow it there rather than each logging in again to be refused.
  }
  if (connected) co_return chosen;
  folderConnectionRefused.insert(*account.id);
  // Drops the failed session only if it is still the one kept: during the wait it may have been
  // removed or replaced by another.
  if (auto found = folderSessions.find(*account.id); found != folderSessions.end() && found->second == chosen)
    folderSessions.erase(found);
  co_return accountSession;
}

std::shared_ptr<SyncEngine::Session> SyncEngine::makeSession(const Account& account) const {
  // The credential source holds the resolver and a copy of the account, not the engine, so a
  // session does not keep the engine alive. The secret is looked up when the source is asked, not
  // here.
  std::shared_ptr<CredentialResolver> credentialResolver = resolver;
  CredentialSource source =
      blockingCredentialSource([credentialResolver, account]() { return credentialResolver->credential(account); },
                               environment_.blockingExecutor);
  return Session::make(environment_.executor, IMAPSessionLogin::forAccount(account, std::move(source)),
                       environment_.serverFactory);
}

std::optional<std::int64_t> SyncEngine::messageId(std::int64_t mailboxId, std::int64_t uid) const {
  return mailbox_pull::messageIdAt(*db, mailboxId, uid);
}

asio::awaitable<std::set<std::int64_t>> SyncEngine::filterNewMail(std::vector<std::int64_t> messageIds,
                                                                  std::set<std::int64_t> spamIds) {
  co_return co_await filter_->filterNewMail(std::move(messageIds), std::move(spamIds));
}

// --- Passes

asio::awaitable<void> SyncEngine::forget(std::int64_t accountId) {
  // Captured by the body, self keeps the engine alive until the spawned work has ended, even if
  // the caller lets go of its own pointer. The other operations below do the same.
  auto self = shared_from_this();
  auto body = [self, accountId]() -> asio::awaitable<void> { co_await self->forgetOnEngine(accountId); };
  co_await onEngine<void>(std::move(body));
}

asio::awaitable<void> SyncEngine::forgetOnEngine(std::int64_t accountId) {
  // The session closes only once the task has ended, so no round of the task reaches for the
  // session (or opens a new one) while it is being closed.
  if (std::optional<IdleTask> stopped = stopIdleOnEngine(accountId)) {
    std::shared_ptr<IdleEnd> ended = stopped->ended;
    co_await ended->wait();
  }
  const std::array<std::map<std::int64_t, std::shared_ptr<Session>>*, 2> kept{&sessions, &folderSessions};
  for (auto* each : kept) {
    if (auto found = each->find(accountId); found != each->end()) {
      // Held here because another operation may change the map while the session closes. For the
      // same reason the entry is erased by its key afterwards and not through the iterator.
      std::shared_ptr<Session> closing = found->second;
      co_await closing->close();
    }
    each->erase(accountId);
  }
  folderConnectionRefused.erase(accountId);
  backfillAhead.erase(accountId);
  // These two maps are keyed by mailbox, not by account, so emptying them also restarts the walk
  // for the mailboxes of other accounts.
  restoreBelow.clear();
  restoreFailed.clear();
}

asio::awaitable<std::vector<AccountIssue>> SyncEngine::syncAll() {
  auto self = shared_from_this();
  auto body = [self]() -> asio::awaitable<std::vector<AccountIssue>> {
    // Local actions are replayed before any account is pulled, so the pulls read the server's
    // state as it is after the replay.
    co_await self->environment_.queue->drainQueue();
    std::vector<Account> accounts;
    try {
      // A store that cannot be read leaves the list empty, and the call returns without issues.
      accounts = self->db->realAccounts();
    } catch (...) {
    }
    std::vector<AccountIssue> issues;
    for (const Account& account : accounts) {
      std::exception_ptr failure;
      try {
        co_await self->syncOnEngine(account);
      } catch (...) {
        // The failure is kept and the loop goes on: with three accounts of which the second fails,
        // the third is still passed and one issue is returned.
        failure = std::current_exception();
      }
      if (failure) issues.emplace_back(account, failure);
    }
    co_return issues;
  };
  co_return co_await onEngine<std::vector<AccountIssue>>(std::move(body));
}

asio::awaitable<void> SyncEngine::waitOnEngineWhile(std::function<bool()> busy) {
  asio::steady_timer timer(strand_);
  // The condition is looked at before the first wait, so an idle account costs no delay. One that
  // stays busy for 700 ms is looked at after 0, 300, 600 and 900 ms, and the wait ends at the last
  // of these.
  while (busy()) {
    timer.expires_after(std::chrono::milliseconds(300));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> SyncEngine::syncAfterCurrent(Account account) {
  auto self = shared_from_this();
  auto body = [self, account]() -> asio::awaitable<void> {
    // An account without id has no pass to wait for, and syncOnEngine returns at once for it. When
    // several callers wait, the first to wake starts its pass and the others find the account busy
    // again.
    if (account.id) {
      const std::int64_t id = *account.id;
      std::function<bool()> passRuns = [self, id] { return self->syncing.contains(id); };
      co_await self->waitOnEngineWhile(std::move(passRuns));
    }
    co_await self->syncOnEngine(account);
  };
  co_await onEngine<void>(std::move(body));
}

asio::awaitable<void> SyncEngine::sync(Account account) {
  auto self = shared_from_this();
  auto body = [self, account]() -> asio::awaitable<void> { co_await self->syncOnEngine(account); };
  co_await onEngine<void>(std::move(body));
}

asio::awaitable<void> SyncEngine::syncOnEngine(Account account) {
  if (!account.id) co_return;
  const std::int64_t id = *account.id;
  // A second caller returns without waiting for the running pass; syncAfterCurrent is the one that
  // waits.
  if (syncing.contains(id)) co_return;
  // Set before the first co_await, so no other pass of the account can slip in, and removed by its
  // destructor when the pass throws too.
  const PassMark running(syncing, id);
  folderConnectionRefused.erase(id);  // each pass tries the second connection once
  // The mark is already set, so a syncMailboxNow asked for from here on waits for this pass. The
  // pass waits only for a pull that has its own mark, which is set after that pull's waiting is
  // over, so the two cannot wait for each other.
  co_await waitForMailboxPull(id);

  std::shared_ptr<Session> accountSession = session(account);
  // Every argument of a call awaited here is a named object: GCC 12 destroys a temporary argument
  // of a call inside a co_await expression twice.
  auto listing = [](tarnwick::IMAPServer& server) -> asio::awaitable<ListAndCapabilities> {
    // Folders and capabilities are asked for in one session operation, so no other operation of
    // the account comes between them.
    auto folders = co_await mailbox_pull::calls::listAllAside(server);
    auto capabilities = co_await mailbox_pull::calls::capabilities(server);
    co_return ListAndCapabilities{std::move(folders), capabilities};
  };
  const ListAndCapabilities listed = co_await accountSession->withServer(true, std::move(listing));
  const std::vector<Mailbox> records = mailbox_pull::mailboxRecords(listed.first, id);
  // The pulls use the records the store hands back, not those built from the listing, because
  // pullOnEngine does nothing for a mailbox without an id.
  const std::vector<Mailbox> stored =
      db->dbWriter().write([&](Database& writer) { return AppDatabase::saveMailboxes(writer, records, id); });
  // Reported before the pulls, so the folder list can be shown while the mailboxes are still being
  // filled.
  co_await notifyChange();

  for (const Mailbox& mailbox : mailbox_pull::mailboxesToPull(stored, window.maxCustomFolders)) {
    // Asked anew for each mailbox: once the second connection is refused, the remaining folders
    // get the account's own session.
    std::shared_ptr<Session> pulling = co_await pullSession(account, mailbox);
    co_await pullOnEngine(mailbox, pulling, id, listed.second);
    co_await notifyChange();
  }
  // Reached only when every pull succeeded; a failure above ends the pass and leaves the remaining
  // mailboxes for the next one.
  startIdleOnEngine(account);
}

asio::awaitable<void> SyncEngine::syncMailboxNow(Mailbox mailbox, Account account) {
  auto self = shared_from_this();
  auto body = [self, mailbox, account]() -> asio::awaitable<void> {
    if (!account.id) co_return;
    const std::int64_t id = *account.id;
    // Behind a running pass of the account and any other such pull: side by side, each would take
    // the same arrivals for new, announce them and run the arrival rules on them.
    std::function<bool()> busy = [self, id] { return self->syncing.contains(id) || self->mailboxPulls.contains(id); };
    co_await self->waitOnEngineWhile(std::move(busy));
    // Set right after the wait with no co_await between, so of several waiting pulls only one goes
    // ahead.
    const PassMark pulling(self->mailboxPulls, id);
    // The caller's record may predate the pass just waited for: pulled from its UIDNEXT and
    // modification sequence, what that pass stored would count as new once more.
    std::optional<Mailbox> current = mailbox;
    if (mailbox.id) current = self->db->mailbox(*mailbox.id);
    // The mailbox may have been deleted during the wait; then there is nothing to pull.
    if (!current) co_return;
    std::shared_ptr<Session> mailboxSession = co_await self->pullSession(account, *current);
    auto asking = [](tarnwick::IMAPServer& server) { return mailbox_pull::calls::capabilities(server); };
    const ServerCapabilities capabilities = co_await mailboxSession->withServer(true, std::move(asking));
    co_await self->pullOnEngine(*current, mailboxSession, id, capabilities);
    co_await self->notifyChange();
  };
  co_await onEngine<void>(std::move(body));
}

asio::awaitable<void> SyncEngine::waitForMailboxPull(std::int64_t accountId) {
  auto self = shared_from_this();
  std::function<bool()> pulling = [self, accountId] { return self->mailboxPulls.contains(accountId); };
  co_await waitOnEngineWhile(std::move(pulling));
}

// --- The mailbox pull

asio::awaitable<void> SyncEngine::pullMailbox(Mailbox mailbox, std::shared_ptr<Session> session, std::int64_t accountId,
                                              ServerCapabilities capabilities) {
  auto self = shared_from_this();
  auto body = [self, mailbox, session, accountId, capabilities]() -> asio::awaitable<void> {
    co_await self->pullOnEngine(mailbox, session, accountId, capabilities);
  };
  co_await onEngine<void>(std::move(body));
}

asio::awaitable<void> SyncEngine::pullOnEngine(Mailbox mailbox, std::shared_ptr<Session> session,
                                               std::int64_t accountId, ServerCapabilities capabilities) {
  using namespace mailbox_pull;
  // Tries the cheapest way first: the selection kept from an earlier pull, then a STATUS that may
  // show nothing changed, then a full first round. The first one that yields a round decides, and
  // later batches follow only after a kept or first round.
  if (!mailbox.id) co_return;
  const std::int64_t mailboxId = *mailbox.id;

  PullInputs inputs;
  inputs.path = mailbox.path;
  inputs.window = mailbox.role == MailboxRole::inbox ? window.inbox : window.other;
  inputs.bodiesPerMailbox = window.bodiesPerMailbox;
  inputs.local = readLocalState(*db, mailbox, accountId);
  inputs.stored = {mailbox.uidValidity, mailbox.uidNext, mailbox.highestModSeq, inputs.local.hasKnownUIDs};
  // Takes up the restore walk where storePull left it; without an entry the input keeps its
  // default.
  if (auto below = restoreBelow.find(mailboxId); below != restoreBelow.end()) inputs.restoreBelow = below->second;
  if (auto failed = restoreFailed.find(mailboxId); failed != restoreFailed.end()) inputs.restoreFailed = failed->second;
  inputs.capabilities = capabilities;

  // A QRESYNC selection, and the mailbox kept selected, name what changed: only those UIDs are
  // looked up in the store.
  const auto knownAmong = [db = db, mailboxId](const tarnwick::IndexSet& uids) {
    // The lambda owns a share of the store, so it stays usable inside the inputs copied into a
    // session operation.
    return readKnownUIDsAmong(*db, mailboxId, uids);
  };
  // Only the inbox is kept selected between passes: it cannot be deleted, and Dovecot corrupts
  // the index of a mailbox another client deleted and made again when a session that kept the
  // old one selected looks at it (NOOP), so that other clients fail to select it.
  std::optional<PullRound> kept;
  if (mailbox.role == MailboxRole::inbox && usesKeptSelection(inputs.capabilities, inputs.stored)) {
    // A copy, so that the fallbacks below start from inputs that do not yet carry knownAmong.
    PullInputs keptInputs = inputs;
    keptInputs.local.knownAmong = knownAmong;
    auto asking = [keptInputs](tarnwick::IMAPServer& server) { return pullKeptRound(server, keptInputs); };
    // An empty result means the kept selection could not serve this pull, and the next way is
    // tried.
    kept = co_await session->withServer(true, std::move(asking));
  }
  if (!kept && asksStatusFirst(inputs.capabilities, inputs.stored)) {
    auto asking = [inputs](tarnwick::IMAPServer& server) { return unchangedRound(server, inputs); };
    std::optional<PullRound> unchanged = co_await session->withServer(true, std::move(asking));
    if (unchanged) {
      // An unchanged mailbox still goes through storePull, so what the round carries is stored
      // like that of any other.
      co_await storePull(mailbox, accountId, unchanged->pull, inputs.local.pendingUIDs);
      co_return;
    }
  }
  PullRound round;
  if (kept) {
    round = std::move(*kept);
  } else {
    // Read only now: the STATUS above spares an unchanged mailbox reading all its UIDs.
    if (usesResyncSelection(inputs.capabilities, inputs.stored))
      inputs.local.knownAmong = knownAmong;
    else
      inputs.local.knownUIDs = readKnownUIDs(*db, mailboxId);
    auto first = [inputs](tarnwick::IMAPServer& server) { return pullFirstRound(server, inputs); };
    round = co_await session->withServer(true, std::move(first));
  }
  // The pending UIDs are those read at the start; every later batch is stored against the same
  // set.
  co_await storePull(mailbox, accountId, round.pull, inputs.local.pendingUIDs);

  // Further batches of new messages, each in an operation and a transaction of its own.
  while (round.later) {
    // Moved out first because round is overwritten by the next answer, which carries its own
    // remaining batches or none.
    LaterBatches later = std::move(*round.later);
    const std::string path = mailbox.path;
    auto batch = [path, later](tarnwick::IMAPServer& server) { return pullLaterRound(server, path, later); };
    std::optional<PullRound> next = co_await session->withServer(true, std::move(batch));
    // No answer ends the pull quietly. The rounds stored before it stay, as they do when a later
    // batch throws.
    if (!next) break;
    round = std::move(*next);
    co_await storePull(mailbox, accountId, round.pull, inputs.local.pendingUIDs);
  }
}

asio::awaitable<void> SyncEngine::storePull(const Mailbox& mailbox, std::int64_t accountId, const MailboxPull& pull,
                                            const std::set<std::int64_t>& pendingUIDs) {
  using namespace mailbox_pull;
  const std::int64_t mailboxId = *mailbox.id;
  const bool isJunk = mailbox.role == MailboxRole::junk;
  // The commit comes first: if it throws, the restore walk and the Junk memory below remain as
  // they were.
  const Committed committed = commitPull(*db, mailboxId, accountId, pull, pendingUIDs, isJunk);

  // The restore walk.
  if (pull.fresh) {
    // A fresh pull starts the mailbox over, so its old walk no longer applies.
    restoreBelow.erase(mailboxId);
    restoreFailed.erase(mailboxId);
  } else if (!pull.restoreAttempted.empty()) {
    // The index operator makes an empty set for a mailbox whose walk begins with this round.
    RestoreWalk walk = nextRestoreWalk(pull.restoreAttempted, pull.restored, restoreFailed[mailboxId]);
    restoreBelow[mailboxId] = walk.below;
    restoreFailed[mailboxId] = std::move(walk.failed);
  }

  // Messages leaving the Junk mailbox, remembered for an hour.
  if (isJunk && !committed.departed.empty()) {
    const auto current = now();
    // Old entries are dropped when new departures arrive: one of 3599 seconds stays, one of
    // exactly 3600 goes. The account id in the key keeps the same Message-ID in two accounts
    // apart.
    std::erase_if(leftJunk, [&](const auto& entry) { return current - entry.second >= std::chrono::seconds(3600); });
    for (const std::string& header : committed.departed) leftJunk[std::to_string(accountId) + " " + header] = current;
  }

  for (const auto& [uid, body] : pull.bodies) {
    // A body is saved only if a message is stored at its UID after the commit; otherwise it is
    // dropped.
    if (auto id = messageIdAt(*db, mailboxId, uid)) db->saveBody(*id, body.text, body.html);
  }

  // A fresh pull brings mail that was already lying in the inbox, so it is neither filtered nor
  // announced.
  if (mailbox.role == MailboxRole::inbox && !pull.fresh && !pull.headers.empty())
    co_await announceNewMail(mailbox, accountId, pull, committed.elsewhere);
}

asio::awaitable<void> SyncEngine::announceNewMail(const Mailbox& mailbox, std::int64_t accountId,
                                                  const MailboxPull& pull, std::set<std::int64_t> elsewhere) {
  const std::int64_t mailboxId = *mailbox.id;
  std::vector<std::int64_t> newIds;
  std::set<std::int64_t> spamIds;
  std::vector<std::int64_t> backFromJunk;
  // Filled in the first loop so that the second finds the ids without asking the store again; a
  // UID missing here was not stored and gets no notice.
  std::map<std::int64_t, std::int64_t> idByUID;
  for (const SyncedHeader& header : pull.headers) {
    const auto id = messageId(mailboxId, header.uid);
    if (!id) continue;
    idByUID[header.uid] = *id;
    if (header.messageIdHeader) {
      const std::string key = std::to_string(accountId) + " " + *header.messageIdHeader;
      if (auto departed = leftJunk.find(key); departed != leftJunk.end()) {
        // The entry is used up by the first return. Adding the message to elsewhere, a copy of the
        // caller's set, keeps it out of the notices, and the continue keeps it out of the filters.
        leftJunk.erase(departed);
        backFromJunk.push_back(*id);
        elsewhere.insert(*id);
        continue;
      }
    }
    if (elsewhere.contains(*id)) continue;
    newIds.push_back(*id);
    if (header.hasSpamHeader) spamIds.insert(*id);
  }
  if (!backFromJunk.empty()) db->learnSenders(db->senderAddressesForMessageIds(backFromJunk), false, now());

  // The filters run before the handler is checked, so new mail is sorted even when nobody wants
  // notices, and a message they moved is not announced.
  const std::set<std::int64_t> moved = co_await filterNewMail(newIds, spamIds);

  if (!newMailHandler) co_return;
  const std::optional<Account> account = db->account(accountId);
  std::vector<NewMailNotice> notices;
  for (const SyncedHeader& header : pull.headers) {
    // Read messages and newsletters have been through the filters like the rest; they only get no
    // notice.
    if (header.flags.seen || header.isNewsletter) continue;
    const auto found = idByUID.find(header.uid);
    if (found == idByUID.end()) continue;
    const std::int64_t id = found->second;
    if (moved.contains(id) || elsewhere.contains(id)) continue;
    NewMailNotice notice;
    notice.messageId = id;
    notice.accountName = account ? account->displayName : std::string();
    // A missing or empty name gives way to the address.
    notice.sender = header.from.name && !header.from.name->empty() ? *header.from.name : header.from.address;
    notice.subject = header.subject;
    notices.push_back(std::move(notice));
  }
  if (!notices.empty()) {
    // A copy, because setNewMailHandler may replace the member while this call is suspended.
    NewMailHandler handler = newMailHandler;
    co_await handler(std::move(notices));
  }
}

}  // namespace quenvale
