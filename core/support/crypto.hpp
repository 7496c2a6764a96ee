#pragma once
// Digests and secure randomness (OpenSSL). Random generation throws CryptoError when the
// system's random source fails: a token or identifier must never be made from weak bytes.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale {

struct CryptoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
/// The SHA-256 digest as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::string_view bytes);
/// Lower-case hexadecimal, two characters per byte.
std::string hexString(const std::uint8_t* bytes, std::size_t count);

/// `count` bytes from the cryptographically secure source.
std::vector<std::uint8_t> secureRandomBytes(std::size_t count);
/// A random (version 4) UUID in canonical upper-case text form.
std::string randomUUIDString();

}  // namespace quenvale
