/*
 * Builds the contact errors with their localized text and checks a card before it is saved. Each
 * factory pairs a kind with the detail a caller can read back, and validateCard throws the two
 * that concern a card's content.
 */
#include "core/contacts/contact_book.hpp"

#include <algorithm>

#include "core/rules/rule_text.hpp"
#include "core/support/localized.hpp"

namespace quenvale {

ContactBookError ContactBookError::notFound(const std::string& id) {
  return ContactBookError(Kind::notFound, id, localized("There is no contact with id ") + id + ".");
}

ContactBookError ContactBookError::invalidEmail(const std::string& address) {
  return ContactBookError(Kind::invalidEmail, address,
                          "\u201c" + address + localized("\u201d is not an email address."));
}

ContactBookError ContactBookError::noAccess() {
  return ContactBookError(
      Kind::noAccess, {},
      localized("Pelwyn has no access to your contacts: the system address book (Evolution Data Server) doesn't "
                "answer."));
}

ContactBookError ContactBookError::emptyName() {
  return ContactBookError(Kind::emptyName, {}, localized("A contact needs a name, a company or an email address."));
}

void validateCard(const ContactCard& card) {
  const std::string names = card.givenName + card.familyName + card.organization;
  // One name that is not blank is enough, or one email entry. An entry with an empty value passes
  // here but fails in the loop below, as it has no "@".
  if (ruletext::trimSpacesTabs(names).empty() && card.emails.empty()) throw ContactBookError::emptyName();
  for (const auto& email : card.emails)
    if (email.value.find('@') == std::string::npos || email.value.find(' ') != std::string::npos)
      throw ContactBookError::invalidEmail(email.value);
}

}  // namespace quenvale
