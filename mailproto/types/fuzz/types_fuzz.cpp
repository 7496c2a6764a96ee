// Feeds outside text to the readers of the IMAP value types. The first byte picks the reader;
// every reader must give a value or a clean error, never crash, and round trips must hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mailproto/types/envelope_address.hpp"
#include "mailproto/types/message_identifier_set.hpp"
#include "mailproto/types/message_json.hpp"
#include "mailproto/types/section.hpp"
#include "mailproto/types/transfer_decoding.hpp"
#include "mailproto/types/types_json.hpp"

namespace {

using namespace tarnwick;

// Text that isn't a valid set ends the run quietly. A set that parses must keep its count when it
// is cut into chunks.
void identifierSetText(std::string_view text) {
  auto set = MessageIdentifierSet<UID>::fromString(text);
  if (!set) return;
  // Bounded work: only small sets are materialised.
  if (set->count() <= 100000) {
    auto chunks = set->chunked(7);
    std::int64_t total = 0;
    for (const auto& c : chunks) total += c.count();
    // A set of 20 cut as 7, 7 and 6 adds up to 20 again; a dropped or doubled identifier would
    // change the sum.
    if (total != set->count()) std::abort();
  }
}

void sectionText(std::string_view text) {
  Section s(text);
  // Any text, even empty or malformed, must leave at least one number in the section.
  if (s.numbers.empty()) std::abort();
  if (Section(std::string_view(s.description())) != s) std::abort();  // dotted text reads back
}

void transferDecoding(std::string_view bytes) {
  (void)decodeTransferEncoding(bytes, std::string("base64"));
  (void)decodeTransferEncoding(bytes, std::string("quoted-printable"));
  // Quoted-printable may shrink but not grow: "=41" is three bytes and decodes to one.
  if (decodeQuotedPrintableOctets(bytes).size() > bytes.size()) std::abort();
}

void messageJson(std::string_view text) {
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // line filters out.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return;
  try {
    MessageInfo info = j.get<MessageInfo>();
    nlohmann::json again = info;
    (void)again.get<MessageInfo>();
  } catch (const std::exception&) {
  }
  // A separate try block lets this reader run even when the text was refused as a MessageInfo.
  try {
    (void)j.get<Mailbox::Selection>();
  } catch (const std::exception&) {
  }
}

void envelope(std::string_view text) {
  // Lines of "name|mailbox|host", an empty field standing for NIL; "(" starts and ")" ends a group.
  std::vector<imap::Address> list;
  std::size_t start = 0;
  // Using <= keeps the piece after a final newline, so empty text still gives one address. The cap
  // of 2000 bounds the work.
  while (start <= text.size() && list.size() < 2000) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    imap::Address a;
    // A mailbox without a host is how IMAP marks a group start; for ")" all fields stay empty,
    // which marks its end.
    if (line == "(") {
      a.mailbox = "group";
    } else if (line != ")") {
      auto p1 = line.find('|');
      auto p2 = p1 == std::string_view::npos ? p1 : line.find('|', p1 + 1);
      auto field = [](std::string_view f) { return f.empty() ? std::optional<std::string>() : std::string(f); };
      a.name = field(line.substr(0, p1));
      if (p1 != std::string_view::npos)
        a.mailbox = field(line.substr(p1 + 1, p2 == std::string_view::npos ? p2 : p2 - p1 - 1));
      // A line without a second "|" gets a default host, so plain text makes ordinary addresses.
      // "a|b|" has an empty third field and so gives an absent host.
      a.host = p2 == std::string_view::npos ? std::optional<std::string>("x.org") : field(line.substr(p2 + 1));
    }
    list.push_back(std::move(a));
  }
  for (const auto& entry : envelopeAddressEntries(list)) (void)entry.headerText(true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Needed before data[0] is read, and because size - 1 would wrap around at zero.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The remainder gives every byte value a reader: 7 % 5 is 2, transfer decoding. Adding a reader
  // means raising the divisor too, which sends existing inputs to different readers.
  switch (data[0] % 5) {
    case 0:
      identifierSetText(text);
      break;
    case 1:
      sectionText(text);
      break;
    case 2:
      transferDecoding(text);
      break;
    case 3:
      messageJson(text);
      break;
    case 4:
      envelope(text);
      break;
  }
  return 0;
}
