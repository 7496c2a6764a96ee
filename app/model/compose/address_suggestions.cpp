// Suggestions for the address fields, and the field text after a suggestion is chosen.
#include "app/model/compose/address_suggestions.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/outgoing/outgoing_message.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

namespace uni = quenvale::unicode;

namespace {

constexpr std::u32string_view delimiters = U",;\"<>";

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// Lower-cased and composed, so that canonically equivalent texts compare equal byte for byte.
/// ASCII (nearly every address) takes the short way.
std::string folded(std::string_view text) {
  if (isASCII(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return uni::nfc(uni::lowercased(text));
}

/// Whether `text` (folded) begins with `query` (folded) at a character boundary.
bool beginsWith(std::string_view text, std::string_view query) {
  if (text.substr(0, query.size()) != query) return false;
  if (query.size() == text.size() || (isASCII(text) && isASCII(query))) return true;
  // A combining mark after the match would make its last character another one.
  return uni::prefixCharacters(text, uni::characterCount(query)) == query;
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// For an ASCII query: 1 when `text` begins with it (ASCII case ignored), 0 when it surely does
/// not, -1 when a character beyond ASCII stands in the way and the full test must decide.
int asciiPrefix(std::string_view text, std::string_view query) {
  for (std::size_t i = 0; i < query.size(); ++i) {
    if (i >= text.size()) return 0;
    if (static_cast<unsigned char>(text[i]) >= 0x80) return -1;
    if (lowerASCII(text[i]) != query[i]) return 0;
  }
  return 1;
}

/// Whether a candidate surely does not match an ASCII query: most do not, and this spares them
/// the Unicode case mapping.
bool surelyNoMatch(const std::optional<std::string>& name, std::string_view address, std::string_view query) {
  if (asciiPrefix(address, query) != 0) return false;
  if (!name) return true;
  const std::string_view n = *name;
  if (asciiPrefix(n, query) != 0) return false;
  std::size_t start = 0;
  while (start < n.size()) {
    std::size_t space = n.find(' ', start);
    if (space == std::string_view::npos) space = n.size();
    if (space > start && asciiPrefix(n.substr(start, space - start), query) != 0) return false;
    start = space + 1;
  }
  return true;
}

std::string trimmedSpaces(std::string_view text) {
  while (!text.empty() && isSpaceOrTab(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpaceOrTab(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::size_t lastEntryStart(std::string_view text) {
  const auto at = text.find_last_of(",;");
  return at == std::string_view::npos ? 0 : at + 1;
}

bool addressMatches(const std::optional<std::string>& name, std::string_view address, std::string_view query) {
  const std::string q = folded(query);
  if (beginsWith(folded(address), q)) return true;
  if (!name) return false;
  const std::string n = folded(*name);
  if (beginsWith(n, q)) return true;
  std::size_t start = 0;
  while (start < n.size()) {
    std::size_t space = n.find(' ', start);
    if (space == std::string::npos) space = n.size();
    if (space > start && beginsWith(std::string_view(n).substr(start, space - start), q)) return true;
    start = space + 1;
  }
  return false;
}

bool hasDelimiterOrSpace(std::string_view address) {
  if (isASCII(address)) {
    return std::any_of(address.begin(), address.end(), [](char c) {
      return c == ',' || c == ';' || c == '"' || c == '<' || c == '>' || c == ' ' || c == '\t' || c == '\n' ||
             c == '\r' || c == '\v' || c == '\f';
    });
  }
  for (char32_t c : uni::toUtf32(address)) {
    if (delimiters.find(c) != std::u32string_view::npos || uni::isWhiteSpace(c)) return true;
  }
  return false;
}

std::string stripAddressDelimiters(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The delimiters are ASCII, so no byte of a longer character is one of them.
    if (c != ',' && c != ';' && c != '"' && c != '<' && c != '>') out += c;
  }
  return out;
}

std::optional<std::string> cleanDisplayName(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string cleaned = trimmedSpaces(stripAddressDelimiters(*name));
  if (uni::characterCount(cleaned) >= 3 && cleaned.front() == '\'' && cleaned.back() == '\'')
    cleaned = trimmedSpaces(std::string_view(cleaned).substr(1, cleaned.size() - 2));
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

std::string completedText(std::string_view text, const quenvale::EmailAddress& address) {
  const std::string head = trimmedSpaces(text.substr(0, lastEntryStart(text)));
  const auto name = cleanDisplayName(address.name);
  const std::string entry = name ? *name + " <" + address.address + ">" : address.address;
  return head.empty() ? entry + ", " : head + " " + entry + ", ";
}

std::vector<quenvale::EmailAddress> addressSuggestions(std::string_view text, std::size_t limit,
                                                       const std::vector<quenvale::ContactCard>& contacts,
                                                       const std::vector<quenvale::EmailAddress>& mailAddresses) {
  std::vector<quenvale::EmailAddress> found;
  const std::string query = folded(trimmedSpaces(text.substr(lastEntryStart(text))));
  if (query.empty() || limit == 0) return found;
  const bool asciiQuery = isASCII(query);
  std::unordered_set<std::string> taken;
  for (const auto& address : quenvale::OutgoingMessage::addresses(text)) taken.insert(folded(address.address));
  const auto consider = [&](const std::optional<std::string>& name, const std::string& address) {
    if (found.size() >= limit) return;
    if (asciiQuery && surelyNoMatch(name, address, query)) return;
    std::string key = folded(address);
    if (taken.count(key) || address.find('@') == std::string::npos || hasDelimiterOrSpace(address) ||
        !addressMatches(name, address, query))
      return;
    taken.insert(std::move(key));
    found.emplace_back(name, address);
  };
  for (const auto& card : contacts) {
    std::optional<std::string> name;
    if (!card.emails.empty()) {
      std::string display = card.displayName();
      if (!display.empty()) name = std::move(display);
    }
    for (const auto& email : card.emails) consider(name, email.value);
    if (found.size() >= limit) return found;
  }
  for (const auto& address : mailAddresses) {
    if (found.size() >= limit) break;
    consider(address.name, address.address);
  }
  return found;
}

}  // namespace kestovar
