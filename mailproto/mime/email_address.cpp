#include "mailproto/mime/email_address.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <functional>

#include "mailproto/mime/address_parser.hpp"
#include "mailproto/mime/text_helpers.hpp"
#include "mailproto/mime/unicode_text.hpp"

namespace tarnwick {

EmailAddress::EmailAddress(std::optional<std::string> name, std::string address)
    : name(name && !name->empty() ? std::move(name) : std::nullopt), address(std::move(address)) {}

std::optional<EmailAddress> EmailAddress::fromText(std::string_view text) { return AddressParser::parseMailbox(text); }

std::optional<AddressListEntry> AddressListEntry::fromText(std::string_view text) {
  auto entries = AddressParser::parseAddressList(text);
  if (entries.size() != 1) return std::nullopt;
  return std::move(entries.front());
}

std::vector<EmailAddress> AddressListEntry::mailboxes() const {
  if (auto* mailbox = asMailbox()) return {*mailbox};
  if (auto* group = asGroup()) return group->members;
  return {};
}

std::vector<EmailAddress> mailboxes(const std::vector<AddressListEntry>& entries) {
  std::vector<EmailAddress> out;
  for (const auto& entry : entries) {
    if (auto* mailbox = entry.asMailbox())
      out.push_back(*mailbox);
    else if (auto* group = entry.asGroup())
      out.insert(out.end(), group->members.begin(), group->members.end());
  }
  return out;
}

bool needsHeaderEncoding(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t') continue;
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return true;
  }
  return false;
}

bool containsControlCharacter(std::u32string_view scalars) {
  return std::any_of(scalars.begin(), scalars.end(), isControlCharacter);
}

bool containsControlCharacter(std::string_view text) {
  // ASCII bytes are their own code points: read in place (nearly every header text is ASCII).
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return containsControlCharacter(std::u32string_view(toScalars(text)));
    if (isControlCharacter(c)) return true;
  }
  return false;
}

bool isPlainPhrase(std::string_view text, bool allowUTF8) {
  if (text.empty()) return false;
  const std::u32string scalars = toScalars(text);
  char32_t previous = ' ';
  for (char32_t c : scalars) {
    if (c == ' ') {
      if (previous == ' ') return false;  // leading or doubled space
    } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'' || c == '-' ||
                 c == '_')) {
      if (!allowUTF8 || c < 0xA0) return false;
      const auto scalar = static_cast<UChar32>(c);
      if (!u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) &&
          u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) == U_NT_NONE)
        return false;
    }
    previous = c;
  }
  return previous != ' ';
}

std::string headerPhrase(std::string_view name, bool allowUTF8) {
  if (allowUTF8 ? containsControlCharacter(name) : needsHeaderEncoding(name)) return encodeMIMEHeaderValue(name);
  if (isPlainPhrase(name, allowUTF8)) return std::string(name);
  return quotedString(name);
}

std::string mailboxText(const std::optional<std::string>& name, std::string_view address) {
  if (!name || name->empty()) return std::string(address);
  return headerPhrase(*name, true) + " <" + std::string(address) + ">";
}

std::string EmailAddress::headerText(bool allowUTF8) const {
  const auto parsed = AddressParser::parseMailbox(address);
  if (parsed && !parsed->name && parsed->address == address) {
    if (!name || name->empty()) return address;
    return headerPhrase(*name, allowUTF8) + " <" + address + ">";
  }
  return encodeMIMEHeaderValue(mailboxText(name, address));
}

std::string AddressListEntry::headerText(bool allowUTF8) const {
  if (auto* mailbox = asMailbox()) return mailbox->headerText(allowUTF8);
  if (auto* group = asGroup()) {
    std::string out = headerPhrase(group->name, allowUTF8) + ":";
    for (std::size_t i = 0; i < group->members.size(); ++i) {
      out += i == 0 ? " " : ", ";
      out += group->members[i].headerText(allowUTF8);
    }
    return out + ";";
  }
  const std::string& text = asInvalid()->text;
  if (containsControlCharacter(text)) return encodeMIMEHeaderValue(text);
  const auto reread = AddressParser::parseAddressList(text);
  if (reread.size() == 1 && reread.front().asInvalid() && reread.front().asInvalid()->text == text) return text;
  if (allowUTF8) return quotedString(text);
  if (text.empty()) return "\"\"";
  return encodeMIMEHeaderValue(text);
}

}  // namespace tarnwick

std::size_t std::hash<tarnwick::EmailAddress>::operator()(const tarnwick::EmailAddress& a) const noexcept {
  const std::size_t h = std::hash<std::string>{}(a.address);
  return a.name ? h ^ (std::hash<std::string>{}(*a.name) * 31 + 1) : h;
}

std::size_t std::hash<tarnwick::AddressListEntry>::operator()(const tarnwick::AddressListEntry& e) const noexcept {
  std::size_t h = static_cast<std::size_t>(e.kind()) * 0x9E3779B97F4A7C15ULL;
  if (auto* mailbox = e.asMailbox()) return h ^ std::hash<tarnwick::EmailAddress>{}(*mailbox);
  if (auto* group = e.asGroup()) {
    h ^= std::hash<std::string>{}(group->name);
    for (const auto& member : group->members) h = h * 31 + std::hash<tarnwick::EmailAddress>{}(member);
    return h;
  }
  return h ^ std::hash<std::string>{}(e.asInvalid()->text);
}
