#pragma once
// A plain address syntax check and safe file names for names that come from mail.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

/// True for a plain address of the common form: local part of ASCII letters, digits and ._%+-
/// (1-63, starting and ending alphanumeric), "@", dotted domain with an alphabetic last label.
bool isValidEmail(std::string_view text);

/// How long a cleaned file name may be.
struct FileNameLimits {
  /// UTF-8 bytes of the whole name (a file system's NAME_MAX).
  std::size_t maxBytes = 255;
  /// User-perceived characters (grapheme clusters) of the whole name.
  std::size_t maxCharacters = 255;
  /// A name that has to be cut keeps an extension of 1 to this many characters.
  std::size_t maxExtensionCharacters = 15;
};

/// A file name from mail made safe to use as one path component: the ten characters
/// : / \ ? % * | " < >, every control and format character (bidirectional overrides, zero-width
/// characters) and U+FFFD removed; cut to the limits at a character boundary, keeping a short
/// extension; then dots and white space removed from both ends (no "..", no hidden file, and no
/// name whose end a later trim would change); `fallback` when nothing is left.
///
/// The cleaning is idempotent: a cleaned name comes back unchanged, so a name checked after
/// cleaning is the name a file gets when it is cleaned again on the way to the disk.
std::string sanitizedFileName(std::string_view name, std::string_view fallback = "attachment",
                              const FileNameLimits& limits = {});

namespace detail {
/// The grapheme cluster boundaries of UTF-8 text as ICU's break iterator finds them, as byte
/// offsets (0 and the size included); every scalar a character where the iterator fails.
std::vector<std::size_t> characterBoundariesByBreakIterator(std::string_view text);
}  // namespace detail

}  // namespace tarnwick
