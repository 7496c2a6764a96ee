#pragma once
// Clients of the local API: the permission scopes, the client record with its token hash, and
// how tokens are made and hashed. Only a token's SHA-256 and its first 7 characters are stored;
// the token itself exists only in the result of AppDatabase::createAPIClient.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/date.hpp"

namespace quenvale {

enum class APIScope {
  read,
  organize,
  delete_,  // "delete" is a C++ keyword
  draft,
  send,
  calendarRead,
  calendarWrite,
  calendarDelete,
  contactsRead,
  contactsWrite,
  contactsDelete,
};

/// The eleven scopes in their fixed order.
inline constexpr APIScope allAPIScopes[] = {
    APIScope::read,         APIScope::organize,      APIScope::delete_,        APIScope::draft,
    APIScope::send,         APIScope::calendarRead,  APIScope::calendarWrite,  APIScope::calendarDelete,
    APIScope::contactsRead, APIScope::contactsWrite, APIScope::contactsDelete,
};
/// The scopes of a newly paired client.
inline constexpr APIScope recommendedAPIScopes[] = {APIScope::read, APIScope::draft, APIScope::calendarRead,
                                                    APIScope::contactsRead};

/// "mail.read", "mail.organize", ... "contacts.delete": the stored and wire name.
std::string_view rawValue(APIScope scope);
/// The scope whose raw value equals `text` exactly (case-sensitive), or nothing.
std::optional<APIScope> apiScopeFromRawValue(std::string_view text);
/// The scope's description for the user, in the current language.
std::string localizedName(APIScope scope);
/// One line describing a set of scopes ("Mail (read, organize), Send, Calendar (view)"); order
/// and repetitions in `scopes` do not matter.
std::string apiScopeSummary(const std::vector<APIScope>& scopes);

struct APIClient {
  std::optional<std::int64_t> id;
  std::string name;
  std::string tokenHash;    ///< SHA-256 of the token, 64 lower-case hex digits
  std::string tokenPrefix;  ///< the token's first 7 characters, to tell tokens apart
  std::vector<APIScope> scopes;
  Date createdAt{};
  std::optional<Date> lastUsedAt;

  /// The marker every token begins with.
  static constexpr std::string_view tokenMarker = "kv_";
  static constexpr std::size_t tokenLength = 46;
  static constexpr std::size_t tokenPrefixLength = 7;

  bool allows(APIScope scope) const;

  /// A new token: the marker and the unpadded base64url text (RFC 4648 section 5) of 32 bytes
  /// from the secure random source. Throws CryptoError when that source fails; a token is never
  /// made from bytes it did not fill.
  static std::string generateToken();
  /// SHA-256 of the token's UTF-8 bytes, marker included, as lower-case hex.
  static std::string hashToken(std::string_view token);
  /// True when `token` hashes to the client's `tokenHash`; compares in constant time.
  static bool isToken(std::string_view token, const APIClient& client);

  bool operator==(const APIClient&) const = default;
};

/// Equality of two texts in time that depends only on their lengths.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace quenvale
