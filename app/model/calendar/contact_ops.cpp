// Contacts in the application model: the background read of the book, creating and updating
// contacts with the list kept in step, lookups by address and adding a sender in one step.
#include "app/model/calendar/contact_ops.hpp"

#include <algorithm>
#include <cctype>

#include "app/model/app_model.hpp"
#include "app/model/lists/sort_orders.hpp"
#include "app/model/off_main.hpp"
#include "core/contacts/contact_access.hpp"

namespace kestovar {

using quenvale::ContactCard;

namespace {

std::string foldedCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string firstUpper(std::string word) {
  if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

// Only the space character separates words, and runs of spaces give no empty ones: " Anna  de Wit"
// yields "Anna", "de" and "Wit". Empty text yields an empty list.
std::vector<std::string> nameWords(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t space = text.find(' ', at);
    if (space == std::string::npos) space = text.size();
    if (space > at) out.push_back(text.substr(at, space - at));
    at = space + 1;
  }
  return out;
}

}  // namespace

// The model must not be null, as the constructor takes the registrar from it. A null book is
// accepted; the operations then end early.
std::shared_ptr<ContactOps> ContactOps::make(std::shared_ptr<AppModel> model,
                                             std::shared_ptr<quenvale::ContactBook> book) {
  auto ops = std::shared_ptr<ContactOps>(new ContactOps(std::move(model), std::move(book)));
  // The hook is stored in a member of this very object, so a strong pointer captured in it would
  // keep the object alive for ever.
  std::weak_ptr<ContactOps> weak = ops;
  ops->contactContainerId.setAfter([weak](const std::optional<std::string>&) {
    if (auto held = weak.lock()) held->loadContactsInContainer();
  });
  return ops;
}

ContactOps::ContactOps(std::shared_ptr<AppModel> model, std::shared_ptr<quenvale::ContactBook> book)
    : contactList(model->registrar()),
      contactContainers(model->registrar()),
      contactContainerId(model->registrar()),
      contactIdsInContainer(model->registrar()),
      contactsAllowed(model->registrar()),
      model_(model),
      book_(std::move(book)) {}

// Runs the body on the model's background executor and brings its result back to the waiting
// coroutine. With no model or no such executor the body runs at once in the caller's thread, so it
// must be correct in either place.
template <class T>
asio::awaitable<T> ContactOps::offMain(std::function<T()> body) {
  auto model = model_.lock();
  if (!model || !model->environment().background) co_return body();
  asio::any_io_executor executor = model->environment().background;
  detail::OffMainRead<T> task{std::move(body)};
  co_return co_await asio::co_spawn(executor, std::move(task), asio::use_awaitable);
}

// Stable, so cards that compare equal keep their order, and a newly created card goes after its
// equals.
void ContactOps::sortByName(std::vector<ContactCard>& cards) {
  std::stable_sort(cards.begin(), cards.end(), contactPrecedes);
}

// Failures weigh differently here: an exception while reading the cards goes to the caller, one
// while listing the containers yields an empty container list, and one while reading a container's
// members hides just that container.
ContactOps::BookRead ContactOps::readContactBook(const quenvale::ContactBook& book,
                                                 const std::optional<std::string>& containerId) {
  BookRead read;
  read.cards = book.contacts();
  sortByName(read.cards);
  std::vector<quenvale::ContactContainer> containers;
  try {
    containers = book.containers();
  } catch (const std::exception&) {
  }
  for (auto& container : containers) {
    bool worthShowing = container.isDefault;
    if (!worthShowing) {
      try {
        worthShowing = !book.contactIds(container.id).empty();
      } catch (const std::exception&) {
      }
    }
    if (worthShowing) read.containers.push_back(std::move(container));
  }
  if (containerId) {
    // Unset differs from an empty set: reloadContacts publishes an empty set as a container
    // without members, but leaves the earlier value alone when this is unset.
    try {
      read.idsInContainer = book.contactIds(*containerId);
    } catch (const std::exception&) {
    }
  }
  return read;
}

asio::awaitable<void> ContactOps::reloadContacts() {
  auto self = shared_from_this();
  auto book = book_;
  if (!book) co_return;
  // Asking may wait for a prompt or the system's store: never on the main thread.
  auto model = model_.lock();
  if (!model) co_return;
  const asio::any_io_executor background = model->environment().background;
  // Let go before the wait, so that an unanswered prompt does not keep the model alive; the check
  // after it notices when the model has gone.
  model.reset();
  bool allowed = false;
  if (background) {
    allowed = co_await quenvale::requestAccessAsync(book, background);
  } else {
    allowed = book->requestAccess();  // a model without a background pool (some tests) asks in place
  }
  if (!model_.lock()) co_return;
  contactsAllowed = allowed;
  if (!allowed) {
    contactList = {};
    co_return;
  }
  for (;;) {
    // Two counters decide whether a finished read may be used. If this read takes number 4 and
    // another reload starts meanwhile with 5, this one ends without publishing. If instead an edit
    // moves contactEdits from 2 to 3, the loop reads again under a new number.
    const std::int64_t generation = ++contactsReads;
    const std::int64_t edits = contactEdits;
    const std::optional<std::string> containerId = contactContainerId.peek();
    struct Outcome {
      std::optional<BookRead> read;
      std::string failure;
    };
    // Captures copies and not the object, because it may run on another thread. The error is
    // carried back as text, so a superseded read is dropped before its failure can be shown.
    std::function<Outcome()> read = [book, containerId] {
      Outcome outcome;
      try {
        outcome.read = readContactBook(*book, containerId);
      } catch (const std::exception& error) {
        outcome.failure = error.what();
      }
      return outcome;
    };
    Outcome outcome = co_await offMain(std::move(read));
    auto model = model_.lock();
    // Must come before the test for edits: a superseded read that went round again would take a
    // fresh number and push out the newer reload.
    if (!model || generation != contactsReads) co_return;
    // An edit made while the book was read may be missing from this result: read again.
    if (edits != contactEdits) continue;
    if (!outcome.read) {
      model->errorMessage = outcome.failure;
      co_return;
    }
    contactList = std::move(outcome.read->cards);
    contactContainers = std::move(outcome.read->containers);
    // Members read for a container the user has since left are not the chosen container's.
    if (contactContainerId.peek() == containerId && outcome.read->idsInContainer)
      contactIdsInContainer = std::move(outcome.read->idsInContainer);
    co_return;
  }
}

// Runs in the caller's thread, from the hook set in make. The result is assigned even with no
// choice, no book or a failed read, so the members of the previous container do not linger.
void ContactOps::loadContactsInContainer() {
  std::optional<std::set<std::string>> ids;
  if (const auto& id = contactContainerId.peek(); id && book_) {
    try {
      ids = book_->contactIds(*id);
    } catch (const std::exception&) {
    }
  }
  contactIdsInContainer = std::move(ids);
}

// Writes in the caller's thread. The list receives the card the book returns, not the one passed
// in, because keepCreated needs the stored id.
std::optional<ContactCard> ContactOps::createContact(const ContactCard& card) {
  auto model = model_.lock();
  if (!model || !book_) return std::nullopt;
  ContactCard created;
  try {
    created = book_->create(card, contactContainerId.peek());
  } catch (const std::exception& error) {
    model->errorMessage = std::string(error.what());
    return std::nullopt;
  }
  keepCreated(created);
  return created;
}

// Shared by createContact and saveNewContact once the book has stored the card. The counter must
// rise, or a reload already reading could replace the list with one that lacks the card.
void ContactOps::keepCreated(const ContactCard& created) {
  ++contactEdits;
  if (contactContainerId.peek() && contactIdsInContainer.peek()) {
    contactIdsInContainer.modify([&](std::optional<std::set<std::string>>& ids) { ids->insert(created.id); });
  }
  contactList.modify([&](std::vector<ContactCard>& cards) {
    cards.push_back(created);
    sortByName(cards);
  });
}

std::optional<ContactCard> ContactOps::updateContact(const std::string& id, const quenvale::ContactChange& change) {
  auto model = model_.lock();
  if (!model || !book_) return std::nullopt;
  ContactCard updated;
  try {
    updated = book_->update(id, change);
  } catch (const std::exception& error) {
    model->errorMessage = std::string(error.what());
    return std::nullopt;
  }
  keepUpdated(id, updated);
  return updated;
}

// The position is found in the read-only view and then used in modify, which gives the writable
// list. An id that isn't in the list changes no card but still counts as an edit.
void ContactOps::keepUpdated(const std::string& id, const ContactCard& updated) {
  ++contactEdits;
  const auto& cards = contactList.peek();
  auto found = std::find_if(cards.begin(), cards.end(), [&](const ContactCard& c) { return c.id == id; });
  if (found != cards.end()) {
    const auto index = static_cast<std::size_t>(found - cards.begin());
    contactList.modify([&](std::vector<ContactCard>& list) { list[index] = updated; });
  }
}

asio::awaitable<ContactOps::Saved> ContactOps::saveNewContact(ContactCard card) {
  auto self = shared_from_this();
  auto book = book_;
  if (!book) co_return Saved{std::nullopt, quenvale::ContactBookError::noAccess().what()};
  const std::optional<std::string> containerId = contactContainerId.peek();
  // The system book writes over the desktop's bus: off the main thread.
  std::function<Saved()> write = [book, card = std::move(card), containerId] {
    try {
      return Saved{book->create(card, containerId), {}};
    } catch (const std::exception& error) {
      return Saved{std::nullopt, error.what()};
    }
  };
  Saved saved = co_await offMain(std::move(write));
  if (saved.card && model_.lock()) keepCreated(*saved.card);
  co_return saved;
}

asio::awaitable<ContactOps::Saved> ContactOps::saveContactChange(std::string id, quenvale::ContactChange change) {
  auto self = shared_from_this();
  auto book = book_;
  if (!book) co_return Saved{std::nullopt, quenvale::ContactBookError::noAccess().what()};
  // The id is copied rather than moved, because keepUpdated needs it after the write.
  std::function<Saved()> write = [book, id, change = std::move(change)] {
    try {
      return Saved{book->update(id, change), {}};
    } catch (const std::exception& error) {
      return Saved{std::nullopt, error.what()};
    }
  };
  Saved saved = co_await offMain(std::move(write));
  if (saved.card && model_.lock()) keepUpdated(id, *saved.card);
  co_return saved;
}

std::optional<ContactCard> ContactOps::contact(const std::string& address) const {
  const std::string wanted = foldedCase(address);
  for (const auto& card : contactList.peek()) {
    for (const auto& email : card.emails) {
      if (foldedCase(email.value) == wanted) return card;
    }
  }
  return std::nullopt;
}

asio::awaitable<void> ContactOps::addSenderToContacts(std::optional<std::string> name, std::string address) {
  auto self = shared_from_this();
  // The search for a known address below needs the cards, and contactsAllowed gets its value from
  // a reload.
  if (contactList.peek().empty()) co_await reloadContacts();
  auto model = model_.lock();
  if (!model) co_return;
  // Covers both a refusal and a value still unset.
  if (contactsAllowed.peek() != true) {
    model->notice = Notice::make(Notice::Kind::warning, "Pelwyn can't see your contacts",
                                 "The system address book (Evolution Data Server) doesn't answer.");
    co_return;
  }
  if (auto known = contact(address)) {
    model->notice = Notice::make(Notice::Kind::info, address + " is already in Contacts",
                                 "It's on " + known->displayName() + "'s card.");
    co_return;
  }
  ContactCard card;
  // The first word becomes the given name and the rest the family name: "Anna de Wit" gives "Anna"
  // and "de Wit". Without a name both stay empty.
  const auto parts = nameWords(name.value_or(""));
  if (!parts.empty()) card.givenName = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) card.familyName += (i > 1 ? " " : "") + parts[i];
  card.emails.push_back({std::string("work"), address});
  auto created = createContact(card);
  if (!created) co_return;
  Notice added = Notice::make(Notice::Kind::success, "Added " + created->displayName() + " to Contacts");
  // The banner is held by the model and may outlive this object, so the action carries a weak
  // pointer and its own copy of the card.
  std::weak_ptr<ContactOps> weak = self;
  added.actionTitle = "Show";
  added.action = [weak, shown = *created] {
    if (auto ops = weak.lock()) ops->showContact(shown);
  };
  model->notice = std::move(added);
}

void ContactOps::showContact(const ContactCard& card) {
  auto model = model_.lock();
  if (!model) return;
  model->requestContacts = true;
  model->selectedContactId = card.id;
}

// Rebuilding the family name from its words also reduces runs of spaces to one: "van  dijk"
// becomes "van Dijk". The given name is not split, so just its first letter changes.
ContactCard ContactOps::tidyContactName(ContactCard card) {
  card.givenName = firstUpper(card.givenName);
  std::string family;
  for (const auto& word : nameWords(card.familyName)) {
    if (!family.empty()) family += " ";
    family += word == "van" ? word : firstUpper(word);
  }
  card.familyName = family;
  return card;
}

}  // namespace kestovar
