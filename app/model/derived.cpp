// Small values derived from the state: own addresses, the folder tree of an account, favourites,
// quick-filter keys and the rules of the selection and the backfill handle.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "app/model/app_model.hpp"
#include "app/model/lists/sort_orders.hpp"
#include "app/model/off_main.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

using quenvale::Mailbox;
using quenvale::MailboxRole;
using quenvale::MailboxScope;

namespace {

std::vector<std::string> splitAt(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at = text.find(delimiter); at != std::string::npos; at = text.find(delimiter, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

std::set<std::string> AppModel::ownAddresses() {
  std::set<std::string> own;
  for (const auto& account : accounts.get()) own.insert(quenvale::unicode::lowercased(account.email));
  return own;
}

std::map<std::string, std::int64_t> AppModel::accountIdsByAddress() {
  std::map<std::string, std::int64_t> ids;
  for (const auto& account : accounts.get()) {
    if (account.id) ids.emplace(quenvale::unicode::lowercased(account.email), *account.id);
  }
  return ids;
}

std::vector<Mailbox> AppModel::orderedMailboxes(std::optional<std::int64_t> accountId) {
  std::vector<Mailbox> result;
  if (!accountId) return result;
  std::vector<Mailbox> own;
  for (const auto& mailbox : mailboxes.get()) {
    if (mailbox.accountId == *accountId) own.push_back(mailbox);
  }
  std::stable_sort(own.begin(), own.end(), mailboxPrecedes);
  std::set<std::string> paths;
  for (const auto& mailbox : own) paths.insert(mailbox.path);
  std::map<std::string, std::vector<Mailbox>> children;
  for (const auto& mailbox : own) {
    std::string parent;
    if (!mailbox.role && mailbox.delimiter && !mailbox.delimiter->empty()) {
      auto pieces = splitAt(mailbox.path, *mailbox.delimiter);
      if (pieces.size() >= 2) {
        std::string joined;
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
          if (i) joined += *mailbox.delimiter;
          joined += pieces[i];
        }
        if (paths.contains(joined)) parent = joined;
      }
    }
    children[parent].push_back(mailbox);
  }
  const auto& order = folderOrder.get();
  std::set<std::string> visited;
  // An explicit stack instead of recursion: a folder tree from a server can be arbitrarily deep.
  struct Level {
    std::vector<Mailbox> items;
    std::size_t next = 0;
  };
  auto orderedLevel = [&](const std::string& parentPath) {
    Level level;
    auto found = children.find(parentPath);
    if (found == children.end()) return level;
    std::vector<Mailbox> rest = found->second;
    auto saved = order.find(std::to_string(*accountId) + "|" + parentPath);
    if (saved != order.end()) {
      for (std::int64_t id : saved->second) {
        auto it = std::find_if(rest.begin(), rest.end(), [id](const Mailbox& m) { return m.id == id; });
        if (it == rest.end()) continue;
        level.items.push_back(*it);
        rest.erase(it);
      }
    }
    level.items.insert(level.items.end(), rest.begin(), rest.end());
    return level;
  };
  std::vector<Level> stack;
  stack.push_back(orderedLevel(""));
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next >= top.items.size()) {
      stack.pop_back();
      continue;
    }
    Mailbox mailbox = top.items[top.next++];
    if (!visited.insert(mailbox.path).second) continue;
    result.push_back(mailbox);
    stack.push_back(orderedLevel(mailbox.path));
  }
  return result;
}

void AppModel::setFavoriteHidden(const std::string& key, bool hidden) {
  hiddenFavorites.modify([&](std::set<std::string>& set) {
    if (hidden) {
      set.insert(key);
    } else {
      set.erase(key);
    }
  });
  settings().set("hiddenFavorites", textListValue({hiddenFavorites.peek().begin(), hiddenFavorites.peek().end()}));
}

void AppModel::addFavorite(const MailboxScope& scope) {
  const auto& current = favorites.get();
  if (std::find(current.begin(), current.end(), scope) != current.end()) return;
  favorites.modify([&](std::vector<MailboxScope>& list) { list.push_back(scope); });
  saveFavorites(favorites.peek());
}

std::vector<std::string> AppModel::listFilterKeys(const std::set<ListFilterCriterion>& criteria) {
  std::vector<std::string> keys;
  for (ListFilterCriterion criterion : criteria) keys.emplace_back(rawValue(criterion));
  return keys;
}

std::optional<quenvale::MessageSummary> AppModel::summary(std::int64_t id) {
  if (id < 0) {
    // The negation of the smallest 64-bit value does not exist; no row has that id.
    if (id == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    for (const auto& [thread, members] : threadRows.get()) {
      for (const auto& member : members) {
        if (member.id == -id) return member;
      }
    }
    return std::nullopt;
  }
  if (auto held = rowModels.find(id); held != rowModels.end()) return held->second->summary.peek();
  for (const auto& row : messages.get()) {
    if (row.id == id) return row;
  }
  return std::nullopt;
}

void AppModel::repairMultiSelection() {
  const auto& selected = selectedMessageIds.peek();
  if (selected.size() < 2) return;
  // A selection of tens of thousands of rows over a list that has shrunk to a page: the ids not
  // held are looked up in a set of the listed ids, made once, rather than by a walk of the list
  // for each.
  std::optional<std::unordered_set<std::int64_t>> listed;
  std::set<std::int64_t> kept;
  for (std::int64_t id : selected) {
    bool found = false;
    if (id < 0) {
      found = summary(id).has_value();
    } else if (rowModels.contains(id)) {
      found = true;
    } else {
      if (!listed) {
        const auto& rows = messages.get();
        listed.emplace();
        listed->reserve(rows.size());
        for (const auto& row : rows) listed->insert(row.id);
      }
      found = listed->contains(id);
    }
    if (found) kept.insert(kept.end(), id);
  }
  if (kept.size() == selected.size()) return;
  // The set given up is freed off the main thread, like the rows that left.
  std::set<std::int64_t> previous;
  selectedMessageIds.patch([&](std::set<std::int64_t>& ids) { previous = std::exchange(ids, std::move(kept)); });
  selectedMessageIdsDidChange(previous);
  releaseOffMain(env_.background, std::move(previous));
}

std::vector<quenvale::MessageSummary> AppModel::selectionSummaries() {
  std::vector<quenvale::MessageSummary> result;
  const auto& selected = selectedMessageIds.get();
  const auto& rows = messages.get();
  if (selected.size() == 1 && *selected.begin() >= 0) {
    // One selected row: its holder has it (see selectionKeys).
    if (auto held = rowModels.find(*selected.begin()); held != rowModels.end())
      result.push_back(held->second->summary.peek());
    listWork.summariesCopied += static_cast<std::int64_t>(result.size());
    return result;
  }
  for (const auto& row : rows) {
    if (selected.contains(row.id)) result.push_back(row);
  }
  for (std::int64_t id : selected) {
    if (id >= 0) continue;
    if (auto member = summary(id)) result.push_back(*member);
  }
  listWork.summariesCopied += static_cast<std::int64_t>(result.size());
  return result;
}

void AppModel::releaseBackfill(std::weak_ptr<AppModel> weak, MainExecutor main) {
  // The pass ends on another thread: the model is touched (and kept alive) only on the main one.
  main.context().post([weak] {
    if (auto alive = weak.lock()) alive->backfillRunning = false;
  });
}

}  // namespace kestovar
