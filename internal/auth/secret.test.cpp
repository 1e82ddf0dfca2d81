/*
 * Checks the shape and uniqueness of new secrets, the digest against known SHA-256 values, and the
 * comparison of digests.
 */
#include "internal/auth/secret.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace internal::auth {
namespace {

TEST(Secret, IsTwoHundredFiftySixRandomBitsInUrlSafeText) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string s = NewSecret();
    // 32 bytes are 256 bits; at 6 bits a character that takes 42 full characters and one more for
    // the last 4 bits.
    ASSERT_EQ(s.size(), 43u);
    EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos)
        << s;
    seen.insert(s);
  }
  // With 256 random bits a repeat among 1000 is practically impossible, so one would point to a
  // broken source.
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_EQ(NewSecret(kTokenPrefix).rfind("ibt_", 0), 0u);
}

TEST(Secret, DigestIsSha256InHex) {
  struct Case {
    std::string text, digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases) EXPECT_EQ(Digest(c.text), c.digest);
}

TEST(Secret, SameDigest) {
  const std::string a = Digest("a"), b = Digest("b");
  EXPECT_TRUE(SameDigest(a, Digest("a")));
  EXPECT_FALSE(SameDigest(a, b));
  // Lengths of 64 and 63 are told apart before any byte is compared.
  EXPECT_FALSE(SameDigest(a, a.substr(1)));
}

}  // namespace
}  // namespace internal::auth
