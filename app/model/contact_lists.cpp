// The contact lists of the contacts section: read off the main thread, applied only while the
// read is still the newest and no contact was edited locally during it.
#include <algorithm>

#include "app/model/app_model.hpp"
#include "app/model/off_main.hpp"
#include "app/model/sort_orders.hpp"

namespace kestovar {

namespace {

struct ContactLists {
  std::vector<quenvale::ContactCard> cards;
  std::vector<quenvale::ContactContainer> containers;
  std::optional<std::set<std::string>> members;
};

struct ReadContactLists {
  std::shared_ptr<quenvale::ContactBook> book;
  std::optional<std::string> containerId;
  ContactLists operator()() const {
    ContactLists lists;
    lists.cards = book->contacts();  // its failure fails the whole read
    std::stable_sort(lists.cards.begin(), lists.cards.end(), contactPrecedes);
    std::vector<quenvale::ContactContainer> all;
    try {
      all = book->containers();
    } catch (const std::exception&) {
    }
    for (auto& container : all) {
      try {
        if (container.isDefault || !book->contactIds(container.id).empty()) lists.containers.push_back(container);
      } catch (const std::exception&) {
        // a container whose members cannot be read is left out
      }
    }
    if (containerId) {
      try {
        lists.members = book->contactIds(*containerId);
      } catch (const std::exception&) {
      }
    }
    return lists;
  }
};

struct RequestAccess {
  std::shared_ptr<quenvale::ContactBook> book;
  bool operator()() const { return book->requestAccess(); }
};

}  // namespace

void AppModel::reloadContacts() {
  std::weak_ptr<AppModel> weak = weak_from_this();
  spawn([weak]() -> asio::awaitable<void> {
    if (auto model = weak.lock()) co_await model->reloadContactsNow();
  });
}

asio::awaitable<void> AppModel::reloadContactsNow() {
  auto keep = shared_from_this();
  if (!contactBook) co_return;
  const std::int64_t editsAtStart = contactEdits;
  // The system book may ask the user; that never happens on the main thread.
  std::function<bool()> ask = RequestAccess{contactBook};  // named: see offMain
  bool allowed = false;
  try {
    allowed = co_await offMain<bool>(std::move(ask));
  } catch (const std::exception&) {
  }
  contactsAllowed = allowed;
  if (!allowed) {
    contactList = {};
    co_return;
  }
  const std::int64_t generation = ++contactsReads;
  const Opt<std::string> containerAtStart = contactContainerId.peek();
  std::function<ContactLists()> read = ReadContactLists{contactBook, containerAtStart};  // named: see offMain
  std::optional<ContactLists> lists;
  std::optional<std::string> failure;
  try {
    lists = co_await offMain<ContactLists>(std::move(read));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (contactsReads != generation) co_return;
  if (contactEdits != editsAtStart) {
    // A contact changed while the book was read: the read may or may not hold the change.
    co_await reloadContactsNow();
    co_return;
  }
  if (!lists) {
    errorMessage = failure;
    co_return;
  }
  contactList = std::move(lists->cards);
  contactContainers = std::move(lists->containers);
  if (contactContainerId.peek() == containerAtStart && lists->members)
    contactIdsInContainer = std::move(lists->members);
}

}  // namespace kestovar
