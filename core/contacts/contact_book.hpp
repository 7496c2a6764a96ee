#pragma once
// The contact book interface: the one object through which the application lists, reads,
// creates, changes and deletes contacts, and its errors. Implementations: MemoryContactBook
// (memory_contact_book.hpp) and SystemContactBook (system_contact_book.hpp). Every operation runs
// synchronously on the caller's thread; implementations are safe for concurrent callers. Asking
// for access may wait long (a permission prompt, a round trip to the system's store): callers on
// a thread that must not wait use requestAccessAsync (contact_access.hpp).

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/contacts/contact_card.hpp"

namespace quenvale {

/// A place that holds contacts (an address book of the system store).
struct ContactContainer {
  std::string id;
  std::string name;
  /// A symbol name: "laptopcomputer", "building.2", "icloud", "person.2" or "g.circle".
  std::string icon;
  bool isDefault = false;
  bool operator==(const ContactContainer&) const = default;
};

/// The failures of this area; what() is the user-facing text.
class ContactBookError : public std::runtime_error {
 public:
  enum class Kind { notFound, invalidEmail, noAccess, emptyName };

  /// "There is no contact with id <id>."
  static ContactBookError notFound(const std::string& id);
  /// "“<address>” is not an email address."
  static ContactBookError invalidEmail(const std::string& address);
  static ContactBookError noAccess();
  static ContactBookError emptyName();

  Kind kind() const { return kind_; }
  /// The contact id of notFound, the address of invalidEmail; empty otherwise.
  const std::string& detail() const { return detail_; }
  bool operator==(const ContactBookError& other) const { return kind_ == other.kind_ && detail_ == other.detail_; }

 private:
  ContactBookError(Kind kind, std::string detail, const std::string& description)
      : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

/// The check both books run before every save: a name (given, family or organisation) or an
/// e-mail is needed, and every e-mail must hold "@" and no space. Throws ContactBookError.
void validateCard(const ContactCard& card);

class ContactBook {
 public:
  virtual ~ContactBook() = default;

  /// Whether the book may be used now (read afresh on every call).
  virtual bool isAuthorized() const = 0;
  /// Asks for access and waits for the answer, holding the calling thread; a failed request is
  /// false, never an error. Its asynchronous form is requestAccessAsync (contact_access.hpp).
  virtual bool requestAccess() = 0;
  /// Every contact. Throws noAccess or the store's own error.
  virtual std::vector<ContactCard> contacts() const = 0;
  /// The contact with this id, or nothing. Throws noAccess.
  virtual std::optional<ContactCard> contact(const std::string& id) const = 0;
  /// Saves a new contact (the card's id is ignored) and returns it with its new id.
  virtual ContactCard create(const ContactCard& card) = 0;
  /// Applies the change to the stored contact and returns the contact as saved.
  virtual ContactCard update(const std::string& id, const ContactChange& change) = 0;
  /// The book's containers; none by default.
  virtual std::vector<ContactContainer> containers() const { return {}; }
  /// The ids of the contacts in a container; none by default.
  virtual std::set<std::string> contactIds(const std::string& /*containerId*/) const { return {}; }
  /// Saves a new contact into the container (the default one when absent); by default the
  /// container is ignored.
  virtual ContactCard create(const ContactCard& card, const std::optional<std::string>& /*containerId*/) {
    return create(card);
  }
  /// Deletes the contact; by default there is nothing to delete.
  virtual void remove(const std::string& id) { throw ContactBookError::notFound(id); }
};

}  // namespace quenvale
