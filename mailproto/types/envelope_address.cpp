#include "mailproto/types/envelope_address.hpp"

#include <memory>
#include <optional>

#include "mailproto/mime/address_parser.hpp"
#include "mailproto/mime/encoded_words.hpp"
#include "mailproto/mime/mime_parameters.hpp"
#include "mailproto/mime/text_helpers.hpp"
#include "mailproto/types/detail/unicode.hpp"

namespace tarnwick {
namespace {

// One element of an envelope address list with its group structure restored.
struct Element {
  bool isGroup = false;
  const imap::Address* address = nullptr;  // for an address: in the list, which outlives it
  std::string groupNameBytes;  // for a group
  std::vector<Element> members;
};

// Rebuilds the group structure from the start and end markers, iteratively (the list is
// outside input: no recursion on its depth). A missing end marker closes the group at the end
// of the list; a stray end marker is dropped.
std::vector<Element> structure(const std::vector<imap::Address>& list) {
  std::vector<Element> top;
  std::vector<Element> open;  // groups being filled, innermost last
  auto target = [&]() -> std::vector<Element>& { return open.empty() ? top : open.back().members; };
  // Real lists nest groups at most once or twice; a deeper start marker is kept as an address
  // (it becomes an invalid entry) so a hostile list cannot build an arbitrarily deep tree.
  constexpr std::size_t maxGroupDepth = 32;
  for (const auto& a : list) {
    if (a.isGroupStart() && open.size() < maxGroupDepth) {
      Element group;
      group.isGroup = true;
      group.groupNameBytes = a.mailbox.value_or("");
      open.push_back(std::move(group));
    } else if (a.isGroupEnd()) {
      if (open.empty()) continue;
      Element done = std::move(open.back());
      open.pop_back();
      target().push_back(std::move(done));
    } else {
      Element e;
      e.address = &a;
      target().push_back(std::move(e));
    }
  }
  while (!open.empty()) {
    Element done = std::move(open.back());
    open.pop_back();
    target().push_back(std::move(done));
  }
  return top;
}

std::optional<std::string> decodedName(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  return decodeMIMEHeader(detail::repairedUtf8(*bytes));
}

std::string groupNameText(const Element& group) {
  const std::string name = decodeMIMEHeader(detail::repairedUtf8(group.groupNameBytes));
  if (containsControlCharacter(name)) return encodeMIMEHeaderValue(name);
  if (!isPlainPhrase(name, true)) return quotedString(name);
  return name;
}

// The header text of a group that cannot be a group entry. Depth first with an explicit stack.
std::string groupText(const Element& root) {
  std::string out;
  struct Frame {
    const Element* group;
    std::size_t next;
  };
  std::vector<Frame> stack{{&root, 0}};
  out += groupNameText(root) + ":";
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.group->members.size()) {
      out += ";";
      stack.pop_back();
      continue;
    }
    const Element& member = frame.group->members[frame.next];
    out += frame.next == 0 ? " " : ", ";
    ++frame.next;
    if (member.isGroup) {
      out += groupNameText(member) + ":";
      stack.push_back({&member, 0});
    } else {
      out += envelopeMailboxEntry(*member.address).headerText(true);
    }
  }
  return out;
}

AddressListEntry entryFor(const Element& element) {
  if (!element.isGroup) return envelopeMailboxEntry(*element.address);
  std::vector<EmailAddress> members;
  for (const auto& member : element.members) {
    if (member.isGroup) return AddressListEntry::invalid(groupText(element));
    AddressListEntry entry = envelopeMailboxEntry(*member.address);
    const EmailAddress* mailbox = entry.asMailbox();
    if (!mailbox) return AddressListEntry::invalid(groupText(element));
    members.push_back(*mailbox);
  }
  return AddressListEntry::group(decodeMIMEHeader(detail::repairedUtf8(element.groupNameBytes)), std::move(members));
}

bool isDomainLiteral(std::string_view host) {
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return false;
  for (unsigned char c : host.substr(1, host.size() - 2)) {
    // dtext (RFC 5322 section 3.4.1), with UTF-8 allowed (RFC 6532).
    if (c < 0x80 && (c < 33 || c > 126 || c == '[' || c == ']' || c == '\\')) return false;
  }
  return true;
}

}  // namespace

bool isPlainDomain(std::string_view host) { return isDotAtom(host) || isDomainLiteral(host); }

AddressListEntry envelopeMailboxEntry(const imap::Address& address) {
  std::optional<std::string> name = decodedName(address.name);
  if (name && name->empty()) name.reset();
  const std::string mailbox = detail::repairedUtf8(address.mailbox.value_or(""));
  const std::string host = detail::repairedUtf8(address.host.value_or(""));
  const bool usable =
      !mailbox.empty() && isPlainDomain(host) && !containsControlCharacter(mailbox) && !containsControlCharacter(host);
  if (usable) return AddressListEntry::mailbox(EmailAddress(name, addrSpecText(mailbox, host)));
  return AddressListEntry::invalid(mailboxText(name, mailbox + "@" + host));
}

std::vector<AddressListEntry> envelopeAddressEntries(const std::vector<imap::Address>& list) {
  std::vector<AddressListEntry> entries;
  for (const auto& element : structure(list)) entries.push_back(entryFor(element));
  return entries;
}

}  // namespace tarnwick
