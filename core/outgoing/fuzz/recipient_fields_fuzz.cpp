// Recipient fields hold whatever was typed or pasted (and mailto links): any text must split and
// parse without a crash, every entry must be non-empty, and every address kept must hold "@" and
// have no empty name; formatting it as an entry again must not crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/outgoing/outgoing_message.hpp"

using namespace quenvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& entry : OutgoingMessage::recipientEntries(text))
    if (entry.empty()) std::abort();
  for (const auto& address : OutgoingMessage::addresses(text)) {
    if (address.address.find('@') == std::string::npos) std::abort();
    if (address.name && address.name->empty()) std::abort();
    OutgoingMessage::entry(address.name, address.address);
  }
  return 0;
}
