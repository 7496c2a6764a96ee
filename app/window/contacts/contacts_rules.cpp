/*
 * Makes the contact list's and the editor's decisions on plain cards, with no widget involved.
 * Search folds the cards once into text and phone digits that share the list's positions; a query
 * is prepared once and tested against both, and narrows tells when an earlier result can be
 * searched instead of the whole list. For the editor, the commit functions move typed entries into
 * the card, contactCanSave decides whether it may be saved, and makeContactChange reduces the old
 * and edited cards to their differences.
 */
#include "app/window/contacts/contacts_rules.hpp"

#include <algorithm>
#include <map>

#include "core/rules/rule_text.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"
#include "core/sync/localized_format.hpp"

namespace kestovar {

using quenvale::ContactCard;
using quenvale::ContactChange;

namespace {

// The fields are joined by spaces so that a word cannot match across two of them: nickname "Bo"
// and organisation "Acme" do not answer to "boa". Phone numbers are left out, as they are matched
// by digits.
std::string contactSearchText(const ContactCard& card) {
  std::string searched = card.displayName();
  for (const std::string* part : {&card.nickname, &card.organization, &card.jobTitle}) searched += ' ' + *part;
  for (const auto& email : card.emails) searched += ' ' + email.value;
  return quenvale::ruletext::foldedCaseAndDiacritics(searched);
}

std::string blanksTrimmed(std::string_view text) { return std::string(quenvale::ruletext::trimSpacesTabs(text)); }

}  // namespace

struct ContactSearch::PreparedQuery {
  bool empty = true;
  std::string folded;
  std::string digits;
  bool byDigits = false;
};

// Both vectors keep the order of cards, so one index serves the card and both of them. The text is
// copied: after the cards change, the index has to be made anew.
ContactSearch::ContactSearch(const std::vector<ContactCard>& cards) {
  folded_.reserve(cards.size());
  phoneDigits_.reserve(cards.size());
  for (const auto& card : cards) {
    folded_.push_back(contactSearchText(card));
    std::vector<std::string> digits;
    for (const auto& phone : card.phones) digits.push_back(quenvale::phoneDigits(phone.value));
    phoneDigits_.push_back(std::move(digits));
  }
}

bool ContactSearch::matches(std::size_t index, const PreparedQuery& query) const {
  // The empty query is settled first, so it matches even at an index out of range.
  if (query.empty) return true;
  if (index >= folded_.size()) return false;
  if (folded_[index].find(query.folded) != std::string::npos) return true;
  if (!query.byDigits) return false;
  return std::any_of(phoneDigits_[index].begin(), phoneDigits_[index].end(),
                     [&](const std::string& digits) { return digits.find(query.digits) != std::string::npos; });
}

ContactSearch::PreparedQuery ContactSearch::prepare(std::string_view query) {
  PreparedQuery prepared;
  const std::string_view trimmed = quenvale::ruletext::trimSpacesTabs(query);
  prepared.empty = trimmed.empty();
  if (!prepared.empty) {
    prepared.folded = quenvale::ruletext::foldedCaseAndDiacritics(trimmed);
    prepared.digits = quenvale::phoneDigits(trimmed);
    // Phone numbers are searched from three digits on, counted in code points, not bytes: "20"
    // looks at the text alone, "202" at the numbers too.
    prepared.byDigits = quenvale::unicode::toUtf32(prepared.digits).size() > 2;
  }
  return prepared;
}

bool ContactSearch::matches(std::size_t index, std::string_view query) const { return matches(index, prepare(query)); }

bool ContactSearch::narrows(std::string_view wider, std::string_view query) {
  const PreparedQuery w = prepare(wider), q = prepare(query);
  if (w.empty) return true;
  if (q.empty) return false;
  // A text holding the query's folded form holds the wider one's; a number holding the query's
  // digits holds the wider one's only when those are a part of them and the wider query is
  // matched by its digits at all.
  if (q.folded.find(w.folded) == std::string::npos) return false;
  // Typing on from "12" to "123" does not narrow: "123" may match through a phone number, which
  // "12" does not search. From "123" to "1234" it does, and so does "an" to "ann", where no digits
  // are in play.
  return !q.byDigits || (w.byDigits && q.digits.find(w.digits) != std::string::npos);
}

std::vector<std::size_t> ContactSearch::matching(const std::vector<std::size_t>& within, std::string_view query) const {
  const PreparedQuery prepared = prepare(query);
  std::vector<std::size_t> shown;
  shown.reserve(within.size());
  for (std::size_t i : within)
    if (matches(i, prepared)) shown.push_back(i);
  return shown;
}

std::vector<std::size_t> ContactSearch::visible(const std::vector<ContactCard>& cards,
                                                const std::optional<std::set<std::string>>& idsInContainer,
                                                std::string_view query) const {
  const PreparedQuery prepared = prepare(query);
  std::vector<std::size_t> shown;
  shown.reserve(cards.size());
  for (std::size_t i = 0; i < cards.size(); ++i) {
    // No set means no container filter; an empty set shows no card.
    if (idsInContainer && !idsInContainer->contains(cards[i].id)) continue;
    // A list the index was not made from is searched card by card.
    const bool hit = folded_.size() == cards.size() ? matches(i, prepared) : cards[i].matches(query);
    if (hit) shown.push_back(i);
  }
  return shown;
}

std::string contactListTitle(const std::optional<std::string>& containerId,
                             const std::vector<quenvale::ContactContainer>& containers) {
  if (containerId) {
    for (const auto& container : containers)
      if (container.id == *containerId) return container.name;
  }
  // Also reached when no container has the chosen id.
  return quenvale::localized("All Contacts");
}

std::string contactSearchPlaceholder(const std::string& title, std::size_t count) {
  return quenvale::localizedFormat("Search %1$s (%2$s)", {title, std::to_string(count)});
}

std::optional<std::string> contactRowSubtitle(const ContactCard& card) {
  if (!card.organization.empty()) return card.organization;
  if (!card.emails.empty()) return card.emails.front().value;
  return std::nullopt;
}

std::string contactCardSubtitle(const ContactCard& card) {
  std::string subtitle;
  for (const std::string* part : {&card.jobTitle, &card.organization}) {
    if (part->empty()) continue;
    if (!subtitle.empty()) subtitle += " \u00B7 ";
    subtitle += *part;
  }
  return subtitle;
}

// Works by code point; a space, tab or hyphen starts a new word, so "WORK e-mail" becomes "Work
// E-Mail".
std::string capitalisedLabel(std::string_view label) {
  std::string out;
  bool wordStart = true;
  for (char32_t c : quenvale::unicode::toUtf32(label)) {
    std::string piece;
    quenvale::unicode::appendUtf8(piece, c);
    const bool space = c == U' ' || c == U'\t' || c == U'-';
    out += space ? piece : wordStart ? quenvale::unicode::uppercased(piece) : quenvale::unicode::lowercased(piece);
    wordStart = space;
  }
  return out;
}

namespace {

// Compares two lists by key. A key that is new or has another label puts the edited entry in
// added; an old key missing from the edited list puts the old value in removed. With lower-case
// keys, "Ann@host" labelled home turned into "ann@host" labelled work gives one added entry and
// none removed; with the label kept, it gives neither. No label and "home" count as different.
template <class Key>
void labeledEntryChanges(const std::vector<ContactCard::Labeled>& old, const std::vector<ContactCard::Labeled>& edited,
                         Key key, std::vector<ContactCard::Labeled>& added, std::vector<std::string>& removed) {
  std::map<std::string, std::optional<std::string>> labels;
  // emplace keeps the first label where two old entries share a key.
  for (const auto& entry : old) labels.emplace(key(entry.value), entry.label);
  std::set<std::string> newKeys;
  for (const auto& entry : edited) {
    const std::string k = key(entry.value);
    newKeys.insert(k);
    auto found = labels.find(k);
    if (found == labels.end() || found->second != entry.label) added.push_back(entry);
  }
  for (const auto& entry : old)
    if (!newKeys.contains(key(entry.value))) removed.push_back(entry.value);
}

}  // namespace

ContactChange makeContactChange(const ContactCard& old, const ContactCard& edited) {
  ContactChange change;
  auto field = [](const std::string& before, const std::string& after) {
    // nullopt means unchanged, while an emptied field gives an optional holding an empty string,
    // so clearing a name is not lost.
    return before == after ? std::nullopt : std::optional(after);
  };
  change.givenName = field(old.givenName, edited.givenName);
  change.middleName = field(old.middleName, edited.middleName);
  change.familyName = field(old.familyName, edited.familyName);
  change.nickname = field(old.nickname, edited.nickname);
  change.organization = field(old.organization, edited.organization);
  change.jobTitle = field(old.jobTitle, edited.jobTitle);
  labeledEntryChanges(
      old.emails, edited.emails, [](const std::string& value) { return quenvale::unicode::lowercased(value); },
      change.addEmails, change.removeEmails);
  labeledEntryChanges(
      old.phones, edited.phones, [](const std::string& value) { return quenvale::phoneDigits(value); },
      change.addPhones, change.removePhones);
  return change;
}

const std::vector<std::string>& emailLabelChoices() {
  static const std::vector<std::string> labels = {"home", "work", "icloud", "other"};
  return labels;
}

const std::vector<std::string>& phoneLabelChoices() {
  static const std::vector<std::string> labels = {"mobile", "iphone", "home", "work", "main", "other"};
  return labels;
}

std::string labelTitle(const std::string& label) {
  if (label == "icloud") return "iCloud";
  if (label == "iphone") return "iPhone";
  return label;
}

bool contactCanSave(const ContactCard& card, const std::string& newEmail) {
  // The parts are joined first, so one that is not blank is enough; job title, nickname and phone
  // numbers do not count.
  if (!blanksTrimmed(card.givenName + card.familyName + card.organization).empty()) return true;
  if (!card.emails.empty()) return true;
  // The new address is still outside the card here; the editor's save commits it right after this
  // check.
  return newEmail.find('@') != std::string::npos;
}

bool commitNewEmail(ContactCard& card, std::string& newEmail, const std::string& label) {
  const std::string address = blanksTrimmed(newEmail);
  if (address.find('@') == std::string::npos) return false;
  // Lower case serves the comparison only; the card gets the address as typed, less the blanks
  // around it. newEmail is emptied only when the address is taken, so a refused one stays in the
  // field.
  const std::string key = quenvale::unicode::lowercased(address);
  for (const auto& entry : card.emails)
    if (quenvale::unicode::lowercased(entry.value) == key) return false;
  card.emails.push_back({label, address});
  newEmail.clear();
  return true;
}

bool commitNewPhone(ContactCard& card, std::string& newPhone, const std::string& label) {
  const std::string number = blanksTrimmed(newPhone);
  // "12" is refused and left in newPhone; "112" is taken.
  if (quenvale::unicode::toUtf32(quenvale::phoneDigits(number)).size() < 3) return false;
  card.phones.push_back({label, number});
  newPhone.clear();
  return true;
}

bool avatarShowsInitials(const ContactCard& card) {
  return !blanksTrimmed(card.givenName + card.familyName + card.organization).empty();
}

}  // namespace kestovar
