#pragma once
// Small text codecs of the sign-in code: percent-encoding of query items and form fields,
// Base64 and its URL-safe form, and the query items of a callback address.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenvale::urltext {

/// Percent-encodes every byte except ASCII letters, digits and the characters of `keep`.
std::string percentEncoded(std::string_view text, std::string_view keep);
/// A query name or value as URL components write it: characters allowed in a query stay
/// (":", "/", "?", "@", "!", "$", "'", "(", ")", "*", "+", ",", ";" and the unreserved ones);
/// "&", "=", "#", "%", spaces and everything else are encoded.
std::string queryItemEncoded(std::string_view text);
/// A form field value of application/x-www-form-urlencoded: only letters, digits and "-._~" stay.
std::string formValueEncoded(std::string_view text);
/// Decodes %XX escapes; a malformed escape stays as it is. "+" is not a space.
std::string percentDecoded(std::string_view text);

/// The query items of an address: the text after the first "?" up to "#", split at "&"; an item
/// without "=" has no value. Names and values are percent-decoded.
std::vector<std::pair<std::string, std::optional<std::string>>> queryItems(std::string_view url);

std::string base64(const std::uint8_t* bytes, std::size_t count);
inline std::string base64(std::string_view bytes) {
  return base64(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
/// Strict standard Base64 (padding required, no white space); nothing on any fault.
std::optional<std::string> base64Decoded(std::string_view text);
/// Base64 with "-" and "_" for "+" and "/" and without "=" padding (RFC 4648 section 5).
std::string base64URL(const std::uint8_t* bytes, std::size_t count);

}  // namespace quenvale::urltext
