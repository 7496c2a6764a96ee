// The message list's lookups, its requests, its row holders and the selection.
#include <algorithm>
#include <limits>

#include "app/model/app_model.hpp"
#include "app/model/off_main.hpp"
#include "core/rules/search_calendar.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

using quenvale::MailboxRole;
using quenvale::MailboxScope;
using quenvale::MessageSummary;

namespace {

// The count of listed rows on show, listRowsShown, starts at this many and grows by it; only
// selecting everything sets it to the exact length of the list.
constexpr std::int64_t rowStep = 200;

// The smallest whole number of steps that holds the row at this index: 0 and 199 give 200, while
// 200 gives 400.
std::int64_t stepsHolding(std::size_t index) { return (static_cast<std::int64_t>(index) / rowStep + 1) * rowStep; }

// A text naming the scope: equal scopes give equal texts and different ones different texts.
std::string scopeText(const std::optional<MailboxScope>& scope) {
  if (!scope) return "none";
  // The kind goes first, so that a mailbox and a smart scope with the same id still give different
  // texts.
  std::string text = std::to_string(static_cast<int>(scope->kind())) + ":";
  switch (scope->kind()) {
    case MailboxScope::Kind::mailbox:
    case MailboxScope::Kind::accountFlagged:
    case MailboxScope::Kind::smart:
      return text + std::to_string(scope->id());
    case MailboxScope::Kind::role:
      return text + std::string(quenvale::rawValue(scope->mailboxRole()));
    case MailboxScope::Kind::flagColor:
      return text + std::to_string(quenvale::rawValue(scope->color()));
    case MailboxScope::Kind::calendarAccount:
    case MailboxScope::Kind::calendarItem:
    case MailboxScope::Kind::contactContainer:
      // Length first: an identifier may hold the separators of the list context.
      return text + std::to_string(scope->identifier().size()) + ":" + scope->identifier();
    default:
      return text;
  }
}

// Strings carry their length, so that values holding a comma stay apart: the one value "a,b" gives
// [3:a,b], the two values "a" and "b" give [1:a,1:b]. Equal sets give equal texts because a
// std::set is walked in sorted order.
template <class Set>
std::string listForm(const Set& values) {
  std::string text = "[";
  bool first = true;
  for (const auto& value : values) {
    if (!first) text += ",";
    first = false;
    if constexpr (std::is_same_v<typename Set::value_type, std::string>) {
      text += std::to_string(value.size()) + ":" + value;
    } else {
      text += std::to_string(value);
    }
  }
  return text + "]";
}

const char* boolText(bool value) { return value ? "true" : "false"; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// MARK: Lookups

std::optional<std::int64_t> AppModel::threadId(std::int64_t rowId) {
  // Negative ids are not looked for among the list's entries; their conversation comes from the
  // row's own summary.
  if (rowId < 0) {
    auto found = summary(rowId);
    return found ? std::optional(found->threadId) : std::nullopt;
  }
  // Reads the entries rather than the messages: rebuildRowModels replaces them only when an id, a
  // conversation or a count changes, so a new flag or read state does not disturb a reader of
  // this.
  for (const auto& entry : listEntries.get()) {
    if (entry.id == rowId) return entry.threadId;
  }
  return std::nullopt;
}

// Null when no listed row has this id. A holder stays the same object across rebuilds for as long
// as its row stays listed.
std::shared_ptr<RowModel> AppModel::rowModel(std::int64_t rowId) const {
  auto found = rowModels.find(rowId);
  return found == rowModels.end() ? nullptr : found->second;
}

std::optional<quenvale::Mailbox> AppModel::mailbox(std::int64_t id) {
  for (const auto& mailbox : mailboxes.get()) {
    if (mailbox.id == id) return mailbox;
  }
  return std::nullopt;
}

bool AppModel::isSearching() {
  const std::string& text = searchText.get();
  // Text made only of spaces and tabs is no search; any other character, a line break included,
  // starts one.
  return std::any_of(text.begin(), text.end(), [](char c) { return !isBlank(c); });
}

bool AppModel::isDraftsScope(const MailboxScope& scope) {
  if (scope.kind() == MailboxScope::Kind::role) return scope.mailboxRole() == MailboxRole::drafts;
  if (scope.kind() != MailboxScope::Kind::mailbox) return false;
  // A single mailbox counts by its role, so an id that is no longer among the mailboxes gives
  // false.
  auto found = mailbox(scope.id());
  return found && found->role == MailboxRole::drafts;
}

quenvale::SearchQuery AppModel::searchQuery() {
  // A smart query that is set wins over the typed text, which is then not parsed at all.
  if (const auto& smart = smartQuery.get()) return *smart;
  return quenvale::SearchQuery::parsing(searchText.get(), quenvale::SearchCalendar::current());
}

// Puts one more step of loaded rows on show and starts the next read as soon as the last loaded
// row is shown, not when the user asks for more after it. With 1000 entries, the step from 800 to
// 1000 already starts the read; a further call before it has ended finds nothing left to show and
// notes in rowsAwaitRead that a step is owed.
void AppModel::showMoreRows() {
  const auto entries = static_cast<std::int64_t>(listEntries.peek().size());
  if (listRowsShown.peek() < entries)
    listRowsShown = listRowsShown.peek() + rowStep;
  else if (listHasMore.peek())
    rowsAwaitRead = true;
  if (listRowsShown.peek() >= entries && listHasMore.peek() && !readingMore.peek()) loadMoreRows();
}

// Takes the step that showMoreRows could not take, once no read is under way. The note is a flag,
// not a count, so several requests during one read give one step, and it is cleared even when the
// read brought no further rows.
void AppModel::showAwaitedRows() {
  if (!rowsAwaitRead || readingMore.peek()) return;
  rowsAwaitRead = false;
  if (listRowsShown.peek() < static_cast<std::int64_t>(listEntries.peek().size()))
    listRowsShown = listRowsShown.peek() + rowStep;
}

void AppModel::loadMoreRows() {
  // Without this check, a second call during a read would double the reach again and start another
  // reload.
  if (readingMore.peek() || !listHasMore.peek()) return;
  // The longer list is read again from its top, so the reach grows by doubling: 1000, 2000, 4000.
  // This keeps the number of repeated reads small. The filter's scan grows faster, since few of
  // the rows it reads may match.
  listReach *= 2;
  if (filterUnread.peek()) filterScan *= 4;
  readingMore = true;
  reloadList(true);
}

// Goes back to the first step, or to as many steps as hold the row to keep: a row at index 450
// gives 600. A row that is not listed counts as none.
void AppModel::resetListRowsShown(std::optional<std::int64_t> keeping) {
  std::int64_t target = rowStep;
  if (keeping) {
    const auto& entries = listEntries.peek();
    auto at = std::find_if(entries.begin(), entries.end(), [&](const ListEntry& e) { return e.id == *keeping; });
    if (at != entries.end()) target = stepsHolding(static_cast<std::size_t>(at - entries.begin()));
  }
  if (listRowsShown.peek() != target) listRowsShown = target;
}

// Only ever widens what is shown, and only when the row lies past it. A row that is not listed
// changes nothing.
void AppModel::revealRow(std::int64_t id) {
  const auto& entries = listEntries.peek();
  if (listRowsShown.peek() >= static_cast<std::int64_t>(entries.size())) return;
  std::optional<std::int64_t> thread;
  // A negative id has no entry of its own, so the listed row of its conversation is revealed
  // instead.
  if (id < 0) {
    if (auto found = summary(id)) thread = found->threadId;
  }
  auto at = std::find_if(entries.begin(), entries.end(),
                         [&](const ListEntry& e) { return e.id == id || (thread && e.threadId == *thread); });
  if (at == entries.end()) return;
  const auto index = static_cast<std::size_t>(at - entries.begin());
  if (static_cast<std::int64_t>(index) >= listRowsShown.peek()) listRowsShown = stepsHolding(index);
}

std::vector<MessageSummary> AppModel::loadThreadRows(const MessageSummary& head) {
  // A search drops the scope. The related-messages setting matters only without a scope; with one,
  // onlyThere stays false and the scope itself is handed to the store.
  const std::optional<MailboxScope> scope = isSearching() ? std::nullopt : selectedScope.peek();
  const bool onlyThere = scope ? false : !includeRelatedMessages();
  try {
    return db_->threadSummaries(head.threadId, head.mailboxId, onlyThere, scope);
  } catch (const std::exception&) {
    // A failed read looks the same to the caller as a conversation without rows.
    return {};
  }
}

// MARK: Requests

bool AppModel::isInboxScope(const MailboxScope& scope) {
  if (scope.kind() == MailboxScope::Kind::role) return scope.mailboxRole() == MailboxRole::inbox;
  if (scope.kind() != MailboxScope::Kind::mailbox) return false;
  auto found = mailbox(scope.id());
  return found && found->role == MailboxRole::inbox;
}

bool AppModel::showsCategories() {
  if (!boolSetting("showCategories") || isSearching()) return false;
  const auto& scope = selectedScope.get();
  return scope && isInboxScope(*scope);
}

// Gathers the state into one value for the background read. The order matters near the end: the
// context comparison for keepIds needs each field that listContext writes out to be set before it.
ListRequest AppModel::makeListRequest() {
  ListRequest request;
  if (isSearching()) request.search = searchQuery();
  request.scope = mailScope.get();
  // Drafts are listed one by one, even when the list is organised by conversation.
  request.threaded = organizeByConversation.get() && !(request.scope && isDraftsScope(*request.scope));
  auto unreadFirst = settings().object("unreadFirst");
  // A setting that is absent or not a boolean counts as off.
  request.unreadFirst = unreadFirst && unreadFirst->asBool() && *unreadFirst->asBool();
  request.showsCategories = showsCategories();
  // Left empty when categories are not shown, so that the chosen category does not split the cache
  // entries of lists that ignore it.
  if (request.showsCategories) request.category = inboxCategory.get();
  request.sort = sortBy.get();
  request.ascending = sortAscending.get();
  request.includes = searchRoles();
  request.filterUnread = filterUnread.get();
  request.ownAddresses = ownAddresses();
  if (request.filterUnread) {
    request.filterCriteria = listFilter.criteria;
    request.vipAddresses = vipAddresses;
    // Hidden accounts have no effect in a mailbox chosen directly, nor when there is no scope.
    if (!listFilter.excludedAccounts.empty() && request.scope && request.scope->kind() != MailboxScope::Kind::mailbox) {
      for (const auto& mailbox : mailboxes.get()) {
        if (mailbox.id && listFilter.excludedAccounts.contains(mailbox.accountId)) {
          request.excludedMailboxes.insert(*mailbox.id);
        }
      }
    }
  }
  // The selected row counts only while it still has a summary. For a negative id, the first listed
  // row of the same conversation is kept in its place.
  if (const auto selected = selectedMessageId.get(); selected && summary(*selected)) {
    if (*selected >= 0) {
      request.keepId = *selected;
    } else {
      const std::int64_t thread = summary(*selected)->threadId;
      for (const auto& row : messages.get()) {
        if (row.threadId == thread) {
          request.keepId = row.id;
          break;
        }
      }
    }
  }
  // Rows already shown are kept only while the list is still the same one. After a change of
  // scope, sort or criteria the contexts differ, and the filter starts with no kept rows.
  if (request.filterUnread && listContext(request) == shownContext) request.keepIds = filterShownIds;
  request.reach = listReach;
  request.scan = filterScan;
  return request;
}

std::optional<ListKey> AppModel::listKey(const ListRequest& request) {
  // Searches and filtered lists get no key, as the key holds neither the query nor the criteria
  // and different lists would share one entry.
  if (request.search || request.filterUnread) return std::nullopt;
  return static_cast<const ListKey&>(request);
}

// Names what is listed and in which order. The selection, the kept rows, the reach and the scan
// are left out, so scrolling further or selecting another row stays in the same context. An
// unfiltered list contributes "false[][]|" for its filter part.
std::string AppModel::listContext(const ListRequest& request) {
  std::string context = scopeText(request.scope) + "|";
  if (request.search) context += request.search->text(quenvale::SearchCalendar::current());
  context += "|";
  context += boolText(request.filterUnread);
  context += listForm(request.filterCriteria) + listForm(request.excludedMailboxes) + "|";
  context += std::string(boolText(request.threaded)) + "|" + boolText(request.unreadFirst) + "|";
  if (request.category) context += quenvale::rawValue(*request.category);
  context += "|";
  context += std::string(boolText(request.showsCategories)) + "|" + std::string(quenvale::rawValue(request.sort)) +
             "|" + boolText(request.ascending);
  return context;
}

std::string AppModel::listPlace(const ListRequest& request) {
  // All searches share one place, whatever their text or scope; sort and filter do not count
  // either.
  return request.search ? "search" : scopeText(request.scope);
}

// MARK: Row holders

void AppModel::installListActions() {
  // Keeps the holders and entries in step with the messages. The former holder map is dropped
  // here; replaceListRows keeps it, to free it elsewhere.
  messages.setAfter([this](const std::vector<MessageSummary>&) { rebuildRowModels(); });
  selectedMessageIds.setAfter(
      [this](const std::set<std::int64_t>& previous) { selectedMessageIdsDidChange(previous); });
  selectedMessageId.setAfter([this](const Opt<std::int64_t>& previous) { selectionDidChange(previous); });
  sortBy.setAfter([this](const quenvale::MessageSort&) {
    settings().set("sortBy", std::string(quenvale::rawValue(sortBy.peek())));
    reloadList(false);
  });
  sortAscending.setAfter([this](const bool&) {
    settings().set("sortAscending", sortAscending.peek());
    reloadList(false);
  });
  filterUnread.setAfter([this](const bool&) { reloadList(false); });
  searchText.setAfter([this](const std::string& previous) { searchTextDidChange(previous); });
  inboxCategory.setAfter([this](const quenvale::MailCategory& previous) {
    // Choosing the category already shown does not read the list again.
    if (inboxCategory.peek() != previous) reloadList(false);
  });
  selectedScope.setAfter([this](const Opt<MailboxScope>& previous) { selectedScopeDidChange(previous); });
  mailboxes.setAfter([this](const std::vector<quenvale::Mailbox>&) { pruneFolderOrder(); });
  folderOrder.setAfter([this](const std::map<std::string, std::vector<std::int64_t>>&) {
    SettingDictionary stored;
    for (const auto& [key, ids] : folderOrder.peek()) stored.emplace(key, SettingList(ids.begin(), ids.end()));
    settings().set("folderOrder", std::move(stored));
  });
}

// Makes the holders and entries match the messages and returns the former holder map, so that the
// caller decides where it is freed. A row that stays listed keeps its holder, and with it the
// views observing it.
std::unordered_map<std::int64_t, std::shared_ptr<RowModel>> AppModel::rebuildRowModels() {
  const auto& rows = messages.peek();
  listWork.rowsRebuilt += static_cast<std::int64_t>(rows.size());
  std::unordered_map<std::int64_t, std::shared_ptr<RowModel>> fresh;
  fresh.reserve(rows.size());
  for (const auto& row : rows) {
    // When an id occurs twice, the second row finds the holder already filled and the later
    // summary stays in it.
    auto& holder = fresh[row.id];
    if (!holder) {
      // The old map keeps its holders: it is let go of whole, off the main thread.
      auto held = rowModels.find(row.id);
      if (held == rowModels.end()) {
        holder = std::make_shared<RowModel>(registrar_, row);
        ++listWork.holdersMade;
        continue;
      }
      holder = held->second;
    }
    // Writing only the holders whose row differs keeps the views of unchanged rows from being
    // redrawn.
    if (holder->summary.peek() != row) holder->summary = row;
  }
  std::vector<ListEntry> entries;
  entries.reserve(rows.size());
  for (const auto& row : rows) entries.push_back(ListEntry{row.id, row.threadId, row.threadCount});
  if (entries != listEntries.peek()) listEntries = std::move(entries);
  return std::exchange(rowModels, std::move(fresh));
}

void AppModel::replaceListRows(std::vector<MessageSummary> rows) {
  // A long list that gives way to a short one (a page after a list of tens of thousands of rows)
  // would otherwise spend the dispatch freeing the rows and their holders.
  struct Released {
    std::vector<MessageSummary> rows;
    std::unordered_map<std::int64_t, std::shared_ptr<RowModel>> holders;
  } released;
  // The former rows are swapped out, not copied. The rebuild has to follow, because it reads the
  // new messages.
  messages.patch([&](std::vector<MessageSummary>& shown) { released.rows = std::exchange(shown, std::move(rows)); });
  released.holders = rebuildRowModels();
  releaseOffMain(env_.background, std::move(released));
}

// MARK: Selection

void AppModel::selectedMessageIdsDidChange(const std::set<std::int64_t>& previous) {
  const auto& selected = selectedMessageIds.peek();
  // The two selection handlers set each other's value; this check and the comparisons before each
  // assignment end the exchange. Setting the single selection to 5 sets the ids to {5}, whose
  // handler then finds 5 already selected and stops.
  if (selected == previous) return;
  const auto& entries = listEntries.peek();
  const std::int64_t shown = listRowsShown.peek();
  // A select-all reaches only the rows on show, so it is widened here to the whole list: with 200
  // of 1000 rows shown and those 200 selected, all 1000 become shown and selected. The first size
  // check also keeps the scan below within the entries.
  if (selectAllSent && shown < static_cast<std::int64_t>(entries.size()) &&
      static_cast<std::int64_t>(selected.size()) >= shown &&
      std::all_of(entries.begin(), entries.begin() + shown,
                  [&](const ListEntry& entry) { return selected.contains(entry.id); })) {
    // Set before the ids, because assigning those runs this handler again; with every row on show
    // it then does not widen a second time.
    listRowsShown = static_cast<std::int64_t>(entries.size());
    // The set is built from the ids in order: added one by one in list order (newest first),
    // 64,000 ids held the command's dispatch for 6-7 ms, built in order for about half that.
    std::vector<std::int64_t> ids;
    ids.reserve(entries.size() + selected.size());
    for (const auto& entry : entries) ids.push_back(entry.id);
    // Selected ids without an entry in the list stay selected.
    ids.insert(ids.end(), selected.begin(), selected.end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    selectedMessageIds = std::set<std::int64_t>(ids.begin(), ids.end());
    return;
  }
  // The single selection exists only for exactly one id; none or several clear it.
  const Opt<std::int64_t> target = selected.size() == 1 ? Opt<std::int64_t>(*selected.begin()) : std::nullopt;
  if (selectedMessageId.peek() != target) selectedMessageId = target;
}

void AppModel::selectionDidChange(const Opt<std::int64_t>& previous) {
  const Opt<std::int64_t> now = selectedMessageId.peek();
  if (now == previous) return;
  if (!now) {
    // Several selected ids also leave the single selection empty, so only a lone id is cleared
    // here; clearing more would undo a multiple selection as soon as it was made.
    if (selectedMessageIds.peek().size() == 1) selectedMessageIds = {};
  } else {
    if (selectedMessageIds.peek() != std::set<std::int64_t>{*now}) selectedMessageIds = {*now};
    revealRow(*now);
  }
  // After the change that set it has returned, so a burst of changes reads the last selection.
  auto weak = weak_from_this();
  // The weak pointer lets the model go while the call is still queued; the call then does nothing.
  env_.main->post([weak] {
    if (auto model = weak.lock()) model->loadSelection();
  });
}

namespace detail {

struct SelectionRead {
  std::vector<quenvale::Message> conversation;
  std::optional<quenvale::Message> message;
  std::vector<quenvale::Attachment> attachments;
};

// Holds all that the read needs by value, so it can run on the background thread without touching
// the model.
struct ReadSelection {
  std::shared_ptr<quenvale::AppDatabase> db;
  MessageSummary row;
  bool withConversation = false;
  bool mailboxOnly = false;
  SelectionRead operator()() const {
    SelectionRead read;
    if (withConversation) read.conversation = db->threadMessages(row.threadId);
    // Narrows the conversation to the messages found in the row's own mailbox. Members without an
    // id cannot be looked up and go too.
    if (mailboxOnly && !read.conversation.empty()) {
      std::vector<std::int64_t> ids;
      for (const auto& message : read.conversation) {
        if (message.id) ids.push_back(*message.id);
      }
      const auto there = db->messageIds(row.mailboxId, ids);
      std::erase_if(read.conversation,
                    [&](const quenvale::Message& message) { return !message.id || !there.contains(*message.id); });
    }
    read.message = db->message(row.messageId);
    read.attachments = db->attachments(row.messageId);
    return read;
  }
};

}  // namespace detail

// Loads the selected row's message, attachments and conversation in the background and applies
// them together on return.
void AppModel::loadSelection() {
  // Counted up even when nothing is selected, so that a read still under way is dropped: one begun
  // as 4 finds 5 on its return and changes nothing.
  const std::int64_t generation = ++selectionLoad;
  const auto selected = selectedMessageId.peek();
  const auto row = selected ? summary(*selected) : std::nullopt;
  if (!row) {
    loadedSelection = std::nullopt;
    selectedMessage = std::nullopt;
    selectedAttachments = {};
    threadMessages = {};
    return;
  }
  const auto& scope = selectedScope.peek();
  detail::ReadSelection read{
      db_, *row, organizeByConversation.peek() && row->threadCount >= 2 && !(scope && isDraftsScope(*scope)),
      !includeRelatedMessages()};
  auto self = shared_from_this();
  const std::int64_t rowId = *selected;
  spawn([self, read, generation, rowId]() -> asio::awaitable<void> {
    std::optional<detail::SelectionRead> result;
    try {
      std::function<detail::SelectionRead()> body = read;  // named: see offMain
      result = co_await self->offMain<detail::SelectionRead>(std::move(body));
    } catch (const std::exception&) {
    }
    // A failed read leaves what was loaded before in place.
    if (self->selectionLoad != generation || !result) co_return;
    // The same row read again (after a change in the store): a message the user chose meanwhile
    // in its conversation stays shown, with its own records; the row's message does not come back.
    const auto& shown = self->selectedMessage.peek();
    // Decided before the assignments below, which move the conversation and the message out of the
    // result.
    const bool keepsChoice = self->loadedSelection.peek() == rowId && shown && shown->id && result->message &&
                             shown->id != result->message->id &&
                             std::any_of(result->conversation.begin(), result->conversation.end(),
                                         [&](const quenvale::Message& member) { return member.id == shown->id; });
    self->threadMessages =
        result->conversation.size() >= 2 ? std::move(result->conversation) : std::vector<quenvale::Message>{};
    if (!keepsChoice) {
      self->selectedMessage = std::move(result->message);
      self->selectedAttachments = std::move(result->attachments);
    }
    // Set after the message, so that loadedMessage does not give out the former row's message
    // under the new row's id. The callback comes last and finds the whole selection in place.
    self->loadedSelection = rowId;
    if (self->selectionDidLoad) self->selectionDidLoad(read.row);
  });
}

Opt<quenvale::Message> AppModel::loadedMessage() {
  // Between a new selection and the end of its read, selectedMessage still holds the former row's
  // message; nothing is returned until the two ids agree.
  if (loadedSelection.get() != selectedMessageId.get()) return std::nullopt;
  return selectedMessage.get();
}

}  // namespace kestovar
