// A contact's vCard as the desktop's store could hand it, on any text: the card read from it
// stays inside its bounds and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/contacts/contact_vcard.hpp"

using namespace quenvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SystemContactBook::Limits limits;
  limits.textBytes = 64;
  limits.entries = 4;
  limits.entryBytes = 32;
  const ContactCard card =
      vcard::cardFromVCard(std::string_view(reinterpret_cast<const char*>(data), size), "book", limits);
  if (card.emails.size() > limits.entries || card.phones.size() > limits.entries) __builtin_trap();
  for (const auto* text :
       {&card.givenName, &card.middleName, &card.familyName, &card.nickname, &card.organization, &card.jobTitle})
    if (text->size() > limits.textBytes) __builtin_trap();
  for (const auto* list : {&card.emails, &card.phones})
    for (const auto& entry : *list)
      if (entry.value.size() > limits.entryBytes) __builtin_trap();
  (void)card.displayName();
  return 0;
}
