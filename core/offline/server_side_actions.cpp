#include "core/offline/server_side_actions.hpp"

#include <algorithm>
#include <set>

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

/// How many Message-IDs one search for earlier copies asks about.
constexpr std::size_t copiesAskedTogether = 25;

/// What a copy keeps of its original: size and internal date (RFC 3501 section 6.4.7).
struct Likeness {
  std::int64_t size = 0;
  tarnwick::MessageInfo::TimePoint internalDate;
  bool operator==(const Likeness&) const = default;
};

/// The size and internal date of the messages of `set` in the selected mailbox, by UID; a message
/// the server reports without either is left out.
asio::awaitable<std::map<std::int64_t, Likeness>> likenesses(IMAPServer& server, const MessageIdentifierSet<UID>& set) {
  std::map<std::int64_t, Likeness> found;
  const tarnwick::FetchMessageInfoOptions options{tarnwick::FetchMessageInfoOptions::internalDate,
                                                  tarnwick::FetchMessageInfoOptions::size};
  const std::vector<tarnwick::MessageInfo> infos = co_await server.fetchMessageInfosBulk(set, options);
  for (const auto& info : infos)
    if (info.uid && info.size && info.internalDate)
      found.emplace(static_cast<std::int64_t>(info.uid->value), Likeness{*info.size, *info.internalDate});
  co_return found;
}

/// The messages of `asked` whose copy an earlier attempt already put in `target` (its answer lost
/// with the process that sent it), by source UID, with their UID there. A message in `target`
/// stands for one of them only when it carries its Message-ID (`ids`, source UID to Message-ID),
/// is not deleted, and has its size and internal date: another message that shares the
/// Message-ID (the same mail received twice, a copy the user made) is not its copy. A message
/// without a Message-ID, or gone from `source`, is never found. Ends with `target` examined.
asio::awaitable<std::map<std::int64_t, std::int64_t>> copiedBefore(IMAPServer& server, const std::string& source,
                                                                   const std::vector<ServerLocation>& group,
                                                                   const std::vector<ServerLocation>& asked,
                                                                   const std::string& target,
                                                                   const std::map<std::int64_t, std::string>& ids) {
  std::map<std::int64_t, std::int64_t> found;
  std::vector<ServerLocation> identified;
  for (const auto& location : asked)
    if (ids.contains(location.uid)) identified.push_back(location);
  if (identified.empty()) co_return found;
  co_await selectChecked(server, source, group);
  const MessageIdentifierSet<UID> originalSet = uidSet(identified);
  const std::map<std::int64_t, Likeness> originals = co_await likenesses(server, originalSet);
  if (originals.empty()) co_return found;
  co_await server.examineMailbox(target);
  const std::optional<MessageIdentifierSet<UID>> everywhere;
  const std::vector<std::pair<std::int64_t, Likeness>> looked(originals.begin(), originals.end());
  std::set<std::int64_t> matched;  // a copy there stands for one message only
  // A few Message-IDs at a time, and one by one only where a few had a match.
  for (std::size_t first = 0; first < looked.size(); first += copiesAskedTogether) {
    const std::size_t end = std::min(looked.size(), first + copiesAskedTogether);
    auto any = tarnwick::SearchCriteria::header("Message-ID", ids.at(looked[first].first));
    for (std::size_t i = first + 1; i < end; ++i)
      any = tarnwick::SearchCriteria::or_(std::move(any),
                                          tarnwick::SearchCriteria::header("Message-ID", ids.at(looked[i].first)));
    const std::vector<tarnwick::SearchCriteria> together{std::move(any), tarnwick::SearchCriteria::undeleted()};
    if ((co_await server.search(everywhere, together)).count() == 0) continue;
    for (std::size_t i = first; i < end; ++i) {
      const auto& [uid, likeness] = looked[i];
      const std::vector<tarnwick::SearchCriteria> one{tarnwick::SearchCriteria::header("Message-ID", ids.at(uid)),
                                                      tarnwick::SearchCriteria::undeleted()};
      const MessageIdentifierSet<UID> hits = co_await server.search(everywhere, one);
      if (hits.count() == 0) continue;
      const std::map<std::int64_t, Likeness> candidates = co_await likenesses(server, hits);
      for (const auto& [candidate, seen] : candidates) {
        if (seen == likeness && matched.insert(candidate).second) {
          found.emplace(uid, candidate);
          break;
        }
      }
    }
  }
  co_return found;
}

