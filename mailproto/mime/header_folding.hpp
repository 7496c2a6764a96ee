#pragma once
// Folding of header lines (RFC 5322 section 2.2.3).

#include <string>
#include <string_view>

namespace tarnwick {

/// Re-spaces a whole header line (runs of white space, line breaks included, become one space;
/// "><" becomes "> <") and, when longer than 78 octets, breaks it greedily at the spaces into
/// CR LF + " " continuation lines. A word longer than a line is never broken.
std::string foldHeaderLine(std::string_view line);

/// Folds a line longer than `width` by inserting CR LF before runs of blanks, which changes
/// nothing once unfolded. Lines that already hold line breaks are returned unchanged.
std::string foldPreservingWhiteSpace(std::string_view line, std::size_t width = 78);

/// The longest physical line of a text with CR LF line breaks.
std::size_t longestLine(std::string_view text);

}  // namespace tarnwick
