#pragma once
// Modified UTF-7 for mailbox names (RFC 3501 section 5.1.3), as helpers: the command layer
// decides where names are converted.

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::imap {

/// UTF-8 text to modified UTF-7: printable ASCII stands for itself ("&" as "&-"), every other
/// run is UTF-16 in modified base64 between "&" and "-". Nothing when the input is not valid
/// UTF-8 (overlong forms, surrogates and bytes past U+10FFFF included).
std::optional<std::string> encodeModifiedUTF7(std::string_view utf8);

/// Modified UTF-7 to UTF-8. Strict: nothing for 8-bit or control bytes, an unterminated or
/// malformed shift, leftover non-zero bits, an unpaired surrogate, or a shifted run that holds
/// a printable ASCII character (which must stand for itself).
std::optional<std::string> decodeModifiedUTF7(std::string_view text);

}  // namespace tarnwick::imap