/// The move of one group; any failure of the move commands is MoveUncertain. Without MOVE a copy
/// is made and the original marked: the copy an earlier attempt may have made (the locations of
/// `record.mayHaveCopied`) is looked for in the destination first and not made again, and before
/// a copy is sent `record.copying` is told which locations it copies.
asio::awaitable<std::map<std::int64_t, std::int64_t>> moveStep(IMAPServer& server, std::string source,
                                                               std::vector<ServerLocation> locations,
                                                               std::string target,
                                                               std::map<std::int64_t, std::string> messageIds,
                                                               MoveRecord record) {
  std::map<std::int64_t, std::int64_t> earlier;
  std::optional<tarnwick::CopyUID> copyUID;
  std::string failure;
  if (!server.supportsMove()) {
    std::vector<ServerLocation> asked;
    for (const auto& location : locations)
      if (record.mayHaveCopied.contains(location.locationId)) asked.push_back(location);
    try {
      earlier = co_await copiedBefore(server, source, locations, asked, target, messageIds);
    } catch (const UIDsChanged&) {
      throw;
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  if (!failure.empty()) throw MoveUncertain(failure);
  co_await selectChecked(server, source, locations);
  MessageIdentifierSet<UID> set = uidSet(locations);
  std::vector<ServerLocation> toCopy;
  for (const auto& location : locations)
    if (!earlier.contains(location.uid)) toCopy.push_back(location);
  // Named, not a temporary: GCC 12 destroys a temporary argument of a coroutine called inside
  // co_await twice.
  const MessageIdentifierSet<UID> copying = toCopy.empty() ? set : uidSet(toCopy);
  if (!server.supportsMove() && !toCopy.empty() && record.copying) record.copying(toCopy);
  try {
    if (server.supportsMove()) {
      copyUID = co_await server.move(set, target, tarnwick::MoveFallback::disabled);
    } else if (server.supportsUIDPlus()) {
      if (!toCopy.empty()) copyUID = co_await server.move(copying, target, tarnwick::MoveFallback::copyStoreExpunge);
      if (toCopy.size() < locations.size()) {
        std::vector<ServerLocation> copied;
        for (const auto& location : locations)
          if (earlier.contains(location.uid)) copied.push_back(location);
        const MessageIdentifierSet<UID> originals = uidSet(copied);
        std::vector<Flag> deleted{Flag::deleted};
        co_await server.store(deleted, originals, StoreData::StoreType::add);
        co_await server.expunge(originals);
      }
    } else {
      if (!toCopy.empty()) copyUID = co_await server.copy(copying, target);
      std::vector<Flag> deleted{Flag::deleted};
      co_await server.store(deleted, set, StoreData::StoreType::add);
    }
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!failure.empty()) throw MoveUncertain(failure);
  auto map = ServerSideActions::uidMap(copyUID);
  map.insert(earlier.begin(), earlier.end());
  co_return map;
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
                                                  MoveDone done, MoveRecord record) {
  for (auto& [accountId, accountLocations] : groupedByAccount(locations)) {
    const std::int64_t account = accountId;
    std::optional<Mailbox> target =
        db_->dbWriter().read([&](Database& db) { return mailboxForRole(db, role, account); });
    if (!target) continue;
    auto pending = pushMove(std::move(accountLocations), std::move(*target), done, record);
    co_await std::move(pending);
  }
}

asio::awaitable<void> ServerSideActions::pushMove(std::vector<ServerLocation> locations, std::int64_t mailboxId,
                                                  MoveDone done, MoveRecord record) {
  std::optional<Mailbox> target =
      db_->dbWriter().read([&](Database& db) { return fetchRecordById<Mailbox>(db, mailboxId); });
  if (!target) co_return;
  std::erase_if(locations, [&](const ServerLocation& location) { return location.accountId != target->accountId; });
  auto pending = pushMove(std::move(locations), std::move(*target), std::move(done), std::move(record));
  co_await std::move(pending);
}

asio::awaitable<void> ServerSideActions::pushMove(std::vector<ServerLocation> locations, Mailbox target, MoveDone done,
                                                  MoveRecord record) {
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
      // What a copy made by an attempt that never heard back is recognised by.
      std::map<std::int64_t, std::string> messageIds;
      db_->dbWriter().read([&](Database& db) {
        for (const auto& location : group)
          if (record.mayHaveCopied.contains(location.locationId))
            db.forEach(
                "SELECT m.messageIdHeader FROM messageLocation l JOIN message m ON m.id = l.messageId WHERE l.id = ?",
                {location.locationId}, [&](const Row& row) {
                  if (auto id = row.optionalText(0); id && !id->empty()) messageIds.emplace(location.uid, *id);
                });
      });
      auto step = [source = path, group, destination = target.path, messageIds, record](IMAPServer& server) {
        return moveStep(server, source, group, destination, messageIds, record);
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
