#include "core/offline/server_side_actions.hpp"

#include <algorithm>

#include "core/store/mailbox_for_role.hpp"

namespace quenvale {

namespace {

using tarnwick::Flag;
using tarnwick::IMAPServer;
using tarnwick::MessageIdentifierSet;
using tarnwick::StoreData;
using tarnwick::UID;

/// The group's UIDs as one set; a stored UID outside the 32-bit range cannot name a message on
/// the server, so such a group is treated like a renumbered mailbox.
MessageIdentifierSet<UID> uidSet(const std::vector<ServerLocation>& locations) {
  std::vector<UID> uids;
  uids.reserve(locations.size());
  for (const auto& location : locations) {
    if (location.uid < 0 || location.uid > 4294967295LL) throw UIDsChanged();
    uids.push_back(UID(static_cast<std::uint32_t>(location.uid)));
  }
  return MessageIdentifierSet<UID>(uids);
}

/// SELECT, then the check that every location was read under the UIDVALIDITY the server reports.
asio::awaitable<void> selectChecked(IMAPServer& server, const std::string& path,
                                    const std::vector<ServerLocation>& locations) {
  auto selection = co_await server.selectMailbox(path);
  for (const auto& location : locations)
    if (!location.uidValidity || *location.uidValidity != static_cast<std::int64_t>(selection.uidValidity.value))
      throw UIDsChanged();
}

std::vector<Flag> keywordFlags(const std::vector<std::string>& keywords) {
  std::vector<Flag> flags;
  for (const auto& keyword : keywords) flags.push_back(Flag::custom(keyword));
  return flags;
}

asio::awaitable<bool> flagStep(IMAPServer& server, std::string path, std::vector<ServerLocation> locations,
                               FlagChange change) {
  co_await selectChecked(server, path, locations);
  MessageIdentifierSet<UID> set = uidSet(locations);
  const auto operation = change.value() ? StoreData::StoreType::add : StoreData::StoreType::remove;
  switch (change.which()) {
    case FlagChange::Case::seen: {
      std::vector<Flag> flags{Flag::seen};
      co_await server.store(flags, set, operation);
      break;
    }
    case FlagChange::Case::flagged: {
      std::vector<Flag> flags{Flag::flagged};
      co_await server.store(flags, set, operation);
      break;
    }
    case FlagChange::Case::answered: {
      std::vector<Flag> flags{Flag::answered};
      co_await server.store(flags, set, operation);
      break;
    }
    case FlagChange::Case::color: {
      std::vector<Flag> added = keywordFlags(colorKeywords(change.flagColor()));
      added.push_back(Flag::flagged);
      std::vector<Flag> removed = keywordFlags(otherColorKeywords(change.flagColor()));
      co_await server.store(added, set, StoreData::StoreType::add);
      co_await server.store(removed, set, StoreData::StoreType::remove);
      break;
    }
  }
  co_return true;
}

asio::awaitable<bool> eraseStep(IMAPServer& server, std::string path, std::vector<ServerLocation> locations) {
  co_await selectChecked(server, path, locations);
  MessageIdentifierSet<UID> set = uidSet(locations);
  std::vector<Flag> deleted{Flag::deleted};
  co_await server.store(deleted, set, StoreData::StoreType::add);
  if (server.supportsUIDPlus()) co_await server.expunge(set);
  co_return true;
}

/// The move of one group; any failure of the move commands is MoveUncertain.
asio::awaitable<std::map<std::int64_t, std::int64_t>> moveStep(IMAPServer& server, std::string source,
                                                               std::vector<ServerLocation> locations,
                                                               std::string target) {
  co_await selectChecked(server, source, locations);
  MessageIdentifierSet<UID> set = uidSet(locations);
  std::optional<tarnwick::CopyUID> copyUID;
  std::string failure;
  try {
    if (server.supportsMove()) {
      copyUID = co_await server.move(set, target, tarnwick::MoveFallback::disabled);
    } else if (server.supportsUIDPlus()) {
      copyUID = co_await server.move(set, target, tarnwick::MoveFallback::copyStoreExpunge);
    } else {
      copyUID = co_await server.copy(set, target);
      std::vector<Flag> deleted{Flag::deleted};
      co_await server.store(deleted, set, StoreData::StoreType::add);
    }
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!failure.empty()) throw MoveUncertain(failure);
  co_return ServerSideActions::uidMap(copyUID);
}

}  // namespace

ServerSideActions::ServerSideActions(std::shared_ptr<AppDatabase> db, SessionSource session)
    : db_(std::move(db)), session_(std::move(session)) {}

std::map<std::int64_t, std::int64_t> ServerSideActions::uidMap(const std::optional<tarnwick::CopyUID>& copyUID) {
  std::map<std::int64_t, std::int64_t> map;
  if (!copyUID) return map;
  for (const auto& pair : copyUID->mapping) map.emplace(pair.source.value, pair.destination.value);
  return map;
}

asio::awaitable<void> ServerSideActions::push(FlagChange change, std::vector<ServerLocation> locations) {
  auto pending = perAccountAndMailbox(Kind::flag, change, std::move(locations));
  co_await std::move(pending);
}

asio::awaitable<void> ServerSideActions::pushErase(std::vector<ServerLocation> locations) {
  auto pending = perAccountAndMailbox(Kind::erase, std::nullopt, std::move(locations));
  co_await std::move(pending);
}

asio::awaitable<void> ServerSideActions::perAccountAndMailbox(Kind kind, std::optional<FlagChange> change,
                                                              std::vector<ServerLocation> locations) {
  for (auto& [accountId, accountLocations] : groupedByAccount(locations)) {
    std::optional<Account> account = db_->account(accountId);
    if (!account) continue;
    std::shared_ptr<AccountIMAPSession> session = session_(*account);
    for (auto& [path, group] : groupedByMailboxPath(accountLocations)) {
      if (kind == Kind::flag) {
        auto step = [path, group, change = *change](IMAPServer& server) {
          return flagStep(server, path, group, change);
        };
        auto pending = session->withServer(true, std::move(step));
        co_await std::move(pending);
      } else {
        auto step = [path, group](IMAPServer& server) { return eraseStep(server, path, group); };
        auto pending = session->withServer(false, std::move(step));
        co_await std::move(pending);
      }
    }
  }
}

asio::awaitable<void> ServerSideActions::pushMove(std::vector<ServerLocation> locations, MailboxRole role,
                                                  MoveDone done) {
  for (auto& [accountId, accountLocations] : groupedByAccount(locations)) {
    const std::int64_t account = accountId;
    std::optional<Mailbox> target =
        db_->dbWriter().read([&](Database& db) { return mailboxForRole(db, role, account); });
    if (!target) continue;
    auto pending = pushMove(std::move(accountLocations), std::move(*target), done);
    co_await std::move(pending);
  }
}

asio::awaitable<void> ServerSideActions::pushMove(std::vector<ServerLocation> locations, std::int64_t mailboxId,
                                                  MoveDone done) {
  std::optional<Mailbox> target =
      db_->dbWriter().read([&](Database& db) { return fetchRecordById<Mailbox>(db, mailboxId); });
  if (!target) co_return;
  std::erase_if(locations, [&](const ServerLocation& location) { return location.accountId != target->accountId; });
  auto pending = pushMove(std::move(locations), std::move(*target), std::move(done));
  co_await std::move(pending);
}

asio::awaitable<void> ServerSideActions::pushMove(std::vector<ServerLocation> locations, Mailbox target,
                                                  MoveDone done) {
  std::optional<Account> account = db_->account(target.accountId);
  if (!account) co_return;
  std::shared_ptr<AccountIMAPSession> session = session_(*account);
  std::optional<Mailbox> allMail =
      db_->dbWriter().read([&](Database& db) { return fetchRoleMailbox(db, MailboxRole::all, target.accountId); });

  std::vector<std::pair<std::string, std::vector<ServerLocation>>> groups;
  for (auto& [path, group] : groupedByMailboxPath(locations))  // ascending byte order of paths
    if (path != target.path) groups.emplace_back(path, std::move(group));
  if (allMail) {
    std::stable_partition(groups.begin(), groups.end(),
                          [&](const auto& group) { return group.first != allMail->path; });
  }

  std::exception_ptr remembered;
  for (auto& [path, group] : groups) {
    std::map<std::int64_t, std::int64_t> map;
    std::exception_ptr failure;
    try {
      auto step = [source = path, group, destination = target.path](IMAPServer& server) {
        return moveStep(server, source, group, destination);
      };
      auto pending = session->withServer(false, std::move(step));
      map = co_await std::move(pending);
    } catch (const MoveUncertain&) {
      failure = std::current_exception();
    } catch (const UIDsChanged&) {
      failure = std::current_exception();
    }
    if (failure) {
      if (!remembered) remembered = failure;
      continue;
    }
    for (const auto& location : group) {
      db_->dbWriter().write([&](Database& db) {
        if (auto moved = map.find(location.uid); moved != map.end())
          AppDatabase::setLocationUID(db, moved->second, location.locationId);
        else
          db.execute("DELETE FROM messageLocation WHERE id = ?", {location.locationId});
      });
    }
    if (done) done(group);
  }
  if (remembered) std::rethrow_exception(remembered);
}

}  // namespace quenvale
