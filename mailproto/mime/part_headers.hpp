#pragma once
// MIME part header lines and parameter encoding (RFC 2045, RFC 2183, RFC 2231).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

/// The text without control characters (below U+0020 except TAB, and U+007F), so CR and LF can
/// never end a header line early.
std::string sanitizeHeaderValue(std::string_view value);
/// name="value", or name*=UTF-8''percent-encoded when the value is not plain printable ASCII or
/// holds a double quote or backslash.
std::string mimeParameter(std::string_view name, std::string_view value);
/// RFC 2231 continuations name*0*=UTF-8''...; name*1*=... of at most 900 characters each,
/// joined by ";" CR LF and one space.
std::string mimeParameterContinuations(std::string_view name, std::string_view value);
/// "; " + the parameter, or ";" CR LF " " + continuations when the line `lineStart` + "; " +
/// parameter would reach 999 octets.
std::string appendedParameter(std::string_view lineStart, std::string_view name, std::string_view value);

/// UTF-8, else ASCII, else ISO-8859-1 (always succeeds).
std::optional<std::string> decodePartText(std::string_view bytes);

}  // namespace tarnwick
