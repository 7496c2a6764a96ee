#pragma once
// What the contacts window decides without a display: the contacts its list shows for a
// container and a search, the list's title, a row's second line, the card's subtitle and the
// change an edit makes, the editor's checks for new addresses and numbers, and the avatar's
// choice between initials and a person symbol.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/contacts/contact_book.hpp"
#include "core/contacts/contact_card.hpp"

namespace kestovar {

/// The searchable text of every card of a list, folded once so that a search of thousands of
/// contacts reads no card again per keystroke. Gives the same answers as `ContactCard::matches`.
class ContactSearch {
 public:
  ContactSearch() = default;
  explicit ContactSearch(const std::vector<quenvale::ContactCard>& cards);
  std::size_t size() const { return folded_.size(); }
  /// Whether card `index` of the list matches the query (trimmed; empty matches).
  bool matches(std::size_t index, std::string_view query) const;
  /// The positions of the cards that pass both the container (when given) and the query, in list
  /// order.
  std::vector<std::size_t> visible(const std::vector<quenvale::ContactCard>& cards,
                                   const std::optional<std::set<std::string>>& idsInContainer,
                                   std::string_view query) const;
  /// Of the positions `within` (in list order), those whose card matches the query.
  std::vector<std::size_t> matching(const std::vector<std::size_t>& within, std::string_view query) const;
  /// Whether every card that matches `query` matches `wider` too (a query typed on from
  /// `wider`), so that the cards found for `wider` can be searched for `query` alone.
  static bool narrows(std::string_view wider, std::string_view query);

 private:
  struct PreparedQuery;
  static PreparedQuery prepare(std::string_view query);
  bool matches(std::size_t index, const PreparedQuery& query) const;
  std::vector<std::string> folded_;
  std::vector<std::vector<std::string>> phoneDigits_;
};

/// "All Contacts", or the chosen container's name.
std::string contactListTitle(const std::optional<std::string>& containerId,
                             const std::vector<quenvale::ContactContainer>& containers);
/// The search field's placeholder: "Search All Contacts (12)".
std::string contactSearchPlaceholder(const std::string& title, std::size_t count);
/// The row's second line: the organisation, else the first e-mail address, else none.
std::optional<std::string> contactRowSubtitle(const quenvale::ContactCard& card);
/// The card's subtitle: job title and organisation joined by " · ", the empty ones left out.
std::string contactCardSubtitle(const quenvale::ContactCard& card);
/// A label as the card shows it: each word capitalised ("home" is "Home").
std::string capitalisedLabel(std::string_view label);

/// The change from the card as stored to the edited card: the names that differ, e-mail entries
/// added, relabelled or removed (keyed by the address in lower case) and phone entries likewise
/// (keyed by their digits).
quenvale::ContactChange makeContactChange(const quenvale::ContactCard& old, const quenvale::ContactCard& edited);

// MARK: Editor

/// The label choices: "home", "work", "icloud", "other"; "mobile", "iphone", "home", "work",
/// "main", "other".
const std::vector<std::string>& emailLabelChoices();
const std::vector<std::string>& phoneLabelChoices();
/// How a label reads in the menu ("icloud" as "iCloud", "iphone" as "iPhone").
std::string labelTitle(const std::string& label);

/// The editor's confirm button: a name or company that is not blank, an e-mail entry, or an
/// at sign in the new-address field.
bool contactCanSave(const quenvale::ContactCard& card, const std::string& newEmail);
/// Takes the new address into the card when it holds "@" and is not listed yet (letter case
/// aside); true when it was taken.
bool commitNewEmail(quenvale::ContactCard& card, std::string& newEmail, const std::string& label);
/// Takes the new number into the card when it holds at least three numeric characters; true
/// when it was taken.
bool commitNewPhone(quenvale::ContactCard& card, std::string& newPhone, const std::string& label);

/// Whether the avatar shows initials (a name or company that is not blank) or a person symbol.
bool avatarShowsInitials(const quenvale::ContactCard& card);

}  // namespace kestovar
