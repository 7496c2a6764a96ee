#pragma once
// One named header line, kept normalised: a trimmed lower-case name and a value unfolded to one line.

#include <string>
#include <string_view>

namespace tarnwick {

/// Splits at every line break (LF, VT, FF, CR, CR LF, NEL, LS, PS), trims tabs and Unicode
/// space separators from each piece, drops empty pieces and joins the rest with one space.
std::string unfoldHeaderValue(std::string_view value);

namespace detail {
/// The steps on code points, for any text: what unfoldHeaderValue and HeaderField do with text
/// that is not ASCII (ASCII takes the same steps on bytes).
std::string unfoldedUnicodeHeaderValue(std::string_view value);
std::string normalizedUnicodeHeaderName(std::string_view name);
}  // namespace detail

struct HeaderField {
  std::string name;
  std::string value;

  HeaderField() = default;
  /// Normalises: the name trimmed of white space and lower-cased, the value unfolded.
  HeaderField(std::string_view name, std::string_view value);
  /// The same field, taking the texts: a name or value already in its normal form (ASCII that the
  /// steps would leave as it is, as header parsing gives most) is kept without another copy.
  static HeaderField taking(std::string name, std::string value);

  friend bool operator==(const HeaderField&, const HeaderField&) = default;
};

}  // namespace tarnwick
