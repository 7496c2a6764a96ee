// Address lists: parse, write every entry back, parse again. Nothing may crash, and a mailbox
// with a plain address must read back, from its wire text, as one mailbox with that address.
#include <cstdint>
#include <string>

#include "mailproto/mime/address_parser.hpp"

using tarnwick::AddressParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& entry : AddressParser::parseAddressList(text)) {
    (void)entry.headerText(true);
    const std::string wire = entry.headerText(false);
    const auto* mailbox = entry.asMailbox();
    if (!mailbox) continue;
    const auto plain = AddressParser::parseMailbox(mailbox->address);
    if (!plain || plain->name || plain->address != mailbox->address) continue;  // written as encoded words
    const auto reread = AddressParser::parseAddressList(wire);
    if (reread.size() != 1 || !reread[0].asMailbox() || reread[0].asMailbox()->address != mailbox->address)
      __builtin_trap();
  }
  (void)AddressParser::parseMailbox(text);
  return 0;
}
