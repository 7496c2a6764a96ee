// The card of a contact as the desktop's store hands it.
#include "core/contacts/contact_vcard.hpp"

#include <algorithm>
#include <memory>

#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale::vcard {

namespace {

// GLib allocated these strings, so they must go back through g_free rather than delete.
struct GFreeText {
  void operator()(void* p) const { g_free(p); }
};
using OwnedText = std::unique_ptr<char, GFreeText>;

// Building a std::string from a null pointer is undefined, so an absent C string becomes an empty
// text here.
std::string text(const char* value) { return value ? value : ""; }

/// TYPE values that say what kind of entry it is rather than which one.
constexpr const char* kindTypes[] = {"INTERNET", "PREF", "VOICE", "X400"};

// Changes only the bytes a to z, whatever the locale, and so leaves multi-byte UTF-8 sequences
// intact.
std::string upperASCII(std::string_view value) {
  std::string out(value);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

struct Names {
  std::string given, middle, family;
};

Names namesOf(EContact* contact, std::size_t bytes) {
  Names names;
  // e_contact_get hands over a name structure of our own, so it is freed below once its parts have
  // been copied. Without one, all three names stay empty.
  auto* name = static_cast<EContactName*>(e_contact_get(contact, E_CONTACT_NAME));
  if (name) {
    names = {cut(text(name->given), bytes), cut(text(name->additional), bytes), cut(text(name->family), bytes)};
    e_contact_name_free(name);
  }
  return names;
}

}  // namespace

std::string cut(std::string_view value, std::size_t bytes) {
  if (value.size() <= bytes) return std::string(value);
  // Steps back while the first dropped byte continues a sequence. Cutting "aé" (3 bytes) to 2
  // finds the second byte of "é" at index 2, moves to 1 and returns "a". The index is in range
  // because the value is longer than the limit.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
  return std::string(value.substr(0, end));
}

std::optional<std::string> cardLabel(EVCardAttribute* attribute) {
  // The parameter list belongs to the attribute and must not be freed. With the TYPE values
  // INTERNET and HOME, the first is skipped and the second gives the localised "home".
  for (GList* item = e_vcard_attribute_get_param(attribute, EVC_TYPE); item; item = item->next) {
    const std::string type = upperASCII(text(static_cast<const char*>(item->data)));
    if (type.empty() ||
        std::any_of(std::begin(kindTypes), std::end(kindTypes), [&](const char* kind) { return type == kind; }))
      continue;
    for (const auto& standard : standardLabels)
      if (type == standard.type) return unicode::lowercased(localized(standard.card));
    // A label of the user's own is lowered from its original text, not from the ASCII upper-cased
    // copy used for comparing.
    return unicode::lowercased(text(static_cast<const char*>(item->data)));
  }
  return std::nullopt;
}

std::string attributeValue(EVCardAttribute* attribute, std::size_t bytes) {
  OwnedText value(e_vcard_attribute_get_value(attribute));
  return cut(text(value.get()), bytes);
}

// Names compare without regard to ASCII case. The pointers are borrowed and stop being valid once
// the contact drops those attributes or is released.
std::vector<EVCardAttribute*> attributesNamed(EContact* contact, const char* name) {
  std::vector<EVCardAttribute*> out;
  for (GList* item = e_vcard_get_attributes(E_VCARD(contact)); item; item = item->next) {
    auto* attribute = static_cast<EVCardAttribute*>(item->data);
    if (g_ascii_strcasecmp(e_vcard_attribute_get_name(attribute), name) == 0) out.push_back(attribute);
  }
  return out;
}

ContactCard cardFrom(EContact* contact, const std::string& sourceUid, const SystemContactBook::Limits& limits) {
  ContactCard card;
  // The part before the first slash names the address book when the id is split again for a
  // look-up. The id is not cut to a limit, since a shortened one would no longer find the contact.
  card.id = sourceUid + "/" + text(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_UID)));
  const Names names = namesOf(contact, limits.textBytes);
  card.givenName = names.given;
  card.middleName = names.middle;
  card.familyName = names.family;
  // These strings stay owned by the contact, so unlike the name structure they are only copied.
  const auto field = [&](EContactField id) {
    return cut(text(static_cast<const char*>(e_contact_get_const(contact, id))), limits.textBytes);
  };
  card.nickname = field(E_CONTACT_NICKNAME);
  card.organization = field(E_CONTACT_ORG);
  card.jobTitle = field(E_CONTACT_TITLE);
  for (auto [name, list] : {std::pair{EVC_EMAIL, &card.emails}, std::pair{EVC_TEL, &card.phones}}) {
    for (EVCardAttribute* attribute : attributesNamed(contact, name)) {
      // The limit holds for each list on its own and keeps the first entries in stored order.
      // SystemContactBook relies on that when writing back: stored entries past the limit are kept
      // untouched.
      if (list->size() == limits.entries) break;
      list->push_back({cardLabel(attribute), attributeValue(attribute, limits.entryBytes)});
    }
  }
  return card;
}

ContactCard cardFromVCard(std::string_view vcard, const std::string& sourceUid,
                          const SystemContactBook::Limits& limits) {
  // The parser needs a terminated string, which a string_view does not promise.
  const std::string textCopy(vcard);
  EContact* contact = e_contact_new_from_vcard(textCopy.c_str());
  // Text that gives no contact yields a card with every field empty, the id included.
  if (!contact) return ContactCard{};
  ContactCard card = cardFrom(contact, sourceUid, limits);
  g_object_unref(contact);
  return card;
}

}  // namespace quenvale::vcard
