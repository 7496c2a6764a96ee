/*
 * Hashes bytes with SHA-256 and draws secure random bytes through OpenSSL. sha256Hex passes the
 * digest on to hexString, while randomUUIDString writes its own digits because it needs capitals
 * and hyphens. A failing digest or random source throws CryptoError, so callers do not receive a
 * partial result.
 */
#include "core/support/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace quenvale {

namespace {

// The algorithm looked up once: EVP_sha256() makes each digest look up its implementation again
// (every stored message hashes its content). A fetched algorithm may be shared between threads.
const EVP_MD* sha256Algorithm() {
  // C++ initialises a local static once even when threads race for it. The algorithm is kept for
  // the life of the process.
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched ? fetched : EVP_sha256();
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256Algorithm(), nullptr) != 1 || length != 32) {
    throw CryptoError("SHA-256 failed");
  }
  return digest;
}

std::string hexString(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(count * 2, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  auto digest = sha256(bytes);
  return hexString(digest.data(), digest.size());
}

std::vector<std::uint8_t> secureRandomBytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  // A count of zero gives an empty vector without asking OpenSSL. Larger counts must fit an int.
  if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    throw CryptoError("The secure random source failed");
  }
  return out;
}

std::string randomUUIDString() {
  auto b = secureRandomBytes(16);
  // For example, 0xFF becomes 0x4F here and 0xBF in byte 8.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4 hyphens
    // fill the 36 reserved characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 0x0F]);
  }
  return out;
}

}  // namespace quenvale
