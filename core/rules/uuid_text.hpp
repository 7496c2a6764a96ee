#pragma once
// UUID texts of stored documents: five hyphen-separated groups of 8, 4, 4, 4 and 12 hexadecimal
// digits. Written upper-case; read in either case.

#include <optional>
#include <string>
#include <string_view>

namespace quenvale {

/// The canonical upper-case form of a UUID text, or nothing when `text` is not one.
std::optional<std::string> canonicalUUIDText(std::string_view text);

}  // namespace quenvale
