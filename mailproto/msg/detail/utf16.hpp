#pragma once
// Small Unicode helpers shared by the .msg readers (internal).

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick::msgdetail {

/// Appends one scalar value as UTF-8. Values that are not scalars (surrogates, above U+10FFFF)
/// are written as U+FFFD.
void appendUTF8(std::string& out, char32_t scalar);

/// UTF-16LE code units to UTF-8: an odd trailing byte is dropped and every unpaired surrogate
/// becomes U+FFFD. Never fails.
std::string utf16leToUTF8(const std::uint8_t* data, std::size_t size);

}  // namespace tarnwick::msgdetail
