/*
 * Turns local edits into pending saves and deletions, and engine events back into database writes.
 * startEngine reads the stored state and decides what to queue; the engine then asks
 * nextRecordZoneChangeBatch for the records to upload and reports through handleEvent, which
 * passes downloads to fetched and upload results to sent. The syncState table holds the engine's
 * state and the deletion times, while the ckSystemFields columns hold the server version of each
 * record. Database failures are caught in many places with an empty default left behind, so an
 * empty result can also mean a failed read.
 */
#include "core/accounts/account_sync.hpp"

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/accounts/cloud_records.hpp"
#include "core/support/logger.hpp"

namespace quenvale {

namespace {

const Logger& log() {
  static const Logger logger("com.brennacott.kestovar", "icloud");
  return logger;
}

using cloud::millis;

}  // namespace

// A key gets filtersPrefix in front to form its record name, so changing a key here points the
// sync at a different record. The groups are queued in this order.
const std::vector<std::string> AccountSync::syncedFilterKeys = {"rules",   "junk",       "blocked",
                                                                "learned", "signatures", "calendars"};

std::shared_ptr<AccountSync> AccountSync::make(asio::any_io_executor executor, std::shared_ptr<AppDatabase> db,
                                               OnChange onChange, cloud::EngineFactory engineFactory, NowFunction now) {
  // The constructor is private, which rules out make_shared; shared_from_this also needs a
  // shared_ptr to own the object.
  return std::shared_ptr<AccountSync>(new AccountSync(std::move(executor), std::move(db), std::move(onChange),
                                                      std::move(engineFactory), std::move(now)));
}

AccountSync::AccountSync(asio::any_io_executor executor, std::shared_ptr<AppDatabase> db, OnChange onChange,
                         cloud::EngineFactory engineFactory, NowFunction now)
    : strand_(asio::make_strand(std::move(executor))),
      db_(std::move(db)),
      onChange_(std::move(onChange)),
      engineFactory_(std::move(engineFactory)),
      now_(std::move(now)) {}

// MARK: Operations

asio::awaitable<void> AccountSync::start() {
  co_await asio::post(strand_, asio::use_awaitable);
  startEngine();
}

void AccountSync::startEngine() {
  // engine_ doubles as the "started" flag, so restartFromScratch has to clear it before it calls
  // here.
  if (engine_) return;
  std::optional<Blob> saved;
  try {
    saved = db_->dbWriter().read([](Database& db) -> std::optional<Blob> {
      std::optional<Blob> out;
      db.forEach("SELECT data FROM syncState WHERE key = ?", {toSQL(stateKey)},
                 [&](const Row& row) { out = row.blob("data"); });
      return out;
    });
  } catch (const std::exception&) {
    saved.reset();  // a failed read counts as no bytes
  }
  std::optional<std::string> state;
  if (saved) {
    // The state is stored as a JSON text; one that does not read gives the engine no state.
    auto text = nlohmann::json::parse(saved->begin(), saved->end(), nullptr, false);
    if (text.is_string()) state = text.get<std::string>();
  }
  engine_ = engineFactory_(state, *this);
  log().info("iCloud account sync started (saved state: {})", {pub(saved ? "true" : "false")});
  // No stored bytes means a first start, or one after a reset. Leftover system fields are cleared
  // before everything is queued, so no row still claims an earlier upload.
  if (!saved) {
    try {
      resetSyncBookkeeping();
    } catch (const std::exception&) {
    }
    queueEverything();
  } else {
    // On a later start only settings groups that exist here but have no stored system fields are
    // queued, that is, groups with no recorded upload. If "junk" has settings and no fields, a
    // save of filtersPrefix + "junk" is added; accounts are not queued again.
    std::vector<cloud::PendingRecordZoneChange> changes;
    for (const auto& key : syncedFilterKeys) {
      try {
        if (!db_->hasSyncedSettings(key)) continue;
      } catch (const std::exception&) {
        continue;
      }
      std::optional<Blob> fields;
      bool unreadable = false;
      try {
        fields = db_->dbWriter().read([&](Database& db) { return AppDatabase::filterSystemFields(db, key); });
      } catch (const std::exception&) {
        // An unreadable group counts as not uploaded: the cost is one repeated save, where
        // skipping it could leave the group off the server.
        unreadable = true;
      }
      if (!fields || unreadable)
        changes.push_back(
            {cloud::PendingRecordZoneChange::Kind::save, cloudrecords::recordID(cloudrecords::filtersPrefix + key)});
    }
    if (!changes.empty()) engine_->addPendingRecordZoneChanges(changes);
  }
  // Marks made before the engine existed go in now, after the start's own.
  if (!early_.empty()) {
    engine_->addPendingRecordZoneChanges(early_);
    // Cleared so that a later restart does not hand the same marks to the next engine.
    early_.clear();
  }
}

void AccountSync::queueEverything() {
  // The zone is queued ahead of the records because they are stored inside it.
  if (engine_) engine_->addPendingDatabaseChanges({{cloudrecords::zoneName}});
  std::vector<cloud::PendingRecordZoneChange> changes;
  std::vector<Account> accounts;
  try {
    // A failed read leaves the list empty, and the settings groups below are still queued.
    accounts = db_->realAccounts();
  } catch (const std::exception&) {
  }
  for (const auto& account : accounts)
    changes.push_back({cloud::PendingRecordZoneChange::Kind::save, cloudrecords::recordID(account.syncId)});
  for (const auto& key : syncedFilterKeys) {
    try {
      if (!db_->hasSyncedSettings(key)) continue;
    } catch (const std::exception&) {
      continue;
    }
    changes.push_back(
        {cloud::PendingRecordZoneChange::Kind::save, cloudrecords::recordID(cloudrecords::filtersPrefix + key)});
  }
  if (engine_ && !changes.empty()) engine_->addPendingRecordZoneChanges(changes);
}

// Forgets what was uploaded but keeps the accounts and settings themselves. The whole syncState
// table is emptied, so the remembered deletions go together with the engine's state. It can throw;
// the callers catch that and carry on.
void AccountSync::resetSyncBookkeeping() {
  db_->dbWriter().write([](Database& db) {
    db.execute(
        "DELETE FROM syncState; UPDATE account SET ckSystemFields = NULL; UPDATE filterConfig SET ckSystemFields = "
        "NULL");
  });
}

asio::awaitable<void> AccountSync::fetchNow() {
  co_await asio::post(strand_, asio::use_awaitable);
  if (!engine_) co_return;
  // The local copy keeps the engine alive during the await, since restartFromScratch may reset
  // engine_ in the meantime.
  auto engine = engine_;
  try {
    co_await engine->fetchChanges();
  } catch (const std::exception& error) {
    log().error("iCloud fetch failed: {}", {pub(error.what())});
  }
}

asio::awaitable<void> AccountSync::restartFromScratch() {
  co_await asio::post(strand_, asio::use_awaitable);
  // The order matters: with engine_ still set startEngine would return at once, and with the old
  // state still stored it would resume from it instead of queueing everything.
  engine_.reset();
  try {
    resetSyncBookkeeping();
  } catch (const std::exception&) {
  }
  startEngine();
  if (!engine_) co_return;
  auto engine = engine_;
  try {
    co_await engine->fetchChanges();
  } catch (const std::exception&) {
  }
}

// Both cases keep the order of the marks; early_ is handed over at the end of startEngine.
void AccountSync::mark(cloud::PendingRecordZoneChange change) {
  if (engine_)
    engine_->addPendingRecordZoneChanges({change});
  else
    early_.push_back(std::move(change));
}

asio::awaitable<void> AccountSync::accountSaved(std::string syncId) {
  co_await asio::post(strand_, asio::use_awaitable);
  // Saved again here: a remembered deletion of the same record no longer holds.
  auto remembered = deletions();
  // Written back only when an entry was really removed. Left in place, the entry would make
  // fetched pass over downloads of this account that are not newer than the old deletion.
  if (remembered.erase(syncId) > 0) saveDeletions(remembered);
  mark({cloud::PendingRecordZoneChange::Kind::save, cloudrecords::recordID(syncId)});
}

asio::awaitable<void> AccountSync::accountDeleted(std::string syncId) {
  co_await asio::post(strand_, asio::use_awaitable);
  auto remembered = deletions();
  // Deleting the same account again replaces the earlier time. fetched compares this value with a
  // record's modifiedAt, so both must be in milliseconds.
  remembered[syncId] = millis(now_());
  saveDeletions(remembered);
  mark({cloud::PendingRecordZoneChange::Kind::deleteRecord, cloudrecords::recordID(syncId)});
}

asio::awaitable<void> AccountSync::filtersSaved(std::string key) {
  co_await asio::post(strand_, asio::use_awaitable);
  // The key comes without the prefix, as in syncedFilterKeys.
  mark({cloud::PendingRecordZoneChange::Kind::save, cloudrecords::recordID(cloudrecords::filtersPrefix + key)});
}

// MARK: Connection changes waiting for the user

asio::awaitable<std::vector<cloudrecords::PendingConnectionChange>> AccountSync::pendingConnectionChanges() {
  co_await asio::post(strand_, asio::use_awaitable);
  std::vector<cloudrecords::PendingConnectionChange> changes;
  try {
    // A failed read gives an empty list, which the caller cannot tell from having nothing to
    // confirm.
    changes = cloudrecords::pendingConnectionChanges(*db_);
  } catch (const std::exception&) {
  }
  co_return changes;
}

asio::awaitable<std::optional<Account>> AccountSync::confirmConnectionChange(std::string syncId) {
  co_await asio::post(strand_, asio::use_awaitable);
  std::optional<Account> account;
  try {
    // After an error the result is empty, just as when no change was pending.
    account = cloudrecords::confirmConnectionChange(*db_, syncId);
  } catch (const std::exception&) {
  }
  co_return account;
}

asio::awaitable<void> AccountSync::declineConnectionChange(std::string syncId) {
  co_await asio::post(strand_, asio::use_awaitable);
  try {
    cloudrecords::declineConnectionChange(*db_, syncId);
  } catch (const std::exception&) {
  }
}

// MARK: Remembered deletions

std::map<std::string, std::int64_t> AccountSync::deletions() {
  // A missing row, unreadable JSON or a failed read all give an empty map, so no deletion then
  // holds back a download.
  std::map<std::string, std::int64_t> out;
  try {
    auto bytes = db_->dbWriter().read([](Database& db) -> std::optional<Blob> {
      std::optional<Blob> data;
      db.forEach("SELECT data FROM syncState WHERE key = ?", {toSQL(deletionsKey)},
                 [&](const Row& row) { data = row.blob("data"); });
      return data;
    });
    if (!bytes) return out;
    auto object = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!object.is_object()) return out;
    // Entries whose time is not an integer are passed over one by one: {"a": 5000, "b": "x"} gives
    // only a.
    for (const auto& [syncId, at] : object.items())
      if (at.is_number_integer()) out[syncId] = at.get<std::int64_t>();
  } catch (const std::exception&) {
  }
  return out;
}

