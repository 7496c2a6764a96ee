#pragma once
// The contact book over the desktop's contact store: the address books of Evolution Data Server
// (the same books GNOME Contacts and Evolution show), through libebook.
//
// Access: the book may be used when the address-book service and the source registry answer on
// the session bus (asked afresh on every call; asking starts them when the bus can). Without
// access the reads and writes fail with ContactBookError::noAccess and the container listings
// answer empty.
//
// Ids: an address book is a container, its id the source's UID; a contact's id is the source UID
// and the contact's UID joined by "/" (a source UID names a file, so it never holds "/").
//
// Only names, nickname, organisation, job title, e-mails and telephone numbers are read or
// written; every other property of a contact (photos, postal addresses, notes...) stays as the
// store has it. What is read is bounded by `Limits`: longer texts are cut and further entries
// left out of the card, and a write leaves what the card could not show as the store has it.

#include <memory>

#include "core/contacts/contact_book.hpp"

namespace quenvale {

/// A failure of the contact store itself, with the store's own description.
class ContactStoreError : public std::runtime_error {
 public:
  ContactStoreError(std::string domain, int code, const std::string& message)
      : std::runtime_error(message), domain_(std::move(domain)), code_(code) {}
  /// The GLib error domain of the failure ("e-book-client-error-quark", "g-dbus-error-quark"...).
  const std::string& domain() const { return domain_; }
  int code() const { return code_; }

 private:
  std::string domain_;
  int code_;
};

class SystemContactBook final : public ContactBook {
 public:
  struct Limits {
    /// Bytes kept of each name, nickname, organisation and job title (cut at a character).
    std::size_t textBytes = 1024;
    /// E-mail entries, and telephone entries, kept of one contact.
    std::size_t entries = 50;
    /// Bytes kept of one e-mail address or telephone number.
    std::size_t entryBytes = 320;
  };

  /// The one book of the process, made on first use.
  static SystemContactBook& shared();

  SystemContactBook();
  explicit SystemContactBook(Limits limits);
  ~SystemContactBook() override;
  SystemContactBook(const SystemContactBook&) = delete;
  SystemContactBook& operator=(const SystemContactBook&) = delete;

  bool isAuthorized() const override;
  /// There is no permission prompt: asking is trying to reach (and so start) the services.
  bool requestAccess() override;
  std::vector<ContactCard> contacts() const override;
  std::optional<ContactCard> contact(const std::string& id) const override;
  ContactCard create(const ContactCard& card) override;
  ContactCard create(const ContactCard& card, const std::optional<std::string>& containerId) override;
  ContactCard update(const std::string& id, const ContactChange& change) override;
  std::vector<ContactContainer> containers() const override;
  std::set<std::string> contactIds(const std::string& containerId) const override;
  void remove(const std::string& id) override;

  /// The label the store keeps for a card label ("mobile" and "cell" become CELL, "home" HOME...;
  /// a label of the user's own stays, in lower case).
  static std::string storeLabel(const std::string& label);

 private:
  struct Session;
  Limits limits_;
  std::unique_ptr<Session> session_;
};

}  // namespace quenvale
