/*
 * Derives what the lists show and search for from a card's raw fields, applies edits to it, and
 * converts it to and from JSON and hash values. Display text flows one way: the joined names feed
 * displayName, which in turn backs initials and matches. Phone numbers are compared through
 * phoneDigits both in a search and in an edit, so changing it changes which numbers count as equal
 * in both. Nothing here keeps mutable state; an edit works on its own copy of the card.
 */
#include "core/contacts/contact_card.hpp"

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/rules/rule_text.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

// Empty parts add no separator, so "Ana", "" and "Ruiz" give "Ana Ruiz" with a single space. The
// pointers spare copies and need to stay valid only during the call.
std::string joinedNonEmpty(std::initializer_list<const std::string*> parts) {
  std::string out;
  for (const std::string* part : parts) {
    if (part->empty()) continue;
    if (!out.empty()) out += ' ';
    out += *part;
  }
  return out;
}

/// The first code point of `text` (U+0000 for an empty text).
char32_t firstScalar(std::string_view text) {
  const std::u32string scalars = unicode::toUtf32(unicode::prefixCharacters(text, 1));
  return scalars.empty() ? U'\0' : scalars.front();
}

// A letter counts as lower case when upper-casing changes it, so letters of scripts without case
// return false.
bool isLowercaseLetter(char32_t c) {
  if (!unicode::isAlphabetic(c)) return false;
  std::string one;
  unicode::appendUtf8(one, c);
  return unicode::uppercased(one) != one;
}

}  // namespace

// Digits of other scripts are kept as written, not turned into ASCII ones. "+1 (555) 010-0199"
// gives "15550100199"; a number without its country prefix gives a different key.
std::string phoneDigits(std::string_view number) {
  std::string out;
  for (char32_t c : unicode::toUtf32(number))
    if (unicode::isNumeric(c)) unicode::appendUtf8(out, c);
  return out;
}

// Entries must be lower case, because hasLowercaseName looks up the lower-cased word. The views
// point at string literals, so they stay valid for the whole run.
const std::vector<std::string_view>& nameParticles() {
  static const std::vector<std::string_view> particles = {"van", "von",  "der", "den", "de",  "del", "della",
                                                          "di",  "da",   "dos", "das", "du",  "la",  "le",
                                                          "bin", "bint", "al",  "el",  "ibn", "y",   "e"};
  return particles;
}

std::string ContactCard::displayName() const {
  std::string names = joinedNonEmpty({&givenName, &middleName, &familyName});
  if (!names.empty()) return names;
  if (!organization.empty()) return organization;
  if (!emails.empty()) return emails.front().value;
  return localized("No Name");
}

std::string ContactCard::initials() const {
  // A card with only the middle name "Lee" has nothing to take here, so the display name supplies
  // "L".
  std::string out = unicode::prefixCharacters(givenName, 1) + unicode::prefixCharacters(familyName, 1);
  if (out.empty()) out = unicode::prefixCharacters(displayName(), 1);
  return unicode::uppercased(out);
}

bool ContactCard::hasLowercaseName() const {
  const std::string names = joinedNonEmpty({&givenName, &middleName, &familyName});
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // The index runs one past the end so that the last word is closed like the others. Splitting by
  // bytes cannot cut a UTF-8 character, since a space or hyphen byte never occurs inside one.
  for (std::size_t i = 0; i <= names.size(); ++i) {
    if (i < names.size() && names[i] != ' ' && names[i] != '-') continue;
    // Skips the empty words that repeated or leading separators would make. The views point into
    // names, which must therefore outlive words.
    if (i > start) words.push_back(std::string_view(names).substr(start, i - start));
    start = i + 1;
  }
  const auto& particles = nameParticles();
  for (std::size_t index = 0; index < words.size(); ++index) {
    if (!isLowercaseLetter(firstScalar(words[index]))) continue;
    // In "Ludwig van beethoven", "van" is excused at index 1 and "beethoven" gives true. In "van
    // Gogh" the particle is at index 0, so it is not excused.
    if (index > 0 &&
        std::find(particles.begin(), particles.end(), unicode::lowercased(words[index])) != particles.end())
      continue;
    return true;
  }
  return false;
}

bool ContactCard::matches(std::string_view search) const {
  const std::string_view trimmed = ruletext::trimSpacesTabs(search);
  if (trimmed.empty()) return true;
  std::string searched = displayName();
  // The separating spaces keep the end of one field from running into the start of the next and
  // matching as one word.
  for (const std::string* part : {&nickname, &organization, &jobTitle}) searched += ' ' + *part;
  for (const auto& email : emails) searched += ' ' + email.value;
  if (ruletext::foldedCaseAndDiacritics(searched).find(ruletext::foldedCaseAndDiacritics(trimmed)) != std::string::npos)
    return true;
  const std::string digits = phoneDigits(trimmed);
  // Counts code points rather than bytes, as a digit outside ASCII takes several bytes. "55" stops
  // here, while "555" goes on and is found inside "15550100". This also covers an empty digit
  // string, which find would locate in every phone.
  if (unicode::toUtf32(digits).size() <= 2) return false;
  return std::any_of(phones.begin(), phones.end(),
                     [&](const Labeled& phone) { return phoneDigits(phone.value).find(digits) != std::string::npos; });
}