// Replaces the whole stored map, so callers load it with deletions(), change it and pass all of it
// back; an entry left out is forgotten.
void AccountSync::saveDeletions(const std::map<std::string, std::int64_t>& remembered) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [syncId, at] : remembered) object[syncId] = at;
  std::string text = object.dump();
  try {
    db_->dbWriter().write([&](Database& db) {
      db.execute("INSERT OR REPLACE INTO syncState (key, data) VALUES (?, ?)",
                 {toSQL(deletionsKey), toSQL(Blob(text.begin(), text.end()))});
    });
  } catch (const std::exception&) {
  }
}

// MARK: Engine events

asio::awaitable<void> AccountSync::handleEvent(const cloud::Event& event, cloud::Engine& engine) {
  co_await asio::post(strand_, asio::use_awaitable);
  log().info("iCloud event: {}", {pub(cloud::describe(event).substr(0, 300))});
  if (const auto* update = std::get_if<cloud::StateUpdate>(&event)) {
    // The state is wrapped as a JSON string, the only form startEngine accepts: abc is stored as
    // "abc", quotes included.
    std::string text = nlohmann::json(update->serialization).dump();
    try {
      db_->dbWriter().write([&](Database& db) {
        db.execute("INSERT OR REPLACE INTO syncState (key, data) VALUES (?, ?)",
                   {toSQL(stateKey), toSQL(Blob(text.begin(), text.end()))});
      });
    } catch (const std::exception&) {
    }
  } else if (const auto* change = std::get_if<cloud::AccountChange>(&event)) {
    // After a sign-in everything local is offered for upload. Signing out or switching drops the
    // stored versions, which describe records of the account being left; the local accounts stay.
    if (change->kind == cloud::AccountChange::Kind::signIn) {
      queueEverything();
    } else {
      try {
        resetSyncBookkeeping();
      } catch (const std::exception&) {
      }
    }
  } else if (const auto* changes = std::get_if<cloud::FetchedRecordZoneChanges>(&event)) {
    co_await fetched(*changes, engine);
  } else if (const auto* sentChanges = std::get_if<cloud::SentRecordZoneChanges>(&event)) {
    sent(*sentChanges, engine);
  }
}

