// The list settings and their reloads, expanding conversations, and the accounts' folders: the
// sidebar counts, the user's folder order and its pruning.
#include <algorithm>

#include "app/model/app_model.hpp"
#include "app/model/lists/sort_orders.hpp"

namespace kestovar {

using quenvale::Mailbox;
using quenvale::MailboxRole;
using quenvale::MailboxScope;

namespace {

// The path of the folder above, from the path alone: none for role folders and top-level ones.
std::string parentPath(const Mailbox& mailbox) {
  if (mailbox.role || !mailbox.delimiter || mailbox.delimiter->empty()) return "";
  const std::string& delimiter = *mailbox.delimiter;
  // With "/" as delimiter, "Work/Clients/North" gives "Work/Clients". Only the last delimiter
  // counts, so the result is the direct parent.
  const auto last = mailbox.path.rfind(delimiter);
  if (last == std::string::npos) return "";
  return mailbox.path.substr(0, last);
}

// The parent the folder is listed under: its parent path when a folder of the account has that
// path, else the top level. A folder whose parent is not stored is listed (and ordered) among
// the top-level folders.
std::string listedParent(const Mailbox& mailbox, const std::vector<Mailbox>& all) {
  std::string parent = parentPath(mailbox);
  if (parent.empty()) return parent;
  // The account is compared as well, since two accounts can both have a folder of the same path.
  const bool stored = std::any_of(all.begin(), all.end(), [&](const Mailbox& other) {
    return other.accountId == mailbox.accountId && other.path == parent;
  });
  return stored ? parent : "";
}

// Reads the account from a folder order key as moveFolder writes it: "7|Work" gives 7, and so does
// "7|" for the top level. Only the first piece is read, so a path may itself contain the
// separator. A sign, a letter or an empty piece gives none.
std::optional<std::int64_t> leadingAccountId(std::string_view key) {
  while (!key.empty() && key.front() == '|') key.remove_prefix(1);
  const std::string_view piece = key.substr(0, key.find('|'));
  if (piece.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    // Checked before multiplying, as signed overflow is undefined. After 922337203685477580 a 7
    // still fits and gives the largest value; an 8 is refused.
    if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

// Expanding loads the members from the head row; collapsing drops them and may have to move the
// selection.
void AppModel::toggleThread(const quenvale::MessageSummary& head) {
  const std::int64_t thread = head.threadId;
  const bool wasExpanded = expandedThreads.peek().contains(thread);
  expandedThreads.modify([&](std::set<std::int64_t>& set) { set.erase(thread); });
  if (!wasExpanded) {
    expandedThreads.modify([&](std::set<std::int64_t>& set) { set.insert(thread); });
    auto members = loadThreadRows(head);
    threadRows.modify([&](auto& map) { map[thread] = std::move(members); });
    return;
  }
  threadRows.modify([&](auto& map) { map.erase(thread); });
  const auto selected = selectedMessageId.peek();
  // Only a selection with a negative id can need moving here. If its summary went away with the
  // member rows, the head is selected in its place, so the selection does not point at a row that
  // is gone.
  if (!selected || *selected >= 0) return;
  if (!summary(*selected)) selectedMessageId = head.id;
}

std::optional<Mailbox> AppModel::mailbox(MailboxRole role, std::int64_t accountId) {
  std::optional<Mailbox> found;
  for (const auto& mailbox : mailboxes.get()) {
    if (mailbox.accountId != accountId || mailbox.role != role) continue;
    // Several folders of an account can have the same role. The one whose path sorts first is
    // taken, so the answer does not depend on the order in which they are stored.
    if (!found || naturalLess(mailbox.path, found->path)) found = mailbox;
  }
  return found;
}

// Three sources: scopes other than a single mailbox use smartCounts, a drafts folder is counted in
// the database, and other mailboxes show their unread count. A missing entry or a failed count
// gives zero.
std::int64_t AppModel::messageCount(const MailboxScope& scope) {
  if (scope.kind() != MailboxScope::Kind::mailbox) {
    const auto& counts = smartCounts.get();
    auto found = counts.find(scope);
    return found == counts.end() ? 0 : found->second;
  }
  if (auto box = mailbox(scope.id()); box && box->role == MailboxRole::drafts) {
    try {
      return db_->count(scope);
    } catch (const std::exception&) {
      return 0;
    }
  }
  const auto& counts = unreadCounts.get();
  auto found = counts.find(scope.id());
  return found == counts.end() ? 0 : found->second;
}

// The folders that share a listed parent with both arguments, in the order now shown. There is no
// result for the same folder twice, an unknown folder, different accounts or different parents;
// moveFolder and folderMoveDirection both rely on these checks.
std::optional<std::vector<std::int64_t>> AppModel::siblingFolderIds(std::int64_t dragged, std::int64_t onto) {
  if (dragged == onto) return std::nullopt;
  auto from = mailbox(dragged);
  auto to = mailbox(onto);
  if (!from || !to || from->accountId != to->accountId) return std::nullopt;
  const auto& all = mailboxes.peek();
  const std::string parent = listedParent(*from, all);
  if (listedParent(*to, all) != parent) return std::nullopt;
  const auto& known = accounts.peek();
  if (std::none_of(known.begin(), known.end(), [&](const auto& a) { return a.id == from->accountId; })) {
    return std::nullopt;
  }
  std::vector<std::int64_t> ids;
  for (const auto& folder : orderedMailboxes(from->accountId)) {
    if (folder.id && listedParent(folder, all) == parent) ids.push_back(*folder.id);
  }
  return ids;
}

// The dragged folder takes the place the other one had. In 1, 2, 3, 4, dragging 1 onto 3 gives 2,
// 3, 1, 4, while dragging 4 onto 2 gives 1, 4, 2, 3.
bool AppModel::moveFolder(std::int64_t dragged, std::int64_t onto) {
  auto siblings = siblingFolderIds(dragged, onto);
  if (!siblings) return false;
  auto i = std::find(siblings->begin(), siblings->end(), dragged);
  auto j = std::find(siblings->begin(), siblings->end(), onto);
  if (i == siblings->end() || j == siblings->end()) return false;
  // Kept as an index because the erase below invalidates the iterators.
  const auto target = j - siblings->begin();
  siblings->erase(i);
  siblings->insert(siblings->begin() + target, dragged);
  const auto folder = *mailbox(dragged);
  // Built from the listed parent, not the bare path, so a folder whose parent is not stored shares
  // the top-level key with the siblings just ordered.
  const std::string key = std::to_string(folder.accountId) + "|" + listedParent(folder, mailboxes.peek());
  folderOrder.modify([&](auto& order) { order[key] = std::move(*siblings); });
  return true;
}

// Tells where moveFolder would put the folder: 1 when it moves down and lands after the other, -1
// when it moves up and lands before it.
std::optional<int> AppModel::folderMoveDirection(std::int64_t dragged, std::int64_t onto) {
  auto siblings = siblingFolderIds(dragged, onto);
  if (!siblings) return std::nullopt;
  auto i = std::find(siblings->begin(), siblings->end(), dragged);
  auto j = std::find(siblings->begin(), siblings->end(), onto);
  if (i == siblings->end() || j == siblings->end()) return std::nullopt;
  return i < j ? 1 : -1;
}

void AppModel::pruneFolderOrder() {
  // A store in memory (the fallback when the disk store cannot be opened, or the screenshot
  // scenes) holds sample accounts, not the user's: pruning against it would drop the order of
  // every real account.
  if (db_->dbWriter().isInMemory()) return;
  const auto& order = folderOrder.peek();
  // Without any account there is nothing to prune against, and going on would drop every saved
  // order.
  if (order.empty() || accounts.peek().empty()) return;
  std::map<std::int64_t, std::set<std::int64_t>> folders;
  for (const auto& box : mailboxes.peek()) {
    if (box.id) folders[box.accountId].insert(*box.id);
  }
  std::set<std::int64_t> accountIds;
  for (const auto& account : accounts.peek()) {
    if (account.id) accountIds.insert(*account.id);
  }
  std::map<std::string, std::vector<std::int64_t>> pruned;
  for (const auto& [key, ids] : order) {
    const auto accountId = leadingAccountId(key);
    if (!accountId || !accountIds.contains(*accountId)) continue;
    auto own = folders.find(*accountId);
    // An account with no folders listed keeps its order whole; filtering against an empty set
    // would erase it.
    if (own == folders.end()) {
      pruned.emplace(key, ids);
      continue;
    }
    std::vector<std::int64_t> kept;
    for (std::int64_t id : ids) {
      if (own->second.contains(id)) kept.push_back(id);
    }
    // One folder alone has no order. If 4, 9 was saved and folder 9 is gone, the whole entry is
    // dropped.
    if (kept.size() >= 2) pruned.emplace(key, std::move(kept));
  }
  if (pruned != order) folderOrder = std::move(pruned);
}

void AppModel::selectedScopeDidChange(const Opt<MailboxScope>& previous) {
  const auto& scope = selectedScope.peek();
  if (scope == previous) return;
  // Only scopes that select mail change mailScope. Going to the calendar and back to the same
  // mailbox leaves it as it was, so the follow-up finds the list already asked for and does not
  // reload it.
  if (scope && scope->selectsMail() && mailScope.peek() != scope) mailScope = scope;
  // The follow-up runs after the assignment has returned and reads the state of that moment.
  auto weak = weak_from_this();
  // If the scope changes twice before the follow-ups run, the first one reloads for the latest
  // mailScope and the second finds listedScope equal.
  env_.main->post([weak] {
    auto model = weak.lock();
    if (!model) return;
    model->selectedMessageId = std::nullopt;
    if (model->mailScope.peek() == model->listedScope) {
      if (!model->selectedMessageIds.peek().empty()) model->selectedMessageIds = {};
    } else {
      model->reloadList(false);
    }
    const auto& shown = model->selectedScope.peek();
    if (shown && shown->isCalendar() && model->hooks.reloadVisibleEvents) model->hooks.reloadVisibleEvents();
    if (shown && shown->isContacts() && model->reloadContacts) model->reloadContacts();
    model->refreshShownMailboxes();
  });
}

// Asks for a pull of the single mailbox shown, or of every folder with the shown role across the
// accounts. The inbox role is left out, though an inbox chosen as a single mailbox is pulled.
void AppModel::refreshShownMailboxes() {
  if (env_.screenshotMode || !pullMailboxNow) return;
  const auto& scope = selectedScope.peek();
  if (!scope) return;
  std::vector<Mailbox> chosen;
  if (scope->kind() == MailboxScope::Kind::mailbox) {
    if (auto found = mailbox(scope->id())) chosen.push_back(*found);
  } else if (scope->kind() == MailboxScope::Kind::role && scope->mailboxRole() != MailboxRole::inbox) {
    for (const auto& box : mailboxes.peek()) {
      if (box.role == scope->mailboxRole()) chosen.push_back(box);
    }
  }
  // The folders were copied first, so mailboxes is not being walked while pullMailboxNow runs.
  // Those of demo accounts, or of accounts no longer listed, are skipped.
  for (const auto& box : chosen) {
    const auto& all = accounts.peek();
    auto owner = std::find_if(all.begin(), all.end(), [&](const auto& a) { return a.id == box.accountId; });
    if (owner == all.end() || owner->isDemo) continue;
    pullMailboxNow(box, *owner);
  }
}

}  // namespace kestovar
