#pragma once
// A plain address syntax check and safe file names for names that come from mail.

#include <string>
#include <string_view>

namespace tarnwick {

/// True for a plain address of the common form: local part of ASCII letters, digits and ._%+-
/// (1-63, starting and ending alphanumeric), "@", dotted domain with an alphabetic last label.
bool isValidEmail(std::string_view text);

/// A file name from mail made safe to use as one path component: the ten characters
/// : / \ ? % * | " < > and every control character removed, leading dots and blanks removed (no
/// "..", no hidden file), trailing dots and blanks removed, at most 255 UTF-8 bytes (the extension
/// kept), and `fallback` when nothing is left.
std::string sanitizedFileName(std::string_view name, std::string_view fallback = "attachment");

}  // namespace tarnwick