// Applies account changes, then account deletions, then settings groups, and reports once at the
// end. The pending list and the remembered deletions are read once up front and used for the whole
// batch.
asio::awaitable<void> AccountSync::fetched(const cloud::FetchedRecordZoneChanges& changes, cloud::Engine& engine) {
  auto pending = engine.pendingRecordZoneChanges();
  auto pendingOf = [&](const cloud::RecordID& id, cloud::PendingRecordZoneChange::Kind kind) {
    return std::find(pending.begin(), pending.end(), cloud::PendingRecordZoneChange{kind, id}) != pending.end();
  };
  auto remembered = deletions();
  std::vector<Account> added;
  for (const auto& record : changes.modifications) {
    if (record.recordType != cloudrecords::accountType) continue;
    std::optional<Account> local;
    bool readFailed = false;
    try {
      local =
          db_->dbWriter().read([&](Database& db) { return cloudrecords::accountWithSyncId(db, record.id.recordName); });
    } catch (const std::exception&) {
      readFailed = true;
    }
    if (pendingOf(record.id, cloud::PendingRecordZoneChange::Kind::save) && local && !readFailed) {
      // Only the server's version data is taken over. The waiting upload then builds on the
      // current server version and is not refused for carrying an outdated one.
      storeSystemFields(record.id.recordName, record.archivedSystemFields());
      continue;  // the local version wins and is uploaded later
    }
    // Deleted here: a version that is not newer than the deletion does not bring it back.
    if (auto deleted = remembered.find(record.id.recordName); deleted != remembered.end()) {
      // With a deletion at 5000, versions from 4000 or 5000 and versions without a time are passed
      // over, while one from 5001 goes on.
      if (!record.modifiedAt || millis(*record.modifiedAt) <= deleted->second) continue;
    }
    // While the deletion still waits for upload, even a newer version is passed over.
    if (pendingOf(record.id, cloud::PendingRecordZoneChange::Kind::deleteRecord)) continue;
    try {
      if (auto account = cloudrecords::applyAccountRecord(*db_, record, now_())) added.push_back(*account);
    } catch (const std::exception&) {
      // The record is dropped.
    }
  }
  for (const auto& deletion : changes.deletions) {
    // Only accounts are removed; a deleted settings record leaves the local settings as they are.
    if (deletion.recordType != cloudrecords::accountType) continue;
    try {
      db_->dbWriter().write(
          [&](Database& db) { db.execute("DELETE FROM account WHERE syncId = ?", {toSQL(deletion.id.recordName)}); });
    } catch (const std::exception&) {
    }
  }
  for (const auto& record : changes.modifications) {
    if (record.recordType != cloudrecords::filtersType) continue;
    // Cuts the first eight characters, so a 12-character name leaves its last 4. The min keeps
    // substr from throwing on a shorter name, which gives an empty key.
    std::string key = record.id.recordName.substr(std::min<std::size_t>(8, record.id.recordName.size()));
    if (pendingOf(record.id, cloud::PendingRecordZoneChange::Kind::save)) {
      storeSystemFields(record.id.recordName, record.archivedSystemFields());
      continue;
    }
    const std::string* json = record.text("json");
    // text() gives null for a missing field and for one of another type; either way the group
    // keeps its local settings.
    if (!json) continue;
    try {
      db_->importSyncedSettings(key, *json, record.archivedSystemFields());
    } catch (const std::exception&) {
    }
  }
  // The callback also runs when every record was passed over, with an empty list; only a batch
  // without any changes skips it.
  if (!changes.modifications.empty() || !changes.deletions.empty()) {
    // Built apart from the co_await: GCC 12 destroys temporaries inside one twice.
    auto callback = onChange_(std::move(added));
    co_await std::move(callback);
  }
}

