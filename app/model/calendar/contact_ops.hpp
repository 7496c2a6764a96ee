#pragma once
// The contacts as the application model keeps them: the cards, the containers worth showing and
// the chosen container's members, read from the contact book away from the main thread; creating
// and updating a contact with the list kept in step; finding a contact by address; adding the
// sender of a message to the contacts in one step.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/observation.hpp"
#include "core/contacts/contact_book.hpp"

namespace kestovar {

class AppModel;

class ContactOps : public std::enable_shared_from_this<ContactOps> {
 public:
  static std::shared_ptr<ContactOps> make(std::shared_ptr<AppModel> model, std::shared_ptr<quenvale::ContactBook> book);

  /// All contacts, sorted by display name (numbers by value, letter case aside).
  Observed<std::vector<quenvale::ContactCard>> contactList;
  Observed<std::vector<quenvale::ContactContainer>> contactContainers;
  /// The container chosen in the contacts window; none for all contacts. Choosing one reads its
  /// members at once.
  Observed<std::optional<std::string>> contactContainerId;
  Observed<std::optional<std::set<std::string>>> contactIdsInContainer;
  /// Whether the book grants access; none until it was first asked.
  Observed<std::optional<bool>> contactsAllowed;
  /// Creations and updates so far: a reload that overlapped one reads again.
  std::int64_t contactEdits = 0;
  std::int64_t contactsReads = 0;

  struct BookRead {
    std::vector<quenvale::ContactCard> cards;
    std::vector<quenvale::ContactContainer> containers;
    std::optional<std::set<std::string>> idsInContainer;
  };
  /// Reads the book in the caller's thread; throws when the cards cannot be read. Containers are
  /// kept when they are the default one or hold at least one contact.
  static BookRead readContactBook(const quenvale::ContactBook& book, const std::optional<std::string>& containerId);
  static void sortByName(std::vector<quenvale::ContactCard>& cards);
  /// Asks for access and reads the book away from the main thread; a newer reload wins.
  asio::awaitable<void> reloadContacts();
  void loadContactsInContainer();
  std::optional<quenvale::ContactCard> createContact(const quenvale::ContactCard& card);
  std::optional<quenvale::ContactCard> updateContact(const std::string& id, const quenvale::ContactChange& change);

  /// What a save from the contacts window came to: the contact as stored, or the book's refusal
  /// in words. The caller shows the refusal beside what was typed.
  struct Saved {
    std::optional<quenvale::ContactCard> card;
    std::string failure;
  };
  /// Stores a new contact in the chosen container, writing the book away from the main thread;
  /// the list follows as with createContact. Never throws; sets no error message.
  asio::awaitable<Saved> saveNewContact(quenvale::ContactCard card);
  /// Applies a change to a contact the same way, as updateContact does.
  asio::awaitable<Saved> saveContactChange(std::string id, quenvale::ContactChange change);
  /// The first card holding the address, letter case aside.
  std::optional<quenvale::ContactCard> contact(const std::string& address) const;
  /// Adds a card for the sender, or says why not, in a banner.
  asio::awaitable<void> addSenderToContacts(std::optional<std::string> name, std::string address);
  void showContact(const quenvale::ContactCard& card);
  /// Names of demo contacts with their first letters upper-cased ("van" kept as it is).
  static quenvale::ContactCard tidyContactName(quenvale::ContactCard card);

 private:
  ContactOps(std::shared_ptr<AppModel> model, std::shared_ptr<quenvale::ContactBook> book);
  template <class T>
  asio::awaitable<T> offMain(std::function<T()> body);
  void keepCreated(const quenvale::ContactCard& created);
  void keepUpdated(const std::string& id, const quenvale::ContactCard& updated);

  std::weak_ptr<AppModel> model_;
  std::shared_ptr<quenvale::ContactBook> book_;
};

}  // namespace kestovar
