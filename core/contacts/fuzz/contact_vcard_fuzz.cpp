// A contact's vCard as the desktop's store could hand it, on any text: the card read from it
// stays inside its bounds and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/contacts/contact_vcard.hpp"

using namespace quenvale;

// The store's own vCard reader leaks a buffer of a line whose name holds a character no name may
// have (libebook-contacts 3.46): its leak, not ours, told apart by the whole stack (GLib has no
// frame pointers to walk). What our reading owns is checked for leaks by the unit tests.
extern "C" const char* __lsan_default_suppressions() { return "leak:libebook-contacts-1.2.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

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
