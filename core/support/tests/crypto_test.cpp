/*
 * Checks the SHA-256 helper against known digests and the layout of random identifiers.
 */
#include "core/support/crypto.hpp"

#include <gtest/gtest.h>

namespace quenvale {
namespace {

TEST(Crypto, Sha256KnownAnswers) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, UuidsAreUpperCaseVersionFourAndDistinct) {
  std::string a = randomUUIDString(), b = randomUUIDString();
  EXPECT_NE(a, b);
  // Asserted because the lines below index into the string.
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  // The variant digit starts with the bits 10, which leaves 8, 9, A or B.
  EXPECT_NE(std::string("89AB").find(a[19]), std::string::npos);
  for (char c : a) EXPECT_TRUE(c == '-' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'));
}

}  // namespace
}  // namespace quenvale
