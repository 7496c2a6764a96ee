// The contact operations of the mail service: a filtered page of cards, one card, the people
// seen in mail with the contact that holds their address, and creating, changing and deleting
// a card. Every call reads the contact book afresh; nothing is cached between calls.

#include <algorithm>

#include "api/service/mail_service.hpp"
#include "core/contacts/contact_book.hpp"
#include "core/contacts/correspondent_links.hpp"
#include "core/store/app_database.hpp"

namespace mailapi {

using quenvale::ContactBook;
using quenvale::ContactBookError;
using quenvale::ContactCard;

namespace {

/// The book, once it said it may be used; asked on every call.
ContactBook& contactBook(const std::shared_ptr<ContactBook>& book) {
  if (!book || !book->requestAccess()) throw ContactBookError::noAccess();
  return *book;
}

}  // namespace

ContactPage MailService::contacts(const std::optional<std::string>& query, bool lowercaseNamesOnly, std::int64_t offset,
                                  std::int64_t limit) const {
  auto& book = contactBook(contactBook_);
  ContactPage page;
  page.offset = offset;
  const auto skip = std::max<std::int64_t>(offset, 0);
  const auto take = std::max<std::int64_t>(limit, 0);
  for (auto& card : book.contacts()) {
    if (query && !card.matches(*query)) continue;
    if (lowercaseNamesOnly && !card.hasLowercaseName()) continue;
    // Only the page is kept; the rest is counted.
    if (page.total >= skip && page.total - skip < take) page.contacts.push_back(std::move(card));
    ++page.total;
  }
  return page;
}

ContactCard MailService::contact(const std::string& id) const {
  auto& book = contactBook(contactBook_);
  auto card = book.contact(id);
  if (!card) throw ContactBookError::notFound(id);
  return std::move(*card);
}

std::vector<quenvale::Correspondent> MailService::correspondents(const std::optional<std::string>& query,
                                                                 bool unmatchedOnly, bool includeAutomated,
                                                                 std::int64_t limit) const {
  auto& book = contactBook(contactBook_);
  const auto cards = book.contacts();
  const quenvale::ContactAddressIndex index(cards);
  std::vector<quenvale::Correspondent> out;
  for (auto& person : quenvale::matched(db_->correspondents(query, correspondentReadLimit), index)) {
    if (static_cast<std::int64_t>(out.size()) >= limit) break;
    if (!includeAutomated && person.isAutomated()) continue;
    if (unmatchedOnly && person.contactId) continue;
    out.push_back(std::move(person));
  }
  return out;
}

ContactCard MailService::createContact(const ContactCard& card) const { return contactBook(contactBook_).create(card); }

ContactCard MailService::updateContact(const std::string& id, const quenvale::ContactChange& change) const {
  if (change.isEmpty()) throw ServiceError::invalid("Nothing to change.");
  return contactBook(contactBook_).update(id, change);
}

void MailService::deleteContact(const std::string& id) const { contactBook(contactBook_).remove(id); }

}  // namespace mailapi
