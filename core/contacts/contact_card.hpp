#pragma once
// The contact records every other part of the application uses: a contact as a card, an edit
// as a change, and the pure derived values the lists and the tools show (display name,
// initials, search matching, lower-case names). Plain values, safe to copy between threads.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quenvale {

struct ContactCard {
  /// One e-mail address or telephone number with its label.
  struct Labeled {
    /// Lower case when read from the system book ("home", "work", "mobile", or the user's own).
    std::optional<std::string> label;
    std::string value;
    bool operator==(const Labeled&) const = default;
  };

  std::string id;
  std::string givenName;
  std::string middleName;
  std::string familyName;
  std::string nickname;
  std::string organization;
  std::string jobTitle;
  std::vector<Labeled> emails;
  std::vector<Labeled> phones;

  bool operator==(const ContactCard&) const = default;

  /// Given, middle and family name joined by spaces; else the organisation; else the first
  /// e-mail; else the localised "No Name". Nothing is trimmed.
  std::string displayName() const;
  /// First characters of given and family name (else of the display name), upper-cased.
  std::string initials() const;
  /// Whether a word of the name begins with a lower-case letter, name particles after the
  /// first word excused.
  bool hasLowercaseName() const;
  /// The search of the contact lists: case- and diacritic-insensitive over names, nickname,
  /// organisation, job title and e-mails, or by more than two phone digits.
  bool matches(std::string_view search) const;
};

/// The characters of a telephone number that carry a numeric value, in order: two numbers are
/// the same number when these are equal.
std::string phoneDigits(std::string_view number);

/// The 21 words excused inside a name by `hasLowercaseName`.
const std::vector<std::string_view>& nameParticles();

/// JSON form for tools: all nine keys always written and all required when read; a label is
/// left out when absent. Reading throws nlohmann::json::exception on a wrong shape.
void to_json(nlohmann::json& j, const ContactCard::Labeled& entry);
void from_json(const nlohmann::json& j, ContactCard::Labeled& entry);
void to_json(nlohmann::json& j, const ContactCard& card);
void from_json(const nlohmann::json& j, ContactCard& card);

/// An edit of a contact: present names replace (an empty text clears), the lists add, relabel
/// and remove entries. Every field defaults to "no change".
struct ContactChange {
  std::optional<std::string> givenName;
  std::optional<std::string> middleName;
  std::optional<std::string> familyName;
  std::optional<std::string> nickname;
  std::optional<std::string> organization;
  std::optional<std::string> jobTitle;
  std::vector<ContactCard::Labeled> addEmails;
  std::vector<std::string> removeEmails;
  std::vector<ContactCard::Labeled> addPhones;
  std::vector<std::string> removePhones;

  bool operator==(const ContactChange&) const = default;

  bool isEmpty() const { return *this == ContactChange{}; }
  /// The card with this change made: e-mails matched ignoring letter case, phones by their
  /// digits; an added entry that matches relabels the existing one (when it has a label),
  /// others are appended. Nothing is validated.
  ContactCard applied(ContactCard card) const;
};

}  // namespace quenvale

namespace std {
template <>
struct hash<quenvale::ContactCard::Labeled> {
  size_t operator()(const quenvale::ContactCard::Labeled& entry) const noexcept;
};
template <>
struct hash<quenvale::ContactCard> {
  size_t operator()(const quenvale::ContactCard& card) const noexcept;
};
}  // namespace std
