/*
 * Ties each permission scope to its stored name and user text through one table, and makes, hashes
 * and compares client tokens. Lookups from scope to text and from text to scope both read that
 * table. A token is random bytes written as URL-safe text behind a marker. A presented token is
 * checked by hashing it again and comparing the two hashes in constant time. The only state that
 * changes is each thread's copy of the last token it hashed.
 */
#include "core/store/api_client.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"

namespace quenvale {
namespace {

struct ScopeText {
  APIScope scope;
  std::string_view raw;
  const char* english;
};

// A new scope needs a row here and a larger array size. A size above the number of rows would
// still compile, and the zero-filled rest would make an empty text match APIScope::read.
constexpr std::array<ScopeText, 11> scopeTexts{{
    {APIScope::read, "mail.read", "Read and search mail"},
    {APIScope::organize, "mail.organize", "Mark, flag, archive and move to Junk"},
    {APIScope::delete_, "mail.delete", "Move messages to Trash"},
    {APIScope::draft, "mail.draft", "Save drafts"},
    {APIScope::send, "mail.send", "Send mail (after you confirm)"},
    {APIScope::calendarRead, "calendar.read", "See calendar events and free time"},
    {APIScope::calendarWrite, "calendar.write", "Add and change calendar events"},
    {APIScope::calendarDelete, "calendar.delete", "Delete calendar events"},
    {APIScope::contactsRead, "contacts.read", "See contacts and the people you email"},
    {APIScope::contactsWrite, "contacts.write", "Add and edit contacts"},
    {APIScope::contactsDelete, "contacts.delete", "Delete contacts"},
}};

// Requires a row for the scope, since the search result is dereferenced as it is. The reference
// stays valid because the table is static.
const ScopeText& textOf(APIScope scope) {
  return *std::find_if(scopeTexts.begin(), scopeTexts.end(), [&](const ScopeText& t) { return t.scope == scope; });
}

/// Unpadded base64url (RFC 4648 section 5).
std::string base64url(const std::vector<std::uint8_t>& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Each three bytes form 24 bits, read as four six-bit indexes from the top down: FB FF FE gives
  // 62, 63, 63, 62, so "-__-".
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(n >> shift) & 0x3F]);
  }
  // One byte left over gives two characters and two give three, the missing low bits being zero.
  // The 32 bytes of a token make ten full groups and two left over: 40 + 3 characters, 46 with the
  // marker.
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = bytes[i] << 16;
    if (rest == 2) n |= bytes[i + 1] << 8;
    out.push_back(alphabet[(n >> 18) & 0x3F]);
    out.push_back(alphabet[(n >> 12) & 0x3F]);
    if (rest == 2) out.push_back(alphabet[(n >> 6) & 0x3F]);
  }
  return out;
}

}  // namespace

std::string_view rawValue(APIScope scope) { return textOf(scope).raw; }

std::optional<APIScope> apiScopeFromRawValue(std::string_view text) {
  for (const ScopeText& t : scopeTexts) {
    if (t.raw == text) return t.scope;
  }
  return std::nullopt;
}

std::string localizedName(APIScope scope) { return localized(textOf(scope).english); }

std::string apiScopeSummary(const std::vector<APIScope>& scopes) {
  if (scopes.empty()) return localized("No access");
  auto has = [&](APIScope s) { return std::find(scopes.begin(), scopes.end(), s) != scopes.end(); };
  std::vector<std::string> pieces;
  if (has(APIScope::read)) {
    std::vector<std::string> words;
    if (has(APIScope::organize)) words.push_back(localized("organize"));
    if (has(APIScope::delete_)) words.push_back(localized("delete"));
    if (words.empty()) {
      pieces.push_back(localized("Mail (read)"));
    } else {
      std::string list = words[0];
      for (std::size_t i = 1; i < words.size(); ++i) list += ", " + words[i];
      // One localisable text with the word list as its placeholder.
      std::string format = localized("Mail (read, %s)");
      // Replaced by hand, so a translation that lacks the placeholder is shown unchanged, without
      // the list.
      if (auto at = format.find("%s"); at != std::string::npos) format.replace(at, 2, list);
      pieces.push_back(std::move(format));
    }
  } else if (has(APIScope::organize) || has(APIScope::delete_)) {
    pieces.push_back(localized("Mail (organize)"));
  }
  // Only the strongest right of a group is named: a client with both send and draft shows just
  // "Send". Calendar and contacts below follow the same pattern.
  if (has(APIScope::send)) {
    pieces.push_back(localized("Send"));
  } else if (has(APIScope::draft)) {
    pieces.push_back(localized("Drafts"));
  }
  if (has(APIScope::calendarDelete)) {
    pieces.push_back(localized("Calendar (incl. delete)"));
  } else if (has(APIScope::calendarWrite)) {
    pieces.push_back(localized("Calendar"));
  } else if (has(APIScope::calendarRead)) {
    pieces.push_back(localized("Calendar (view)"));
  }
  if (has(APIScope::contactsDelete)) {
    pieces.push_back(localized("Contacts (incl. delete)"));
  } else if (has(APIScope::contactsWrite)) {
    pieces.push_back(localized("Contacts"));
  } else if (has(APIScope::contactsRead)) {
    pieces.push_back(localized("Contacts (view)"));
  }
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += ", ";
    out += pieces[i];
  }
  return out;
}

bool APIClient::allows(APIScope scope) const { return std::find(scopes.begin(), scopes.end(), scope) != scopes.end(); }

std::string APIClient::generateToken() {
  // secureRandomBytes throws rather than hand back bytes the random source did not fill.
  return std::string(tokenMarker) + base64url(secureRandomBytes(32));
}

std::string APIClient::hashToken(std::string_view token) {
  // A client sends its token with each of its requests, mostly one after another on the same
  // thread: the last token a thread hashed and its hash are kept for the next request. They are
  // compared in constant time, so that the time taken tells nothing of the kept token.
  thread_local std::string lastToken;
  thread_local std::string lastHash;
  // An empty hash means that this thread has kept nothing yet. Without that test an empty token
  // would equal the initial empty lastToken and get an empty hash back.
  if (!lastHash.empty() && constantTimeEquals(token, lastToken)) return lastHash;
  std::string hash = sha256Hex(token);
  lastToken.assign(token);
  lastHash = hash;
  return hash;
}

bool APIClient::isToken(std::string_view token, const APIClient& client) {
  return constantTimeEquals(hashToken(token), client.tokenHash);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  // Unequal lengths return early, which is why the time depends on the lengths. Two empty texts
  // are equal.
  if (a.size() != b.size()) return false;
  // volatile makes the compiler carry out each read and write, so the loop cannot be cut short at
  // the first difference.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // XOR leaves the bits that differ and OR keeps them: 'a' against 'c' sets 0x02, which no later
    // byte can clear.
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace quenvale
