/*
 * Keeps the state behind a stack of message cards and fills it in step by step from the store and
 * the content service. setMessages() starts a run, which takes the selected message first and, for
 * each one, reads the store, asks for a missing body or attachments, and reads again.
 * refreshLoaded() repeats the store reads for what is already loaded and drops messages that no
 * longer come back. Shared state is touched between the awaits, while the reads themselves go
 * through runOffMain with copied values. A generation number, raised by each new list of ids,
 * tells an older run to stop.
 */
#include "app/model/messages/conversation_stack.hpp"

#include <algorithm>
#include <cctype>

#include "app/model/app_model.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/model/off_main.hpp"
#include "core/support/localized.hpp"
#include "core/sync/localized_format.hpp"

namespace kestovar {

using quenvale::localized;
using quenvale::Message;

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char holds for non-ASCII bytes.
std::string lowerCased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::int64_t> idsOf(const std::vector<Message>& messages) {
  std::vector<std::int64_t> ids;
  for (const auto& message : messages)
    if (message.id) ids.push_back(*message.id);
  return ids;
}

// The mailboxes holding a message, in location order; none when the read failed.
std::optional<std::vector<std::int64_t>> mailboxIdsOf(const quenvale::AppDatabase& db, std::int64_t id) {
  try {
    std::vector<std::int64_t> boxes;
    for (const auto& location : db.locations(id)) boxes.push_back(location.mailboxId);
    return boxes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What one step of a run reads of a message.
struct StackRead {
  std::optional<Message> message;
  bool messageFailed = false;
  std::vector<quenvale::Attachment> attachments;
  /// None when a read failed.
  std::optional<bool> onlyInTrash;
  std::optional<std::vector<std::int64_t>> mailboxIds;
};

// Each read has its own try block, so a failed one leaves its field at the default and the others
// still count. onlyInTrash stays none both when its read fails and when the message has no movable
// location.
StackRead readMessage(const quenvale::AppDatabase& db, std::int64_t id, bool wantsTrash, bool wantsPlaces) {
  StackRead read;
  try {
    read.message = db.message(id);
  } catch (const std::exception&) {
    read.messageFailed = true;
  }
  try {
    read.attachments = db.attachments(id);
  } catch (const std::exception&) {
  }
  if (wantsTrash) {
    try {
      const auto movable = db.movableLocationIds(id);
      if (!movable.empty()) {
        const auto inTrash = db.locationIds(movable, quenvale::MailboxRole::trash);
        // With two movable locations and one of them in the Trash this gives false; with both
        // there it gives true.
        read.onlyInTrash = inTrash.size() == movable.size();
      }
    } catch (const std::exception&) {
    }
  }
  if (wantsPlaces) read.mailboxIds = mailboxIdsOf(db, id);
  return read;
}

}  // namespace

std::shared_ptr<ConversationStack> ConversationStack::make(std::shared_ptr<AppModel> model) {
  return std::shared_ptr<ConversationStack>(new ConversationStack(model));
}

void ConversationStack::setMessages(std::vector<Message> messages) {
  messages_ = std::move(messages);
  auto ids = idsOf(messages_);
  // The same ids in the same order bring new records but no new run, so work in progress goes on.
  // The runs_ test lets the very first call through even with an empty list, which would otherwise
  // equal the initial ids_.
  if (ids == ids_ && runs_ > 0) {
    notify();
    return;
  }
  ids_ = std::move(ids);
  // Raising the generation makes a run still in progress stop at its next check; the new run
  // carries this number.
  const std::uint64_t generation = ++generation_;
  pinned = true;
  ++runs_;
  auto model = model_.lock();
  if (!model) return;
  std::weak_ptr<ConversationStack> weak = weak_from_this();
  model->spawn([weak, generation]() -> asio::awaitable<void> { co_await run(weak, generation); });
  notify();
}

std::vector<Message> ConversationStack::visibleMessages(bool newestFirst) const {
  std::vector<Message> shown;
  for (const auto& message : messages_)
    if (!message.id || !removed.count(*message.id)) shown.push_back(message);
  // A stable sort keeps messages with equal dates in the owner's order, so their cards do not swap
  // places between calls.
  std::stable_sort(shown.begin(), shown.end(), [newestFirst](const Message& a, const Message& b) {
    return newestFirst ? a.date > b.date : a.date < b.date;
  });
  return shown;
}

const Message& ConversationStack::cardMessage(const Message& message) const {
  if (message.id) {
    if (auto found = loaded.find(*message.id); found != loaded.end()) return found->second;
  }
  return message;
}

// For cards 5, 7, 9 with 7 selected and removed, the index is 1 and the cards left are 5, 9, so 9
// is selected. Removing a selected 9 gives index 2, cut to 1, so 7 is selected. An id that is not
// shown or not selected gives the outer none.
std::optional<std::optional<std::int64_t>> ConversationStack::selectionAfterRemoval(
    const std::vector<std::int64_t>& visibleIds, std::int64_t removedId, std::optional<std::int64_t> selected) {
  const auto at = std::find(visibleIds.begin(), visibleIds.end(), removedId);
  if (at == visibleIds.end() || selected != removedId) return std::nullopt;
  const auto index = static_cast<std::size_t>(at - visibleIds.begin());
  std::vector<std::int64_t> left;
  for (auto id : visibleIds)
    if (id != removedId) left.push_back(id);
  if (left.empty()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(left[std::min(index, left.size() - 1)]);
}

// Cards 1, 2, 3 with 3 selected give 3, 1, 2. A selection that is none or not among the cards
// leaves the shown order as it is.
std::vector<std::int64_t> ConversationStack::workOrder(const std::vector<std::int64_t>& visibleIds,
                                                       std::optional<std::int64_t> selected) {
  std::vector<std::int64_t> order;
  for (auto id : visibleIds)
    if (id == selected) order.push_back(id);
  for (auto id : visibleIds)
    if (id != selected) order.push_back(id);
  return order;
}

// Sent is looked for across the whole list before drafts, so a message lying in both counts as
// sent whatever the location order. Only without either role does the first mailbox name the
// place.
std::optional<FoundIn> ConversationStack::foundInFrom(const std::vector<Place>& places, const std::string& account) {
  if (places.empty()) return std::nullopt;
  // Whole sentences with their values, so that a translation can order them as its language does.
  for (const auto& place : places)
    if (place.role == "sent")
      return FoundIn{quenvale::localizedFormat("Found in Sent \u2013 %1$s", {account}), "paperplane", false};
  for (const auto& place : places)
    if (place.role == "drafts")
      return FoundIn{quenvale::localizedFormat("Draft, not sent \u2013 %1$s", {account}), "doc.text", true};
  return FoundIn{quenvale::localizedFormat("Found in %1$s \u2013 %2$s", {places.front().name, account}), "folder",
                 false};
}

void ConversationStack::messageRemoved(std::int64_t id, bool newestFirst) {
  // The card order is taken before the id goes into removed, because the position of the leaving
  // card decides which neighbour is selected.
  std::vector<std::int64_t> before;
  for (const auto& message : visibleMessages(newestFirst))
    if (message.id) before.push_back(*message.id);
  removed.insert(id);
  if (auto next = selectionAfterRemoval(before, id, selectedId)) {
    // selectedId is set before the callback runs, so code called from select already finds the new
    // selection here.
    selectedId = *next;
    if (select) select(*next);
  }
  notify();
}

void ConversationStack::selectionChanged(std::optional<std::int64_t> previous) {
  // The first selection, coming from none, leaves the stack pinned.
  if (previous) pinned = false;
}

void ConversationStack::refreshLoaded(bool newestFirst) {
  auto model = model_.lock();
  if (!model || loaded.empty()) return;
  // Where the user's own messages lie is read again too: a draft sent meanwhile is found in Sent.
  struct Read {
    std::int64_t id;
    std::optional<Message> message;
    std::optional<std::vector<std::int64_t>> mailboxIds;
    bool own = false;
  };
  // Whether a message is the user's own is settled here, since ownMessage() reads the model and
  // messages_; the background read gets a finished copy of the answers.
  std::vector<Read> asked;
  for (const auto& [id, message] : loaded)
    asked.push_back({id, std::nullopt, std::nullopt, ownMessage(id).has_value()});
  auto db = model->db();
  std::weak_ptr<ConversationStack> weak = weak_from_this();
  model->spawn([weak, db, asked, newestFirst]() -> asio::awaitable<void> {
    std::function<std::vector<Read>()> read = [db, asked] {
      std::vector<Read> reads = asked;
      for (auto& one : reads) {
        try {
          one.message = db->message(one.id);
        } catch (const std::exception&) {
        }
        if (one.own && one.message) one.mailboxIds = mailboxIdsOf(*db, one.id);
      }
      return reads;
    };
    std::shared_ptr<AppModel> model;
    if (auto self = weak.lock()) model = self->model_.lock();
    if (!model) co_return;
    const auto reads = co_await runOffMain<std::vector<Read>>(model->environment().background, std::move(read));
    // The stack is locked again after the wait because its owner may have dropped it meanwhile.
    auto self = weak.lock();
    if (!self) co_return;
    bool changed = false;
    for (const auto& one : reads) {
      if (!one.message) {
        self->loaded.erase(one.id);
        self->messageRemoved(one.id, newestFirst);
        continue;
      }
      auto& held = self->loaded[one.id];
      if (!(held == *one.message)) {
        held = *one.message;
        changed = true;
      }
      // placeFound() stands on the left of the || so that it runs even when changed is already
      // true; the other way round, the label update would be skipped.
      if (one.own && one.mailboxIds) changed = self->placeFound(one.id, *one.mailboxIds) || changed;
    }
    if (changed) self->notify();
  });
}

// The sender is lowered before the lookup, so ownAddresses() must hold lower-case addresses for a
// match.
std::optional<std::int64_t> ConversationStack::ownMessage(std::int64_t id) const {
  auto model = model_.lock();
  if (!model) return std::nullopt;
  for (const auto& message : messages_)
    if (message.id == id && model->ownAddresses().count(lowerCased(message.fromAddress))) return message.accountId;
  return std::nullopt;
}

// Returns false when the label stays the same, including none before and none now, so a refresh
// does not redraw without reason. Mailboxes the model does not know are left out of the places.
bool ConversationStack::placeFound(std::int64_t id, const std::vector<std::int64_t>& mailboxIds) {
  auto model = model_.lock();
  const auto accountId = ownMessage(id);
  if (!model || !accountId) return false;
  std::vector<Place> places;
  for (auto mailboxId : mailboxIds) {
    if (auto box = model->mailbox(mailboxId)) {
      Place place;
      if (box->role) place.role = std::string(quenvale::rawValue(*box->role));
      place.name = box->name;
      places.push_back(std::move(place));
    }
  }
  std::string account;
  for (const auto& a : model->accounts.peek()) {
    if (a.id == *accountId) {
      account = a.email;
      break;
    }
  }
  const auto label = foundInFrom(places, account);
  const auto held = foundIn.find(id);
  if (label && held != foundIn.end() && held->second == *label) return false;
  if (!label && held == foundIn.end()) return false;
  if (label)
    foundIn[id] = *label;
  else
    foundIn.erase(id);
  return true;
}

// The coroutine uses this after its await, so the caller must hold a shared pointer to the stack
// until it ends, as run() does.
asio::awaitable<void> ConversationStack::readOne(std::int64_t id) {
  auto model = model_.lock();
  if (!model) co_return;
  const bool wantsTrash = !shownOutsideTrash.count(id);
  const bool own = ownMessage(id).has_value();
  auto db = model->db();
  std::function<StackRead()> body = [db, id, wantsTrash, own] { return readMessage(*db, id, wantsTrash, own); };
  auto background = model->environment().background;
  // The model is released during the read, so a slow store does not keep it alive, and is locked
  // again afterwards.
  model.reset();
  const StackRead read = co_await runOffMain<StackRead>(background, std::move(body));
  model = model_.lock();
  if (!model) co_return;
  // A false or an unknown answer both count as outside the Trash; once the id is in the set, later
  // reads skip the Trash check.
  if (wantsTrash && read.onlyInTrash != true) shownOutsideTrash.insert(id);
  if (read.message) loaded[id] = *read.message;
  attachments[id] = read.attachments;
  if (own && read.mailboxIds) placeFound(id, *read.mailboxIds);
}

// Takes a weak pointer so that a run does not keep the stack alive while it waits for the content
// service. The order is fixed at the start: a selection made later does not reorder it. A run
// replaced during readOne() still stores what it read, which is keyed by message id, and then
// stops.
asio::awaitable<void> ConversationStack::run(std::weak_ptr<ConversationStack> weak, std::uint64_t generation) {
  std::vector<std::int64_t> order;
  std::shared_ptr<MessageContentService> content;
  {
    auto self = weak.lock();
    if (!self) co_return;
    std::vector<std::int64_t> visible;
    for (const auto& message : self->visibleMessages(self->newestFirst))
      if (message.id) visible.push_back(*message.id);
    order = workOrder(visible, self->selectedId);
    if (auto model = self->model_.lock(); model && model->mailActions) content = model->mailActions->content();
  }
  auto current = [&]() -> std::shared_ptr<ConversationStack> {
    auto self = weak.lock();
    return self && self->generation_ == generation ? self : nullptr;
  };
  for (auto id : order) {
    {
      auto self = current();
      if (!self) co_return;
      co_await self->readOne(id);
    }
    auto self = current();
    if (!self) co_return;
    self->notify();
    auto found = self->loaded.find(id);
    // Without a record from the store nothing tells whether a body or files are needed, so no
    // request is made for this message.
    if (found == self->loaded.end()) continue;
    // Both flags are copied out because found points into the stack's map and may not be used once
    // self is released.
    const bool needsBody = !found->second.isBodyLoaded;
    const bool needsFiles = found->second.hasAttachments;
    self.reset();
    if (needsBody && content) {
      try {
        co_await content->loadBody(id);
      } catch (const std::exception&) {
        // What the store holds is shown; the card keeps its loading line.
      }
      auto again = current();
      if (!again) co_return;
      // The body was asked of the service, not handed back here, so the store is read again to
      // bring it into loaded; the generation is then checked once more before the cards are told.
      co_await again->readOne(id);
      again = current();
      if (!again) co_return;
      again->notify();
    }
    if (needsFiles && content) {
      try {
        co_await content->ensureAttachments(id);
      } catch (const std::exception&) {
      }
      auto again = current();
      if (!again) co_return;
      co_await again->readOne(id);
      again = current();
      if (!again) co_return;
      again->notify();
    }
  }
}

}  // namespace kestovar