// Stores the new version of each saved record, and repairs and queues again the failures that a
// retry can solve. Retries go to the engine that raised the event.
void AccountSync::sent(const cloud::SentRecordZoneChanges& changes, cloud::Engine& engine) {
  for (const auto& record : changes.savedRecords)
    storeSystemFields(record.id.recordName, record.archivedSystemFields());
  for (const auto& failure : changes.failedSaves) {
    log().error("iCloud save failed: {} {}", {pub(failure.code), pub(failure.description)});
    const auto& id = failure.record.id;
    switch (failure.code) {
      case cloud::errorcode::unknownItem:
        // The server does not know the record, so the stored version is dropped before the retry;
        // kept, it would still refer to a record that is gone.
        storeSystemFields(id.recordName, std::nullopt);
        engine.addPendingRecordZoneChanges({{cloud::PendingRecordZoneChange::Kind::save, id}});
        break;
      case cloud::errorcode::zoneNotFound:
        // The zone has to be created again before the record can be saved into it.
        engine.addPendingDatabaseChanges({{cloudrecords::zoneName}});
        engine.addPendingRecordZoneChanges({{cloud::PendingRecordZoneChange::Kind::save, id}});
        break;
      case cloud::errorcode::serverRecordChanged:
        // Taking the server's version while keeping the local values lets the retry overwrite what
        // the server has.
        if (failure.serverRecord) storeSystemFields(id.recordName, failure.serverRecord->archivedSystemFields());
        engine.addPendingRecordZoneChanges({{cloud::PendingRecordZoneChange::Kind::save, id}});
        break;
      // Other codes are only logged; nothing is queued again here.
      default:
        break;
    }
  }
  // A deletion that reached the server no longer needs remembering once no older version can
  // arrive from it; the record stays remembered, which costs one small entry per deleted account.
}

