#pragma once
// One named header line, kept normalised: a trimmed lower-case name and a value unfolded to one line.

#include <string>
#include <string_view>

namespace tarnwick {

/// Splits at every line break (LF, VT, FF, CR, CR LF, NEL, LS, PS), trims tabs and Unicode
/// space separators from each piece, drops empty pieces and joins the rest with one space.
std::string unfoldHeaderValue(std::string_view value);

struct HeaderField {
  std::string name;
  std::string value;

  HeaderField() = default;
  /// Normalises: the name trimmed of white space and lower-cased, the value unfolded.
  HeaderField(std::string_view name, std::string_view value);

  friend bool operator==(const HeaderField&, const HeaderField&) = default;
};

}  // namespace tarnwick