namespace {

/// Adds or relabels `entry` among `entries`, matching by `key`.
template <class Key>
void addOrRelabel(std::vector<ContactCard::Labeled>& entries, const ContactCard::Labeled& entry, Key key) {
  // Only the label of the first match changes; its value keeps the stored spelling. Adding "+1
  // 555-0100" labelled "work" to a stored "15550100" relabels that entry and leaves its text
  // alone.
  const std::string wanted = key(entry.value);
  auto found = std::find_if(entries.begin(), entries.end(),
                            [&](const ContactCard::Labeled& existing) { return key(existing.value) == wanted; });
  if (found == entries.end()) {
    entries.push_back(entry);
  } else if (entry.label) {
    found->label = entry.label;
  }
}

template <class Key>
void removeMatching(std::vector<ContactCard::Labeled>& entries, const std::vector<std::string>& removed, Key key) {
  // The removed values go through the same key as the entries, and only once, before the entries
  // are scanned.
  std::vector<std::string> keys;
  for (const auto& value : removed) keys.push_back(key(value));
  std::erase_if(entries, [&](const ContactCard::Labeled& entry) {
    return std::find(keys.begin(), keys.end(), key(entry.value)) != keys.end();
  });
}

}  // namespace

ContactCard ContactChange::applied(ContactCard card) const {
  // Pairs each optional text with the card field it replaces. The first dereference below reaches
  // the optional, whose presence is tested; the second reaches its text, so a present but empty
  // text still overwrites.
  const std::pair<const std::optional<std::string>*, std::string*> texts[] = {
      {&givenName, &card.givenName}, {&middleName, &card.middleName},     {&familyName, &card.familyName},
      {&nickname, &card.nickname},   {&organization, &card.organization}, {&jobTitle, &card.jobTitle}};
  for (const auto& [change, field] : texts)
    if (*change) *field = **change;
  const auto emailKey = [](std::string_view value) { return unicode::lowercased(value); };
  const auto phoneKey = [](std::string_view value) { return phoneDigits(value); };
  // Removals come before additions, so an address in both lists ends up as a new entry at the end
  // with the added label and spelling. In the other order it would be gone.
  removeMatching(card.emails, removeEmails, emailKey);
  for (const auto& entry : addEmails) addOrRelabel(card.emails, entry, emailKey);
  removeMatching(card.phones, removePhones, phoneKey);
  for (const auto& entry : addPhones) addOrRelabel(card.phones, entry, phoneKey);
  return card;
}

void to_json(nlohmann::json& j, const ContactCard::Labeled& entry) {
  j = nlohmann::json::object();
  if (entry.label) j["label"] = *entry.label;
  j["value"] = entry.value;
}

void from_json(const nlohmann::json& j, ContactCard::Labeled& entry) {
  // The target may already hold a label, so it is cleared first; a missing key and a null both
  // leave it absent.
  entry.label.reset();
  if (j.contains("label") && !j.at("label").is_null()) entry.label = j.at("label").get<std::string>();
  entry.value = j.at("value").get<std::string>();
}

void to_json(nlohmann::json& j, const ContactCard& card) {
  j = nlohmann::json{{"id", card.id},
                     {"givenName", card.givenName},
                     {"middleName", card.middleName},
                     {"familyName", card.familyName},
                     {"nickname", card.nickname},
                     {"organization", card.organization},
                     {"jobTitle", card.jobTitle},
                     {"emails", card.emails},
                     {"phones", card.phones}};
}

void from_json(const nlohmann::json& j, ContactCard& card) {
  // Fields are assigned as they are read, so when a later key throws, the earlier ones have
  // already been replaced.
  card.id = j.at("id").get<std::string>();
  card.givenName = j.at("givenName").get<std::string>();
  card.middleName = j.at("middleName").get<std::string>();
  card.familyName = j.at("familyName").get<std::string>();
  card.nickname = j.at("nickname").get<std::string>();
  card.organization = j.at("organization").get<std::string>();
  card.jobTitle = j.at("jobTitle").get<std::string>();
  card.emails = j.at("emails").get<std::vector<ContactCard::Labeled>>();
  card.phones = j.at("phones").get<std::vector<ContactCard::Labeled>>();
}

}  // namespace quenvale

namespace {
// The result depends on the order of the calls, because the running seed is shifted into each
// step. Swapping two fields therefore normally changes the hash.
void contactHashCombine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
}  // namespace

std::size_t std::hash<quenvale::ContactCard::Labeled>::operator()(
    const quenvale::ContactCard::Labeled& entry) const noexcept {
  // A fixed seed stands for an absent label, so the value is still mixed in the same way.
  std::size_t seed = entry.label ? std::hash<std::string>{}(*entry.label) : 0x51;
  contactHashCombine(seed, std::hash<std::string>{}(entry.value));
  return seed;
}

std::size_t std::hash<quenvale::ContactCard>::operator()(const quenvale::ContactCard& card) const noexcept {
  std::size_t seed = 0;
  // Equal cards must hash equally, so the hash uses only what operator== compares. It takes exact
  // spelling, unlike the e-mail and phone keys of an edit.
  for (const std::string* text : {&card.id, &card.givenName, &card.middleName, &card.familyName, &card.nickname,
                                  &card.organization, &card.jobTitle})
    contactHashCombine(seed, std::hash<std::string>{}(*text));
  for (const auto* list : {&card.emails, &card.phones}) {
    // Mixing in the size marks where each list begins, so an entry moved from e-mails to phones
    // changes the sequence that is hashed.
    contactHashCombine(seed, list->size());
    for (const auto& entry : *list) contactHashCombine(seed, std::hash<quenvale::ContactCard::Labeled>{}(entry));
  }
  return seed;
}