// The prefix of the name decides between the settings table and the account table. An account that
// no longer exists matches no row, so a late result for it changes nothing.
void AccountSync::storeSystemFields(const std::string& recordName, const std::optional<Blob>& systemFields) {
  try {
    db_->dbWriter().write([&](Database& db) {
      if (recordName.starts_with(cloudrecords::filtersPrefix)) {
        AppDatabase::saveFilterSystemFields(db, recordName.substr(std::string_view(cloudrecords::filtersPrefix).size()),
                                            systemFields);
      } else {
        db.execute("UPDATE account SET ckSystemFields = ? WHERE syncId = ?", {toSQL(systemFields), toSQL(recordName)});
      }
    });
  } catch (const std::exception&) {
  }
}

asio::awaitable<std::optional<cloud::RecordZoneChangeBatch>> AccountSync::nextRecordZoneChangeBatch(
    cloud::Engine& engine) {
  co_await asio::post(strand_, asio::use_awaitable);
  auto pending = engine.pendingRecordZoneChanges();
  if (pending.empty()) co_return std::nullopt;
  cloud::RecordZoneChangeBatch batch;
  // All pending changes go into one batch, including deletions, which need no record beyond their
  // ID.
  batch.changes = pending;
  for (const auto& change : pending) {
    if (change.kind != cloud::PendingRecordZoneChange::Kind::save) continue;
    try {
      // Records are built now and not when they were marked, so several edits before an upload go
      // out once, with the latest values.
      if (auto record = cloudrecords::record(*db_, change.id)) batch.records[change.id] = std::move(*record);
    } catch (const std::exception&) {
      // No record for this ID.
    }
  }
  co_return batch;
}

}  // namespace quenvale
