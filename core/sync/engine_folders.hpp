#pragma once
// The sync engine's folder operations (create, rename, delete, emptying a role's mailbox) and the
// mbox export of a folder. Each changes the server first, through one operation of the account's
// session without a retry, and then brings the store into line at once; the export reads every
// message from the server, one session operation per message.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sync/engine_source.hpp"
#include "core/sync/folder_error.hpp"
#include "core/sync/mbox_export.hpp"
#include "mailproto/types/flag.hpp"
#include "mailproto/types/message_identifier_set.hpp"
#include "mailproto/types/search_criteria.hpp"
#include "mailproto/types/store_data.hpp"

namespace quenvale {

namespace engine_folders {

/// The number of characters (code points) of UTF-8 text, as SQLite's substr counts them.
inline std::int64_t characterCount(std::string_view text) {
  std::int64_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

inline bool folderExists(Database& db, std::int64_t accountId, const std::string& path) {
  return db.fetchInt64("SELECT 1 FROM mailbox WHERE accountId = ? AND path = ?", {accountId, path}).has_value();
}

inline void deleteOrphans(Database& db) {
  db.execute("DELETE FROM message WHERE id NOT IN (SELECT messageId FROM messageLocation)");
}

}  // namespace engine_folders

/// Creates a folder at the top level or under `parentId` (a parent that is gone counts as none)
/// and returns its stored record.
template <class Host>
asio::awaitable<Mailbox> createMailbox(Host& host, std::string named, std::int64_t accountId,
                                       std::optional<std::int64_t> parentId) {
  AppDatabase& db = host.database();
  std::optional<Account> account = db.account(accountId);
  if (!account) throw FolderError::accountNotFound();
  std::optional<Mailbox> parent = parentId ? db.mailbox(*parentId) : std::nullopt;
  std::optional<std::string> delimiter = parent ? parent->delimiter : std::nullopt;
  if (!delimiter) {
    delimiter = db.dbWriter().read([&](Database& d) {
      return d.fetchOne<std::string>(
          "SELECT delimiter FROM mailbox WHERE accountId = ? AND delimiter IS NOT NULL\n"
          "ORDER BY role = 'inbox' DESC LIMIT 1",
          {accountId}, [](const Row& row) { return row.text(0); });
    });
  }
  if (!delimiter) delimiter = "/";
  const std::string name = validatedFolderName(named, delimiter);
  const std::string path = parent ? parent->path + *delimiter + name : name;
  if (db.dbWriter().read([&](Database& d) { return engine_folders::folderExists(d, accountId, path); }))
    throw FolderError::alreadyExists(name);
  auto session = host.session(*account);
  auto serverWork = [path](auto& server) -> asio::awaitable<void> { co_await server.createMailbox(path); };
  co_await session->withServer(false, serverWork);
  Mailbox created = Mailbox::make(std::nullopt, accountId, path, name, delimiter, std::nullopt);
  db.dbWriter().write([&](Database& d) { insertRecord(d, created); });
  co_await host.changed();
  co_return created;
}

/// A custom folder (no special role) and its account; throws the folder error the user sees when
/// either is missing or the folder has a role.
inline std::pair<std::optional<Mailbox>, std::optional<Account>> customFolder(AppDatabase& db, std::int64_t id) {
  std::optional<Mailbox> folder = db.mailbox(id);
  if (!folder) throw FolderError::accountNotFound();
  std::optional<Account> account = db.account(folder->accountId);
  if (!account) throw FolderError::accountNotFound();
  if (folder->role) throw FolderError::specialMailbox();
  return {std::move(folder), std::move(account)};
}

/// Gives a custom folder a new last name; its sub-folders follow.
template <class Host>
asio::awaitable<void> renameMailbox(Host& host, std::int64_t id, std::string to) {
  AppDatabase& db = host.database();
  auto [folder, account] = customFolder(db, id);
  const std::string name = validatedFolderName(to, folder->delimiter);
  const std::string oldPath = folder->path;
  const std::string newPath = renamedFolderPath(oldPath, folder->delimiter, name);
  if (newPath == oldPath) co_return;
  const std::int64_t accountId = folder->accountId;
  if (db.dbWriter().read([&](Database& d) { return engine_folders::folderExists(d, accountId, newPath); }))
    throw FolderError::alreadyExists(name);
  auto session = host.session(*account);
  auto serverWork2 = [oldPath, newPath](auto& server) -> asio::awaitable<void> {
    co_await server.renameMailbox(oldPath, newPath);
  };
  co_await session->withServer(false, serverWork2);
  const std::optional<std::string> delimiter = folder->delimiter;
  db.dbWriter().write([&](Database& d) {
    d.execute("UPDATE mailbox SET path = ?, name = ? WHERE accountId = ? AND path = ?",
              {newPath, name, accountId, oldPath});
    if (delimiter && !delimiter->empty()) {
      const std::string oldPrefix = oldPath + *delimiter;
      const std::int64_t length = engine_folders::characterCount(oldPrefix);
      d.execute("UPDATE mailbox SET path = ? || substr(path, ?) WHERE accountId = ? AND substr(path, 1, ?) = ?",
                {newPath + *delimiter, length + 1, accountId, length, oldPrefix});
    }
  });
  co_await host.changed();
}

/// Deletes a custom folder on the server and in the store, with the messages that lay only there.
template <class Host>
asio::awaitable<void> deleteMailbox(Host& host, std::int64_t id) {
  AppDatabase& db = host.database();
  auto [folder, account] = customFolder(db, id);
  const std::string path = folder->path;
  auto session = host.session(*account);
  auto serverWork3 = [path](auto& server) -> asio::awaitable<void> { co_await server.deleteMailbox(path); };
  co_await session->withServer(false, serverWork3);
  db.dbWriter().write([&](Database& d) {
    d.execute("DELETE FROM mailbox WHERE id = ?", {id});
    engine_folders::deleteOrphans(d);
  });
  co_await host.changed();
}

/// Removes every message of the role's mailbox for good, account after account (demo accounts
/// and accounts without such a mailbox are skipped), then reports one change. The first error
/// ends the whole operation.
template <class Host>
asio::awaitable<void> erase(Host& host, MailboxRole role, std::vector<std::int64_t> accountIds) {
  AppDatabase& db = host.database();
  for (std::int64_t accountId : accountIds) {
    std::optional<Account> account = db.account(accountId);
    if (!account || account->isDemo) continue;
    std::optional<Mailbox> mailbox = db.dbWriter().read([&](Database& d) {
      return fetchRecord<Mailbox>(d, "SELECT * FROM mailbox WHERE accountId = ? AND role = ? LIMIT 1",
                                  {accountId, std::string(rawValue(role))});
    });
    if (!mailbox || !mailbox->id) continue;
    const std::string path = mailbox->path;
    auto session = host.session(*account);
    auto serverWork4 = [path](auto& server) -> asio::awaitable<void> {
      const auto selection = co_await server.selectMailbox(path);
      if (selection.messageCount == 0) co_return;
      const std::vector<tarnwick::Flag> deleted{tarnwick::Flag::deleted};
      const auto everyMessage = tarnwick::MessageIdentifierSet<tarnwick::SequenceNumber>::range(1, 4294967295LL);
      const auto add = tarnwick::StoreData::StoreType::add;
      co_await server.store(deleted, everyMessage, add);
      co_await server.expunge();
    };
    co_await session->withServer(false, serverWork4);
    const std::int64_t mailboxId = *mailbox->id;
    db.dbWriter().write([&](Database& d) {
      d.execute("DELETE FROM messageLocation WHERE mailboxId = ?", {mailboxId});
      engine_folders::deleteOrphans(d);
    });
  }
  co_await host.changed();
}

/// Writes every message the server holds in the folder to an mbox file (replaced when it
/// exists), each message's bytes as fetched. `progress(done, total)` (may be empty) is told (0,
/// total) once the list is known and the file is open, then after every message.
template <class Host>
asio::awaitable<void> exportMailbox(Host& host, std::int64_t id, std::filesystem::path to,
                                    std::function<void(std::int64_t, std::int64_t)> progress) {
  using UIDSet = tarnwick::MessageIdentifierSet<tarnwick::UID>;
  AppDatabase& db = host.database();
  std::optional<Mailbox> folder = db.mailbox(id);
  if (!folder) throw FolderError::accountNotFound();
  std::optional<Account> account = db.account(folder->accountId);
  if (!account) throw FolderError::accountNotFound();
  auto session = host.session(*account);
  const std::string path = folder->path;
  auto serverWork5 = [path](auto& server) -> asio::awaitable<UIDSet> {
    co_await server.selectMailbox(path);
    const std::optional<UIDSet> everything;
    const std::vector<tarnwick::SearchCriteria> criteria{tarnwick::SearchCriteria::all()};
    co_return co_await server.search(everything, criteria);
  };
  const UIDSet uids = co_await session->withServer(true, serverWork5);
  MboxFileWriter writer(to);
  const std::int64_t total = uids.count();
  if (progress) progress(0, total);
  std::int64_t written = 0;
  for (const auto& range : uids.ranges()) {
    for (std::int64_t value = range.lower; value <= range.upper; ++value) {
      const tarnwick::UID uid = tarnwick::UID::fromInteger(value);
      auto serverWork6 = [path, uid](auto& server) -> asio::awaitable<std::string> {
        co_await server.selectMailbox(path);
        co_return co_await server.fetchRawMessage(uid);
      };
      const std::string raw = co_await session->withServer(true, serverWork6);
      writer.append(MboxFormat::entry(raw, std::chrono::system_clock::now()));
      ++written;
      if (progress) progress(written, total);
    }
  }
  writer.close();
}

}  // namespace quenvale
